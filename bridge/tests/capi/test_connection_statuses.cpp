// The statuses one handle reports while its connections are made and ended from several threads: each
// connection's statuses in their own order (2 first; then 1, or 3 and the logins' 4 or 5; one 0 last), all of
// them before any of a newer connection; and one bound for a Logout that waits for a running callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PushPacket.h"
#include "PushSim.h"
#include "Zelmar.h"
#include "pyZelmar.h"
#include "qorZelmar.h"
#include "trade_support/HttpFake.h"
#include "trade_support/MustReturn.h"
#include "trade_support/TradeTestUtil.h"

using namespace std::chrono_literals;

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::map<void*, std::vector<int>> g_statuses;  // per handle, in the order its status callback saw them

// The report callback waits at the gate while it is shut (at most 10 s).
bool g_gate_shut = false;
int g_inside = 0;  // report callbacks waiting at the gate

void OnStatus(void* s, int st) {
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_statuses[s].push_back(st);
    }
    g_cv.notify_all();
}

void OnReport(void*, int, const char*) {
    std::unique_lock<std::mutex> g(g_mu);
    ++g_inside;
    g_cv.notify_all();
    g_cv.wait_for(g, 10s, [] { return !g_gate_shut; });
    --g_inside;
}

void OnData(void*, int, const char*) {}

void ShutGate() {
    std::lock_guard<std::mutex> g(g_mu);
    g_gate_shut = true;
}

void OpenGate() {
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_gate_shut = false;
    }
    g_cv.notify_all();
}

bool WaitInside(std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, t, [] { return g_inside > 0; });
}

std::vector<int> StatusesOf(void* h) {
    std::lock_guard<std::mutex> g(g_mu);
    return g_statuses[h];
}

int CountOf(const std::vector<int>& st, int status) {
    int n = 0;
    for (int s : st) n += s == status;
    return n;
}

bool WaitCount(void* h, int status, int count, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, t, [&] { return CountOf(g_statuses[h], status) >= count; });
}

// "" when st is a run of connections, each reporting 2 first; then 1 (a failed connection, after which only
// a Logout's 0 may follow), or 3 and then 4 or 5 as logins go; and at most one 0, which ends it. A login
// refused while no connection is being made or open reports 5 between connections; no 4 or 5 comes between a
// connection's 2 and its 1, 3 or 0. Otherwise what went wrong, and where.
std::string Malformed(const std::vector<int>& st) {
    enum { Between, Opened, Failed, Up } state = Between;
    for (std::size_t i = 0; i < st.size(); ++i) {
        const int s = st[i];
        bool ok = false;
        switch (state) {
            case Between: ok = s == 2 || s == 5; state = s == 2 ? Opened : Between; break;
            case Opened: ok = s == 0 || s == 1 || s == 3; state = s == 0 ? Between : s == 1 ? Failed : Up; break;
            case Failed: ok = s == 0 || s == 2 || s == 5; state = s == 0 ? Between : s == 2 ? Opened : Failed; break;
            case Up: ok = s == 0 || s == 4 || s == 5; state = s == 0 ? Between : Up; break;
        }
        if (!ok) {
            std::string around;
            for (std::size_t j = i < 12 ? 0 : i - 12; j < st.size() && j <= i + 4; ++j) around += std::to_string(st[j]) + (j == i ? "* " : " ");
            return "status " + std::to_string(s) + " at " + std::to_string(i) + ": ... " + around + "...";
        }
    }
    return "";
}

