// The order of notifications and of the reports each connection owes: where the end report is made (calling
// thread, after the own notification, handed over to the thread that makes the report before it), that a
// thread inside any notification never waits for another one, that a connection's reports come before any of a
// newer connection and begin with its opening report, one deadline per wait, caller reports, and stopping.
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

ReportSequencer::Deadline In(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// A sequencer whose reports log what they are ("2:<gen>" opening, "1:<gen>" failure, "0:<gen>" end, "n:<gen>"
// other notifications) and the thread that made the end reports; the end report may run a hook.
class Sequence {
public:
    Sequence() : seq_(NotifyFn(&Sequence::Report, this)) {}

    bool Run(uint64_t gen, const std::function<void()>& body, bool open = true) {
        auto check = [open] { return open; };
        auto notify = [&] {
            body();
            Log("n:" + std::to_string(gen));
        };
        return seq_.Run(gen, check, notify);
    }
    bool Opening(uint64_t gen, const std::function<void()>& body = [] {}) {
        auto notify = [&] {
            body();
            Log("2:" + std::to_string(gen));
        };
        return seq_.RunOpening(gen, notify);
    }
    bool Failure(uint64_t gen) {
        auto notify = [&] { Log("1:" + std::to_string(gen)); };
        return seq_.RunFailure(gen, notify);
    }
    // A caller report of connection gen, announced and made as a call does ("c:<gen>" once it ran).
    bool Caller(uint64_t gen, std::function<void()> body = [] {}, std::chrono::milliseconds bound = 3000ms) {
        seq_.ExpectCaller(gen);
        return seq_.RunOnCaller(gen, [this, gen, body] {
            body();
            Log("c:" + std::to_string(gen));
        }, In(bound));
    }
    // A connection that has begun and made its opening report.
    void Open(uint64_t gen) {
        seq_.BeginConnection(gen);
        EXPECT_TRUE(Opening(gen));
    }
    // Ends the connection as the push client does: announce, then report.
    void End(uint64_t gen, std::chrono::milliseconds bound = 5000ms) {
        seq_.ExpectEnd(gen);
        seq_.ReportEnd(gen, In(bound));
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
    bool WaitLogged(std::size_t n, std::chrono::milliseconds t = 3000ms) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] { return log_.size() >= n; });
    }
    bool WaitEnds(int n, std::chrono::milliseconds t = 3000ms) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] { return static_cast<int>(end_threads_.size()) >= n; });
    }
    void Log(const std::string& what) {
        {
            std::lock_guard<std::mutex> g(mu_);
            log_.push_back(what);
        }
        cv_.notify_all();
    }

    ReportSequencer seq_;
    std::function<void()> end_hook;

private:
    static void Report(void* self) {
        auto* s = static_cast<Sequence*>(self);
        uint64_t gen = 0;
        s->seq_.InsideOwn(&gen);
        {
            std::lock_guard<std::mutex> g(s->mu_);
            s->end_threads_.push_back(std::this_thread::get_id());
            s->log_.push_back("0:" + std::to_string(gen));
        }
        s->cv_.notify_all();
        if (s->end_hook) s->end_hook();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    std::vector<std::thread::id> end_threads_;
};

using Log = std::vector<std::string>;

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

