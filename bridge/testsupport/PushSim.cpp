/*
 * Runs a scripted TCP server on the loopback address, one thread accepting and one more reading
 * each connection. The accept loop registers a connection under mu_, and its reader cuts the byte
 * stream into packets, records each, wakes the waiters on cv_ and then answers it through handle.
 * Options, rules, the hook, the connection map and the packet record are shared under mu_, while a
 * lock in each connection keeps writes from different threads from mixing. mu_ is not recursive,
 * so methods that lock it are called only after it has been released. Stop ends the threads before
 * it closes their descriptors.
 */
#include "PushSim.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PushPacket.h"

namespace pushsim {

// Shared by the map, the reader thread and current senders. Id, descriptor and markers are set
// before the connection enters the map and stay unchanged, so they are read without a lock. The
// descriptor is closed only in Stop, so a sender never writes to a reused number.
struct Server::Conn {
    int id = 0;
    int fd = -1;
    Markers markers;
    std::mutex write_mu;
    std::atomic<bool> open{true};
    std::thread reader;
};

namespace {

// Wall-clock time since the epoch, used in heartbeat answers. Packet times use the steady clock
// instead, so the two cannot be compared.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int listen_loopback(uint16_t port, uint16_t& bound, int receive_buffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Allows a fixed port to be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Accepted connections inherit it (it must be set before listen to shape the window).
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the system picks the port at bind, so the real one is read back here.
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the process. After
        // a failure, part of the data may already have gone out.
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackPair MakeLoopbackPair() {
    LoopbackPair p;
    const int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    if (lst < 0) return p;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(lst, 1) == 0 &&
        ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        // One thread can do both ends: connect completes against the listen backlog, before accept
        // is called.
        p.reader = ::socket(AF_INET, SOCK_STREAM, 0);
        if (p.reader >= 0 && ::connect(p.reader, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
            p.writer = ::accept(lst, nullptr, nullptr);
    }
    ::close(lst);
    // A failure at any step above leaves writer at -1, so this one check also releases a reader
    // that was already created.
    if (p.writer < 0) {
        if (p.reader >= 0) ::close(p.reader);
        p.reader = -1;
        return p;
    }
    int one = 1;
    ::setsockopt(p.writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(p.reader, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return p;
}

std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: with a signed char, bytes from 0x80 up would give a negative
    // index into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    // Takes two digits at a time and stops at the first pair that is not hex. An odd last digit is
    // dropped, so "4a7" gives the single byte 0x4a.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = val(hex[i]), lo = val(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

Server::Server(Options options) : opt_(std::move(options)) {
    // A nonzero seed makes the sequence of random markers repeatable. It is read only here, so a
    // seed passed later to SetOptions has no effect.
    rng_.seed(opt_.seed ? opt_.seed : std::random_device{}());
}

Server::~Server() { Stop(); }

uint16_t Server::Start(uint16_t port) {
    uint16_t bound = 0;
    listen_fd_ = listen_loopback(port, bound, options().receive_buffer_bytes);
    if (listen_fd_ < 0) return 0;
    port_ = bound;
    // Cleared before the thread starts, since acceptLoop drops a new connection and returns when
    // it sees the flag set.
    stopping_ = false;
    accept_thread_ = std::thread(&Server::acceptLoop, this);
    return port_;
}

void Server::Stop() {
    // Only the first call does the work; the destructor's call after an explicit Stop returns
    // here.
    if (stopping_.exchange(true)) return;
    // Shutdown wakes the blocked accept, and the descriptor is closed after the join so the thread
    // cannot use a recycled number. With the accept thread gone, no connection can be added to the
    // map copied below.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    std::vector<std::shared_ptr<Conn>> all;
    {
        // The connections are copied out because the readers take mu_ on their way out; joining
        // them with it held would deadlock.
        std::lock_guard<std::mutex> lk(mu_);
        for (auto& kv : conns_) all.push_back(kv.second);
    }
    for (auto& c : all) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : all)
        if (c->reader.joinable()) c->reader.join();
    for (auto& c : all) ::close(c->fd);
    std::lock_guard<std::mutex> lk(mu_);
    conns_.clear();
    cv_.notify_all();
}

Options Server::options() {
    // Returns a copy, so a reader works with one consistent set of settings while a test changes
    // them.
    std::lock_guard<std::mutex> lk(mu_);
    return opt_;
}

void Server::SetOptions(const Options& o) {
    std::lock_guard<std::mutex> lk(mu_);
    // Replaces the whole set, including switches set by SetAnswerHeartbeats. Readers pick it up
    // before their next recv; the receive buffer size is used only by Start.
    opt_ = o;
}

void Server::SetAnswerHeartbeats(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    opt_.answer_heartbeats = on;
}

void Server::SetAnswerSubscribe(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    opt_.answer_subscribe = on;
}

Markers Server::pickMarkers() {
    // Caller holds mu_.
    if (opt_.fixed_markers) return opt_.markers;
    std::uniform_int_distribution<int> byte(1, 255);
    Markers m;
    // Redraws until all three bytes differ from the last random set: after 10, 20, 30 a draw of
    // 11, 20, 31 is rejected for its 20. A client that keeps the markers of its previous
    // connection therefore fails visibly. Zero is never drawn, so the first draw passes.
    do {
        m.head = static_cast<uint8_t>(byte(rng_));
        m.eof_1 = static_cast<uint8_t>(byte(rng_));
        m.eof_2 = static_cast<uint8_t>(byte(rng_));
    } while (m.head == last_markers_.head || m.eof_1 == last_markers_.eof_1 || m.eof_2 == last_markers_.eof_2);
    last_markers_ = m;
    return m;
}

std::string Server::WelcomeBody() {
    std::lock_guard<std::mutex> lk(mu_);
    std::string body = opt_.token;
    // The token is cut or zero-filled to its fixed length, so the user number and the four address
    // bytes that follow keep their offsets.
    body.resize(pushpkt::kTokenLen, '\0');
    char tail[6];
    pushpkt::put_u16(tail, opt_.user_no);
    for (int i = 0; i < 4; ++i) tail[2 + i] = static_cast<char>(opt_.client_ip[i]);
    body.append(tail, 6);
    return body;
}

void Server::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // listening socket shut down
        }
        // A connection accepted while Stop begins is not in the map yet, so Stop would not close
        // it.
        if (stopping_) {
            ::close(fd);
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        bool welcome;
        int delay_ms;
        {
            // Id, markers and map entry change under one lock, so a thread that sees the new count
            // can also find the connection.
            std::lock_guard<std::mutex> lk(mu_);
            c->id = next_id_++;
            c->markers = pickMarkers();
            conns_[c->id] = c;
            welcome = opt_.send_welcome;
            delay_ms = opt_.welcome_delay_ms;
        }
        // Sent before the reader starts, so the welcome precedes the reader's answers. A delayed
        // welcome is left to the reader thread, which keeps this loop free to accept others.
        if (welcome && delay_ms <= 0) {
            const std::string pkt = FrameWith(c->markers, pushpkt::DT_WELCOME, WelcomeBody());
            writeTo(c, pkt.data(), pkt.size());
        }
        c->reader = std::thread(&Server::readLoop, this, c, welcome ? delay_ms : 0);
        cv_.notify_all();
    }
}

void Server::readLoop(std::shared_ptr<Conn> c, int welcome_delay_ms) {
    if (welcome_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(welcome_delay_ms));
        const std::string pkt = FrameWith(c->markers, pushpkt::DT_WELCOME, WelcomeBody());
        writeTo(c, pkt.data(), pkt.size());
    }
    // Holds the bytes of a packet that has not fully arrived, carried from one read to the next.
    std::string pending;
    char buf[4096];
    uint64_t read_total = 0;  // bytes read from the connection so far
    // While reading slowly: when the connection's TCP had taken how many bytes in all, oldest first.
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> taken;
    for (;;) {
        const Options o = options();
        const std::size_t chunk = o.read_chunk_bytes == 0 ? sizeof(buf) : std::min(o.read_chunk_bytes, sizeof(buf));
        ssize_t n = ::recv(c->fd, buf, chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto read_at = std::chrono::steady_clock::now();
        read_total += static_cast<uint64_t>(n);
        pending.append(buf, static_cast<std::size_t>(n));
        // With 100 bytes read in total and 30 pending, pending starts at stream offset 70.
        const uint64_t pending_at = read_total - pending.size();  // stream offset of pending's first byte
        std::size_t off = 0;
        pushpkt::PacketView pv;
        // One read may complete several packets or none. The offsets in pv count from the start of
        // the packet, so off is added to them.
        while (pushpkt::parse_client_packet(pending.data() + off, pending.size() - off, pv)) {
            Packet p;
            p.conn = c->id;
            p.data_type = pv.data_type;
            p.flags = pv.flags;
            p.request_id = pv.request_id;
            p.topic.assign(pending, off + pv.topic_off, pv.topic_len);
            p.body.assign(pending, off + pv.body_off, pv.body_len);
            p.raw.assign(pending, off, pv.total);
            p.at = read_at;
            // Samples below the packet's end were taken before its last byte arrived. With samples
            // of 50, 120 and 200 bytes and an end at 100, the first is dropped and the time of the
            // 120 sample is used. Later packets end further on, so they do not need the dropped
            // ones.
            const uint64_t end = pending_at + off + pv.total;
            while (!taken.empty() && taken.front().second < end) taken.pop_front();
            p.taken_at = taken.empty() ? read_at : std::min(taken.front().first, read_at);
            off += pv.total;
            {
                std::lock_guard<std::mutex> lk(mu_);
                p.index = cleared_ + received_.size();
                received_.push_back(p);
            }
            // Waiters are woken before the answer is written, so a test may see a packet in the
            // record while its reply is still on the way.
            cv_.notify_all();
            handle(c, p);
        }
        pending.erase(0, off);
        using clock = std::chrono::steady_clock;
        // The pause is slept in slices of at most 5 ms so arrivals can be sampled in between; with
        // no pause set the loop does not run.
        const auto until = clock::now() + std::chrono::milliseconds(o.read_pause_ms);
        for (auto now = clock::now(); now < until; now = clock::now()) {
            std::this_thread::sleep_for(std::min<clock::duration>(until - now, std::chrono::milliseconds(5)));
            int unread = 0;
            if (::ioctl(c->fd, FIONREAD, &unread) != 0 || unread < 0) continue;
            // Bytes already read plus those waiting in the socket: 4096 read and 1000 unread make
            // 5096 taken. Only growth is stored, which keeps the samples ascending for the search
            // above.
            const uint64_t total = read_total + static_cast<uint64_t>(unread);
            if (taken.empty() || taken.back().second < total) taken.emplace_back(clock::now(), total);
        }
    }
    {
        // Under mu_, so a WaitForClose that has just checked the flag cannot miss the wake-up.
        std::lock_guard<std::mutex> lk(mu_);
        c->open = false;
    }
    // The half-close takes write_mu so that it cannot cut into a packet another thread is sending.
    // open is already false, so later writes are refused.
    if (options().close_after_client) {
        // The client's stream ended: close this side too (a client closing gracefully waits for it).
        std::lock_guard<std::mutex> lk(c->write_mu);
        ::shutdown(c->fd, SHUT_WR);
    }
    cv_.notify_all();
}

void Server::handle(const std::shared_ptr<Conn>& c, const Packet& p) {
    Options o;
    std::vector<Reply> replies;
    std::function<void(Server&, const Packet&)> hook;
    {
        // Settings, matching replies and the hook are copied so that mu_ is free during the
        // writes. A slow peer then does not block other threads, and the hook can call the
        // server's methods.
        std::lock_guard<std::mutex> lk(mu_);
        o = opt_;
        for (const Rule& r : rules_)
            if (r.on_type == p.data_type && (r.topic.empty() || r.topic == p.topic))
                replies.insert(replies.end(), r.replies.begin(), r.replies.end());
        hook = hook_;
    }
    switch (p.data_type) {
        case pushpkt::DT_WELCOME:  // key-back
            if (o.send_key) {
                std::string key = o.key;
                key.resize(pushpkt::kKeyLen, '\0');
                const std::string pkt = FrameWith(c->markers, pushpkt::DT_KEY, key);
                writeTo(c, pkt.data(), pkt.size());
            }
            break;
        case pushpkt::DT_HEARTBEAT:
            if (o.answer_heartbeats) {
                char body[8];
                // The offset shifts just the reported time; a negative one makes the server's
                // clock appear to run behind.
                pushpkt::put_u64(body, static_cast<uint64_t>(now_ns() + o.clock_offset_ns));
                const std::string pkt = FrameWith(c->markers, pushpkt::DT_HEARTBEAT, std::string(body, 8));
                writeTo(c, pkt.data(), pkt.size());
            }
            break;
        case pushpkt::DT_SUBSCRIBE:
        case pushpkt::DT_UNSUBSCRIBE:
            if (o.answer_subscribe) {
                // The answer repeats the request's data type and carries the topic as its body.
                const std::string pkt = FrameWith(c->markers, p.data_type, p.topic);
                writeTo(c, pkt.data(), pkt.size());
            }
            break;
        default:
            break;
    }
    // Rule replies follow the built-in answer, in the order the rules were added, and all matching
    // rules contribute. The hook runs last.
    for (const Reply& r : replies) {
        const uint64_t id = r.echo_request_id ? p.request_id : r.request_id;
        const std::string pkt = FrameWith(c->markers, r.data_type, r.body, id);
        writeTo(c, pkt.data(), pkt.size());
    }
    if (hook) hook(*this, p);
}

bool Server::writeTo(const std::shared_ptr<Conn>& c, const char* data, std::size_t len) {
    if (!c) return false;
    // Held for the whole packet, so a test thread and the reader cannot interleave their bytes on
    // one connection.
    std::lock_guard<std::mutex> lk(c->write_mu);
    if (!c->open) return false;
    return write_all(c->fd, data, len);
}

std::shared_ptr<Server::Conn> Server::find(int conn) {
    std::lock_guard<std::mutex> lk(mu_);
    // A negative id picks the newest open connection, or the newest closed one when none is open,
    // so its markers can still be read after a close.
    if (conn < 0) {
        for (auto it = conns_.rbegin(); it != conns_.rend(); ++it)
            if (it->second->open) return it->second;
        return conns_.empty() ? nullptr : conns_.rbegin()->second;
    }
    auto it = conns_.find(conn);
    return it == conns_.end() ? nullptr : it->second;
}

int Server::ConnectionCount() {
    std::lock_guard<std::mutex> lk(mu_);
    // Ids start at 1 and are not reused, so this counts accepted connections, closed ones
    // included.
    return next_id_ - 1;
}

int Server::CurrentConnection() {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = conns_.rbegin(); it != conns_.rend(); ++it)
        if (it->second->open) return it->first;
    return -1;
}

bool Server::IsOpen(int conn) {
    auto c = find(conn);
    return c && c->open;
}

int Server::WaitForConnection(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return next_id_ - 1 >= count; })) return -1;
    // Ids follow accept order, so the count-th connection has the id count.
    return count;
}

