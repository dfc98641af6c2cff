// The Windows resolver: the first IPv4 address Winsock's getaddrinfo gives. Winsock is started through the
// push client's socket layer (once per process) when the process has not started it.
#include "NameResolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "PushSocket.h"

namespace {

class WinsockNameResolver final : public NameResolver {
public:
    bool ResolveIPv4(const std::string& host, std::string* address) override {
        if (host.empty()) return false;
        pushnet::process_setup();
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
