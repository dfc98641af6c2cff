// Orders at the end of a connection: an order placed from a data callback while the server reads nothing
// ends the connection once the callback has returned; orders placed just before Logout all reach the server;
// orders that returned 0 before a send timed out all reach a server that reads them later.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "order_fixture.h"
#include "trade_support/ServerStall.h"

using namespace ordertest;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// Records statuses and data messages in one sequence ("status 0", "data 2010", "callback 2010 returned");
// the hook runs inside the data callback, on the receive thread.
class SequenceListener : public tradetest::StatusListener {
public:
    void OnData(void*, unsigned short data_type, char*) override {
        add("data " + std::to_string(data_type));
        if (hook) {
            hook(data_type);
            add("callback " + std::to_string(data_type) + " returned");
        }
    }
    void OnStatus(void* sender, EnumStatus status, char* info) override {
        if (status == cs_disconnect) disconnect_at = clock_type::now();
        add("status " + std::to_string(static_cast<int>(status)));
        StatusListener::OnStatus(sender, status, info);
    }
    std::vector<std::string> Sequence() {
        std::lock_guard<std::mutex> g(mu_);
        return sequence_;
    }
    int Count(const std::string& item) {
        const std::vector<std::string> seq = Sequence();
        return static_cast<int>(std::count(seq.begin(), seq.end(), item));
    }

    std::function<void(unsigned short)> hook;
    clock_type::time_point disconnect_at;  // written before the status is recorded

private:
    void add(const std::string& item) {
        std::lock_guard<std::mutex> g(mu_);
        sequence_.push_back(item);
        cv_.notify_all();
    }
    std::vector<std::string> sequence_;
};

class OrdersAtTheEnd : public ConnectedOrders {
protected:
    OrdersAtTheEnd() { listen_ = &seq_; }
    void SetUp() override {
        ConnectedOrders::SetUp();
        if (HasFatalFailure()) return;
        Row dma;  // a futures account whose orders go unsigned
        dma.account = "1111111";
        dma.is_casign = '1';
        dma.trader = "TR1";
        LogIn("A123456789", 'C', {dma});
    }
    // One futures order; its result code.
    int64_t PlaceOrder() {
        const uint64_t id = z_->RetriveRequestID();
        return static_cast<int64_t>(z_->Order(OT_NEW, MF_FUT, id, "K583012", "1111111", "", "TXFA5", SF_BUY,
                                              PF_SPECIFIED, "17000", TIF_ROD, 1, PE_AUTO, OF_AS400));
    }

    SequenceListener seq_;
};

class StalledOrders : public OrdersAtTheEnd {
protected:
    StalledOrders() { sim_options_.receive_buffer_bytes = 4096; }
};

TEST_F(StalledOrders, OrderFromADataCallbackThatTimesOutEndsTheConnectionOnceTheCallbackReturns) {
    PushClient::Limits limits = z_->GetLimits();
    limits.send_timeout = 300ms;
    z_->SetLimits(limits);
    ASSERT_TRUE(tradetest::ShrinkSendBuffer(*z_));
    tradetest::ServerStall stall(*sim_, 2005);  // the server reads the first order, then nothing

    std::vector<int64_t> codes;
    clock_type::time_point failed_start;
    seq_.hook = [&](unsigned short type) {
        if (type != 2010) return;
        for (int i = 0; i < 500; ++i) {
            const auto start = clock_type::now();
            codes.push_back(PlaceOrder());
            if (codes.back() != 0) {
                failed_start = start;
                break;
            }
        }
    };
    ASSERT_TRUE(sim_->SendPacket(2010, "go"));
    ASSERT_TRUE(seq_.WaitStatus(cs_disconnect, 5s)) << ::testing::PrintToString(seq_.Sequence());
    const auto reported = seq_.disconnect_at;
    std::this_thread::sleep_for(200ms);  // whatever the receive thread would still report
    stall.Release();
    EXPECT_TRUE(sim_->WaitForClose(-1, 2s)) << "the receive thread did not close the connection";

    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), ZL_ORDER_SEND_FAILED);
    EXPECT_LT(reported - failed_start, 300ms + 1s) << "status 0 came late after the order that timed out";
    // Reported once, after the callback that placed the order had returned, and nothing after it.
    const std::vector<std::string> seq = seq_.Sequence();
    ASSERT_GE(seq.size(), 2u);
    EXPECT_EQ(seq[seq.size() - 2], "callback 2010 returned") << ::testing::PrintToString(seq);
    EXPECT_EQ(seq.back(), "status 0");
    EXPECT_EQ(seq_.Count("status 0"), 1);
    EXPECT_TRUE(z_->GetAccountsCopy().empty());
    EXPECT_NE(PlaceOrder(), 0) << "an order after the end of the connection";
}

