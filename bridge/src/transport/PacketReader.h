// Reassembles the packets a push server sends on one connection from the bytes read off the socket, and
// checks their markers. The first packet must be the welcome: its first byte is the head marker of the
// connection and its last two bytes the end markers. Every later packet must carry those three bytes: a
// wrong head is refused as soon as its byte is in (a broken stream is not read on for the length it
// announces), a wrong end marker once the packet is complete. A new connection takes a new reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pushpkt {

// The three marker bytes of a connection.
struct Markers {
    char head = 0;
    char eof_1 = 0;
    char eof_2 = 0;
};

class PacketReader {
public:
    enum class Result {
        Packet,      // *out holds the next packet
        NeedMore,    // no complete packet yet
        HeadErr,     // the head byte is not the connection's
        Eof1Err,     // the first end marker is not the connection's
        Eof2Err,     // the second end marker is not the connection's
        NotWelcome,  // the first packet of the connection is not a welcome packet
    };

    // A packet read; body points into the reader and stays valid until the next call of Room or Feed.
    struct Packet {
        uint16_t data_type = 0;
        uint64_t request_id = 0;  // 0 when the packet carries none
        const char* body = nullptr;
        uint16_t body_len = 0;
    };

    // Room for n more bytes at the end of what was read; Added tells how many were written there.
    char* Room(std::size_t n);
    void Added(std::size_t n) { _end += n; }
    // Copies bytes in (Room and Added in one).
    void Feed(const char* p, std::size_t n);

    // Takes the next packet off the front. After a refusal the reader holds nothing and refuses again: the
    // connection is to be ended.
    Result Next(Packet* out);

    bool WelcomeSeen() const { return _welcome; }
    // The connection's markers; meaningful once the welcome has been read.
    const Markers& markers() const { return _markers; }
    // Bytes read and not yet taken as packets.
    std::size_t Pending() const { return _end - _start; }

private:
    Result refuse(Result why);

    std::vector<char> _buf = std::vector<char>(8192);
    std::size_t _start = 0, _end = 0;
    bool _welcome = false;
    Markers _markers;
    Result _refused = Result::NeedMore;  // NeedMore: nothing refused
};

}  // namespace pushpkt
