/*
 * Counts bytes as offsets from the start of the connection and keeps a queue of stamped end
 * offsets between the taken and the handed total. Hand-overs extend its back, kernel counts pop
 * its front. The front entry alone then decides whether the connection is late.
 */
#include "SendLedger.h"

#include <algorithm>

SendLedger::SendLedger(std::chrono::microseconds merge_step) : merge_(merge_step) {}

void SendLedger::Reset() {
    entries_.clear();
    handed_ = 0;
    taken_ = 0;
}

void SendLedger::Handed(uint64_t bytes, Clock::time_point at) {
    if (bytes == 0) return;
    handed_ += bytes;
    // Measured from the entry's first byte, so steady small writes cannot stretch one entry beyond
    // the merge step.
    if (!entries_.empty() && at - entries_.back().at < merge_) {
        entries_.back().end = handed_;
        return;
    }
    entries_.push_back(Entry{handed_, at});
}

void SendLedger::Untaken(uint64_t untaken) {
    if (untaken >= handed_) return;
    const uint64_t taken = handed_ - untaken;
    if (taken <= taken_) return;
    // With entries ending at 100 and 150 and 40 untaken, 110 are taken: the first goes, the second
    // stays whole.
    taken_ = taken;
    while (!entries_.empty() && entries_.front().end <= taken_) entries_.pop_front();
}

bool SendLedger::OldestWaiting(Clock::time_point* at) const {
    if (entries_.empty()) return false;
    if (at) *at = entries_.front().at;
    return true;
}

bool SendLedger::Overdue(Clock::time_point now, std::chrono::milliseconds bound, Clock::duration allowance) const {
    Clock::time_point oldest;
    return OldestWaiting(&oldest) && now - oldest > bound + allowance;
}

SendLedger::Clock::duration SendLedger::Allowance(std::chrono::microseconds smoothed_rtt,
                                                  std::chrono::microseconds rtt_deviation) {
    using us = std::chrono::microseconds;
    return 2 * std::max(smoothed_rtt, us(0)) + 4 * std::max(rtt_deviation, us(0));
}
