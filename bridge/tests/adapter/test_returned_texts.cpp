// The texts a handle hands out: one per thread, handle and function; freed when the handle goes, when the
// thread ends, or by the same thread's next call of the same function on the same handle; and a thread that
// ends while a handle is destroyed on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ReturnedTexts.h"

namespace {

// A text long enough to live on the heap (a freed one shows under the address sanitizer).
std::string Long(const std::string& tag) { return tag + std::string(40, '.') + tag; }

// Waits up to 5 s for flag; false when it stayed unset.
bool WaitFor(const std::atomic<bool>& flag) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(ReturnedTexts, OneTextPerThreadHandleAndFunction) {
    const std::size_t base = ReturnedTexts::LiveCount();
    ReturnedTexts one, two;
    const char* accounts_one = one.Keep(ReturnedTexts::kAccounts, Long("a1"));
    const char* message_one = one.Keep(ReturnedTexts::kErrorMessage, Long("m1"));
    const char* accounts_two = two.Keep(ReturnedTexts::kAccounts, Long("a2"));
    const char* message_two = two.Keep(ReturnedTexts::kErrorMessage, Long("m2"));
    // The same function on the same handle replaces only that text.
    const char* again = one.Keep(ReturnedTexts::kAccounts, Long("a1 again"));
    EXPECT_EQ(std::string(again), Long("a1 again"));
    EXPECT_EQ(std::string(message_one), Long("m1"));
    EXPECT_EQ(std::string(accounts_two), Long("a2"));
    EXPECT_EQ(std::string(message_two), Long("m2"));
    (void)accounts_one;
    EXPECT_EQ(one.ThreadCount(), 1u);
    EXPECT_EQ(ReturnedTexts::HandlesOfThisThread(), 2u);
    EXPECT_EQ(ReturnedTexts::LiveCount(), base + 2);

    // Another thread's texts are its own, and go with it.
    std::string other_saw;
    std::thread([&] {
        const char* mine = one.Keep(ReturnedTexts::kAccounts, Long("other"));
        other_saw = std::string(mine) + "|" + std::to_string(one.ThreadCount());
    }).join();
    EXPECT_EQ(other_saw, Long("other") + "|2");
    EXPECT_EQ(one.ThreadCount(), 1u);
    EXPECT_EQ(std::string(again), Long("a1 again"));
    EXPECT_EQ(ReturnedTexts::LiveCount(), base + 2);
}

// A thread that touched many handles, each destroyed afterwards, holds nothing for them.
TEST(ReturnedTexts, AThreadHoldsNothingForHandlesThatAreGone) {
    const std::size_t base = ReturnedTexts::LiveCount();
    ReturnedTexts kept;
    kept.Keep(ReturnedTexts::kErrorMessage, Long("kept"));
    for (int i = 0; i < 1000; ++i) {
        auto h = std::make_unique<ReturnedTexts>();
        h->Keep(ReturnedTexts::kAccounts, Long(std::to_string(i)));
        h->Keep(ReturnedTexts::kErrorMessage, Long(std::to_string(i)));
    }
    EXPECT_EQ(ReturnedTexts::HandlesOfThisThread(), 1u);
    EXPECT_EQ(ReturnedTexts::LiveCount(), base + 1);
}

// Destroying a handle frees the texts of threads that are still running, and unlinks it from them.
TEST(ReturnedTexts, DestroyingAHandleFreesEveryThreadsTexts) {
    const std::size_t base = ReturnedTexts::LiveCount();
    auto h = std::make_unique<ReturnedTexts>();
    ReturnedTexts other;
    constexpr int kThreads = 3;
    std::atomic<int> ready{0};
    std::atomic<bool> gone{false}, done{false};
    std::atomic<int> linked_after{-1};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            h->Keep(ReturnedTexts::kAccounts, Long("h" + std::to_string(t)));
            other.Keep(ReturnedTexts::kAccounts, Long("o" + std::to_string(t)));
            ++ready;
            if (WaitFor(gone)) linked_after = static_cast<int>(ReturnedTexts::HandlesOfThisThread());
            WaitFor(done);
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ready.load() < kThreads && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    const bool all_ready = ready.load() == kThreads;
    const std::size_t threads_before = h->ThreadCount();
    const std::size_t live_before = ReturnedTexts::LiveCount();
    h.reset();
    const std::size_t live_after = ReturnedTexts::LiveCount();
    gone = true;
    const auto end2 = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (linked_after.load() < 0 && std::chrono::steady_clock::now() < end2) std::this_thread::yield();
    const int seen = linked_after.load();
    done = true;
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(all_ready);
    EXPECT_EQ(threads_before, static_cast<std::size_t>(kThreads));
    EXPECT_EQ(live_before, base + 2 * kThreads);
    EXPECT_EQ(live_after, base + kThreads) << "the destroyed handle's texts are freed at once";
    EXPECT_EQ(seen, 1) << "a running thread no longer lists the destroyed handle";
    // The threads have ended: their texts in the other handle are gone too.
    EXPECT_EQ(other.ThreadCount(), 0u);
    EXPECT_EQ(ReturnedTexts::LiveCount(), base);
}

// Threads end while their handle is destroyed on another thread, over and over: each link is removed once, by
// whichever side comes first (the sanitizer builds check the memory and the lock).
TEST(ReturnedTexts, ThreadsEndingWhileTheHandleIsDestroyed) {
    const std::size_t base = ReturnedTexts::LiveCount();
    for (int round = 0; round < 300; ++round) {
        auto h = std::make_unique<ReturnedTexts>();
        constexpr int kThreads = 4;
        std::atomic<int> kept{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                h->Keep(ReturnedTexts::kAccounts, Long("accounts"));
                h->Keep(ReturnedTexts::kErrorMessage, Long("message"));
                ++kept;
            });
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (kept.load() < kThreads && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        h.reset();  // while the threads end
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(kept.load(), kThreads);
    }
    EXPECT_EQ(ReturnedTexts::LiveCount(), base);
}
