/*
 * Builds and reads push packets in plain byte buffers, keeping no state between calls. Writing
 * advances one pointer through the fields in wire order. Reading works out where body_len sits
 * from the flags byte, and checks n before each read that depends on a variable length. The
 * parsers copy no payload: they give offsets relative to p, and fill out only once the whole
 * packet is present.
 */
#include "PushPacket.h"

#include <cstring>

namespace pushpkt {

// The mask turns 64 into 0 while frame_into would still copy 64 bytes, hence the kMaxTopic limit.
uint8_t topic_to_byte(std::size_t topic_len, bool has_request_id) {
    uint8_t flags = static_cast<uint8_t>(topic_len & 0x3f);
    if (has_request_id) flags |= kFlagRequestId;
    return flags;
}

std::size_t frame_into(char* out, char head, uint16_t data_type, const char* topic, std::size_t topic_len,
                       uint64_t request_id, const char* body, uint16_t body_len, char eof_1, char eof_2) {
    const bool has_id = request_id != 0;
    char* p = out;
    *p++ = head;
    put_u16(p, data_type);
    p += 2;
    *p++ = static_cast<char>(topic_to_byte(topic_len, has_id));
    if (has_id) {
        put_u64(p, request_id);
        p += 8;
    }
    // With a zero length the pointer is never used, so topic may be null; the same holds for body.
    if (topic_len) {
        std::memcpy(p, topic, topic_len);
        p += topic_len;
    }
    put_u16(p, body_len);
    p += 2;
    if (body_len) {
        std::memcpy(p, body, body_len);
        p += body_len;
    }
    *p++ = eof_1;
    *p++ = eof_2;
    return static_cast<std::size_t>(p - out);
}

std::string frame(char head, uint16_t data_type, const char* topic, std::size_t topic_len, uint64_t request_id,
                  const char* body, uint16_t body_len, char eof_1, char eof_2) {
    std::string out(framed_size(topic_len, request_id != 0, body_len), '\0');
    frame_into(&out[0], head, data_type, topic, topic_len, request_id, body, body_len, eof_1, eof_2);
    return out;
}

bool parse_server_packet(const char* p, std::size_t n, PacketView& out) {
    if (n < kMinPacket) return false;
    const uint8_t flags = static_cast<uint8_t>(p[3]);
    // An exact match, not a bit test: 0x41 or 0xc0 means no id here.
    const std::size_t id_len = (flags == kFlagRequestId) ? 8 : 0;
    if (n < 6 + id_len) return false;
    const uint16_t body_len = get_u16(p + 4 + id_len);
    const std::size_t total = kMinPacket + id_len + body_len;
    // The total counts both eof bytes, so a following packet starts at p + total.
    if (n < total) return false;
    out.total = total;
    out.data_type = get_u16(p + 1);
    out.flags = flags;
    out.request_id = id_len ? get_u64(p + 4) : 0;
    out.topic_off = 4 + id_len;
    out.topic_len = 0;
    out.body_off = 6 + id_len;
    out.body_len = body_len;
    return true;
}

bool parse_client_packet(const char* p, std::size_t n, PacketView& out) {
    if (n < kMinPacket) return false;
    const uint8_t flags = static_cast<uint8_t>(p[3]);
    const std::size_t id_len = (flags & kFlagRequestId) ? 8 : 0;
    const std::size_t topic_len = flags & 0x3f;
    // Flags 0x45 give id 8 and topic 5, so body_len is at 17 and the body at 19.
    const std::size_t len_off = 4 + id_len + topic_len;
    if (n < len_off + 2) return false;
    const uint16_t body_len = get_u16(p + len_off);
    const std::size_t total = kMinPacket + id_len + topic_len + body_len;
    if (n < total) return false;
    out.total = total;
    out.data_type = get_u16(p + 1);
    out.flags = flags;
    out.request_id = id_len ? get_u64(p + 4) : 0;
    out.topic_off = 4 + id_len;
    out.topic_len = topic_len;
    out.body_off = len_off + 2;
    out.body_len = body_len;
    return true;
}

}  // namespace pushpkt