TEST_F(OrdersAtTheEnd, EveryOrderThatReturnedZeroBeforeLogoutReachesTheServer) {
    // The server answers every order, so replies keep arriving while the client logs out, and reads slower
    // than the client sends, so most orders still wait in its socket when the logout comes.
    sim_->AddRule(2005, "", {pushsim::Reply{2002, "answer", 0, true}});
    sim_->SetHook([](pushsim::Server&, const pushsim::Packet& p) {
        if (p.data_type == 2005) std::this_thread::sleep_for(200us);
    });
    constexpr int kOrders = 2000;
    int sent = 0;
    for (int i = 0; i < kOrders; ++i) sent += PlaceOrder() == 0 ? 1 : 0;
    ASSERT_EQ(sent, kOrders);
    const auto t0 = clock_type::now();
    z_->Logout();
    EXPECT_LT(clock_type::now() - t0, 1s) << "Logout waited for the close";
    EXPECT_EQ(seq_.Count("status 0"), 1);
    EXPECT_EQ(seq_.Sequence().back(), "status 0");
    for (int i = 0; i < 200 && sim_->CountOf(2005) < kOrders; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim_->CountOf(2005), kOrders) << "orders reported as sent were lost at the logout";
    EXPECT_TRUE(sim_->WaitForClose(-1, 2s));
}

// A report callback places orders into a server that stopped reading until one fails (its send times out, or
// what was handed before has lain untaken for the send time-out); the server then reads and answers them all.
// The connection is closed gracefully, so every order that returned 0 arrives (the server reads them within the
// close wait).
TEST_F(StalledOrders, EveryOrderThatReturnedZeroBeforeASendTimedOutArrives) {
    PushClient::Limits limits = z_->GetLimits();
    limits.send_timeout = 300ms;
    limits.close_wait = 10s;
    z_->SetLimits(limits);
    sim_->AddRule(2005, "", {pushsim::Reply{2002, "answer", 0, true}});
    tradetest::ServerStall stall(*sim_, 2005);  // the server reads the first order, then nothing until released

    std::atomic<int> zeros{0};
    std::atomic<bool> failed{false};
    seq_.hook = [&](unsigned short type) {
        if (type != 2010) return;
        for (int i = 0; i < 200000; ++i) {
            if (PlaceOrder() != 0) {
                failed = true;
                break;
            }
            ++zeros;
        }
    };
    ASSERT_TRUE(sim_->SendPacket(2010, "go"));
    ASSERT_TRUE(seq_.WaitStatus(cs_disconnect, 30s)) << zeros.load();
    ASSERT_TRUE(failed.load());
    ASSERT_GT(zeros.load(), 1) << "too few orders to fill the connection";
    stall.Release();
    for (int i = 0; i < 1000 && sim_->CountOf(2005) < zeros.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim_->CountOf(2005), zeros.load()) << "orders that returned 0 were lost";
    EXPECT_TRUE(sim_->WaitForClose(-1, 5s));
    EXPECT_EQ(seq_.Count("status 0"), 1);
}

}  // namespace
