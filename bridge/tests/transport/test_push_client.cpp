// PushClient against the push-server simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "PushPacket.h"
#include "client_fixture.h"
#include "trade_support/MustReturn.h"
#include "trade_support/ServerStall.h"

using namespace std::chrono_literals;

namespace {

// Gives each test a simulator of its own, started in SetUp. Clients are locals of the test bodies,
// so they are destroyed before the fixture's server goes away.
class PushClientTest : public ::testing::Test {
protected:
    // Start returns the listening port and 0 on failure. A fatal failure in SetUp makes gtest skip
    // the test body, so no test runs against a server that never came up.
    void SetUp() override { ASSERT_NE(sim.Start(), 0); }

    // Connects a client and waits for the key packet.
    void ConnectAndWait(RecordingClient& c) {
        // The port is chosen at run time, so Init can be called only after the simulator has
        // started.
        c.Init("127.0.0.1", sim.port(), "unit-test");
        c.Connect();
        // Connect returns before the handshake is over, hence the wait. A failure here leaves just
        // this helper; the calling test goes on with its next line.
        ASSERT_TRUE(c.WaitStatus(ps_connected)) << "no ps_connected";
    }

    // Options set on it before Connect shape the next handshake. Tests that change one option copy
    // the current set, edit the copy and hand it back.
    pushsim::Server sim;
};

// Standard output sent to a file of its own while the tap lives, and readable at any time: a test waits for a line
// that a thread of the client writes in its own time, however loaded the machine is.
class StdoutTap {
public:
    // Redirects descriptor 1 itself, so output from any thread is caught, whichever stdio call
    // wrote it. The temporary file disappears when it is closed.
    StdoutTap() : file_(std::tmpfile()) {
        // Text still buffered from before the tap has to go to the old output; without this flush
        // it would turn up in the file.
        std::fflush(stdout);
        // The duplicate keeps the real standard output open while descriptor 1 points at the file,
        // and is what the destructor restores from.
        saved_ = ::dup(1);
        ::dup2(::fileno(file_), 1);
    }
    // The order matters: flush into the file, point descriptor 1 back, and only then close the
    // duplicate and the file.
    ~StdoutTap() {
        // Buffered text belongs to the tap's lifetime. Flushed after the restore, it would appear
        // on the real output.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        // Comes last because descriptor 1 referred to the same open file until the restore above.
        std::fclose(file_);
    }
    // A copy would restore descriptor 1 and close the same descriptor and file a second time.
    StdoutTap(const StdoutTap&) = delete;
    StdoutTap& operator=(const StdoutTap&) = delete;

    // Returns what has reached the file so far, from its start. Text still sitting in stdio's
    // buffer is not seen until it is flushed.
    std::string Text() const {
        std::string text;
        char buf[4096];
        off_t at = 0;
        // Descriptor 1 is a duplicate of the file's descriptor and shares its offset. pread takes
        // a position of its own, so reading never moves the place where the client's threads write
        // next. With 5000 bytes in the file the reads give 4096, 904 and then 0, which ends the
        // loop; an error gives -1 and ends it too.
        for (ssize_t n; (n = ::pread(::fileno(file_), buf, sizeof(buf), at)) > 0; at += n) text.append(buf, n);
        return text;
    }
    // True once the output holds `needle`; false when `limit` passed first.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds limit) const {
        // The steady clock keeps the limit correct when the system time is changed during the
        // wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        // The text is searched before the time is checked, so output that is already there counts
        // even with a limit of zero. Each round reads the whole file again, which also finds a
        // needle that was written in two parts.
        while (Text().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // Owned by the tap: opened in the constructor, closed in the destructor.
    std::FILE* file_;
    // Duplicate of the original descriptor 1, owned by the tap until the destructor closes it.
    int saved_ = -1;
};

// Builds expected packets byte by byte. Taking ints lets values above 127, such as 0xD0 or a
// marker, stand in the braces without a narrowing error, and zero bytes are kept where a string
// literal would be cut short.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

// Follows one connection from the welcome packet to the key and then through subscribe and
// unsubscribe, comparing both what the client reports and the exact bytes the server received.
TEST_F(PushClientTest, HandshakeKeyBackAndUserTopicSubscribe) {
    pushsim::Options o = sim.options();
    o.user_no = 7;
    // Parts above 127 show whether the address bytes are read as unsigned: 200 and 255 must not
    // come out as negative numbers.
    o.client_ip = {{10, 200, 3, 255}};
    o.token = std::string("TOKEN\0\x01\x02-456789abcde", 20);  // zero byte inside: GetOTP stops there
    // The explicit size of 16 keeps the bytes after the zero; built from the literal alone, the
    // string would end at "KEY".
    o.key = std::string("KEY\0-5678-abcdef", 16);
    // Must come before Connect, because the handshake sends these values.
    sim.SetOptions(o);

    RecordingClient c;
    ConnectAndWait(c);
    // The exact list also proves that no other status was reported on the way to the connection.
    EXPECT_EQ(c.Statuses(), (std::vector<PushStatus>{ps_connecting, ps_connected}));
    EXPECT_EQ(c.Events().back().info, o.key);  // the whole 16-byte key, zero byte included
    EXPECT_EQ(c.GetEncodeKey(), o.key);
    EXPECT_EQ(c.GetOTP(), "TOKEN");
    const auto otp = c.GetOTPBytes();
    // Compared by size and content, since a C string comparison would stop at the zero byte after
    // "TOKEN".
    EXPECT_EQ(std::string(otp.data(), otp.size()), o.token);  // the raw bytes, past the zero byte too
    EXPECT_EQ(c.MyIP(), "10.200.3.255");
    EXPECT_EQ(c.GetUserNo(), 7);
    EXPECT_EQ(c._user_no, 7);
    // The topic is "UN" and the user number padded to five digits: 7 becomes UN00007.
    EXPECT_EQ(c.GetUserTopic(), "UN00007");

    // Key-back: head, 02 00, flags 0, length, token as received, own process name, end markers.
    pushsim::Packet kb;
    // The key-back has the same packet type as the server's welcome, but sim records what the
    // client sent, so there is no mix-up.
    ASSERT_TRUE(sim.WaitForType(pushpkt::DT_WELCOME, 2000ms, &kb));
    const pushsim::Markers m = sim.MarkersOf();
    // The client sends the name of the running process, so this comparison holds only while the
    // test binary is called transport_tests.
    const std::string name = "transport_tests";
    std::string body = o.token + name;
    // Type 2 goes out low byte first as 02 00. The length follows in the same order: 20 token
    // bytes and 15 name bytes make 35, so the low byte is 35 and the high byte 0.
    std::string expect = Bytes({m.head, 2, 0, 0});
    expect += static_cast<char>(body.size());
    expect += '\0';
    expect += body + Bytes({m.eof_1, m.eof_2});
    EXPECT_EQ(kb.raw, expect);

    // Subscribing the user topic: exact bytes and the server's answer as ps_subscribe.
    ASSERT_EQ(c.Subscribe(c.GetUserTopic().c_str()), 0);
    pushsim::Packet sub;
    ASSERT_TRUE(sim.WaitForType(pushpkt::DT_SUBSCRIBE, 2000ms, &sub));
    // The 7 in the flags byte is the topic length, "UN00007" being seven characters. The two zeros
    // after the topic are the length of the empty body.
    EXPECT_EQ(sub.raw, Bytes({m.head, 4, 0, 7}) + "UN00007" + Bytes({0, 0, m.eof_1, m.eof_2}));
    ASSERT_TRUE(c.WaitStatus(ps_subscribe));
    // The answer is the latest event here, and its information names the topic that was
    // subscribed.
    EXPECT_EQ(c.Events().back().info, "UN00007");

    ASSERT_EQ(c.Unsubscribe("UN00007"), 0);
    ASSERT_TRUE(sim.WaitForType(pushpkt::DT_UNSUBSCRIBE, 2000ms, &sub));
    // Same layout as the subscription, with type 5 in place of 4.
    EXPECT_EQ(sub.raw, Bytes({m.head, 5, 0, 7}) + "UN00007" + Bytes({0, 0, m.eof_1, m.eof_2}));
    ASSERT_TRUE(c.WaitStatus(ps_unsubscribe));
}

// One read may return several packets. The client has to go on parsing what is left in its buffer
// instead of waiting for more input.
TEST_F(PushClientTest, TwoPacketsInOneWriteAreDispatchedInOrder) {
    RecordingClient c;
    ConnectAndWait(c);
    ASSERT_TRUE(sim.SendMerged({sim.Frame(2001, "first"), sim.Frame(2002, "second", 0x1122334455667788ULL),
                                sim.Frame(pushpkt::DT_ACK_REQUESTID, "", 99)}));
    // The acknowledgement is the last packet of the write, so once it is reported both data
    // packets must have been delivered and the size check below needs no further wait.
    ASSERT_TRUE(c.WaitStatus(ps_ack_requestid));
    auto data = c.Data();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].data_type, 2001);
    EXPECT_EQ(data[0].body, "first");
    // A frame without an id is delivered with request id 0.
    EXPECT_EQ(data[0].request_id, 0);
    EXPECT_EQ(data[1].data_type, 2002);
    EXPECT_EQ(data[1].body, "second");
    EXPECT_EQ(data[1].request_id, 0x1122334455667788LL);
    int64_t acked = 0;
    // The information is the raw eight-byte id in a byte string, with no alignment guaranteed, so
    // it is copied out and not read through a cast pointer.
    std::memcpy(&acked, c.Events().back().info.data(), 8);
    EXPECT_EQ(acked, 99);
}

