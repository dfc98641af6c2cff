// Tiny socket layer: every socket call of the push client goes through here, so another platform only
// needs its own implementation of these functions.
#pragma once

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

// IPv4 TCP stream socket, or kInvalidSocket. Where the system cannot say what a socket holds unsent (Windows),
// its send buffer is small (16 KiB), so that a server that takes nothing makes the next write wait.
int tcp_socket();
bool set_nodelay(int s);
// Connects to a dotted IPv4 address (no name resolution). abort() is polled while waiting; returns 0 on
// success, -1 on failure or when aborted.
int connect_ipv4(int s, const std::string& host, uint16_t port, const std::function<bool()>& abort);
// What a send tells and asks while it runs (send_all_within).
class SendWatch {
public:
    virtual ~SendWatch() = default;
    // n more bytes were accepted by the socket.
    virtual void Written(std::size_t n) = 0;
    // Asked before the first write and at least every 50 ms while the send waits for room: true gives up.
    virtual bool GiveUp() = 0;
};
// What send_all_within returns when it did not write everything (part of the bytes may have gone out).
constexpr long kSendError = -1;     // a socket error
constexpr long kSendTimedOut = -2;  // the time ran out
constexpr long kSendGaveUp = -3;    // the watch gave up
// Writes all len bytes within timeout_ms (never blocking longer; the socket may stay in blocking mode). Nothing
// piles up in the socket behind a server that takes data slowly: no byte is written while bytes written before
// still wait unsent (the kernel's count, POSIX: SIOCOUTQNSD; see tcp_socket for Windows); the write waits for
// them to go. Returns len or one of the codes above.
long send_all_within(int s, const char* data, std::size_t len, long timeout_ms, SendWatch* watch = nullptr);
// The kernel's count of the bytes written to s that the peer's TCP has not acknowledged yet, sent or not (POSIX:
// SIOCOUTQ). False where the system gives no such count (Windows: SIO_TCP_INFO tells the bytes in flight but
// not those still waiting in the send buffer) or the socket cannot tell.
bool untaken_bytes(int s, uint64_t* out);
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
