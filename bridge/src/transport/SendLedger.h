// Which bytes were handed to one connection when, held against the kernel's count of the handed bytes that the
// peer's TCP has not taken (acknowledged) yet: how long the oldest byte still waiting has waited. The push client
// ends a connection whose oldest waiting byte has waited longer than its send bound plus what the link itself
// takes (Allowance), so that no packet is ever queued behind data that a slow server has left lying for longer
// than that, while a server behind a distant or busy link that takes every byte within the link's own round
// trip is never cut.
//
// Numbers only, no socket: Handed() after each write the socket accepted, Untaken() with the kernel's count.
// Hand-overs less than the merge step apart share one entry, stamped with the earlier time (so a byte never
// looks younger than it is); the entries are those of the bytes not taken yet, at most one per merge step.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

class SendLedger {
public:
    using Clock = std::chrono::steady_clock;

    explicit SendLedger(std::chrono::microseconds merge_step = std::chrono::milliseconds(1));

    // A new connection: nothing handed, nothing taken.
    void Reset();
    // bytes more were handed to the connection at `at`.
    void Handed(uint64_t bytes, Clock::time_point at);
    // The kernel's count of handed bytes that the peer has not taken yet; what the peer has taken is forgotten.
    // A count above what was handed (the closing FIN counts as one) takes nothing; what was taken stays taken
    // (a count that grows again without a hand-over changes nothing).
    void Untaken(uint64_t untaken);
    // The hand time of the oldest byte not taken yet; false when the peer has taken every byte handed.
    bool OldestWaiting(Clock::time_point* at) const;
    // True when a byte not taken yet was handed more than bound + allowance before now.
    bool Overdue(Clock::time_point now, std::chrono::milliseconds bound, Clock::duration allowance = {}) const;
    // What the link takes on top of the bound, from the connection's smoothed round-trip time and its mean
    // deviation: a byte handed behind a full congestion window leaves a round trip later and is acknowledged a
    // round trip after that, and four deviations cover the estimate's spread (as in TCP's own retransmission
    // time-out). Negative figures count as 0.
    static Clock::duration Allowance(std::chrono::microseconds smoothed_rtt, std::chrono::microseconds rtt_deviation);

    uint64_t HandedBytes() const { return handed_; }
    uint64_t TakenBytes() const { return taken_; }
    std::size_t Entries() const { return entries_.size(); }

private:
    struct Entry {
        uint64_t end;           // offset just after the entry's last byte
        Clock::time_point at;   // hand time of its first byte
    };
    std::chrono::microseconds merge_;
    std::deque<Entry> entries_;  // bytes not taken yet, oldest first
    uint64_t handed_ = 0;
    uint64_t taken_ = 0;
};