class ConnectionStatuses : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_statuses.clear();
            g_gate_shut = false;
            g_inside = 0;
        }
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        http_port_ = http_.Start();
        UseBounds(3000, 300);
        port_ = sim_.Start();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        OpenGate();
        for (void* h : handles_) pyZelmar_Delete(h);
        EXPECT_TRUE(qorZelmar::WaitHandedOver(10s)) << "a deleted handle was not freed";
        sim_.Stop();
        settings_.reset();
        http_.Stop();
        cwd_.reset();
    }
    // The send bound (which bounds a Logout's and a Delete's waits) and the close wait of handles made after.
    void UseBounds(long send_timeout_ms, long close_wait_ms) {
        settings_.reset();
        settings_ = std::make_unique<tradetest::SettingsGuard>(
            dir_.path(), "{\"bridge_download_port\": " + std::to_string(http_port_) +
                             ", \"bridge_download_connect_timeout_s\": 2, \"bridge_download_timeout_s\": 2"
                             ", \"bridge_send_timeout_ms\": " + std::to_string(send_timeout_ms) +
                             ", \"bridge_close_wait_ms\": " + std::to_string(close_wait_ms) + "}");
    }
    void* New(const char* iid) {
        void* h = pyZelmar_New(iid);
        pyZelmar_SetCallbackFunction(h, OnStatus, OnData, OnReport, OnData, OnData);
        handles_.push_back(h);
        return h;
    }
    void Connect(void* h) { pyZelmar_Connect(h, "127.0.0.1", port_, "API"); }
    void RunStorm(void* h, bool logins);
    // Whether the session log of the handle made with iid has a line containing what (the log writer writes
    // on a thread of its own: waits up to t for it).
    bool SessionLogHas(const std::string& iid, const std::string& what, std::chrono::milliseconds t = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + t;
        const std::string suffix = "-" + iid + ".log";
        do {
            for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("Zelmar.", 0) == 0 && name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    tradetest::ReadFile(entry.path().string()).find(what) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    void Forget(void* h) {
        for (auto it = handles_.begin(); it != handles_.end(); ++it)
            if (*it == h) {
                handles_.erase(it);
                return;
            }
    }

    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    tradetest::HttpFake http_;
    uint16_t http_port_ = 0;
    std::unique_ptr<tradetest::SettingsGuard> settings_;
    pushsim::Server sim_;
    uint16_t port_ = 0;
    std::vector<void*> handles_;
};

}  // namespace

TEST(StatusGrammar, TellsWellFormedRunsFromOthers) {
    for (const std::vector<int>& good : {std::vector<int>{}, {2, 0}, {2, 1}, {2, 1, 0}, {2, 3, 0},
                                         {2, 3, 5, 4, 0, 2, 1, 2, 3}, {2, 1, 2, 0}, {5, 2, 1, 5, 0, 5}})
        EXPECT_EQ(Malformed(good), "") << ::testing::PrintToString(good);
    for (const std::vector<int>& bad : {std::vector<int>{0}, {2, 0, 0}, {2, 2}, {2, 3, 2}, {2, 3, 0, 3}, {2, 1, 3},
                                        {3}, {2, 4}, {2, 1, 0, 0}, {2, 5, 3}, {2, 4, 3}, {4}, {2, 1, 4}})
        EXPECT_NE(Malformed(bad), "") << ::testing::PrintToString(bad);
}

// A report callback runs; one thread logs the handle out (it waits for the callback) and another connects it
// again meanwhile. When the callback returns, the ended connection's 0 comes before the new connection's 2.
TEST_F(ConnectionStatuses, LogoutAndConnectWhileACallbackRunsReportInConnectionOrder) {
    void* h = New("order");
    Connect(h);
    ASSERT_TRUE(WaitCount(h, 3, 1));
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        ShutGate();
        ASSERT_TRUE(sim_.SendPacket(4010, "R"));
        ASSERT_TRUE(WaitInside()) << "round " << round;
        std::thread logout([h] { pyZelmar_Logout(h); });
        std::this_thread::sleep_for(20ms);  // the Logout waits for the callback
        std::thread connect([this, h] { Connect(h); });
        connect.join();
        std::this_thread::sleep_for(20ms);  // the new connection waits for its turn to report
        OpenGate();
        logout.join();
        ASSERT_TRUE(WaitCount(h, 3, round + 2)) << "round " << round << ": " << ::testing::PrintToString(StatusesOf(h));
    }
    pyZelmar_Logout(h);
    const std::vector<int> st = StatusesOf(h);
    EXPECT_EQ(Malformed(st), "");
    std::vector<int> expected{2, 3};
    for (int round = 0; round < rounds; ++round) expected.insert(expected.end(), {0, 2, 3});
    expected.push_back(0);
    EXPECT_EQ(st, expected);
}

// Connect and at once Logout: the connection's 2 is reported before its 0, every time; Logout returns once
// its 0 was reported.
TEST_F(ConnectionStatuses, ConnectThenLogoutAtOnceReportsTheConnectionsTwoFirst) {
    void* h = New("quick");
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        Connect(h);
        pyZelmar_Logout(h);
        const std::vector<int> st = StatusesOf(h);
        ASSERT_EQ(CountOf(st, 0), round + 1) << "Logout returned before its 0: " << Malformed(st);
    }
    const std::vector<int> st = StatusesOf(h);
    EXPECT_EQ(Malformed(st), "");
    EXPECT_EQ(CountOf(st, 2), rounds);
    EXPECT_EQ(CountOf(st, 0), rounds);
}

