// Reading the server's packets from the bytes of one connection: reassembly across reads, the welcome first,
// and the marker checks, as a table of byte cases fed to the reader in chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PacketReader.h"
#include "PushPacket.h"

namespace {

using Result = pushpkt::PacketReader::Result;

// The byte that opens a packet and the two that close it. They are ints so that they can stand in
// the lists given to Bytes without a cast.
struct Marks {
    int head, eof_1, eof_2;
};
const Marks A{0x1b, 0x0d, 0x0a};
// Differs from A in each position, so a single marker borrowed from B makes an A packet wrong in
// just that place.
const Marks B{0x2c, 0x7e, 0x01};

// Builds a packet without a topic. The body length is cast to 16 bits, so bodies must stay within
// 65535 bytes.
std::string Frame(const Marks& m, uint16_t type, const std::string& body, uint64_t request_id = 0) {
    return pushpkt::frame(static_cast<char>(m.head), type, nullptr, 0, request_id, body.data(),
                          static_cast<uint16_t>(body.size()), static_cast<char>(m.eof_1), static_cast<char>(m.eof_2));
}

// The 26 body bytes are mere filler here; what the cases use is the packet's type and the markers
// around it.
std::string Welcome(const Marks& m) { return Frame(m, pushpkt::DT_WELCOME, std::string(26, 'w')); }

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

// Every single byte of s as a chunk of its own.
std::vector<std::string> ByteByByte(const std::string& s) {
    std::vector<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
}

// One outcome of Next other than NeedMore.
struct Got {
    Result result;
    uint16_t type = 0;
    uint64_t request_id = 0;
    std::string body;

