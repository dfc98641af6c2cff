// Test program for the wine tier: loads zelmarport.dll the way a ctypes caller does (LoadLibrary and the
// exported names only) and drives one session against the push-server simulator, printing what it sees.
//
//   zelmar_harness road  <push port> <id> <broker> <account>   a product file before connecting, then connect,
//                                                               log in, one signed futures order
//   zelmar_harness login <push port> <id>                       connect and log in twice (both may be refused)
//   zelmar_harness twologs <push port> <id>                     two handles with the same log file, each
//                                                               connecting and logging in; then the texts of
//                                                               both read on one thread
//   zelmar_harness cross <push port> <control port>             two handles that log out and delete each other
//                                                               from their callbacks, driven through the
//                                                               simulator's control channel
//   zelmar_harness slow <push port> <id> <broker> <account> <control port>
//                                                               connect, log in, then futures orders in a loop
//                                                               while the simulator takes 64 bytes every 200 ms
//   zelmar_harness rate <push port> <id> <broker> <account> <seconds>
//                                                               connect, log in, then futures orders back to
//                                                               back for the given seconds (a measurement)
//
// The road keeps the raw dumps of the received packets (pyZelmar_KeepPushClientData).
// Output lines (standard output): "status N", "pending N <json>", "login <status>", "errmsg <text>",
// "order <result> <request id>", "product before connect" and "product done" around the library's lines of
// a product file, "texts kept" or "texts lost <which>", "done"; slow: "orders <n> ok, then <result> after <ms>";
// rate: "rate <n> orders in <ms> ms, last <result>";
// cross: "ok <case>" per case, "FAIL <case> <why>"
// (and exit code 1 when threads are stuck for good), "delete-other <ms of Delete> <ms of the next report>".
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using StatusCb = void (*)(void*, int);
using DataCb = void (*)(void*, int, const char*);
using NewFn = void* (*)(const char*);
using DeleteFn = int (*)(void*);
using ProductFn = void (*)(void*);
using SetCallbacksFn = void (*)(void*, StatusCb, DataCb, DataCb, DataCb, DataCb);
using ConnectFn = void (*)(void*, const char*, unsigned short, const char*);
using LoginFn = void (*)(void*, const char*, const char*);
using LogoutFn = void (*)(void*);
using ErrMsgFn = const char* (*)(void*, int);
using AccountsFn = const char* (*)(void*);
using KeepFn = void (*)(void*, int);
using RequestIdFn = uint64_t (*)(void*);
using OrderFn = uint64_t (*)(void*, int, int, uint64_t, const char*, const char*, const char*, const char*,
                             const char*, int, const char*, int, int, int, int, const char*, const char*,
                             const char*);

// Writes one output line with a single write and flushes it: the library's threads write lines of their own
// meanwhile, and a line written in pieces could be cut by one of theirs.
void say(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) std::fwrite(line, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1), stdout);
    std::fflush(stdout);
}

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<int> g_status;

void on_status(void*, int s) {
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_status.push_back(s);
    }
    say("status %d\n", s);
    g_cv.notify_all();
}

void on_data(void*, int n, const char* json) {
    say("pending %d %s\n", n, json ? json : "");
}

// The first status out of wanted after index from, or -1 after the time-out.
int wait_status(std::size_t from, std::vector<int> wanted, int seconds) {
    std::unique_lock<std::mutex> g(g_mu);
    int found = -1;
    g_cv.wait_for(g, std::chrono::seconds(seconds), [&] {
        for (std::size_t i = from; i < g_status.size(); ++i)
            for (int w : wanted)
                if (g_status[i] == w) {
                    found = w;
                    return true;
                }
        return false;
    });
    return found;
}

std::size_t status_count() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_status.size();
}

template <typename Fn>
Fn get(HMODULE m, const char* name) {
    Fn f = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
    if (!f) {
        say("missing export %s\n", name);
        std::exit(3);
    }
    return f;
}

// ---- cross: handles that end each other from their callbacks ------------------------------------------------

