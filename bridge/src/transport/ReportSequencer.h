// The order of one push client's notifications, and every rule of who may wait for which notification.
//
// One notification of a client runs at a time (the thread running it "holds the sequence"). The reports of
// one connection come in this order: its opening report (status 2) first, whatever happens meanwhile; then
// what its receive thread notifies while the connection is open (Run checks that under the sequence); its
// failure report (status 1) when it failed; and its end report (status 0) once, last. Every report a
// connection owes is made before any notification of a newer connection of the same client.
//
// The end report is made by the thread that ended the connection where it may wait for what comes before it;
// otherwise it is handed over, and the thread that makes the last report before it makes it right after
// (the running notification's thread, or the connection's receive thread after its opening or failure
// report). A caller report (a status that a call reports on the caller's thread before it returns) belongs to
// the connection that was current when the call decided to make it, and takes the client's turn like the
// other reports: after that connection's opening and failure reports (and its end report, when that is owed
// already) and everything older connections owe, before any report of a newer connection, never beside
// another notification of the client. An end report never waits for caller reports. When it may not
// wait for its turn, it is handed over the same way as an end report: the thread that makes the last report
// before it makes it right after. Who waits, for a thread inside which notification ("X": the client whose
// call it is; "Y": any other client):
//
// | calling thread               | end of X's connection        | caller report of X       | WaitEndReported | WaitIdleUntil (free of X) | WaitIdle (Stop of X)  | notification of X   |
// |------------------------------|------------------------------|--------------------------|-----------------|---------------------------|-----------------------|---------------------|
// | outside all notifications    | waits for X's running one    | waits for X's running    | waits, until    | waits for X's running     | waits for X's running | waits for X's       |
// |                              | and X's earlier reports,     | one and X's earlier      | the deadline    | ones, until the deadline  | ones, without bound   | running one and     |
// |                              | until the deadline; after it | reports, until the       |                 |                           |                       | X's earlier reports |
// |                              | the report is handed over    | deadline; after it the   |                 |                           |                       | (receive thread)    |
// |                              |                              | report is handed over    |                 |                           |                       |                     |
// | inside a notification of X   | never waits: made after the  | runs nested, at once     | returns at once | not called (refused)      | never waits for its   | runs nested, at     |
// |                              | outermost one returns        |                          |                 |                           | own notification      | once                |
// | inside a notification of Y   | never waits: made here when  | never waits: made here   | returns at once | returns at once (handed   | not called            | (X's own threads    |
// |                              | nothing of X runs and X owes | when nothing of X runs   |                 | over: the caller frees X  |                       | only)               |
// |                              | nothing before it, else      | and X owes nothing       |                 | on a thread of its own)   |                       |                     |
// |                              | handed over                  | before it, else handed   |                 |                           |                       |                     |
// |                              |                              | over                     |                 |                           |                       |                     |
//
// No thread waits for a sequence that it holds, and no thread inside a notification waits for another one.
// The waits without bound wait only for the user's own code (a notification that does not return).
//
// A client announces each report a connection owes in the same step that decides it: BeginConnection where
// the connection is made current, ExpectFail where it is marked failed, ExpectEnd where it is marked ended,
// ExpectCaller where a call reads the state it decides on (and DropCaller when it reports nothing after all).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
    using Deadline = std::chrono::steady_clock::time_point;

    // report_end makes the end report (the client's ps_disconnect notification); it runs as a notification.
    explicit ReportSequencer(NotifyFn report_end);
    ~ReportSequencer() = default;
    ReportSequencer(const ReportSequencer&) = delete;
    ReportSequencer& operator=(const ReportSequencer&) = delete;

    // ---- the reports of a connection ----
    // Connection gen (increasing) begins: it owes its opening report.
    void BeginConnection(uint64_t gen);
    // Connection gen failed: it owes its failure report.
    void ExpectFail(uint64_t gen);
    // Connection gen ended: it owes its end report (gen 0: before any connection).
    void ExpectEnd(uint64_t gen);

    // The opening report of connection gen, made after every report owed by older connections, also when gen
    // has ended meanwhile. False when nothing was notified (stopped).
    bool RunOpening(uint64_t gen, NotifyFn notify);
    // The failure report of connection gen, announced with ExpectFail. False when nothing was notified.
    bool RunFailure(uint64_t gen, NotifyFn notify);
    // Runs notify as a notification of connection gen: after a notification running on another thread, and
    // only while open() (checked under the sequence) says the connection goes on. False when it did not run.
    bool Run(uint64_t gen, CheckFn open, NotifyFn notify);
    // Makes the end report of connection gen, announced with ExpectEnd, as the table above says; a thread
    // outside all notifications waits for its turn until deadline.
    void ReportEnd(uint64_t gen, Deadline deadline);
    // Outside all notifications: waits until every announced end was reported, or deadline, or stop. Inside
    // a notification it returns at once (the report may be this thread's own, or another's that this thread
    // may not wait for).
    void WaitEndReported(Deadline deadline);

    // ---- reports on the caller's thread ----
    // A call may report a status of connection gen (the current one when it read the state): announced with
    // ExpectCaller, then made with RunOnCaller or withdrawn with DropCaller, once per announcement.
    void ExpectCaller(uint64_t gen);
    void DropCaller(uint64_t gen);
    // The caller report: report runs as a notification of this client (calls made inside it count as made
    // inside this client's notification), on the calling thread when its turn comes, or, as the table above
    // says, on the thread that makes the last report before it, right after that; a thread outside all
    // notifications waits for its turn until deadline. report is kept until then (it owns what it reports).
    // False when stopped: nothing is notified, now or later.
    using CallerReport = std::function<void()>;
    bool RunOnCaller(uint64_t gen, CallerReport report, Deadline deadline);

    // ---- stopping ----
    // From now on nothing is notified, and reports not made yet are dropped.
    void BeginStop();
    bool Stopped() const { return _stopped_flag.load(); }
    // Waits until no notification of the client runs on another thread (those of the calling thread
    // excluded). Call BeginStop first.
    void WaitIdle();
    // Same, until deadline; false when one still runs then. Outside all notifications only.
    bool WaitIdleUntil(Deadline deadline);

    // ---- where the calling thread is ----
    // True while the calling thread runs a notification of this client; gen is then that of the outermost
    // one a sequence orders (0 when there is none).
    bool InsideOwn(uint64_t* gen = nullptr) const;
    // True while the calling thread runs a notification of any client.
    static bool InsideAny();

    // One notification running on a thread; the thread's frames are linked innermost first.
    struct Frame {
        const ReportSequencer* seq;
        uint64_t gen;
        bool on_caller;  // a caller report: no connection orders it
        Frame* outer;
    };

private:
    enum class End { None, Expected, Handed, Making, Made };
    struct Conn {
        uint64_t gen;
        bool opening_owed;
        bool failure_owed;
        End end;
        int callers_owed;  // caller reports announced and not made or withdrawn yet
    };
    struct HandedReport {
        uint64_t gen;
        CallerReport report;
    };

    Conn* find(uint64_t gen);
    const Conn* find(uint64_t gen) const;
    Conn& findOrAdd(uint64_t gen);
    // Some connection older than gen still owes a report.
    bool owedBefore(uint64_t gen) const;
    // The end of c may be reported now (nothing it owes comes before it).
    bool endReady(const Conn& c) const;
    // A caller report of gen may be made now (its opening and failure reports, an end announced, and older
    // connections' reports are made).
    bool callerReady(uint64_t gen) const;
    // One caller report of gen was made.
    void callerMade(uint64_t gen);
    void prune();
    bool busyElsewhere() const;
    // Takes the sequence (the caller checked it is free or held here).
    void take();
    // Runs fn as a notification of connection gen; the caller holds the sequence, and not _m.
    void runHeld(uint64_t gen, NotifyFn fn);
    // Makes the end report of gen under the sequence (lk is released meanwhile).
    void makeEnd(std::unique_lock<std::mutex>& lk, uint64_t gen);
    // Gives the sequence up (one level); the last level first makes the caller reports and the end reports
    // handed over that are due.
    void release(std::unique_lock<std::mutex>& lk);
    // Runs a caller report under the sequence (held here; not _m).
    void runCallerReport(const CallerReport& report);
    // The opening or failure report of gen.
    bool runOwed(uint64_t gen, bool opening, NotifyFn notify);
    bool heldHere() const { return _depth > 0 && _owner == std::this_thread::get_id(); }

    NotifyFn _report_end;
    mutable std::mutex _m;
    std::condition_variable _cv;
    std::thread::id _owner;   // the thread holding the sequence
    int _depth = 0;           // its notifications of this client (nested ones included)
    std::deque<Conn> _conns;  // connections that owe reports, or the current one; oldest first
    std::deque<HandedReport> _handed_reports;  // caller reports handed over, in the order they were handed
    bool _stopped = false;
    std::atomic<bool> _stopped_flag{false};
};