    bool operator==(const Got& o) const {
        return result == o.result && type == o.type && request_id == o.request_id && body == o.body;
    }
};

// P and R build expected outcomes. A refusal carries no type, id or body, because operator==
// compares all four fields and the test records refusals in the same bare form.
Got P(uint16_t type, const std::string& body, uint64_t id = 0) { return Got{Result::Packet, type, id, body}; }
const Got kWelcome = P(pushpkt::DT_WELCOME, std::string(26, 'w'));
Got R(Result r) { return Got{r, 0, 0, {}}; }

std::ostream& operator<<(std::ostream& os, const Got& g) {
    // Indexed by the enum's value, so the names must keep the order of Result's enumerators, or a
    // failing test prints the wrong outcome.
    static const char* names[] = {"Packet", "NeedMore", "HeadErr", "Eof1Err", "Eof2Err", "NotWelcome"};
    os << names[static_cast<int>(g.result)];
    if (g.result == Result::Packet) os << "(" << g.type << ", id " << g.request_id << ", " << g.body.size() << " bytes)";
    return os;
}

// One stream of bytes and what must come of it. Where the chunks are cut is part of the case: the
// same bytes may arrive in one read or in many.
struct ByteCase {
    const char* name;
    std::vector<std::string> chunks;  // fed one after the other; after each, every complete packet is taken
    std::vector<Got> expected;        // what Next gave besides NeedMore, until the first refusal
    std::size_t left = 0;             // bytes still pending at the end
};

class PacketReaderTest : public ::testing::TestWithParam<ByteCase> {};

// Plays the part of a receive loop: feed a chunk, take packets until NeedMore, then feed the next.
// The first refusal ends both loops, so later chunks of that case never reach the reader.
TEST_P(PacketReaderTest, ReadsAndChecksTheBytes) {
    const ByteCase& c = GetParam();
    pushpkt::PacketReader reader;
    std::vector<Got> got;
    bool refused = false;
    for (const std::string& chunk : c.chunks) {
        reader.Feed(chunk.data(), chunk.size());
        for (;;) {
            pushpkt::PacketReader::Packet p;
            const Result r = reader.Next(&p);
            if (r == Result::NeedMore) break;
            if (r != Result::Packet) {
                got.push_back(R(r));
                refused = true;
                break;
            }
            // The body is copied out at once, by its length, before the reader is called again.
            got.push_back(P(p.data_type, std::string(p.body, p.body_len), p.request_id));
        }
        if (refused) break;
    }
    EXPECT_EQ(got, c.expected);
    // Refused cases leave this at 0 too: in the last case a whole good packet follows the bad one,
    // yet nothing is reported as pending.
    EXPECT_EQ(reader.Pending(), c.left);
    if (refused) {
        // A refused stream stays refused: the connection is to be ended.
        reader.Feed(Welcome(A).data(), Welcome(A).size());
        pushpkt::PacketReader::Packet p;
        // Even a well-formed welcome does not revive the stream: Next repeats the refusal it gave
        // before.
        EXPECT_EQ(reader.Next(&p), got.back().result);
    }
}

const std::string kData = Frame(A, 2000, "abc");
// Each byte of this id is different, so a swapped or lost byte changes the value.
const std::string kWithId = Frame(A, 6002, "k=v|", 0x0102030405060708ULL);
const std::string kLong = Frame(A, 2000, std::string(5000, 'x'));

// In the hand-made packet, 0xD0 0x07 is type 2000 with the low byte first (0x07D0), 0xC0 the
// flags, and 3, 0 the body length. A wrong head is refused from one byte alone, and with 8 bytes
// of a packet announcing 5000, so the reader must not wait for the body first. When both end
// markers are wrong, the first is the one reported. The names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PacketReaderTest,
    ::testing::Values(
        ByteCase{"welcome_then_data_in_one_read", {Welcome(A) + kData}, {kWelcome, P(2000, "abc")}},
        ByteCase{"other_markers_learned_from_their_welcome", {Welcome(B) + Frame(B, 2000, "b")},
                 {kWelcome, P(2000, "b")}},
        ByteCase{"split_at_every_byte_request_id_included", ByteByByte(Welcome(A) + kWithId + kData),
                 {kWelcome, P(6002, "k=v|", 0x0102030405060708ULL), P(2000, "abc")}},
        ByteCase{"long_body_across_reads",
                 {Welcome(A) + kLong.substr(0, 2048), kLong.substr(2048, 2048), kLong.substr(4096)},
                 {kWelcome, P(2000, std::string(5000, 'x'))}},
        ByteCase{"incomplete_packet_kept", {Welcome(A) + kData.substr(0, 7)}, {kWelcome}, 7},
        ByteCase{"flags_c0_carry_no_request_id",
                 {Welcome(A) + Bytes({A.head, 0xD0, 0x07, 0xC0, 3, 0}) + "abc" + Bytes({A.eof_1, A.eof_2})},
                 {kWelcome, P(2000, "abc")}},
        ByteCase{"first_packet_not_a_welcome", {Frame(A, pushpkt::DT_HEARTBEAT, std::string(8, '\0'))},
                 {R(Result::NotWelcome)}},
        ByteCase{"data_before_the_welcome", {kData + Welcome(A)}, {R(Result::NotWelcome)}},
        ByteCase{"wrong_head_refused_at_its_first_byte", {Welcome(A), Bytes({0x99})}, {kWelcome, R(Result::HeadErr)}},
        ByteCase{"wrong_head_announcing_a_long_body", {Welcome(A), Frame(B, 2000, std::string(5000, 'x')).substr(0, 8)},
                 {kWelcome, R(Result::HeadErr)}},
        ByteCase{"welcome_markers_hold_for_the_connection", {Welcome(B) + kData}, {kWelcome, R(Result::HeadErr)}},
        ByteCase{"wrong_first_end_marker", {Welcome(A) + Frame({A.head, B.eof_1, A.eof_2}, 2000, "abc")},
                 {kWelcome, R(Result::Eof1Err)}},
        ByteCase{"wrong_second_end_marker", {Welcome(A) + Frame({A.head, A.eof_1, B.eof_2}, 2000, "abc")},
                 {kWelcome, R(Result::Eof2Err)}},
        ByteCase{"both_end_markers_wrong_first_one_named", {Welcome(A) + Frame({A.head, B.eof_1, B.eof_2}, 2000, "")},
                 {kWelcome, R(Result::Eof1Err)}},
        ByteCase{"good_packets_before_a_bad_one_are_read",
                 {Welcome(A) + kData + Frame({A.head, A.eof_1, B.eof_2}, 2001, "bad") + kData},
                 {kWelcome, P(2000, "abc"), R(Result::Eof2Err)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
