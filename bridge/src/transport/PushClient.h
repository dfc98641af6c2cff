// TCP client of the push server: framing, reassembly, heartbeat, request ids, subscribe and publish.
//
// Notes for derived classes:
//   - Every send completes or fails within the send time-out of Limits / SetLimits and the link's allowance
//     (lock wait included; a send that runs out of time ends the connection with ps_disconnect, and its wait for
//     that report to be made counts against the same time-out: past it the report is handed over), and a
//     connection that has not reached ps_connected within the ready time-out ends with ps_connect_fail.
//     _send_lock is a DeadlineLock.
//     Packets are framed and sent by SendFramed (or Publish / Subscribe over it), never framed by hand.
//   - GetConnectionStatus() is ps_connecting from Connect until the server's key packet, TCP connection and
//     welcome included, and ps_connected from then on: until then only the handshake's own packet (the
//     key-back) is sent, and Send / SendFramed return -1 (nothing of the user's goes out before the handshake).
//   - Nothing is queued for long behind data the server has not taken: at most some KiB wait unsent in the
//     socket (a send waits for room beyond that; where the system cannot tell what the server took, the socket's
//     send buffer is small: PushSocket.h), and bytes that the server's TCP has not taken (the kernel's count)
//     within the send time-out plus the link's allowance (SendLedger::Allowance: two smoothed round trips and
//     four deviations) end the connection with ps_disconnect, found by the next send (which fails) or by the
//     receive loop, whichever comes first.
//   - Notifications are ordered by a ReportSequencer (ReportSequencer.h says where each is made and who
//     waits for which): one at a time, and by connection: each connection reports ps_connecting first (also
//     when it ended at once), then ps_connect_fail, or ps_connected and what follows, and ps_disconnect once,
//     last; all of it before anything of a newer connection. A notification already running finishes first.
//     A notification may check NotifiedConnectionEnded() to stop early.
//   - OnData and OnStatus run on the receive thread; ps_disconnect runs on whichever thread disconnected
//     (receive thread, heartbeat thread or the owner's thread), or, when that thread may not wait for what
//     comes before it (a notification running on another thread, the connection's ps_connecting or
//     ps_connect_fail), on the thread that makes that, right after it. A
//     connection ended from inside one of its own notifications is reported once, on the same thread, right
//     after the outermost one returns. A thread that runs a notification of any client never waits for a
//     notification of another client; no thread waits for a lock it holds.
//   - Every end of a connection closes it gracefully unless the socket is broken (a receive error): the
//     sending side is shut down at once (what was sent reaches the server), and the receive thread reads and
//     discards until the server closes or the close wait of Limits has passed, then closes. That holds for
//     Disconnect, Stop, a send time-out, the heartbeat, a bad packet, the ready time-out and the server's
//     disconnect command or close.
//   - Disconnect(true) called outside all notifications returns once ps_disconnect of the connection has been
//     reported (also when another thread ended it just before); it waits for what comes before that (a
//     notification of the client running on another thread, the connection's ps_connecting) at most the
//     send time-out in all, and ps_disconnect then follows on that thread. Called inside a notification (of
//     any client) it never waits.
//   - A derived destructor must call Stop() first: it stops the heartbeat and receive threads and waits for
//     notifications running on other threads, so no notification reaches a half-destroyed object. Stop waits
//     for the client's own notifications: stop a client from inside another client's notification on a
//     thread of its own.
//   - Never destroy a client from inside one of its own notifications: the notifying thread still uses it
//     after the notification returns.
//   - Publish has two overloads (uint64_t request id / bool use_request_id). Pass a uint64_t variable or
//     true/false; a bare literal 0 is ambiguous on purpose.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/time.h>
#endif

#include "PacketReader.h"
#include "PushInterface.h"
#include "ReportSequencer.h"
#include "SendBacklog.h"

// A lock whose acquisition can be given a deadline, made of a plain mutex and a condition variable (so that
// thread checkers follow it). The holding thread may take it again; it is released after as many unlocks.
class DeadlineLock {
public:
    void lock() { try_lock_until(std::chrono::steady_clock::time_point::max()); }
    bool try_lock() { return try_lock_until(std::chrono::steady_clock::time_point::min()); }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
        return try_lock_until(std::chrono::steady_clock::now() + d);
    }
    bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
        bool waited;
        return try_lock_until(deadline, &waited);
    }
    // The same; *waited tells whether another thread held the lock when it was asked for.
    bool try_lock_until(std::chrono::steady_clock::time_point deadline, bool* waited) {
        std::unique_lock<std::mutex> lk(_m);
        const std::thread::id me = std::this_thread::get_id();
        *waited = false;
        if (_depth > 0 && _owner == me) {
            ++_depth;
            return true;
        }
        if (_depth == 0) {
            _owner = me;
            _depth = 1;
            return true;
        }
        *waited = true;
        ++_waiters;
        bool free = true;
        if (deadline == std::chrono::steady_clock::time_point::max())
            _cv.wait(lk, [this] { return _depth == 0; });
        else
            free = _cv.wait_until(lk, deadline, [this] { return _depth == 0; });
        --_waiters;
        if (!free) return false;
        _owner = me;
        _depth = 1;
        return true;
    }
    void unlock() {
        bool wake;
        {
            std::lock_guard<std::mutex> lk(_m);
            if (--_depth > 0) return;
            _owner = std::thread::id();
            wake = _waiters > 0;
        }
        if (wake) _cv.notify_one();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::thread::id _owner;
    int _depth = 0;
    int _waiters = 0;
};

// Own process identity.
struct ServiceVar {
    std::string process_name;
    int pid = 0;
    int today = 0;  // not used
};

class PushClient {
public:
    // A received packet as the client hands it on. The body holds body_len bytes; one extra zero byte is
    // kept after it so that text readers cannot run past the end, but body_len is what counts.
    struct PACKAGE_REC {
        uint16_t data_type = 0;
        uint16_t body_len = 0;
        char* p_body = nullptr;
        int64_t request_id = 0;

        explicit PACKAGE_REC(uint16_t len);
        ~PACKAGE_REC();
        PACKAGE_REC(const PACKAGE_REC&) = delete;
        PACKAGE_REC& operator=(const PACKAGE_REC&) = delete;
    };

    // Heartbeat timings. The defaults are the production values; tests shorten them with
    // SetHeartbeatTimingForTesting before constructing a client (each client reads them once at construction).
    struct HeartbeatTiming {
        std::chrono::milliseconds interval{20000};  // between heartbeats, and the first wait
        std::chrono::milliseconds poll{5000};       // state poll while not connected
        int misses_to_disconnect = 5;               // consecutive unanswered checks that disconnect
    };
    static void SetHeartbeatTimingForTesting(const HeartbeatTiming& timing);
    static HeartbeatTiming DefaultHeartbeatTiming() { return HeartbeatTiming{}; }

    // Time limits of one client; may be changed at any time (the next send or connection uses them).
    struct Limits {
        std::chrono::milliseconds send_timeout{10000};   // one send, waiting for the send lock included
        std::chrono::milliseconds ready_timeout{30000};  // from Connect to the key packet (ps_connected)
        std::chrono::milliseconds close_wait{2000};      // graceful close: longest wait for the server's close
    };
    void SetLimits(const Limits& limits);
    Limits GetLimits() const;

    PushClient();
    virtual ~PushClient();

    // The notification interface, implemented by the object built on the client.
    // One received data packet (data type 1024 or above); sender is the client itself.
    virtual void OnData(PushClient* sender, PACKAGE_REC* data) = 0;
    // A status change; info is null or status-specific bytes valid only during the call.
    virtual void OnStatus(PushClient* sender, PushStatus status, char* info) = 0;

    // Stores the server and application name that the next Connect uses (an open connection keeps its own).
    void Init(const std::string& host, uint16_t port, std::string source);
    // Starts a connection when none is being made or open; otherwise does nothing.
    void Connect();
    // True when Connect would start a connection (not stopped, none being made or open).
    bool Connectable();
    void Disconnect(bool call_event);

