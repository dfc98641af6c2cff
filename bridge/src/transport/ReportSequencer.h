// The order of one push client's notifications, and every thread's view of the notifications it runs.
//
// One notification of a client runs at a time. The end of a connection is reported exactly once, after any
// notification of that connection that is running, and nothing of that connection is notified after it (Run
// checks, under the sequence, that its connection is still open). Where the end report is made:
//   - when no notification of the client runs: on the thread that ended the connection;
//   - when that thread runs a notification of the client itself: right after its outermost one returns;
//   - when another thread runs one: a thread that runs any notification (of any client; the view is
//     process-wide) never waits for it, and hands the report over to the running thread, which makes it right
//     after its notification returns. A thread that runs none waits for it, at most the wait bound it gives,
//     and hands the report over after that.
// No thread waits for a sequence that it holds, and no thread inside a notification waits for another one.
//
// The client announces an end (ExpectEnd) in the same step that marks its connection ended, so that a thread
// finding the connection ended can wait for its report (WaitEndReported).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>

// A callable passed by reference, without copying or allocating; valid while the callable lives.
class NotifyFn {
public:
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, NotifyFn>::value>>
    NotifyFn(F& f) : _fn(&NotifyFn::call<F>), _ctx(&f) {}  // NOLINT: implicit on purpose
    NotifyFn(void (*fn)(void*), void* ctx) : _fn(fn), _ctx(ctx) {}
    void operator()() const { _fn(_ctx); }

private:
    template <class F>
    static void call(void* ctx) { (*static_cast<F*>(ctx))(); }
    void (*_fn)(void*);
    void* _ctx;
};

// Same for a check that answers true or false.
class CheckFn {
public:
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, CheckFn>::value>>
    CheckFn(F& f) : _fn(&CheckFn::call<F>), _ctx(&f) {}  // NOLINT: implicit on purpose
    bool operator()() const { return _fn(_ctx); }

private:
    template <class F>
    static bool call(void* ctx) { return (*static_cast<F*>(ctx))(); }
    bool (*_fn)(void*);
    void* _ctx;
};

class ReportSequencer {
public:
    // report_end makes the end report (the client's ps_disconnect notification); it runs as a notification.
    explicit ReportSequencer(NotifyFn report_end);
    ~ReportSequencer() = default;
    ReportSequencer(const ReportSequencer&) = delete;
    ReportSequencer& operator=(const ReportSequencer&) = delete;

    // Runs notify as a notification of connection gen: after a notification running on another thread, and
    // only while open() (checked under the sequence) says the connection goes on. False when it did not run.
    bool Run(uint64_t gen, CheckFn open, NotifyFn notify);

    // Announces the end report of a connection; call it where the connection is marked ended.
    void ExpectEnd();
    // Makes the announced end report as the rules above say.
    void ReportEnd(std::chrono::milliseconds wait_bound);
    // Outside all notifications: waits until every announced end was reported, or the bound has passed, or
    // Stop. Inside a notification it returns at once (the report may be this thread's own, or another's that
    // this thread may not wait for).
    void WaitEndReported(std::chrono::milliseconds wait_bound);

    // From now on nothing is notified, and end reports not made yet are dropped.
    void BeginStop();
    // Waits until no notification of the client runs on another thread (one running on the calling thread
    // excluded). Call BeginStop first.
    void WaitIdle();

    // True while the calling thread runs a notification of this client; gen is then that of the outermost.
    bool InsideOwn(uint64_t* gen = nullptr) const;
    // True while the calling thread runs a notification of any client, or a report of the caller's own
    // thread marked with CallerReport.
    static bool InsideAny();

    // One notification running on a thread; the thread's frames are linked innermost first.
    struct Frame {
        const ReportSequencer* seq;  // null: a report of the caller's own thread
        uint64_t gen;
        Frame* outer;
    };

    // Marks the calling thread as running a notification that no sequence orders (a status reported on the
    // caller's thread before a call returns): calls made inside it never wait for another notification.
    class CallerReport {
    public:
        CallerReport();
        ~CallerReport();
        CallerReport(const CallerReport&) = delete;
        CallerReport& operator=(const CallerReport&) = delete;

    private:
        Frame _frame;
    };

private:
    // Runs fn as a notification of connection gen; the caller holds the sequence.
    void runHeld(uint64_t gen, NotifyFn fn);
    // Gives the sequence up (one level); the last level first makes the end reports handed over.
    void release(std::unique_lock<std::mutex>& lk);
    void reportHeld(std::unique_lock<std::mutex>& lk);
    bool heldHere() const { return _depth > 0 && _owner == std::this_thread::get_id(); }

    NotifyFn _report_end;
    mutable std::mutex _m;
    std::condition_variable _cv;
    std::thread::id _owner;  // the thread holding the sequence
    int _depth = 0;          // its notifications of this client (nested ones included)
    int _handed = 0;         // end reports handed over to the holder
    int _expected = 0;       // end reports announced and not made yet
    bool _stopped = false;
};
