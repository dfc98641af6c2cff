// Send-path benchmark: stock orders through the library's C interface against a plain blocking socket writer
// (one whole write per order, TCP_NODELAY like the library's socket), on bare, slow, busy and distant links
// built on the loopback of a private network namespace (ShapedLink.h), in one run.
//
//   bench_send_links [--lib NAME=PATH]... [--rounds N] [--bound-ms MS] [--only LINK,LINK] [--quick]
//
// Needs root (or `unshare -r`) and the `tc` and `ip` programs. --lib names a libzelmarlink.so to measure (the
// first is the one under test; default: this build's, as "this"); give an older build as a second --lib to
// compare. Each library runs in a process of its own, which loads it with dlopen, connects to the push-server
// simulator, logs in and places the orders from 1 or 4 threads on one handle (paced: one every 500 us); the
// simulator reads at full speed. For every link, path and thread count it prints the median over the rounds
// (each round runs every path once, in turn) of:
//   - orders/s: orders placed, over the time from the first call to the server's reading the last order;
//   - the ratio to the plain writer's orders/s of the same round, and to the other libraries';
//   - call p50 / p99: how long one order call (one write for the plain writer) took, in microseconds;
//   - cut: whether the connection ended or an order was refused in any round.
// The links:
//   loopback      the bare loopback (MTU 64 KiB), 1 and 4 threads, and paced
//   10mbit        tc tbf rate 10mbit burst 4kb latency 400ms (MTU 1500, both directions through it)
//   1mbit         tc tbf rate 1mbit burst 4kb latency 400ms
//   10mbit+bulk   the 10mbit link with a bulk TCP flow through it all along
//   rtt300        the server's packets wait some 300 ms behind a paced UDP flow (only those: a distant server)
//   rtt600        the same, some 600 ms
// The send bound (bridge_send_timeout_ms) is --bound-ms, 500 by default: shorter than the distant links' round
// trip, as a program that wants failures found soon sets it.
// BENCH_SEND_LINKS_WRAP runs each library's process under a command (e.g. "valgrind --tool=callgrind"), so that
// what an order costs can be counted where the machine's load does not move it.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PushSim.h"
#include "ShapedLink.h"
#include "pyZelmar.h"
#include "trade_support/LoginReply.h"
#include "trade_support/TradeTestUtil.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

const char* const kUser = "A123456789";
const char* const kBroker = "K583012";
const char* const kAccount = "0001234";
constexpr uint16_t kStockOrder = 6001;

double percentile(std::vector<int64_t> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]) / 1000.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// What one run of one path gives.
struct Run {
    long ok = 0, failed = 0;
    int64_t first_ns = 0;  // start of the first call
    double p50_us = 0, p99_us = 0;
    bool cut = false;      // the connection ended, or an order was refused
    double rate = 0;       // orders per second, up to the server's reading the last one
    std::string note;
};

// ---- the driver: one library in a process of its own ------------------------------------------------------

struct Driver {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> statuses;

    std::size_t Mark() {
        std::lock_guard<std::mutex> lk(mu);
        return statuses.size();
    }
    // The first of wanted reported at or after index from.
    bool WaitStatus(std::size_t from, std::initializer_list<int> wanted, std::chrono::seconds t, int* got) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, t, [&] {
            for (std::size_t i = from; i < statuses.size(); ++i)
                for (int w : wanted)
                    if (statuses[i] == w) {
                        *got = w;
                        return true;
                    }
            return false;
        });
    }
};
Driver g_driver;

void on_status(void*, int st) {
    {
        std::lock_guard<std::mutex> lk(g_driver.mu);
        g_driver.statuses.push_back(st);
    }
    g_driver.cv.notify_all();
}
void on_data(void*, int, const char*) {}

template <class F>
F sym(void* lib, const char* name) {
    void* p = ::dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "no %s in the library\n", name);
        std::exit(3);
    }
    return reinterpret_cast<F>(p);
}

