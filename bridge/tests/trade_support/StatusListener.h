// A data listener base of the trade object tests: records the statuses it is given and lets a test wait
// for one. Derived listeners guard their own records with the same mutex and notify the same condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "DataListener.h"

namespace tradetest {

class StatusListener : public DataListener {
public:
    void OnStatus(void*, EnumStatus status, char*) override {
        std::lock_guard<std::mutex> g(mu_);
        statuses_.push_back(status);
        cv_.notify_all();
    }
    bool WaitStatus(EnumStatus s, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] {
            for (EnumStatus x : statuses_) {
                if (x == s) return true;
            }
            return false;
        });
    }

protected:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<EnumStatus> statuses_;
};

}  // namespace tradetest
