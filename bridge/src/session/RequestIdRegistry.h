// The request ids a trade object has issued and that no sent order has used yet.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

class RequestIdRegistry {
public:
    // Registers an id as issued.
    void Register(uint64_t id);
    bool IsRegistered(uint64_t id) const;
    // Forgets an id (its order was sent).
    void Release(uint64_t id);

private:
    mutable std::mutex _request_lock;
    std::map<uint64_t, uint64_t> _Map_RequestIDMap;  // issued id -> the same id
};