bool Server::WaitForClose(int conn, std::chrono::milliseconds timeout) {
    // Looked up before mu_ is taken, because find locks it too. The lookup also pins the
    // connection: with -1, a newer one arriving during the wait does not change the target. An
    // unknown id counts as closed.
    auto c = find(conn);
    if (!c) return true;
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return !c->open.load(); });
}

Markers Server::MarkersOf(int conn) {
    auto c = find(conn);
    return c ? c->markers : Markers{};
}

std::string Server::FrameWith(const Markers& m, uint16_t data_type, const std::string& body, uint64_t request_id) {
    // Packets are framed without a topic. The length is passed as 16 bits, so a body must not
    // exceed 65535 bytes.
    return pushpkt::frame(static_cast<char>(m.head), data_type, nullptr, 0, request_id, body.data(),
                          static_cast<uint16_t>(body.size()), static_cast<char>(m.eof_1),
                          static_cast<char>(m.eof_2));
}

std::string Server::Frame(uint16_t data_type, const std::string& body, uint64_t request_id, int conn) {
    return FrameWith(MarkersOf(conn), data_type, body, request_id);
}

bool Server::SendRaw(const std::string& bytes, int conn) {
    auto c = find(conn);
    return writeTo(c, bytes.data(), bytes.size());
}

