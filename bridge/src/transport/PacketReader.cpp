/*
 * Holds the unread bytes of a stream between two offsets into one buffer. Room and Feed add at the
 * end, and Next takes one whole packet from the front. The first accepted packet supplies the
 * markers that later ones are compared with.
 */
#include "PacketReader.h"

#include <algorithm>
#include <cstring>

#include "PushPacket.h"

namespace pushpkt {

char* PacketReader::Room(std::size_t n) {
    if (_buf.size() - _end < n) {
        if (_start > 0) {
            std::memmove(_buf.data(), _buf.data() + _start, _end - _start);
            _end -= _start;
            _start = 0;
        }
        // Reached only if shifting freed too little: with 8192 bytes, 8000 unread and n = 500, the
        // size becomes max(16384, 8500) = 16384.
        if (_buf.size() - _end < n) _buf.resize(std::max(_buf.size() * 2, _end + n));
    }
    return _buf.data() + _end;
}

void PacketReader::Feed(const char* p, std::size_t n) {
    if (n == 0) return;
    std::memcpy(Room(n), p, n);
    Added(n);
}

PacketReader::Result PacketReader::refuse(Result why) {
    _refused = why;
    // Drops the unread bytes; _refused keeps later calls of Next from parsing whatever is fed
    // afterwards.
    _start = _end = 0;
    return why;
}

PacketReader::Result PacketReader::Next(Packet* out) {
    if (_refused != Result::NeedMore) return _refused;
    const char* p = _buf.data() + _start;
    const std::size_t n = _end - _start;
    if (_welcome && n > 0 && p[0] != _markers.head) return refuse(Result::HeadErr);
    PacketView pv;
    if (!parse_server_packet(p, n, pv)) return Result::NeedMore;
    const char eof_1 = p[pv.total - 2];
    const char eof_2 = p[pv.total - 1];
    if (_welcome) {
        if (eof_1 != _markers.eof_1) return refuse(Result::Eof1Err);
        if (eof_2 != _markers.eof_2) return refuse(Result::Eof2Err);
    } else if (pv.data_type != DT_WELCOME) {
        return refuse(Result::NotWelcome);
    } else {
        _markers.head = p[0];
        _markers.eof_1 = eof_1;
        _markers.eof_2 = eof_2;
        _welcome = true;
    }
    out->data_type = pv.data_type;
    out->request_id = pv.request_id;
    out->body = p + pv.body_off;
    out->body_len = pv.body_len;
    // The bytes stay where they are until the next Room or Feed.
    _start += pv.total;
    // Rewinding moves no bytes, so out->body stays valid and the next Room has nothing to shift.
    if (_start == _end) _start = _end = 0;
    return Result::Packet;
}

}  // namespace pushpkt
