#include "PushClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>

#include "PushPacket.h"
#include "PushSocket.h"

namespace {

constexpr std::size_t kReadChunk = 2048;
// Longest wait of the receive thread for bytes before it looks again whether its connection has ended.
constexpr long kReadSliceMs = 100;
constexpr const char* kNotTakenLine = " data not taken by the server within the send time-out, disconnect";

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

void console(const std::string& text) {
    std::string line = text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void console_t(const char* text) { console(now_str() + text); }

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

struct PushClient::ReceiveWorker {
    std::thread thread;
    std::atomic<bool> done{false};
};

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
    _host = host;
    _port = port;
    _source = std::move(source);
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

void PushClient::Connect() {
    if (_terminated.load()) return;
    reapWorkers(false);
    std::lock_guard<std::mutex> lk(_state_lock);
    if (_terminated.load()) return;
    const PushStatus st = _connection_status.load();
    if (st != ps_disconnect && st != ps_connect_fail && st != ps_none) return;
    _connection_status.store(ps_connecting);
    const uint64_t gen = ++_conn_gen;
    _rcv_dt2.store(false);
    auto* w = new ReceiveWorker;
    {
        std::lock_guard<std::mutex> tlk(_threads_lock);
        _receive_workers.push_back(w);
    }
    w->thread = std::thread(&PushClient::receive_run, this, w, gen);
}

void PushClient::Disconnect(bool call_event) {
    disconnectImpl(0, call_event);
    if (call_event) _reports.WaitEndReported(notificationWaitBound());
}

std::chrono::milliseconds PushClient::notificationWaitBound() const {
    return std::chrono::milliseconds(_send_timeout_ms.load());
}

bool PushClient::NotifiedConnectionEnded() {
    uint64_t gen = 0;
    return _reports.InsideOwn(&gen) && !isOpen(gen);
}

void PushClient::disconnectImpl(uint64_t gen, bool call_event, bool broken) {
    {
        std::lock_guard<std::mutex> lk(_state_lock);
        if (gen != 0 && gen != _conn_gen) return;
        if (_connection_status.load() == ps_disconnect) return;
        _connection_status.store(ps_disconnect);
        shutDownCurrent(broken);
        // Announced with the state change: a thread that finds the connection ended waits for this report.
        if (call_event) _reports.ExpectEnd();
    }
    if (!call_event) return;
    _rcv_dt2.store(false);
    {
        std::lock_guard<std::mutex> ilk(_info_lock);
        std::memset(_otp, 0, pushpkt::kTokenLen);
    }
    // The receive thread reports nothing for this connection afterwards (its reports check the state under
    // the same sequence).
    _reports.ReportEnd(notificationWaitBound());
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
// Receive thread

int PushClient::connectPush(uint64_t gen, int& sock_out, std::chrono::steady_clock::time_point ready_by) {
    sock_out = pushnet::kInvalidSocket;
    int s = pushnet::tcp_socket();
    if (s == pushnet::kInvalidSocket) return -1;
    pushnet::set_nodelay(s);
    auto abort = [this, gen, ready_by]() {
        return _terminated.load() || !isCurrent(gen) || std::chrono::steady_clock::now() >= ready_by;
    };
    if (pushnet::connect_ipv4(s, _host, static_cast<uint16_t>(_port), abort) != 0) {
        pushnet::close_socket(s);
        return -2;
    }
    {
        std::lock_guard<std::mutex> lk(_state_lock);
        if (gen != _conn_gen || _connection_status.load() != ps_connecting || _terminated.load()) {
            pushnet::close_socket(s);
            return -3;  // disconnected or stopped while connecting
        }
        {
            std::lock_guard<DeadlineLock> slk(_send_lock);
            _sock_num = s;
            _sock_gen = gen;
        }
        // A new connection starts with a fresh heartbeat account.
        _hb_miss.store(0);
        _heartbeat_back.store(true);
        _connection_status.store(ps_connected);
    }
    sock_out = s;
    return 0;
}

void PushClient::receive_run(ReceiveWorker* worker, uint64_t gen) {
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(_ready_timeout_ms.load());
    notifyStatus(ps_connecting, nullptr, gen);
    int sock = pushnet::kInvalidSocket;
    if (connectPush(gen, sock, ready_by) == 0) {
        readAndDispatch(sock, gen, ready_by);
        closeConnection(sock, gen);
    } else {
        bool report = false;
        {
            std::lock_guard<std::mutex> lk(_state_lock);
            if (gen == _conn_gen && _connection_status.load() == ps_connecting) {
                _connection_status.store(ps_connect_fail);
                report = true;
            }
        }
        if (report) notifyStatus(ps_connect_fail, nullptr, gen);
    }
    worker->done.store(true);
}

// Bytes read and not dispatched yet, and what the connection has learned so far.
struct PushClient::PendingBytes {
    std::vector<char> buf = std::vector<char>(8192);
    std::size_t start = 0, end = 0;
    bool welcome = false;  // the welcome packet has arrived: the markers are known
    bool ready = false;    // the key packet has arrived

    // Room for one read of kReadChunk bytes at the end.
    char* room() {
        if (buf.size() - end < kReadChunk) {
            if (start > 0) {
                std::memmove(buf.data(), buf.data() + start, end - start);
                end -= start;
                start = 0;
            }
            if (buf.size() - end < kReadChunk) buf.resize(std::max(buf.size() * 2, end + kReadChunk));
        }
        return buf.data() + end;
    }
    const char* data() const { return buf.data() + start; }
    std::size_t size() const { return end - start; }
    void consume(std::size_t n) {
        start += n;
        if (start == end) start = end = 0;
    }
};

void PushClient::readAndDispatch(int sock, uint64_t gen, std::chrono::steady_clock::time_point ready_by) {
    PendingBytes pending;
    for (;;) {
        // Ended by another thread (Disconnect, Stop, heartbeat, a send that timed out). Checked under the state
        // lock, so a graceful close asked for with the end is seen by drainGracefulClose.
        if (!isOpen(gen) || endIfSendOverdue(gen)) return;
        long wait_ms = kReadSliceMs;
        if (!pending.ready) {
            const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    ready_by - std::chrono::steady_clock::now())
                                                    .count());
            if (left <= 0) {
                failNotReady(gen);
                return;
            }
            wait_ms = std::min(wait_ms, left);
        }
        // Waits in slices, so an end made by another thread is seen even when the server sends nothing.
        const long n = pushnet::recv_within(sock, pending.room(), kReadChunk, wait_ms);
        if (n == -2) continue;
        if (n <= 0) {
            // The server closed (nothing more to drain), or the socket failed.
            disconnectImpl(gen, true, n < 0);
            return;
        }
        pending.end += static_cast<std::size_t>(n);
        if (!dispatchPending(pending, gen)) return;
    }
}

bool PushClient::dispatchPending(PendingBytes& pending, uint64_t gen) {
    // A packet with wrong markers, or a first packet other than the welcome, ends the connection.
    auto refuse = [&](const char* line, bool timed) {
        if (timed)
            console_t(line);
        else
            console(line);
        disconnectImpl(gen, true);
        return false;
    };
    pushpkt::PacketView pv;
    for (;;) {
        // A wrong head marker is refused as soon as it is read, not once the length it announces is in.
        if (pending.welcome && pending.size() > 0 && pending.data()[0] != _head.load())
            return refuse(" head err", true);
        if (!pushpkt::parse_server_packet(pending.data(), pending.size(), pv)) return true;
        const char* p = pending.data();
        if (pending.welcome) {
            if (p[pv.total - 2] != _eof_1.load()) return refuse(" eof_1 err", true);
            if (p[pv.total - 1] != _eof_2.load()) return refuse(" eof_2 err", true);
        } else if (pv.data_type != pushpkt::DT_WELCOME) {
            return refuse("wrong packet format", false);
        } else {
            _head.store(p[0]);
            _eof_1.store(p[pv.total - 2]);
            _eof_2.store(p[pv.total - 1]);
        }

        PACKAGE_REC rec(pv.body_len);
        rec.data_type = pv.data_type;
        rec.request_id = static_cast<int64_t>(pv.request_id);
        if (pv.body_len) std::memcpy(rec.p_body, p + pv.body_off, pv.body_len);
        pending.consume(pv.total);
        if (rec.data_type == pushpkt::DT_WELCOME) pending.welcome = true;
        if (!doAnalye(&rec, gen)) return false;
        if (rec.data_type == pushpkt::DT_KEY) pending.ready = true;
        // A connection that was closed meanwhile delivers nothing more.
        if (_connection_status.load() == ps_disconnect || !isCurrent(gen)) return false;
    }
}

void PushClient::failNotReady(uint64_t gen) {
    // A server that never completes the handshake: the connection failed.
    console_t(" connection not ready in time");
    bool report = false;
    {
        std::lock_guard<std::mutex> lk(_state_lock);
        const PushStatus st = _connection_status.load();
        if (gen == _conn_gen && st != ps_disconnect && st != ps_connect_fail) {
            _connection_status.store(ps_connect_fail);
            shutDownCurrent(false);
            report = true;
        }
    }
    if (report) notifyStatus(ps_connect_fail, nullptr, gen);
}

void PushClient::closeConnection(int sock, uint64_t gen) {
    console_t(" receive worker leave");
    drainGracefulClose(sock, gen);
    // Shut down first, so a send still blocked on this socket returns and frees the send lock; then release
    // the socket under both locks (no send and no shutdown can use it afterwards).
    pushnet::shutdown_both(sock);
    std::lock_guard<std::mutex> lk(_state_lock);
    std::lock_guard<DeadlineLock> slk(_send_lock);
    if (_sock_num == sock) _sock_num = pushnet::kInvalidSocket;
    pushnet::close_socket(sock);
    _graceful_close.erase(gen);  // one asked for while this thread drained
}

void PushClient::drainGracefulClose(int sock, uint64_t gen) {
    std::chrono::steady_clock::time_point until;
    {
        std::lock_guard<std::mutex> lk(_state_lock);
        auto it = _graceful_close.find(gen);
        if (it == _graceful_close.end()) return;
        until = it->second;
        _graceful_close.erase(it);
    }
    // Closing with unread bytes would reset the connection, and a reset makes the server drop what it has
    // not read yet: read on (and discard) until the server closes or the close wait has passed.
    char scratch[kReadChunk];
    for (;;) {
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || pushnet::recv_within(sock, scratch, sizeof scratch, left) <= 0) break;
    }
}

