// Byte layout of the packets the client frames, and reading packets from the front of a byte stream.
#include <gtest/gtest.h>

#include "PushPacket.h"

namespace {

// H opens a packet and E1, E2 close it. They are arguments of frame, so the tests can state the
// exact bytes they expect at both ends.
const char H = '\x1b', E1 = '\x0d', E2 = '\x0a';

// Takes ints so that values above 0x7f and zeros can be listed directly. The string keeps its
// length, so zero bytes stay part of the packet, which a plain literal would cut short.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

struct FrameCase {
    const char* name;
    uint16_t type;
    std::string topic;
    uint64_t request_id;
    std::string body;
    std::string expected;
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, ExactBytes) {
    const FrameCase& c = GetParam();
    const std::string got = pushpkt::frame(H, c.type, c.topic.data(), c.topic.size(), c.request_id, c.body.data(),
                                           static_cast<uint16_t>(c.body.size()), E1, E2);
    EXPECT_EQ(got, c.expected);
    // The size must agree with the bytes: the heartbeat has 1 marker, 2 type, 1 flags, 2 length
    // and 2 end bytes, so 8. An id adds 8 more, which makes data_with_id 4 + 8 + 11 + 2 + 4 + 2 =
    // 31.
    EXPECT_EQ(got.size(), pushpkt::framed_size(c.topic.size(), c.request_id != 0, c.body.size()));
    // The simulator's reader takes the packet apart again.
    pushpkt::PacketView pv;
    ASSERT_TRUE(pushpkt::parse_client_packet(got.data(), got.size(), pv));
    EXPECT_EQ(pv.total, got.size());
    EXPECT_EQ(pv.data_type, c.type);
    EXPECT_EQ(pv.request_id, c.request_id);
    // The view holds offsets from the start of the packet, not copies, so the buffer it was parsed
    // from has to be kept to read the topic and body.
    EXPECT_EQ(got.substr(pv.topic_off, pv.topic_len), c.topic);
    EXPECT_EQ(got.substr(pv.body_off, pv.body_len), c.body);
}

const std::string kToken = "ABCDEFGHIJKLMNOPQRST";
// 63 is the longest topic the flags byte can describe, since its length has only the low six bits
// (0x3f).
const std::string kTopic63(63, 'x');

// Numbers go low byte first: type 6001 is 0x1771 and appears as 0x71, 0x17. The flags byte is the
// topic length, plus 0x40 when an id follows, so an 11-byte topic with an id gives 0x4b. A request
// id of 0 means none and takes no bytes.
INSTANTIATE_TEST_SUITE_P(
    Packets, FrameTest,
    ::testing::Values(
        FrameCase{"heartbeat", 3, "", 0, "", Bytes({0x1b, 3, 0, 0, 0, 0, 0x0d, 0x0a})},
        FrameCase{"key_back", 2, "", 0, kToken + "prog", Bytes({0x1b, 2, 0, 0, 24, 0}) + kToken + "prog" + Bytes({0x0d, 0x0a})},
        FrameCase{"subscribe", 4, "UN00042", 0, "", Bytes({0x1b, 4, 0, 7}) + "UN00042" + Bytes({0, 0, 0x0d, 0x0a})},
        FrameCase{"unsubscribe", 5, "UN00042", 0, "", Bytes({0x1b, 5, 0, 7}) + "UN00042" + Bytes({0, 0, 0x0d, 0x0a})},
        FrameCase{"data_no_id", 2000, "Q.Sv", 0, "a|", Bytes({0x1b, 0xd0, 0x07, 4}) + "Q.Sv" + Bytes({2, 0}) + "a|" + Bytes({0x0d, 0x0a})},
        FrameCase{"data_with_id", 6001, "SecOrder.Sv", 0x8877665544332211ULL, "k=v|",
                  Bytes({0x1b, 0x71, 0x17, 0x4b, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}) + "SecOrder.Sv" +
                      Bytes({4, 0}) + "k=v|" + Bytes({0x0d, 0x0a})},
        FrameCase{"topic_63", 1024, kTopic63, 0, "", Bytes({0x1b, 0, 4, 0x3f}) + kTopic63 + Bytes({0, 0, 0x0d, 0x0a})},
        FrameCase{"topic_63_with_id", 1024, kTopic63, 1, "",
                  Bytes({0x1b, 0, 4, 0x7f, 1, 0, 0, 0, 0, 0, 0, 0}) + kTopic63 + Bytes({0, 0, 0x0d, 0x0a})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTest, BodyLengthIsLittleEndian) {
    // The two bytes of 0x0102 differ, so a swapped order would show. With no topic and no id the
    // length starts at offset 4, after the marker, type and flags.
    std::string body(0x0102, 'z');
    const std::string got = pushpkt::frame(H, 1024, "", 0, 0, body.data(), static_cast<uint16_t>(body.size()), E1, E2);
    EXPECT_EQ(got[4], '\x02');
    EXPECT_EQ(got[5], '\x01');
}

TEST(ParseServerPacket, NeedsEveryByteAndReadsTheFields) {
    struct Case {
        const char* name;
        std::string packet;
        uint16_t type;
        uint64_t request_id;
        std::string body;
    };
    // Only a flags byte of exactly 0x40 announces an id here. With 0xc0 or 0x41 the body length
    // follows the flags directly and the id reads as 0; the low bits do not announce a topic
    // either.
    const std::vector<Case> cases = {
        {"no_id", Bytes({0x1b, 0xd0, 0x07, 0, 3, 0}) + "abc" + Bytes({0x0d, 0x0a}), 2000, 0, "abc"},
        {"with_id", Bytes({0x1b, 0x09, 0, 0x40, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0}) + "b" + Bytes({0x0d, 0x0a}), 9, 9, "b"},
        {"id_and_keep_bits_mean_no_id", Bytes({0x1b, 0xd0, 0x07, 0xc0, 2, 0}) + "xy" + Bytes({0x0d, 0x0a}), 2000, 0, "xy"},
        {"topic_bits_mean_no_id", Bytes({0x1b, 0xd0, 0x07, 0x41, 0, 0, 0x0d, 0x0a}), 2000, 0, ""},
        {"empty_body", Bytes({0x1b, 3, 0, 0, 0, 0, 0x0d, 0x0a}), 3, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pushpkt::PacketView pv;
        // Each proper prefix, the empty one included, has to be refused, because a stream can stop
        // at any byte and the reader must then wait for more.
        for (std::size_t n = 0; n < c.packet.size(); ++n)
            EXPECT_FALSE(pushpkt::parse_server_packet(c.packet.data(), n, pv)) << "complete at " << n << " bytes";
        const std::string with_next = c.packet + "\x1b\x03";  // a following packet's start is not consumed
        ASSERT_TRUE(pushpkt::parse_server_packet(with_next.data(), with_next.size(), pv));
        EXPECT_EQ(pv.total, c.packet.size());
        EXPECT_EQ(pv.data_type, c.type);
        EXPECT_EQ(pv.request_id, c.request_id);
        EXPECT_EQ(c.packet.substr(pv.body_off, pv.body_len), c.body);
    }
}

TEST(TopicToByte, FlagsByte) {
    EXPECT_EQ(pushpkt::topic_to_byte(0, false), 0x00);
    EXPECT_EQ(pushpkt::topic_to_byte(7, false), 0x07);
    EXPECT_EQ(pushpkt::topic_to_byte(63, false), 0x3f);
    EXPECT_EQ(pushpkt::topic_to_byte(63, true), 0x7f);
    EXPECT_EQ(pushpkt::topic_to_byte(0, true), 0x40);
}

}  // namespace
