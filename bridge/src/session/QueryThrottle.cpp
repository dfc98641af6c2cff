/*
 * Spaces out repeated queries by comparing the current time in whole seconds with a stored one.
 * InitRetriveTime backdates the clocks so that first queries pass; CheckRetriveTime only reads, so
 * the wait starts anew only when UpdateRetriveTime is called.
 */
#include "QueryThrottle.h"

#include <iostream>

#include "Flavour.h"

void QueryThrottle::InitRetriveTime() {
    time_t start = time(nullptr) - G_Retrive_Interval_Sec;
    G_RetrivePositionSum_Time.store(start);
    G_RetrivePositionDetail_Time.store(start);
    G_RetriveFMargin_Time.store(start);
    G_RetriveFMargin_EX_Time.store(start);
    G_RetriveCOVER_Time.store(start);
    G_RetriveCOVERDetail_Time.store(start);
    std::cout << "* InitRetriveTime" << std::endl;
}

bool QueryThrottle::CheckRetriveTime(time_t aRetriveTime) const {
    long elapsed = static_cast<long>(time(nullptr) - aRetriveTime);
    // With the interval of 5, a clock set at second 100 refuses at 104 and passes at 105.
    if (elapsed >= G_Retrive_Interval_Sec) return true;
    const Flavour& f = BuildFlavour();
    std::cout << f.query_too_soon << G_Retrive_Interval_Sec << f.query_too_soon_unit << elapsed << ")" << std::endl;
    std::cout << f.query_retry << std::endl;
    return false;
}

void QueryThrottle::UpdateRetriveTime(std::atomic<time_t>& aRetriveTime) { aRetriveTime.store(time(nullptr)); }
