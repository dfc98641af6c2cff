// Sub-brokerage account queries (texts of values on RcFinancial.Sv) and their "|"-separated replies.
#include <functional>

#include "QueryReplies.h"
#include "QueryRequests.h"
#include "query_fixture.h"

using namespace std::chrono_literals;

using querytest::QueryFixture;
using querytest::fields;

namespace {

// The same login as for securities queries, but the account is listed with 'O'. The sub-brokerage
// calls find their login name through this entry.
class SubBrokerageQuery : public QueryFixture {
protected:
    // The account is listed in its seven-digit form, the form to which shorter account numbers are
    // brought before the search.
    void SetUp() override {
        QueryFixture::SetUp();
        LogIn("X1", {{"9999", "0012345", 'O'}});
    }
};

}  // namespace

// Checks the text of each data type field by field through its position. The layout differs from
// the securities one: the login name comes eighth, after the account.
TEST_F(SubBrokerageQuery, RequestTextsByDataType) {
    // Eight fields, of which the third and fourth are empty. The account is padded with zeros to
    // seven places, so a call with "12345" yields 0012345 and, since padding comes before the
    // search, also finds X1.
    const std::string head = "15|T|||10.0.0.5|9999|0012345|X1";
    struct Case {
        const char* what;
        std::function<long(Zelmar&)> call;
        uint16_t type;
        std::string text;
    };
    // Markets and product types are passed as enumeration values and sent as short texts such as
    // US or FUND. The position detail adds nothing to the eight fields, while an empty currency
    // still adds its bar.
    const Case cases[] = {
        {"order report (the example)", [](Zelmar& z) { return z.RetrieveRcOrderReport("9999", "12345", SSM_US); },
         4112, "15|T|||10.0.0.5|9999|0012345|X1|US"},
        {"match sum", [](Zelmar& z) { return z.RetrieveRcMatchReportSum("9999", "12345", SSM_HK); }, 4114,
         head + "|HK"},
        {"match detail", [](Zelmar& z) { return z.RetrieveRcMatchReportDetail("9999", "0012345", SSM_SH); }, 4116,
         head + "|SH"},
        {"position detail: eight values", [](Zelmar& z) { return z.RetrieveRcPositionDetailReport("9999", "12345"); },
         4118, head},
        {"currency", [](Zelmar& z) { return z.RetrieveRcCurrencyReport("9999", "12345", "USD"); }, 4120,
         head + "|USD"},
        {"currency, empty", [](Zelmar& z) { return z.RetrieveRcCurrencyReport("9999", "12345", ""); }, 4120,
         head + "|"},
        {"stock positions: product type before market",
         [](Zelmar& z) { return z.RetrieveRcStockPositionReport("9999", "12345", SSM_JP, SSPT_FUND); }, 4122,
         head + "|FUND|JP"},
        {"values outside the enumerations",
         [](Zelmar& z) {
             // Numbers without a name in the enumerations do not fail: the product type falls back
             // to EQTY and the market to HK, so the query goes out with these defaults.
             return z.RetrieveRcStockPositionReport("9999", "12345", static_cast<Security_Sub_Market>(7),
                                                    static_cast<Security_Sub_ProdTiype>(5));
         },
         4122, head + "|EQTY|HK"},
        {"debt", [](Zelmar& z) { return z.RetrieveRcStockPositionReport("9999", "12345", SSM_HK, SSPT_DEBT); },
         4122, head + "|DEBT|HK"},
        {"delivery", [](Zelmar& z) { return z.RetrieveRcDeliveryReport("9999", "12345", "aapl "); }, 4124,
         head + "|aapl "},
        {"long account unchanged (no item for it)",
         [](Zelmar& z) { return z.RetrieveRcPositionDetailReport("9999", "ABCDEFGH"); }, 4118,
         "15|T|||10.0.0.5|9999|ABCDEFGH|"},
        {"empty account, no item",
         [](Zelmar& z) { return z.RetrieveRcOrderReport("9999", "", SSM_US); }, 4112,
         "15|T|||10.0.0.5|9999|0000000||US"},
    };
    // The last rows cover the edges of padding: an account of eight characters is not shortened,
    // and an empty one becomes seven zeros. Neither is listed, so the login field is empty in
    // both. Delivery values keep their case and trailing blank.
    for (const Case& c : cases) {
        // The starting point is taken anew for each case, because 4112, 4118, 4120 and 4122 occur
        // more than once.
        const std::size_t from = sim_->ReceivedCount();
        EXPECT_EQ(c.call(*z_), 0) << c.what;
        pushsim::Packet p = Next(c.type, from);
        EXPECT_EQ(p.topic, "RcFinancial.Sv") << c.what;
        EXPECT_EQ(p.request_id, 0u) << c.what;
        EXPECT_EQ(p.body, c.text) << c.what;
    }
}

