// The exported functions and the adapter behind them: mappers and defaults, handle basics, status filter,
// message dispatch to the four data callbacks, two handles side by side, the report-recovery forms, returned
// texts read by several threads at once and of two handles on one thread, a handle deleted inside its own
// callback, and two handles that log out or delete each other from their callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessageTable.h"
#include "PushSim.h"
#include "orders/order_fixture.h"
#include "ReplyBody.h"
#include "ReturnedTexts.h"
#include "pyZelmar.h"
#include "qorZelmar.h"
#include "trade_support/HttpFake.h"
#include "trade_support/MustReturn.h"
#include "trade_support/TradeTestUtil.h"

using namespace std::chrono_literals;

namespace {

struct Event {
    char kind;  // 'S' status, 'P' pending, 'R' report, 'E' execution, 'Q' query
    void* sender;
    int number;
    std::string text;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Event> g_events;

void Add(char kind, void* sender, int number, const char* text) {
    std::lock_guard<std::mutex> g(g_mu);
    g_events.push_back({kind, sender, number, text ? text : ""});
    g_cv.notify_all();
}
void OnStatus(void* s, int st) { Add('S', s, st, nullptr); }
void OnPending(void* s, int n, const char* j) { Add('P', s, n, j); }
void OnReport(void* s, int n, const char* j) { Add('R', s, n, j); }
void OnExec(void* s, int n, const char* j) { Add('E', s, n, j); }
void OnQuery(void* s, int n, const char* j) { Add('Q', s, n, j); }

std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_events;
}
void ClearEvents() {
    std::lock_guard<std::mutex> g(g_mu);
    g_events.clear();
}
bool WaitStatus(int st, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, t, [&] {
        for (const Event& e : g_events)
            if (e.kind == 'S' && e.number == st) return true;
        return false;
    });
}

void Register(void* h) { pyZelmar_SetCallbackFunction(h, OnStatus, OnPending, OnReport, OnExec, OnQuery); }

// Hands a body to the adapter as the trade object does: NUL-terminated copy, its length recorded.
void Deliver(qorZelmar* a, unsigned short type, const std::string& body) {
    std::vector<char> copy(body.begin(), body.end());
    copy.push_back('\0');
    ReplyBodyScope scope(copy.data(), body.size());
    a->OnData(reinterpret_cast<void*>(0x1), type, copy.data());
}

class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        ClearEvents();
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        const uint16_t http = http_.Start();
        settings_ = std::make_unique<tradetest::SettingsGuard>(
            dir_.path(), tradetest::DownloadSettings(http, 5));
    }
    void TearDown() override {
        // Handles deleted from callbacks are freed by threads of their own; their session logs are here.
        EXPECT_TRUE(qorZelmar::WaitHandedOver(10s)) << "a deleted handle was not freed";
        settings_.reset();
        http_.Stop();
        cwd_.reset();
    }
    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    tradetest::HttpFake http_;
    std::unique_ptr<tradetest::SettingsGuard> settings_;
};

}  // namespace

TEST(Mappers, KnownCodesMapToThemselvesOthersToTheFirst) {
    struct Case {
        int (*map)(int);
        std::vector<int> known;
        std::vector<int> others;
        int first;
    };
#define ZL_M(F) [](int v) { return static_cast<int>(qorZelmar::F(v)); }
    const std::vector<Case> cases = {
        {ZL_M(IntToOKind), {0, 1}, {7, -1, 2}, 0},
        {ZL_M(IntToOType), {0, 1, 2, 3, 4}, {-1, 5, 100}, 0},
        {ZL_M(IntToMF), {0, 1, 2, 3, 4}, {-1, 5}, 0},
        {ZL_M(IntToPF), {0, 1, 2, 3, 4}, {-1, 5}, 0},
        {ZL_M(IntToPE), {0, 1, 2, 3}, {-1, 4}, 0},
        {ZL_M(IntToTIF), {0, 1, 2}, {-1, 3}, 0},
        {ZL_M(IntToSSM), {0, 1, 2, 3}, {-1, 4}, 0},
        {ZL_M(IntToSSPT), {0, 1, 2}, {-1, 3}, 0},
        {ZL_M(IntToOF), {0, 1}, {-1, 2}, 0},
        {ZL_M(IntToSSC), {0, 1}, {-1, 2}, 0},
        {ZL_M(IntToSOT), {0, 1, 2, 3}, {-1, 4}, 0},
        {ZL_M(IntToSPF), {0, 1, 2, 5, 9}, {3, 4, 6, 8, 10, -1}, 0},
        {ZL_M(IntToSL), {0, 1, 2, 3, 4}, {-1, 5}, 0},
        {ZL_M(IntToSC), {0, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 10, -1}, 0},
    };
#undef ZL_M
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (int v : cases[i].known) EXPECT_EQ(cases[i].map(v), v) << "mapper " << i << " code " << v;
        for (int v : cases[i].others) EXPECT_EQ(cases[i].map(v), cases[i].first) << "mapper " << i << " code " << v;
    }
    EXPECT_EQ(qorZelmar::StrToSF("S"), SF_SELL);
    for (const char* s : {"s", "SELL", "", "B", " S", "S "}) EXPECT_EQ(qorZelmar::StrToSF(s), SF_BUY) << s;
    EXPECT_EQ(qorZelmar::StrToSF(nullptr), SF_BUY);
}