// A notification of connection gen of s running on a thread of its own until Release.
class HeldNotification {
public:
    explicit HeldNotification(Sequence& s, uint64_t gen = 1)
        : thread_([this, &s, gen] {
              id_ = std::this_thread::get_id();
              s.Run(gen, [&] {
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

template <class T>
bool Pending(std::future<T>& f, std::chrono::milliseconds t = 50ms) {
    return f.wait_for(t) == std::future_status::timeout;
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

    // A report on the caller's thread counts as a notification of its client.
    bool caller_inside = false;
    auto report = [&] { caller_inside = ReportSequencer::InsideAny() && s.seq_.InsideOwn() && !other.seq_.InsideOwn(); };
    EXPECT_TRUE(s.Caller(0, report));
    EXPECT_TRUE(caller_inside);
    EXPECT_FALSE(ReportSequencer::InsideAny());
}

// Where the end report is made, by who ends the connection and what runs meanwhile.
TEST(ReportSequencer, EndReportWithNothingRunningIsMadeOnTheCallingThread) {
    Sequence s;
    s.End(0);  // before any connection
    EXPECT_EQ(s.Ends(), 1);
    EXPECT_EQ(s.EndThread(), std::this_thread::get_id());
    s.Open(1);
    s.End(1);
    EXPECT_EQ(s.Log(), (Log{"0:0", "2:1", "0:1"}));
    const auto t0 = std::chrono::steady_clock::now();
    s.seq_.WaitEndReported(In(2000ms));  // nothing pending: at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST(ReportSequencer, EndInsideTheOwnNotificationFollowsTheOutermostOneOnTheSameThread) {
    Sequence s;
    s.Open(1);
    s.Run(1, [&] {
        s.Run(1, [&] {
            s.End(1);
            s.seq_.WaitEndReported(In(5000ms));  // may be its own report: returns at once
            s.Log("inner after end");
        });
        s.Log("outer after inner");
    });
    EXPECT_EQ(s.Log(), (Log{"2:1", "inner after end", "n:1", "outer after inner", "n:1", "0:1"}));
    EXPECT_EQ(s.EndThread(), std::this_thread::get_id());
}

TEST(ReportSequencer, OutsideAllNotificationsTheEndWaitsForTheRunningOneAndIsMadeOnTheCallingThread) {
    Sequence s;
    s.Open(1);
    HeldNotification receiver(s);
    auto ender = std::async(std::launch::async, [&] {
        const auto deadline = In(5000ms);
        s.seq_.ExpectEnd(1);
        s.seq_.ReportEnd(1, deadline);
        s.seq_.WaitEndReported(deadline);
        return std::this_thread::get_id();
    });
    EXPECT_TRUE(Pending(ender, 100ms)) << "the end did not wait for the notification";
    receiver.Release();
    ASSERT_EQ(ender.wait_for(3000ms), std::future_status::ready);
    const std::thread::id ender_thread = ender.get();
    EXPECT_EQ(s.Ends(), 1);
    EXPECT_EQ(s.EndThread(), ender_thread);
    EXPECT_EQ(s.Log(), (Log{"2:1", "n:1", "0:1"}));
}

// One deadline for the end and the wait for it: past it the end is handed to the running thread.
TEST(ReportSequencer, PastTheDeadlineTheEndIsHandedToTheRunningThread) {
    Sequence s;
    s.Open(1);
    HeldNotification receiver(s);
    const auto t0 = std::chrono::steady_clock::now();
    const auto deadline = In(200ms);
    s.seq_.ExpectEnd(1);
    s.seq_.ReportEnd(1, deadline);
    s.seq_.WaitEndReported(deadline);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 390ms) << "the end and the wait for it took a deadline each";
    EXPECT_EQ(s.Ends(), 0);
    receiver.Release();
    ASSERT_EQ(s.Ends(), 1);
    EXPECT_EQ(s.EndThread(), receiver.Id());
    EXPECT_EQ(s.Log(), (Log{"2:1", "n:1", "0:1"}));
}

// From inside a notification of another client the end of this one never waits: it is made at once when
// nothing of this client runs, otherwise by the running thread right after its notification.
TEST(ReportSequencer, InsideAnotherClientsNotificationTheEndNeverWaits) {
    Sequence a, b;
    b.Open(1);
    // nothing of b runs: made here, nested in a's notification
    a.Run(1, [&] { b.End(1); });
    EXPECT_EQ(b.Ends(), 1);
    EXPECT_EQ(b.EndThread(), std::this_thread::get_id());

    Sequence c;
    c.Open(1);
    HeldNotification receiver(c);
    auto ended = std::async(std::launch::async, [&] {
        a.Run(2, [&] {
            c.End(1, 5000ms);
            c.seq_.WaitEndReported(In(5000ms));
        });
    });
    const bool at_once = ended.wait_for(1000ms) == std::future_status::ready;
    receiver.Release();
    ended.wait();
    EXPECT_TRUE(at_once) << "a thread inside a notification waited for another client's notification";
    ASSERT_TRUE(c.WaitEnds(1));
    EXPECT_EQ(c.EndThread(), receiver.Id());
    EXPECT_EQ(c.Log(), (Log{"2:1", "n:1", "0:1"}));
}

// Two threads, each inside its own client's notification, end the other client's connection at the same
// moment; each end report is made once, by the other client's own thread after its notification.
TEST(ReportSequencer, TwoNotificationsEndingEachOthersConnectionAtOnceBothReturn) {
    Sequence a, b;
    a.Open(1);
    b.Open(1);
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
            b.End(1);
            b.seq_.WaitEndReported(In(5000ms));
            both(ended);  // both notifications still run while the other ends them
        });
    });
    auto fb = std::async(std::launch::async, [&] {
        tb = std::this_thread::get_id();
        b.Run(1, [&] {
            both(inside);
            a.End(1);
            a.seq_.WaitEndReported(In(5000ms));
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
    // Each first end report ends the other client's next connection.
    std::atomic<bool> a_hooked{false}, b_hooked{false};
    a.end_hook = [&] {
        if (a_hooked.exchange(true)) return;
        b.End(2);
        b.seq_.WaitEndReported(In(5000ms));
    };
    b.end_hook = [&] {
        if (b_hooked.exchange(true)) return;
        a.End(2);
        a.seq_.WaitEndReported(In(5000ms));
    };
    auto fa = std::async(std::launch::async, [&] { a.End(1); });
    auto fb = std::async(std::launch::async, [&] { b.End(1); });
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

// ---- the reports each connection owes, in connection order ---------------------------------------------

// Connection 1 ends while a notification of it runs on its receive thread, and connection 2 begins before
// that notification returns: both reports wait for it, and the end of 1 always comes before the opening of 2,
// whoever ends 1 (a thread outside notifications within its deadline, or past it, or a thread inside another
// client's notification).
struct EnderCase {
    const char* name;
    enum How { Waits, PastDeadline, InsideOther } how;
};
// Each way a thread reports: it may wait and does, its deadline has passed, or it runs inside another client's
// notification (where it may not wait).
constexpr EnderCase kEnderCases[] = {{"waits", EnderCase::Waits},
                                     {"past_deadline", EnderCase::PastDeadline},
                                     {"inside_other", EnderCase::InsideOther}};

class ConnectionOrderTest : public ::testing::TestWithParam<EnderCase> {};

TEST_P(ConnectionOrderTest, AnEndedConnectionsEndComesBeforeTheNextConnectionsOpening) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Sequence s, other;
        s.Open(1);
        auto receiver = std::make_unique<HeldNotification>(s, 1);
        s.seq_.ExpectEnd(1);  // the end is announced where the connection is marked ended, before Connect
        std::thread::id ender_id;
        auto ender = std::async(std::launch::async, [&] {
            ender_id = std::this_thread::get_id();
            switch (GetParam().how) {
                case EnderCase::Waits: s.seq_.ReportEnd(1, In(5000ms)); break;
                case EnderCase::PastDeadline: s.seq_.ReportEnd(1, In(10ms)); break;
                case EnderCase::InsideOther: other.Run(1, [&] { s.seq_.ReportEnd(1, In(5000ms)); }); break;
            }
        });
        if (GetParam().how != EnderCase::Waits) {
            ASSERT_EQ(ender.wait_for(2000ms), std::future_status::ready);
        }
        s.seq_.BeginConnection(2);
        auto opener = std::async(std::launch::async, [&] { return s.Opening(2); });
        ASSERT_TRUE(Pending(opener, 20ms)) << "the opening did not wait for the running notification";
        receiver->Release();
        ASSERT_EQ(opener.wait_for(3000ms), std::future_status::ready);
        ASSERT_EQ(ender.wait_for(3000ms), std::future_status::ready);
        EXPECT_TRUE(opener.get());
        EXPECT_EQ(s.Log(), (Log{"2:1", "n:1", "0:1", "2:2"}));
        EXPECT_EQ(s.EndThread(), GetParam().how == EnderCase::Waits ? ender_id : receiver->Id());
    }
}

INSTANTIATE_TEST_SUITE_P(Enders, ConnectionOrderTest,
                         ::testing::ValuesIn(kEnderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection ended before its opening report was made still makes it, first; its end follows, made by the
// ender when it may wait for the opening, else by the thread that makes the opening.
TEST(ReportSequencer, AConnectionEndedBeforeItsOpeningReportStillOpensFirst) {
    for (const EnderCase& c : kEnderCases) {
        SCOPED_TRACE(c.name);
        Sequence s, other;
        s.seq_.BeginConnection(1);
        s.seq_.ExpectEnd(1);
        std::thread::id ender_id;
        auto ender = std::async(std::launch::async, [&] {
            ender_id = std::this_thread::get_id();
            const auto deadline = In(c.how == EnderCase::PastDeadline ? 10ms : 5000ms);
            if (c.how == EnderCase::InsideOther) {
                other.Run(1, [&] {
                    s.seq_.ReportEnd(1, deadline);
                    s.seq_.WaitEndReported(deadline);
                });
            } else {
                s.seq_.ReportEnd(1, deadline);
                s.seq_.WaitEndReported(deadline);
            }
        });
        if (c.how == EnderCase::Waits)
            EXPECT_TRUE(Pending(ender)) << "the end did not wait for the opening";
        else
            ASSERT_EQ(ender.wait_for(2000ms), std::future_status::ready);
        EXPECT_TRUE(s.Log().empty()) << "an end before the opening";
        std::thread::id opener_id;
        auto opener = std::async(std::launch::async, [&] {
            opener_id = std::this_thread::get_id();
            return s.Opening(1);
        });
        ASSERT_EQ(opener.wait_for(3000ms), std::future_status::ready);
        ASSERT_EQ(ender.wait_for(3000ms), std::future_status::ready);
        EXPECT_TRUE(opener.get());
        ASSERT_TRUE(s.WaitLogged(2));
        EXPECT_EQ(s.Log(), (Log{"2:1", "0:1"}));
        EXPECT_EQ(s.EndThread(), c.how == EnderCase::Waits ? ender_id : opener_id);
    }

    // Ended from inside its own opening notification: the end follows it on the same thread.
    Sequence s;
    s.seq_.BeginConnection(1);
    EXPECT_TRUE(s.Opening(1, [&] { s.End(1); }));
    EXPECT_EQ(s.Log(), (Log{"2:1", "0:1"}));
    EXPECT_EQ(s.EndThread(), std::this_thread::get_id());
}

// A failed connection owes its failure report: it comes before the end of a logout made meanwhile and before
// the next connection's opening.
TEST(ReportSequencer, AFailureReportComesBeforeTheEndAndTheNextConnection) {
    Sequence s;
    s.Open(1);
    s.seq_.ExpectFail(1);
    s.seq_.ExpectEnd(1);
    auto ender = std::async(std::launch::async, [&] { s.seq_.ReportEnd(1, In(5000ms)); });
    s.seq_.BeginConnection(2);
    auto opener = std::async(std::launch::async, [&] { return s.Opening(2); });
    EXPECT_TRUE(Pending(ender));
    EXPECT_TRUE(Pending(opener, 1ms));
    EXPECT_TRUE(s.Failure(1));
    ASSERT_EQ(ender.wait_for(3000ms), std::future_status::ready);
    ASSERT_EQ(opener.wait_for(3000ms), std::future_status::ready);
    EXPECT_EQ(s.Log(), (Log{"2:1", "1:1", "0:1", "2:2"}));
    EXPECT_FALSE(s.Failure(2)) << "a failure that was not announced";
}

// ---- waiting for a client to go quiet, and stopping ---------------------------------------------------

TEST(ReportSequencer, WaitIdleUntilWaitsForNotificationsAndCallerReportsOfOtherThreads) {
    Sequence s;
    {
        HeldNotification receiver(s);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.seq_.WaitIdleUntil(In(100ms)));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
        auto idle = std::async(std::launch::async, [&] { return s.seq_.WaitIdleUntil(In(3000ms)); });
        EXPECT_TRUE(Pending(idle));
        receiver.Release();
        EXPECT_TRUE(idle.get());
    }
    Gate inside, release;
    auto caller = std::async(std::launch::async, [&] {
        auto report = [&] {
            inside.Open();
            release.Wait();
        };
        return s.Caller(0, report);
    });
    ASSERT_TRUE(inside.Wait());
    EXPECT_FALSE(s.seq_.WaitIdleUntil(In(50ms))) << "a caller report of another thread was not waited for";
    release.Open();
    EXPECT_TRUE(caller.get());
    EXPECT_TRUE(s.seq_.WaitIdleUntil(In(3000ms)));
    // This thread's own caller report is not waited for.
    bool idle_inside = false;
    auto own = [&] { idle_inside = s.seq_.WaitIdleUntil(In(3000ms)); };
    s.Caller(0, own);
    EXPECT_TRUE(idle_inside);
}

TEST(ReportSequencer, StopDropsWhatIsOwedAndWaitsForOtherThreadsOnly) {
    Sequence s;
    s.Open(1);
    HeldNotification receiver(s);
    s.End(1, 10ms);  // handed over to the receiver
    s.seq_.BeginConnection(2);
    s.seq_.BeginStop();
    auto idle = std::async(std::launch::async, [&] { s.seq_.WaitIdle(); });
    EXPECT_TRUE(Pending(idle, 100ms)) << "Stop did not wait for the notification";
    receiver.Release();
    EXPECT_EQ(idle.wait_for(3000ms), std::future_status::ready);
    EXPECT_EQ(s.Ends(), 0) << "a report made after Stop";
    s.seq_.WaitEndReported(In(5000ms));  // nothing left to wait for
    EXPECT_FALSE(s.Opening(2)) << "an opening after Stop";
    bool ran = false;
    EXPECT_FALSE(s.Run(2, [&] { ran = true; }));
    auto report = [&] { ran = true; };
    EXPECT_FALSE(s.Caller(2, report));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(s.seq_.Stopped());
    EXPECT_EQ(s.Log(), (Log{"2:1", "n:1"}));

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

// ---- caller reports take the client's turn -------------------------------------------------------------

// A caller report made while a notification of its client runs on another thread: it never runs beside it. A
// thread outside all notifications waits and makes it itself; past its deadline, or from inside another
// client's notification (where it may not wait), it is made by the running thread right after the
// notification; an end of its connection handed over meanwhile comes first (the call's status then follows
// the connection's end).
TEST(ReportSequencer, ACallerReportWaitsForTheRunningNotificationOrIsHandedToIt) {
    for (const EnderCase& c : kEnderCases) {
        SCOPED_TRACE(c.name);
        Sequence s, other;
        s.Open(1);
        auto receiver = std::make_unique<HeldNotification>(s, 1);
        std::atomic<bool> beside{false};
        std::thread::id maker;
        auto body = [&] {
            maker = std::this_thread::get_id();
            beside = s.Log().size() < 2;  // "n:1" is logged once the running notification returned
        };
        std::thread::id caller_id;
        auto caller = std::async(std::launch::async, [&] {
            caller_id = std::this_thread::get_id();
            switch (c.how) {
                case EnderCase::Waits: return s.Caller(1, body, 5000ms);
                case EnderCase::PastDeadline: return s.Caller(1, body, 50ms);
                case EnderCase::InsideOther: {
                    bool made = false;
                    other.Run(1, [&] { made = s.Caller(1, body, 5000ms); });
                    return made;
                }
            }
            return false;
        });
        if (c.how == EnderCase::Waits) {
            EXPECT_TRUE(Pending(caller)) << "the caller report did not wait for the running notification";
        } else {
            ASSERT_EQ(caller.wait_for(2000ms), std::future_status::ready);
            s.End(1, 10ms);  // handed to the running thread as well
        }
        EXPECT_EQ(s.Log(), (Log{"2:1"})) << "a caller report ran beside the running notification";
        receiver->Release();
        ASSERT_EQ(caller.wait_for(3000ms), std::future_status::ready);
        EXPECT_TRUE(caller.get());
        EXPECT_FALSE(beside.load());
        if (c.how == EnderCase::Waits) {
            EXPECT_EQ(s.Log(), (Log{"2:1", "n:1", "c:1"}));
            EXPECT_EQ(maker, caller_id);
        } else {
            ASSERT_TRUE(s.WaitEnds(1));
            EXPECT_EQ(s.Log(), (Log{"2:1", "n:1", "0:1", "c:1"}));
            EXPECT_EQ(maker, receiver->Id());
        }
    }
}

// A caller report belongs to the connection that was current when it was announced: it comes after that
// connection's opening and failure reports, and before the opening of a newer connection.
TEST(ReportSequencer, ACallerReportKeepsItsConnectionsPlace) {
    {
        Sequence s;
        s.seq_.BeginConnection(1);
        s.seq_.ExpectFail(1);
        auto caller = std::async(std::launch::async, [&] { return s.Caller(1); });
        EXPECT_TRUE(Pending(caller)) << "a caller report before its connection's opening";
        EXPECT_TRUE(s.Opening(1));
        EXPECT_TRUE(Pending(caller)) << "a caller report before its connection's failure";
        EXPECT_TRUE(s.Failure(1));
        ASSERT_EQ(caller.wait_for(3000ms), std::future_status::ready);
        EXPECT_TRUE(caller.get());
        EXPECT_EQ(s.Log(), (Log{"2:1", "1:1", "c:1"}));
    }
    {
        // Announced for connection 1; connection 2 begins before the report is made.
        Sequence s;
        s.Open(1);
        s.End(1);
        s.seq_.ExpectCaller(1);
        s.seq_.BeginConnection(2);
        auto opener = std::async(std::launch::async, [&] { return s.Opening(2); });
        EXPECT_TRUE(Pending(opener)) << "a newer connection's opening before an announced caller report";
        auto report = [&] { s.Log("c:1"); };
        EXPECT_TRUE(s.seq_.RunOnCaller(1, report, In(3000ms)));
        ASSERT_EQ(opener.wait_for(3000ms), std::future_status::ready);
        EXPECT_EQ(s.Log(), (Log{"2:1", "0:1", "c:1", "2:2"}));

        // Withdrawn: the next opening goes on at once.
        s.seq_.ExpectCaller(2);
        s.seq_.BeginConnection(3);
        auto third = std::async(std::launch::async, [&] { return s.Opening(3); });
        EXPECT_TRUE(Pending(third));
        s.seq_.DropCaller(2);
        ASSERT_EQ(third.wait_for(3000ms), std::future_status::ready);
        EXPECT_EQ(s.Log().back(), "2:3");
    }
}