bool Server::SendSplit(const std::string& bytes, const std::vector<std::size_t>& cuts, std::chrono::milliseconds gap,
                       int conn) {
    auto c = find(conn);
    if (!c) return false;
    std::size_t pos = 0;
    for (std::size_t cut : cuts) {
        // Cuts must ascend and lie inside the data: 10 bytes with cuts 3, 3, 7, 12 go out as 3, 4
        // and 3 bytes. The write lock is taken per piece, so another thread's packet can land in a
        // gap.
        if (cut <= pos || cut >= bytes.size()) continue;
        if (!writeTo(c, bytes.data() + pos, cut - pos)) return false;
        pos = cut;
        std::this_thread::sleep_for(gap);
    }
    return writeTo(c, bytes.data() + pos, bytes.size() - pos);
}

bool Server::SendPacket(uint16_t data_type, const std::string& body, uint64_t request_id, int conn) {
    auto c = find(conn);
    if (!c) return false;
    const std::string pkt = FrameWith(c->markers, data_type, body, request_id);
    return writeTo(c, pkt.data(), pkt.size());
}

bool Server::SendMerged(const std::vector<std::string>& packets, int conn) {
    std::string all;
    for (const auto& p : packets) all += p;
    return SendRaw(all, conn);
}

bool Server::SendDisconnectCommand(int conn) { return SendPacket(pushpkt::DT_DISCONNECT, std::string(), 0, conn); }

