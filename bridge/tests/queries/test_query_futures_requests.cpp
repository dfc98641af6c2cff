// Futures account queries against the push-server simulator: request records byte for byte, broker id
// normalising, field widths, the query throttle with its replies, transport refusal and session-log entries.
#include <ctime>

#include "QueryRequests.h"
#include "TextUtil.h"
#include "query_fixture.h"

using namespace std::chrono_literals;

using querytest::QueryFixture;

namespace {

std::string u16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// Short record: user number 15 (the simulator's), then the texts padded to 1, 7, 7, 3 and 6 bytes.
std::string short_record(char mtype, const std::string& broker, const std::string& account,
                         const std::string& group, const std::string& trader) {
    return u16(15) + std::string(1, mtype) + PadRight(broker, 7) + PadRight(account, 7) + PadRight(group, 3) +
           PadRight(trader, 6);
}

// A futures reply header with code and rows (16-bit counts at 6 or 14, or the 32-bit count at 2).
std::string reply_header(uint16_t type, uint16_t code, int32_t rows) {
    std::string h = u16(code);
    if (type == 1626 || type == 1639) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>((static_cast<uint32_t>(rows) >> (8 * i)) & 0xff);
        return h;
    }
    if (type == 1624) h += std::string(8, '\0');  // request id
    h += u16(9) + u16(9) + u16(static_cast<uint16_t>(rows));
    return h;
}

}  // namespace

TEST_F(QueryFixture, ShortRecordsByteForByte) {
    struct Case {
        const char* what;
        std::function<void(Zelmar&)> call;
        uint16_t type;
        std::string bytes;
    };
    const Case cases[] = {
        // The example: type I, broker AB12, account XY7, empty group and trader.
        {"position sum", [](Zelmar& z) { z.RetrivePositionSum('I', "AB12", "XY7", "", ""); }, 1615,
         short_record('I', "AB12", "XY7", "", "")},
        // Position queries send the broker id unchanged, even when empty or short.
        {"position detail", [](Zelmar& z) { z.RetrivePositionDetail('I', "", "12345", "G1", "TR0001"); }, 1617,
         short_record('I', "", "12345", "G1", "TR0001")},
        // Margin queries normalise a broker id of up to three characters; the three-argument forms send
        // a blank group and trader.
        {"margin", [](Zelmar& z) { z.RetriveFMargin('I', "12", "1234567"); }, 1625,
         short_record('I', "K583012", "1234567", "", "")},
        {"margin ex", [](Zelmar& z) { z.RetriveFMargin_EX('X', "", "7", "ABC", "T"); }, 1638,
         short_record('X', "K583000", "7", "ABC", "T")},
        // A broker id of four characters or more is not normalised by the margin queries either.
        {"margin, long broker id", [](Zelmar& z) { z.RetriveFMargin('I', "AB12", "1"); }, 1625,
         short_record('I', "AB12", "1", "", "")},
        {"margin ex, seven-character broker id", [](Zelmar& z) { z.RetriveFMargin_EX('I', "K583012", "1"); },
         1638, short_record('I', "K583012", "1", "", "")},
    };
    for (const Case& c : cases) {
        const std::size_t from = sim_->ReceivedCount();
        c.call(*z_);
        pushsim::Packet p = Next(c.type, from);
        EXPECT_EQ(p.topic, "Financial.Sv") << c.what;
        EXPECT_EQ(p.request_id, 0u) << c.what;
        EXPECT_EQ(p.body, c.bytes) << c.what;
        EXPECT_EQ(p.body.size(), 26u) << c.what;
    }
    // The example's exact bytes, spelled out once.
    EXPECT_EQ(short_record('I', "AB12", "XY7", "", ""),
              std::string("\x0f\x00", 2) + "IAB12   XY7    " + std::string(9, ' '));
}

TEST_F(QueryFixture, LongRecordsByteForByte) {
    const std::string head = short_record('I', "K583005", "ABCDE", "", "TR1");
    const std::string tail = PadRight("TAIFEX", 6) + PadRight("TXO", 10) + PadRight("202612", 6) +
                             PadRight("18000", 13) + "C";
    std::size_t from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetriveCOVER('I', "5", "ABCDE", "TR1", "TXO", "202612", "18000", 'C', "TAIFEX", ""), 0);
    pushsim::Packet cover = Next(1613, from);
    EXPECT_EQ(cover.topic, "Financial.Sv");
    EXPECT_EQ(cover.body, head + tail);
    EXPECT_EQ(cover.body.size(), 62u);

    // The detail query carries the request id in its log entry only: two calls that differ in it send the
    // same bytes.
    from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetriveCOVERDetail('I', "5", "ABCDE", "TR1", "TXO", "202612", "18000", 'C', "TAIFEX", 77, ""), 0);
    EXPECT_EQ(z_->RetriveCOVERDetail('I', "5", "ABCDE", "TR1", "TXO", "202612", "18000", 'C', "TAIFEX", 78, ""), 0);
    std::vector<pushsim::Packet> details = SentBeforeMarker(1623, from);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].body, head + tail);
    EXPECT_EQ(details[1].body, details[0].body);

    // Values of exactly their width go out unchanged; a broker id of four to seven characters is not
    // normalised.
    from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetriveCOVER('I', "BRK1234", "ACC1234", "TRADER", "COMMODITY1", "YYYYMM", "1234567890123",
                               'P', "EXCHNG", "GRP"),
              0);
    EXPECT_EQ(Next(1613, from).body, u16(15) + "IBRK1234ACC1234GRPTRADEREXCHNGCOMMODITY1YYYYMM1234567890123P");
}