// bench_send_links --drive LIB PORT THREADS ORDERS PACE_US: writes one result line to fd 3.
int drive(int argc, char** argv) {
    if (argc < 7) return 2;
    const char* path = argv[2];
    const auto port = static_cast<unsigned short>(std::atoi(argv[3]));
    const int threads = std::atoi(argv[4]);
    const long orders = std::atol(argv[5]);
    const long pace_us = std::atol(argv[6]);
    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen %s: %s\n", path, ::dlerror());
        return 3;
    }
    auto New = sym<decltype(&pyZelmar_New)>(lib, "pyZelmar_New");
    auto Delete = sym<decltype(&pyZelmar_Delete)>(lib, "pyZelmar_Delete");
    auto SetCallbacks = sym<decltype(&pyZelmar_SetCallbackFunction)>(lib, "pyZelmar_SetCallbackFunction");
    auto Connect = sym<decltype(&pyZelmar_Connect)>(lib, "pyZelmar_Connect");
    auto Login = sym<decltype(&pyZelmar_Login)>(lib, "pyZelmar_Login");
    auto Logout = sym<decltype(&pyZelmar_Logout)>(lib, "pyZelmar_Logout");
    auto RequestId = sym<decltype(&pyZelmar_RetriveRequestID)>(lib, "pyZelmar_RetriveRequestID");
    auto Order = sym<decltype(&pyZelmar_SecurityOrder)>(lib, "pyZelmar_SecurityOrder");

    FILE* out = ::fdopen(3, "w");
    if (!out) return 4;
    void* h = New("bench");
    SetCallbacks(h, on_status, on_data, on_data, on_data, on_data);
    int st = -1;
    std::size_t mark = g_driver.Mark();
    Connect(h, "127.0.0.1", port, "API");
    if (!g_driver.WaitStatus(mark, {3, 1, 0}, std::chrono::seconds(20), &st) || st != 3) {
        std::fprintf(out, "error no connection (status %d)\n", st);
        return 5;
    }
    mark = g_driver.Mark();
    Login(h, kUser, "secret");
    if (!g_driver.WaitStatus(mark, {4, 5, 0}, std::chrono::seconds(20), &st) || st != 4) {
        std::fprintf(out, "error no login (status %d)\n", st);
        return 6;
    }
    const std::size_t statuses_before = g_driver.statuses.size();

    std::vector<std::vector<int64_t>> lat(static_cast<std::size_t>(threads));
    std::atomic<long> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int64_t> first{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            const long n = orders / threads + (t < orders % threads ? 1 : 0);
            std::vector<int64_t>& mine = lat[static_cast<std::size_t>(t)];
            mine.reserve(static_cast<std::size_t>(n));
            ready.fetch_add(1);
            while (!go.load()) {
            }
            const int64_t start = now_ns();
            int64_t expected = 0;
            first.compare_exchange_strong(expected, start);
            for (long i = 0; i < n; ++i) {
                if (pace_us > 0) {
                    const int64_t slot = start + i * pace_us * 1000;
                    while (now_ns() < slot) std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                const uint64_t rid = RequestId(h);
                const int64_t t0 = now_ns();
                const uint64_t r = Order(h, rid, 0, 0, 0, kBroker, kAccount, "2330", "B", 1, "10", 0, "", "", "", 0);
                mine.push_back(now_ns() - t0);
                if (r != 0) failed.fetch_add(1);
            }
        });
    }
    while (ready.load() < threads) {
    }
    go.store(true);
    for (auto& t : ts) t.join();
    std::vector<int64_t> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    bool ended;
    {
        std::lock_guard<std::mutex> lk(g_driver.mu);
        ended = g_driver.statuses.size() > statuses_before;
    }
    std::fprintf(out, "ok %ld failed %ld first %lld p50 %.2f p99 %.2f ended %d\n", orders - failed.load(), failed.load(),
                 static_cast<long long>(first.load()), percentile(all, 0.50), percentile(all, 0.99), ended ? 1 : 0);
    std::fflush(out);
    // Stays connected until the parent has seen the last order arrive (it closes the pipe on stdin).
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    Logout(h);
    Delete(h);
    return 0;
}

// ---- the parent: server, sink, links ----------------------------------------------------------------------

