// Transport benchmark: delivery from the simulator's write to PushClient::OnData, against a bare loopback TCP
// reader that receives the same bytes, measured in the same run.
//
//   bench_transport [--quick]
//
// For 120-byte and 4 KiB bodies it prints, per path:
//   - latency: one packet outstanding at a time (writer waits until the reader has it), p50 / p99 of
//     the time from just before the write to the reader's hand-off (OnData, or the bare reader's full message);
//   - throughput: packets per second for a stream of packets written back to back;
// and the ratios transport / bare (goal: within 1.5x).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PushClient.h"
#include "PushPacket.h"
#include "PushSim.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock never steps back and is the same for all threads, so a stamp taken by the writer
// can be subtracted from one taken by the reader.
int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Stats {
    double p50_us = 0, p99_us = 0, pps = 0;
};

// Takes its own copy, so sorting leaves the caller's samples in arrival order. The index is
// rounded down: 20000 samples at q 0.99 give 0.99 * 19999 = 19799.01, so v[19799], divided by 1000
// to turn nanoseconds into microseconds.
double percentile(std::vector<int64_t> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    return static_cast<double>(v[i]) / 1000.0;
}

// ---- transport path ----------------------------------------------------------------------------------------

class BenchClient : public PushClient {
public:
    // Stop must run here, while the counters, the vector and this class's OnData still exist; in
    // the base destructor they would already be gone.
    ~BenchClient() override { Stop(); }
    void OnData(PushClient*, PACKAGE_REC* d) override {
        // Taken first, so that copying the stamp and storing the sample are not counted.
        const int64_t t = now_ns();
        if (record && d->body_len >= 8) {
            int64_t sent;
            // Copied bytewise because the body pointer need not be aligned for an int64_t.
            std::memcpy(&sent, d->p_body, 8);
            latencies.push_back(t - sent);
        }
        // Comes after the push_back: the release pairs with the acquire in run_transport's wait
        // loops, which makes the sample visible before the vector is read there.
        received.fetch_add(1, std::memory_order_release);
    }
    void OnStatus(PushClient*, PushStatus s, char*) override {
        if (s == ps_connected) connected = true;
    }
    std::atomic<bool> connected{false};
    std::atomic<long> received{0};
    bool record = true;
    std::vector<int64_t> latencies;
};

