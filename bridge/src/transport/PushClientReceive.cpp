// The push client's receive thread: connect, read and dispatch the server's packets, then drain and close.
#include "PushClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PushClientInternal.h"
#include "PushPacket.h"
#include "PushSocket.h"

using pushclient_detail::console;
using pushclient_detail::console_t;
using pushclient_detail::kReadChunk;

namespace {

// Longest wait of the receive thread for bytes before it looks again whether its connection has ended.
constexpr long kReadSliceMs = 100;

}  // namespace

int PushClient::connectPush(const ReceiveWorker& worker, uint64_t gen, int& sock_out,
                            std::chrono::steady_clock::time_point ready_by) {
    sock_out = pushnet::kInvalidSocket;
    int s = pushnet::tcp_socket();
    if (s == pushnet::kInvalidSocket) return -1;
    pushnet::set_nodelay(s);
    auto abort = [this, gen, ready_by]() {
        return _terminated.load() || !isCurrent(gen) || std::chrono::steady_clock::now() >= ready_by;
    };
    if (pushnet::connect_ipv4(s, worker.host, worker.port, abort) != 0) {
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
        // The state stays ps_connecting until the key packet: only the handshake's own packets go out before
        // it (nothing else can carry the welcome's user number and token before they arrive).
    }
    sock_out = s;
    return 0;
}

void PushClient::receive_run(ReceiveWorker* worker, uint64_t gen) {
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(_ready_timeout_ms.load());
    // Reported whatever happened since Connect: every connection's reports begin with it.
    auto connecting = [this] { OnStatus(this, ps_connecting, nullptr); };
    _reports.RunOpening(gen, connecting);
    int sock = pushnet::kInvalidSocket;
    if (connectPush(*worker, gen, sock, ready_by) == 0) {
        readAndDispatch(sock, gen, ready_by);
        closeConnection(sock, gen);
    } else {
        bool report;
        {
            std::lock_guard<std::mutex> lk(_state_lock);
            report = _connection_status.load() == ps_connecting && markFailed(gen);
        }
        if (report) reportFailed(gen);
    }
    worker->done.store(true);
}

void PushClient::readAndDispatch(int sock, uint64_t gen, std::chrono::steady_clock::time_point ready_by) {
    pushpkt::PacketReader reader;
    bool ready = false;  // the key packet has arrived
    for (;;) {
        // Ended by another thread (Disconnect, Stop, heartbeat, a send that timed out). Checked under the state
        // lock, so a graceful close asked for with the end is seen by drainGracefulClose.
        if (!isOpen(gen) || endIfSendOverdue(gen)) return;
        long wait_ms = kReadSliceMs;
        if (!ready) {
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
        const long n = pushnet::recv_within(sock, reader.Room(kReadChunk), kReadChunk, wait_ms);
        if (n == -2) continue;
        if (n <= 0) {
            // The server closed (nothing more to drain), or the socket failed.
            disconnectImpl(gen, true, n < 0);
            return;
        }
        reader.Added(static_cast<std::size_t>(n));
        if (!dispatchPending(reader, gen, ready)) return;
    }
}

bool PushClient::dispatchPending(pushpkt::PacketReader& reader, uint64_t gen, bool& ready) {
    using Result = pushpkt::PacketReader::Result;
    for (;;) {
        pushpkt::PacketReader::Packet p;
        const Result r = reader.Next(&p);
        if (r == Result::NeedMore) return true;
        if (r != Result::Packet) {
            // A packet with wrong markers, or a first packet other than the welcome, ends the connection.
            if (r == Result::NotWelcome)
                console("wrong packet format");
            else
                console_t(r == Result::HeadErr ? " head err" : r == Result::Eof1Err ? " eof_1 err" : " eof_2 err");
            disconnectImpl(gen, true);
            return false;
        }
        if (p.data_type == pushpkt::DT_WELCOME) {
            const pushpkt::Markers& m = reader.markers();
            _head.store(m.head);
            _eof_1.store(m.eof_1);
            _eof_2.store(m.eof_2);
        }
        PACKAGE_REC rec(p.body_len);
        rec.data_type = p.data_type;
        rec.request_id = static_cast<int64_t>(p.request_id);
        if (p.body_len) std::memcpy(rec.p_body, p.body, p.body_len);
        if (!doAnalye(&rec, gen)) return false;
        if (rec.data_type == pushpkt::DT_KEY) ready = true;
        // A connection that was closed meanwhile delivers nothing more.
        if (_connection_status.load() == ps_disconnect || !isCurrent(gen)) return false;
    }
}

void PushClient::failNotReady(uint64_t gen) {
    // A server that never completes the handshake: the connection failed.
    console_t(" connection not ready in time");
    bool report;
    {
        std::lock_guard<std::mutex> lk(_state_lock);
        report = markFailed(gen);
        if (report) shutDownCurrent(false);
    }
    if (report) reportFailed(gen);
}

void PushClient::reportFailed(uint64_t gen) {
    auto failed = [this] { OnStatus(this, ps_connect_fail, nullptr); };
    _reports.RunFailure(gen, failed);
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
    sendFramedWithin(nullptr, 0, pushpkt::DT_WELCOME, 0, body.data(), body.size(), SendPhase::Handshake);
}