// One JSON command per line to the simulator's control channel, one answer line back.
class Control {
public:
    bool Open(unsigned short port) {
        WSADATA wsa;
        if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
        s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s_ == INVALID_SOCKET) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = ::htons(port);
        a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        return ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    std::string Command(const std::string& json) {
        const std::string line = json + "\n";
        ::send(s_, line.data(), static_cast<int>(line.size()), 0);
        std::string answer;
        char c;
        while (::recv(s_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return answer;
    }
    // The number after "key": in an answer.
    static int Field(const std::string& answer, const std::string& key) {
        const std::size_t at = answer.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + key.size() + 3);
    }
    int Current() { return Field(Command("{\"cmd\":\"info\"}"), "current"); }
    void Close(int conn) { Command("{\"cmd\":\"close\",\"conn\":" + std::to_string(conn) + "}"); }
    void Report(int conn) {
        Command("{\"cmd\":\"send\",\"type\":4010,\"body\":\"R\",\"conn\":" + std::to_string(conn) + "}");
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

enum class Cross { None, LogoutOnStatusZero, LogoutOnReport, DeleteOnReport, DeleteOther };

struct CrossState {
    std::atomic<Cross> mode{Cross::None};
    std::atomic<void*> a{nullptr}, b{nullptr};
    std::atomic<int> inside{0}, returned{0}, delete_results{0};
    std::atomic<void*> victim{nullptr};
    std::atomic<long> delete_ms{-1};
    LogoutFn logout = nullptr;
    DeleteFn remove = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    std::map<void*, std::vector<int>> events;  // statuses, and 4010 for a report

    void* Other(void* s) { return s == a.load() ? b.load() : a.load(); }
    void Add(void* s, int what) {
        {
            std::lock_guard<std::mutex> g(mu);
            events[s].push_back(what);
        }
        cv.notify_all();
    }
    int Count(void* s, int what) {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (int e : events[s]) n += e == what ? 1 : 0;
        return n;
    }
    bool WaitCount(void* s, int what, int n, int seconds = 5) {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] {
            int k = 0;
            for (int e : events[s]) k += e == what ? 1 : 0;
            return k >= n;
        });
    }
};
CrossState g_cross;

void cross_status(void* s, int st) {
    g_cross.Add(s, st);
    if (st == 0 && g_cross.mode == Cross::LogoutOnStatusZero) {
        g_cross.logout(g_cross.Other(s));
        ++g_cross.returned;
    }
}

void cross_report(void* s, int n, const char*) {
    g_cross.Add(s, n);
    const Cross mode = g_cross.mode.load();
    if (mode == Cross::DeleteOther) {
        if (void* v = g_cross.victim.exchange(nullptr)) {
            const auto t0 = std::chrono::steady_clock::now();
            g_cross.remove(v);
            g_cross.delete_ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        }
        return;
    }
    if (mode != Cross::LogoutOnReport && mode != Cross::DeleteOnReport) return;
    ++g_cross.inside;  // both callbacks run at the same moment
    for (int i = 0; i < 2000 && g_cross.inside.load() < 2; ++i) ::Sleep(1);
    if (mode == Cross::LogoutOnReport)
        g_cross.logout(g_cross.Other(s));
    else
        g_cross.delete_results += g_cross.remove(g_cross.Other(s));
    ++g_cross.returned;
}

// Threads stuck for good cannot be cleaned up: the program ends.
void must_return(const char* what) {
    for (int i = 0; i < 500 && g_cross.returned.load() < 2; ++i) ::Sleep(10);
    if (g_cross.returned.load() >= 2) return;
    say("FAIL %s stuck\n", what);
    ::ExitProcess(1);
}

void check(bool ok, const char* what, const char* why) {
    say(ok ? "ok %s\n" : "FAIL %s %s\n", what, why);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zelmar_harness road|login|twologs|cross|slow|rate <port> <id>|<control port> "
                             "[broker account [control port]]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
    const std::string id = argv[3];
    HMODULE lib = ::LoadLibraryA("zelmarport.dll");
    if (!lib) {
        say("LoadLibrary failed %lu\n", static_cast<unsigned long>(::GetLastError()));
        return 3;
    }
    auto New = get<NewFn>(lib, "pyZelmar_New");
    auto Delete = get<DeleteFn>(lib, "pyZelmar_Delete");
    auto SetCallbacks = get<SetCallbacksFn>(lib, "pyZelmar_SetCallbackFunction");
    auto Connect = get<ConnectFn>(lib, "pyZelmar_Connect");
    auto Login = get<LoginFn>(lib, "pyZelmar_Login");
    auto Logout = get<LogoutFn>(lib, "pyZelmar_Logout");
    auto ErrMsg = get<ErrMsgFn>(lib, "pyZelmar_GetOrderErrMsg");
    auto Accounts = get<AccountsFn>(lib, "pyZelmar_GetAccounts");
    auto Keep = get<KeepFn>(lib, "pyZelmar_KeepPushClientData");
    auto RequestId = get<RequestIdFn>(lib, "pyZelmar_RetriveRequestID");
    auto Order = get<OrderFn>(lib, "pyZelmar_Order");
    auto SecProduct = get<ProductFn>(lib, "pyZelmar_RetriveSecProduct");

    // Futures orders back to back until one does not return 0 or `limit` has passed.
    struct OrderRun {
        int ok = 0;            // orders that returned 0
        long long result = 0;  // the last order's result
        long ms = 0;           // how long it all took
    };
    auto place_orders = [&](void* h, std::chrono::seconds limit) {
        OrderRun run;
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < limit) {
            run.result = static_cast<long long>(Order(h, 0, 0, RequestId(h), argv[4], argv[5], nullptr, "TXFA6", "B",
                                                      0, "17000", 0, 1, 1, 0, nullptr, nullptr, nullptr));
            if (run.result != 0) break;
            ++run.ok;
        }
        run.ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        return run;
    };
    // Connects h and logs it in, printing "connect <status>" and "login <status>".
    auto connect_and_login = [&](void* h) {
        std::size_t mark = status_count();
        Connect(h, "127.0.0.1", port, "API");
        say("connect %d\n", wait_status(mark, {3, 1}, 15));
        mark = status_count();
        Login(h, id.c_str(), "secret");
        say("login %d\n", wait_status(mark, {4, 5}, 15));
    };

