// The push client's socket layer over Winsock. Winsock is started once per process, by process_setup()
// or by the first socket made, whichever comes first; a socket handle is kept in an int (Windows socket
// handles are small kernel handle values). A connected socket stays in non-blocking mode: every receive and
// send waits through WSAPoll with a bound, so a socket shut down or closed by another thread ends the wait
// instead of leaving a blocked recv behind.
//
// Winsock gives no count of the bytes a socket holds that the peer has not taken: SIO_TCP_INFO (Windows 10
// 1703 and later; wine refuses it) tells the bytes in flight, not those still waiting in the send buffer, and how
// its total of bytes sent counts repeats cannot be told from here. So untaken_bytes() and round_trip() have no
// answer here, and the push socket's send buffer is kept small instead: a server that takes nothing makes the next
// send wait, and the send time-out ends the connection.
#include "PushSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace pushnet {

namespace {

bool start_winsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

SOCKET sock(int s) { return static_cast<SOCKET>(static_cast<unsigned>(s)); }

// What may wait in a push socket's send buffer: some 23 futures orders (about 350 bytes each), which a connection
// that ends behind a slow server can lose although they returned 0. Measured under wine (which doubles it, as Linux
// does): from 1 to 16 KiB every size holds the order rate to a server on this machine (wintests.py rate: some
// 20,000 futures orders in 5 s); to a server whose packets wait 300 ms on the way, 8 and 16 KiB place some 3,400 to
// 4,400 orders in 5 s, 4 and 2 KiB only 1,600 to 2,800.
constexpr int kSendBufferBytes = 8 * 1024;

}  // namespace

void process_setup() { start_winsock(); }

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

void local_time(std::time_t t, std::tm* out) { ::localtime_s(out, &t); }

std::string process_name(int pid) {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::string();
    PROCESSENTRY32 e;
    e.dwSize = sizeof(e);
    std::string name;
    for (BOOL ok = ::Process32First(snap, &e); ok; ok = ::Process32Next(snap, &e)) {
        if (static_cast<int>(e.th32ProcessID) == pid) {
            name = e.szExeFile;
            break;
        }
    }
    ::CloseHandle(snap);
    return name;
}

int tcp_socket() {
    if (!start_winsock()) return kInvalidSocket;
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    if (s > 0x7fffffff) {  // cannot be kept in an int
        ::closesocket(s);
        return kInvalidSocket;
    }
    const int size = kSendBufferBytes;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof(size));
    return static_cast<int>(s);
}

bool set_nodelay(int s) {
    BOOL one = TRUE;
    return ::setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one)) == 0;
}

namespace {

bool set_blocking(int s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ::ioctlsocket(sock(s), FIONBIO, &mode) == 0;
}

// 1 ready, 0 timed out, -1 error; write selects writability (and reports a failed connect as an error).
int wait_socket(int s, bool write, long timeout_ms) {
    WSAPOLLFD pfd{};
    pfd.fd = sock(s);
    pfd.events = write ? POLLWRNORM : POLLRDNORM;
    int pr = ::WSAPoll(&pfd, 1, static_cast<INT>(timeout_ms));
    if (pr < 0) return -1;
    if (pr == 0) return 0;
    if (write && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    if (!write && (pfd.revents & POLLNVAL)) return -1;
    return 1;
}

}  // namespace

int connect_ipv4(int s, const std::string& host, uint16_t port, const std::function<bool()>& abort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
    if (!set_blocking(s, false)) return -1;
    int rc = ::connect(sock(s), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        for (;;) {
            if (abort && abort()) return -1;
            int w = wait_socket(s, true, 100);
            if (w < 0) return -1;
            if (w == 0) continue;
            int err = 0;
            int len = sizeof(err);
            if (::getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0)
                return -1;
            break;
        }
    }
    return 0;
}

long send_all_within(int s, const char* data, std::size_t len, long timeout_ms, SendWatch* watch) {
    using clock = SendWatch::Clock;
    // One clock reading serves the deadline, the watch's first question and the writes made before any wait.
    auto now = clock::now();
    const auto deadline = now + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const long slice_ms = watch ? 50 : 1000;
    if (watch && watch->GiveUp(now)) return kSendGaveUp;
    long result = static_cast<long>(len);
    std::size_t done = 0;
    while (done < len) {
        const int n = ::send(sock(s), data + done, static_cast<int>(std::min<std::size_t>(len - done, 1 << 20)), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (watch) watch->Written(static_cast<std::size_t>(n), now);
            continue;
        }
        if (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
            result = kSendError;
            break;
        }
        now = clock::now();
        if (watch && watch->GiveUp(now)) {
            result = kSendGaveUp;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() +
                          (watch ? watch->GraceMs() : 0);
        if (left <= 0) {
            result = kSendTimedOut;
            break;
        }
        if (wait_socket(s, true, static_cast<long>(std::min<long long>(left, slice_ms))) < 0) {
            result = kSendError;
            break;
        }
        now = clock::now();  // the next write's bytes are handed after the wait
    }
    return result;
}

bool untaken_bytes(int, uint64_t*) { return false; }

bool round_trip(int, RoundTrip*) { return false; }

int wait_readable(int s, long timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        const int w = wait_socket(s, false, static_cast<long>(std::max<long long>(0, std::min<long long>(left, 1000))));
        if (w != 0) return w;
        if (left <= 0) return 0;
    }
}

long recv_within(int s, char* buf, std::size_t len, long timeout_ms) {
    // The socket is non-blocking (see connect_ipv4).
    for (bool waited = false;;) {
        const int n = ::recv(sock(s), buf, static_cast<int>(std::min<std::size_t>(len, 0x7fffffff)), 0);
        if (n >= 0) return static_cast<long>(n);
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        if (waited) return -2;
        const int w = wait_readable(s, timeout_ms);
        if (w <= 0) return w == 0 ? -2 : -1;
        waited = true;
    }
}

void shutdown_both(int s) {
    if (s >= 0) ::shutdown(sock(s), SD_BOTH);
}

void shutdown_send(int s) {
    if (s >= 0) ::shutdown(sock(s), SD_SEND);
}

void close_socket(int s) {
    if (s >= 0) ::closesocket(sock(s));
}

}  // namespace pushnet
