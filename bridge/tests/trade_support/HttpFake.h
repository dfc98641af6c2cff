// Loopback HTTP/1.1 server for download tests (127.0.0.1 only). Each path
// has a scripted reply; a reply may announce more bytes than it sends and
// close the connection, to cut a body mid-transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tradetest {

struct HttpReply {
    int status = 200;
    std::string body;
    long announced_length = -1;  // Content-Length sent; -1: the body's size
};

class HttpFake {
public:
    HttpFake();
    ~HttpFake();
    // Binds 127.0.0.1 on a free port; returns the port.
    uint16_t Start();
    void Stop();
    uint16_t port() const { return port_; }
    void Set(const std::string& path, const HttpReply& reply);
    std::vector<std::string> Requests();  // request paths in arrival order

    // A port on 127.0.0.1 on which nothing listens.
    static uint16_t UnusedPort();

private:
    void acceptLoop();
    void serve(int fd);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, HttpReply> replies_;
    std::vector<std::string> requests_;
};

}  // namespace tradetest