bool PushClient::doAnalye(PACKAGE_REC* pkg, uint64_t gen) {
    switch (pkg->data_type) {
        case pushpkt::DT_DISCONNECT:
            console_t(" 收到斷線命令 DT=0");
            disconnectImpl(gen, true);
            return false;

        case pushpkt::DT_WELCOME: {
            if (pkg->body_len < pushpkt::kWelcomeMinBody) {
                console_t(" welcome packet too short");
                disconnectImpl(gen, true);
                return false;
            }
            _rcv_dt2.store(true);
            const char* b = pkg->p_body;
            {
                std::lock_guard<std::mutex> lk(_info_lock);
                _user_no = pushpkt::get_u16(b + 20);
                std::snprintf(_user_topic, sizeof(_user_topic), "UN%05d", static_cast<int>(_user_no % 100000));
                std::memcpy(_self_ip, b + 22, 4);
                std::snprintf(_self_ip_str, sizeof(_self_ip_str), "%d.%d.%d.%d", _self_ip[0], _self_ip[1],
                              _self_ip[2], _self_ip[3]);
                std::memcpy(_otp, b, pushpkt::kTokenLen);
                _otp[pushpkt::kTokenLen] = '\0';
            }
            sendKeyBack(pkg);
            return true;
        }

        case pushpkt::DT_HEARTBEAT: {
            if (pkg->body_len >= 8) {
                const uint64_t server = pushpkt::get_u64(pkg->p_body);
                _server_time.store(server);
                _time_gap.store(static_cast<uint64_t>(systemTime()) - server);
            }
            resetTime();
            uint64_t kept = _server_time.load();
            notifyStatus(ps_heartbeat, reinterpret_cast<char*>(&kept), gen);
            return true;
        }

        case pushpkt::DT_SUBSCRIBE:
            notifyStatus(ps_subscribe, pkg->p_body, gen);
            return true;

        case pushpkt::DT_UNSUBSCRIBE:
            notifyStatus(ps_unsubscribe, pkg->p_body, gen);
            return true;

        case pushpkt::DT_ACK_REQUESTID:
            notifyStatus(ps_ack_requestid, reinterpret_cast<char*>(&pkg->request_id), gen);
            return true;

        case pushpkt::DT_KEY: {
            if (pkg->body_len < pushpkt::kKeyLen) {
                console_t(" key packet too short");
                disconnectImpl(gen, true);
                return false;
            }
            char key[pushpkt::kKeyLen + 1];
            std::memcpy(key, pkg->p_body, pushpkt::kKeyLen);
            key[pushpkt::kKeyLen] = '\0';
            {
                std::lock_guard<std::mutex> lk(_info_lock);
                _encode_key.assign(key, pushpkt::kKeyLen);
            }
            {
                std::lock_guard<std::mutex> lk(_state_lock);
                if (gen != _conn_gen || _connection_status.load() == ps_disconnect) return false;
                _hb_miss.store(0);
                _heartbeat_back.store(true);
                _connection_status.store(ps_connected);
            }
            notifyStatus(ps_connected, key, gen);
            return true;
        }

        default:
            if (pkg->data_type >= pushpkt::kFirstDataType) notifyData(pkg, gen);
            return true;
    }
}

