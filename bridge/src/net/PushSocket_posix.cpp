/*
 * Carries the push client's TCP traffic on POSIX: opens a socket, connects it, and sends and
 * receives under time limits. A caller takes a socket from tcp_socket, hands it to connect_ipv4,
 * then to the transfer functions, and releases it with close_socket. Sends and receives use
 * per-call non-blocking flags and wait in poll, so their time limits do not depend on the socket's
 * own mode.
 */
#include "PushSocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace pushnet {

// With the signal ignored, a write to a closed connection returns an error instead of ending the
// process.
void process_setup() { std::signal(SIGPIPE, SIG_IGN); }

int process_id() { return static_cast<int>(::getpid()); }

void local_time(std::time_t t, std::tm* out) { ::localtime_r(&t, out); }

std::string process_name(int pid) {
    char path[64];
    // The comm entry ends in a newline, cut off below; without an entry for pid the open fails and
    // the name is empty.
    std::snprintf(path, sizeof(path), "/proc/%d/comm", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return std::string();
    char line[128];
    std::string name;
    if (std::fgets(line, sizeof(line), f)) {
        name = line;
        if (!name.empty() && name.back() == '\n') name.pop_back();
    }
    std::fclose(f);
    return name;
}

int tcp_socket() {
    // SOCK_CLOEXEC keeps a program started through exec from inheriting the connection.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return kInvalidSocket;
#ifdef TCP_NOTSENT_LOWAT
    // What may wait unsent in the socket: a write finds no room (and poll no writability) once this much waits
    // for the server's window or the congestion window, so bytes do not pile up behind a slow link.
    int lowat = kUnsentCapBytes;
    ::setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof(lowat));
#endif
    return s;
}

bool set_nodelay(int s) {
    int one = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0;
}

int connect_ipv4(int s, const std::string& host, uint16_t port, const std::function<bool()>& abort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;

    // Non-blocking mode makes connect return at once, so the loop can ask abort between polls of
    // 100 ms. The saved flags go back once the connection stands.
    const int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0 || ::fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) return -1;
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0) {
        // After EINTR the attempt goes on in the kernel, so it is waited for like EINPROGRESS, not
        // started again.
        if (errno != EINPROGRESS && errno != EINTR) return -1;
        for (;;) {
            if (abort && abort()) return -1;
            pollfd pfd{s, POLLOUT, 0};
            int pr = ::poll(&pfd, 1, 100);
            if (pr < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (pr == 0) continue;
            // Writability only says that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            int err = 0;
            socklen_t len = sizeof(err);
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
            break;
        }
    }
    if (::fcntl(s, F_SETFL, fl) < 0) return -1;
    return 0;
}

long send_all_within(int s, const char* data, std::size_t len, long timeout_ms, SendWatch* watch) {
    using clock = SendWatch::Clock;
    // One clock reading serves the deadline, the watch's first question and the writes made before any wait.
    auto now = clock::now();
    const auto deadline = now + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const long slice_ms = watch ? 50 : 1000;
    if (watch && watch->GiveUp(now)) return kSendGaveUp;
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::send(s, data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (watch) watch->Written(static_cast<std::size_t>(n), now);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kSendError;
        now = clock::now();
        if (watch && watch->GiveUp(now)) return kSendGaveUp;
        // Grace is asked afresh before each wait and stretches the deadline: with 200 ms allowed,
        // 180 gone and a grace of 100, left is 120 and the poll takes at most 50 of them. A
        // time-out of 0 without grace still gets one write attempt.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() +
                          (watch ? watch->GraceMs() : 0);
        if (left <= 0) return kSendTimedOut;
        pollfd pfd{s, POLLOUT, 0};
        const int pr = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, slice_ms)));
        if (pr < 0 && errno != EINTR) return kSendError;
        if (pr > 0 && (pfd.revents & (POLLERR | POLLNVAL))) return kSendError;
        now = clock::now();  // the next write's bytes are handed after the wait
    }
    return static_cast<long>(len);
}

bool untaken_bytes(int s, uint64_t* out) {
#if defined(SIOCOUTQ)
    int queued = 0;
    if (::ioctl(s, SIOCOUTQ, &queued) != 0 || queued < 0) return false;
    *out = static_cast<uint64_t>(queued);
    return true;
#else
    (void)s;
    (void)out;
    return false;
#endif
}

bool round_trip(int s, RoundTrip* out) {
#if defined(TCP_INFO)
    tcp_info info{};
    socklen_t len = sizeof(info);
    // The kernel may fill in less of the structure than the headers declare. The returned length
    // must reach past tcpi_rttvar, or the figures could be the zeros set above.
    if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_rttvar) + sizeof(info.tcpi_rttvar))
        return false;
    out->smoothed = std::chrono::microseconds(info.tcpi_rtt);
    out->variance = std::chrono::microseconds(info.tcpi_rttvar);
    return true;
#else
    (void)s;
    (void)out;
    return false;
#endif
}

int wait_readable(int s, long timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd pfd{s, POLLIN, 0};
        // Clamped at 0 because a negative poll time-out waits without end. The time is tested only
        // after the poll, so a time-out of 0 still looks once.
        const int pr = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1000))));
        // Errors and hang-ups end here too, since poll reports them unasked; the caller's next
        // recv tells them apart.
        if (pr > 0) return 1;
        if (pr < 0 && errno != EINTR) return -1;
        if (left <= 0) return 0;
    }
}

long recv_within(int s, char* buf, std::size_t len, long timeout_ms) {
    // Reads before waiting, so bytes already there cost no poll; waited limits the call to one
    // wait.
    for (bool waited = false;;) {
        const ssize_t n = ::recv(s, buf, len, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (waited) return -2;  // readable but nothing to read: as if the time had run out
        const int w = wait_readable(s, timeout_ms);
        if (w <= 0) return w == 0 ? -2 : -1;
        waited = true;
    }
}

// The descriptor stays open and still needs close_socket.
void shutdown_both(int s) {
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

void shutdown_send(int s) {
    if (s >= 0) ::shutdown(s, SHUT_WR);
}

void close_socket(int s) {
    if (s >= 0) ::close(s);
}

}  // namespace pushnet
