#include "ReportSequencer.h"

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

ReportSequencer::CallerReport::CallerReport() : _frame{nullptr, 0, nullptr} { push_frame(_frame); }

ReportSequencer::CallerReport::~CallerReport() { pop_frame(_frame); }

bool ReportSequencer::InsideAny() { return tl_innermost != nullptr; }

bool ReportSequencer::InsideOwn(uint64_t* gen) const {
    const Frame* outermost = nullptr;
    for (const Frame* f = tl_innermost; f; f = f->outer)
        if (f->seq == this) outermost = f;
    if (outermost && gen) *gen = outermost->gen;
    return outermost != nullptr;
}

void ReportSequencer::runHeld(uint64_t gen, NotifyFn fn) {
    Frame frame{this, gen, nullptr};
    push_frame(frame);
    fn();
    pop_frame(frame);
}

bool ReportSequencer::Run(uint64_t gen, CheckFn open, NotifyFn notify) {
    std::unique_lock<std::mutex> lk(_m);
    if (!heldHere()) {
        // Only an end report runs on another thread meanwhile; it never waits for this thread.
        _cv.wait(lk, [this] { return _depth == 0 || _stopped; });
        if (_stopped) return false;
        _owner = std::this_thread::get_id();
    }
    if (_stopped) return false;
    ++_depth;
    lk.unlock();
    const bool run = open();
    if (run) runHeld(gen, notify);
    lk.lock();
    release(lk);
    return run;
}

void ReportSequencer::ExpectEnd() {
    std::lock_guard<std::mutex> lk(_m);
    ++_expected;
}

void ReportSequencer::reportHeld(std::unique_lock<std::mutex>& lk) {
    lk.unlock();
    runHeld(0, _report_end);
    lk.lock();
    --_expected;
    _cv.notify_all();
}

void ReportSequencer::release(std::unique_lock<std::mutex>& lk) {
    // The end reports handed over follow the outermost notification, still under the sequence.
    while (_depth == 1 && _handed > 0 && !_stopped) {
        --_handed;
        reportHeld(lk);
    }
    if (--_depth > 0) return;
    _owner = std::thread::id();
    if (_stopped) {
        _expected -= _handed;
        _handed = 0;
    }
    _cv.notify_all();
}

void ReportSequencer::ReportEnd(std::chrono::milliseconds wait_bound) {
    std::unique_lock<std::mutex> lk(_m);
    if (_stopped) {
        --_expected;
        _cv.notify_all();
        return;
    }
    if (heldHere()) {
        ++_handed;  // made when this thread's outermost notification returns
        return;
    }
    if (_depth > 0) {
        // Another thread runs a notification. Inside one this thread may not wait for it; outside, it waits
        // at most the bound. Either way the running thread makes the report after its notification otherwise.
        if (InsideAny() || !_cv.wait_for(lk, wait_bound, [this] { return _depth == 0 || _stopped; })) {
            ++_handed;
            return;
        }
        if (_stopped) {
            --_expected;
            _cv.notify_all();
            return;
        }
    }
    _owner = std::this_thread::get_id();
    _depth = 1;
    reportHeld(lk);
    release(lk);
}

void ReportSequencer::WaitEndReported(std::chrono::milliseconds wait_bound) {
    if (InsideAny()) return;
    std::unique_lock<std::mutex> lk(_m);
    _cv.wait_for(lk, wait_bound, [this] { return _expected == 0 || _stopped; });
}

void ReportSequencer::BeginStop() {
    std::lock_guard<std::mutex> lk(_m);
    _stopped = true;
    _cv.notify_all();
}

void ReportSequencer::WaitIdle() {
    std::unique_lock<std::mutex> lk(_m);
    _cv.wait(lk, [this] { return _depth == 0 || heldHere(); });
}
