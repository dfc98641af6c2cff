/*
 * Serves scripted HTTP replies on the loopback address from one background thread. Start opens the
 * socket and starts the accept loop, which handles one connection at a time: it reads the request
 * head, records the path, looks up the reply and sends it. The test thread shares the reply map
 * and the path list with that loop under mu_. Stop ends the loop for good, since stopping_ is not
 * cleared again, so an object is good for one Start.
 */
#include "HttpFake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tradetest {

HttpFake::HttpFake() = default;
HttpFake::~HttpFake() { Stop(); }

// Returns 0 when the bind fails, and then no thread runs. The thread is started last because it
// uses listen_fd_ from its first step.
uint16_t HttpFake::Start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
    return port_;
}

void HttpFake::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (stopping_.exchange(true)) return;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    // The descriptor is closed after the join, so the loop cannot poll a number that is closed or
    // already reused.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

void HttpFake::Set(const std::string& path, const HttpReply& reply) {
    std::lock_guard<std::mutex> g(mu_);
    replies_[path] = reply;
}

std::vector<std::string> HttpFake::Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

// Nothing reserves the port after the close, so use it soon.
uint16_t HttpFake::UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // nothing listens there now
    return ntohs(addr.sin_port);
}

void HttpFake::acceptLoop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms limit bounds how long the loop takes to notice stopping_ when no client
        // connects.
        int r = ::poll(&p, 1, 100);
        if (r <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd);  // one request at a time is all the tests need
        ::close(fd);
    }
}

void HttpFake::serve(int fd) {
    std::string req;
    char buf[2048];
    // Reads up to the blank line that ends the head. A client that closes early or stays silent
    // for 2 seconds gets no reply, and its request is not recorded.
    while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        req.append(buf, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the path is the 2 characters from
    // position 4, "/a".
    std::size_t sp1 = req.find(' ');
    std::size_t sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    HttpReply reply;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Recorded before the lookup, so paths that end in a 404 are listed too.
        requests_.push_back(path);
        auto it = replies_.find(path);
        if (it != replies_.end()) {
            reply = it->second;
            known = true;
        }
    }
    if (!known) reply = HttpReply{404, "not found", -1};
    // Announcing 100 with a body of 40 makes the client see the connection end 60 bytes short.
    long length = reply.announced_length >= 0 ? reply.announced_length : static_cast<long>(reply.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
                       "\r\nContent-Length: " + std::to_string(length) +
                       "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n\r\n";
    std::string all = head + reply.body;
    std::size_t sent = 0;
    while (sent < all.size()) {
        // MSG_NOSIGNAL turns a closed client into an error return; otherwise SIGPIPE would end the
        // test program.
        ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

}  // namespace tradetest
