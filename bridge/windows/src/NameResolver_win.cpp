// The Windows resolver: the first IPv4 address Winsock's getaddrinfo gives. Winsock is started here when
// the process has not started it (the push client starts it too; WSAStartup counts its callers).
#include "NameResolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace {

bool winsock_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data;
        ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

class WinsockNameResolver final : public NameResolver {
public:
    bool ResolveIPv4(const std::string& host, std::string* address) override {
        if (host.empty() || !winsock_ready()) return false;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        bool resolved = false;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
            char buf[INET_ADDRSTRLEN] = {0};
            const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
                *address = buf;
                resolved = true;
            }
        }
        if (res) ::freeaddrinfo(res);
        return resolved;
    }
};

}  // namespace

std::unique_ptr<NameResolver> MakeSystemNameResolver() { return std::make_unique<WinsockNameResolver>(); }