void Server::CloseConnection(int conn) {
    auto c = find(conn);
    // Only shuts the socket down. That wakes the reader, which clears open and notifies
    // WaitForClose; the descriptor stays allocated until Stop.
    if (c) ::shutdown(c->fd, SHUT_RDWR);
}

void Server::AddRule(uint16_t on_type, const std::string& topic, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lk(mu_);
    rules_.push_back(Rule{on_type, topic, std::move(replies)});
}

void Server::ClearRules() {
    std::lock_guard<std::mutex> lk(mu_);
    rules_.clear();
}

void Server::SetHook(std::function<void(Server&, const Packet&)> hook) {
    std::lock_guard<std::mutex> lk(mu_);
    hook_ = std::move(hook);
}

std::vector<Packet> Server::Received(std::size_t from) {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Packet> out;
    for (const auto& p : received_)
        if (p.index >= from) out.push_back(p);
    return out;
}

std::size_t Server::ReceivedCount() {
    std::lock_guard<std::mutex> lk(mu_);
    // Includes cleared packets, so the result is the index of the next packet. A test can note it,
    // trigger something and pass it as from.
    return cleared_ + received_.size();
}

int Server::CountOf(uint16_t data_type) {
    std::lock_guard<std::mutex> lk(mu_);
    int n = 0;
    // Covers only packets still held, unlike ReceivedCount.
    for (const auto& p : received_)
        if (p.data_type == data_type) ++n;
    return n;
}

