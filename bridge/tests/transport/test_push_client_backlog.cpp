// PushClient against servers that take data slowly or not at all: what was handed to the connection and not taken
// by the server's TCP within the send time-out ends the connection, and no packet is queued behind it. And the
// hand times a send tells its watch (the ledger's feed).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PushPacket.h"
#include "PushSocket.h"
#include "SendLedger.h"
#include "client_fixture.h"
#include "order_packets.h"
#include "trade_support/ServerStall.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {

using orderpkt::Ms;
using orderpkt::OrderBody;
using orderpkt::OrderNumber;
using orderpkt::Place;

constexpr auto kBound = 500ms;

// Connects c to sim with the given send time-out; a small send buffer unless the server takes everything.
void ConnectWithBound(RecordingClient& c, pushsim::Server& sim, std::chrono::milliseconds send_timeout,
                      bool small_buffer = true) {
    PushClient::Limits l;
    l.send_timeout = send_timeout;
    l.close_wait = 3000ms;
    c.SetLimits(l);
    c.Init("127.0.0.1", sim.port(), "unit-test");
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    if (small_buffer) {
        ASSERT_TRUE(tradetest::ShrinkSendBuffer(c));
    }
}

struct Placed {
    Clock::time_point at;
    int rc;
};

// A server that takes 64 bytes every 200 ms (an order every second or so) while one thread places orders in a
// loop. Its TCP takes no order for longer than the bound, so the connection ends; no order that returned 0 lay
// untaken in the open connection for longer than the bound (and the loopback's allowance), and every one of
// them still arrives, in the graceful close.
TEST(PushClientBacklog, ServerDrainingSlowlyEndsTheConnectionAndNoOrderWaitsBehindIt) {
    pushsim::Options o;
    o.receive_buffer_bytes = 2048;
    pushsim::Server sim(o);
    ASSERT_NE(sim.Start(), 0);
    RecordingClient c;
    ConnectWithBound(c, sim, kBound);
    if (HasFatalFailure()) return;
    o.read_chunk_bytes = 64;
    o.read_pause_ms = 200;
    sim.SetOptions(o);

    std::vector<Placed> placed;
    const auto give_up = Clock::now() + 10s;  // the test fails instead of hanging
    int first_failed = -1;
    ms allowance{0};  // the largest the client can have used
    for (int i = 0; Clock::now() < give_up; ++i) {
        pushnet::RoundTrip rt;
        if (first_failed < 0 && pushnet::round_trip(c.Socket(), &rt))
            allowance = std::max(allowance, std::chrono::ceil<ms>(SendLedger::Allowance(rt.smoothed, rt.variance)));
        const auto at = Clock::now();
        const int rc = Place(c, i);
        placed.push_back({at, rc});
        if (rc < 0 && first_failed < 0) first_failed = i;
        if (first_failed >= 0 && i >= first_failed + 20) break;
    }
    ASSERT_GE(first_failed, 0) << "no order failed in 10 s";
    ASSERT_TRUE(c.WaitStatus(ps_disconnect, 1, 2000ms));
    o.read_pause_ms = 0;  // let the server read what is left
    sim.SetOptions(o);
    ASSERT_TRUE(sim.WaitForClose(-1, 5000ms));

    const std::size_t framed = pushpkt::framed_size(1, false, OrderBody(0).size());
    const int last_ok = first_failed - 1;
    ASSERT_GE(last_ok, 0);
    for (int i = 0; i <= last_ok; ++i) EXPECT_EQ(placed[i].rc, static_cast<int>(framed)) << "order " << i;
    for (std::size_t i = first_failed; i < placed.size(); ++i) EXPECT_EQ(placed[i].rc, -1) << "order " << i;

    // The connection ends because of what was not taken, and soon after.
    const Event end = c.Events().back();
    EXPECT_EQ(end.status, ps_disconnect);
    EXPECT_LT(Ms(end.at - placed[last_ok].at), 2 * kBound) << "the connection ended late";

    std::map<int, pushsim::Packet> got;
    for (const pushsim::Packet& p : sim.Received())
        if (p.data_type == 7000) got[OrderNumber(p)] = p;
    auto since_first = [&](Clock::time_point t) { return std::to_string(Ms(t - placed[0].at).count()); };
    std::string timeline;  // for the failure messages: ms after the first order
    for (const auto& g : got)
        timeline += " " + std::to_string(g.first) + ": placed " + since_first(placed[g.first].at) + " taken " +
                    since_first(g.second.taken_at) + ";";
    for (int i = 0; i <= last_ok; ++i) {
        ASSERT_EQ(got.count(i), 1u) << "order " << i << " returned 0 and was lost";
        EXPECT_LE(Ms(std::min(got[i].taken_at, end.at) - placed[i].at), kBound + allowance + 100ms)
            << "order " << i << " waited behind others in the open connection:" << timeline;
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(last_ok + 1)) << "an order that failed reached the server";
}