// Counts the stock orders the simulator reads and when it read the last one.
struct OrderCount {
    std::mutex mu;
    std::condition_variable cv;
    long n = 0;
    int64_t last_ns = 0;
    std::string sample;  // one order packet as the library framed it
};

// A server that reads and counts bytes, for the plain writer.
class Sink {
public:
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                std::thread([this, c] {
                    std::vector<char> buf(1 << 16);
                    for (;;) {
                        const ssize_t r = ::recv(c, buf.data(), buf.size(), 0);
                        if (r <= 0) break;
                        std::lock_guard<std::mutex> lk(mu_);
                        bytes_ += r;
                        last_ns_ = now_ns();
                        cv_.notify_all();
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~Sink() {
        ::shutdown(fd_, SHUT_RDWR);
        accept_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    void Reset() {
        std::lock_guard<std::mutex> lk(mu_);
        bytes_ = 0;
    }
    // Waits until `bytes` have arrived since Reset; the time the last of them was read, 0 when they did not.
    int64_t WaitFor(long long bytes, std::chrono::seconds t) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, t, [&] { return bytes_ >= bytes; }) ? last_ns_ : 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread accept_;
    std::mutex mu_;
    std::condition_variable cv_;
    long long bytes_ = 0;
    int64_t last_ns_ = 0;
};

int connect_loopback(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(s);
        return -1;
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return s;
}

bool send_whole(int s, const char* d, std::size_t n) {
    while (n) {
        const ssize_t w = ::send(s, d, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        d += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The plain writer: `orders` whole writes of the packet on one connection, from `threads` threads in turn.
Run run_plain(Sink& sink, const std::string& packet, int threads, long orders, long pace_us) {
    Run r;
    const int s = connect_loopback(sink.port());
    if (s < 0) {
        r.note = "no connection";
        return r;
    }
    sink.Reset();
    std::mutex write_lock;
    std::vector<std::vector<int64_t>> lat(static_cast<std::size_t>(threads));
    std::atomic<long> failed{0};
    const int64_t start = now_ns();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            const long n = orders / threads + (t < orders % threads ? 1 : 0);
            auto& mine = lat[static_cast<std::size_t>(t)];
            mine.reserve(static_cast<std::size_t>(n));
            for (long i = 0; i < n; ++i) {
                if (pace_us > 0) {
                    const int64_t slot = start + i * pace_us * 1000;
                    while (now_ns() < slot) std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                const int64_t t0 = now_ns();
                bool ok;
                {
                    std::lock_guard<std::mutex> lk(write_lock);
                    ok = send_whole(s, packet.data(), packet.size());
                }
                mine.push_back(now_ns() - t0);
                if (!ok) failed.fetch_add(1);
            }
        });
    }
    for (auto& t : ts) t.join();
    std::vector<int64_t> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    r.ok = orders - failed.load();
    r.failed = failed.load();
    r.cut = r.failed > 0;
    r.first_ns = start;
    r.p50_us = percentile(all, 0.50);
    r.p99_us = percentile(all, 0.99);
    const int64_t last = sink.WaitFor(static_cast<long long>(r.ok) * static_cast<long long>(packet.size()),
                                      std::chrono::seconds(120));
    if (last > start) r.rate = static_cast<double>(r.ok) / (static_cast<double>(last - start) / 1e9);
    ::close(s);
    return r;
}

// One library's run in a process of its own.
Run run_library(const std::string& self, const std::string& lib, uint16_t port, OrderCount& count, int threads,
                long orders, long pace_us) {
    Run r;
    {
        std::lock_guard<std::mutex> lk(count.mu);
        count.n = 0;
        count.last_ns = 0;
    }
    int res[2], in[2];
    if (::pipe2(res, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        r.note = "pipe";
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // The library's console lines go to BENCH_SEND_LINKS_CONSOLE (appended) when it names a file.
    const char* console = std::getenv("BENCH_SEND_LINKS_CONSOLE");
    posix_spawn_file_actions_addopen(&fa, 1, console ? console : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, res[1], 3);
    const std::string port_s = std::to_string(port), threads_s = std::to_string(threads),
                      orders_s = std::to_string(orders), pace_s = std::to_string(pace_us);
    // BENCH_SEND_LINKS_WRAP puts a command before the driver (words split at spaces, the program looked up on
    // PATH), e.g. "valgrind --tool=callgrind" to count the instructions an order costs.
    std::vector<std::string> wrap;
    if (const char* w = std::getenv("BENCH_SEND_LINKS_WRAP")) {
        std::istringstream words(w);
        for (std::string word; words >> word;) wrap.push_back(word);
    }
    std::vector<char*> args;
    for (std::string& word : wrap) args.push_back(const_cast<char*>(word.c_str()));
    for (const std::string* a : {&self, &lib, &port_s, &threads_s, &orders_s, &pace_s}) {
        args.push_back(const_cast<char*>(a->c_str()));
        if (a == &self) args.push_back(const_cast<char*>("--drive"));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(res[1]);
    ::close(in[0]);
    if (rc != 0) {
        ::close(res[0]);
        ::close(in[1]);
        r.note = "spawn failed";
        return r;
    }
    std::string line;
    char buf[256];
    for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(res[0], buf, sizeof(buf))) > 0;)
        line.append(buf, static_cast<std::size_t>(n));
    ::close(res[0]);
    long long first = 0;
    int ended = 0;
    if (std::sscanf(line.c_str(), "ok %ld failed %ld first %lld p50 %lf p99 %lf ended %d", &r.ok, &r.failed, &first,
                    &r.p50_us, &r.p99_us, &ended) == 6) {
        r.first_ns = first;
        r.cut = ended || r.failed > 0;
        std::unique_lock<std::mutex> lk(count.mu);
        if (count.cv.wait_for(lk, std::chrono::seconds(120), [&] { return count.n >= r.ok; }) && r.ok > 0)
            r.rate = static_cast<double>(r.ok) / (static_cast<double>(count.last_ns - r.first_ns) / 1e9);
        else
            r.note = "the server did not get every order that returned 0";
    } else {
        r.note = line.empty() ? "the driver gave no result" : line.substr(0, line.find('\n'));
    }
    ::close(in[1]);  // the driver logs out and ends
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

// A bulk TCP flow through the link while it lives.
class BulkFlow {
public:
    explicit BulkFlow(uint16_t sink_port) {
        fd_ = connect_loopback(sink_port);
        thread_ = std::thread([this] {
            const std::string chunk(64 * 1024, 'x');
            while (!stop_.load() && send_whole(fd_, chunk.data(), chunk.size())) {
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));  // its congestion window has grown
    }
    ~BulkFlow() {
        stop_.store(true);
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Shapes the loopback as the link named; servers: the ports whose packets a distant link delays.
std::string build_link(shapedlink::Loopback& lo, const std::string& name, const std::vector<uint16_t>& servers) {
    if (name == "loopback") return lo.Bare();
    if (name == "10mbit" || name == "10mbit+bulk") return lo.TokenBucket("10mbit", "4kb", "400ms");
    if (name == "1mbit") return lo.TokenBucket("1mbit", "4kb", "400ms");
    if (name == "rtt300") return lo.Distant(std::chrono::milliseconds(300), servers);
    if (name == "rtt600") return lo.Distant(std::chrono::milliseconds(600), servers);
    return "no link " + name;
}

struct LinkSpec {
    std::string name;
    long orders;
    std::vector<int> threads;  // thread counts, then a paced run when paced
    bool paced = false;
};

struct Row {
    std::vector<double> rate, p50, p99;
    bool cut = false;
    long orders = 0;
    std::string note;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--drive") == 0) return drive(argc, argv);

    std::vector<std::pair<std::string, std::string>> libs;
    int rounds = 3;
    long bound_ms = 500;
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--lib") {
            const std::string v = next();
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "--lib NAME=PATH\n");
                return 2;
            }
            // Made absolute: the drivers run in a folder of their own.
            char* full = ::realpath(v.substr(eq + 1).c_str(), nullptr);
            if (!full) {
                std::fprintf(stderr, "--lib %s: no such file\n", v.c_str());
                return 2;
            }
            libs.emplace_back(v.substr(0, eq), full);
            std::free(full);
        } else if (a == "--rounds") {
            rounds = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--bound-ms") {
            bound_ms = std::atol(next().c_str());
        } else if (a == "--only") {
            only = "," + next() + ",";
        } else if (a == "--quick") {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: %s [--lib NAME=PATH]... [--rounds N] [--bound-ms MS] [--only L,L] [--quick]\n",
                         argv[0]);
            return 2;
        }
    }
    if (libs.empty()) libs.emplace_back("this", ZELMARLINK_PATH);
    if (quick) rounds = 1;

    const std::string why = shapedlink::EnterPrivateNetwork();
    if (!why.empty()) {
        std::fprintf(stderr, "needs a private network namespace (root, or unshare -r) and tc: %s\n", why.c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    char self[4096];
    const ssize_t sl = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (sl <= 0) return 1;
    self[sl] = 0;

    // The drivers' folder: session logs, the user's certificate, the settings.
    tradetest::TempDir dir;
    tradetest::MakeTestCertificate(dir.path(), kUser, std::time(nullptr) + 86400 * 30);
    tradetest::WriteFile(dir.file("settings.json"),
                         "{\"bridge_send_timeout_ms\": " + std::to_string(bound_ms) +
                             ", \"bridge_close_wait_ms\": 1000, \"bridge_download_port\": 9"
                             ", \"bridge_download_connect_timeout_s\": 1, \"bridge_download_timeout_s\": 1}");
    ::setenv("TARSEL_SETTINGS", dir.file("settings.json").c_str(), 1);
    ::setenv("CGCRYPT_CERT_DIR", dir.path().c_str(), 1);
    if (::chdir(dir.path().c_str()) != 0) return 1;

    pushsim::Server sim;
    if (sim.Start() == 0) return 1;
    sim.AddRule(1502, "Login.Sv",
                {pushsim::Reply{1503, tradetest::LoginReply(kUser, 'N', {tradetest::AccountRow(kBroker, kAccount, 'S', '1')})}});
    OrderCount count;
    sim.SetHook([&count](pushsim::Server&, const pushsim::Packet& p) {
        if (p.data_type != kStockOrder) return;
        std::lock_guard<std::mutex> lk(count.mu);
        ++count.n;
        count.last_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(p.at.time_since_epoch()).count();
        if (count.sample.empty()) count.sample = p.raw;
        count.cv.notify_all();
    });
    Sink sink, bulk_sink;

    const long scale = quick ? 4 : 1;
    const std::vector<LinkSpec> links{
        {"loopback", 20000 / scale, {1, 4}, true}, {"10mbit", 8000 / scale, {1}},
        {"1mbit", 800 / scale, {1}},               {"10mbit+bulk", 2000 / scale, {1}},
        {"rtt300", 5000 / scale, {1, 4}},          {"rtt600", 3000 / scale, {1}}};

    std::printf("bench_send_links: send bound %ld ms, %d round(s), medians; libraries:", bound_ms, rounds);
    for (const auto& l : libs) std::printf(" %s=%s", l.first.c_str(), l.second.c_str());
    std::printf("\n%-12s %-7s %5s %6s %9s %7s", "link", "path", "thr", "orders", "orders/s", "/plain");
    for (std::size_t i = 1; i < libs.size(); ++i) std::printf(" %8s", ("/" + libs[i].first).substr(0, 8).c_str());
    std::printf(" %9s %9s  %s\n", "p50 us", "p99 us", "cut");
    std::fflush(stdout);

    // One order as the library frames it, for the plain writer; and the libraries read once from disk.
    std::string sample_order;
    {
        shapedlink::Loopback lo;
        lo.Bare();
        for (const auto& l : libs) {
            const Run warm = run_library(self, l.second, sim.port(), count, 1, 10, 0);
            if (!warm.note.empty()) {
                std::fprintf(stderr, "%s: %s\n", l.first.c_str(), warm.note.c_str());
                return 1;
            }
        }
        std::lock_guard<std::mutex> lk(count.mu);
        sample_order = count.sample;
        sim.ClearReceived();
    }

    for (const LinkSpec& link : links) {
        if (!only.empty() && only.find("," + link.name + ",") == std::string::npos) continue;
        std::vector<std::pair<int, long>> modes;  // threads, pace
        for (int t : link.threads) modes.emplace_back(t, 0);
        if (link.paced) modes.emplace_back(1, 500);
        for (const auto& mode : modes) {
            const int threads = mode.first;
            const long pace = mode.second;
            const long orders = pace ? 2000 / scale : link.orders;
            std::map<std::string, Row> rows;
            std::map<std::string, std::vector<double>> ratio_plain;
            std::map<std::string, std::map<std::string, std::vector<double>>> ratio_lib;
            for (int round = 0; round < rounds; ++round) {
                // The paths in turn, from a different one each round (none always meets the link first), each on
                // a fresh link: its queues, and the bulk flow, start as built.
                std::map<std::string, Run> got;
                const std::size_t paths = libs.size() + 1;
                for (std::size_t k = 0; k < paths; ++k) {
                    const std::size_t which = (k + static_cast<std::size_t>(round)) % paths;
                    shapedlink::Loopback lo;
                    const std::string err = build_link(lo, link.name, {sim.port(), sink.port()});
                    if (!err.empty()) {
                        std::fprintf(stderr, "%s: %s\n", link.name.c_str(), err.c_str());
                        return 1;
                    }
                    std::unique_ptr<BulkFlow> bulk;
                    if (link.name == "10mbit+bulk") bulk.reset(new BulkFlow(bulk_sink.port()));
                    if (which < libs.size()) {
                        got[libs[which].first] =
                            run_library(self, libs[which].second, sim.port(), count, threads, orders, pace);
                        sim.ClearReceived();
                    } else {
                        got["plain"] = run_plain(sink, sample_order, threads, orders, pace);
                    }
                }
                if (std::getenv("BENCH_SEND_LINKS_EACH")) {
                    for (const auto& g : got) std::fprintf(stderr, "  round %d %s %.0f\n", round, g.first.c_str(), g.second.rate);
                }
                for (const auto& g : got) {
                    Row& row = rows[g.first];
                    row.rate.push_back(g.second.rate);
                    row.p50.push_back(g.second.p50_us);
                    row.p99.push_back(g.second.p99_us);
                    row.cut = row.cut || g.second.cut;
                    row.orders = g.second.ok + g.second.failed;
                    if (!g.second.note.empty()) row.note = g.second.note;
                }
                for (const auto& l : libs) {
                    const double mine = got[l.first].rate;
                    if (got["plain"].rate > 0) ratio_plain[l.first].push_back(mine / got["plain"].rate);
                    for (const auto& o : libs)
                        if (o.first != l.first && got[o.first].rate > 0)
                            ratio_lib[l.first][o.first].push_back(mine / got[o.first].rate);
                }
            }
            std::vector<std::string> paths;
            for (const auto& l : libs) paths.push_back(l.first);
            paths.push_back("plain");
            for (const std::string& p : paths) {
                const Row& row = rows[p];
                std::printf("%-12s %-7s %5s %6ld %9.0f", link.name.c_str(), p.c_str(),
                            pace ? "paced" : std::to_string(threads).c_str(), row.orders, median(row.rate));
                if (p == "plain")
                    std::printf(" %7s", "");
                else
                    std::printf(" %7.2f", median(ratio_plain[p]));
                for (std::size_t i = 1; i < libs.size(); ++i) {
                    if (p == libs[i].first || p == "plain")
                        std::printf(" %8s", "");
                    else
                        std::printf(" %8.2f", median(ratio_lib[p][libs[i].first]));
                }
                std::printf(" %9.1f %9.1f  %s%s%s\n", median(row.p50), median(row.p99), row.cut ? "yes" : "no",
                            row.note.empty() ? "" : "  ", row.note.c_str());
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
