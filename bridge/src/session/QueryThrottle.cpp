#include "QueryThrottle.h"

#include <iostream>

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
    if (elapsed >= G_Retrive_Interval_Sec) return true;
    std::cout << "* 查詢間隔小於" << G_Retrive_Interval_Sec << "秒...(" << elapsed << ")" << std::endl;
    std::cout << "* 請稍後在試" << std::endl;
    return false;
}

void QueryThrottle::UpdateRetriveTime(std::atomic<time_t>& aRetriveTime) { aRetriveTime.store(time(nullptr)); }
