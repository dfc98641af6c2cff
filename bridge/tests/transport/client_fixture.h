// Shared helpers of the transport tests: a PushClient that records its notifications.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PushClient.h"
#include "PushSim.h"

// Turns the callbacks of a PushClient into a list of events that a test can wait on and inspect.
// OnData and OnStatus copy what they are handed into an Event; push stamps it, appends it under
// the mutex and wakes the waiters. The wait methods run a predicate over the whole list, so an
// event that arrived before the wait began still counts. Tests read copies of the list and can go
// on looking at them while callbacks add more. The heartbeat guard works through static calls of
// PushClient, so its timings are not tied to one client object.
struct Event {
    bool is_data = false;
    PushStatus status = ps_none;
    std::string info;  // status-specific bytes
    uint16_t data_type = 0;
    std::string body;
    int64_t request_id = 0;
    std::thread::id thread;  // the thread that reported it
    std::chrono::steady_clock::time_point at;  // when it was reported
};

class RecordingClient : public PushClient {
public:
    // Stops the client while the list, mutex and hooks still exist. Left to the base destructor,
    // the stop would come after they are destroyed.
    ~RecordingClient() override { Stop(); }

    void OnData(PushClient* sender, PACKAGE_REC* d) override {
        EXPECT_EQ(sender, this);
        Event e;
        e.is_data = true;
        e.data_type = d->data_type;
        // Copied by length, so zero bytes in the body are kept.
        e.body.assign(d->p_body, d->body_len);
        e.request_id = d->request_id;
        e.thread = std::this_thread::get_id();
        // The data hook runs before the event is listed, so it has returned by the time WaitData
        // can see the packet. OnStatus does the reverse: a waiter may wake before status_hook has
        // run.
        if (data_hook) data_hook(d);
        push(e);
    }

    void OnStatus(PushClient* sender, PushStatus status, char* info) override {
        EXPECT_EQ(sender, this);
        Event e;
        e.status = status;
        e.thread = std::this_thread::get_id();
        if (info) {
            // The fixed lengths copy binary bytes that may contain zeros; any other status is read
            // as a zero-terminated string.
            switch (status) {
                case ps_connected: e.info.assign(info, 16); break;
                case ps_heartbeat:
                case ps_ack_requestid: e.info.assign(info, 8); break;
                default: e.info = info; break;
            }
        }
        push(e);
        if (status_hook) status_hook(status);
    }

    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lk(mu_);
        // The predicate runs with mu_ held, so it must look only at the vector it is given:
        // calling Events() or CountStatus() from it would lock the mutex twice.
        return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
    }
    // Counts from the client's construction, not from this call: to wait for a second
    // ps_connected, pass count 2.
    bool WaitStatus(PushStatus s, int count = 1, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return WaitFor([&](const std::vector<Event>& ev) { return Count(ev, s) >= count; }, timeout);
    }
    bool WaitData(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return WaitFor([&](const std::vector<Event>& ev) { return DataOf(ev).size() >= count; }, timeout);
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lk(mu_);
        return events_;
    }
    std::vector<PushStatus> Statuses() {
        std::vector<PushStatus> out;
        for (const auto& e : Events())
            if (!e.is_data) out.push_back(e.status);
        return out;
    }
    std::vector<Event> Data() { return DataOf(Events()); }
    int CountStatus(PushStatus s) { return Count(Events(), s); }

    static int Count(const std::vector<Event>& ev, PushStatus s) {
        int n = 0;
        for (const auto& e : ev)
            if (!e.is_data && e.status == s) ++n;
        return n;
    }
    static std::vector<Event> DataOf(const std::vector<Event>& ev) {
        std::vector<Event> out;
        for (const auto& e : ev)
            if (e.is_data) out.push_back(e);
        return out;
    }

    std::function<void(PushStatus)> status_hook;
    std::function<void(PACKAGE_REC*)> data_hook;

    // Exposed for tests.
    using PushClient::_user_no;
    int Socket() { return _sock_num; }

private:
    void push(Event e) {
        // Stamped before the lock is taken, so time spent waiting for the mutex does not count.
        e.at = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lk(mu_);
            events_.push_back(e);
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Heartbeat timings short enough for tests; restored afterwards.
class FastHeartbeat {
public:
    explicit FastHeartbeat(std::chrono::milliseconds interval = std::chrono::milliseconds(100), std::chrono::milliseconds poll = std::chrono::milliseconds(25)) {
        PushClient::HeartbeatTiming t;
        t.interval = interval;
        t.poll = poll;
        PushClient::SetHeartbeatTimingForTesting(t);
    }
    // Puts back the defaults, not the timings found at construction, so an inner guard's end also
    // cancels an outer one.
    ~FastHeartbeat() { PushClient::SetHeartbeatTimingForTesting(PushClient::DefaultHeartbeatTiming()); }
};