    // -1 not connected, -2 terminated, -3 empty, else pkg_len when the whole packet was written, or -1 when it
    // failed, did not complete within the send time-out, or found bytes written earlier still not taken by the
    // server after the send time-out and the link's allowance (both of which also end the connection).
    int Send(char* pkg, int pkg_len);
    // Frames one packet with the connection's markers and sends it within the send time-out (as Send). Returns
    // the framed size when the whole packet was written; -1 not connected, failed, timed out or behind data not
    // taken in time (which ends the connection); -2 terminated; -3 topic longer than 63 bytes or body longer
    // than 65535. request_id 0 = none.
    // The framed copy is wiped after the send (bodies may hold passwords).
    int SendFramed(const char* topic, std::size_t topic_len, uint16_t data_type, uint64_t request_id,
                   const char* body, std::size_t body_len);
    // -1 terminated, -2 topic longer than 63 bytes, else 0 (the packet was handed to Send).
    int Subscribe(const char* topic);
    int Unsubscribe(const char* topic);
    // -1 terminated, -2 topic_len above 63, -3 data_type below 1024, else 0. request_id 0 = none.
    int Publish(const char* topic, uint16_t topic_len, uint16_t data_type, char* body, uint16_t body_len,
                uint64_t request_id);
    // Takes a new id when use_request_id is true; returns that id (0 when none), whatever the send gave.
    uint64_t Publish(const char* topic, uint16_t topic_len, uint16_t data_type, char* body, uint16_t body_len,
                     bool use_request_id);

    uint64_t GetRequestID();
    std::string MyIP();
    std::string GetOTP();
    // The 20 token bytes of the last welcome exactly as received (zero bytes included; all zero after a
    // disconnect with event), read under the client's lock: records that carry the token as bytes read it
    // here, never from _otp, which the receive thread rewrites at each welcome.
    std::array<char, 20> GetOTPBytes();

    // Read-only helpers (not part of the wire behaviour).
    PushStatus GetConnectionStatus() const { return _connection_status.load(); }
    // For a call that may report a status on its own thread: the state and the connection it belongs to (*gen;
    // 0 before the first Connect), read in the same step that announces the call's report of that connection
    // to Notifications() (ExpectCaller; the call then makes it with RunOnCaller or withdraws it with
    // DropCaller). Nothing of a newer connection is reported before it.
    PushStatus AnnounceCallerReport(uint64_t* gen);
    // True once Stop() has begun.
    bool IsStopped() const { return _terminated.load(); }
    // Inside a notification of this client: true once the connection it belongs to has ended (a notification
    // working through a long message checks it to stop part way). Elsewhere: false.
    bool NotifiedConnectionEnded();
    uint16_t GetUserNo();
    std::string GetUserTopic();
    std::string GetEncodeKey();
    std::string GetHost();
    int GetPort();
    std::string GetSource();

    // The order of the client's notifications and the rules of who waits for them.
    ReportSequencer& Notifications() { return _reports; }

    // Stops the client for good: marks it terminated (nothing is notified afterwards), disconnects without
    // event, ends the heartbeat and receive threads and waits for notifications running on other threads.
    // Idempotent; the destructor calls it too, but a derived class must call it first in its own destructor.
    void Stop();

protected:
    // Fields, in the documented order. Welcome-derived texts are guarded by _info_lock; _host, _port and
    // _source by _state_lock.
    std::string _host;
    int _port = 0;
    int _flag = 0;
    ServiceVar Var_;
    uint16_t _user_no = 0;
    char _user_topic[8];
    std::string _source;
    char _self_ip_str[16];
    char _otp[21];
    std::string _encode_key;
    int _sock_num = -1;
    std::atomic<bool> _terminated{false};
    std::atomic<bool> _rcv_dt2{false};
    std::atomic<bool> _heartbeat_back{true};
    std::atomic<char> _head{0};
    std::atomic<char> _eof_1{0};
    std::atomic<char> _eof_2{0};
    char _heartbeat_pkg[8];
    unsigned char _self_ip[4];
    std::atomic<int> _loop_request_id{0};
    std::atomic<uint64_t> _time_gap{0};
    std::atomic<uint64_t> _server_time{0};
    DeadlineLock _send_lock;
    struct timeval _current_time {};
    std::atomic<PushStatus> _connection_status{ps_none};

    long long systemTime();
    void sendHeartbeat();
    void resetTime();

private:
    struct ReceiveWorker;

