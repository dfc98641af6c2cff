// Framing of push-server packets.
//
// Layout: head, data_type (u16 LE), flags, [request id (u64 LE)], [topic], body_len (u16 LE), body, eof_1, eof_2.
// flags: bits 0-5 topic length, 0x40 request id present, 0x80 keep (never set by the client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pushpkt {

constexpr std::size_t kMinPacket = 8;       // smallest packet: no id, no topic, empty body
constexpr std::size_t kMaxTopic = 63;       // topic length must fit in 6 bits
constexpr std::size_t kMaxBody = 65535;
constexpr uint8_t kFlagRequestId = 0x40;
constexpr uint8_t kFlagKeep = 0x80;
constexpr uint16_t kFirstDataType = 1024;   // below: control packets of the transport

// Control packet types.
enum : uint16_t {
    DT_DISCONNECT = 0,
    DT_WELCOME = 2,      // server: welcome; client: key-back
    DT_HEARTBEAT = 3,
    DT_SUBSCRIBE = 4,
    DT_UNSUBSCRIBE = 5,
    DT_ACK_REQUESTID = 9,
    DT_KEY = 12,
};

constexpr std::size_t kWelcomeMinBody = 26;  // token 20, user number 2, own IPv4 4
constexpr std::size_t kTokenLen = 20;
constexpr std::size_t kKeyLen = 16;

inline void put_u16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xff);
    p[1] = static_cast<char>(v >> 8);
}
inline void put_u64(char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline uint16_t get_u16(const char* p) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8));
}
inline uint64_t get_u64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

// The flags byte the client writes: topic length, plus 0x40 when a request id follows.
uint8_t topic_to_byte(std::size_t topic_len, bool has_request_id);

// Size of a framed packet.
inline std::size_t framed_size(std::size_t topic_len, bool has_request_id, std::size_t body_len) {
    return kMinPacket + (has_request_id ? 8 : 0) + topic_len + body_len;
}

// Writes one packet into out (which must hold framed_size(...) bytes) and returns its size.
// request_id 0 means "none": no id field is written. topic_len must be <= kMaxTopic.
std::size_t frame_into(char* out, char head, uint16_t data_type, const char* topic, std::size_t topic_len,
                       uint64_t request_id, const char* body, uint16_t body_len, char eof_1, char eof_2);

// Convenience form returning the bytes.
std::string frame(char head, uint16_t data_type, const char* topic, std::size_t topic_len, uint64_t request_id,
                  const char* body, uint16_t body_len, char eof_1, char eof_2);

// A packet located at the front of a byte range.
struct PacketView {
    std::size_t total = 0;       // whole packet size
    uint16_t data_type = 0;
    uint8_t flags = 0;
    uint64_t request_id = 0;     // 0 when none
    std::size_t topic_off = 0;   // topic position (client packets only)
    std::size_t topic_len = 0;
    std::size_t body_off = 0;
    uint16_t body_len = 0;
};

// Reads a packet sent by the server from the front of p[0..n): no topic; a request id only when the flags
// byte is exactly 0x40. Returns false when more bytes are needed.
bool parse_server_packet(const char* p, std::size_t n, PacketView& out);

// Reads a packet sent by a client: topic length from flags bits 0-5, request id when bit 6 is set.
// Returns false when more bytes are needed.
bool parse_client_packet(const char* p, std::size_t n, PacketView& out);

}  // namespace pushpkt