bool Server::WaitForPacket(const std::function<bool(const Packet&)>& pred, std::chrono::milliseconds timeout,
                           Packet* out, std::size_t from) {
    std::unique_lock<std::mutex> lk(mu_);
    const Packet* hit = nullptr;
    // Earlier packets are searched first, so one already recorded matches at once. pred runs with
    // mu_ held and must not call methods that lock it.
    auto find_hit = [&] {
        for (const auto& p : received_)
            if (p.index >= from && pred(p)) {
                hit = &p;
                return true;
            }
        return false;
    };
    if (!cv_.wait_for(lk, timeout, find_hit)) return false;
    // Copied while the lock is still held, since the next push_back may move the vector's elements
    // and leave hit dangling.
    if (out) *out = *hit;
    return true;
}

bool Server::WaitForType(uint16_t data_type, std::chrono::milliseconds timeout, Packet* out, std::size_t from) {
    return WaitForPacket([data_type](const Packet& p) { return p.data_type == data_type; }, timeout, out, from);
}

void Server::ClearReceived() {
    std::lock_guard<std::mutex> lk(mu_);
    // Added before the clear so numbering goes on: after five packets are dropped, the next one
    // gets index 5.
    cleared_ += received_.size();
    received_.clear();
}

}  // namespace pushsim