// An account without an entry is reported on standard output but does not stop the query.
TEST_F(SubBrokerageQuery, MissingAccountItemStillSends) {
    const std::size_t from = sim_->ReceivedCount();
    testing::internal::CaptureStdout();
    EXPECT_EQ(z_->RetrieveRcOrderReport("8888", "1", SSM_US), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The message shows the padded account 0000001 and not the "1" passed in, so the search uses
    // the padded form.
    EXPECT_NE(out.find("* GetAccountItem ... not found ... brokerid(8888) account(0000001)"), std::string::npos)
        << out;
    // The login field between the last two bars is empty; its place is kept, so the market stays
    // the ninth field.
    EXPECT_EQ(Next(4112, from).body, "15|T|||10.0.0.5|8888|0000001||US");
    // No interval: a second one goes out at once.
    EXPECT_EQ(z_->RetrieveRcOrderReport("8888", "1", SSM_US), 0);
    // The starting point is still the one from the top of the test, so both packets are counted.
    EXPECT_EQ(SentBeforeMarker(4112, from).size(), 2u);
}

TEST_F(SubBrokerageQuery, RefusedAndFailedQueries) {
    const std::size_t from = sim_->ReceivedCount();
    // The last sample needs its length 3, or the string would end at the NUL and be the harmless
    // "A".
    const std::string bad[] = {"A|B", "A\r", "\nA", std::string("A\0B", 3)};
    for (const std::string& v : bad) {
        // The four calls put the bad value in the broker, the account, the currency and the
        // delivery value, so each kind of text argument is checked.
        EXPECT_EQ(z_->RetrieveRcOrderReport(v, "12345", SSM_US), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveRcPositionDetailReport("9999", v), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveRcCurrencyReport("9999", "12345", v), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveRcDeliveryReport("9999", "12345", v), ZL_QUERY_BAD_INPUT);
    }
    // The padding leaves long texts alone, and this one is too long to be sent in one packet.
    EXPECT_EQ(z_->RetrieveRcDeliveryReport("9999", "12345", std::string(66000, 'S')), ZL_QUERY_BAD_INPUT);
    // The sender takes only the seven query numbers.
    EXPECT_EQ(z_->RetrieveRcFinancial(4113, "9999", "12345", "US", "", "", ""), ZL_QUERY_BAD_DATA_TYPE);
    // Must run before the successful currency query below, which would put a packet on 4120.
    for (uint16_t t : {4112, 4113, 4118, 4120, 4124}) EXPECT_TRUE(SentBeforeMarker(t, from).empty()) << t;

    // An accepted query after all the refusals shows that they leave the session usable, and gives
    // the log a success to compare with the later failure.
    EXPECT_EQ(z_->RetrieveRcCurrencyReport("9999", "12345", "USD"), 0);
    sim_->CloseConnection();
    // Without this wait the next query could be sent before the client knows that the connection
    // is gone, and it would not fail.
    ASSERT_TRUE(listener_.WaitStatus(cs_disconnect));
    EXPECT_EQ(z_->RetrieveRcCurrencyReport("9999", "12345", "TWD"), ZL_QUERY_SEND_FAILED);
    const std::string log = SessionLog();
    // The tag in brackets is the same as for securities queries, so the number behind it is what
    // tells the two kinds apart in a log.
    EXPECT_NE(log.find("* [RetrieveWsFinancial][4120] 15|T|||10.0.0.5|9999|0012345|X1|USD"), std::string::npos)
        << log;
    EXPECT_NE(log.find("> Publish > 4120"), std::string::npos) << log;
    EXPECT_NE(log.find("[4120] Publish failed. (-30)"), std::string::npos) << log;
}

// ---- replies -----------------------------------------------------------------------------------------------

TEST(SubBrokerageReplies, RowsFollowACodeOfZero) {
    // The example: 0, empty error code and text, 2, then 22 fields.
    const std::string b = "0|||2|" + fields("a", 11) + "|" + fields("b", 11);
    // The same two rows must come out of an exact body, one with a final bar and one with eleven
    // surplus fields. The third body could fill three rows, so the count of 2 is what stops the
    // reading.
    for (const std::string& body : {b, b + "|", b + "|" + fields("c", 11)}) {
        SPT4115 r = ParseReply4115(body.data(), body.size());
        EXPECT_EQ(r.rtn_code, "0");
        EXPECT_EQ(r.err_code, "");
        EXPECT_EQ(r.err_msg, "");
        // The count stays text in the reply, unlike the numeric counts of the securities replies.
        EXPECT_EQ(r.row_cnt, "2");
        ASSERT_EQ(r.Detail.size(), 2u) << body;
        EXPECT_EQ(r.Detail[0].customer_id, "a1");
        EXPECT_EQ(r.Detail[0].settle_currency, "a11");
        EXPECT_EQ(r.Detail[1].customer_id, "b1");
        EXPECT_EQ(r.Detail[1].settle_currency, "b11");
    }
}

// The code is compared as text, so "00" and a "0" with a blank on either side count as errors, as
// does an empty code. Securities replies differ: they read rows whatever the code is.
TEST(SubBrokerageReplies, OtherCodesGiveTheHeaderOnly) {
    for (const char* code : {"1", "00", " 0", "0 ", ""}) {
        // The 33 fields would fill two whole rows of 15, so the empty list below comes from the
        // code and not from a lack of data.
        const std::string b = std::string(code) + "|E42|bad things|3|" + fields("a", 33);
        SPT4117 r = ParseReply4117(b.data(), b.size());
        EXPECT_EQ(r.rtn_code, code);
        EXPECT_EQ(r.err_code, "E42");
        EXPECT_EQ(r.err_msg, "bad things");
        EXPECT_EQ(r.row_cnt, "3");
        // The header is still filled in full, so a caller can show the error text and must not
        // take the count of 3 as the number of rows.
        EXPECT_TRUE(r.Detail.empty()) << "'" << code << "'";
    }
}

TEST(SubBrokerageReplies, CountsAndShortBodies) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"0|||-2|" + fields("a", 24), 0},
        {"0|||x|" + fields("a", 24), 0},
        {"0|||2147483647|" + fields("a", 24) + "|" + fields("b", 5), 2},  // forged count: whole rows only
        {"0|||2|" + fields("a", 23), 1},
        {"0||", 0},
        {"", 0},
    };
    // A 4119 row has 12 fields. 24 fields with a count below 1 or without digits give nothing, 29
    // give two rows with 5 fields left over, and 23 give one, as the second row lacks a field.
    for (const auto& c : cases) {
        SPT4119 r = ParseReply4119(c.first.data(), c.first.size());
        EXPECT_EQ(r.Detail.size(), c.second) << c.first;
    }
    const std::string cut = "0|E|M";
    // The body ends inside the header: the members that were reached are filled, and the missing
    // count stays empty.
    SPT4123 r = ParseReply4123(cut.data(), cut.size());
    EXPECT_EQ(r.err_msg, "M");
    EXPECT_EQ(r.row_cnt, "");
}