// A callback that outlasts the send bound: Logout waits for it once, the bound in all, and the 0 follows on
// the callback's thread once it returns. When Delete follows while the callback still runs, that 0 is not
// reported: no callback begins once Delete has begun.
TEST_F(ConnectionStatuses, LogoutWaitsOneBoundForACallbackThatOutlastsIt) {
    using clock = std::chrono::steady_clock;
    UseBounds(300, 300);
    void* h = New("bound");
    for (bool then_delete : {false, true}) {
        SCOPED_TRACE(then_delete ? "then Delete" : "Logout alone");
        Connect(h);
        const int connections = then_delete ? 2 : 1;
        ASSERT_TRUE(WaitCount(h, 3, connections));
        ShutGate();
        ASSERT_TRUE(sim_.SendPacket(4010, "R"));
        ASSERT_TRUE(WaitInside());
        const auto t0 = clock::now();
        pyZelmar_Logout(h);
        const auto took = clock::now() - t0;
        EXPECT_GE(took, 280ms);
        EXPECT_LT(took, 550ms) << "Logout waited for the callback more than once";
        EXPECT_EQ(CountOf(StatusesOf(h), 0), connections - 1) << "the 0 came before the callback returned";
        if (then_delete) {
            const auto t1 = clock::now();
            EXPECT_EQ(pyZelmar_Delete(h), ZL_DELETE_DONE);
            Forget(h);
            EXPECT_LT(clock::now() - t1, 550ms);
        }
        OpenGate();
        if (then_delete) {
            ASSERT_TRUE(qorZelmar::WaitHandedOver(5s));
            EXPECT_EQ(StatusesOf(h), (std::vector<int>{2, 3, 0, 2, 3})) << "a callback after Delete began";
        } else {
            ASSERT_TRUE(WaitCount(h, 0, 1));
            EXPECT_EQ(StatusesOf(h), (std::vector<int>{2, 3, 0}));
        }
    }
}

// Several threads connect, log in and log out one handle at random; every connection's statuses keep their
// order. The logins are refused (no certificate): each reports one 5, after its connection's 3, or its 1 or 0,
// when it was made while the connection was being made.
TEST_F(ConnectionStatuses, ConnectAndLogoutStormsKeepEachConnectionsOrder) {
    for (bool logins : {false, true}) {
        SCOPED_TRACE(logins ? "with logins" : "connect and logout");
        RunStorm(New(logins ? "stormlogin" : "storm"), logins);
    }
}