void PushClient::sendKeyBack(PACKAGE_REC* pkg) {
    const std::string& name = Var_.process_name;
    const std::size_t name_len = std::min<std::size_t>(name.size(), pushpkt::kMaxBody - pushpkt::kTokenLen);
    std::string body(pkg->p_body, pushpkt::kTokenLen);
    body.append(name, 0, name_len);
    SendFramed(nullptr, 0, pushpkt::DT_WELCOME, 0, body.data(), body.size());
}

// ---------------------------------------------------------------------------------------------------------
// Sending

int PushClient::Send(char* pkg, int pkg_len) {
    return sendWithin(pkg, pkg_len, std::chrono::milliseconds(_send_timeout_ms.load()));
}

// Sends the whole packet within the send time-out, of which at most lock_wait is spent waiting for the send
// lock. A packet that could not be written in time ends its connection: the server stopped reading, and a
// partly written packet would leave the stream broken anyway.
int PushClient::sendWithin(const char* pkg, int pkg_len, std::chrono::milliseconds lock_wait) {
    if (_connection_status.load() != ps_connected) return -1;
    if (_terminated.load()) return -2;
    if (pkg_len <= 0) return -3;
    using clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::milliseconds(_send_timeout_ms.load());
    const auto deadline = clock::now() + timeout;
    std::unique_lock<DeadlineLock> lk(_send_lock, std::defer_lock);
    if (!lk.try_lock_until(clock::now() + std::min(lock_wait, timeout))) return -1;
    if (_sock_num == pushnet::kInvalidSocket) return -1;
    const long left = static_cast<long>(
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count()));
    // Gives up, before writing and while waiting, once bytes handed earlier have lain untaken for the time-out.
    _backlog.Use(_sock_num, _sock_gen, timeout);
    const long n = pushnet::send_all_within(_sock_num, pkg, static_cast<std::size_t>(pkg_len), left, &_backlog);
    if (n >= 0 || n == -1) return static_cast<int>(n);
    const uint64_t gen = _sock_gen;
    lk.unlock();
    console_t(n == -2 ? " send timed out, disconnect" : kNotTakenLine);
    disconnectImpl(gen, true);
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
    const int sent = Send(out, static_cast<int>(size));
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
    if (sendWithin(_heartbeat_pkg, sizeof(_heartbeat_pkg), lock_wait) <= 0) console_t(" send heartbeat fail");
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
