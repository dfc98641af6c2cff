// The POSIX resolver: the first IPv4 address getaddrinfo gives.
#include "NameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// AF_INET in the hints leaves IPv6 results out, which makes the sockaddr_in cast below valid.
class PosixNameResolver final : public NameResolver {
public:
    // Blocks until the system resolver answers. *address is written only after both the lookup and
    // the conversion to text succeed, so a failed call keeps the caller's old value.
    bool ResolveIPv4(const std::string& host, std::string* address) override {
        if (host.empty()) return false;
        struct addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* res = nullptr;
        bool resolved = false;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
            char buf[INET_ADDRSTRLEN] = {0};
            const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(res->ai_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
                *address = buf;
                resolved = true;
            }
        }
        // The list belongs to this call; buf already holds a copy of the text.
        if (res) ::freeaddrinfo(res);
        return resolved;
    }
};

}  // namespace

std::unique_ptr<NameResolver> MakeSystemNameResolver() { return std::make_unique<PosixNameResolver>(); }
