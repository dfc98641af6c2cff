// Turns the push server's host name into the IPv4 address the push client connects to. The trade object
// resolves through this interface, so each platform supplies its own resolver.
#pragma once

#include <memory>
#include <string>

class NameResolver {
public:
    virtual ~NameResolver() = default;
    // The dotted IPv4 address of host; false (address untouched) when it has none.
    virtual bool ResolveIPv4(const std::string& host, std::string* address) = 0;
};

// The system's resolver.
std::unique_ptr<NameResolver> MakeSystemNameResolver();