// The same packet is sent seven times, each time cut at other places, and has to be delivered once
// per sending with nothing lost or doubled.
TEST_F(PushClientTest, PacketSplitAcrossReadsIsDispatchedOnce) {
    RecordingClient c;
    ConnectAndWait(c);
    const std::string body(100, 'b');
    // The offsets follow from the layout: head at 0, type at 1 and 2, flags at 3, id at 4 to 11,
    // length at 12 and 13, body from 14, end markers at 114 and 115. A cut at 13 therefore leaves
    // one length byte in each piece.
    const std::string pkt = sim.Frame(3003, body, 777);  // 8 + 8 + 100 bytes
    // Cuts inside the marker/type, before the id, inside the id (fewer than 14 bytes), inside the length,
    // inside the body and before the last marker.
    const std::vector<std::vector<std::size_t>> cuts = {{1}, {3, 4}, {10}, {13}, {14, 15}, {50}, {pkt.size() - 1}};
    for (const auto& cut : cuts) {
        // The pause between the pieces makes it likely that the client reads them separately; sent
        // without it, they could arrive in one read.
        ASSERT_TRUE(sim.SendSplit(pkt, cut, 30ms));
    }
    ASSERT_TRUE(c.WaitData(cuts.size()));
    // WaitData returns as soon as the count is reached. This pause gives a packet delivered twice
    // the time to show up in the exact count below.
    std::this_thread::sleep_for(50ms);
    auto data = c.Data();
    ASSERT_EQ(data.size(), cuts.size());
    for (const auto& d : data) {
        EXPECT_EQ(d.data_type, 3003);
        EXPECT_EQ(d.request_id, 777);
        EXPECT_EQ(d.body, body);
    }
}

// Covers the largest body the 16-bit length can announce, which takes many reads to arrive, and
// checks that the packet behind it is still found.
TEST_F(PushClientTest, LargeBodyAcrossManyReads) {
    RecordingClient c;
    ConnectAndWait(c);
    std::string body(65535, '\0');
    // The pattern starts 3, 10, 17 and repeats after 256 bytes. A lost or doubled piece of 700
    // bytes shifts it by 700 mod 256 = 188, so the comparison notices.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
    const std::string pkt = sim.Frame(4000, body, 5);
    std::vector<std::size_t> cuts;
    // The packet is 16 + 65535 = 65551 bytes long, which gives 93 cuts. The last piece starts at
    // 65100 and holds the remaining 451 bytes together with the whole "tail" packet.
    for (std::size_t at = 700; at < pkt.size(); at += 700) cuts.push_back(at);
    // The large packet, then a small one right behind it in the last piece.
    ASSERT_TRUE(sim.SendSplit(pkt + sim.Frame(4001, "tail"), cuts, 0ms));
    ASSERT_TRUE(c.WaitData(2));
    auto data = c.Data();
    EXPECT_EQ(data[0].body, body);
    EXPECT_EQ(data[0].request_id, 5);
    EXPECT_EQ(data[1].body, "tail");
}

// The request id is read only when the flags say exactly that one is there; an additional bit
// beside the id bit changes the layout the client assumes.
TEST_F(PushClientTest, FlagsOtherThanExactIdBitCarryNoRequestId) {
    RecordingClient c;
    ConnectAndWait(c);
    // The packet is put together by hand with the connection's markers. D0 07 is type 2000, low
    // byte first, and 3, 0 is the length of "abc".
    const pushsim::Markers m = sim.MarkersOf();
    // flags 0xC0: id bit and keep bit; read as a packet without request id, so the length follows at once.
    ASSERT_TRUE(sim.SendRaw(Bytes({m.head, 0xD0, 0x07, 0xC0, 3, 0}) + "abc" + Bytes({m.eof_1, m.eof_2})));
    ASSERT_TRUE(c.WaitData(1));
    EXPECT_EQ(c.Data()[0].data_type, 2000);
    // Had the client taken the next eight bytes for an id, it would have swallowed the length and
    // the body, and "abc" could not come out.
    EXPECT_EQ(c.Data()[0].body, "abc");
    EXPECT_EQ(c.Data()[0].request_id, 0);
}

// One damaged marker per case, with the console text that the client must write for it.
struct MarkerCase {
    // Becomes the end of the test's name through the generator below, so it has to be unique and
    // made of letters, digits and underscores.
    const char* name;
    int which;  // 0 head, 1 eof_1, 2 eof_2
    // A part of the line and not the whole, because the output is searched for it.
    const char* console;
};

// PushClientTest already derives from ::testing::Test, so only the parameter interface is added
// here. TestWithParam would bring in a second Test base.
class WrongMarkerTest : public PushClientTest, public ::testing::WithParamInterface<MarkerCase> {};

// One wrong marker ends the connection, and even a correct packet waiting behind it in the same
// write is not delivered.
TEST_P(WrongMarkerTest, DisconnectsWithConsoleLine) {
    RecordingClient c;
    ConnectAndWait(c);
    // A copy: changing it leaves the simulator's own markers alone, so the "after" packet is still
    // framed correctly.
    pushsim::Markers m = sim.MarkersOf();
    // Selects the marker to damage. Adding 1 to it changes the value in every case, since 255
    // wraps to 0.
    uint8_t* field = GetParam().which == 0 ? &m.head : GetParam().which == 1 ? &m.eof_1 : &m.eof_2;
    *field = static_cast<uint8_t>(*field + 1);
    ::testing::internal::CaptureStdout();
    // Both packets go out in one write, so the good one may already be in the client's buffer when
    // the bad one is detected.
    ASSERT_TRUE(sim.SendMerged({pushsim::Server::FrameWith(m, 2000, "bad"), sim.Frame(2000, "after")}));
    // Kept in a variable and asserted further down, so that a timeout still lets the captured
    // output be fetched first.
    const bool disconnected = c.WaitStatus(ps_disconnect);
    ASSERT_TRUE(sim.WaitForClose(-1, 2000ms));
    // Gives the client's threads time to finish their console lines, and a wrongly delivered
    // packet time to arrive, before the results are read.
    std::this_thread::sleep_for(50ms);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(disconnected);
    EXPECT_NE(out.find(GetParam().console), std::string::npos) << out;
    EXPECT_TRUE(c.Data().empty());  // neither the bad packet nor the one behind it
    EXPECT_EQ(c.GetConnectionStatus(), ps_disconnect);
    // The token belongs to the connection and is cleared when that ends.
    EXPECT_EQ(c.GetOTP(), "");
}

