// Report delivery benchmark: order reports written by the push-server simulator, delivered through the whole
// library (transport, trade object, JSON, C interface) to a callback that does nothing, against a bare loopback
// reader that receives the same byte stream and only splits it into packets, measured in the same run.
//
//   bench_reports [--quick] [--library PATH] [--batch PACKETS] [reports]
//
// For a large and a small message it prints reports per second for both paths, the ratio bare / library and the
// process's context switches per 1,000 reports of the library path (all threads: the library's, the simulator's
// and the waiting main thread). Console lines of the library go to standard output as they would for a user
// program; run it with standard output sent to a file or /dev/null (the figures go to standard error).
//
// The library path is the one linked into this program, or with --library the shared library at PATH, loaded as a
// user program loads it, so that two builds of libzelmarlink.so are measured by the same program (run them
// alternately). --batch sets the packets per write (default 64).
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PushPacket.h"
#include "PushSim.h"
#include "pyZelmar.h"

namespace {

using Clock = std::chrono::steady_clock;

// The functions of the C interface the benchmark calls: the linked-in ones, or a shared library's.
struct Api {
    void* (*New)(const char*) = pyZelmar_New;
    void (*SetCallbackFunction)(void*, StatusChangedCallback, OrderPendingCallback, OrderReportCallback,
                                ExecReportCallback, QueryResultCallback) = pyZelmar_SetCallbackFunction;
    void (*Connect)(void*, const char*, unsigned short, const char*) = pyZelmar_Connect;
    int (*Delete)(void*) = pyZelmar_Delete;
};
Api g_api;

template <class F>
bool resolve(void* lib, const char* name, F& out) {
    void* sym = ::dlsym(lib, name);
    if (!sym) {
        std::fprintf(stderr, "%s: %s\n", name, ::dlerror());
        return false;
    }
    out = reinterpret_cast<F>(sym);
    return true;
}

bool load_library(const char* path) {
    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return false;
    }
    return resolve(lib, "pyZelmar_New", g_api.New) &&
           resolve(lib, "pyZelmar_SetCallbackFunction", g_api.SetCallbackFunction) &&
           resolve(lib, "pyZelmar_Connect", g_api.Connect) && resolve(lib, "pyZelmar_Delete", g_api.Delete);
}

std::atomic<int> g_status{-1};
std::atomic<long> g_reports{0};
// The report count that wakes the main thread (it waits without polling, so it takes no CPU from the library's
// threads meanwhile).
std::atomic<long> g_wake_at{-1};
std::mutex g_wake_lock;
std::condition_variable g_wake;

void on_status(void*, int status) { g_status.store(status); }
void on_data(void*, int, const char*) {
    if (g_reports.fetch_add(1, std::memory_order_acq_rel) + 1 == g_wake_at.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lk(g_wake_lock);
        g_wake.notify_all();
    }
}

// Voluntary and involuntary context switches of the whole process so far.
long context_switches() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}

struct Message {
    uint16_t type;
    std::size_t body_size;
    const char* what;
};
// A sub-brokerage order report with one block (large JSON object) and a stock order reply (small one).
constexpr Message kMessages[] = {{4010, 197, "order report"}, {6002, 30, "order reply"}};
int g_batch = 64;  // packets per write (--batch)