TEST_F(Exports, HandleTextsAndNulls) {
    pyZelmar_Delete(nullptr);
    pyZelmar_SetDebugMode(1);
    void* h = pyZelmar_New(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pyZelmar_GetSenderPtr(h), h);
    // the session log in the current folder, its name without an instance id
    std::vector<std::string> logs;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Zelmar.", 0) == 0) logs.push_back(name);
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].size(), std::string("Zelmar.20260101.log").size()) << logs[0];
    EXPECT_STREQ(pyZelmar_GetAccounts(h), "[]");
    EXPECT_STREQ(pyZelmar_GetAccounts(h), "[]");
    const char* known = pyZelmar_GetOrderErrMsg(h, -1);
    EXPECT_STREQ(known, "轉送名單中找不到該帳號");
    const char* none = pyZelmar_GetOrderErrMsg(h, 987654321);
    EXPECT_STREQ(none, "");
    // One text per thread, handle and function: the second call replaced the first (whose pointer is no longer
    // valid), and this handle keeps texts for this one thread.
    EXPECT_EQ(static_cast<qorZelmar*>(h)->TextThreads(), 1u);
    // null texts count as empty ones
    pyZelmar_SetStrategyName(h, nullptr);
    pyZelmar_SetCA_PFX(h, nullptr);
    pyZelmar_SetCA_PW(h, nullptr);
    pyZelmar_Delete(h);
}

TEST_F(Exports, OnlyStatusesZeroToFiveReachTheCaller) {
    void* h = pyZelmar_New("st");
    qorZelmar* a = static_cast<qorZelmar*>(h);
    Register(h);
    for (int s = 0; s <= 10; ++s) a->OnStatus(reinterpret_cast<void*>(0x1), static_cast<EnumStatus>(s), nullptr);
    std::vector<int> got;
    for (const Event& e : Events()) {
        EXPECT_EQ(e.sender, h);
        got.push_back(e.number);
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ClearEvents();
    pyZelmar_SetCallbackFunction(h, nullptr, OnPending, OnReport, OnExec, OnQuery);
    a->OnStatus(nullptr, cs_connected, nullptr);
    EXPECT_TRUE(Events().empty());
    pyZelmar_Delete(h);
}

TEST_F(Exports, DispatchHandsEachNumberToItsCallback) {
    void* h = pyZelmar_New("dispatch");
    qorZelmar* a = static_cast<qorZelmar*>(h);
    Register(h);

    std::string b4002(28, '\0');
    const uint64_t id = 0x0102030400000005ULL;
    std::memcpy(&b4002[0], &id, 8);
    b4002.replace(8, 3, "W01");
    b4002.replace(11, 8, "C0000001");
    const std::string b2110 = std::string("CNT1            ") + "K583012" + "0001234" + "strategy        " + "S";

    testing::internal::CaptureStdout();
    Deliver(a, 2021, "x");      // not a known number
    Deliver(a, 1503, "login");  // handled by the trade object, not dispatched
    Deliver(a, 2110, b2110);
    Deliver(a, 4002, b4002);
    Deliver(a, 4113, "0|||0|");
    Deliver(a, 1616, std::string(8, '\0'));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[qorZelmar::OnData] 2021\n[qorZelmar::OnData] 1503\n[qorZelmar::OnData] 2110\n"
              "[qorZelmar::OnData] 4002\n[qorZelmar::OnData] 4113\n[qorZelmar::OnData] 1616\n");

    std::vector<Event> ev = Events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, 'R');
    EXPECT_EQ(ev[0].number, 2110);
    EXPECT_EQ(ev[0].text,
              R"({"Account":"0001234","BrokerID":"K583012","Cnt":"CNT1","ExeName":"strategy        ","Market":"S"})");
    EXPECT_EQ(ev[1].kind, 'P');
    EXPECT_EQ(ev[1].number, 4002);
    EXPECT_EQ(ev[1].text, R"({"CNT":"C0000001","ErrorCode":"0","RequestId":")" + std::to_string(id) +
                              R"(","WEBID":"W01"})");
    EXPECT_EQ(ev[2].kind, 'Q');
    EXPECT_EQ(ev[2].text, R"({"Detail":[],"err_code":"","err_msg":"","rtn_code":"0"})");
    EXPECT_EQ(ev[3].kind, 'Q');
    EXPECT_EQ(ev[3].number, 1616);
    EXPECT_EQ(ev[3].text, "[]");
    for (const Event& e : ev) EXPECT_EQ(e.sender, h);

    // A null callback drops its kind only; the next message is handled as usual.
    ClearEvents();
    pyZelmar_SetCallbackFunction(h, OnStatus, nullptr, OnReport, OnExec, OnQuery);
    testing::internal::CaptureStdout();
    Deliver(a, 4002, b4002);
    Deliver(a, 2110, b2110);
    testing::internal::GetCapturedStdout();
    ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].number, 2110);
    pyZelmar_Delete(h);
}