Stats run_transport(std::size_t body_size, int lat_iters, int tput_packets) {
    // Declared before the client, so the client is destroyed, and stopped, while the server still
    // exists.
    pushsim::Server sim;
    sim.Start();
    BenchClient c;
    c.Init("127.0.0.1", sim.port(), "bench");
    c.Connect();
    while (!c.connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int conn = sim.CurrentConnection();
    // Framed once; each latency round overwrites only the first 8 body bytes with its stamp, so
    // framing stays outside the timing and body_size must be at least 8.
    std::string pkt = sim.Frame(2000, std::string(body_size, 'b'), 0, conn);
    const std::size_t body_off = 6;  // no request id

    c.latencies.reserve(static_cast<std::size_t>(lat_iters));
    for (int i = 0; i < lat_iters; ++i) {
        // Read before the send: read afterwards, it could already include this packet, and the
        // loop would wait for one that never comes.
        const long want = c.received.load() + 1;
        const int64_t t = now_ns();
        std::memcpy(&pkt[body_off], &t, 8);
        sim.SendRaw(pkt, conn);
        while (c.received.load(std::memory_order_acquire) < want) {
        }
    }
    Stats s;
    s.p50_us = percentile(c.latencies, 0.50);
    s.p99_us = percentile(c.latencies, 0.99);

    // Throughput packets all carry the last round's stamp, so latencies taken from them would be
    // meaningless.
    c.record = false;
    // The counter runs on from the latency phase: after 20000 rounds, a stream of 200000 packets
    // is complete at 220000.
    const long base = c.received.load();
    const auto t0 = Clock::now();
    for (int i = 0; i < tput_packets; ++i) sim.SendRaw(pkt, conn);
    // The time ends when the last packet is handed over, not when the last write returns.
    while (c.received.load(std::memory_order_acquire) < base + tput_packets) {
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    s.pps = tput_packets / secs;
    return s;
}

// ---- bare path -----------------------------------------------------------------------------------------------

void write_all(int fd, const char* d, std::size_t n) {
    while (n) {
        ssize_t w = ::send(fd, d, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        d += w;
        n -= static_cast<std::size_t>(w);
    }
}

Stats run_bare(std::size_t body_size, int lat_iters, int tput_packets) {
    const pushsim::LoopbackPair p = pushsim::MakeLoopbackPair();
    const std::size_t msg = pushpkt::kMinPacket + body_size;
    std::string pkt(msg, 'b');
    std::atomic<long> received{0};
    std::atomic<bool> record{true};
    std::vector<int64_t> lat;
    lat.reserve(static_cast<std::size_t>(lat_iters));
    // Covers both phases, so the reader leaves its loop by itself after the last message and can
    // be joined.
    const long total = lat_iters + tput_packets;
    std::thread reader([&] {
        // Reads whatever has arrived (up to 64 KiB) and hands off each complete message: the least work a
        // reader of this byte stream can do.
        std::vector<char> buf(65536 + msg);
        std::size_t have = 0;
        long k = 0;
        while (k < total) {
            // What is carried over is shorter than one message, so more than 65536 bytes are free
            // and the requested length is never zero.
            ssize_t r = ::recv(p.reader, buf.data() + have, buf.size() - have, 0);
            if (r <= 0) return;
            have += static_cast<std::size_t>(r);
            std::size_t off = 0;
            // One recv may bring several messages or part of one: with msg at 130, 300 bytes give
            // two messages and leave 40 for the next round.
            while (have - off >= msg) {
                const int64_t t = now_ns();
                if (record.load(std::memory_order_relaxed)) {
                    int64_t sent;
                    std::memcpy(&sent, buf.data() + off + 6, 8);
                    lat.push_back(t - sent);
                }
                off += msg;
                ++k;
                received.fetch_add(1, std::memory_order_release);
            }
            // The unfinished tail moves to the front, where the next recv continues it; memmove
            // because the ranges can overlap.
            std::memmove(buf.data(), buf.data() + off, have - off);
            have -= off;
        }
    });
    for (int i = 0; i < lat_iters; ++i) {
        const long want = received.load() + 1;
        const int64_t t = now_ns();
        std::memcpy(&pkt[6], &t, 8);
        write_all(p.writer, pkt.data(), pkt.size());
        while (received.load(std::memory_order_acquire) < want) {
        }
    }
    Stats s;
    s.p50_us = percentile(lat, 0.50);
    s.p99_us = percentile(lat, 0.99);
    record = false;
    const auto t0 = Clock::now();
    for (int i = 0; i < tput_packets; ++i) write_all(p.writer, pkt.data(), pkt.size());
    while (received.load(std::memory_order_acquire) < total) {
    }
    s.pps = tput_packets / std::chrono::duration<double>(Clock::now() - t0).count();
    // Joined before the sockets are closed, since the reader uses its descriptor until its loop
    // ends.
    reader.join();
    ::close(p.writer);
    ::close(p.reader);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::printf("%-6s %-10s %10s %10s %14s\n", "body", "path", "p50 us", "p99 us", "packets/s");
    bool within = true;
    for (std::size_t size : {std::size_t(120), std::size_t(4096)}) {
        const int lat_iters = quick ? 2000 : 20000;
        const int tput = quick ? 20000 : (size > 1000 ? 50000 : 200000);
        // Warm-up rounds, then the measured ones.
        run_bare(size, lat_iters / 10, tput / 10);
        run_transport(size, lat_iters / 10, tput / 10);
        const Stats bare = run_bare(size, lat_iters, tput);
        const Stats tr = run_transport(size, lat_iters, tput);
        std::printf("%-6zu %-10s %10.2f %10.2f %14.0f\n", size, "bare", bare.p50_us, bare.p99_us, bare.pps);
        std::printf("%-6zu %-10s %10.2f %10.2f %14.0f\n", size, "transport", tr.p50_us, tr.p99_us, tr.pps);
        // The rate ratio is inverted so that in all three a value above 1 means a slower
        // transport: 300000 bare against 200000 transport packets/s gives 1.5, still within the
        // goal.
        const double r50 = tr.p50_us / bare.p50_us, r99 = tr.p99_us / bare.p99_us, rt = bare.pps / tr.pps;
        std::printf("%-6zu %-10s %10.2fx %9.2fx %13.2fx   (transport / bare; goal <= 1.5x)\n", size, "ratio", r50, r99,
                    rt);
        // The p99 ratio is printed but does not count here; one body size over the limit settles
        // the overall verdict.
        within = within && r50 <= 1.5 && rt <= 1.5;
    }
    std::printf("overall: %s\n", within ? "within 1.5x of the bare socket path" : "ABOVE 1.5x of the bare socket path");
    // The verdict does not reach the exit status, so a script has to read the printed line.
    return 0;
}