std::string report_body(std::size_t size) {
    std::string b(size, '0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('A' + i % 26);
    return b;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct LibraryRun {
    double per_second = 0;
    double switches_per_1k = 0;  // context switches of the process per 1,000 reports
};

// Reports per second through the library to the no-op callback.
LibraryRun run_library(const Message& msg, long reports) {
    pushsim::Server sim;
    if (sim.Start() == 0) return {};
    void* h = g_api.New("bench");
    g_api.SetCallbackFunction(h, on_status, on_data, on_data, on_data, on_data);
    g_status = -1;
    g_reports = 0;
    g_api.Connect(h, "127.0.0.1", sim.port(), "API");
    if (!wait_until([] { return g_status.load() == 3; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "no connection\n");
        g_api.Delete(h);
        return {};
    }
    const int conn = sim.CurrentConnection();
    const std::string one = sim.Frame(msg.type, report_body(msg.body_size), 0, conn);
    std::string batch;
    for (int i = 0; i < g_batch; ++i) batch += one;
    const long total = (reports + g_batch - 1) / g_batch * g_batch;
    g_wake_at.store(total);
    const long switches0 = context_switches();
    const auto t0 = Clock::now();
    long written = 0;
    while (written < total) {
        sim.SendRaw(batch, conn);
        written += g_batch;
    }
    {
        std::unique_lock<std::mutex> lk(g_wake_lock);
        if (!g_wake.wait_for(lk, std::chrono::seconds(300), [&] { return g_reports.load() >= total; }))
            std::fprintf(stderr, "library path: only %ld of %ld reports arrived\n", g_reports.load(), total);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long switches = context_switches() - switches0;
    const long got = g_reports.load();
    g_wake_at.store(-1);
    g_api.Delete(h);
    sim.Stop();
    LibraryRun run;
    run.per_second = static_cast<double>(got) / secs;
    run.switches_per_1k = got > 0 ? 1000.0 * static_cast<double>(switches) / static_cast<double>(got) : 0;
    return run;
}

// Reports per second to a reader that only splits the same byte stream into packets.
double run_bare(const Message& msg, long reports) {
    const pushsim::LoopbackPair pair = pushsim::MakeLoopbackPair();
    if (pair.writer < 0) return 0;
    const int writer_fd = pair.writer, reader_fd = pair.reader;

    pushsim::Markers m;
    m.head = 0x7e;
    m.eof_1 = 0x0d;
    m.eof_2 = 0x0a;
    const std::string one = pushsim::Server::FrameWith(m, msg.type, report_body(msg.body_size));
    std::string batch;
    for (int i = 0; i < g_batch; ++i) batch += one;
    const long total = (reports + g_batch - 1) / g_batch * g_batch;
    std::atomic<long> received{0};
    std::thread reader([&] {
        std::vector<char> buf(65536 * 2);
        std::size_t start = 0, end = 0;
        long k = 0;
        while (k < total) {
            if (buf.size() - end < 65536) {
                std::memmove(buf.data(), buf.data() + start, end - start);
                end -= start;
                start = 0;
            }
            const ssize_t r = ::recv(reader_fd, buf.data() + end, buf.size() - end, 0);
            if (r <= 0) return;
            end += static_cast<std::size_t>(r);
            pushpkt::PacketView pv;
            while (pushpkt::parse_server_packet(buf.data() + start, end - start, pv)) {
                start += pv.total;
                ++k;
            }
            received.store(k, std::memory_order_release);
        }
    });
    const auto t0 = Clock::now();
    long written = 0;
    while (written < total) {
        const char* d = batch.data();
        std::size_t n = batch.size();
        while (n) {
            const ssize_t w = ::send(writer_fd, d, n, MSG_NOSIGNAL);
            if (w <= 0) break;
            d += w;
            n -= static_cast<std::size_t>(w);
        }
        written += g_batch;
    }
    reader.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(writer_fd);
    ::close(reader_fd);
    return static_cast<double>(received.load()) / secs;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    long reports = 200000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick")
            quick = true;
        else if (std::string(argv[i]) == "--batch" && i + 1 < argc)
            g_batch = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--library" && i + 1 < argc) {
            if (!load_library(argv[++i])) return 1;
        }
        else
            reports = std::atol(argv[i]);
    }
    if (quick) reports = 20000;
    if (reports < g_batch) reports = g_batch;

    // A scratch folder for the session log, and no error-text server (the download fails at once).
    char dir[] = "/tmp/bench_reportsXXXXXX";
    if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 1;
    const std::string settings = std::string(dir) + "/settings.json";
    if (FILE* f = std::fopen(settings.c_str(), "w")) {
        std::fputs("{\"bridge_download_port\": 1, \"bridge_download_connect_timeout_s\": 1}", f);
        std::fclose(f);
    }
    ::setenv("TARSEL_SETTINGS", settings.c_str(), 1);

    std::fprintf(stderr, "%-6s %-14s %14s %14s %10s %12s\n", "type", "message", "bare/s", "library/s", "bare/lib",
                 "lib cs/1k");
    for (const Message& msg : kMessages) {
        run_bare(msg, reports / 10);
        run_library(msg, reports / 10);
        const double bare = run_bare(msg, reports);
        const LibraryRun lib = run_library(msg, reports);
        std::fprintf(stderr, "%-6u %-14s %14.0f %14.0f %9.1fx %12.1f\n", msg.type, msg.what, bare, lib.per_second,
                     lib.per_second > 0 ? bare / lib.per_second : 0.0, lib.switches_per_1k);
    }
    std::fprintf(stderr, "(%ld reports each, %d per write, no-op C callback)\n", reports, g_batch);
    // The session logs go with the scratch folder (a run writes tens of MB of them).
    std::error_code ec;
    if (::chdir("/") == 0) std::filesystem::remove_all(dir, ec);
    return 0;
}
