// JSON-lines control channel of the push-server simulator.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "MessageTable.h"
#include "PushSim.h"

namespace pushsim {

using nlohmann::json;

namespace {

// The hex key wins when both are given, so binary bytes can be sent that a JSON string cannot
// hold. With neither key the body is empty, not an error.
std::string body_of(const json& j, const char* text_key, const char* hex_key) {
    if (j.contains(hex_key)) return FromHex(j.at(hex_key).get<std::string>());
    if (j.contains(text_key)) return j.at(text_key).get<std::string>();
    return std::string();
}

// The text form of the body can lose bytes when the answer is dumped, so body_hex carries the same
// bytes exactly.
json packet_json(const Packet& p) {
    json j;
    j["index"] = p.index;
    j["conn"] = p.conn;
    j["type"] = p.data_type;
    j["flags"] = p.flags;
    j["request_id"] = p.request_id;
    j["topic"] = p.topic;
    j["body"] = p.body;  // dumped with invalid UTF-8 replaced
    j["body_hex"] = ToHex(p.body);
    return j;
}

// Only "type" is required: at() throws without it, and Handle turns that into an error answer. A
// missing request_id becomes 0 and a missing echo_request_id becomes false.
Reply reply_of(const json& r) {
    Reply out;
    out.data_type = r.at("type").get<uint16_t>();
    out.body = body_of(r, "body", "body_hex");
    out.request_id = r.value("request_id", static_cast<uint64_t>(0));
    out.echo_request_id = r.value("echo_request_id", false);
    return out;
}

// The server messages that reach the caller (the message table): number and the callback that receives each.
json message_table() {
    json list = json::array();
// Each message list expands the macro it is given once per entry, so the table follows the lists
// without a second copy here. #CALLBACK turns the callback's name into a string, and the variadic
// tail swallows arguments this table does not need.
#define ZL_RECORD_MESSAGE(N, RECORD, PARSER, CONVERTER, CALLBACK, ...) \
    list.push_back({{"type", N}, {"callback", #CALLBACK}});
#define ZL_RAW_MESSAGE(N, CONVERTER, CALLBACK, LOGGED) list.push_back({{"type", N}, {"callback", #CALLBACK}});
    ZELMAR_ORDER_MESSAGES(ZL_RECORD_MESSAGE)
    ZELMAR_QUERY_MESSAGES(ZL_RECORD_MESSAGE)
    ZELMAR_FUTURES_MESSAGES(ZL_RECORD_MESSAGE)
    ZELMAR_RAW_MESSAGES(ZL_RAW_MESSAGE)
#undef ZL_RECORD_MESSAGE
#undef ZL_RAW_MESSAGE
    return list;
}

// Reads [head, eof_1, eof_2] in that order. An array shorter than three, or a value that is no
// array, makes at() throw; elements after the third are ignored.
Markers markers_of(const json& a) {
    Markers m;
    m.head = a.at(0).get<uint8_t>();
    m.eof_1 = a.at(1).get<uint8_t>();
    m.eof_2 = a.at(2).get<uint8_t>();
    return m;
}

}  // namespace

ControlServer::ControlServer(Server& sim) : sim_(sim) {}

// Stop must run before the members go: destroying a std::thread that is still joinable ends the
// process. After an explicit Stop this second call returns at once.
ControlServer::~ControlServer() { Stop(); }

// Returns the port listened on, or 0 on failure. Port 0 asks the system for any free port.
uint16_t ControlServer::Start(uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return 0;
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 4) != 0) {
        ::close(listen_fd_);
        // Back to -1, so that a later Stop neither shuts down nor closes a descriptor number that
        // may by then belong to something else.
        listen_fd_ = -1;
        return 0;
    }
    // Reads the bound address back, since with port 0 only the system knows which port was chosen.
    socklen_t len = sizeof(addr);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because acceptLoop uses listen_fd_ as soon as it runs.
    accept_thread_ = std::thread(&ControlServer::acceptLoop, this);
    return port_;
}

// Ends the accept thread first, so that no client can be added any more, then the client threads.
// The exchange lets one call do the work; stopping_ stays set afterwards.
void ControlServer::Stop() {
    if (stopping_.exchange(true)) return;
    // Shutting the socket down wakes the blocked accept4 with an error. The close waits until the
    // thread is joined, so accept4 never runs on a reused descriptor number.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    std::vector<std::thread> clients;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Wakes each serve thread out of recv or send; the thread itself closes its descriptor.
        for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
        clients.swap(clients_);
    }
    // Joined without holding mu_, because serve takes mu_ on its way out and would otherwise
    // deadlock with this loop.
    for (auto& t : clients)
        if (t.joinable()) t.join();
}

// True once a quit has been handled, false on timeout. The predicate covers spurious wakeups and a
// quit_ set before the wait began, so callers can poll with short timeouts.
bool ControlServer::WaitForQuit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [this] { return quit_; });
}

