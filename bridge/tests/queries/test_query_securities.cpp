// Securities account queries (texts of values on TSEWsFinancial.Sv) and their "|"-separated replies.
#include <functional>

#include "QueryReplies.h"
#include "QueryRequests.h"
#include "query_fixture.h"

using namespace std::chrono_literals;

using querytest::QueryFixture;
using querytest::fields;

namespace {

// Each test starts with a client already logged in as X1 that holds one securities account, broker
// 9999 and account 0012345. Queries go out through z_, the simulated server behind sim_ records
// them, and listener_ sees status changes and replies.
class SecuritiesQuery : public QueryFixture {
protected:
    // The base set-up has to run first, because LogIn works on the client and server it prepares.
    // The login name and the account given here are the ones that return in the expected texts
    // below.
    void SetUp() override {
        QueryFixture::SetUp();
        LogIn("X1", {{"9999", "0012345", 'S'}});
    }
};

// "n" fields named p1..pn, joined by bars (a row of a reply).
std::string body_of(const std::vector<std::string>& parts) {
    // The bar is put before each part except the first, so {"0", "OK"} becomes "0|OK" with no bar
    // at either end. An empty list gives an empty string, and an empty part still takes its place
    // between two bars.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "|" : "") + parts[i];
    return out;
}

}  // namespace

// Pins the exact text for each data type, since the fields have no names and the receiver can tell
// them apart by position alone. A field moved, dropped or added shows up as a different body.
TEST_F(SecuritiesQuery, RequestTextsByDataType) {
    // The second field is the login name looked up for the account, the fifth is the first
    // argument of the call, and the sixth and seventh are broker and account. The texts below
    // append their own fields to these seven.
    const std::string head = "15|X1|10.0.0.5|b|F|9999|0012345";
    struct Case {
        const char* what;
        // The client is passed in when the case runs, so the lambdas capture nothing and one table
        // can hold calls with different argument lists.
        std::function<long(Zelmar&)> call;
        uint16_t type;
        std::string text;
    };
    // Two rows are easy to misread. The settlement trial ends in a bar, so an empty field follows
    // the stock 2330. The settlement detail is called with "Z" but sends "D", so that argument
    // does not reach the text.
    const Case cases[] = {
        {"settlement trial", [](Zelmar& z) { return z.RetrieveWsSettleAmtTrial("F", "9999", "0012345", "2330"); },
         4301, head + "|2330|"},
        {"settlement detail sends D",
         [](Zelmar& z) { return z.RetrieveWsSettleAmtDetail("Z", "9999", "0012345", "2330", "M1"); }, 4303,
         "15|X1|10.0.0.5|b|D|9999|0012345|2330|M1"},
        {"settlement amounts", [](Zelmar& z) { return z.RetrieveWsSettleAmt("F", "9999", "0012345"); }, 4305, head},
        {"inventory", [](Zelmar& z) { return z.RetrieveWsInventory("F", "9999", "0012345", "2330", "DT"); }, 4315,
         head + "|2330|DT"},
        {"inventory sum", [](Zelmar& z) { return z.RetrieveWsInventorySum("F", "9999", "0012345", "2330"); },
         4309, head + "|2330"},
        {"balance statement",
         [](Zelmar& z) {
             // The text does not follow the argument order: the two dates come before the stock
             // and the type. With a day count of 0 both dates are sent as given.
             return z.RetrieveWsBalanceStatement("F", "9999", "0012345", "2330", "DT", "20260101", "20261231", 0);
         },
         4311, head + "|20260101|20261231|2330|DT"},
        {"balance statement by days",
         [](Zelmar& z) {
             // A positive day count takes the place of the start date: 30 is sent where 20260101
             // would stand, and the end date stays. The number of fields is therefore the same in
             // both forms.
             return z.RetrieveWsBalanceStatement("F", "9999", "0012345", "2330", "DT", "20260101", "20261231", 30);
         },
         4311, head + "|30|20261231|2330|DT"},
        {"balance statement, negative days",
         [](Zelmar& z) {
             // A negative count is treated like 0, so the start date is sent and -1 never appears
             // in the text.
             return z.RetrieveWsBalanceStatement("F", "9999", "0012345", "2330", "DT", "20260101", "20261231", -1);
         },
         4311, head + "|20260101|20261231|2330|DT"},
        {"realised profit has no dtype",
         [](Zelmar& z) {
             // The same arguments as for the balance statement, but "DT" is left out and the text
             // ends with the stock.
             return z.RetrieveWsRealizePL("F", "9999", "0012345", "2330", "DT", "20260101", "20261231", 0);
         },
         4313, head + "|20260101|20261231|2330"},
        {"realised profit by days",
         [](Zelmar& z) { return z.RetrieveWsRealizePL("F", "9999", "0012345", "", "", "", "20261231", 7); }, 4313,
         head + "|7|20261231|"},
        {"generic 4307",
         [](Zelmar& z) {
             // The generic call takes values for all data types and picks those its number needs.
             // For 4307 these are the stock and "DT"; "M", "S" and "E" are dropped without an
             // error.
             return z.RetrieveWsFinancial(4307, "F", "9999", "0012345", "2330", "M", "DT", "S", "E");
         },
         4307, head + "|2330|DT"},
        {"account not listed: empty login",
         [](Zelmar& z) { return z.RetrieveWsInventorySum("F", "9999", "12345", "2330"); }, 4309,
         "15||10.0.0.5|b|F|9999|12345|2330"},
        {"empty values, 4301", [](Zelmar& z) { return z.RetrieveWsSettleAmtTrial("", "", "", ""); }, 4301,
         "15||10.0.0.5|b|||||"},
        {"empty values, 4305", [](Zelmar& z) { return z.RetrieveWsSettleAmt("", "", ""); }, 4305,
         "15||10.0.0.5|b|||"},
    };
    // The last rows of the table show that an unknown account is no error: "12345" is not padded
    // to the listed 0012345, so the login field stays empty and the query still goes out.
    for (const Case& c : cases) {
        // Taken before the call so that an earlier packet of the same type is not mistaken for
        // this one; 4311 occurs three times in the table.
        const std::size_t from = sim_->ReceivedCount();
        EXPECT_EQ(c.call(*z_), 0) << c.what;
        pushsim::Packet p = Next(c.type, from);
        EXPECT_EQ(p.topic, "TSEWsFinancial.Sv") << c.what;
        EXPECT_EQ(p.request_id, 0u) << c.what;
        EXPECT_EQ(p.body, c.text) << c.what;
    }
}

