#include "ReportSequencer.h"

#include <iterator>

namespace {

// The notifications the calling thread runs, innermost first (all clients of the process).
thread_local ReportSequencer::Frame* tl_innermost = nullptr;

void push_frame(ReportSequencer::Frame& f) {
    f.outer = tl_innermost;
    tl_innermost = &f;
}

void pop_frame(ReportSequencer::Frame& f) { tl_innermost = f.outer; }

}  // namespace

ReportSequencer::ReportSequencer(NotifyFn report_end) : _report_end(report_end) {}

// ---------------------------------------------------------------------------------------------------------
// Where the calling thread is

bool ReportSequencer::InsideAny() { return tl_innermost != nullptr; }

bool ReportSequencer::InsideOwn(uint64_t* gen) const {
    bool inside = false;
    uint64_t outer_gen = 0;
    for (const Frame* f = tl_innermost; f; f = f->outer) {
        if (f->seq != this) continue;
        inside = true;
        if (!f->on_caller) outer_gen = f->gen;
    }
    if (inside && gen) *gen = outer_gen;
    return inside;
}

// ---------------------------------------------------------------------------------------------------------
// What the connections owe

ReportSequencer::Conn* ReportSequencer::find(uint64_t gen) {
    for (Conn& c : _conns)
        if (c.gen == gen) return &c;
    return nullptr;
}

const ReportSequencer::Conn* ReportSequencer::find(uint64_t gen) const {
    for (const Conn& c : _conns)
        if (c.gen == gen) return &c;
    return nullptr;
}

ReportSequencer::Conn& ReportSequencer::findOrAdd(uint64_t gen) {
    if (Conn* c = find(gen)) return *c;
    auto it = _conns.begin();
    while (it != _conns.end() && it->gen < gen) ++it;
    return *_conns.insert(it, Conn{gen, false, false, End::None, 0});
}

bool ReportSequencer::owedBefore(uint64_t gen) const {
    for (const Conn& c : _conns) {
        if (c.gen >= gen) break;
        if (c.opening_owed || c.failure_owed || c.callers_owed > 0 || (c.end != End::None && c.end != End::Made))
            return true;
    }
    return false;
}

bool ReportSequencer::endReady(const Conn& c) const {
    return !c.opening_owed && !c.failure_owed && !owedBefore(c.gen);
}

bool ReportSequencer::callerReady(uint64_t gen) const {
    // After the connection's own reports, its end included when that is owed: a call that found the
    // connection ended reports after its end (its end never waits for caller reports).
    const Conn* c = find(gen);
    return (!c || (!c->opening_owed && !c->failure_owed && (c->end == End::None || c->end == End::Made))) &&
           !owedBefore(gen);
}

void ReportSequencer::prune() {
    // A connection is forgotten once it owes nothing and nothing more can be owed: its end was reported, or a
    // newer connection took its place.
    for (auto it = _conns.begin(); it != _conns.end();) {
        const bool last = std::next(it) == _conns.end();
        const bool done = !it->opening_owed && !it->failure_owed && it->callers_owed == 0 &&
                          (it->end == End::Made || (it->end == End::None && !last));
        it = done ? _conns.erase(it) : std::next(it);
    }
}

void ReportSequencer::BeginConnection(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_m);
    if (_stopped) return;
    findOrAdd(gen).opening_owed = true;
    prune();
}

void ReportSequencer::ExpectFail(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_m);
    if (_stopped) return;
    findOrAdd(gen).failure_owed = true;
}

void ReportSequencer::ExpectEnd(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_m);
    if (_stopped) return;
    Conn& c = findOrAdd(gen);
    if (c.end == End::None) c.end = End::Expected;
}

// ---------------------------------------------------------------------------------------------------------
// Holding the sequence

bool ReportSequencer::busyElsewhere() const { return _depth > 0 && _owner != std::this_thread::get_id(); }

void ReportSequencer::take() {
    _owner = std::this_thread::get_id();
    ++_depth;
}

void ReportSequencer::runHeld(uint64_t gen, NotifyFn fn) {
    Frame frame{this, gen, false, nullptr};
    push_frame(frame);
    fn();
    pop_frame(frame);
}

void ReportSequencer::makeEnd(std::unique_lock<std::mutex>& lk, uint64_t gen) {
    if (Conn* c = find(gen)) c->end = End::Making;
    lk.unlock();
    runHeld(gen, _report_end);
    lk.lock();
    if (Conn* c = find(gen)) c->end = End::Made;
    prune();
    _cv.notify_all();
}

void ReportSequencer::runCallerReport(const CallerReport& report) {
    Frame frame{this, 0, true, nullptr};
    push_frame(frame);
    report();
    pop_frame(frame);
}

void ReportSequencer::release(std::unique_lock<std::mutex>& lk) {
    // What was handed over follows the outermost notification, still under the sequence, each report as soon
    // as it is due: caller reports, then end reports.
    while (_depth == 1 && !_stopped) {
        auto handed = _handed_reports.begin();
        while (handed != _handed_reports.end() && !callerReady(handed->gen)) ++handed;
        if (handed != _handed_reports.end()) {
            const HandedReport h = std::move(*handed);
            _handed_reports.erase(handed);
            lk.unlock();
            runCallerReport(h.report);
            lk.lock();
            callerMade(h.gen);
            continue;
        }
        const Conn* due = nullptr;
        for (const Conn& c : _conns) {
            if (c.end == End::Handed && endReady(c)) {
                due = &c;
                break;
            }
        }
        if (!due) break;
        makeEnd(lk, due->gen);
    }
    if (--_depth > 0) return;
    _owner = std::thread::id();
    prune();
    _cv.notify_all();
}

