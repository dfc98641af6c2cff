#include "PushClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>

#include "PushClientInternal.h"
#include "PushPacket.h"
#include "PushSocket.h"

namespace {

constexpr const char* kNotTakenLine =
    " data not taken by the server within the send time-out and the link's round trip, disconnect";

std::mutex g_timing_lock;
PushClient::HeartbeatTiming g_timing;  // guarded by g_timing_lock

// Local time as "%02d:%02d:%02d.%03d".
std::string now_str() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm lt{};
    pushnet::local_time(std::chrono::system_clock::to_time_t(now), &lt);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string get_process_name(int pid) {
    std::string name = pushnet::process_name(pid);
    return name.empty() ? std::string("unknown") : name;
}

// Overwrites a buffer that held a packet (the compiler may not drop the stores).
void wipe(char* p, std::size_t n) {
    volatile char* v = p;
    for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

void pushclient_detail::console(const std::string& text) {
    std::string line = text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void pushclient_detail::console_t(const char* text) { console(now_str() + text); }

using pushclient_detail::console;
using pushclient_detail::console_t;

// ---------------------------------------------------------------------------------------------------------
// PACKAGE_REC

PushClient::PACKAGE_REC::PACKAGE_REC(uint16_t len) : body_len(len), p_body(new char[static_cast<size_t>(len) + 1]) {
    p_body[len] = '\0';
}

PushClient::PACKAGE_REC::~PACKAGE_REC() { delete[] p_body; }

// ---------------------------------------------------------------------------------------------------------
// Construction and destruction

void PushClient::SetHeartbeatTimingForTesting(const HeartbeatTiming& timing) {
    std::lock_guard<std::mutex> lk(g_timing_lock);
    g_timing = timing;
}

PushClient::PushClient() {
    Var_.pid = pushnet::process_id();
    Var_.process_name = get_process_name(Var_.pid);
    pushnet::process_setup();
    std::memset(_user_topic, 0, sizeof(_user_topic));
    std::memset(_self_ip_str, 0, sizeof(_self_ip_str));
    std::memset(_otp, 0, sizeof(_otp));
    std::memset(_heartbeat_pkg, 0, sizeof(_heartbeat_pkg));
    std::memset(_self_ip, 0, sizeof(_self_ip));
    {
        std::lock_guard<std::mutex> lk(g_timing_lock);
        _hb_timing = g_timing;
    }
    if (_hb_timing.misses_to_disconnect < 1) _hb_timing.misses_to_disconnect = 1;
    _heartbeat_thread.reset(new std::thread(&PushClient::heartbeat_run, this));
}

PushClient::~PushClient() { Stop(); }

void PushClient::Stop() {
    std::lock_guard<std::mutex> stop_lk(_stop_lock);
    _terminated.store(true);
    _reports.BeginStop();
    {
        // Any Connect() that is past its terminated check finishes before we look at the workers.
        std::lock_guard<std::mutex> lk(_state_lock);
    }
    {
        std::lock_guard<std::mutex> lk(_hb_mutex);
    }
    _hb_cv.notify_all();
    disconnectImpl(0, false);
    _reports.WaitIdle();

    const auto self = std::this_thread::get_id();
    if (_heartbeat_thread) {
        if (_heartbeat_thread->get_id() == self)
            _heartbeat_thread->detach();
        else if (_heartbeat_thread->joinable())
            _heartbeat_thread->join();
        _heartbeat_thread.reset();
    }
    reapWorkers(true);
}

// Joins finished receive threads (all of them when wait_all); a thread never joins itself.
void PushClient::reapWorkers(bool wait_all) {
    std::vector<ReceiveWorker*> to_join;
    {
        std::lock_guard<std::mutex> lk(_threads_lock);
        auto it = _receive_workers.begin();
        while (it != _receive_workers.end()) {
            ReceiveWorker* w = *it;
            if (wait_all || w->done.load()) {
                to_join.push_back(w);
                it = _receive_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    const auto self = std::this_thread::get_id();
    for (ReceiveWorker* w : to_join) {
        if (w->thread.get_id() == self) {
            // Stop() from inside a notification of this receive thread: it ends by itself after returning.
            w->thread.detach();
            // The worker object is still used by the running thread; it is released at the thread's end.
            w->done.store(true);
            continue;
        }
        if (w->thread.joinable()) w->thread.join();
        delete w;
    }
}

void PushClient::SetLimits(const Limits& limits) {
    _send_timeout_ms.store(std::max<long>(1, static_cast<long>(limits.send_timeout.count())));
    _ready_timeout_ms.store(std::max<long>(1, static_cast<long>(limits.ready_timeout.count())));
    _close_wait_ms.store(std::max<long>(0, static_cast<long>(limits.close_wait.count())));
}

PushClient::Limits PushClient::GetLimits() const {
    Limits l;
    l.send_timeout = std::chrono::milliseconds(_send_timeout_ms.load());
    l.ready_timeout = std::chrono::milliseconds(_ready_timeout_ms.load());
    l.close_wait = std::chrono::milliseconds(_close_wait_ms.load());
    return l;
}

void PushClient::Init(const std::string& host, uint16_t port, std::string source) {
    std::lock_guard<std::mutex> lk(_state_lock);
    _host = host;
    _port = port;
    _source = std::move(source);
}

std::string PushClient::GetHost() {
    std::lock_guard<std::mutex> lk(_state_lock);
    return _host;
}

int PushClient::GetPort() {
    std::lock_guard<std::mutex> lk(_state_lock);
    return _port;
}

std::string PushClient::GetSource() {
    std::lock_guard<std::mutex> lk(_state_lock);
    return _source;
}

// ---------------------------------------------------------------------------------------------------------
// Connection state

bool PushClient::isCurrent(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_state_lock);
    return gen == _conn_gen;
}

// The connection gen is the current one and has not been disconnected.
bool PushClient::isOpen(uint64_t gen) {
    std::lock_guard<std::mutex> lk(_state_lock);
    return gen == _conn_gen && _connection_status.load() != ps_disconnect;
}

PushStatus PushClient::AnnounceCallerReport(uint64_t* gen) {
    std::lock_guard<std::mutex> lk(_state_lock);
    *gen = _conn_gen;
    _reports.ExpectCaller(_conn_gen);
    return _connection_status.load();
}

bool PushClient::Connectable() {
    std::lock_guard<std::mutex> lk(_state_lock);
    const PushStatus st = _connection_status.load();
    return !_terminated.load() && (st == ps_disconnect || st == ps_connect_fail || st == ps_none);
}

void PushClient::Connect() {
    if (_terminated.load()) return;
    reapWorkers(false);
    std::lock_guard<std::mutex> lk(_state_lock);
    if (_terminated.load()) return;
    const PushStatus st = _connection_status.load();
    if (st != ps_disconnect && st != ps_connect_fail && st != ps_none) return;
    _connection_status.store(ps_connecting);
    const uint64_t gen = ++_conn_gen;
    _reports.BeginConnection(gen);
    _rcv_dt2.store(false);
    auto* w = new ReceiveWorker;
    w->host = _host;
    w->port = static_cast<uint16_t>(_port);
    {
        std::lock_guard<std::mutex> tlk(_threads_lock);
        _receive_workers.push_back(w);
    }
    w->thread = std::thread(&PushClient::receive_run, this, w, gen);
}

void PushClient::Disconnect(bool call_event) {
    // One deadline for the whole call, whatever it waits for.
    const ReportSequencer::Deadline deadline = notificationDeadline();
    disconnectImpl(0, call_event, false, deadline);
    if (call_event) _reports.WaitEndReported(deadline);
}

ReportSequencer::Deadline PushClient::notificationDeadline() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(_send_timeout_ms.load());
}

bool PushClient::NotifiedConnectionEnded() {
    uint64_t gen = 0;
    return _reports.InsideOwn(&gen) && !isOpen(gen);
}

void PushClient::disconnectImpl(uint64_t gen, bool call_event, bool broken, ReportSequencer::Deadline deadline) {
    if (deadline == ReportSequencer::Deadline::min()) deadline = notificationDeadline();
    {
        std::lock_guard<std::mutex> lk(_state_lock);
        if (gen != 0 && gen != _conn_gen) return;
        if (_connection_status.load() == ps_disconnect) return;
        _connection_status.store(ps_disconnect);
        shutDownCurrent(broken);
        gen = _conn_gen;
        // Announced with the state change: a thread that finds the connection ended waits for this report,
        // and a newer connection reports nothing before it.
        if (call_event) _reports.ExpectEnd(gen);
    }
    if (!call_event) return;
    _rcv_dt2.store(false);
    {
        std::lock_guard<std::mutex> ilk(_info_lock);
        std::memset(_otp, 0, pushpkt::kTokenLen);
    }
    // The receive thread reports nothing for this connection afterwards (its reports check the state under
    // the same sequence).
    _reports.ReportEnd(gen, deadline);
}

bool PushClient::markFailed(uint64_t gen) {
    const PushStatus st = _connection_status.load();
    if (gen != _conn_gen || st == ps_disconnect || st == ps_connect_fail) return false;
    _connection_status.store(ps_connect_fail);
    _reports.ExpectFail(gen);
    return true;
}

void PushClient::shutDownCurrent(bool broken) {
    // Not under the send lock: shutting the socket down is what ends a send blocked by a peer that stopped
    // reading. The socket cannot be released meanwhile, since that needs _state_lock as well.
    if (_sock_num == pushnet::kInvalidSocket || _sock_gen != _conn_gen) return;
    if (broken) {
        pushnet::shutdown_both(_sock_num);
        return;
    }
    // What was sent still reaches the server; the receive thread drains and closes.
    pushnet::shutdown_send(_sock_num);
    _graceful_close[_conn_gen] = std::chrono::steady_clock::now() + std::chrono::milliseconds(_close_wait_ms.load());
}

void PushClient::reportDisconnect(void* self) {
    auto* c = static_cast<PushClient*>(self);
    c->OnStatus(c, ps_disconnect, nullptr);
}

void PushClient::notifyStatus(PushStatus status, char* info, uint64_t gen) {
    auto open = [&] { return isOpen(gen); };
    auto notify = [&] { OnStatus(this, status, info); };
    _reports.Run(gen, open, notify);
}

void PushClient::notifyData(PACKAGE_REC* pkg, uint64_t gen) {
    auto open = [&] { return isOpen(gen); };
    auto notify = [&] { OnData(this, pkg); };
    _reports.Run(gen, open, notify);
}

// ---------------------------------------------------------------------------------------------------------
// Sending

int PushClient::Send(char* pkg, int pkg_len) {
    return sendWithin(pkg, pkg_len, std::chrono::milliseconds(_send_timeout_ms.load()), SendPhase::Ready);
}

// Sends the whole packet within the send time-out and the link's allowance, of which at most lock_wait is spent
// waiting for the send lock. A packet that could not be written in time ends its connection: the server stopped
// reading, and a partly written packet would leave the stream broken anyway.
int PushClient::sendWithin(const char* pkg, int pkg_len, std::chrono::milliseconds lock_wait, SendPhase phase) {
    const PushStatus st = _connection_status.load();
    if (st != ps_connected && !(phase == SendPhase::Handshake && st == ps_connecting)) return -1;
    if (_terminated.load()) return -2;
    if (pkg_len <= 0) return -3;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto timeout = std::chrono::milliseconds(_send_timeout_ms.load());
    // What the link itself takes comes on top of the time-out, for the lock too: the send ahead may be waiting
    // for room on a distant link.
    const auto limit = timeout + std::chrono::ceil<std::chrono::milliseconds>(_backlog.Allowance());
    const auto deadline = start + limit;
    // The time-out's rest once the lock is held (all of it when the lock was free); the backlog grants the link's
    // allowance while the send waits for room.
    bool waited = false;
    if (!_send_lock.try_lock_until(start + std::min(lock_wait, limit), &waited)) return -1;
    std::unique_lock<DeadlineLock> lk(_send_lock, std::adopt_lock);
    long left = static_cast<long>(timeout.count());
    if (waited)
        left = static_cast<long>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(start + timeout - clock::now()).count()));
    if (_sock_num == pushnet::kInvalidSocket) return -1;
    // Gives up, before writing and while waiting, once bytes handed earlier have lain untaken for the time-out
    // and the link's allowance.
    _backlog.Use(_sock_num, _sock_gen, timeout);
    const long n = pushnet::send_all_within(_sock_num, pkg, static_cast<std::size_t>(pkg_len), left, &_backlog);
    if (n >= 0) return static_cast<int>(n);
    if (n == pushnet::kSendError) return -1;
    const uint64_t gen = _sock_gen;
    lk.unlock();
    console_t(n == pushnet::kSendTimedOut ? " send timed out, disconnect" : kNotTakenLine);
    disconnectImpl(gen, true, false, deadline);  // one bound for the whole call
    return -1;
}

bool PushClient::endIfSendOverdue(uint64_t gen) {
    std::unique_lock<DeadlineLock> lk(_send_lock, std::try_to_lock);
    // A send that holds the lock checks for itself.
    if (!lk.owns_lock() || _sock_gen != gen || _sock_num == pushnet::kInvalidSocket) return false;
    _backlog.Use(_sock_num, _sock_gen, std::chrono::milliseconds(_send_timeout_ms.load()));
    if (!_backlog.Overdue()) return false;
    lk.unlock();
    console_t(kNotTakenLine);
    disconnectImpl(gen, true);
    return true;
}

int PushClient::SendFramed(const char* topic, std::size_t topic_len, uint16_t data_type, uint64_t request_id,
                           const char* body, std::size_t body_len) {
    return sendFramedWithin(topic, topic_len, data_type, request_id, body, body_len, SendPhase::Ready);
}

int PushClient::sendFramedWithin(const char* topic, std::size_t topic_len, uint16_t data_type, uint64_t request_id,
                                 const char* body, std::size_t body_len, SendPhase phase) {
    if (topic_len > pushpkt::kMaxTopic || body_len > pushpkt::kMaxBody) return -3;
    const std::size_t size = pushpkt::framed_size(topic_len, request_id != 0, body_len);
    char small[1024];
    std::unique_ptr<char[]> big;
    char* out = small;
    if (size > sizeof(small)) {
        big.reset(new char[size]);
        out = big.get();
    }
    pushpkt::frame_into(out, _head.load(), data_type, topic, topic_len, request_id, body,
                        static_cast<uint16_t>(body_len), _eof_1.load(), _eof_2.load());
    const int sent = sendWithin(out, static_cast<int>(size), std::chrono::milliseconds(_send_timeout_ms.load()), phase);
    wipe(out, size);
    return sent;
}

int PushClient::sendControl(uint16_t data_type, const char* topic) {
    if (_terminated.load()) return -1;
    const std::size_t len = topic ? std::strlen(topic) : 0;
    if (len > pushpkt::kMaxTopic) return -2;
    SendFramed(topic, len, data_type, 0, nullptr, 0);
    return 0;
}

int PushClient::Subscribe(const char* topic) { return sendControl(pushpkt::DT_SUBSCRIBE, topic); }

int PushClient::Unsubscribe(const char* topic) { return sendControl(pushpkt::DT_UNSUBSCRIBE, topic); }

int PushClient::Publish(const char* topic, uint16_t topic_len, uint16_t data_type, char* body, uint16_t body_len,
                        uint64_t request_id) {
    if (_terminated.load()) return -1;
    if (topic_len > pushpkt::kMaxTopic) return -2;
    if (data_type < pushpkt::kFirstDataType) return -3;
    SendFramed(topic, topic_len, data_type, request_id, body, body_len);
    return 0;
}

uint64_t PushClient::Publish(const char* topic, uint16_t topic_len, uint16_t data_type, char* body,
                             uint16_t body_len, bool use_request_id) {
    const uint64_t id = use_request_id ? GetRequestID() : 0;
    Publish(topic, topic_len, data_type, body, body_len, id);
    return id;
}

// ---------------------------------------------------------------------------------------------------------
// Welcome-derived values

std::string PushClient::MyIP() {
    std::lock_guard<std::mutex> lk(_info_lock);
    return std::string(_self_ip_str);
}

std::string PushClient::GetOTP() {
    std::lock_guard<std::mutex> lk(_info_lock);
    const void* zero = std::memchr(_otp, 0, pushpkt::kTokenLen);
    const std::size_t len = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - _otp) : pushpkt::kTokenLen;
    return std::string(_otp, len);
}

std::array<char, 20> PushClient::GetOTPBytes() {
    static_assert(pushpkt::kTokenLen == 20, "token size");
    std::array<char, 20> out;
    std::lock_guard<std::mutex> lk(_info_lock);
    std::memcpy(out.data(), _otp, out.size());
    return out;
}

uint16_t PushClient::GetUserNo() {
    std::lock_guard<std::mutex> lk(_info_lock);
    return _user_no;
}

std::string PushClient::GetUserTopic() {
    std::lock_guard<std::mutex> lk(_info_lock);
    return std::string(_user_topic);
}

std::string PushClient::GetEncodeKey() {
    std::lock_guard<std::mutex> lk(_info_lock);
    return _encode_key;
}

// ---------------------------------------------------------------------------------------------------------
// Heartbeat, clock and request ids

long long PushClient::systemTime() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    struct timeval tv;
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(us / 1000000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(us % 1000000);
    {
        std::lock_guard<std::mutex> lk(_time_lock);
        _current_time = tv;
    }
    return static_cast<long long>(tv.tv_sec) * 1000000000LL + static_cast<long long>(tv.tv_usec) * 1000LL;
}

void PushClient::resetTime() { _heartbeat_back.store(true); }

void PushClient::sendHeartbeat() {
    _heartbeat_pkg[0] = _head.load();
    _heartbeat_pkg[1] = static_cast<char>(pushpkt::DT_HEARTBEAT);
    _heartbeat_pkg[2] = _heartbeat_pkg[3] = _heartbeat_pkg[4] = _heartbeat_pkg[5] = 0;
    _heartbeat_pkg[6] = _eof_1.load();
    _heartbeat_pkg[7] = _eof_2.load();
    _heartbeat_back.store(false);
    // The heartbeat never queues behind another thread's send for long: a send lock held that long means a
    // send stuck on a server that stopped reading, and this heartbeat then counts as missed.
    const auto lock_wait = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000),
                                                               _hb_timing.interval / 2);
    if (sendWithin(_heartbeat_pkg, sizeof(_heartbeat_pkg), lock_wait, SendPhase::Ready) <= 0)
        console_t(" send heartbeat fail");
}