// Two equal queries in direct succession must both be accepted and both arrive, so neither a
// waiting time nor a check for repeats may be added to this path unnoticed.
TEST_F(SecuritiesQuery, NoIntervalBetweenQueries) {
    const std::size_t from = sim_->ReceivedCount();
    EXPECT_EQ(z_->RetrieveWsInventorySum("F", "9999", "0012345", "2330"), 0);
    EXPECT_EQ(z_->RetrieveWsInventorySum("F", "9999", "0012345", "2330"), 0);
    EXPECT_EQ(SentBeforeMarker(4309, from).size(), 2u);
}

TEST_F(SecuritiesQuery, RefusedQueriesSendNothing) {
    // One starting point serves the whole test, so the loop at the end covers every call made
    // here.
    const std::size_t from = sim_->ReceivedCount();
    // Data types outside the eight query numbers.
    // 69837 would be 4301 if cut to 16 bits.
    for (int dt : {4302, 4300, 4317, 0, -4301, 65536 + 4301}) {
        // The type is checked as a full int before it is narrowed to the packet's 16 bits. The
        // even number 4302 is refused too, as it belongs to a reply.
        EXPECT_EQ(z_->RetrieveWsFinancial(dt, "F", "9999", "0012345", "2330", "", "", "", ""), ZL_QUERY_BAD_DATA_TYPE)
            << dt;
    }
    // Values that would add or split fields of the text.
    const std::string bad[] = {"23|30", "2330\r", "\n", std::string("23\0" "30", 5)};
    // The last sample is given its length 5 so that the NUL and the "30" after it stay in the
    // string. Its literal is split in two because "\030" would be read as one octal character.
    for (const std::string& v : bad) {
        // The same bad value is tried in each of the four positions in turn, so a check that skips
        // one argument is caught.
        EXPECT_EQ(z_->RetrieveWsSettleAmtTrial(v, "9999", "0012345", "2330"), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveWsSettleAmtTrial("F", v, "0012345", "2330"), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveWsSettleAmtTrial("F", "9999", v, "2330"), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveWsSettleAmtTrial("F", "9999", "0012345", v), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveWsSettleAmtDetail("F", "9999", "0012345", "2330", v), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveWsInventory("F", "9999", "0012345", "2330", v), ZL_QUERY_BAD_INPUT);
        // Here the day count is 0, so the start date is part of the text and is checked. The call
        // after this loop passes a bad start date with 3 days and succeeds, which shows that the
        // check covers the values sent, not all arguments.
        EXPECT_EQ(z_->RetrieveWsBalanceStatement("F", "9999", "0012345", "2330", "", v, "", 0), ZL_QUERY_BAD_INPUT);
        EXPECT_EQ(z_->RetrieveWsRealizePL("F", "9999", "0012345", "2330", "", "", v, 0), ZL_QUERY_BAD_INPUT);
    }
    // The day count replaces a bad start date, so that query is clean and goes out.
    EXPECT_EQ(z_->RetrieveWsBalanceStatement("F", "9999", "0012345", "2330", "", "a|b", "", 3), 0);
    // A text that does not fit one packet.
    EXPECT_EQ(z_->RetrieveWsInventorySum("F", "9999", "0012345", std::string(70000, '2')), ZL_QUERY_BAD_INPUT);
    // The return codes alone would not prove that nothing left the client. One packet is expected
    // on 4311, from the query with the day count, and none on the other types, including the
    // refused number 4302.
    for (uint16_t t : {4301, 4302, 4303, 4307, 4309, 4311, 4313, 4315}) {
        EXPECT_EQ(SentBeforeMarker(t, from).size(), t == 4311 ? 1u : 0u) << t;
    }
}

// Follows one accepted, one refused and two failed queries into the session log, where each
// outcome leaves different lines.
TEST_F(SecuritiesQuery, TransportRefusalAndSessionLog) {
    EXPECT_EQ(z_->RetrieveWsSettleAmtTrial("F", "9999", "0012345", "2330"), 0);
    EXPECT_EQ(z_->RetrieveWsFinancial(4302, "F", "9999", "0012345", "", "", "", "", ""), ZL_QUERY_BAD_DATA_TYPE);
    sim_->CloseConnection();
    // The query must wait until the client has noticed the closed connection; before that a send
    // could still be accepted. ASSERT is used because the results below mean nothing without the
    // disconnect.
    ASSERT_TRUE(listener_.WaitStatus(cs_disconnect));
    EXPECT_EQ(z_->RetrieveWsSettleAmt("F", "9999", "0012345"), ZL_QUERY_SEND_FAILED);
    EXPECT_EQ(z_->RetrieveWsInventorySum("F", "9999", "0012345", "2330"), ZL_QUERY_SEND_FAILED);
    const std::string log = SessionLog();
    // The full text of a query is logged with its type, including the trailing bar of 4301.
    EXPECT_NE(log.find("* [RetrieveWsFinancial][4301] 15|X1|10.0.0.5|b|F|9999|0012345|2330|\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("> Publish > 4301\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown data type 4302"), std::string::npos) << log;
    EXPECT_NE(log.find("[4305] Publish failed. (-30)"), std::string::npos) << log;
    // The "> Publish >" line stands for a successful send, so it must be missing for 4305, which
    // has the failure line instead.
    EXPECT_EQ(log.find("> Publish > 4305"), std::string::npos) << log;
}

// ---- replies -----------------------------------------------------------------------------------------------

TEST(SecuritiesReplies, HeaderOnlyAndCounts) {
    // Three fields with the count 0.
    std::string b = "0000|OK|0";
    // The body stops right after the count with no bar behind it, and that is a complete reply,
    // not a cut one.
    SPT4304 r = ParseReply4304(b.data(), b.size());
    EXPECT_EQ(r.CODE, "0000");
    EXPECT_EQ(r.MESSAGE, "OK");
    EXPECT_EQ(r.PB4304_CNT, 0);
    EXPECT_TRUE(r.Detail.empty());

    // Counts read as atoi does; negative or digitless counts give no rows.
    const std::pair<std::string, std::size_t> counts[] = {
        {" 2abc", 2}, {"2", 2}, {"-1", 0}, {"x", 0}, {"", 0}, {"+1", 1}, {"99999999999", 2}};
    // The body holds fields for exactly two rows, so two is the most any count can give. " 2abc"
    // skips the blank and stops at the letter, and 99999999999, too large for an int, must still
    // end at the two rows present.
    for (const auto& c : counts) {
        b = "E|msg|" + c.first + "|" + fields("a", 22) + "|" + fields("b", 22);
        r = ParseReply4304(b.data(), b.size());
        EXPECT_EQ(r.Detail.size(), c.second) << "'" << c.first << "'";
    }
    // The code is not looked at: an error reply with rows is read like any other.
    b = "E9|failed|1|" + fields("a", 22);
    EXPECT_EQ(ParseReply4304(b.data(), b.size()).Detail.size(), 1u);
}

TEST(SecuritiesReplies, RowsFillMembersInOrder) {
    // With the final bar the body splits into 26 fields: 3 of header, 22 of the row and one empty.
    // Checking the first, third and last two members shows that the order holds across the row.
    std::string b = "0|OK|1|" + fields("v", 22) + "|";
    SPT4304 r = ParseReply4304(b.data(), b.size());
    ASSERT_EQ(r.Detail.size(), 1u);
    const SPB4304& row = r.Detail[0];
    EXPECT_EQ(row.BHNO, "v1");
    EXPECT_EQ(row.OTYPENAME, "v3");
    EXPECT_EQ(row.COST, "v21");
    EXPECT_EQ(row.BONDINT, "v22");  // the final bar's empty field is ignored

    // An empty field inside a row leaves its member empty and shifts nothing; blanks are kept.
    b = "0|OK|1|a| b ||d|" + fields("x", 12);
    // Four fields are written by hand and 12 generated, which makes the 16 of a 4306 row. If the
    // empty third field were skipped, the row would be one short and no detail would come out.
    SPT4306 s = ParseReply4306(b.data(), b.size());
    ASSERT_EQ(s.Detail.size(), 1u);
    EXPECT_EQ(s.Detail[0].BHNO, "a");
    EXPECT_EQ(s.Detail[0].CUSTNO, " b ");
    EXPECT_EQ(s.Detail[0].CURRENCY, "");
    EXPECT_EQ(s.Detail[0].CURR_NAME, "d");
    EXPECT_EQ(s.Detail[0].CSRPAMT2, "x12");
}

// Several lists share one body without any marks between them, so a list's start depends on the
// counts and row lengths of those before it.
TEST(SecuritiesReplies, SeveralListsFollowTheirCounts) {
    // Counts 1, 1, 0, 1: fields 7-40 are a Detail1 row, 41-66 a Detail2 row, 67-100 a Detail4 row.
    std::vector<std::string> parts = {"0", "OK", "1", "1", "0", "1"};
    // Each field is named after its position, counted from 1, so the expected values can be read
    // off directly: six header fields, then rows of 34, 26 and 34 fields end at 100. The "extra"
    // field behind them must be ignored.
    for (int i = 7; i <= 100; ++i) parts.push_back("f" + std::to_string(i));
    parts.push_back("extra");
    std::string b = body_of(parts);
    SPT4302 r = ParseReply4302(b.data(), b.size());
    EXPECT_EQ(r.PB4302_1_CNT, 1);
    EXPECT_EQ(r.PB4302_4_CNT, 1);
    ASSERT_EQ(r.Detail1.size(), 1u);
    ASSERT_EQ(r.Detail2.size(), 1u);
    EXPECT_TRUE(r.Detail3.empty());
    ASSERT_EQ(r.Detail4.size(), 1u);
    EXPECT_EQ(r.Detail1[0].SEQ, "f7");
    EXPECT_EQ(r.Detail1[0].EXRATE_B, "f40");
    EXPECT_EQ(r.Detail1[0].DETAILKIND, 0);
    EXPECT_EQ(r.Detail2[0].SEQ, "f41");
    EXPECT_EQ(r.Detail2[0].EXRATE_B, "f66");
    EXPECT_EQ(r.Detail4[0].SEQ, "f67");
    EXPECT_EQ(r.Detail4[0].EXRATE_B, "f100");

    // 4316: three lists of one layout after seven header fields.
    parts = {"0", "OK", "2", "0", "1", "5", "3"};
    // Three rows of 46 fields, named g8 to g145. Counts 2, 0 and 1 place the first list at 8 to 53
    // and 54 to 99, skip the second, and start the third at 100.
    for (int i = 8; i < 8 + 3 * 46; ++i) parts.push_back("g" + std::to_string(i));
    b = body_of(parts);
    SPT4316 s = ParseReply4316(b.data(), b.size());
    EXPECT_EQ(s.BatchCount, 5);
    EXPECT_EQ(s.BatchSeq, 3);
    ASSERT_EQ(s.Detail1.size(), 2u);
    EXPECT_TRUE(s.Detail2.empty());
    ASSERT_EQ(s.Detail3.size(), 1u);
    EXPECT_EQ(s.Detail1[1].SEQ, "g54");
    EXPECT_EQ(s.Detail3[0].SEQ, "g100");
    EXPECT_EQ(s.Detail3[0].EXRATE_B, "g145");
}

TEST(SecuritiesReplies, ShortAndForgedBodies) {
    // A huge count over two rows' fields: two rows, the partial third dropped, no huge list.
    std::string b = "0|OK|2000000000|" + fields("a", 22) + "|" + fields("b", 22) + "|" + fields("c", 5);
    SPT4304 r = ParseReply4304(b.data(), b.size());
    // The count member keeps the number the reply claimed, even when fewer rows were read. Loops
    // over rows must therefore use the size of Detail.
    EXPECT_EQ(r.PB4304_CNT, 2000000000);
    EXPECT_EQ(r.Detail.size(), 2u);
    EXPECT_EQ(r.Detail[1].BONDINT, "b22");

    // Lists after a short one get nothing.
    b = "0|OK|5|5|5|5|" + fields("a", 40);
    SPT4302 t = ParseReply4302(b.data(), b.size());
    // The first row takes 34 of the 40 fields. The 6 left over fill neither a second row nor a
    // Detail2 row of 26, although every count asks for 5.
    EXPECT_EQ(t.Detail1.size(), 1u);
    EXPECT_TRUE(t.Detail2.empty() && t.Detail3.empty() && t.Detail4.empty());

    // Bodies cut inside the header.
    for (const std::string& cut : {std::string(""), std::string("0"), std::string("0|OK"), std::string("0|OK|3")}) {
        SPT4314 u = ParseReply4314(cut.data(), cut.size());
        EXPECT_TRUE(u.Detail.empty()) << cut;
        SPT4310 v = ParseReply4310(cut.data(), cut.size());
        EXPECT_TRUE(v.Detail.empty()) << cut;
    }
    // The body ends at the length or at its first NUL, whichever comes first.
    b = "0|OK|1|" + fields("a", 22);
    // The four characters removed are "|a22", which leaves 21 of the 22 fields and so no whole
    // row.
    EXPECT_TRUE(ParseReply4304(b.data(), b.size() - 4).Detail.empty());  // last field cut off
    // Ten fields stand before the NUL and twelve after it, together a full row. A parser that read
    // on past the NUL would return one row here instead of none.
    std::string with_nul = "0|OK|1|" + fields("a", 10) + std::string(1, '\0') + "|" + fields("b", 12);
    EXPECT_TRUE(ParseReply4304(with_nul.data(), with_nul.size()).Detail.empty());
    // A null pointer gives an empty reply and is not read, even though the length says 5.
    EXPECT_EQ(ParseReply4304(nullptr, 5).CODE, "");
}

// The account is cut out of the message: from the text between an equals sign and the colon after
// it, the last seven characters are the account and what stands before them is the broker.
// "9A95ABC1234" gives 9A95 and ABC1234.
TEST(SecuritiesReplies, InventorySummaryAccountFromMessage) {
    struct Case {
        std::string message;
        int rc;
        std::string broker, account;
    };
    const Case cases[] = {
        {"ID=9A95ABC1234:found", 0, "9A95", "ABC1234"},
        {"x=1234567:", 0, "", "1234567"},
        {"no colon =12345678", -1, "", ""},
        {"no equals:=12345678", -1, "", ""},
        {"=123456:", -1, "", ""},
        {"A=K5830120012345:B=1", 0, "K583012", "0012345"},
        {"", -1, "", ""},
    };
    // Exactly seven characters leave the broker empty and still succeed, while six fail.
    // "A=K5830120012345:B=1" shows that the first pair of marks counts, not the last.
    for (const Case& c : cases) {
        std::string b = "0|" + c.message + "|10|1|1|" + fields("s", 75);
        // The parser reports a failed account search on standard output. The capture ends before
        // the checks, so a failing ASSERT cannot leave it open for later tests.
        testing::internal::CaptureStdout();
        SPT4310 r = ParseReply4310(b.data(), b.size());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.BrokerID, c.broker) << c.message;
        EXPECT_EQ(r.Account, c.account) << c.message;
        EXPECT_EQ(r.TotalCount, 10);
        EXPECT_EQ(r.NowCount, 1);
        ASSERT_EQ(r.Detail.size(), 1u) << c.message;  // rows read in either case
        EXPECT_EQ(r.Detail[0].MKTKYPE, "s49");
        EXPECT_EQ(r.Detail[0].EDNQTY, "s75");
        // Compares two truth values, so the message must appear when the search fails and must be
        // absent when it succeeds.
        EXPECT_EQ(out.find("* [Proc_4310] GetAccount failed ... (-1)\n") != std::string::npos, c.rc < 0)
            << c.message << ": " << out;
        SPT4310 again = r;
        // The search can be repeated on a reply that is already parsed and gives the same result
        // code.
        EXPECT_EQ(again.GetAccount(), c.rc);
    }
}

TEST(SecuritiesReplies, BalanceAndRealisedProfit) {
    // Three numbers precede the rows and all differ: -3 is stored as it came, 2 is the current
    // count, and the 1 in the fifth field decides how many rows are read.
    std::string b = "0|OK|-3|2|1|" + fields("p", 31);
    SPT4312 r = ParseReply4312(b.data(), b.size());
    EXPECT_EQ(r.TotalCount, -3);
    EXPECT_EQ(r.NowCount, 2);
    ASSERT_EQ(r.Detail.size(), 1u);
    EXPECT_EQ(r.Detail[0].PNL_DTRADE, "p29");
    EXPECT_EQ(r.Detail[0].CURR_NAME, "p31");

    b = "0|OK|4|4| 1x|" + fields("q", 34);
    testing::internal::CaptureStdout();
    SPT4314 s = ParseReply4314(b.data(), b.size());
    const std::string out = testing::internal::GetCapturedStdout();
    // The count field is printed raw, with its blank and the "x", while the member below holds the
    // parsed value 1.
    EXPECT_NE(out.find("* [Proc_4314][CNT]  1x\n"), std::string::npos) << out;
    EXPECT_EQ(s.PB4314_CNT, 1);
    ASSERT_EQ(s.Detail.size(), 1u);
    EXPECT_EQ(s.Detail[0].SF_PNL_RATE, "q30");
    EXPECT_EQ(s.Detail[0].CURR_NAME, "q34");
}

// Covers the whole way from a packet to the listener, where the tests above call the parsers
// directly.
TEST_F(SecuritiesQuery, ReplyThroughTheTradeObject) {
    // A 4310 reply pushed by the server reaches the listener, whose parser reads it through the interface.
    const std::string body = "0|ID=99990012345:ok|1|1|2|" + fields("a", 75) + "|" + fields("b", 75);
    ASSERT_TRUE(sim_->SendPacket(4310, body));
    // The result 2 matches the two rows sent. Total and current count are both 1 in this body, so
    // neither can be confused with it.
    EXPECT_EQ(listener_.WaitReply(4310), 2);
}
