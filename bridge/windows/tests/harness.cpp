// Test program for the wine tier: loads zelmarport.dll the way a ctypes caller does (LoadLibrary and the
// exported names only) and drives one session against the push-server simulator, printing what it sees.
//
//   zelmar_harness road  <push port> <id> <broker> <account>   a product file before connecting, then connect,
//                                                               log in, one signed futures order
//   zelmar_harness login <push port> <id>                       connect and log in twice (both may be refused)
//   zelmar_harness twologs <push port> <id>                     two handles with the same log file, each
//                                                               connecting and logging in; then the texts of
//                                                               both read on one thread
//
// The road keeps the raw dumps of the received packets (pyZelmar_KeepPushClientData).
// Output lines (standard output): "status N", "pending N <json>", "login <status>", "errmsg <text>",
// "order <result> <request id>", "product before connect" and "product done" around the library's lines of
// a product file, "texts kept" or "texts lost <which>", "done".
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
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

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<int> g_status;

void on_status(void*, int s) {
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_status.push_back(s);
    }
    std::printf("status %d\n", s);
    std::fflush(stdout);
    g_cv.notify_all();
}

void on_data(void*, int n, const char* json) {
    std::printf("pending %d %s\n", n, json ? json : "");
    std::fflush(stdout);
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
        std::printf("missing export %s\n", name);
        std::exit(3);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zelmar_harness road|login <port> <id> [broker account]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
    const std::string id = argv[3];
    HMODULE lib = ::LoadLibraryA("zelmarport.dll");
    if (!lib) {
        std::printf("LoadLibrary failed %lu\n", static_cast<unsigned long>(::GetLastError()));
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

    if (mode == "twologs") {
        // The second handle names the same session log as the first, which holds it open.
        void* first = New("twin");
        void* second = New("twin");
        SetCallbacks(first, on_status, on_data, on_data, on_data, on_data);
        SetCallbacks(second, on_status, on_data, on_data, on_data, on_data);
        for (void* h : {first, second}) {
            std::size_t mark = status_count();
            Connect(h, "127.0.0.1", port, "API");
            std::printf("connect %d\n", wait_status(mark, {3, 1}, 15));
            mark = status_count();
            Login(h, id.c_str(), "secret");
            std::printf("login %d\n", wait_status(mark, {4, 5}, 15));
            std::fflush(stdout);
        }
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
        std::printf(lost.empty() ? "texts kept\n" : "texts lost%s\n", lost.c_str());
        std::fflush(stdout);
        Logout(second);
        Delete(second);
        Logout(first);
        Delete(first);
        std::printf("done\n");
        std::fflush(stdout);
        return 0;
    }
    void* h = New("wine");
    SetCallbacks(h, on_status, on_data, on_data, on_data, on_data);
    if (mode == "road") {
        Keep(h, 1);
        // No download folder before the first connect.
        std::printf("product before connect\n");
        std::fflush(stdout);
        SecProduct(h);
        std::printf("product done\n");
        std::fflush(stdout);
    }
    std::size_t mark = status_count();
    Connect(h, "127.0.0.1", port, "API");
    if (wait_status(mark, {3, 1}, 15) != 3) {
        std::printf("connect failed\n");
        return 4;
    }
    std::printf("errmsg %s\n", ErrMsg(h, 993001));
    const int logins = mode == "login" ? 2 : 1;
    int login = -1;
    for (int i = 0; i < logins; ++i) {
        mark = status_count();
        Login(h, id.c_str(), "secret");
        login = wait_status(mark, {4, 5}, 15);
        std::printf("login %d\n", login);
        std::fflush(stdout);
    }
    if (mode == "road" && login == 4 && argc >= 6) {
        const uint64_t rid = RequestId(h);
        const uint64_t r = Order(h, 0, 0, rid, argv[4], argv[5], nullptr, "TXFA6", "B", 0, "17000", 0, 1, 1, 0,
                                 nullptr, nullptr, nullptr);
        std::printf("order %lld %llu\n", static_cast<long long>(r), static_cast<unsigned long long>(rid));
        std::fflush(stdout);
    }
    Logout(h);
    Delete(h);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