// Bytes the socket holds that have not been sent yet (the test looks at the client's socket itself).
int Unsent(RecordingClient& c) {
    int n = 0;
    return ::ioctl(c.Socket(), SIOCOUTQNSD, &n) == 0 ? n : -1;
}

// The server stops reading; the caller stops sending once a packet waits unsent. The receive loop ends the
// connection within the bound, on the receive thread; the next connection starts with nothing waiting.
TEST(PushClientBacklog, DataLeftUntakenEndsTheConnectionWithNothingSentMeanwhile) {
    pushsim::Options o;
    o.receive_buffer_bytes = 2048;
    pushsim::Server sim(o);
    ASSERT_NE(sim.Start(), 0);
    tradetest::ServerStall stall(sim, 7000);
    RecordingClient c;
    ConnectWithBound(c, sim, kBound);
    if (HasFatalFailure()) return;
    const std::thread::id receive_thread = c.Events().back().thread;
    ASSERT_GT(Place(c, 0), 0);
    ASSERT_TRUE(stall.WaitStalled());
    Clock::time_point last;
    for (int i = 1; i < 200 && Unsent(c) == 0; ++i) {
        last = Clock::now();
        ASSERT_GT(Place(c, i), 0) << "order " << i;
    }
    ASSERT_GT(Unsent(c), 0) << "the server took every order";
    ASSERT_TRUE(c.WaitStatus(ps_disconnect, 1, 3000ms));
    const Event end = c.Events().back();
    EXPECT_EQ(end.thread, receive_thread);
    EXPECT_GT(Ms(end.at - last), kBound - 50ms);
    EXPECT_LT(Ms(end.at - last), 2 * kBound) << "the connection ended late";
    EXPECT_EQ(Place(c, 999), -1);

    stall.Release();
    ASSERT_TRUE(sim.WaitForClose(-1, 5000ms));
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected, 2));
    EXPECT_GT(Place(c, 1000), 0);
    std::this_thread::sleep_for(2 * kBound);
    EXPECT_EQ(c.GetConnectionStatus(), ps_connected);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