TEST_F(Exports, EveryKnownNumberReachesItsOwnCallbackOnce) {
    void* h = pyZelmar_New("routes");
    qorZelmar* a = static_cast<qorZelmar*>(h);
    Register(h);
    struct Route {
        unsigned short number;
        char kind;  // of the callback that gets it (see Event)
        bool rows;  // the text is an array of rows, not one object
    };
    // Every message of the message table.
#define ZL_KIND_OrderPending 'P'
#define ZL_KIND_OrderReport 'R'
#define ZL_KIND_ExecReport 'E'
#define ZL_KIND_QueryResult 'Q'
#define ZL_ROUTE(N, RECORD, PARSER, CONVERTER, KIND) {N, ZL_KIND_##KIND, false},
#define ZL_ROUTE_ROWS(N, ROW, PARSER, CONVERTER, KIND, CLOCK) {N, ZL_KIND_##KIND, true},
#define ZL_ROUTE_RAW(N, CONVERTER, KIND, LOGGED) {N, ZL_KIND_##KIND, false},
    const std::vector<Route> routes = {ZELMAR_ORDER_MESSAGES(ZL_ROUTE) ZELMAR_QUERY_MESSAGES(ZL_ROUTE)
                                           ZELMAR_FUTURES_MESSAGES(ZL_ROUTE_ROWS) ZELMAR_RAW_MESSAGES(ZL_ROUTE_RAW)};
#undef ZL_ROUTE_RAW
#undef ZL_ROUTE_ROWS
#undef ZL_ROUTE
#undef ZL_KIND_QueryResult
#undef ZL_KIND_ExecReport
#undef ZL_KIND_OrderReport
#undef ZL_KIND_OrderPending
    for (const Route& r : routes) {
        ClearEvents();
        testing::internal::CaptureStdout();
        Deliver(a, r.number, "");  // an empty body: parsed to an empty record, still delivered
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("[qorZelmar::OnData] " + std::to_string(r.number) + "\n", 0), 0u) << out;
        const std::vector<Event> ev = Events();
        ASSERT_EQ(ev.size(), 1u) << r.number;
        EXPECT_EQ(ev[0].kind, r.kind) << r.number;
        EXPECT_EQ(ev[0].number, r.number);
        EXPECT_EQ(ev[0].sender, h);
        EXPECT_EQ(ev[0].text.front(), r.rows ? '[' : '{') << r.number << " " << ev[0].text;
    }
    // numbers next to known ones are dropped
    ClearEvents();
    testing::internal::CaptureStdout();
    for (unsigned short n : {1024, 1503, 1615, 2003, 4001, 4003, 4112, 6001, 65535}) Deliver(a, n, "");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Events().empty());
    pyZelmar_Delete(h);
}