void ControlServer::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Held while the descriptor and its thread are both registered. A client that ends at once
        // must wait for mu_ in serve, so it finds its entry in client_fds_ to erase.
        std::lock_guard<std::mutex> lk(mu_);
        // A connection can be accepted just as Stop begins; it is closed here rather than given a
        // thread.
        if (stopping_) {
            ::close(fd);
            return;
        }
        client_fds_.push_back(fd);
        clients_.emplace_back(&ControlServer::serve, this, fd);
    }
}

// Runs on one thread per client and answers its lines strictly in order. A last line without a
// newline is dropped when the peer closes.
void ControlServer::serve(int fd) {
    std::string pending;
    char buf[4096];
    bool quit = false;
    while (!quit) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t pos;
        // One recv may hold several lines or part of one. If "A\nB\nC" arrives, A and B are
        // answered and "C" stays in pending until its newline comes.
        while ((pos = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, pos);
            pending.erase(0, pos + 1);
            // Blank lines get no answer, so a client must not count on one reply per newline.
            if (line.empty()) continue;
            std::string answer = Handle(line) + "\n";
            const char* p = answer.data();
            std::size_t left = answer.size();
            // send may take only part of the answer: if 1000 of 1500 bytes go out, p moves on by
            // 1000 and left becomes 500. MSG_NOSIGNAL makes a vanished peer an error here instead
            // of a SIGPIPE.
            while (left > 0) {
                ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                p += w;
                left -= static_cast<std::size_t>(w);
            }
            // Tested after the send loop, because setting quit_ wakes WaitForQuit, and the main
            // program then calls Stop, which shuts this socket down.
            if (quit_requested_.load()) {
                std::lock_guard<std::mutex> lk(mu_);
                quit_ = true;
                quit = true;
                cv_.notify_all();
            }
        }
    }
    // Erasing and closing under one lock keeps Stop from shutting down a descriptor number that
    // was closed here and handed out again.
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = client_fds_.begin(); it != client_fds_.end(); ++it)
        if (*it == fd) {
            client_fds_.erase(it);
            break;
        }
    ::close(fd);
}