TEST_F(QueryFixture, ValuesLongerThanTheirFieldAreRefused) {
    const std::size_t from = sim_->ReceivedCount();
    z_->RetrivePositionSum('I', "AB12", "12345678", "", "");
    z_->RetriveFMargin('I', "AB12", "1234567", "GRPX", "");
    EXPECT_EQ(z_->RetriveCOVER('I', "AB12", "1", "TRADER7", "", "", "", ' ', "", ""), ZL_QUERY_BAD_INPUT);
    EXPECT_EQ(z_->RetriveCOVERDetail('I', "AB12", "1", "", "", "", "12345678901234", ' ', "", 1, ""),
              ZL_QUERY_BAD_INPUT);
    EXPECT_EQ(z_->RetriveCOVER('I', "BROKER88", "1", "", "", "", "", ' ', "", ""), ZL_QUERY_BAD_INPUT);
    EXPECT_TRUE(SentBeforeMarker(1615, from).empty());
    EXPECT_TRUE(SentBeforeMarker(1625, from).empty());
    EXPECT_TRUE(SentBeforeMarker(1613, from).empty());
    EXPECT_TRUE(SentBeforeMarker(1623, from).empty());
}

TEST_F(QueryFixture, SuccessfulReplyHoldsBackOnlyItsOwnQuery) {
    // Answer the position summary with code 0 and two rows, the cover query with code 0 and no rows.
    sim_->AddRule(1615, "", {pushsim::Reply{1616, reply_header(1616, 0, 2) + std::string(2 * 131, 'r')}});
    sim_->AddRule(1613, "", {pushsim::Reply{1614, reply_header(1614, 0, 0)}});

    std::size_t from = sim_->ReceivedCount();
    z_->RetrivePositionSum('I', "AB12", "XY7", "", "");
    ASSERT_EQ(listener_.WaitReply(1616), 2);  // rows read through the delivered body's length
    z_->RetrivePositionSum('I', "AB12", "XY7", "", "");  // within the interval: refused
    EXPECT_EQ(SentBeforeMarker(1615, from).size(), 1u);

    // Other kinds keep their own clocks.
    from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetriveCOVER('I', "AB12", "XY7", "", "", "", "", ' ', "", ""), 0);
    ASSERT_EQ(listener_.WaitReply(1614), 0);
    EXPECT_EQ(z_->RetriveCOVER('I', "AB12", "XY7", "", "", "", "", ' ', "", ""), ZL_QUERY_THROTTLED);
    EXPECT_EQ(z_->RetriveCOVERDetail('I', "AB12", "XY7", "", "", "", "", ' ', "", 1, ""), 0);
    z_->RetriveFMargin('I', "AB12", "XY7");
    z_->RetrivePositionDetail('I', "AB12", "XY7", "", "");
    EXPECT_EQ(SentBeforeMarker(1613, from).size(), 1u);
    EXPECT_EQ(SentBeforeMarker(1623, from).size(), 1u);
    EXPECT_EQ(SentBeforeMarker(1625, from).size(), 1u);
    EXPECT_EQ(SentBeforeMarker(1617, from).size(), 1u);
}

TEST_F(QueryFixture, EachQueryIsHeldBackByItsOwnClock) {
    // One clock at a time holds "just answered"; exactly the query of that clock is refused.
    struct Kind {
        const char* what;
        std::atomic<time_t>* clock;
        uint16_t type;
    };
    const Kind kinds[] = {
        {"position sum", &z_->Throttle().G_RetrivePositionSum_Time, 1615},
        {"position detail", &z_->Throttle().G_RetrivePositionDetail_Time, 1617},
        {"margin", &z_->Throttle().G_RetriveFMargin_Time, 1625},
        {"margin ex", &z_->Throttle().G_RetriveFMargin_EX_Time, 1638},
        {"cover", &z_->Throttle().G_RetriveCOVER_Time, 1613},
        {"cover detail", &z_->Throttle().G_RetriveCOVERDetail_Time, 1623},
    };
    for (const Kind& held : kinds) {
        for (const Kind& k : kinds) k.clock->store(time(nullptr) - 60);
        held.clock->store(time(nullptr));
        const std::size_t from = sim_->ReceivedCount();
        testing::internal::CaptureStdout();
        z_->RetrivePositionSum('I', "AB12", "XY7", "", "");
        z_->RetrivePositionDetail('I', "AB12", "XY7", "", "");
        z_->RetriveFMargin('I', "AB12", "XY7");
        z_->RetriveFMargin_EX('I', "AB12", "XY7");
        const long cover = z_->RetriveCOVER('I', "AB12", "XY7", "", "", "", "", ' ', "", "");
        const long detail = z_->RetriveCOVERDetail('I', "AB12", "XY7", "", "", "", "", ' ', "", 1, "");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cover, held.type == 1613 ? ZL_QUERY_THROTTLED : 0) << held.what;
        EXPECT_EQ(detail, held.type == 1623 ? ZL_QUERY_THROTTLED : 0) << held.what;
        EXPECT_NE(out.find("* 請稍後在試"), std::string::npos) << held.what;
        SentBeforeMarker(1615, from);  // one marker: everything of this round has arrived after it
        for (const Kind& k : kinds) {
            EXPECT_EQ(Sent(k.type, from).size(), k.type == held.type ? 0u : 1u)
                << "clock of " << held.what << " held, query " << k.what;
        }
    }
}