TEST_F(Exports, TwoHandlesAndTheReportRecoveryForms) {
    pushsim::Server sim;
    const uint16_t port = sim.Start();
    ASSERT_NE(port, 0);
    void* h1 = pyZelmar_New("one");
    void* h2 = pyZelmar_New("two");
    ASSERT_NE(h1, h2);
    ZelmarInterface* t2 = static_cast<qorZelmar*>(h2)->TradeObject();
    EXPECT_NE(static_cast<qorZelmar*>(h1)->TradeObject(), t2);
    EXPECT_EQ(qorZelmar::api_factory._zelmar.load(), t2);
    pyZelmar_Delete(h1);
    EXPECT_EQ(qorZelmar::api_factory._zelmar.load(), t2);

    Register(h2);
    testing::internal::CaptureStdout();
    pyZelmar_Connect(h2, "127.0.0.1", port, "API");
    ASSERT_TRUE(WaitStatus(3));
    {
        std::vector<int> st;
        for (const Event& e : Events()) {
            if (e.kind == 'S') st.push_back(e.number);
            EXPECT_EQ(e.sender, h2);
        }
        ASSERT_GE(st.size(), 2u);
        EXPECT_EQ(st[0], 2);
        EXPECT_EQ(st[1], 3);
    }
    struct Case {
        const char* trader;
        bool multi;
        uint16_t type;
    };
    for (const Case& c : {Case{nullptr, false, 3320}, Case{"", true, 3326}, Case{"A1", false, 3322},
                          Case{"A1", true, 3328}}) {
        const std::size_t mark = sim.ReceivedCount();
        pyZelmar_ReceiveFReport(h2, "12", "1234", c.trader, c.multi);
        pushsim::Packet p;
        ASSERT_TRUE(sim.WaitForPacket([](const pushsim::Packet& q) { return q.data_type >= 3320; }, 3s, &p, mark))
            << (c.trader ? c.trader : "null");
        EXPECT_EQ(p.data_type, c.type) << (c.trader ? c.trader : "null");
    }
    ClearEvents();
    pyZelmar_Logout(h2);
    ASSERT_TRUE(WaitStatus(0));
    testing::internal::GetCapturedStdout();
    pyZelmar_Delete(h2);
    sim.Stop();
}

// ---- returned texts and callbacks of the same handle ------------------------------------------------------

namespace {

// Two error codes with texts long enough to live on the heap, and their texts.
constexpr int kCodeA = -1;
constexpr int kCodeB = 6;

struct TextReader {
    std::atomic<void*> handle{nullptr};
    std::string accounts;            // the account list every read must give
    std::string text_a, text_b;      // the texts of kCodeA and kCodeB
    std::atomic<int> reads{0};       // reads by the data callback
    std::atomic<int> wrong{0};       // texts that were not what their reader asked for
};
TextReader g_reader;

// Reads both texts, keeps them across the other readers' calls, and checks them before and after.
void ReadTexts(void* h, int code, const std::string& expected) {
    const char* text = pyZelmar_GetOrderErrMsg(h, code);
    const char* accounts = pyZelmar_GetAccounts(h);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::yield();
        if (expected != text || g_reader.accounts != accounts) ++g_reader.wrong;
    }
}

void OnReportReadingTexts(void* s, int n, const char* j) {
    ReadTexts(s, kCodeB, g_reader.text_b);
    ++g_reader.reads;
    OnReport(s, n, j);
}

// The result of each pyZelmar_Delete that the report callback made of its own handle.
std::mutex g_delete_mu;
std::vector<int> g_delete_results;
void* g_other_handle = nullptr;  // deleted from inside the callback of another handle

void OnReportDeletingItsHandle(void* s, int n, const char* j) {
    {
        std::lock_guard<std::mutex> g(g_delete_mu);
        g_delete_results.push_back(pyZelmar_Delete(s));
        if (g_other_handle) {
            g_delete_results.push_back(pyZelmar_Delete(g_other_handle));
            g_other_handle = nullptr;
        }
    }
    OnReport(s, n, j);
}

void OnStatusDeletingItsHandle(void* s, int st) {
    if (st == 0) {
        std::lock_guard<std::mutex> g(g_delete_mu);
        g_delete_results.push_back(pyZelmar_Delete(s));
    }
    OnStatus(s, st);
}

std::vector<int> DeleteResults() {
    std::lock_guard<std::mutex> g(g_delete_mu);
    return g_delete_results;
}

bool WaitCount(char kind, int number, int count, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, t, [&] {
        int n = 0;
        for (const Event& e : g_events)
            if (e.kind == kind && e.number == number) ++n;
        return n >= count;
    });
}

// A handle connected to the simulator, its callbacks those given.
class ConnectedHandle : public Exports {
protected:
    void Open(OrderReportCallback report, StatusChangedCallback status = OnStatus) {
        port_ = sim_.Start();
        ASSERT_NE(port_, 0);
        h_ = pyZelmar_New("texts");
        pyZelmar_SetCallbackFunction(h_, status, OnPending, report, OnExec, OnQuery);
        pyZelmar_Connect(h_, "127.0.0.1", port_, "API");
        ASSERT_TRUE(WaitStatus(3));
    }
    void TearDown() override {
        if (h_) pyZelmar_Delete(h_);
        sim_.Stop();
        Exports::TearDown();
    }
    pushsim::Server sim_;
    uint16_t port_ = 0;
    void* h_ = nullptr;
};

}  // namespace