TEST(SubBrokerageReplies, RowLayouts) {
    // The same fields give the same members in 4119 and 4121.
    const std::string b = "0|||1|c|n|USD||p2|p3|p4|p5|p6|p7|p8|bal";
    SPT4119 a = ParseReply4119(b.data(), b.size());
    SPT4121 c = ParseReply4121(b.data(), b.size());
    ASSERT_EQ(a.Detail.size(), 1u);
    ASSERT_EQ(c.Detail.size(), 1u);
    // The loop variable must be a reference, because its address minus that of the first entry
    // gives the index into the other table. This needs Fields() to return the same table on each
    // call. Entries of equal index must then name members with equal values.
    for (const auto& f : SPB4119::Fields()) {
        EXPECT_EQ(a.Detail[0].*(f.text), c.Detail[0].*(SPB4121::Fields()[&f - &SPB4119::Fields()[0]].text));
    }
    // The two bars after USD enclose an empty field, which lands in pp1, so p2 still reaches pp2.
    EXPECT_EQ(a.Detail[0].pp1, "");  // an empty field shifts nothing
    EXPECT_EQ(a.Detail[0].pp2, "p2");
    EXPECT_EQ(a.Detail[0].balance_twd, "bal");

    // Builds a reply with one row of n fields. Each n used below is the exact row length, so a
    // layout that grew by one field would return no row at all.
    auto body = [](int n) { return "0|||1|" + fields("f", n); };
    std::string s = body(31);
    SPT4113 r13 = ParseReply4113(s.data(), s.size());
    ASSERT_EQ(r13.Detail.size(), 1u);
    EXPECT_EQ(r13.Detail[0].create_time, "f1");
    EXPECT_EQ(r13.Detail[0].order_err_msg, "f25");
    // The last member is checked in each layout, because it shifts if a member before it is added
    // or lost.
    EXPECT_EQ(r13.Detail[0].channl, "f31");
    s = body(15);
    SPT4117 r17 = ParseReply4117(s.data(), s.size());
    ASSERT_EQ(r17.Detail.size(), 1u);
    EXPECT_EQ(r17.Detail[0].exe_price, "f11");
    EXPECT_EQ(r17.Detail[0].channel, "f15");
    s = body(12);
    // The parsers take a pointer and a length, so the text is kept in s while it is read.
    SPT4123 r23 = ParseReply4123(s.data(), s.size());
    ASSERT_EQ(r23.Detail.size(), 1u);
    EXPECT_EQ(r23.Detail[0].BS, "f3");
    EXPECT_EQ(r23.Detail[0].buyqty, "f12");
    s = body(13);
    SPT4125 r25 = ParseReply4125(s.data(), s.size());
    ASSERT_EQ(r25.Detail.size(), 1u);
    // The first and last of the 13 fields fix both ends of this row.
    EXPECT_EQ(r25.Detail[0].CustomerId, "f1");
    EXPECT_EQ(r25.Detail[0].ItemRemark, "f13");
}
