// The trade object's query throttle: one clock per throttled futures query; a query goes out only when its
// clock is at least the interval old, and the reply the server answered restarts the clock.
#pragma once

#include <atomic>
#include <ctime>

class QueryThrottle {
public:
    // Every clock the interval ago: each query may go out at once.
    void InitRetriveTime();
    // True when aRetriveTime is at least the interval ago (console lines otherwise).
    bool CheckRetriveTime(time_t aRetriveTime) const;
    static void UpdateRetriveTime(std::atomic<time_t>& aRetriveTime);
    int RetriveIntervalSec() const { return G_Retrive_Interval_Sec; }

    std::atomic<time_t> G_RetrivePositionSum_Time{0};
    std::atomic<time_t> G_RetrivePositionDetail_Time{0};
    std::atomic<time_t> G_RetriveFMargin_Time{0};
    std::atomic<time_t> G_RetriveFMargin_EX_Time{0};
    std::atomic<time_t> G_RetriveCOVER_Time{0};
    std::atomic<time_t> G_RetriveCOVERDetail_Time{0};

private:
    const int G_Retrive_Interval_Sec = 5;
};