INSTANTIATE_TEST_SUITE_P(Markers, WrongMarkerTest,
                         ::testing::Values(MarkerCase{"head", 0, " head err"}, MarkerCase{"eof1", 1, " eof_1 err"},
                                           MarkerCase{"eof2", 2, " eof_2 err"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A packet sent in place of a proper welcome, and the console text the client must write on
// receiving it.
struct FirstPacketCase {
    const char* name;
    uint16_t type;
    // The bodies are built with an explicit size where the length is the point, such as the 25
    // bytes of the short welcome or the 8 zero bytes of the heartbeat.
    std::string body;
    const char* console;
};

// Uses the fixture's server, whose options can still be changed after Start as long as the client
// has not connected.
class BadFirstPacketTest : public PushClientTest, public ::testing::WithParamInterface<FirstPacketCase> {};

// The handshake accepts nothing but a complete welcome as the first packet; anything else ends the
// connection before it counts as connected.
TEST_P(BadFirstPacketTest, EndsConnection) {
    pushsim::Options o = sim.options();
    // With the simulator's own welcome switched off, the packet sent by the test is the first one
    // the client reads.
    o.send_welcome = false;
    sim.SetOptions(o);
    RecordingClient c;
    c.Init("127.0.0.1", sim.port(), "unit-test");
    ::testing::internal::CaptureStdout();
    c.Connect();
    // SendPacket needs an accepted connection, and Connect may return before the server has one.
    ASSERT_EQ(sim.WaitForConnection(1, 2000ms), 1);
    ASSERT_TRUE(sim.SendPacket(GetParam().type, GetParam().body));
    // The client never reaches ps_connected here, so its failure shows as ps_disconnect straight
    // from the handshake.
    const bool disconnected = c.WaitStatus(ps_disconnect);
    std::this_thread::sleep_for(50ms);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(disconnected);
    EXPECT_NE(out.find(GetParam().console), std::string::npos) << out;
    EXPECT_EQ(c.CountStatus(ps_connected), 0);
    EXPECT_EQ(sim.CountOf(pushpkt::DT_WELCOME), 0);  // no key-back sent
}

INSTANTIATE_TEST_SUITE_P(
    FirstPacket, BadFirstPacketTest,
    ::testing::Values(FirstPacketCase{"heartbeat", 3, std::string(8, '\0'), "wrong packet format"},
                      FirstPacketCase{"data", 2000, "x", "wrong packet format"},
                      FirstPacketCase{"short_welcome", 2, std::string(25, 'w'), " welcome packet too short"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key must be 16 bytes long. One byte less ends the connection instead of giving a short key.
TEST_F(PushClientTest, ShortKeyPacketEndsConnection) {
    pushsim::Options o = sim.options();
    o.send_key = false;
    sim.SetOptions(o);
    RecordingClient c;
    c.Init("127.0.0.1", sim.port(), "unit-test");
    c.Connect();
    // The client's key-back shows that it has accepted the welcome and now expects the key, so the
    // short packet arrives in that state.
    ASSERT_TRUE(sim.WaitForType(pushpkt::DT_WELCOME, 2000ms));
    // One byte below the full length, which is the nearest value that has to be refused.
    ASSERT_TRUE(sim.SendPacket(pushpkt::DT_KEY, std::string(15, 'k')));
    ASSERT_TRUE(c.WaitStatus(ps_disconnect));
    EXPECT_EQ(c.CountStatus(ps_connected), 0);
}

// The markers belong to one connection. After a disconnect the client must take the new ones from
// the next handshake, both for reading and for sending.
TEST_F(PushClientTest, DisconnectCommandThenReconnectLearnsNewMarkers) {
    RecordingClient c;
    ConnectAndWait(c);
    // Noted before the disconnect to be compared with those of the second connection.
    const pushsim::Markers first = sim.MarkersOf();
    ::testing::internal::CaptureStdout();
    // The "late" packet is in the same write as the command, so it shows whether the client stops
    // dispatching at the command.
    ASSERT_TRUE(sim.SendMerged({sim.Frame(pushpkt::DT_DISCONNECT, ""), sim.Frame(2000, "late")}));
    const bool disconnected = c.WaitStatus(ps_disconnect);
    std::this_thread::sleep_for(50ms);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(disconnected);
    EXPECT_NE(out.find(" 收到斷線命令 DT=0"), std::string::npos) << out;
    EXPECT_TRUE(c.Data().empty());
    EXPECT_EQ(c.GetOTP(), "");
    // The raw token keeps its size of 20 and is overwritten with zeros, while GetOTP shows it as
    // empty.
    const auto zeroed = c.GetOTPBytes();
    EXPECT_EQ(std::string(zeroed.data(), zeroed.size()), std::string(20, '\0'));
    EXPECT_EQ(c.MyIP(), "127.0.0.1");  // kept after the disconnect

    // Init is not repeated; the client still has the address, port and name from the first time.
    c.Connect();
    // The recorded statuses add up over both connections, so the second ps_connected is waited
    // for. Waiting for one would return at once.
    ASSERT_TRUE(c.WaitStatus(ps_connected, 2));
    ASSERT_EQ(sim.ConnectionCount(), 2);
    const pushsim::Markers second = sim.MarkersOf(2);
    // The checks on the sent packet below would prove nothing if both connections had the same
    // head marker.
    EXPECT_NE(first.head, second.head);
    // The last argument names the connection: the second one, not the one that has ended.
    ASSERT_TRUE(sim.SendPacket(2000, "new", 0, 2));
    ASSERT_TRUE(c.WaitData(1));
    EXPECT_EQ(c.Data()[0].body, "new");
    EXPECT_EQ(c.GetOTP(), sim.options().token);
    // Packets the client sends carry the new markers.
    const std::size_t from = sim.ReceivedCount();
    ASSERT_EQ(c.Subscribe("T"), 0);
    pushsim::Packet sub;
    // The search starts at the count taken before Subscribe, so earlier packets cannot satisfy it.
    ASSERT_TRUE(sim.WaitForType(pushpkt::DT_SUBSCRIBE, 2000ms, &sub, from));
    EXPECT_EQ(static_cast<uint8_t>(sub.raw[0]), second.head);
    EXPECT_EQ(static_cast<uint8_t>(sub.raw[sub.raw.size() - 1]), second.eof_2);
}

// The server ends the connection without a command; the client notices by reading the end of the
// stream and reports it once.
TEST_F(PushClientTest, ServerClosingTheConnectionReportsDisconnect) {
    RecordingClient c;
    ConnectAndWait(c);
    sim.CloseConnection();
    ASSERT_TRUE(c.WaitStatus(ps_disconnect));
    // A second report would come a little later than the first, so the count is read after a
    // pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

// The notification runs on the receive thread of the ended connection, so Connect has to work from
// there without waiting for that very thread.
TEST_F(PushClientTest, ReconnectFromInsideTheDisconnectNotification) {
    RecordingClient c;
    std::atomic<int> reconnects{0};
    c.status_hook = [&](PushStatus s) {
        // fetch_add returns the old value: 0 at the first disconnect, which reconnects, and 1 or
        // more later. Without that, each further disconnect would open yet another connection.
        if (s == ps_disconnect && reconnects.fetch_add(1) == 0) c.Connect();  // runs on the receive thread
    };
    ConnectAndWait(c);
    ASSERT_TRUE(sim.SendDisconnectCommand());
    ASSERT_TRUE(c.WaitStatus(ps_connected, 2));
    // Exactly two: the first connection and the one opened by the hook.
    EXPECT_EQ(sim.ConnectionCount(), 2);
    EXPECT_EQ(c.GetConnectionStatus(), ps_connected);
}

// Connect does nothing while a connection is being made or already exists. The second call covers
// the first state, the third call the second.
TEST_F(PushClientTest, ConnectTwiceStartsOneConnection) {
    RecordingClient c;
    c.Init("127.0.0.1", sim.port(), "unit-test");
    c.Connect();
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    c.Connect();
    // A superfluous connection would need a moment to reach the server and be counted.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.ConnectionCount(), 1);
    EXPECT_EQ(c.CountStatus(ps_connecting), 1);
}

// The check for a running connection and the start of a new one have to be a single step;
// otherwise two of these eight calls could both find the client idle.
TEST_F(PushClientTest, ConcurrentConnectCallsStartOneConnection) {
    RecordingClient c;
    c.Init("127.0.0.1", sim.port(), "unit-test");
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { c.Connect(); });
    // Joined first, so that no Connect call is still running when the connections are counted.
    for (auto& t : ts) t.join();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.ConnectionCount(), 1);
}

// A refused connection is reported as ps_connect_fail and leaves the client usable: after Init
// with another port it connects.
TEST_F(PushClientTest, ConnectFailureIsReportedAndRetryWorks) {
    // A port with nobody listening: bind one, note it, close it.
    uint16_t dead_port;
    {
        // The temporary server takes a free port and gives it up at the end of this block, so
        // connecting to it is refused.
        pushsim::Server tmp;
        dead_port = tmp.Start();
        ASSERT_NE(dead_port, 0);
    }
    RecordingClient c;
    c.Init("127.0.0.1", dead_port, "unit-test");
    ::testing::internal::CaptureStdout();
    c.Connect();
    const bool failed = c.WaitStatus(ps_connect_fail);
    // Leaves time for a console line that might follow the status, since the check below expects
    // none.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // a failed connection writes nothing
    ASSERT_TRUE(failed);
    // Heartbeat notifications have their own timing, so they are left out and only the order of
    // the connection statuses is compared.
    std::vector<PushStatus> connection;
    for (PushStatus st : c.Statuses())
        if (st != ps_heartbeat) connection.push_back(st);
    EXPECT_EQ(connection, (std::vector<PushStatus>{ps_connecting, ps_connect_fail}));
    EXPECT_EQ(c.GetConnectionStatus(), ps_connect_fail);
    // Points the same client at the live simulator; Connect then uses the new port.
    c.Init("127.0.0.1", sim.port(), "unit-test");
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
}

// Outside a notification, Disconnect delivers ps_disconnect itself before it returns, so the
// caller can rely on the report having been made.
TEST_F(PushClientTest, DisconnectReportsOnceAndOnTheCallingThread) {
    RecordingClient c;
    // Stays the id of no thread until the hook runs, so the comparison below also fails when
    // nothing was reported.
    std::thread::id reported_on;
    c.status_hook = [&](PushStatus s) {
        if (s == ps_disconnect) reported_on = std::this_thread::get_id();
    };
    ConnectAndWait(c);
    c.Disconnect(true);
    // Repeated on purpose: the connection has ended already, and a second report would make the
    // count 2.
    c.Disconnect(true);
    EXPECT_EQ(reported_on, std::this_thread::get_id());
    ASSERT_TRUE(sim.WaitForClose(-1, 2000ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
    EXPECT_EQ(c.GetOTP(), "");
}

// Stops the simulator's reading (and answering) at the first packet of type 7000 it reads, until released.
class StalledReader : public tradetest::ServerStall {
public:
    // Type 7000 is what the floods in these tests send. Handshake packets and heartbeats have
    // other types, so the stall does not begin before the flood does.
    explicit StalledReader(pushsim::Server& sim) : ServerStall(sim, 7000) {}
};

// Sends 60000-byte packets of type 7000 (framed with the connection's markers) while the client is connected,
// and keeps the result and duration of the sends.
class Flood {
public:
    // The markers are built into the packet once, so a Flood is created after the connection is
    // ready and fits that connection alone.
    Flood(PushClient& c, const pushsim::Markers& m) {
        // Large enough to fill the socket buffers after a limited number of sends, yet within the
        // 16-bit length field.
        const std::string body(60000, 'p');
        packet_ = pushpkt::frame(static_cast<char>(m.head), 7000, "T", 1, 0, body.data(),
                                 static_cast<uint16_t>(body.size()), static_cast<char>(m.eof_1),
                                 static_cast<char>(m.eof_2));
        // The thread uses the client by reference, so the Flood must be destroyed first. Declaring
        // it after the client in a test does that.
        thread_ = std::thread([this, &c] {
            // stop_ is looked at between sends only. A send that is blocked ends when the
            // connection ends or its time limit passes, not through stop_.
            while (c.GetConnectionStatus() == ps_connected && !stop_) {
                const auto t0 = std::chrono::steady_clock::now();
                const int rc = c.Send(&packet_[0], static_cast<int>(packet_.size()));
                const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - t0)
                                                        .count());
                // Only this thread writes longest_, so comparing and then storing needs no atomic
                // exchange.
                if (took > longest_) longest_ = took;
                if (rc < 0) ++failed_;
                // Counts each send that returned, failed ones included. A count that stands still
                // while connected therefore means a send is in progress.
                ++sent_;
            }
        });
    }
    // Destroying a thread that can still be joined would end the program.
    ~Flood() { Join(); }
    // Call it after the connection has ended, or it waits for as long as the current send is
    // blocked. A second call finds nothing to join.
    void Join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits until no packet has gone out for a while: a send is blocked.
    void WaitBlocked() {
        // No real count is negative, so the first reading never looks like a standstill.
        int last = -1;
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(50ms);
            const int now = sent_.load();
            // Two equal readings 50 ms apart count as blocked, provided something was sent:
            // readings of 3, 7, 7 stop at the third. After 200 rounds, about 10 seconds, the wait
            // ends anyway.
            if (now == last && now > 0) break;
            last = now;
        }
    }
    // Call Join first to get the final value; until then the thread may still add to it.
    int Failed() const { return failed_.load(); }
    long LongestMs() const { return longest_.load(); }

private:
    std::string packet_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> failed_{0};
    std::atomic<long> longest_{0};
    // Started in the body of the constructor, when the packet, flags and counters it uses already
    // exist.
    std::thread thread_;
};

// Disconnect must not wait for a lock or a send held by another thread. It has to end the
// connection, and that in turn releases the blocked Publish.
TEST_F(PushClientTest, DisconnectEndsASendBlockedByAServerThatStoppedReading) {
    StalledReader stall(sim);
    RecordingClient c;
    ConnectAndWait(c);
    std::atomic<int> published{0};
    // Ends by itself once the status changes, so it needs no stop flag.
    std::thread publisher([&] {
        std::string body(60000, 'p');
        while (c.GetConnectionStatus() == ps_connected) {
            // The cast selects the overload that takes a request id. A plain 0 converts equally
            // well to the bool overload and would be ambiguous.
            c.Publish("T", 1, 7000, &body[0], static_cast<uint16_t>(body.size()), static_cast<uint64_t>(0));
            ++published;
        }
    });
    // Wait until the publisher has stopped making progress: its send is blocked.
    int last = -1;
    // The server no longer reads, so the buffers fill and the count stops rising. Two equal
    // readings above zero are taken as a blocked send.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(50ms);
        const int now = published.load();
        if (now == last && now > 0) break;
        last = now;
    }
    std::atomic<bool> returned{false};
    // Disconnect runs on a thread of its own so that the test can measure its waiting and still
    // clean up if it hangs.
    std::thread disconnecter([&] {
        c.Disconnect(true);
        returned = true;
    });
    // Allows at most 60 times 50 ms, about 3 seconds.
    for (int i = 0; i < 60 && !returned; ++i) std::this_thread::sleep_for(50ms);
    // Read before the stall is released; afterwards a Disconnect that had been waiting could
    // finish and look as if it had been in time.
    const bool in_time = returned.load();
    stall.Release();  // never leave the simulator's reader blocked, whatever happened
    disconnecter.join();
    publisher.join();
    EXPECT_TRUE(in_time) << "Disconnect waited for a send that could not finish";
    EXPECT_EQ(c.GetConnectionStatus(), ps_disconnect);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

// Shortens the limits a test is about and leaves the others at their defaults. The ready limit of
// 30 s is long enough not to interfere where only the send limit matters.
PushClient::Limits ShortLimits(std::chrono::milliseconds send, std::chrono::milliseconds ready = 30000ms) {
    PushClient::Limits l;
    l.send_timeout = send;
    l.ready_timeout = ready;
    return l;
}

// With no Disconnect and no heartbeat loss to help, the send's own time limit has to give up and
// end the connection.
TEST_F(PushClientTest, SendToAServerThatStoppedReadingFailsInTimeAndEndsTheConnection) {
    StalledReader stall(sim);
    RecordingClient c;
    // Set before Connect, so the limits hold from the start of the connection.
    c.SetLimits(ShortLimits(300ms));
    ConnectAndWait(c);
    Flood flood(c, sim.MarkersOf());
    const bool ended = c.WaitStatus(ps_disconnect, 1, 5000ms);
    if (!ended) c.Disconnect(true);  // frees the stuck send, so the test can end
    // Joined before the counters are read, which makes them final.
    flood.Join();
    ASSERT_TRUE(ended) << "a send to a server that stopped reading never gave up";
    EXPECT_GE(flood.Failed(), 1);
    // The limit is 300 ms; the wide margin allows for a loaded machine, while a send that waits
    // without limit still fails the check.
    EXPECT_LT(flood.LongestMs(), 2000);
    EXPECT_EQ(c.GetConnectionStatus(), ps_disconnect);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
    // An array because Send takes a pointer to non-const characters.
    char one[] = "x";
    EXPECT_EQ(c.Send(one, 1), -1);  // the connection is over
}

// The heartbeat has to notice the missing answers and end the connection even while another thread
// is stuck in Send.
TEST_F(PushClientTest, HeartbeatStillReportsADeadServerWhileAnotherSendIsStuck) {
    // Interval and poll time. Declared before the client, so it is in effect when the client is
    // built and lasts until the client is gone.
    FastHeartbeat fast(100ms, 25ms);
    StalledReader stall(sim);
    RecordingClient c;
    c.SetLimits(ShortLimits(60000ms));  // the stuck send alone would hold on for a minute
    ConnectAndWait(c);
    Flood flood(c, sim.MarkersOf());
    // From here on the server neither reads nor answers, so heartbeats count as lost.
    ASSERT_TRUE(stall.WaitStalled());
    flood.WaitBlocked();
    // Five missed checks at 100 ms take about half a second, far below both this limit and the
    // send limit of one minute.
    const bool ended = c.WaitStatus(ps_disconnect, 1, 5000ms);
    if (!ended) c.Disconnect(true);
    flood.Join();
    ASSERT_TRUE(ended) << "the heartbeat waited behind the stuck send";
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

// The blocked sender is the thread that would otherwise notice the end of the connection, so the
// report has to follow after its own send has failed.
TEST_F(PushClientTest, ReceiveThreadSendingToAStalledServerEndsTheConnectionInTime) {
    StalledReader stall(sim);
    RecordingClient c;
    c.SetLimits(ShortLimits(300ms));
    ConnectAndWait(c);
    const pushsim::Markers m = sim.MarkersOf();
    const std::string body(60000, 'r');
    // Framed once outside the hook, which then sends the same packet again and again.
    std::string pkt = pushpkt::frame(static_cast<char>(m.head), 7000, "T", 1, 0, body.data(),
                                     static_cast<uint16_t>(body.size()), static_cast<char>(m.eof_1),
                                     static_cast<char>(m.eof_2));
    // The receive thread itself sends from inside a notification, as the trade object does for subscriptions.
    std::chrono::steady_clock::time_point last_send;  // start of the send that failed
    c.data_hook = [&](PushClient::PACKAGE_REC* d) {
        // Reacts to "go" only. Were "late" delivered by mistake, it would be recorded without
        // starting another flood.
        if (d->data_type != 2000) return;
        // The status ends the loop as soon as a send has timed out; the count of 1000 is merely an
        // upper bound.
        for (int i = 0; i < 1000 && c.GetConnectionStatus() == ps_connected; ++i) {
            // Overwritten before each send, so after the loop it holds the start of the last one,
            // the send that timed out.
            last_send = std::chrono::steady_clock::now();
            c.Send(&pkt[0], static_cast<int>(pkt.size()));
        }
    };
    // A second message is already on its way: the ended connection must not deliver it.
    ASSERT_TRUE(sim.SendMerged({sim.Frame(2000, "go"), sim.Frame(2001, "late")}));
    const bool ended = c.WaitStatus(ps_disconnect, 1, 5000ms);
    if (!ended) c.Disconnect(true);
    ASSERT_TRUE(ended) << "the receive thread stayed blocked in a send";
    // The server has to read again before it can see the end of the stream that the next line
    // waits for.
    stall.Release();
    ASSERT_TRUE(sim.WaitForClose(-1, 2000ms));
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
    // Just the "go" packet: what was still waiting behind it is dropped with the connection.
    ASSERT_EQ(c.Data().size(), 1u);
    // Status 0 follows the notification whose send timed out, on the receive thread, and nothing follows it.
    const std::vector<Event> ev = c.Events();
    // Guards the ev.size() - 2 below, which would wrap around for a shorter list.
    ASSERT_GE(ev.size(), 2u);
    EXPECT_TRUE(ev[ev.size() - 2].is_data);
    EXPECT_EQ(ev[ev.size() - 2].data_type, 2000);
    EXPECT_FALSE(ev.back().is_data);
    EXPECT_EQ(ev.back().status, ps_disconnect);
    EXPECT_EQ(ev.back().thread, ev[ev.size() - 2].thread);
    // 300 ms for the send itself and one second of margin, counted from the start of the failed
    // send.
    EXPECT_LT(ev.back().at - last_send, 300ms + 1s) << "status 0 came late after the send that timed out";
}

// Called on the receive thread, Disconnect cannot wait for that thread. It marks the connection as
// ended, and the report follows when the notification returns.
TEST_F(PushClientTest, DisconnectFromInsideANotificationIsReportedOnceItReturns) {
    RecordingClient c;
    ConnectAndWait(c);
    std::atomic<bool> ended_inside{false};
    std::atomic<bool> open_before{false};
    c.data_hook = [&](PushClient::PACKAGE_REC* d) {
        if (d->data_type != 2000) return;
        // Taken before Disconnect, to show that the answer changes because of the call.
        open_before = !c.NotifiedConnectionEnded();
        c.Disconnect(true);  // may not wait for its own report
        // The second call must neither wait nor add another report.
        c.Disconnect(true);
        // Already true inside the same notification, so code running there can tell that its
        // connection is over before ps_disconnect arrives.
        ended_inside = c.NotifiedConnectionEnded();
    };
    ASSERT_TRUE(sim.SendMerged({sim.Frame(2000, "end it"), sim.Frame(2001, "late")}));
    ASSERT_TRUE(c.WaitStatus(ps_disconnect, 1, 3000ms));
    ASSERT_TRUE(sim.WaitForClose(-1, 2000ms));
    EXPECT_TRUE(open_before.load());
    EXPECT_TRUE(ended_inside.load());
    // Asked here on the test's thread, where no notification is running, although the connection
    // has ended.
    EXPECT_FALSE(c.NotifiedConnectionEnded()) << "outside a notification it says nothing";
    const std::vector<Event> ev = c.Events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_TRUE(ev[ev.size() - 2].is_data);
    EXPECT_EQ(ev[ev.size() - 2].data_type, 2000);
    // The last two events have to be the data packet and then the status. The reverse order would
    // mean the report overtook the running notification.
    EXPECT_EQ(ev.back().status, ps_disconnect);
    EXPECT_EQ(ev.back().thread, ev[ev.size() - 2].thread);
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
    EXPECT_EQ(c.Data().size(), 1u);
}

// Disconnect shuts the sending side down and the receive thread reads on until the server closes, or at most
// the close wait; Stop waits for it.
struct CloseCase {
    const char* name;
    // Passed to the simulator as close_after_client: whether it closes its side once the client
    // has finished sending.
    bool server_closes;
};

// Does not use PushClientTest, because here the options are given to the server when it is built.
class GracefulCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(GracefulCloseTest, DrainsUntilTheServerClosesOrTheCloseWaitHasPassed) {
    const CloseCase& cc = GetParam();
    pushsim::Options o;
    o.close_after_client = cc.server_closes;
    pushsim::Server server(o);
    ASSERT_NE(server.Start(), 0);
    RecordingClient c;
    PushClient::Limits l;
    // The bounds below are chosen around this value: well under it if the server closes, at least
    // about as long if it does not.
    l.close_wait = 600ms;
    c.SetLimits(l);
    c.Init("127.0.0.1", server.port(), "unit-test");
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    char body[] = "last words";
    // sizeof counts the terminating zero as well, so the body is 11 bytes long.
    c.Publish("T", 1, 7000, body, sizeof body, static_cast<uint64_t>(0));

    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    c.Disconnect(true);
    // Half the close wait: Disconnect has to return while the receive thread is still draining.
    EXPECT_LT(clock::now() - t0, 300ms) << "Disconnect waited for the close";
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
    // The server reads what was sent, then the end of the stream.
    ASSERT_TRUE(server.WaitForType(7000, 1000ms));
    // Holds in both cases, because the client shuts its sending side down at once and the server
    // sees the end of the stream even if it keeps its own side open.
    ASSERT_TRUE(server.WaitForClose(-1, 1000ms));
    // Returns when the receive thread is done, so the time measured next includes the drain.
    c.Stop();
    const auto took = clock::now() - t0;
    if (cc.server_closes) {
        EXPECT_LT(took, 400ms) << "the client waited although the server had closed";
    } else {
        // Slightly below 600 ms to allow for timer rounding.
        EXPECT_GE(took, 550ms) << "the client closed before the close wait had passed";
        EXPECT_LT(took, 1300ms) << "the close wait did not bound the drain";
    }
    // Stop must not report the end of the connection a second time.
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

INSTANTIATE_TEST_SUITE_P(Close, GracefulCloseTest,
                         ::testing::Values(CloseCase{"server_closes", true}, CloseCase{"server_stays", false}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// The head marker is checked as soon as it is there. A client that waited for the complete packet
// first would wait for 5000 bytes that never come.
TEST_F(PushClientTest, WrongHeadMarkerIsRefusedBeforeItsAnnouncedLengthArrives) {
    // Only the first bytes of a packet whose head is wrong, announcing a long body that never comes: alone,
    // and behind a good packet in the same write.
    for (bool behind_good : {false, true}) {
        SCOPED_TRACE(behind_good ? "behind a good packet" : "alone");
        RecordingClient c;
        ConnectAndWait(c);
        // Read again in each round, since each client has a new connection with its own markers.
        pushsim::Markers m = sim.MarkersOf();
        m.head = static_cast<uint8_t>(m.head + 1);
        // The eight bytes are head, type, flags, length and two bytes of the body. The length says
        // 5000, so 4998 body bytes and the end markers are missing.
        const std::string head_only = pushsim::Server::FrameWith(m, 2000, std::string(5000, 'x')).substr(0, 8);
        ::testing::internal::CaptureStdout();
        if (behind_good)
            ASSERT_TRUE(sim.SendMerged({sim.Frame(2000, "good"), head_only}));
        else
            ASSERT_TRUE(sim.SendRaw(head_only));
        const bool ended = c.WaitStatus(ps_disconnect, 1, 2000ms);
        std::this_thread::sleep_for(50ms);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended) << "the broken stream went unnoticed";
        EXPECT_NE(out.find(" head err"), std::string::npos) << out;
        // The good packet in front was complete and must still be delivered; the broken one never
        // is.
        EXPECT_EQ(c.Data().size(), behind_good ? 1u : 0u);
    }
}

// Describes how far the server goes with the handshake before it falls silent.
struct HandshakeStall {
    const char* name;
    bool send_welcome;
    bool send_key;
    // False keeps the server from answering heartbeats as well, which makes it completely silent.
    bool answer_heartbeats;
};

class ReadyTimeoutTest : public PushClientTest, public ::testing::WithParamInterface<HandshakeStall> {};

// A connection that is accepted but never becomes ready must end with ps_connect_fail, even when
// answered heartbeats make it look alive.
TEST_P(ReadyTimeoutTest, ConnectionNotReadyInTimeFailsWithStatusOne) {
    // Where the server answers heartbeats they flow meanwhile; a silent server keeps the production timings, so
    // only the ready limit can end its connection.
    std::unique_ptr<FastHeartbeat> fast;
    // Held by a pointer because it is needed in one case only; being declared before the client,
    // it also outlasts it.
    if (GetParam().answer_heartbeats) fast = std::make_unique<FastHeartbeat>(50ms, 25ms);
    pushsim::Options o = sim.options();
    o.send_welcome = GetParam().send_welcome;
    o.send_key = GetParam().send_key;
    o.answer_heartbeats = GetParam().answer_heartbeats;
    sim.SetOptions(o);
    RecordingClient c;
    // Ready limit 400 ms, send limit 10 s: with nothing blocked in sending, the short one decides.
    c.SetLimits(ShortLimits(10000ms, 400ms));
    c.Init("127.0.0.1", sim.port(), "unit-test");
    ::testing::internal::CaptureStdout();
    c.Connect();
    const bool failed = c.WaitStatus(ps_connect_fail, 1, 3000ms);
    // The client has to close the socket too, not merely report the failure.
    const bool closed = sim.WaitForClose(1, 2000ms);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed) << "the caller was left at status 2; statuses " << ::testing::PrintToString(c.Statuses());
    EXPECT_TRUE(closed);
    std::vector<PushStatus> connection;
    // In the case with answered heartbeats, ps_heartbeat may appear between the two statuses, so
    // it is filtered out before the comparison.
    for (PushStatus st : c.Statuses())
        if (st != ps_heartbeat) connection.push_back(st);
    EXPECT_EQ(connection, (std::vector<PushStatus>{ps_connecting, ps_connect_fail}));
    EXPECT_EQ(c.GetConnectionStatus(), ps_connect_fail);
    // A server that completes the handshake is connected to again.
    o.send_welcome = o.send_key = o.answer_heartbeats = true;
    // Options apply to new connections, so the same client now gets a complete handshake.
    sim.SetOptions(o);
    c.Connect();
    EXPECT_TRUE(c.WaitStatus(ps_connected, 1, 3000ms));
}

INSTANTIATE_TEST_SUITE_P(Handshake, ReadyTimeoutTest,
                         ::testing::Values(HandshakeStall{"no_key", true, false, true},
                                           HandshakeStall{"silent", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The argument decides whether ps_disconnect is reported, even if there never was a connection.
// The status is set in both cases.
TEST_F(PushClientTest, DisconnectBeforeConnect) {
    RecordingClient quiet;
    quiet.Disconnect(false);
    EXPECT_EQ(quiet.GetConnectionStatus(), ps_disconnect);
    EXPECT_EQ(quiet.CountStatus(ps_disconnect), 0);
    RecordingClient loud;
    loud.Disconnect(true);
    EXPECT_EQ(loud.GetConnectionStatus(), ps_disconnect);
    EXPECT_EQ(loud.CountStatus(ps_disconnect), 1);
}

// Walks through the return values before connecting, while connected and after Stop, on both sides
// of each limit.
TEST_F(PushClientTest, ResultCodes) {
    RecordingClient c;
    char body[] = "b";
    // The topic length has six bits in the flags byte, so 63 is the longest topic and 64 the first
    // one refused.
    const std::string t63(63, 't'), t64(64, 't');
    // Not connected: framing checks pass, the send is refused quietly.
    EXPECT_EQ(c.Send(body, 1), -1);
    // Unlike Send, Publish and Subscribe return 0 here: they report on the arguments, not on
    // whether the packet went out.
    EXPECT_EQ(c.Publish("T", 1, 2000, body, 1, static_cast<uint64_t>(0)), 0);
    EXPECT_EQ(c.Subscribe(t63.c_str()), 0);
    EXPECT_EQ(c.Subscribe(t64.c_str()), -2);
    EXPECT_EQ(c.Unsubscribe(t64.c_str()), -2);
    EXPECT_EQ(c.Publish(t64.c_str(), 64, 2000, body, 1, static_cast<uint64_t>(0)), -2);
    // Types below 1024 are refused for publishing; 1024 itself is accepted further down.
    EXPECT_EQ(c.Publish("T", 1, 1023, body, 1, static_cast<uint64_t>(0)), -3);
    // The bool overload returns the request id it used: 0 when none was asked for.
    EXPECT_EQ(c.Publish("T", 1, 2000, body, 1, false), 0u);
    EXPECT_NE(c.Publish("T", 1, 2000, body, 1, true), 0u);  // the id is returned even though nothing went out

    ConnectAndWait(c);
    // The length is checked on a live connection, so this is a different result from the -1 for
    // not being connected.
    EXPECT_EQ(c.Send(body, 0), -3);
    char hb[8] = {0};
    // Send passes on bytes as they are, without framing them, and returns how many it sent.
    EXPECT_EQ(c.Send(hb, 8), 8);
    EXPECT_EQ(c.Publish("T", 1, 1024, body, 1, static_cast<uint64_t>(0)), 0);
    ASSERT_TRUE(sim.WaitForType(1024, 2000ms));

    c.Stop();
    // After Stop the same calls give -1, where a client that had not connected yet gave 0.
    EXPECT_EQ(c.Subscribe("T"), -1);
    EXPECT_EQ(c.Publish("T", 1, 2000, body, 1, static_cast<uint64_t>(0)), -1);
    EXPECT_EQ(c.Send(body, 1), -1);  // no longer connected
}

// Checks the layout of published packets at its limits: with and without an id, the longest topic,
// the highest type and an empty body.
TEST_F(PushClientTest, PublishFramesExactBytes) {
    RecordingClient c;
    ConnectAndWait(c);
    const pushsim::Markers m = sim.MarkersOf();
    char body[] = "k=v|";
    const std::string topic63(63, 'q');
    // Leaves out what was received during the handshake, so the list below starts with the first
    // published packet.
    const std::size_t from = sim.ReceivedCount();
    c.Publish("SecOrder.Sv", 11, 6001, body, 4, static_cast<uint64_t>(0x0102030405060708ULL));
    c.Publish(topic63.c_str(), 63, 0xFFFF, body, 0, static_cast<uint64_t>(0));
    const uint64_t id = c.Publish("Q", 1, 1024, body, 4, true);
    // Packets on one connection arrive in order, so once the last one is there the two before it
    // are as well.
    ASSERT_TRUE(sim.WaitForPacket([](const pushsim::Packet& p) { return p.data_type == 1024; }, 2000ms, nullptr, from));
    auto got = sim.Received(from);
    ASSERT_EQ(got.size(), 3u);
    // Type 6001 is 0x1771, sent as 71 17. The flags are 0x40 for the id plus 11 for the topic
    // length, together 0x4B. The id follows low byte first, then topic, length 4, body and end
    // markers.
    EXPECT_EQ(got[0].raw, Bytes({m.head, 0x71, 0x17, 0x4B, 8, 7, 6, 5, 4, 3, 2, 1}) + "SecOrder.Sv" +
                              Bytes({4, 0}) + "k=v|" + Bytes({m.eof_1, m.eof_2}));
    // Request id 0 means no id: the id bit stays clear, no id bytes are sent, and the flags are
    // just the topic length 63, or 0x3F.
    EXPECT_EQ(got[1].raw, Bytes({m.head, 0xFF, 0xFF, 0x3F}) + topic63 + Bytes({0, 0, m.eof_1, m.eof_2}));
    // The id bit 0x40 plus a topic length of 1.
    EXPECT_EQ(got[2].flags, 0x41);
    EXPECT_EQ(got[2].request_id, id);
    EXPECT_EQ(got[2].topic, "Q");
}

// Each packet must go out in one piece even with eight threads publishing. Type, topic, id, length
// and fill byte all follow from thread and index, so the receiver can recompute them and spot any
// mixing.
TEST_F(PushClientTest, ConcurrentPublishNeverInterleaves) {
    RecordingClient c;
    ConnectAndWait(c);
    constexpr int kThreads = 8, kPerThread = 300;
    const std::size_t from = sim.ReceivedCount();
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        ts.emplace_back([&c, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Bodies of varying length, filled with a byte that names the thread.
                std::string body(static_cast<std::size_t>(1 + (i * 37 + t * 101) % 3000), static_cast<char>('A' + t));
                const std::string topic = "T" + std::to_string(t);
                // The id is i + 1, because id 0 would send the packet without one.
                c.Publish(topic.c_str(), static_cast<uint16_t>(topic.size()), static_cast<uint16_t>(5000 + t),
                          &body[0], static_cast<uint16_t>(body.size()), static_cast<uint64_t>(i + 1));
            }
        });
    }
    for (auto& t : ts) t.join();
    // Indexes start at 0 and 8 times 300 packets are expected, so the last has index from + 2399.
    ASSERT_TRUE(sim.WaitForPacket([&](const pushsim::Packet& p) { return p.index + 1 >= from + kThreads * kPerThread; },
                                  10000ms));
    auto got = sim.Received(from);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kPerThread));
    const pushsim::Markers m = sim.MarkersOf();
    // The next id expected from each thread, starting at 1 like the ids themselves.
    std::vector<int> next(kThreads, 1);
    for (const auto& p : got) {
        // The type tells which thread sent the packet; the range check follows before it is used
        // as an index.
        const int t = p.data_type - 5000;
        ASSERT_TRUE(t >= 0 && t < kThreads) << p.data_type;
        EXPECT_EQ(p.topic, "T" + std::to_string(t));
        EXPECT_EQ(p.request_id, static_cast<uint64_t>(next[t]));  // each thread's packets in its own order
        // Takes the expected id, moves it on and turns it into the loop index: id 6 gives i = 5
        // and leaves 7 as the next.
        const int i = next[t]++ - 1;
        // Repeats the sender's formula. For t = 2 and i = 5 it gives 1 + (185 + 202) % 3000 = 388
        // bytes of 'C'.
        EXPECT_EQ(p.body, std::string(static_cast<std::size_t>(1 + (i * 37 + t * 101) % 3000), static_cast<char>('A' + t)));
        EXPECT_EQ(static_cast<uint8_t>(p.raw.front()), m.head);
        EXPECT_EQ(static_cast<uint8_t>(p.raw.back()), m.eof_2);
    }
}

// Needs no server, since ids are made locally. The last three decimal digits are a counter that
// starts at 1 and passes through 0 after 999.
TEST(PushClientIds, UniqueAcrossThreadsAndCounterWraps) {
    RecordingClient c;
    const uint64_t first = c.GetRequestID();
    EXPECT_EQ(first % 1000, 1u);
    uint64_t last = first;
    // Makes calls 2 to 1000, so the last id ends in 000 and the next one in 001 again.
    for (int i = 2; i <= 1000; ++i) last = c.GetRequestID();
    EXPECT_EQ(last % 1000, 0u);
    EXPECT_EQ(c.GetRequestID() % 1000, 1u);

    // 160000 ids in total, so the counter wraps many times while the threads compete for it.
    constexpr int kThreads = 8, kEach = 20000;
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            // Each thread fills its own vector, so collecting needs no lock; reserving keeps
            // allocations out of the loop and the calls close together.
            ids[t].reserve(kEach);
            for (int i = 0; i < kEach; ++i) ids[t].push_back(c.GetRequestID());
        });
    for (auto& t : ts) t.join();
    // A set keeps equal ids once, so a duplicate makes it smaller than the number of ids drawn.
    std::set<uint64_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The client measures the gap between its clock and the server's from a heartbeat reply and adds
// it to the ids it makes.
TEST_F(PushClientTest, HeartbeatReplyAddsServerClockGapToIds) {
    FastHeartbeat fast(60ms, 20ms);
    pushsim::Options o = sim.options();
    o.clock_offset_ns = -1000LL * 1000000000LL;  // server clock 1000 s behind
    sim.SetOptions(o);
    RecordingClient c;
    ConnectAndWait(c);
    // Before the first reply there is no gap to add, so the id must be drawn after it.
    ASSERT_TRUE(c.WaitStatus(ps_heartbeat));
    pushsim::Packet hb;
    ASSERT_TRUE(sim.WaitForType(pushpkt::DT_HEARTBEAT, 2000ms, &hb));
    const pushsim::Markers m = sim.MarkersOf();
    // A heartbeat is a bare frame: type 3, flags 0, length 0 and the markers.
    EXPECT_EQ(hb.raw, Bytes({m.head, 3, 0, 0, 0, 0, m.eof_1, m.eof_2}));

    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // With a local clock at 5000 s the server shows 4000 s, the gap is 1000 s and the id lies near
    // 6000 s. The differences are formed as 64-bit integers before the conversion to double, which
    // could not hold nanoseconds since 1970 exactly.
    const auto id = static_cast<int64_t>(c.GetRequestID());
    // local + (local - server) = local + 1000 s
    EXPECT_NEAR(static_cast<double>(id - now_ns), 1000e9, 2e9);
    // The information of ps_heartbeat is the server time.
    int64_t server_time = 0;
    // Each match overwrites the one before, so the time of the latest heartbeat remains.
    for (const auto& e : c.Events())
        if (!e.is_data && e.status == ps_heartbeat) std::memcpy(&server_time, e.info.data(), 8);
    EXPECT_NEAR(static_cast<double>(now_ns - server_time), 1000e9, 2e9);
}

// Covers the loss of a connection through unanswered heartbeats, the console lines this writes and
// their order, and that the count of misses does not carry over to the next connection.
TEST_F(PushClientTest, HeartbeatLossDisconnectsAndNextConnectionStartsFresh) {
    FastHeartbeat fast(100ms, 25ms);
    RecordingClient c;
    ConnectAndWait(c);
    ASSERT_TRUE(c.WaitStatus(ps_heartbeat));
    // Declared outside the block because it is examined after the tap has given standard output
    // back.
    std::string out;
    {
        // In place before the answers are switched off, so the first counted miss is already
        // caught.
        StdoutTap tap;
        sim.SetAnswerHeartbeats(false);
        const int before = sim.CountOf(pushpkt::DT_HEARTBEAT);
        const bool disconnected = c.WaitStatus(ps_disconnect, 1, 5000ms);
        // the heartbeat thread polls the closed connection, in its own time
        const bool polled = tap.WaitFor(" heartbeat thread not connected\n", 5000ms) &&
                            tap.WaitFor(" receive worker leave\n", 5000ms);
        // Copied before the checks, so a failure message can show it.
        out = tap.Text();
        ASSERT_TRUE(disconnected);
        ASSERT_TRUE(polled) << out;
        // Five unanswered checks: the one that sent the unanswered heartbeat plus four more.
        EXPECT_GE(sim.CountOf(pushpkt::DT_HEARTBEAT) - before, 5);
    }
    // Console lines, each with the time prefix: four counted misses, the fifth disconnects and is counted after
    // that, the heartbeat behind it fails, then the thread polls.
    const std::vector<std::string> expected = {
        " heartbeat didn't back(1)", " heartbeat didn't back(2)",          " heartbeat didn't back(3)",
        " heartbeat didn't back(4)", " heartbeat didn't back, disconnect", " heartbeat didn't back(5)",
        " send heartbeat fail",      " heartbeat thread not connected"};
    // Takes the time prefix off and keeps the rest with its leading space: "12:34:56.789 send
    // heartbeat fail" gives " send heartbeat fail".
    const std::regex line_form(R"(^\d\d:\d\d:\d\d\.\d{3}( .*)$)");
    std::vector<std::string> texts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Lines without the time prefix are not part of the sequence being compared.
        if (!std::regex_match(line, m, line_form)) continue;
        const std::string text = m[1];
        // Only neighbouring repeats are dropped; the same text turning up again later would still
        // be added and break the comparison.
        if (text.find("heartbeat") != std::string::npos && (texts.empty() || texts.back() != text))
            texts.push_back(text);  // repeated poll lines collapse into one
    }
    EXPECT_EQ(texts, expected) << out;
    // Checked on its own, because this line does not mention the heartbeat and was filtered out
    // above.
    EXPECT_NE(out.find(" receive worker leave\n"), std::string::npos) << out;

    // Switched on before Connect, so the new connection has no unanswered heartbeat of its own.
    sim.SetAnswerHeartbeats(true);
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected, 2));
    // Many heartbeat periods pass without another disconnect.
    std::this_thread::sleep_for(1200ms);
    // The pause covers about twelve intervals, more than the five misses that end a connection.
    // The count is still the one from before.
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
    EXPECT_EQ(c.GetConnectionStatus(), ps_connected);
    EXPECT_GE(c.CountStatus(ps_heartbeat), 3);
}

// The first interval runs from the construction of the client, not from its connection; after that
// a client without a connection is polled at the short period.
TEST_F(PushClientTest, FirstHeartbeatFollowsConstructionOrTheConnection) {
    // Scaled timings: interval 1 s, poll 50 ms. Only bounds that a slow machine cannot break are checked.
    FastHeartbeat fast(1000ms, 50ms);
    using clock = std::chrono::steady_clock;
    {
        // Connected at once: the first heartbeat waits for the first interval after construction.
        const auto built = clock::now();
        RecordingClient c;
        ConnectAndWait(c);
        ASSERT_TRUE(sim.WaitForType(pushpkt::DT_HEARTBEAT, 5000ms));
        // A little under the interval of one second, to allow for timer rounding.
        EXPECT_GE(clock::now() - built, 900ms);
    }
    {
        // Connected after the first interval: the polling thread sends soon after the connection, not a whole
        // interval later.
        RecordingClient c;
        // Longer than the interval, so the heartbeat thread is already polling when the connection
        // is made.
        std::this_thread::sleep_for(1100ms);
        // Leaves out the heartbeats of the first client, which the same simulator has recorded.
        const std::size_t from = sim.ReceivedCount();
        const auto connected_at = clock::now();
        ConnectAndWait(c);
        ASSERT_TRUE(sim.WaitForType(pushpkt::DT_HEARTBEAT, 5000ms, nullptr, from));
        // Well above the poll time of 50 ms and below a full interval, so it tells the two
        // behaviours apart.
        EXPECT_LT(clock::now() - connected_at, 700ms);
    }
}

// Counts notifications that reach a client after its destruction began.
std::atomic<int> g_late_notifications{0};

// Overrides the notifications directly, so that its own destructor decides when they must have
// stopped.
class DestructionProbe : public PushClient {
public:
    // The flag lives outside the object, so it can still be read when the object is gone.
    explicit DestructionProbe(std::atomic<bool>* gone) : gone_(gone) {}
    ~DestructionProbe() override {
        // Has to happen in this destructor: once it has finished, the overrides and the members
        // they use no longer exist, and a running thread could still call them.
        Stop();
        // Set after Stop has returned, so any notification that sees it set came too late.
        gone_->store(true);
    }
    void OnData(PushClient*, PACKAGE_REC*) override {
        if (gone_->load()) ++g_late_notifications;
        ++data;
        std::this_thread::sleep_for(2ms);  // keep notifications in flight while the owner destroys us
    }
    void OnStatus(PushClient*, PushStatus s, char*) override {
        if (gone_->load()) ++g_late_notifications;
        if (s == ps_connected) connected = true;
        if (s == ps_disconnect) ++disconnects;
    }
    // Not owned; the test keeps the flag alive for longer than the client.
    std::atomic<bool>* gone_;
    std::atomic<int> data{0};
    std::atomic<bool> connected{false};
    std::atomic<int> disconnects{0};
};

// Deletes a client while packets keep arriving. Five rounds vary the moment at which the deletion
// hits the receive thread.
TEST_F(PushClientTest, DestructionWhileReceivingStopsNotifications) {
    FastHeartbeat fast(100ms, 25ms);
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> gone{false};
        // Created with new so that the moment of destruction can be chosen while the pusher is
        // running.
        auto* c = new DestructionProbe(&gone);
        c->Init("127.0.0.1", sim.port(), "unit-test");
        c->Connect();
        // Waits at most 200 times 5 ms, about one second, for the handshake.
        for (int i = 0; i < 200 && !c->connected; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(c->connected);
        std::atomic<bool> pushing{true};
        // Fixed once per round, so the pusher keeps to this client's connection.
        const int conn = sim.CurrentConnection();
        std::thread pusher([&] {
            while (pushing && sim.SendPacket(2000, std::string(64, 'd'), 0, conn)) std::this_thread::sleep_for(200us);
        });
        while (c->data < 5) std::this_thread::sleep_for(1ms);
        // The connection must still be alive at this point, or the deletion would not meet any
        // arriving data.
        EXPECT_EQ(c->disconnects, 0);
        delete c;  // must return promptly even with a heartbeat thread waiting and data arriving
        // The pusher goes on during this pause, which gives a late notification its chance to be
        // counted.
        std::this_thread::sleep_for(50ms);
        pushing = false;
        pusher.join();
        // The counter is global and never reset, so it covers the earlier rounds as well.
        EXPECT_EQ(g_late_notifications.load(), 0);
    }
}

// With the normal long heartbeat interval, the destructor has to wake the waiting heartbeat thread
// instead of sitting the interval out.
TEST(PushClientLifecycle, DestructorReturnsPromptlyWithDefaultTimings) {
    const auto t0 = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    {
        RecordingClient c;
        // Lets the heartbeat thread get into its wait before the client is destroyed.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // Compared as a whole: a client that never connected writes this line and nothing else.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "heartbeat thread leave\n");  // no time prefix
}

// ---- several clients, and how connections end ------------------------------------------------------------

// A program that ends every connection when one of them ends: the server drops both connections at once and
// each client's ps_disconnect notification disconnects the other, which has ended already.
TEST_F(PushClientTest, ClientsDisconnectingEachOtherFromTheirDisconnectNotificationsReturn) {
    // Both clients exist before the hooks are set, because each hook refers to the other client.
    RecordingClient a, b;
    std::atomic<int> returned{0};
    a.status_hook = [&](PushStatus s) {
        if (s != ps_disconnect) return;
        b.Disconnect(true);
        // Counted after Disconnect, so reaching 2 means that both calls have come back.
        ++returned;
    };
    b.status_hook = [&](PushStatus s) {
        if (s != ps_disconnect) return;
        a.Disconnect(true);
        ++returned;
    };
    ConnectAndWait(a);
    // Read right after this client has connected, while its connection is the latest one.
    const int conn_a = sim.CurrentConnection();
    ConnectAndWait(b);
    const int conn_b = sim.CurrentConnection();
    // The second thread lets both connections close at nearly the same time, so that the two
    // notifications can overlap.
    std::thread close_a([&] { sim.CloseConnection(conn_a); });
    sim.CloseConnection(conn_b);
    close_a.join();
    // A deadlock would leave the count below 2, which is reported with this text.
    tradetest::MustReturn([&] { return returned.load() == 2; }, "the ps_disconnect notifications did not return");
    EXPECT_EQ(a.CountStatus(ps_disconnect), 1);
    EXPECT_EQ(b.CountStatus(ps_disconnect), 1);
}

// Two data notifications disconnect each other's client at the same moment: neither waits for the other, and
// each ps_disconnect follows on its own client's receive thread, once, after the running notification.
TEST_F(PushClientTest, ClientsDisconnectingEachOtherFromDataNotificationsAtOnceReturn) {
    RecordingClient a, b;
    // The first two are meeting points for the two notifications; the third counts the hooks that
    // ran to their end.
    std::atomic<int> inside{0}, disconnected{0}, returned{0};
    // Holds the caller until both notifications have arrived, for about 2 seconds at most, so a
    // missing partner cannot block the test for good.
    auto both = [](std::atomic<int>& n) {
        ++n;
        for (int i = 0; i < 2000 && n.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    };
    // Makes the hook for one client that disconnects the other.
    auto cross = [&](RecordingClient& other) {
        return [&](PushClient::PACKAGE_REC* d) {
            if (d->data_type != 2000) return;
            // Neither calls Disconnect before both are inside their notifications, which is the
            // situation in which they could wait for each other.
            both(inside);
            other.Disconnect(true);
            both(disconnected);  // both notifications still run while the other client disconnects them
            ++returned;
        };
    };
    a.data_hook = cross(b);
    b.data_hook = cross(a);
    ConnectAndWait(a);
    const int conn_a = sim.CurrentConnection();
    ConnectAndWait(b);
    const int conn_b = sim.CurrentConnection();
    ASSERT_TRUE(sim.SendPacket(2000, "a", 0, conn_a));
    ASSERT_TRUE(sim.SendPacket(2000, "b", 0, conn_b));
    tradetest::MustReturn([&] { return returned.load() == 2; }, "the data notifications did not return");
    // The statuses come only after the hooks have returned, so they are waited for separately.
    ASSERT_TRUE(a.WaitStatus(ps_disconnect, 1, 3000ms));
    ASSERT_TRUE(b.WaitStatus(ps_disconnect, 1, 3000ms));
    for (RecordingClient* c : {&a, &b}) {
        const std::vector<Event> ev = c->Events();
        // Guards the index ev.size() - 2 used below.
        ASSERT_GE(ev.size(), 2u);
        EXPECT_TRUE(ev[ev.size() - 2].is_data);
        EXPECT_EQ(ev.back().status, ps_disconnect);
        EXPECT_EQ(ev.back().thread, ev[ev.size() - 2].thread) << "not on the client's own receive thread";
        EXPECT_EQ(c->CountStatus(ps_disconnect), 1);
    }
    EXPECT_TRUE(sim.WaitForClose(conn_a, 2000ms));
    EXPECT_TRUE(sim.WaitForClose(conn_b, 2000ms));
}

// Every way a connection ends closes it gracefully: packets the client sent before the end reach a server that
// reads them only afterwards, and answers meanwhile, as long as it does so within the close wait.
struct EndCase {
    const char* name;
    // Short only in the case where the send limit is what ends the connection; elsewhere a minute
    // keeps it out of the way.
    std::chrono::milliseconds send_timeout;
    // Shortens the heartbeat timings so that the missing answers end the connection quickly.
    bool fast_heartbeat;
    // Ends the connection (the server reads nothing meanwhile; the client's sends are blocked).
    std::function<void(pushsim::Server&, int conn)> end;
};

// gtest finds this function by its argument type and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// Builds its own server, because the receive buffer size is passed in with the options at
// construction.
class GracefulEndTest : public ::testing::TestWithParam<EndCase> {};

// Counts the packets that Send accepted in full and expects the server to read exactly as many
// after the connection has ended on the client's side.
TEST_P(GracefulEndTest, WhatWasSentBeforeTheEndReachesAServerThatReadsItLater) {
    const EndCase& ec = GetParam();
    std::unique_ptr<FastHeartbeat> fast;
    if (ec.fast_heartbeat) fast.reset(new FastHeartbeat(100ms, 25ms));
    pushsim::Options o;
    // A small receive buffer here and a small send buffer at the client make the sends block after
    // little data.
    o.receive_buffer_bytes = 4096;
    pushsim::Server sim(o);
    ASSERT_NE(sim.Start(), 0);
    // Each packet read is answered, so the server writes while the client is closing.
    sim.AddRule(7000, "", {pushsim::Reply{2000, std::string(100, 'a')}});
    tradetest::ServerStall stall(sim, 7000);
    RecordingClient c;
    PushClient::Limits l;
    l.send_timeout = ec.send_timeout;
    // Has to outlast the time until the stall is released and the rest is read; with a shorter
    // wait the client could close before that.
    l.close_wait = 5000ms;
    c.SetLimits(l);
    c.Init("127.0.0.1", sim.port(), "unit-test");
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    // Needs the open socket, so it comes after ps_connected and before the sender starts.
    ASSERT_TRUE(tradetest::ShrinkSendBuffer(c));
    const int conn = sim.CurrentConnection();
    const pushsim::Markers m = sim.MarkersOf(conn);
    const std::string body(1000, 'p');
    std::string pkt = pushpkt::frame(static_cast<char>(m.head), 7000, "T", 1, 0, body.data(),
                                     static_cast<uint16_t>(body.size()), static_cast<char>(m.eof_1),
                                     static_cast<char>(m.eof_2));
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < 100000; ++i) {
            // A partly sent packet ends the loop and is not counted, as the server cannot receive
            // it as a whole.
            if (c.Send(&pkt[0], static_cast<int>(pkt.size())) != static_cast<int>(pkt.size())) break;
            ++sent;
        }
    });
    ASSERT_TRUE(stall.WaitStalled());
    int last = -1;  // until the sends are blocked
    // Ends when a reading equals the one before: 4, 9, 9 stops after the third. The limit of 100
    // rounds is about 5 seconds.
    for (int i = 0; i < 100 && sent.load() != last; ++i) {
        last = sent.load();
        std::this_thread::sleep_for(50ms);
    }
    // Does nothing in the cases where the send limit or the heartbeat ends the connection by
    // itself.
    ec.end(sim, conn);
    const bool ended = c.WaitStatus(ps_disconnect, 1, 5000ms);
    if (!ended) c.Disconnect(true);
    // Joined before the release, so the number of sent packets is final while the server has still
    // not resumed reading.
    sender.join();
    // From here the server reads what is left in the buffers and answers it, while the client is
    // already closing.
    stall.Release();
    ASSERT_TRUE(ended);
    ASSERT_GT(sent.load(), 0);
    // Allows up to 500 times 10 ms, about 5 seconds, for the server to catch up.
    for (int i = 0; i < 500 && sim.CountOf(7000) < sent.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sim.CountOf(7000), sent.load()) << "packets sent before the end were lost";
    EXPECT_TRUE(sim.WaitForClose(conn, 3000ms));
    EXPECT_EQ(c.CountStatus(ps_disconnect), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GracefulEndTest,
    ::testing::Values(EndCase{"send_timeout", 300ms, false, [](pushsim::Server&, int) {}},
                      EndCase{"heartbeat", 60000ms, true, [](pushsim::Server&, int) {}},
                      EndCase{"disconnect_command", 60000ms, false,
                              [](pushsim::Server& s, int conn) { s.SendDisconnectCommand(conn); }},
                      EndCase{"bad_packet", 60000ms, false,
                              [](pushsim::Server& s, int conn) {
                                  // A copy with one changed end marker, so only this packet is
                                  // damaged and the simulator's own markers stay as they are.
                                  pushsim::Markers wrong = s.MarkersOf(conn);
                                  wrong.eof_2 = static_cast<uint8_t>(wrong.eof_2 + 1);
                                  s.SendRaw(pushsim::Server::FrameWith(wrong, 2000, "bad"), conn);
                              }}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace
