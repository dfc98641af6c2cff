// The order of notifications and of the end report: where the end report is made (calling thread, after the
// own notification, handed over to the running thread), that a thread inside any notification never waits
// for another one, the wait bound outside notifications, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReportSequencer.h"
#include "trade_support/MustReturn.h"

using namespace std::chrono_literals;

namespace {

// A sequencer whose end report records the thread that made it and what ran before it, and may run a hook.
class Sequence {
public:
    Sequence() : seq_(NotifyFn(&Sequence::Report, this)) {}

    bool Run(uint64_t gen, const std::function<void()>& body, bool open = true) {
        auto check = [open] { return open; };
        auto notify = [&] {
            body();
            Log("notification returned");
        };
        return seq_.Run(gen, check, notify);
    }
    // Ends the connection as the push client does: announce, then report.
    void End(std::chrono::milliseconds bound = 5000ms) {
        seq_.ExpectEnd();
        seq_.ReportEnd(bound);
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(mu_);
        return log_;
    }
    int Ends() {
        std::lock_guard<std::mutex> g(mu_);
        return static_cast<int>(end_threads_.size());
    }
    std::thread::id EndThread() {
        std::lock_guard<std::mutex> g(mu_);
        return end_threads_.empty() ? std::thread::id() : end_threads_.back();
    }
    bool WaitEnds(int n, std::chrono::milliseconds t = 3000ms) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] { return static_cast<int>(end_threads_.size()) >= n; });
    }
    void Log(const std::string& what) {
        std::lock_guard<std::mutex> g(mu_);
        log_.push_back(what);
    }

    ReportSequencer seq_;
    std::function<void()> end_hook;

private:
    static void Report(void* self) {
        auto* s = static_cast<Sequence*>(self);
        {
            std::lock_guard<std::mutex> g(s->mu_);
            s->end_threads_.push_back(std::this_thread::get_id());
            s->log_.push_back("end");
        }
        s->cv_.notify_all();
        if (s->end_hook) s->end_hook();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    std::vector<std::thread::id> end_threads_;
};

// A one-shot gate a notification waits at (bounded) until the test opens it.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> g(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds t = 3000ms) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A notification of s running on a thread of its own until Release.
class HeldNotification {
public:
    explicit HeldNotification(Sequence& s)
        : thread_([this, &s] {
              id_ = std::this_thread::get_id();
              s.Run(1, [&] {
                  inside_.Open();
                  release_.Wait();
              });
          }) {
        EXPECT_TRUE(inside_.Wait());
    }
    ~HeldNotification() { Release(); }
    void Release() {
        release_.Open();
        if (thread_.joinable()) thread_.join();
    }
    std::thread::id Id() const { return id_; }

private:
    Gate inside_, release_;
    std::thread::id id_;
    std::thread thread_;  // last: starts once the gates exist
};

void MustFinish(std::future<void>& f, const char* what) {
    tradetest::MustReturn([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, what);
}

}  // namespace

TEST(ReportSequencer, RunsNotificationsOfOpenConnectionsAndKnowsWhereItIs) {
    Sequence s;
    Sequence other;
    EXPECT_FALSE(ReportSequencer::InsideAny());
    uint64_t gen = 0;
    bool inside_own = false, inside_other = true, nested_gen_is_outer = false;
    EXPECT_TRUE(s.Run(7, [&] {
        inside_own = s.seq_.InsideOwn(&gen);
        inside_other = other.seq_.InsideOwn();
        // a notification of another client nested inside this one
        other.Run(9, [&] {
            uint64_t g = 0;
            nested_gen_is_outer = s.seq_.InsideOwn(&g) && g == 7 && ReportSequencer::InsideAny();
        });
    }));
    EXPECT_TRUE(inside_own);
    EXPECT_EQ(gen, 7u);
    EXPECT_FALSE(inside_other);
    EXPECT_TRUE(nested_gen_is_outer);
    EXPECT_FALSE(s.seq_.InsideOwn());
    EXPECT_FALSE(ReportSequencer::InsideAny());

    bool ran = false;
    EXPECT_FALSE(s.Run(8, [&] { ran = true; }, /*open=*/false)) << "a connection that has ended notifies nothing";
    EXPECT_FALSE(ran);

    bool caller_inside = false;
    {
        ReportSequencer::CallerReport scope;
        caller_inside = ReportSequencer::InsideAny() && !s.seq_.InsideOwn();
    }
    EXPECT_TRUE(caller_inside);
    EXPECT_FALSE(ReportSequencer::InsideAny());
}

// Where the end report is made, by who ends the connection and what runs meanwhile.
TEST(ReportSequencer, EndReportWithNothingRunningIsMadeOnTheCallingThread) {
    Sequence s;
    s.End();
    EXPECT_EQ(s.Ends(), 1);
    EXPECT_EQ(s.EndThread(), std::this_thread::get_id());
    s.seq_.WaitEndReported(10ms);  // nothing pending: at once
}

TEST(ReportSequencer, EndInsideTheOwnNotificationFollowsTheOutermostOneOnTheSameThread) {
    Sequence s;
    s.Run(1, [&] {
        s.Run(1, [&] {
            s.End();
            s.seq_.WaitEndReported(5000ms);  // may be its own report: returns at once
            s.Log("inner after end");
        });
        s.Log("outer after inner");
    });
    EXPECT_EQ(s.Log(), (std::vector<std::string>{"inner after end", "notification returned", "outer after inner",
                                                  "notification returned", "end"}));
    EXPECT_EQ(s.EndThread(), std::this_thread::get_id());
}

TEST(ReportSequencer, OutsideAllNotificationsTheEndWaitsForTheRunningOneAndIsMadeOnTheCallingThread) {
    Sequence s;
    HeldNotification receiver(s);
    auto ender = std::async(std::launch::async, [&] {
        s.End();
        s.seq_.WaitEndReported(5000ms);
        return std::this_thread::get_id();
    });
    EXPECT_EQ(ender.wait_for(100ms), std::future_status::timeout) << "the end did not wait for the notification";
    receiver.Release();
    ASSERT_EQ(ender.wait_for(3000ms), std::future_status::ready);
    const std::thread::id ender_thread = ender.get();
    EXPECT_EQ(s.Ends(), 1);
    EXPECT_EQ(s.EndThread(), ender_thread);
    EXPECT_EQ(s.Log(), (std::vector<std::string>{"notification returned", "end"}));
}

TEST(ReportSequencer, PastTheWaitBoundTheEndIsHandedToTheRunningThread) {
    Sequence s;
    HeldNotification receiver(s);
    const auto t0 = std::chrono::steady_clock::now();
    s.End(150ms);
    s.seq_.WaitEndReported(150ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_EQ(s.Ends(), 0);
    receiver.Release();
    ASSERT_EQ(s.Ends(), 1);
    EXPECT_EQ(s.EndThread(), receiver.Id());
    EXPECT_EQ(s.Log(), (std::vector<std::string>{"notification returned", "end"}));
}

// From inside a notification of another client the end of this one never waits: it is made at once when
// nothing of this client runs, otherwise by the running thread right after its notification.
TEST(ReportSequencer, InsideAnotherClientsNotificationTheEndNeverWaits) {
    Sequence a, b;
    // nothing of b runs: made here, nested in a's notification
    a.Run(1, [&] { b.End(); });
    EXPECT_EQ(b.Ends(), 1);
    EXPECT_EQ(b.EndThread(), std::this_thread::get_id());

    Sequence c;
    HeldNotification receiver(c);
    auto ended = std::async(std::launch::async, [&] {
        a.Run(2, [&] {
            c.End(5000ms);
            c.seq_.WaitEndReported(5000ms);
        });
    });
    const bool at_once = ended.wait_for(1000ms) == std::future_status::ready;
    receiver.Release();
    ended.wait();
    EXPECT_TRUE(at_once) << "a thread inside a notification waited for another client's notification";
    ASSERT_TRUE(c.WaitEnds(1));
    EXPECT_EQ(c.EndThread(), receiver.Id());
    EXPECT_EQ(c.Log(), (std::vector<std::string>{"notification returned", "end"}));
}

// Two threads, each inside its own client's notification, end the other client's connection at the same
// moment; each end report is made once, by the other client's own thread after its notification.
TEST(ReportSequencer, TwoNotificationsEndingEachOthersConnectionAtOnceBothReturn) {
    Sequence a, b;
    std::atomic<int> inside{0}, ended{0};
    auto both = [](std::atomic<int>& n) {
        ++n;
        for (int i = 0; i < 3000 && n.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    };
    std::thread::id ta, tb;
    auto fa = std::async(std::launch::async, [&] {
        ta = std::this_thread::get_id();
        a.Run(1, [&] {
            both(inside);
            b.End();
            b.seq_.WaitEndReported(5000ms);
            both(ended);  // both notifications still run while the other ends them
        });
    });
    auto fb = std::async(std::launch::async, [&] {
        tb = std::this_thread::get_id();
        b.Run(1, [&] {
            both(inside);
            a.End();
            a.seq_.WaitEndReported(5000ms);
            both(ended);
        });
    });
    std::future<void> done = std::async(std::launch::async, [&] {
        fa.wait();
        fb.wait();
    });
    MustFinish(done, "two notifications ending each other's connection deadlocked");
    ASSERT_TRUE(a.WaitEnds(1));
    ASSERT_TRUE(b.WaitEnds(1));
    EXPECT_EQ(a.Ends(), 1);
    EXPECT_EQ(b.Ends(), 1);
    EXPECT_EQ(a.EndThread(), ta);
    EXPECT_EQ(b.EndThread(), tb);
}

// An end report whose callback ends another client whose notification runs meanwhile: handed over, never
// waited for (the status-0 callbacks that log each other out).
TEST(ReportSequencer, EndReportsEndingEachOtherBothReturn) {
    Sequence a, b;
    // Only the first report of each ends the other (a client ends each connection once).
    std::atomic<bool> a_hooked{false}, b_hooked{false};
    a.end_hook = [&] {
        if (a_hooked.exchange(true)) return;
        b.End();
        b.seq_.WaitEndReported(5000ms);
    };
    b.end_hook = [&] {
        if (b_hooked.exchange(true)) return;
        a.End();
        a.seq_.WaitEndReported(5000ms);
    };
    auto fa = std::async(std::launch::async, [&] { a.End(); });
    auto fb = std::async(std::launch::async, [&] { b.End(); });
    std::future<void> both = std::async(std::launch::async, [&] {
        fa.wait();
        fb.wait();
    });
    MustFinish(both, "end reports ending each other deadlocked");
    ASSERT_TRUE(a.WaitEnds(2));
    ASSERT_TRUE(b.WaitEnds(2));
    EXPECT_EQ(a.Ends(), 2);
    EXPECT_EQ(b.Ends(), 2);
}

TEST(ReportSequencer, StopDropsWhatIsHandedOverAndWaitsForOtherThreadsOnly) {
    Sequence s;
    HeldNotification receiver(s);
    s.End(10ms);  // handed over to the receiver
    s.seq_.BeginStop();
    auto idle = std::async(std::launch::async, [&] { s.seq_.WaitIdle(); });
    EXPECT_EQ(idle.wait_for(100ms), std::future_status::timeout) << "Stop did not wait for the notification";
    receiver.Release();
    EXPECT_EQ(idle.wait_for(3000ms), std::future_status::ready);
    EXPECT_EQ(s.Ends(), 0) << "a report made after Stop";
    s.seq_.WaitEndReported(5000ms);  // nothing left to wait for
    bool ran = false;
    EXPECT_FALSE(s.Run(2, [&] { ran = true; }));
    EXPECT_FALSE(ran);

    // WaitIdle from inside the own notification does not wait for itself.
    Sequence t;
    bool returned = false;
    t.Run(1, [&] {
        t.seq_.BeginStop();
        t.seq_.WaitIdle();
        returned = true;
    });
    EXPECT_TRUE(returned);
}
