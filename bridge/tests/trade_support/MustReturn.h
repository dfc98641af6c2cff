// A bounded wait for threads that may be stuck for good: such threads cannot be cleaned up (their stacks hold
// the objects the test would destroy), so on time-out the test fails and its program ends at once, instead of
// hanging until the test runner's time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tradetest {

inline void MustReturn(const std::function<bool()>& done, const char* what,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            ADD_FAILURE() << what;
            std::fprintf(stderr, "stuck: %s\n", what);
            std::fflush(nullptr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tradetest
