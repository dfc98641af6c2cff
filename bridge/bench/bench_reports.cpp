// Report delivery benchmark: order reports written by the push-server simulator, delivered through the whole
// library (transport, trade object, JSON, C interface) to a callback that does nothing, against a bare loopback
// reader that receives the same byte stream and only splits it into packets, measured in the same run.
//
//   bench_reports [--quick] [reports]
//
// For a large and a small message it prints reports per second for both paths and the ratio bare / library. Console lines of the library go to
// standard output as they would for a user program; run it with standard output sent to a file or /dev/null
// (the figures go to standard error).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PushPacket.h"
#include "PushSim.h"
#include "pyZelmar.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_status{-1};
std::atomic<long> g_reports{0};

void on_status(void*, int status) { g_status.store(status); }
void on_data(void*, int, const char*) { g_reports.fetch_add(1, std::memory_order_release); }

struct Message {
    uint16_t type;
    std::size_t body_size;
    const char* what;
};
// A sub-brokerage order report with one block (large JSON object) and a stock order reply (small one).
constexpr Message kMessages[] = {{4010, 197, "order report"}, {6002, 30, "order reply"}};
constexpr int kBatch = 64;  // packets per write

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

// Reports per second through the library to the no-op callback.
double run_library(const Message& msg, long reports) {
    pushsim::Server sim;
    if (sim.Start() == 0) return 0;
    void* h = pyZelmar_New("bench");
    pyZelmar_SetCallbackFunction(h, on_status, on_data, on_data, on_data, on_data);
    g_status = -1;
    g_reports = 0;
    pyZelmar_Connect(h, "127.0.0.1", sim.port(), "API");
    if (!wait_until([] { return g_status.load() == 3; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "no connection\n");
        pyZelmar_Delete(h);
        return 0;
    }
    const int conn = sim.CurrentConnection();
    const std::string one = sim.Frame(msg.type, report_body(msg.body_size), 0, conn);
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += one;
    const auto t0 = Clock::now();
    long written = 0;
    while (written < reports) {
        sim.SendRaw(batch, conn);
        written += kBatch;
    }
    if (!wait_until([&] { return g_reports.load(std::memory_order_acquire) >= written; }, std::chrono::seconds(300)))
        std::fprintf(stderr, "library path: only %ld of %ld reports arrived\n", g_reports.load(), written);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long got = g_reports.load();
    pyZelmar_Delete(h);
    sim.Stop();
    return static_cast<double>(got) / secs;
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
    for (int i = 0; i < kBatch; ++i) batch += one;
    const long total = (reports + kBatch - 1) / kBatch * kBatch;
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
        written += kBatch;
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
        else
            reports = std::atol(argv[i]);
    }
    if (quick) reports = 20000;
    if (reports < kBatch) reports = kBatch;

    // A scratch folder for the session log, and no error-text server (the download fails at once).
    char dir[] = "/tmp/bench_reportsXXXXXX";
    if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 1;
    const std::string settings = std::string(dir) + "/settings.json";
    if (FILE* f = std::fopen(settings.c_str(), "w")) {
        std::fputs("{\"bridge_download_port\": 1, \"bridge_download_connect_timeout_s\": 1}", f);
        std::fclose(f);
    }
    ::setenv("TARSEL_SETTINGS", settings.c_str(), 1);

    std::fprintf(stderr, "%-6s %-14s %14s %14s %10s\n", "type", "message", "bare/s", "library/s", "bare/lib");
    for (const Message& msg : kMessages) {
        run_bare(msg, reports / 10);
        run_library(msg, reports / 10);
        const double bare = run_bare(msg, reports);
        const double lib = run_library(msg, reports);
        std::fprintf(stderr, "%-6u %-14s %14.0f %14.0f %9.1fx\n", msg.type, msg.what, bare, lib,
                     lib > 0 ? bare / lib : 0.0);
    }
    std::fprintf(stderr, "(%ld reports each, %d per write, no-op C callback)\n", reports, kBatch);
    return 0;
}
