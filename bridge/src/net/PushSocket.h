// Tiny socket layer: every socket call of the push client goes through here, so another platform only
// needs its own implementation of these functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace pushnet {

constexpr int kInvalidSocket = -1;

// Process-wide preparation: ignore the broken-pipe signal (POSIX) / start the socket library (Windows).
void process_setup();

int process_id();
// Local calendar time of t (thread-safe).
void local_time(std::time_t t, std::tm* out);
// The command name of the own process; empty when it cannot be found.
std::string process_name(int pid);

// What a push socket lets wait unsent (POSIX: TCP_NOTSENT_LOWAT): a write finds no room while this much waits for
// the server's window or the congestion window, so a slow link holds the caller instead of piling orders up in
// the socket, where they would age past the send bound. 16 KiB keeps a 100 Mbit/s link fed across half a
// millisecond of the writer's wake-up and adds 0.13 s to a byte's wait on a 1 Mbit/s link; measured with
// bench_send_links, 4 and 16 KiB hold every link's rate, 64 KiB gets a healthy server cut behind a busy link
// and behind a 600 ms round trip.
constexpr int kUnsentCapBytes = 16 * 1024;

// IPv4 TCP stream socket, or kInvalidSocket; at most kUnsentCapBytes wait unsent in it. Where the system cannot
// say what a socket holds that the peer has not taken (Windows), its send buffer is small instead, so that a
// server that takes nothing makes the next write wait.
int tcp_socket();
bool set_nodelay(int s);
// Connects to a dotted IPv4 address (no name resolution). abort() is polled while waiting; returns 0 on
// success, -1 on failure or when aborted.
int connect_ipv4(int s, const std::string& host, uint16_t port, const std::function<bool()>& abort);
// What a send tells and asks while it runs (send_all_within). The send reads the clock for the watch: once before
// its first write, and again only when it waits for room.
class SendWatch {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~SendWatch() = default;
    // n more bytes were accepted by the socket; at is a time read before the write that took them and after the
    // last wait for room (the bytes are at most one write call younger than at).
    virtual void Written(std::size_t n, Clock::time_point at) = 0;
    // Asked before the first write and at least every 50 ms while the send waits for room, with the time it is
    // asked: true gives up.
    virtual bool GiveUp(Clock::time_point now) = 0;
    // Asked while the send waits for room: how much longer than its time-out it may wait, for what the link
    // itself takes to carry the bytes ahead of it away (0: nothing).
    virtual long GraceMs() { return 0; }
};
// What send_all_within returns when it did not write everything (part of the bytes may have gone out).
constexpr long kSendError = -1;     // a socket error
constexpr long kSendTimedOut = -2;  // the time ran out
constexpr long kSendGaveUp = -3;    // the watch gave up
// Writes all len bytes within timeout_ms and the watch's grace (never blocking longer; the socket may stay in
// blocking mode), waiting for room as long as the socket has none. Returns len or one of the codes above.
long send_all_within(int s, const char* data, std::size_t len, long timeout_ms, SendWatch* watch = nullptr);
// The kernel's count of the bytes written to s that the peer's TCP has not acknowledged yet, sent or not (POSIX:
// SIOCOUTQ). False where the system gives no such count (Windows: SIO_TCP_INFO tells the bytes in flight but
// not those still waiting in the send buffer) or the socket cannot tell.
bool untaken_bytes(int s, uint64_t* out);
// The connection's round trip as the kernel measures it: the smoothed round-trip time and its mean deviation
// (POSIX: TCP_INFO). False where the system gives no such figures or the socket cannot tell.
struct RoundTrip {
    std::chrono::microseconds smoothed{0};
    std::chrono::microseconds variance{0};
};
bool round_trip(int s, RoundTrip* out);
// Waits until s has bytes to read (or end of stream): 1 readable, 0 timed out, -1 error.
int wait_readable(int s, long timeout_ms);
// Reads what is there, waiting at most timeout_ms for bytes: bytes read, 0 at end of stream, -1 on error,
// -2 when nothing came within the time (one receive call when bytes are waiting).
long recv_within(int s, char* buf, std::size_t len, long timeout_ms);
void shutdown_both(int s);
// Ends the sending side only (the peer reads end of stream after the bytes already sent); reading goes on.
void shutdown_send(int s);
void close_socket(int s);

}  // namespace pushnet
