/*
 * Keeps a mutex-guarded set of ids; registering an id twice or releasing an unknown one changes
 * nothing, and a released id can be registered again.
 */
#include "RequestIdRegistry.h"

void RequestIdRegistry::Register(uint64_t id) {
    std::lock_guard<std::mutex> g(_request_lock);
    _Map_RequestIDMap.emplace(id, id);
}

bool RequestIdRegistry::IsRegistered(uint64_t id) const {
    std::lock_guard<std::mutex> g(_request_lock);
    return _Map_RequestIDMap.count(id) != 0;
}

void RequestIdRegistry::Release(uint64_t id) {
    std::lock_guard<std::mutex> g(_request_lock);
    _Map_RequestIDMap.erase(id);
}