// The order that finds the connection overdue while a notification holds the receive thread: its call keeps one
// bound in all (the send's), and status 0 follows on the receive thread once the notification returns.
TEST(PushClientBacklog, AnOrderThatEndsTheConnectionWhileANotificationRunsKeepsOneBound) {
    pushsim::Options o;
    o.receive_buffer_bytes = 2048;
    pushsim::Server sim(o);
    ASSERT_NE(sim.Start(), 0);
    // At the first order the server sends a packet whose notification the test holds, then reads nothing more.
    tradetest::ServerStall stall(sim, 7000, {{8000, "hold"}});
    RecordingClient c;
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, release = false;
    c.data_hook = [&](PushClient::PACKAGE_REC* d) {
        if (d->data_type != 8000) return;
        std::unique_lock<std::mutex> lk(mu);
        held = true;
        cv.notify_all();
        cv.wait_for(lk, 10s, [&] { return release; });
    };
    ConnectWithBound(c, sim, kBound);
    if (HasFatalFailure()) return;
    const std::thread::id receive_thread = c.Events().back().thread;
    ASSERT_GT(Place(c, 0), 0);
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 3s, [&] { return held; }));
    }
    ms failed_call{0};
    const auto give_up = Clock::now() + 5s;
    for (int i = 1; Clock::now() < give_up; ++i) {
        const auto at = Clock::now();
        if (Place(c, i) < 0) {
            failed_call = Ms(Clock::now() - at);
            break;
        }
    }
    ASSERT_GT(failed_call.count(), 0) << "no order failed in 5 s";
    EXPECT_LT(failed_call.count(), (kBound + 150ms).count()) << "ms: the call that ended the connection waited past its bound";
    EXPECT_EQ(c.CountStatus(ps_disconnect), 0) << "status 0 came while the notification ran";
    const auto released_at = Clock::now();
    {
        std::lock_guard<std::mutex> lk(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(c.WaitStatus(ps_disconnect, 1, 3000ms));
    const Event end = c.Events().back();
    EXPECT_EQ(end.status, ps_disconnect);
    EXPECT_EQ(end.thread, receive_thread);
    EXPECT_GE(end.at, released_at);
    stall.Release();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

// A server that takes everything at once is never cut off, however short the bound and whatever the pace.
TEST(PushClientBacklog, ServerThatTakesEverythingIsNeverCutOff) {
    pushsim::Server sim;
    ASSERT_NE(sim.Start(), 0);
    RecordingClient c;
    ConnectWithBound(c, sim, 100ms, false);
    if (HasFatalFailure()) return;
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
        if (Place(c, i) <= 0) ++failed;
        if (i % 500 == 0) std::this_thread::sleep_for(150ms);  // idle longer than the bound now and then
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(c.GetConnectionStatus(), ps_connected);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 0);
    auto last = [](const pushsim::Packet& p) { return p.data_type == 7000 && OrderNumber(p) == 2999; };
    EXPECT_TRUE(sim.WaitForPacket(last, 2000ms));
}

// A send that waits for room tells its watch, for each write, a time read after the last wait (a time from before
// the wait would age the bytes by the wait, and the ledger would find them overdue early) and never one after the
// write was reported (the bytes never look younger than they are).
TEST(SendAllWithin, TellsEachWriteATimeAfterTheLastWaitForRoom) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int s = pushnet::tcp_socket();
    ASSERT_EQ(pushnet::connect_ipv4(s, "127.0.0.1", ntohs(addr.sin_port), nullptr), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    struct Watch : pushnet::SendWatch {
        Clock::time_point wait_began{};  // read just before the send's latest wait for room
        int waits = 0;
        std::size_t written = 0;
        std::vector<std::string> faults;
        void Written(std::size_t n, Clock::time_point at) override {
            const Clock::time_point told = Clock::now();
            written += n;
            if (at > told) faults.push_back("a write's time lies after its report");
            if (waits > 0 && at < wait_began) faults.push_back("a write after a wait has a time from before it");
        }
        bool GiveUp(Clock::time_point) override { return false; }
        long GraceMs() override {
            wait_began = Clock::now();
            ++waits;
            return 0;
        }
    } watch;

    // The peer reads nothing for a while, so the send fills the socket and waits; then it takes everything.
    const std::string data(4 << 20, 'x');
    std::thread reader([&] {
        std::this_thread::sleep_for(100ms);
        std::vector<char> buf(1 << 16);
        for (std::size_t got = 0; got < data.size();) {
            const ssize_t n = ::recv(peer, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    });
    EXPECT_EQ(pushnet::send_all_within(s, data.data(), data.size(), 10000, &watch), static_cast<long>(data.size()));
    reader.join();
    EXPECT_GT(watch.waits, 0);
    EXPECT_EQ(watch.written, data.size());
    std::sort(watch.faults.begin(), watch.faults.end());
    watch.faults.erase(std::unique(watch.faults.begin(), watch.faults.end()), watch.faults.end());
    EXPECT_EQ(watch.faults, std::vector<std::string>{});
    pushnet::close_socket(s);
    ::close(peer);
    ::close(listener);
}

}  // namespace
