// Scriptable push-server simulator for tests, benchmarks and demos. Listens on 127.0.0.1 only.
//
// A connection gets a welcome packet at once, or after a set delay (token, user number, client address) framed with marker bytes the
// simulator picks for that connection; when the client's key-back arrives it sends the key packet. Heartbeats
// are answered with the simulator's clock unless switched off. Every packet received is recorded. Tests can
// push any packet, split bytes at chosen offsets, merge packets into one write, send wrong markers, close the
// connection or send the disconnect command, and attach reply rules to received data types. When a client ends
// its stream the simulator closes its side too, as a server does (unless switched off).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pushsim {

struct Packet {
    std::size_t index = 0;  // position in the record, from 0
    int conn = 0;           // connection id, from 1
    uint16_t data_type = 0;
    uint8_t flags = 0;
    uint64_t request_id = 0;
    std::string topic;
    std::string body;
    std::string raw;        // the whole packet as received
    std::chrono::steady_clock::time_point at;  // when its last byte was read
    // When the connection's TCP had taken its last byte: while the simulator reads slowly it looks every 5 ms
    // at what its socket holds unread; otherwise the same as at.
    std::chrono::steady_clock::time_point taken_at;
};

struct Reply {
    uint16_t data_type = 0;
    std::string body;
    uint64_t request_id = 0;
    bool echo_request_id = false;  // use the request id of the packet that triggered the rule
};

struct Markers {
    uint8_t head = 0, eof_1 = 0, eof_2 = 0;
};

struct Options {
    uint16_t user_no = 42;
    std::array<uint8_t, 4> client_ip{{127, 0, 0, 1}};
    std::string token = "OTP-0123456789-ABCDE";  // 20 bytes
    std::string key = "KEY-0123456789AB";        // 16 bytes
    bool send_welcome = true;
    int welcome_delay_ms = 0;  // a server slow to greet: the welcome follows the accept this late (nothing is
                               // read from the connection meanwhile)
    bool send_key = true;
    bool answer_heartbeats = true;
    bool answer_subscribe = true;
    bool fixed_markers = false;  // use `markers` for every connection instead of random ones
    Markers markers;
    int64_t clock_offset_ns = 0;  // added to the simulator's clock in heartbeat replies
    uint32_t seed = 0;            // 0: random
    int receive_buffer_bytes = 0;  // receive buffer of every connection (set before Start); 0: the system's
    bool close_after_client = true;  // close this side once the client's stream has ended
    // A server that drains slowly: at most read_chunk_bytes per read (0: 4096), read_pause_ms after each read.
    // (set them once the client is connected: the handshake is read slowly too)
    std::size_t read_chunk_bytes = 0;
    int read_pause_ms = 0;
};

class Server {
public:
    explicit Server(Options options = Options());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and starts accepting. Returns the port, 0 on failure.
    uint16_t Start(uint16_t port = 0);
    void Stop();
    uint16_t port() const { return port_; }

    // Live settings.
    Options options();
    void SetOptions(const Options& o);
    void SetAnswerHeartbeats(bool on);
    void SetAnswerSubscribe(bool on);

    // Connections: ids count from 1 in accept order; conn -1 means the latest one.
    int ConnectionCount();
    int CurrentConnection();  // latest accepted connection that is still open, -1 when none
    bool IsOpen(int conn = -1);
    int WaitForConnection(int count, std::chrono::milliseconds timeout);  // id of the count-th, or -1
    bool WaitForClose(int conn, std::chrono::milliseconds timeout);
    Markers MarkersOf(int conn = -1);

    // Frames a packet with the connection's markers (or the given ones).
    std::string Frame(uint16_t data_type, const std::string& body, uint64_t request_id = 0, int conn = -1);
    static std::string FrameWith(const Markers& m, uint16_t data_type, const std::string& body,
                                 uint64_t request_id = 0);
    std::string WelcomeBody() ;

    bool SendRaw(const std::string& bytes, int conn = -1);
    // Writes bytes in pieces cut at the given offsets, pausing `gap` between writes.
    bool SendSplit(const std::string& bytes, const std::vector<std::size_t>& cuts, std::chrono::milliseconds gap,
                   int conn = -1);
    bool SendPacket(uint16_t data_type, const std::string& body, uint64_t request_id = 0, int conn = -1);
    // Several packets in one write.
    bool SendMerged(const std::vector<std::string>& packets, int conn = -1);
    bool SendDisconnectCommand(int conn = -1);
    void CloseConnection(int conn = -1);

    // When a packet of on_type (and topic, if not empty) arrives, send the replies on its connection.
    void AddRule(uint16_t on_type, const std::string& topic, std::vector<Reply> replies);
    void ClearRules();
    // Called on the connection's reader thread for every received packet, after the built-in answers.
    void SetHook(std::function<void(Server&, const Packet&)> hook);

    std::vector<Packet> Received(std::size_t from = 0);
    std::size_t ReceivedCount();
    int CountOf(uint16_t data_type);
    // Waits for a packet at index >= from that satisfies pred.
    bool WaitForPacket(const std::function<bool(const Packet&)>& pred, std::chrono::milliseconds timeout,
                       Packet* out = nullptr, std::size_t from = 0);
    bool WaitForType(uint16_t data_type, std::chrono::milliseconds timeout, Packet* out = nullptr,
                     std::size_t from = 0);
    void ClearReceived();

private:
    struct Conn;
    std::shared_ptr<Conn> find(int conn);
    void acceptLoop();
    // welcome_delay_ms > 0: first sends the welcome, that late.
    void readLoop(std::shared_ptr<Conn> c, int welcome_delay_ms);
    void handle(const std::shared_ptr<Conn>& c, const Packet& p);
    bool writeTo(const std::shared_ptr<Conn>& c, const char* data, std::size_t len);
    Markers pickMarkers();

    std::mutex mu_;
    std::condition_variable cv_;
    Options opt_;
    std::mt19937 rng_;
    Markers last_markers_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    std::map<int, std::shared_ptr<Conn>> conns_;
    int next_id_ = 1;
    std::vector<Packet> received_;
    std::size_t cleared_ = 0;  // packets dropped by ClearReceived (indices keep counting)
    struct Rule {
        uint16_t on_type;
        std::string topic;
        std::vector<Reply> replies;
    };
    std::vector<Rule> rules_;
    std::function<void(Server&, const Packet&)> hook_;
};

// Line-oriented JSON control channel over TCP on 127.0.0.1 for out-of-process drivers (Python tests, demos).
// One JSON object per line in, one per line out. See pushsim_main.cpp for the command list.
class ControlServer {
public:
    explicit ControlServer(Server& sim);
    ~ControlServer();
    uint16_t Start(uint16_t port = 0);
    void Stop();
    uint16_t port() const { return port_; }
    // Set when a client sent {"cmd":"quit"}.
    bool WaitForQuit(std::chrono::milliseconds timeout);
    // Handles one command line and returns the answer line (no line end). Exposed for tests.
    std::string Handle(const std::string& line);

private:
    void acceptLoop();
    void serve(int fd);

    Server& sim_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::atomic<bool> quit_requested_{false};
    std::vector<std::thread> clients_;
    std::vector<int> client_fds_;
};

// A connected TCP pair on 127.0.0.1 with TCP_NODELAY on both ends, for benchmarks that compare against a bare
// socket: writer and reader descriptors (the caller closes them), -1 each on failure.
struct LoopbackPair {
    int writer = -1, reader = -1;
};
LoopbackPair MakeLoopbackPair();

// Bytes <-> lowercase hex.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace pushsim