TEST_F(QueryFixture, QueriesWithoutAnAnswerOrWithAnErrorAreNotHeldBack) {
    sim_->AddRule(1625, "", {pushsim::Reply{1626, reply_header(1626, 7, 3)}});
    const std::size_t from = sim_->ReceivedCount();
    z_->RetrivePositionSum('I', "AB12", "XY7", "", "");
    z_->RetrivePositionSum('I', "AB12", "XY7", "", "");  // no answer between: both go out
    z_->RetriveFMargin('I', "AB12", "XY7", "", "");
    ASSERT_EQ(listener_.WaitReply(1626), 0);  // error code: no rows, clock stays
    z_->RetriveFMargin('I', "AB12", "XY7", "", "");
    EXPECT_EQ(SentBeforeMarker(1615, from).size(), 2u);
    EXPECT_EQ(SentBeforeMarker(1625, from).size(), 2u);
}

TEST_F(QueryFixture, ThrottleBoundaryIsTheInterval) {
    // The clocks are restarted by the replies; set them directly to test the boundary without waiting.
    struct Case {
        long ago;
        bool sent;
    };
    const int interval = z_->Throttle().RetriveIntervalSec();
    ASSERT_EQ(interval, 5);
    for (const Case& c : {Case{interval, true}, Case{interval - 1, false}, Case{0, false}, Case{60, true}}) {
        // Start right after a second begins, so that the clock does not tick between store and check.
        const time_t t0 = time(nullptr);
        while (time(nullptr) == t0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        z_->Throttle().G_RetriveCOVER_Time.store(time(nullptr) - c.ago);
        testing::internal::CaptureStdout();
        const long rc = z_->RetriveCOVER('I', "AB12", "XY7", "", "", "", "", ' ', "", "");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.sent ? 0 : ZL_QUERY_THROTTLED) << c.ago;
        if (!c.sent) {
            EXPECT_NE(out.find("* 查詢間隔小於5秒...("), std::string::npos) << out;
            EXPECT_NE(out.find("* 請稍後在試\n"), std::string::npos) << out;
        }
    }
}

TEST_F(QueryFixture, TransportRefusalGivesANegativeResult) {
    sim_->CloseConnection();
    ASSERT_TRUE(listener_.WaitStatus(cs_disconnect));
    EXPECT_EQ(z_->RetriveCOVER('I', "AB12", "XY7", "", "", "", "", ' ', "", ""), ZL_QUERY_SEND_FAILED);
    EXPECT_EQ(z_->RetriveCOVERDetail('I', "AB12", "XY7", "", "", "", "", ' ', "", 1, ""), ZL_QUERY_SEND_FAILED);
    z_->RetrivePositionSum('I', "AB12", "XY7", "", "");  // no result to give; must not fail otherwise
}

TEST_F(QueryFixture, SessionLogShowsTheCallersValues) {
    z_->RetrivePositionSum('I', "AB12", "XY7", "", "");
    z_->RetriveFMargin('I', "12", "XY7");
    EXPECT_EQ(z_->RetriveCOVERDetail('I', "5", "A1", "T", "TXO", "202612", "1", 'C', "TAIFEX", 123456789, "G"), 0);
    z_->Throttle().G_RetriveCOVER_Time.store(time(nullptr));
    EXPECT_EQ(z_->RetriveCOVER('Q', "5", "THROTTL", "", "", "", "", ' ', "", ""), ZL_QUERY_THROTTLED);
    const std::string log = SessionLog();
    EXPECT_NE(log.find("* [RetrivePositionSum] I|AB12|XY7||\n"), std::string::npos) << log;
    EXPECT_NE(log.find("> Publish > 1615 \n"), std::string::npos) << log;
    // Logged before normalising, with the three-argument form's empty group and trader.
    EXPECT_NE(log.find("* [RetriveFMargin] I|12|XY7||\n"), std::string::npos) << log;
    EXPECT_NE(log.find("> Publish > 1625 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("* [RetriveCOVERDetail] I|5|A1|T|TXO|202612|1|C|TAIFEX|123456789|G\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("> Publish > 1623 \n"), std::string::npos) << log;
    // A throttled query logs nothing.
    EXPECT_EQ(log.find("THROTTL"), std::string::npos) << log;
}
