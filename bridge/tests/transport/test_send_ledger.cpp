// SendLedger fed numbers: which byte waits since when, against the kernel's count of what the peer has not
// taken; the bound and the link's allowance on top of it; merged entries never make a byte look younger; the
// count of entries stays small.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SendLedger.h"

using namespace std::chrono_literals;

namespace {

using Clock = SendLedger::Clock;
const Clock::time_point kT0 = Clock::time_point() + 1000s;

Clock::time_point At(long us) { return kT0 + std::chrono::microseconds(us); }

// 'h': n bytes handed at `us`; 'u': the kernel counts n bytes not taken yet.
struct Step {
    char op;
    uint64_t n;
    long us = 0;
};

struct LedgerCase {
    const char* name;
    std::vector<Step> steps;
    long oldest_us;  // hand time of the oldest byte still waiting; -1: none waits
    uint64_t taken;
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

class LedgerCaseTest : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(LedgerCaseTest, OldestWaitingByte) {
    const LedgerCase& c = GetParam();
    SendLedger ledger;  // merge step 1 ms
    for (const Step& s : c.steps) {
        if (s.op == 'h') {
            ledger.Handed(s.n, At(s.us));
        } else {
            ledger.Untaken(s.n);
        }
    }
    Clock::time_point oldest;
    const bool waiting = ledger.OldestWaiting(&oldest);
    ASSERT_EQ(waiting, c.oldest_us >= 0);
    if (waiting) {
        EXPECT_EQ(oldest, At(c.oldest_us));
    }
    EXPECT_EQ(ledger.TakenBytes(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerCaseTest,
    ::testing::Values(
        LedgerCase{"nothing_handed", {}, -1, 0},
        LedgerCase{"handed_nothing_taken", {{'h', 100, 0}, {'u', 100}}, 0, 0},
        LedgerCase{"handed_no_count_yet", {{'h', 100, 0}}, 0, 0},
        LedgerCase{"all_taken", {{'h', 100, 0}, {'h', 50, 5000}, {'u', 0}}, -1, 150},
        LedgerCase{"first_packet_taken", {{'h', 100, 0}, {'h', 50, 5000}, {'u', 50}}, 5000, 100},
        LedgerCase{"first_packet_partly_taken", {{'h', 100, 0}, {'h', 50, 5000}, {'u', 60}}, 0, 90},
        LedgerCase{"last_byte_of_first_packet", {{'h', 100, 0}, {'h', 50, 5000}, {'u', 51}}, 0, 99},
        // Hand-overs within the merge step share the earlier time: the later bytes look older, never younger.
        LedgerCase{"merged_keeps_earlier_time", {{'h', 100, 0}, {'h', 50, 500}, {'u', 30}}, 0, 120},
        LedgerCase{"next_step_is_an_entry", {{'h', 100, 0}, {'h', 50, 1000}, {'u', 30}}, 1000, 120},
        // The closing FIN counts one more than was handed: nothing is taken by it.
        LedgerCase{"count_above_handed", {{'h', 100, 0}, {'u', 101}}, 0, 0},
        // What was taken stays taken: a count that grows again without a hand-over does not bring it back.
        LedgerCase{"count_never_goes_back", {{'h', 100, 0}, {'h', 50, 5000}, {'u', 20}, {'u', 80}}, 5000, 130},
        LedgerCase{"handed_after_all_taken", {{'h', 100, 0}, {'u', 0}, {'h', 10, 9000}, {'u', 10}}, 9000, 100},
        LedgerCase{"taken_then_more_handed",
                   {{'h', 100, 0}, {'h', 100, 2000}, {'u', 100}, {'h', 100, 4000}, {'u', 150}}, 2000, 150}),
    [](const ::testing::TestParamInfo<LedgerCase>& i) { return std::string(i.param.name); });

TEST(SendLedgerTest, OverdueOnlyOnceTheBoundHasPassed) {
    SendLedger ledger;
    EXPECT_FALSE(ledger.Overdue(At(0) + 1h, 500ms)) << "nothing handed";
    ledger.Handed(300, At(0));
    ledger.Untaken(300);
    EXPECT_FALSE(ledger.Overdue(At(0) + 500ms, 500ms));
    EXPECT_TRUE(ledger.Overdue(At(0) + 501ms, 500ms));
    // Taken just in time: nothing waits any more, however late it is asked.
    ledger.Untaken(0);
    EXPECT_FALSE(ledger.Overdue(At(0) + 1h, 500ms));
    // Bytes handed later are timed from their own hand-over.
    ledger.Handed(300, At(0) + 10s);
    ledger.Untaken(300);
    EXPECT_FALSE(ledger.Overdue(At(0) + 10s + 400ms, 500ms));
    EXPECT_TRUE(ledger.Overdue(At(0) + 10s + 600ms, 500ms));
}

// One packet handed at hand_ms, taken (the kernel's count drops to 0) at take_ms or never (-1), asked at ask_ms,
// on a link of the given smoothed round trip and deviation.
struct AllowanceCase {
    const char* name;
    long rtt_ms, dev_ms, bound_ms, hand_ms, take_ms, ask_ms;
    bool overdue;
};

void PrintTo(const AllowanceCase& c, std::ostream* os) { *os << c.name; }

class AllowanceCaseTest : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(AllowanceCaseTest, OverdueAfterTheBoundAndTheLinksAllowance) {
    const AllowanceCase& c = GetParam();
    SendLedger ledger;
    ledger.Handed(300, At(c.hand_ms * 1000));
    ledger.Untaken(300);
    if (c.take_ms >= 0 && c.take_ms <= c.ask_ms) ledger.Untaken(0);
    const auto allowance = SendLedger::Allowance(std::chrono::milliseconds(c.rtt_ms), std::chrono::milliseconds(c.dev_ms));
    EXPECT_EQ(ledger.Overdue(At(c.ask_ms * 1000), std::chrono::milliseconds(c.bound_ms), allowance), c.overdue);
}

INSTANTIATE_TEST_SUITE_P(
    Allowance, AllowanceCaseTest,
    ::testing::Values(
        // No round-trip figures (loopback, or a system that gives none): the bound alone.
        AllowanceCase{"no_figures_at_the_bound", 0, 0, 500, 0, -1, 500, false},
        AllowanceCase{"no_figures_past_the_bound", 0, 0, 500, 0, -1, 501, true},
        // A server 600 ms away (more than the bound): two round trips and four deviations on top, 1,780 ms.
        AllowanceCase{"distant_within_two_round_trips", 600, 20, 500, 0, -1, 1780, false},
        AllowanceCase{"distant_past_two_round_trips", 600, 20, 500, 0, -1, 1781, true},
        AllowanceCase{"distant_taken_after_two_round_trips", 600, 20, 500, 0, 1200, 5000, false},
        // The first figures of a connection (deviation half the round trip) allow more.
        AllowanceCase{"first_figures", 300, 150, 500, 0, -1, 1700, false},
        AllowanceCase{"first_figures_past", 300, 150, 500, 0, -1, 1701, true},
        // A later packet is timed from its own hand-over.
        AllowanceCase{"handed_late", 295, 10, 500, 10000, -1, 11130, false},
        AllowanceCase{"handed_late_past", 295, 10, 500, 10000, -1, 11131, true},
        // Figures the kernel cannot give count as nothing.
        AllowanceCase{"negative_figures", -5, -5, 500, 0, -1, 501, true}),
    [](const ::testing::TestParamInfo<AllowanceCase>& i) { return std::string(i.param.name); });

TEST(SendLedgerTest, ResetForgetsTheConnection) {
    SendLedger ledger;
    ledger.Handed(100, At(0));
    ledger.Untaken(40);
    ledger.Reset();
    EXPECT_EQ(ledger.HandedBytes(), 0u);
    EXPECT_EQ(ledger.TakenBytes(), 0u);
    EXPECT_FALSE(ledger.OldestWaiting(nullptr));
    // The new connection's count is held against its own bytes only.
    ledger.Handed(10, At(5000));
    ledger.Untaken(10);
    Clock::time_point oldest;
    ASSERT_TRUE(ledger.OldestWaiting(&oldest));
    EXPECT_EQ(oldest, At(5000));
}

TEST(SendLedgerTest, EntriesStayFewWhateverTheNumberOfWrites) {
    // 100,000 small writes over one second, none taken: one entry per merge step, not one per write.
    SendLedger ledger;
    for (long i = 0; i < 100000; ++i) ledger.Handed(8, At(i * 10));
    EXPECT_LE(ledger.Entries(), 1001u);
    ledger.Untaken(8 * 50000);  // the first half taken
    EXPECT_LE(ledger.Entries(), 501u);
    Clock::time_point oldest;
    ASSERT_TRUE(ledger.OldestWaiting(&oldest));
    EXPECT_LE(oldest, At(500000));
    EXPECT_GE(oldest, At(499000));
}

}  // namespace