void ConnectionStatuses::RunStorm(void* h, bool logins) {
    // A first connection sets the handle's listener (before it, a Login reports nothing).
    Connect(h);
    pyZelmar_Logout(h);
    const int threads = 6, calls = 60;
    std::atomic<int> login_calls{0};
    std::vector<std::thread> storm;
    for (int t = 0; t < threads; ++t) {
        storm.emplace_back([this, h, t, logins, &login_calls] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            for (int i = 0; i < calls; ++i) {
                const unsigned pick = rng() % (logins ? 3 : 2);
                if (pick == 0) {
                    Connect(h);
                } else if (pick == 1) {
                    pyZelmar_Logout(h);
                } else {
                    pyZelmar_Login(h, "B987654321", "secret");
                    ++login_calls;
                }
                if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread joiner([&] {
        for (auto& th : storm) th.join();
        done = true;
    });
    tradetest::MustReturn([&] { return done.load(); }, "the Connect and Logout storm did not end", 60000ms);
    joiner.join();
    pyZelmar_Logout(h);
    ASSERT_TRUE(WaitCount(h, 5, login_calls.load())) << ::testing::PrintToString(StatusesOf(h));
    const std::vector<int> st = StatusesOf(h);
    EXPECT_EQ(Malformed(st), "");
    EXPECT_GT(CountOf(st, 2), 0);
    EXPECT_EQ(CountOf(st, 2), CountOf(st, 0)) << "a connection without its 0: " << ::testing::PrintToString(st);
    EXPECT_EQ(CountOf(st, 5), login_calls.load()) << "a login without its 5, or with two";
}

// A Connect while the handle's connection is being made or is open changes nothing: the connection goes on,
// and host, port, application name, error texts and listener stay those of the first Connect; the session log
// says the Connect was refused.
TEST_F(ConnectionStatuses, AConnectWhileConnectingOrConnectedChangesNothing) {
    pushsim::Options o;
    o.send_key = false;  // the handshake stops before the key: the connection is being made
    pushsim::Server slow(o);
    const uint16_t slow_port = slow.Start();
    ASSERT_NE(slow_port, 0);
    pushsim::Server other;
    const uint16_t other_port = other.Start();
    ASSERT_NE(other_port, 0);
    for (bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "connected" : "connecting");
        pushsim::Server& sim = ready ? sim_ : slow;
        void* h = New(ready ? "up" : "making");
        auto* z = dynamic_cast<Zelmar*>(static_cast<qorZelmar*>(h)->TradeObject());
        ASSERT_NE(z, nullptr);
        pyZelmar_Connect(h, "127.0.0.1", sim.port(), "API");
        if (ready)
            ASSERT_TRUE(WaitCount(h, 3, 1));
        else
            ASSERT_TRUE(sim.WaitForType(pushpkt::DT_WELCOME, 3000ms));  // the key-back: no key yet
        const std::size_t fetches = http_.Requests().size();
        const int other_before = other.ConnectionCount();
        pyZelmar_Connect(h, "127.0.0.1", other_port, "NEW_DMA");
        EXPECT_EQ(z->GetPort(), sim.port());
        EXPECT_EQ(z->GetSource(), "API");
        EXPECT_EQ(z->GetServerChannel(), "API");
        EXPECT_FALSE(z->IsDMA());
        EXPECT_EQ(http_.Requests().size(), fetches) << "the error texts were fetched again";
        EXPECT_TRUE(SessionLogHas(ready ? "up" : "making", "[Connect] refused: a connection is being made or open"));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(other.ConnectionCount(), other_before);
        EXPECT_EQ(sim.ConnectionCount(), 1);
        EXPECT_EQ(CountOf(StatusesOf(h), 2), 1) << ::testing::PrintToString(StatusesOf(h));
        pyZelmar_Logout(h);
        // Once the connection has ended, Connect takes the new values.
        pyZelmar_Connect(h, "127.0.0.1", other_port, "NEW_DMA");
        ASSERT_TRUE(WaitCount(h, 3, ready ? 2 : 1));
        EXPECT_EQ(other.ConnectionCount(), other_before + 1);
        EXPECT_EQ(z->GetSource(), "NEW_DMA");
        EXPECT_TRUE(z->IsDMA());
        EXPECT_EQ(Malformed(StatusesOf(h)), "");
    }
}

namespace {

// A downloader whose downloads wait at a gate (at most 10 s) and then fail: a Connect that stays in its
// Initialize for as long as the test likes.
class GatedDownloader : public FileDownloader {
public:
    DownloadResult Download(const std::string&, const std::string&, std::size_t) override {
        std::unique_lock<std::mutex> g(mu_);
        ++entered_;
        cv_.notify_all();
        cv_.wait_for(g, 10s, [this] { return open_; });
        DownloadResult r;
        r.ok = false;
        r.error = "gated";
        return r;
    }
    bool WaitEntered(std::chrono::milliseconds t = 3000ms) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [this] { return entered_ > 0; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int entered_ = 0;
    bool open_ = false;
};

}  // namespace

// A Connect made while another thread's Connect of the handle is still inside its call (here: fetching the error
// texts) is not dropped without a word: it waits for that call and then finds the state as it left it. Here
// the first connection is being made (the server never welcomes), so the second is refused, and the session
// log says so; once the first has ended, a Connect connects.
TEST_F(ConnectionStatuses, AConnectMeetingAnotherConnectWaitsAndARefusedOneIsLogged) {
    pushsim::Options o;
    o.send_welcome = false;
    pushsim::Server mute(o);
    const uint16_t mute_port = mute.Start();
    ASSERT_NE(mute_port, 0);
    void* h = New("meet");
    auto* z = dynamic_cast<Zelmar*>(static_cast<qorZelmar*>(h)->TradeObject());
    ASSERT_NE(z, nullptr);
    auto gated = std::make_unique<GatedDownloader>();
    GatedDownloader* gate = gated.get();
    z->SetFileDownloader(std::move(gated));

    auto first = std::async(std::launch::async, [h, mute_port] { pyZelmar_Connect(h, "127.0.0.1", mute_port, "API"); });
    ASSERT_TRUE(gate->WaitEntered());
    auto second = std::async(std::launch::async, [this, h] { Connect(h); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "the second Connect did not wait for the first";
    EXPECT_FALSE(SessionLogHas("meet", "[Connect] refused", 0ms));
    gate->Open();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(SessionLogHas("meet", "[Connect] refused: a connection is being made or open"));
    EXPECT_EQ(mute.WaitForConnection(1, 3000ms), 1);
    EXPECT_EQ(sim_.ConnectionCount(), 0);
    ASSERT_TRUE(WaitCount(h, 2, 1));

    pyZelmar_Logout(h);
    Connect(h);
    ASSERT_TRUE(WaitCount(h, 3, 1));
    EXPECT_EQ(StatusesOf(h), (std::vector<int>{2, 0, 2, 3}));
}
