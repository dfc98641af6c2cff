// PushClient behind a distant link, built on the loopback of a private network namespace (ShapedLink.h): a
// server that takes every byte within the link's round trip keeps its connection however short the send bound,
// and a server that drains slowly behind the same link still has it ended once what it left lying has waited
// the bound plus the link's allowance. Skipped where no namespace can be made or `tc` is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PushPacket.h"
#include "PushSocket.h"
#include "SendLedger.h"
#include "ShapedLink.h"
#include "client_fixture.h"
#include "order_packets.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {

using orderpkt::Ms;
using orderpkt::OrderBody;
using orderpkt::OrderNumber;
using orderpkt::Place;

std::string g_no_namespace;  // why this process has no loopback of its own ("" when it has)

constexpr auto kBound = 500ms;

class BehindALink : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_no_namespace.empty()) GTEST_SKIP() << "no private network namespace: " << g_no_namespace;
    }

    // Connects c to sim with the send bound; false when the connection did not reach ps_connected.
    static bool Connect(RecordingClient& c, pushsim::Server& sim) {
        PushClient::Limits l;
        l.send_timeout = kBound;
        l.close_wait = 1000ms;
        c.SetLimits(l);
        c.Init("127.0.0.1", sim.port(), "unit-test");
        c.Connect();
        return c.WaitFor([](const std::vector<Event>& ev) {
            return RecordingClient::Count(ev, ps_connected) > 0 || RecordingClient::Count(ev, ps_disconnect) > 0 ||
                   RecordingClient::Count(ev, ps_connect_fail) > 0;
        }, 10s) && c.CountStatus(ps_connected) == 1;
    }

    static pushnet::RoundTrip RoundTripOf(RecordingClient& c) {
        pushnet::RoundTrip rt;
        EXPECT_TRUE(pushnet::round_trip(c.Socket(), &rt));
        return rt;
    }

    shapedlink::Loopback lo_;
};

// A server some 600 ms away (more than the bound) that takes everything: the handshake completes and a burst of
// 1000 orders, which waits for the congestion window round trip after round trip, is taken whole.
TEST_F(BehindALink, DistantServerThatTakesEverythingKeepsItsConnection) {
    pushsim::Server sim;
    ASSERT_NE(sim.Start(), 0);
    const std::string why = lo_.Distant(600ms, {sim.port()});
    ASSERT_EQ(why, "");
    RecordingClient c;
    ASSERT_TRUE(Connect(c, sim)) << "statuses: " << ::testing::PrintToString(c.Statuses());
    const pushnet::RoundTrip rt = RoundTripOf(c);
    ASSERT_GE(rt.smoothed, 450ms) << "the link is not as distant as built";

    int failed = 0;
    for (int i = 0; i < 1000; ++i)
        if (Place(c, i) <= 0) ++failed;
    EXPECT_EQ(failed, 0);
    auto last = [](const pushsim::Packet& p) { return p.data_type == 7000 && OrderNumber(p) == 999; };
    EXPECT_TRUE(sim.WaitForPacket(last, 20s)) << "the server did not get the last order";
    EXPECT_EQ(c.GetConnectionStatus(), ps_connected);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 0);
    EXPECT_EQ(sim.CountOf(7000), 1000);
}

// A server some 300 ms away that takes 64 bytes every 200 ms: orders at a steady pace until one is refused. The
// connection ends, every later order is refused, and no order that returned 0 lay untaken in the client for
// longer than the bound plus the link's allowance (by the kernel's figures) plus 100 ms.
TEST_F(BehindALink, DistantServerDrainingSlowlyIsCutWithinTheBoundAndTheLinksAllowance) {
    pushsim::Options o;
    o.receive_buffer_bytes = 2048;
    pushsim::Server sim(o);
    ASSERT_NE(sim.Start(), 0);
    const std::string why = lo_.Distant(300ms, {sim.port()});
    ASSERT_EQ(why, "");
    RecordingClient c;
    ASSERT_TRUE(Connect(c, sim)) << "statuses: " << ::testing::PrintToString(c.Statuses());
    o.read_chunk_bytes = 64;
    o.read_pause_ms = 200;
    sim.SetOptions(o);

    struct Placed {
        Clock::time_point at;
        int rc;
    };
    std::vector<Placed> placed;
    Clock::duration allowance{0};  // the largest the client can have used
    int first_failed = -1;
    const auto give_up = Clock::now() + 20s;
    for (int i = 0; Clock::now() < give_up; ++i) {
        if (first_failed < 0) {
            const pushnet::RoundTrip rt = RoundTripOf(c);
            allowance = std::max(allowance, SendLedger::Allowance(rt.smoothed, rt.variance));
        }
        const auto at = Clock::now();
        const int rc = Place(c, i);
        placed.push_back({at, rc});
        if (rc < 0 && first_failed < 0) first_failed = i;
        if (first_failed >= 0 && i >= first_failed + 10) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(first_failed, 1) << "no order failed in 20 s, or the first did";
    ASSERT_TRUE(c.WaitStatus(ps_disconnect, 1, 3000ms));
    const Clock::time_point end = c.Events().back().at;
    o.read_pause_ms = 0;  // the server reads what is left, so that it ends in time
    sim.SetOptions(o);

    for (std::size_t i = static_cast<std::size_t>(first_failed); i < placed.size(); ++i)
        EXPECT_EQ(placed[i].rc, -1) << "order " << i << " after the connection ended";
    // What the server takes after the end does not matter here: the end came first.
    std::map<int, Clock::time_point> taken;
    for (const pushsim::Packet& p : sim.Received())
        if (p.data_type == 7000) taken[OrderNumber(p)] = p.taken_at;
    const Clock::duration limit = kBound + allowance + 100ms;
    for (int i = 0; i < first_failed; ++i) {
        ASSERT_EQ(placed[i].rc, static_cast<int>(pushpkt::framed_size(1, false, OrderBody(i).size())));
        const Clock::time_point waited_until = taken.count(i) ? std::min(taken[i], end) : end;
        EXPECT_LE(Ms(waited_until - placed[i].at).count(), Ms(limit).count())
            << "ms: order " << i << " lay untaken past the bound and the link's allowance";
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread: the whole process then runs on the namespace's loopback.
    g_no_namespace = shapedlink::EnterPrivateNetwork();
    return RUN_ALL_TESTS();
}