// Turns one request line into one answer line. It runs on the client's thread without holding mu_,
// so a waiting command delays only later lines of the same connection.
std::string ControlServer::Handle(const std::string& line) {
    json out;
    try {
        const json in = json::parse(line);
        const std::string cmd = in.at("cmd").get<std::string>();
        // These shared fields are read before the command is looked at, so a "conn" or
        // "timeout_ms" of the wrong type fails any command.
        const int conn = in.value("conn", -1);
        const auto timeout = std::chrono::milliseconds(in.value("timeout_ms", 5000));
        // Success is assumed; branches that can fail overwrite it, and the catch below replaces
        // the whole answer.
        out["ok"] = true;
        if (cmd == "info") {
            Markers m = sim_.MarkersOf(conn);
            out["push_port"] = sim_.port();
            out["connections"] = sim_.ConnectionCount();
            out["current"] = sim_.CurrentConnection();
            out["markers"] = {m.head, m.eof_1, m.eof_2};
            out["received"] = sim_.ReceivedCount();
            out["heartbeats"] = sim_.CountOf(3);
        } else if (cmd == "set") {
            // Works on a copy and changes only the keys present. A bad value throws before
            // SetOptions, so a failed "set" applies none of its keys.
            Options o = sim_.options();
            if (in.contains("answer_heartbeats")) o.answer_heartbeats = in["answer_heartbeats"].get<bool>();
            if (in.contains("answer_subscribe")) o.answer_subscribe = in["answer_subscribe"].get<bool>();
            if (in.contains("send_welcome")) o.send_welcome = in["send_welcome"].get<bool>();
            if (in.contains("welcome_delay_ms")) o.welcome_delay_ms = in["welcome_delay_ms"].get<int>();
            if (in.contains("send_key")) o.send_key = in["send_key"].get<bool>();
            if (in.contains("close_after_client")) o.close_after_client = in["close_after_client"].get<bool>();
            if (in.contains("user_no")) o.user_no = in["user_no"].get<uint16_t>();
            if (in.contains("token")) o.token = in["token"].get<std::string>();
            if (in.contains("key")) o.key = in["key"].get<std::string>();
            if (in.contains("clock_offset_ns")) o.clock_offset_ns = in["clock_offset_ns"].get<int64_t>();
            if (in.contains("read_chunk_bytes")) o.read_chunk_bytes = in["read_chunk_bytes"].get<std::size_t>();
            if (in.contains("read_pause_ms")) o.read_pause_ms = in["read_pause_ms"].get<int>();
            if (in.contains("client_ip")) {
                in_addr a{};
                if (::inet_pton(AF_INET, in["client_ip"].get<std::string>().c_str(), &a) != 1)
                    throw std::runtime_error("client_ip must be dotted IPv4");
                const auto* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
                for (int i = 0; i < 4; ++i) o.client_ip[i] = b[i];
            }
            if (in.contains("markers")) {
                // Three cases: no key leaves the marker settings alone, null turns fixed markers
                // off, and an array fixes them.
                if (in["markers"].is_null()) {
                    o.fixed_markers = false;
                } else {
                    o.fixed_markers = true;
                    o.markers = markers_of(in["markers"]);
                }
            }
            sim_.SetOptions(o);
        } else if (cmd == "send") {
            std::string bytes;
            // Raw bytes skip framing altogether, so "type", "markers" and the body keys are
            // ignored, which allows malformed packets.
            if (in.contains("raw_hex")) {
                bytes = FromHex(in["raw_hex"].get<std::string>());
            } else {
                Markers m = sim_.MarkersOf(conn);
                // An explicit triple replaces the connection's own markers for this packet only.
                if (in.contains("markers")) m = markers_of(in["markers"]);
                bytes = Server::FrameWith(m, in.at("type").get<uint16_t>(), body_of(in, "body", "body_hex"),
                                          in.value("request_id", static_cast<uint64_t>(0)));
            }
            bool sent;
            if (in.contains("split")) {
                sent = sim_.SendSplit(bytes, in["split"].get<std::vector<std::size_t>>(),
                                      std::chrono::milliseconds(in.value("gap_ms", 20)), conn);
            } else {
                sent = sim_.SendRaw(bytes, conn);
            }
            out["ok"] = sent;
            if (!sent) out["error"] = "no open connection";
        } else if (cmd == "send_many") {
            // All packets are framed before anything is sent, so a bad entry throws and none of
            // them goes out.
            std::vector<std::string> pkts;
            for (const json& p : in.at("packets"))
                pkts.push_back(sim_.Frame(p.at("type").get<uint16_t>(), body_of(p, "body", "body_hex"),
                                          p.value("request_id", static_cast<uint64_t>(0)), conn));
            out["ok"] = sim_.SendMerged(pkts, conn);
        } else if (cmd == "disconnect_command") {
            out["ok"] = sim_.SendDisconnectCommand(conn);
        } else if (cmd == "close") {
            sim_.CloseConnection(conn);
        } else if (cmd == "rule") {
            // The replies are parsed in full first; an error in one leaves the rules unchanged.
            std::vector<Reply> replies;
            for (const json& r : in.at("replies")) replies.push_back(reply_of(r));
            sim_.AddRule(in.at("on_type").get<uint16_t>(), in.value("topic", std::string()), std::move(replies));
        } else if (cmd == "clear_rules") {
            sim_.ClearRules();
        } else if (cmd == "received") {
            json list = json::array();
            for (const Packet& p : sim_.Received(in.value("since", static_cast<std::size_t>(0))))
                list.push_back(packet_json(p));
            out["packets"] = list;
            out["next"] = sim_.ReceivedCount();
        } else if (cmd == "wait") {
            const int type = in.value("type", -1);
            const std::string topic = in.value("topic", std::string());
            // A missing topic matches every packet, while "topic":"" matches only packets whose
            // topic is empty. Likewise a negative or missing type matches every type.
            const bool any_topic = !in.contains("topic");
            Packet p;
            const bool hit = sim_.WaitForPacket(
                [&](const Packet& q) {
                    return (type < 0 || q.data_type == type) && (any_topic || q.topic == topic);
                },
                timeout, &p, in.value("since", static_cast<std::size_t>(0)));
            out["ok"] = hit;
            if (hit)
                out["packet"] = packet_json(p);
            else
                out["error"] = "timeout";
        } else if (cmd == "wait_connection") {
            const int id = sim_.WaitForConnection(in.value("count", 1), timeout);
            // Connection ids start at 1, so an id of 0 or less means that no connection was found.
            out["ok"] = id > 0;
            out["conn"] = id;
        } else if (cmd == "wait_close") {
            out["ok"] = sim_.WaitForClose(conn, timeout);
        } else if (cmd == "clear") {
            sim_.ClearReceived();
        } else if (cmd == "messages") {
            out["messages"] = message_table();
        } else if (cmd == "quit") {
            quit_requested_ = true;  // takes effect once the answer is written
        } else {
            out["ok"] = false;
            out["error"] = "unknown command: " + cmd;
        }
    } catch (const std::exception& e) {
        // Assigns a fresh object, so fields filled in before the exception do not leak into the
        // error answer.
        out = json{{"ok", false}, {"error", e.what()}};
    }
    // Indent -1 keeps the answer on one line, and newlines inside strings are escaped, so the
    // newline added by serve is the only one. The replace handler matters because this call stands
    // outside the try: the default one throws on invalid UTF-8 in a packet body.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace pushsim