    // The receive thread: connect, read and dispatch, then drain and close.
    void receive_run(ReceiveWorker* worker, uint64_t gen);
    int connectPush(const ReceiveWorker& worker, uint64_t gen, int& sock_out,
                    std::chrono::steady_clock::time_point ready_by);
    // Reads and dispatches until connection gen ends.
    void readAndDispatch(int sock, uint64_t gen, std::chrono::steady_clock::time_point ready_by);
    // Dispatches the complete packets read; false when one of them ended the connection. ready: the key
    // packet has arrived.
    bool dispatchPending(pushpkt::PacketReader& reader, uint64_t gen, bool& ready);
    // Returns false when the packet ended the connection.
    bool doAnalye(PACKAGE_REC* pkg, uint64_t gen);
    void sendKeyBack(PACKAGE_REC* pkg);
    // Ends connection gen that did not become ready in time with ps_connect_fail.
    void failNotReady(uint64_t gen);
    // The ps_connect_fail of connection gen, owed since markFailed.
    void reportFailed(uint64_t gen);
    // Drains a gracefully ended connection, then closes the socket.
    void closeConnection(int sock, uint64_t gen);
    // Reads and discards until the server closes or the graceful close of connection gen runs out of time.
    void drainGracefulClose(int sock, uint64_t gen);
    void heartbeat_run();
    void heartbeatWait(std::chrono::milliseconds d);
    // gen 0: whatever connection is current; otherwise only that connection. broken: the socket failed (a
    // receive error) and is shut down both ways; otherwise the close is graceful. deadline: how long a thread
    // outside notifications waits for its turn to report (min: the wait bound from now).
    void disconnectImpl(uint64_t gen, bool call_event, bool broken = false,
                        ReportSequencer::Deadline deadline = ReportSequencer::Deadline::min());
    // Under _state_lock: marks connection gen failed (ps_connect_fail owed). False when it is not current or
    // has ended already.
    bool markFailed(uint64_t gen);
    // Under _state_lock: shuts the socket of the current connection down, only the sending side unless broken
    // (the receive thread then drains before closing).
    void shutDownCurrent(bool broken);
    bool isCurrent(uint64_t gen);
    // Reports of the receive thread of connection gen: dropped once that connection has ended.
    void notifyStatus(PushStatus status, char* info, uint64_t gen);
    void notifyData(PACKAGE_REC* pkg, uint64_t gen);
    static void reportDisconnect(void* self);
    // Longest wait of a thread outside all notifications for a notification running on another thread,
    // from now.
    ReportSequencer::Deadline notificationDeadline() const;
    bool isOpen(uint64_t gen);
    // Ready: the connection has reached ps_connected (every packet of the user's). Handshake: the packets of
    // the handshake itself, which go out while the connection is still ps_connecting.
    enum class SendPhase { Ready, Handshake };
    int sendWithin(const char* pkg, int pkg_len, std::chrono::milliseconds lock_wait, SendPhase phase);
    int sendFramedWithin(const char* topic, std::size_t topic_len, uint16_t data_type, uint64_t request_id,
                         const char* body, std::size_t body_len, SendPhase phase);
    // Ends connection gen when bytes handed to it have lain untaken by the server for the send time-out and the
    // link's allowance; called by the receive loop between reads, so that a connection nothing is sent on
    // meanwhile ends in time too.
    bool endIfSendOverdue(uint64_t gen);
    // Subscribe / Unsubscribe: -1 terminated, -2 topic too long, else 0.
    int sendControl(uint16_t data_type, const char* topic);
    void reapWorkers(bool wait_all);

    mutable std::mutex _info_lock;   // _user_topic, _self_ip_str, _otp, _self_ip, _encode_key
    std::mutex _state_lock;          // state transitions, _conn_gen, _host, _port, _source
    std::mutex _time_lock;           // _current_time
    std::mutex _id_lock;             // clock reading + counter step of GetRequestID
    std::mutex _threads_lock;        // receive workers
    std::mutex _stop_lock;
    ReportSequencer _reports{NotifyFn(&PushClient::reportDisconnect, this)};
    std::mutex _hb_mutex;
    std::condition_variable _hb_cv;
    uint64_t _conn_gen = 0;          // guarded by _state_lock
    uint64_t _sock_gen = 0;          // connection of _sock_num; guarded by _send_lock
    SendBacklog _backlog;            // what _sock_num holds untaken, and since when; guarded by _send_lock
    std::atomic<long> _send_timeout_ms{10000};
    std::atomic<long> _ready_timeout_ms{30000};
    std::atomic<long> _close_wait_ms{2000};
    // Connections closed gracefully -> until when their receive thread drains; guarded by _state_lock.
    std::map<uint64_t, std::chrono::steady_clock::time_point> _graceful_close;
    std::atomic<int> _hb_miss{0};
    HeartbeatTiming _hb_timing;
    std::vector<ReceiveWorker*> _receive_workers;  // current one last
    std::unique_ptr<std::thread> _heartbeat_thread;
};