    if (mode == "cross") {
        Control ctl;
        if (!ctl.Open(static_cast<unsigned short>(std::atoi(argv[3])))) {
            say("no control channel\n");
            return 3;
        }
        g_cross.logout = Logout;
        g_cross.remove = Delete;
        // Connects h and gives its connection id (-1: not connected).
        auto connect = [&](void* h) {
            const int before = g_cross.Count(h, 3);
            Connect(h, "127.0.0.1", port, "API");
            return g_cross.WaitCount(h, 3, before + 1) ? ctl.Current() : -1;
        };
        auto pair = [&](const char* ia, const char* ib, int* ca, int* cb) {
            void* a = New(ia);
            void* b = New(ib);
            {
                // A new handle may have the address of one deleted before.
                std::lock_guard<std::mutex> g(g_cross.mu);
                g_cross.events.erase(a);
                g_cross.events.erase(b);
            }
            SetCallbacks(a, cross_status, on_data, cross_report, on_data, on_data);
            SetCallbacks(b, cross_status, on_data, cross_report, on_data, on_data);
            g_cross.a = a;
            g_cross.b = b;
            *ca = connect(a);
            *cb = connect(b);
        };
        auto reset = [](Cross m) {
            g_cross.inside = 0;
            g_cross.returned = 0;
            g_cross.delete_results = 0;
            g_cross.mode = m;
        };
        // Both handles end: status 0 once each, and nothing after it.
        auto ended_once = [&](void* h) {
            if (!g_cross.WaitCount(h, 0, 1)) return false;
            ::Sleep(100);
            std::lock_guard<std::mutex> g(g_cross.mu);
            const std::vector<int>& ev = g_cross.events[h];
            int zeros = 0;
            for (int e : ev) zeros += e == 0 ? 1 : 0;
            return zeros == 1 && ev.back() == 0;
        };

        // The server drops both connections and each status-0 callback logs the other handle out; then both
        // report callbacks log each other out at the same moment.
        struct LogoutCase {
            const char* name;
            const char* iid_a;
            const char* iid_b;
            Cross mode;
            bool close;  // the server closes both connections, else sends each a report
        };
        int ca = -1, cb = -1;
        void* a = nullptr;
        for (const LogoutCase& c : {LogoutCase{"status0", "xa", "xb", Cross::LogoutOnStatusZero, true},
                                    LogoutCase{"logout", "ya", "yb", Cross::LogoutOnReport, false}}) {
            pair(c.iid_a, c.iid_b, &ca, &cb);
            a = g_cross.a;
            void* b = g_cross.b;
            reset(c.mode);
            for (int conn : {ca, cb}) {
                if (c.close)
                    ctl.Close(conn);
                else
                    ctl.Report(conn);
            }
            must_return(c.name);
            const bool once = ended_once(a) && ended_once(b);
            if (!once) {
                std::lock_guard<std::mutex> g(g_cross.mu);
                for (void* h : {a, b}) {
                    std::string events = "events";
                    for (int e : g_cross.events[h]) events += " " + std::to_string(e);
                    say("%s\n", events.c_str());
                }
            }
            check(once, c.name, "status 0 not reported once");
            Delete(a);
            Delete(b);
        }

        pair("za", "zb", &ca, &cb);
        reset(Cross::DeleteOnReport);
        ctl.Report(ca);
        ctl.Report(cb);
        must_return("delete");
        const std::string closed_a = ctl.Command("{\"cmd\":\"wait_close\",\"conn\":" + std::to_string(ca) +
                                                 ",\"timeout_ms\":5000}");
        const std::string closed_b = ctl.Command("{\"cmd\":\"wait_close\",\"conn\":" + std::to_string(cb) +
                                                 ",\"timeout_ms\":5000}");
        check(g_cross.delete_results == 0 && closed_a.find("true") != std::string::npos &&
                  closed_b.find("true") != std::string::npos,
              "delete", "a result or a connection's end missing");

        // The deleted handle's server keeps its side open after the client's end.
        ctl.Command("{\"cmd\":\"set\",\"close_after_client\":false}");
        pair("va", "vb", &ca, &cb);
        a = g_cross.a;
        reset(Cross::DeleteOther);
        g_cross.victim = g_cross.b.load();
        ctl.Report(ca);
        const bool first = g_cross.WaitCount(a, 4010, 1);
        const auto sent = std::chrono::steady_clock::now();
        ctl.Report(ca);
        const bool second = g_cross.WaitCount(a, 4010, 2);
        const long late = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
        say("delete-other %ld %ld\n", g_cross.delete_ms.load(), late);
        check(first && second && g_cross.delete_ms.load() >= 0 && g_cross.delete_ms.load() < 500 && late < 500,
              "delete-other", "Delete or the next report was held up");
        Logout(a);
        Delete(a);
        // The deleted handle is freed by a thread of the library after its close wait.
        ::Sleep(2500);
        say("done\n");
        return 0;
    }
    if (mode == "twologs") {
        // The second handle names the same session log as the first, which holds it open.
        void* first = New("twin");
        void* second = New("twin");
        SetCallbacks(first, on_status, on_data, on_data, on_data, on_data);
        SetCallbacks(second, on_status, on_data, on_data, on_data, on_data);
        for (void* h : {first, second}) connect_and_login(h);
        // Each handle's texts on this one thread: a call on the other handle leaves them.
        const char* accounts = Accounts(first);
        const std::string accounts_copy = accounts;
        const char* message_one = ErrMsg(first, -1);
        const std::string message_one_copy = message_one;
        const char* message_two = ErrMsg(second, 6);
        const std::string message_two_copy = message_two;
        Accounts(second);
        std::string lost;
        if (accounts_copy.size() < 16 || accounts_copy != accounts) lost += " accounts";
        if (message_one_copy.size() < 16 || message_one_copy != message_one) lost += " first";
        if (message_one_copy == message_two_copy || message_two_copy != message_two) lost += " second";
        say(lost.empty() ? "texts kept\n" : "texts lost%s\n", lost.c_str());
        Logout(second);
        Delete(second);
        Logout(first);
        Delete(first);
        say("done\n");
        return 0;
    }
    if (mode == "slow") {
        Control ctl;
        if (argc < 7 || !ctl.Open(static_cast<unsigned short>(std::atoi(argv[6])))) {
            say("no control channel\n");
            return 3;
        }
        void* h = New("slow");
        SetCallbacks(h, on_status, on_data, on_data, on_data, on_data);
        connect_and_login(h);
        ctl.Command("{\"cmd\":\"set\",\"read_chunk_bytes\":64,\"read_pause_ms\":200}");
        const std::size_t mark = status_count();
        const OrderRun run = place_orders(h, std::chrono::seconds(30));
        say("orders %d ok, then %lld after %ld\n", run.ok, run.result, run.ms);
        wait_status(mark, {0}, 10);
        ctl.Command("{\"cmd\":\"set\",\"read_pause_ms\":0}");
        Logout(h);
        Delete(h);
        say("done\n");
        return 0;
    }
    if (mode == "rate") {
        if (argc < 7) return 2;
        void* h = New("rate");
        SetCallbacks(h, on_status, on_data, on_data, on_data, on_data);
        connect_and_login(h);
        const OrderRun run = place_orders(h, std::chrono::seconds(std::atoi(argv[6])));
        say("rate %d orders in %ld ms, last %lld\n", run.ok, run.ms, run.result);
        Logout(h);
        Delete(h);
        say("done\n");
        return 0;
    }
    void* h = New("wine");
    SetCallbacks(h, on_status, on_data, on_data, on_data, on_data);
    if (mode == "road") {
        Keep(h, 1);
        // No download folder before the first connect.
        say("product before connect\n");
        SecProduct(h);
        say("product done\n");
    }
    std::size_t mark = status_count();
    Connect(h, "127.0.0.1", port, "API");
    if (wait_status(mark, {3, 1}, 15) != 3) {
        say("connect failed\n");
        return 4;
    }
    say("errmsg %s\n", ErrMsg(h, 993001));
    const int logins = mode == "login" ? 2 : 1;
    int login = -1;
    for (int i = 0; i < logins; ++i) {
        mark = status_count();
        Login(h, id.c_str(), "secret");
        login = wait_status(mark, {4, 5}, 15);
        say("login %d\n", login);
    }
    if (mode == "road" && login == 4 && argc >= 6) {
        const uint64_t rid = RequestId(h);
        const uint64_t r = Order(h, 0, 0, rid, argv[4], argv[5], nullptr, "TXFA6", "B", 0, "17000", 0, 1, 1, 0,
                                 nullptr, nullptr, nullptr);
        say("order %lld %llu\n", static_cast<long long>(r), static_cast<unsigned long long>(rid));
    }
    Logout(h);
    Delete(h);
    say("done\n");
    return 0;
}