void PushClient::heartbeatWait(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(_hb_mutex);
    _hb_cv.wait_for(lk, d, [this] { return _terminated.load(); });
}

void PushClient::heartbeat_run() {
    _heartbeat_back.store(true);
    _hb_miss.store(0);
    heartbeatWait(_hb_timing.interval);
    while (!_terminated.load()) {
        PushStatus st;
        uint64_t gen;
        {
            std::lock_guard<std::mutex> lk(_state_lock);
            st = _connection_status.load();
            gen = _conn_gen;
        }
        if (st == ps_none) {
            heartbeatWait(_hb_timing.poll);
            continue;
        }
        if (st != ps_connected) {
            console_t(" heartbeat thread not connected");
            heartbeatWait(_hb_timing.poll);
            continue;
        }
        if (_heartbeat_back.load()) {
            _hb_miss.store(0);
        } else {
            if (_hb_miss.load() >= _hb_timing.misses_to_disconnect - 1) {
                console_t(" heartbeat didn't back, disconnect");
                disconnectImpl(gen, true);
            }
            const int count = _hb_miss.fetch_add(1) + 1;
            console_t((" heartbeat didn't back(" + std::to_string(count) + ")").c_str());
        }
        sendHeartbeat();
        heartbeatWait(_hb_timing.interval);
    }
    console("heartbeat thread leave");
}

uint64_t PushClient::GetRequestID() {
    // Clock reading and counter step in one critical section: ids from concurrent callers never repeat.
    std::lock_guard<std::mutex> lk(_id_lock);
    const uint64_t t = static_cast<uint64_t>(systemTime()) + _time_gap.load();
    const uint64_t base = (t / 1000) * 1000;
    int next = _loop_request_id.load() + 1;
    if (next >= 1000) next = 0;
    _loop_request_id.store(next);
    return base + static_cast<uint64_t>(next);
}
