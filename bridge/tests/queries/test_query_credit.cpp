// Credit information query (text with keys on TSECreditInfo.Sv) and its 34-field reply.
#include "QueryReplies.h"
#include "QueryRequests.h"
#include "query_fixture.h"

using namespace std::chrono_literals;

using querytest::QueryFixture;
using querytest::fields;

namespace {

// Broker 9999 belongs to a securities account and can be queried; 7777 belongs to a futures
// account and serves as a refused case. X1 is the ID written into each request.
class CreditQuery : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        // 'S' and 'O' accounts name their broker ids; 'F' accounts do not.
        LogIn("X1", {{"9999", "0012345", 'S'}, {"7777", "0000001", 'F'}});
    }
};

}  // namespace

TEST_F(CreditQuery, RequestText) {
    // Taken anew before each query, since all three send type 4032 and Next would otherwise return
    // the first packet again.
    std::size_t from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetrieveTSECreditInfo("9999", Stk, "  2330 "), 0);
    pushsim::Packet p = Next(4032, from);
    EXPECT_EQ(p.topic, "TSECreditInfo.Sv");
    EXPECT_EQ(p.request_id, 0u);
    EXPECT_EQ(p.body, "UserNo=15|RequestID=0|ID=X1|IP=10.0.0.5|StType=STKNO|StockNo=2330|Market=ALL|BrokerID=9999|");

    from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetrieveTSECreditInfo("9999", Idx, "2330"), 0);
    EXPECT_EQ(Next(4032, from).body,
              "UserNo=15|RequestID=0|ID=X1|IP=10.0.0.5|StType=INDUS|StockNo=2330|Market=ALL|BrokerID=9999|");

    from = sim_->ReceivedCount();
    // A value outside the named types falls back to STKNO. The tab inside the stock number is sent
    // as it is, so not every control character is refused.
    EXPECT_EQ(z_->RetrieveTSECreditInfo("9999", static_cast<CreditQType>(9), "A\tB"), 0);
    EXPECT_EQ(Next(4032, from).body,
              "UserNo=15|RequestID=0|ID=X1|IP=10.0.0.5|StType=STKNO|StockNo=A\tB|Market=ALL|BrokerID=9999|");
}

TEST_F(CreditQuery, RefusedQueriesSendNothing) {
    const std::size_t from = sim_->ReceivedCount();
    struct Case {
        std::string broker, stock;
        long rc;
    };
    // A bar would add a field to the request text, so it is refused, as are line ends and a zero
    // byte. Line ends are not trimmed away like blanks: "2330\n" is bad input, while "   " counts
    // as empty. The literal with the zero byte is split because "\030" would be read as one octal
    // character, and the length 5 keeps what follows the zero. The 70000 digits are refused for
    // their length alone.
    const Case cases[] = {
        {"8888", "", ZL_CREDIT_NO_BROKER},       // broker test comes first
        {"7777", "2330", ZL_CREDIT_NO_BROKER},   // a futures account names no securities broker
        {"9999 ", "2330", ZL_CREDIT_NO_BROKER},  // looked up exactly as passed
        {"999", "2330", ZL_CREDIT_NO_BROKER},
        {"9999", "   ", ZL_CREDIT_NO_STOCK},
        {"9999", "", ZL_CREDIT_NO_STOCK},
        {"9999", "23|30", ZL_QUERY_BAD_INPUT},
        {"9999", "2330\n", ZL_QUERY_BAD_INPUT},
        {"9999", "\r2330", ZL_QUERY_BAD_INPUT},
        {"9999", std::string("23\0" "30", 5), ZL_QUERY_BAD_INPUT},
        {"9999", std::string(70000, '1'), ZL_QUERY_BAD_INPUT},
    };
    for (const Case& c : cases) EXPECT_EQ(z_->RetrieveTSECreditInfo(c.broker, Stk, c.stock), c.rc) << c.broker;
    // Has to come before the connection is closed, as the marker travels over it.
    EXPECT_TRUE(SentBeforeMarker(4032, from).empty());

    sim_->CloseConnection();
    ASSERT_TRUE(listener_.WaitStatus(cs_disconnect));
    // The expected code is the send failure, so the broker lookup must still succeed after the
    // disconnect.
    EXPECT_EQ(z_->RetrieveTSECreditInfo("9999", Stk, "2330"), ZL_QUERY_SEND_FAILED);
    // Ends the trade object, so no further query can follow in this test.
    const std::string log = SessionLog();
    EXPECT_NE(log.find("* [RetrieveTSECreditInfo][Error] Not found BrokerID in MapSecBrkID. (-1)."),
              std::string::npos) << log;
    EXPECT_NE(log.find("* [RetrieveTSECreditInfo][Error] StockNo can't empty. (-2)."), std::string::npos) << log;
    EXPECT_NE(log.find("* [RetrieveTSECreditInfo][4032] UserNo=15|"), std::string::npos) << log;
    EXPECT_NE(log.find("[4032] Publish failed. (-30)"), std::string::npos) << log;
}

TEST_F(CreditQuery, LogOfASentQuery) {
    EXPECT_EQ(z_->RetrieveTSECreditInfo("9999", Stk, "2330"), 0);
    const std::string log = SessionLog();
    EXPECT_NE(log.find("* [RetrieveTSECreditInfo][4032] UserNo=15|RequestID=0|ID=X1|IP=10.0.0.5|StType=STKNO|"
                       "StockNo=2330|Market=ALL|BrokerID=9999|"),
              std::string::npos) << log;
    EXPECT_NE(log.find("> Publish > 4032"), std::string::npos) << log;
}

// Uses the base fixture, which connects but does not log in, so no broker id is known yet.
TEST_F(QueryFixture, CreditQueryBeforeAnyLogin) {
    EXPECT_EQ(z_->RetrieveTSECreditInfo("9999", Stk, "2330"), ZL_CREDIT_NO_BROKER);
}

TEST(CreditReply, FieldsInOrder) {
    std::string b = fields("v", 34);
    SPT4033 r = ParseReply4033(b.data(), b.size());
    int n = 0;
    // Walks the field table in order and expects v1, v2 and so on. The two named checks below tie
    // places 17 and 34 to their members, which the walk alone would not do.
    for (const auto& f : SPT4033::Fields()) EXPECT_EQ(r.*(f.text), "v" + std::to_string(++n)) << f.name;
    EXPECT_EQ(r.MarignQty, "v17");
    EXPECT_EQ(r.CurrName, "v34");

    // A 35th field is ignored; an empty field shifts nothing; an error code is read like any other.
    b = "E1|err||" + fields("w", 32);
    r = ParseReply4033(b.data(), b.size());
    EXPECT_EQ(r.ErrCode, "E1");
    EXPECT_EQ(r.StockNo, "");
    EXPECT_EQ(r.StockName, "w1");
    EXPECT_EQ(r.CurrName, "w31");
    b = fields("v", 35);
    EXPECT_EQ(ParseReply4033(b.data(), b.size()).CurrName, "v34");
}

TEST(CreditReply, ShortBodyLeavesTheRestEmpty) {
    const std::string b = "-9|no such stock";
    SPT4033 r = ParseReply4033(b.data(), b.size());
    EXPECT_EQ(r.ErrCode, "-9");
    EXPECT_EQ(r.ErrMsg, "no such stock");
    EXPECT_EQ(r.StockNo, "");
    EXPECT_EQ(r.CurrName, "");
    // Length 2 covers just "-9"; the bar and the message are still in the buffer but must not be
    // read.
    EXPECT_EQ(ParseReply4033(b.data(), 2).ErrMsg, "");  // the length ends the body
}