// Each thread's text is its own: two caller threads and the receive thread (inside a data callback) read the
// account list and error texts of one handle at once, each keeping its text across the others' calls.
TEST_F(ConnectedHandle, ReturnedTextsBelongToTheCallingThread) {
    Open(OnReportReadingTexts);
    std::vector<ordertest::Row> rows;
    for (int i = 0; i < 20; ++i) {
        ordertest::Row r;
        r.account = std::to_string(1000000 + i);
        r.flag = 'X';  // no report subscription
        rows.push_back(r);
    }
    ASSERT_TRUE(sim_.SendPacket(1503, ordertest::LoginReply("A123456789", 'N', rows)));
    ASSERT_TRUE(WaitStatus(4));
    g_reader.accounts = pyZelmar_GetAccounts(h_);
    ASSERT_NE(g_reader.accounts.find("\"account\":\"1000019\""), std::string::npos) << g_reader.accounts;
    g_reader.text_a = pyZelmar_GetOrderErrMsg(h_, kCodeA);
    g_reader.text_b = pyZelmar_GetOrderErrMsg(h_, kCodeB);
    ASSERT_GT(g_reader.text_a.size(), 16u);
    ASSERT_GT(g_reader.text_b.size(), 16u);
    ASSERT_NE(g_reader.text_a, g_reader.text_b);
    g_reader.wrong = 0;
    g_reader.reads = 0;

    // A text stays with its thread until that thread's next call on the handle; another thread's call leaves it.
    const char* before = pyZelmar_GetOrderErrMsg(h_, kCodeA);
    std::thread([&] { pyZelmar_GetOrderErrMsg(h_, kCodeB); }).join();
    EXPECT_EQ(before, g_reader.text_a);

    std::atomic<bool> stop{false};
    auto reader = [&](int code, const std::string& expected) {
        while (!stop) ReadTexts(h_, code, expected);
    };
    std::thread a(reader, kCodeA, std::cref(g_reader.text_a));
    std::thread b(reader, kCodeB, std::cref(g_reader.text_b));
    const int reports = 200;
    for (int i = 0; i < reports; ++i) ASSERT_TRUE(sim_.SendPacket(4010, "R"));
    const bool delivered = WaitCount('R', 4010, reports);
    stop = true;
    a.join();
    b.join();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(g_reader.reads.load(), reports);
    EXPECT_EQ(g_reader.wrong.load(), 0);
}

namespace {

// True once sender has reported status st (within t).
bool WaitStatusOf(void* sender, int st, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, t, [&] {
        for (const Event& e : g_events)
            if (e.kind == 'S' && e.sender == sender && e.number == st) return true;
        return false;
    });
}

std::string AccountEntry(int account) { return "\"account\":\"" + std::to_string(account) + "\""; }

}  // namespace

// The texts of two handles read on one thread: each stays valid until that thread asks the same function of the
// same handle again, or that handle is deleted; the other handle's calls and Delete leave it.
TEST_F(Exports, TextsOfTwoHandlesReadOnOneThreadStayValid) {
    pushsim::Server sim;
    const uint16_t port = sim.Start();
    ASSERT_NE(port, 0);
    void* h[2] = {pyZelmar_New("one"), pyZelmar_New("two")};
    for (int i = 0; i < 2; ++i) {
        Register(h[i]);
        pyZelmar_Connect(h[i], "127.0.0.1", port, "API");
        const int conn = sim.WaitForConnection(i + 1, 5s);
        ASSERT_GE(conn, 0);
        ASSERT_TRUE(WaitStatusOf(h[i], 3));
        std::vector<ordertest::Row> rows(5);
        for (int r = 0; r < 5; ++r) {
            rows[r].account = std::to_string((i + 1) * 1000000 + r);
            rows[r].flag = 'X';  // no report subscription
        }
        ASSERT_TRUE(sim.SendPacket(1503, ordertest::LoginReply("A123456789", 'N', rows), 0, conn));
        ASSERT_TRUE(WaitStatusOf(h[i], 4));
    }
    const std::string message_a = static_cast<qorZelmar*>(h[0])->TradeObject()->GetErrorMessage(kCodeA);
    const std::string message_b = static_cast<qorZelmar*>(h[0])->TradeObject()->GetErrorMessage(kCodeB);
    ASSERT_GT(message_a.size(), 16u);

    const char* accounts_one = pyZelmar_GetAccounts(h[0]);
    const char* accounts_two = pyZelmar_GetAccounts(h[1]);
    const char* message_one = pyZelmar_GetOrderErrMsg(h[0], kCodeA);
    const char* message_two = pyZelmar_GetOrderErrMsg(h[1], kCodeB);
    EXPECT_NE(std::string(accounts_one).find(AccountEntry(1000004)), std::string::npos) << accounts_one;
    EXPECT_EQ(std::string(accounts_one).find(AccountEntry(2000004)), std::string::npos) << accounts_one;
    EXPECT_NE(std::string(accounts_two).find(AccountEntry(2000004)), std::string::npos) << accounts_two;
    EXPECT_EQ(message_one, message_a);
    EXPECT_EQ(message_two, message_b);

    // The same function on the same handle replaces only that text.
    const char* again = pyZelmar_GetOrderErrMsg(h[0], kCodeB);
    EXPECT_EQ(again, message_b);
    EXPECT_EQ(message_two, message_b);
    EXPECT_NE(std::string(accounts_one).find(AccountEntry(1000004)), std::string::npos);

    // Deleting one handle leaves the other's texts.
    pyZelmar_Delete(h[0]);
    EXPECT_EQ(message_two, message_b);
    EXPECT_NE(std::string(accounts_two).find(AccountEntry(2000004)), std::string::npos);
    pyZelmar_Delete(h[1]);
    sim.Stop();
}

// Delete frees the texts of every thread that read the handle, threads still running included, and a thread
// that ends frees its texts of the handles that remain.
TEST_F(Exports, DeleteFreesEveryThreadsTextsOfTheHandle) {
    const std::size_t base = ReturnedTexts::LiveCount();
    void* h = pyZelmar_New("gone");
    void* stays = pyZelmar_New("stays");
    constexpr int kThreads = 3;
    std::mutex mu;
    std::condition_variable cv;
    int ready = 0;
    bool deleted = false;
    std::vector<int> linked_after;  // handles that keep each thread's texts once h is deleted
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            pyZelmar_GetAccounts(h);
            pyZelmar_GetOrderErrMsg(h, kCodeA);
            pyZelmar_GetOrderErrMsg(stays, kCodeB);
            std::unique_lock<std::mutex> g(mu);
            ++ready;
            cv.notify_all();
            if (cv.wait_for(g, 5s, [&] { return deleted; }))
                linked_after.push_back(static_cast<int>(ReturnedTexts::HandlesOfThisThread()));
        });
    }
    bool all_ready;
    {
        std::unique_lock<std::mutex> g(mu);
        all_ready = cv.wait_for(g, 5s, [&] { return ready == kThreads; });
    }
    const std::size_t threads_before = static_cast<qorZelmar*>(h)->TextThreads();
    const std::size_t live_before = ReturnedTexts::LiveCount();
    pyZelmar_Delete(h);
    const std::size_t live_after = ReturnedTexts::LiveCount();
    {
        std::lock_guard<std::mutex> g(mu);
        deleted = true;
    }
    cv.notify_all();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(all_ready);
    EXPECT_EQ(threads_before, static_cast<std::size_t>(kThreads));
    EXPECT_EQ(live_before, base + 2 * kThreads);
    EXPECT_EQ(live_after, base + kThreads);
    EXPECT_EQ(linked_after, std::vector<int>(kThreads, 1));
    EXPECT_EQ(static_cast<qorZelmar*>(stays)->TextThreads(), 0u) << "the ended threads' texts are freed";
    EXPECT_EQ(ReturnedTexts::LiveCount(), base);
    pyZelmar_Delete(stays);
}

// A handle deleted inside one of its own callbacks: refused with a line and ZL_DELETE_REFUSED, on the receive
// thread (data callback) and on the caller's thread (status 0 inside Logout); the handle works on and is
// deleted afterwards. Another handle may be deleted there.
TEST_F(ConnectedHandle, DeleteInsideItsOwnCallbackIsRefused) {
    {
        std::lock_guard<std::mutex> g(g_delete_mu);
        g_delete_results.clear();
        g_other_handle = pyZelmar_New("other");
    }
    Open(OnReportDeletingItsHandle, OnStatusDeletingItsHandle);
    testing::internal::CaptureStdout();
    const bool first = sim_.SendPacket(4010, "R") && WaitCount('R', 4010, 1);
    const std::vector<int> after_first = DeleteResults();
    // the handle goes on: the next report arrives and is refused again
    const bool second = sim_.SendPacket(4010, "R") && WaitCount('R', 4010, 2);
    pyZelmar_Logout(h_);
    const bool down = WaitStatus(0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first && second && down) << out;
    EXPECT_EQ(after_first, (std::vector<int>{ZL_DELETE_REFUSED, ZL_DELETE_DONE}));
    EXPECT_EQ(DeleteResults(), (std::vector<int>{ZL_DELETE_REFUSED, ZL_DELETE_DONE, ZL_DELETE_REFUSED,
                                                 ZL_DELETE_REFUSED}));
    const std::string line = "* [pyZelmar_Delete] refused: called inside a callback of the same handle";
    std::size_t lines = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << out;
    EXPECT_EQ(pyZelmar_GetSenderPtr(h_), h_);
    EXPECT_EQ(pyZelmar_Delete(h_), ZL_DELETE_DONE);
    h_ = nullptr;
    EXPECT_EQ(pyZelmar_Delete(nullptr), ZL_DELETE_DONE);
}

// ---- two handles that end each other from their callbacks -------------------------------------------------

namespace {

// What the callbacks of the pair do to the other handle.
enum class Cross { None, LogoutOnStatusZero, LogoutOnReport, DeleteOnReport };

struct PairState {
    std::atomic<void*> a{nullptr}, b{nullptr};
    std::atomic<Cross> cross{Cross::None};
    std::atomic<int> inside{0};    // report callbacks that have begun
    std::atomic<int> returned{0};  // calls on the other handle that returned
    std::atomic<int> delete_results{0};  // sum of the results of those Delete calls

    void* Other(void* s) { return s == a.load() ? b.load() : a.load(); }
};
PairState g_pair;

void OnPairStatus(void* s, int st) {
    OnStatus(s, st);
    if (st == 0 && g_pair.cross == Cross::LogoutOnStatusZero) {
        pyZelmar_Logout(g_pair.Other(s));
        ++g_pair.returned;
    }
}

void OnPairReport(void* s, int n, const char* j) {
    OnReport(s, n, j);
    const Cross cross = g_pair.cross.load();
    if (cross != Cross::LogoutOnReport && cross != Cross::DeleteOnReport) return;
    // Both callbacks run at the same moment.
    ++g_pair.inside;
    for (int i = 0; i < 2000 && g_pair.inside.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    if (cross == Cross::LogoutOnReport)
        pyZelmar_Logout(g_pair.Other(s));
    else
        g_pair.delete_results += pyZelmar_Delete(g_pair.Other(s));
    ++g_pair.returned;
}

int CountOf(void* sender, char kind, int number) {
    int n = 0;
    for (const Event& e : Events())
        if (e.sender == sender && e.kind == kind && e.number == number) ++n;
    return n;
}

bool WaitFor(void* sender, char kind, int number, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, t, [&] {
        for (const Event& e : g_events)
            if (e.sender == sender && e.kind == kind && e.number == number) return true;
        return false;
    });
}

// Two handles, each connected to a simulator of its own.
class HandlePair : public Exports {
protected:
    void SetUp() override {
        Exports::SetUp();
        g_pair.cross = Cross::None;
        g_pair.inside = 0;
        g_pair.returned = 0;
        g_pair.delete_results = 0;
        g_pair.a = a_ = Open(sim_a_, "pair-a");
        g_pair.b = b_ = Open(sim_b_, "pair-b");
    }
    void TearDown() override {
        if (a_) pyZelmar_Delete(a_);
        if (b_) pyZelmar_Delete(b_);
        sim_a_.Stop();
        sim_b_.Stop();
        Exports::TearDown();
    }
    void* Open(pushsim::Server& sim, const char* iid) {
        const uint16_t port = sim.Start();
        EXPECT_NE(port, 0);
        void* h = pyZelmar_New(iid);
        pyZelmar_SetCallbackFunction(h, OnPairStatus, OnPending, OnPairReport, OnExec, OnQuery);
        pyZelmar_Connect(h, "127.0.0.1", port, "API");
        EXPECT_TRUE(WaitFor(h, 'S', 3)) << iid;
        return h;
    }
    // Status 0 was reported once, and nothing of the handle after it.
    void ExpectEndedOnce(void* h) {
        EXPECT_TRUE(WaitFor(h, 'S', 0)) << "no status 0";
        EXPECT_EQ(CountOf(h, 'S', 0), 1);
        std::vector<Event> own;
        for (const Event& e : Events())
            if (e.sender == h) own.push_back(e);
        ASSERT_FALSE(own.empty());
        EXPECT_TRUE(own.back().kind == 'S' && own.back().number == 0) << "an event after status 0";
    }

    pushsim::Server sim_a_;
    pushsim::Server sim_b_{[] {
        pushsim::Options o;
        o.close_after_client = false;  // b's server keeps its side open after the client has closed
        return o;
    }()};
    void* a_ = nullptr;
    void* b_ = nullptr;
};

}  // namespace

// Both connections drop at once and each status-0 callback logs the other handle out ("log every session out
// on any disconnect"): the other handle has ended already, so each Logout returns at once and reports nothing.
TEST_F(HandlePair, LogoutOfEachOtherFromStatusZeroCallbacksReturns) {
    g_pair.cross = Cross::LogoutOnStatusZero;
    std::thread close_a([&] { sim_a_.CloseConnection(); });
    sim_b_.CloseConnection();
    close_a.join();
    tradetest::MustReturn([] { return g_pair.returned.load() == 2; }, "the status-0 callbacks did not return");
    ExpectEndedOnce(a_);
    ExpectEndedOnce(b_);
}

// Each report callback logs the other handle out at the same moment: neither waits for the other's callback;
// each status 0 is reported once, after the running callback.
TEST_F(HandlePair, LogoutOfEachOtherFromReportCallbacksAtOnceReturns) {
    g_pair.cross = Cross::LogoutOnReport;
    ASSERT_TRUE(sim_a_.SendPacket(4010, "R"));
    ASSERT_TRUE(sim_b_.SendPacket(4010, "R"));
    tradetest::MustReturn([] { return g_pair.returned.load() == 2; }, "the report callbacks did not return");
    ExpectEndedOnce(a_);
    ExpectEndedOnce(b_);
    EXPECT_TRUE(sim_a_.WaitForClose(-1, 3s));
}

// Each report callback deletes the other handle at the same moment: both calls return at once, and each
// handle is freed once its own callback has returned.
TEST_F(HandlePair, DeleteOfEachOtherFromReportCallbacksAtOnceReturns) {
    g_pair.cross = Cross::DeleteOnReport;
    ASSERT_TRUE(sim_a_.SendPacket(4010, "R"));
    ASSERT_TRUE(sim_b_.SendPacket(4010, "R"));
    tradetest::MustReturn([] { return g_pair.returned.load() == 2; }, "the report callbacks did not return");
    EXPECT_EQ(g_pair.delete_results.load(), ZL_DELETE_DONE);
    a_ = b_ = nullptr;  // deleted
    EXPECT_TRUE(qorZelmar::WaitHandedOver(10s));
    EXPECT_TRUE(sim_a_.WaitForClose(-1, 3s));
    EXPECT_TRUE(sim_b_.WaitForClose(-1, 3s));
}

// Delete of another handle from a callback does not wait for that handle's close: its server keeps the
// connection open after the client's end, and the deleting handle's next report is not held up by that.
TEST_F(HandlePair, DeleteOfAnotherHandleFromACallbackDoesNotHoldTheCaller) {
    static std::atomic<void*> victim;
    static std::atomic<long> delete_ms;
    victim = b_;
    delete_ms = -1;
    struct Report {
        static void Deleting(void* s, int n, const char* j) {
            if (void* v = victim.exchange(nullptr)) {
                const auto t0 = std::chrono::steady_clock::now();
                pyZelmar_Delete(v);
                delete_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - t0)
                                                  .count());
            }
            OnReport(s, n, j);
        }
    };
    pyZelmar_SetCallbackFunction(a_, OnPairStatus, OnPending, Report::Deleting, OnExec, OnQuery);
    b_ = nullptr;
    ASSERT_TRUE(sim_a_.SendPacket(4010, "first"));
    ASSERT_TRUE(WaitFor(a_, 'R', 4010));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim_a_.SendPacket(4010, "second"));
    const bool second = WaitCount('R', 4010, 2, 5s);
    const auto late = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(second);
    EXPECT_GE(delete_ms.load(), 0);
    EXPECT_LT(delete_ms.load(), 500) << "Delete waited for the other handle's close";
    EXPECT_LT(late, 500ms) << "the caller's next report was held up";
    // The deleted handle's connection was ended at once, and it is freed after its close wait.
    EXPECT_TRUE(sim_b_.WaitForClose(-1, 1s));
    EXPECT_TRUE(qorZelmar::WaitHandedOver(10s));
}