// ---------------------------------------------------------------------------------------------------------
// Notifications

bool ReportSequencer::Run(uint64_t gen, CheckFn open, NotifyFn notify) {
    std::unique_lock<std::mutex> lk(_m);
    // Only an end report runs on another thread meanwhile, or a notification this thread waits for as the
    // receive thread; neither waits for this thread.
    if (!heldHere()) _cv.wait(lk, [this] { return _depth == 0 || _stopped; });
    if (_stopped) return false;
    take();
    lk.unlock();
    const bool run = open();
    if (run) runHeld(gen, notify);
    lk.lock();
    release(lk);
    return run;
}

bool ReportSequencer::runOwed(uint64_t gen, bool opening, NotifyFn notify) {
    std::unique_lock<std::mutex> lk(_m);
    auto owed = [&] {
        const Conn* c = find(gen);
        return c && (opening ? c->opening_owed : c->failure_owed);
    };
    if (!heldHere())
        _cv.wait(lk, [&] { return _stopped || !owed() || (_depth == 0 && !owedBefore(gen)); });
    if (_stopped || !owed()) return false;
    take();
    lk.unlock();
    runHeld(gen, notify);
    lk.lock();
    // Made before the sequence is given up, so that an end handed over meanwhile follows at once.
    if (Conn* c = find(gen)) (opening ? c->opening_owed : c->failure_owed) = false;
    release(lk);
    return true;
}

bool ReportSequencer::RunOpening(uint64_t gen, NotifyFn notify) { return runOwed(gen, true, notify); }

bool ReportSequencer::RunFailure(uint64_t gen, NotifyFn notify) { return runOwed(gen, false, notify); }

void ReportSequencer::ExpectCaller(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_m);
    if (_stopped) return;
    ++findOrAdd(gen).callers_owed;
}

void ReportSequencer::callerMade(uint64_t gen) {
    if (Conn* c = find(gen))
        if (c->callers_owed > 0) --c->callers_owed;
    prune();
    _cv.notify_all();
}

void ReportSequencer::DropCaller(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_m);
    callerMade(gen);
}

bool ReportSequencer::RunOnCaller(uint64_t gen, CallerReport report, Deadline deadline) {
    std::unique_lock<std::mutex> lk(_m);
    if (_stopped) return false;
    if (!heldHere()) {
        auto turn = [&] { return _depth == 0 && callerReady(gen); };
        if (!turn()) {
            // Outside all notifications this thread waits for its turn until the deadline; inside one it may
            // not wait. Either way the thread that makes the last report before this one makes it otherwise.
            if (!InsideAny()) _cv.wait_until(lk, deadline, [&] { return _stopped || turn(); });
            if (_stopped) return false;
            if (!turn()) {
                _handed_reports.push_back(HandedReport{gen, std::move(report)});
                return true;
            }
        }
    }
    take();
    lk.unlock();
    runCallerReport(report);
    lk.lock();
    callerMade(gen);
    release(lk);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The end report

void ReportSequencer::ReportEnd(uint64_t gen, Deadline deadline) {
    std::unique_lock<std::mutex> lk(_m);
    auto expected = [&]() -> Conn* {
        Conn* c = find(gen);
        return (c && c->end == End::Expected && !_stopped) ? c : nullptr;
    };
    Conn* c = expected();
    if (!c) return;  // dropped by a stop, or not announced
    if (heldHere()) {
        c->end = End::Handed;  // made when this thread's outermost notification returns
        return;
    }
    bool turn = _depth == 0 && endReady(*c);
    if (!turn) {
        // Inside a notification this thread may not wait for another one; outside, it waits until the
        // deadline. Either way the thread that makes the last report before this one makes it otherwise.
        if (InsideAny()) {
            c->end = End::Handed;
            return;
        }
        turn = _cv.wait_until(lk, deadline, [&] {
            const Conn* x = expected();
            return !x || (_depth == 0 && endReady(*x));
        });
        c = expected();
        if (!c) return;
        if (!turn) {
            c->end = End::Handed;
            return;
        }
    }
    take();
    makeEnd(lk, gen);
    release(lk);
}

void ReportSequencer::WaitEndReported(Deadline deadline) {
    if (InsideAny()) return;
    std::unique_lock<std::mutex> lk(_m);
    _cv.wait_until(lk, deadline, [this] {
        if (_stopped) return true;
        for (const Conn& c : _conns)
            if (c.end != End::None && c.end != End::Made) return false;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------------------
// Stopping

void ReportSequencer::BeginStop() {
    std::lock_guard<std::mutex> lk(_m);
    _stopped = true;
    _stopped_flag.store(true);
    _handed_reports.clear();
    for (Conn& c : _conns) {
        c.opening_owed = c.failure_owed = false;
        c.callers_owed = 0;
        if (c.end == End::Expected || c.end == End::Handed) c.end = End::Made;
    }
    prune();
    _cv.notify_all();
}

void ReportSequencer::WaitIdle() {
    std::unique_lock<std::mutex> lk(_m);
    _cv.wait(lk, [this] { return !busyElsewhere(); });
}

bool ReportSequencer::WaitIdleUntil(Deadline deadline) {
    std::unique_lock<std::mutex> lk(_m);
    return _cv.wait_until(lk, deadline, [this] { return !busyElsewhere(); });
}
