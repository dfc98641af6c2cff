// Futures query replies: rows read from the field tables, headers, forged and short bodies, sp_key, the
// text form of the rows, and the throttle clocks the trade object's parsers restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include "QueryReplies.h"
#include "ReplyBody.h"
#include "Zelmar.h"
#include "trade_support/TradeTestUtil.h"

namespace {

std::string u16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string i32(int32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
    return s;
}

// Header of a reply of data type `type`: code and row count where that reply keeps them.
std::string header(uint16_t type, uint16_t code, int32_t rows) {
    if (type == 1626 || type == 1639) return u16(code) + i32(rows);
    std::string h = u16(code);
    if (type == 1624) h += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    return h + u16(500) + u16(400) + u16(static_cast<uint16_t>(rows));
}

// Row bytes from the row's field table: every field gets its own content (seeded by `seed`), a one-byte
// field one character, a text field a run that begins with the field's number and ends in a blank.
template <class Row>
std::string row_bytes(int seed) {
    std::string row(Row::kSize, '?');
    int n = 0;
    for (const ReplyField<Row>& f : Row::Fields()) {
        ++n;
        if (f.ch) {
            row[f.def.offset] = static_cast<char>('A' + (n + seed) % 26);
            continue;
        }
        std::string v = std::to_string(n + 100 * seed);
        v.resize(f.def.width, static_cast<char>('a' + (n + seed) % 26));
        v[f.def.width - 1] = ' ';
        row.replace(f.def.offset, f.def.width, v);
    }
    return row;
}

// Every member of row equals its field's bytes in `bytes` (sp_key excepted: it is converted).
template <class Row>
void expect_row(const Row& row, const std::string& bytes, const char* what) {
    for (const ReplyField<Row>& f : Row::Fields()) {
        if (f.ch) {
            EXPECT_EQ(row.*(f.ch), bytes[f.def.offset]) << what << " " << f.def.name;
        } else if (std::string(f.def.name) != "sp_key") {
            EXPECT_EQ(row.*(f.text), bytes.substr(f.def.offset, f.def.width)) << what << " " << f.def.name;
        }
    }
}

template <class Row>
void check_reply(uint16_t type, FuturesReply<Row> (*parse)(const char*, std::size_t), const char* what) {
    const std::string r0 = row_bytes<Row>(0), r1 = row_bytes<Row>(1);
    SCOPED_TRACE(what);

    // Two rows read field by field.
    std::string body = header(type, 0, 2) + r0 + r1;
    FuturesReply<Row> got = parse(body.data(), body.size());
    EXPECT_TRUE(got.answered);
    ASSERT_EQ(got.rows.size(), 2u);
    expect_row(got.rows[0], r0, what);
    expect_row(got.rows[1], r1, what);

    // A count above what the body holds: only whole rows, the partial last one dropped.
    body = header(type, 0, 50000) + r0 + r1 + r0.substr(0, Row::kSize - 1);
    got = parse(body.data(), body.size());
    EXPECT_TRUE(got.answered);
    EXPECT_EQ(got.rows.size(), 2u);

    // The length decides, not the bytes behind it.
    got = parse(body.data(), header(type, 0, 2).size() + Row::kSize);
    EXPECT_EQ(got.rows.size(), 1u);

    // An error code: no rows and no answer, whatever the count.
    body = header(type, 3, 3) + r0 + r0 + r0;
    got = parse(body.data(), body.size());
    EXPECT_FALSE(got.answered);
    EXPECT_TRUE(got.rows.empty());

    // Code 0 with no rows is an answer.
    body = header(type, 0, 0);
    got = parse(body.data(), body.size());
    EXPECT_TRUE(got.answered);
    EXPECT_TRUE(got.rows.empty());

    // A body shorter than its header is no answer; an empty or null one neither.
    body = header(type, 0, 1);
    got = parse(body.data(), body.size() - 1);
    EXPECT_FALSE(got.answered);
    EXPECT_FALSE(parse(body.data(), 0).answered);
    EXPECT_FALSE(parse(nullptr, 10).answered);

    // Two identical rows give two equal records in body order.
    body = header(type, 0, 2) + r1 + r1;
    got = parse(body.data(), body.size());
    ASSERT_EQ(got.rows.size(), 2u);
    expect_row(got.rows[0], r1, what);
    expect_row(got.rows[1], r1, what);
}

}  // namespace

TEST(FuturesReplies, RowsFromTheFieldTables) {
    check_reply<SPB1614_Data>(1614, ParseReply1614, "1614");
    check_reply<SPB1616_Data>(1616, ParseReply1616, "1616");
    check_reply<SPB1618_Data>(1618, ParseReply1618, "1618");
    check_reply<SPB1624_Data>(1624, ParseReply1624, "1624");
    check_reply<SPB1626_Data>(1626, ParseReply1626, "1626");
    check_reply<SPB1639_Data>(1639, ParseReply1639, "1639");
}

TEST(FuturesReplies, FieldsAtTheirOffsets) {
    // Spot checks of the tables against the layouts: names, offsets, widths and order of the char fields.
    std::string row(131, ' ');
    row.replace(0, 7, "ABC    ");
    row[29] = 'F';
    row.replace(30, 10, "TXF       ");
    row[59] = 'C';
    row[60] = 'B';
    row.replace(118, 13, "12345.6789012");
    std::string body = header(1616, 0, 1) + row;
    FuturesReply<SPB1616_Data> r = ParseReply1616(body.data(), body.size());
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].broker_id, "ABC    ");  // blanks kept
    EXPECT_EQ(r.rows[0].com_type, 'F');
    EXPECT_EQ(r.rows[0].com_id, "TXF       ");
    EXPECT_EQ(r.rows[0].cp, 'C');
    EXPECT_EQ(r.rows[0].bs, 'B');
    EXPECT_EQ(r.rows[0].deal_price, "12345.6789012");

    // 1618: bs, com_type, cp after com_id, in that order.
    std::string r18(267, ' ');
    r18[152] = 'S';
    r18[153] = 'O';
    r18[154] = 'P';
    r18[266] = 'Y';
    body = header(1618, 0, 1) + r18;
    FuturesReply<SPB1618_Data> d = ParseReply1618(body.data(), body.size());
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.rows[0].bs, 'S');
    EXPECT_EQ(d.rows[0].com_type, 'O');
    EXPECT_EQ(d.rows[0].cp, 'P');
    EXPECT_EQ(d.rows[0].day_trade, 'Y');

    // 1639 adds its two fields after add_margin.
    std::string r39(648, ' ');
    r39.replace(606, 14, "ADD_MARGIN____");
    r39.replace(620, 14, "ORDAMTNOCN____");
    r39.replace(634, 14, "WITHDRAW______");
    body = header(1639, 0, 1) + r39;
    FuturesReply<SPB1639_Data> m = ParseReply1639(body.data(), body.size());
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].add_margin, "ADD_MARGIN____");
    EXPECT_EQ(m.rows[0].ordamtnocn, "ORDAMTNOCN____");
    EXPECT_EQ(m.rows[0].with_draw_mnt, "WITHDRAW______");
}

TEST(FuturesReplies, NegativeMarginCountGivesNoRowsButAnAnswer) {
    for (uint16_t type : {1626, 1639}) {
        std::string body = header(type, 0, -1) + std::string(700, ' ');
        FuturesReply<SPB1626_Data> a = ParseReply1626(body.data(), body.size());
        FuturesReply<SPB1639_Data> b = ParseReply1639(body.data(), body.size());
        EXPECT_TRUE(type == 1626 ? a.answered : b.answered);
        EXPECT_TRUE(a.rows.empty());
        EXPECT_TRUE(b.rows.empty());
    }
}

TEST(FuturesReplies, SpKeyIsItsNumber) {
    const std::pair<std::string, std::string> cases[] = {
        {"01", "1"}, {"  ", "0"}, {" 7", "7"}, {"-3", "-3"}, {"4x", "4"}, {"xx", "0"}, {"12", "12"}};
    for (const auto& c : cases) {
        std::string row(267, ' ');
        row.replace(1, 2, c.first);
        std::string body = header(1618, 0, 1) + row;
        FuturesReply<SPB1618_Data> r = ParseReply1618(body.data(), body.size());
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].sp_key, c.second) << "'" << c.first << "'";
    }
}

TEST(FuturesReplies, TextFormOfTheRows) {
    auto bars = [](const std::string& s) { return std::count(s.begin(), s.end(), '|'); };
    {
        std::string body = header(1624, 0, 1) + row_bytes<SPB1624_Data>(2);
        SPB1624_Data row = ParseReply1624(body.data(), body.size()).rows.at(0);
        EXPECT_EQ(bars(row.ToString()), 37);
        std::string expect;
        for (const auto& f : SPB1624_Data::Fields()) {
            if (!expect.empty()) expect += '|';
            expect += f.ch ? std::string(1, row.*(f.ch)) : row.*(f.text);
        }
        EXPECT_EQ(row.ToString(), expect);
    }
    {
        std::string r = row_bytes<SPB1618_Data>(0);
        r[0] = 'S';
        r.replace(1, 2, "07");
        std::string body = header(1618, 0, 1) + r;
        SPB1618_Data row = ParseReply1618(body.data(), body.size()).rows.at(0);
        EXPECT_EQ(bars(row.ToString()), 34);
        EXPECT_EQ(row.ToString().substr(0, 4), "S|7|");
    }
    {
        std::string body = header(1626, 0, 1) + row_bytes<SPB1626_Data>(0);
        EXPECT_EQ(bars(ParseReply1626(body.data(), body.size()).rows.at(0).ToString()), 48);
        body = header(1639, 0, 1) + row_bytes<SPB1639_Data>(0);
        EXPECT_EQ(bars(ParseReply1639(body.data(), body.size()).rows.at(0).ToString()), 50);
    }
    // An empty record: members joined with nothing in them, chars as NUL characters.
    EXPECT_EQ(SPB1626_Data{}.ToString(), std::string(48, '|'));
}

TEST(FuturesReplies, DeliveredBodyLength) {
    const char body[] = "ab\0cd";
    EXPECT_EQ(ReplyBodyLength(body), 2u);  // not registered: up to the NUL
    {
        ReplyBodyScope outer(body, 5);
        EXPECT_EQ(ReplyBodyLength(body), 5u);
        EXPECT_EQ(ReplyBodyLength(body + 1), 1u);  // another pointer is not the registered body
        {
            const char other[] = "xyz";
            ReplyBodyScope inner(other, 1);
            EXPECT_EQ(ReplyBodyLength(other), 1u);
            EXPECT_EQ(ReplyBodyLength(body), 2u);
        }
        EXPECT_EQ(ReplyBodyLength(body), 5u);
    }
    EXPECT_EQ(ReplyBodyLength(body), 2u);
    EXPECT_EQ(ReplyBodyLength(nullptr), 0u);
}

namespace {

class ParserClocks : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        z_ = std::make_unique<Zelmar>("./", "c");
        z_->Throttle().InitRetriveTime();
    }
    void TearDown() override {
        z_.reset();
        cwd_.reset();
    }
    // Hands body to the parser of `type` the way the trade object delivers it; returns the rows.
    std::size_t Deliver(uint16_t type, std::string body) {
        body.push_back('\0');
        ReplyBodyScope scope(body.data(), body.size() - 1);
        ZelmarInterface& zi = *z_;
        switch (type) {
            case 1614: return zi.Proc_1614(body.data()).size();
            case 1616: return zi.Proc_1616(body.data()).size();
            case 1618: return zi.Proc_1618(body.data()).size();
            case 1624: return zi.Proc_1624(body.data()).size();
            case 1626: return zi.Proc_1626(body.data()).size();
            default: return zi.Proc_1639(body.data()).size();
        }
    }
    // Clocks that hold "now" (restarted within the last two seconds).
    std::vector<std::string> Restarted() {
        const time_t now = time(nullptr);
        std::vector<std::string> out;
        const std::pair<const char*, std::atomic<time_t>*> clocks[] = {
            {"cover", &z_->Throttle().G_RetriveCOVER_Time},         {"position sum", &z_->Throttle().G_RetrivePositionSum_Time},
            {"position detail", &z_->Throttle().G_RetrivePositionDetail_Time},
            {"cover detail", &z_->Throttle().G_RetriveCOVERDetail_Time}, {"margin", &z_->Throttle().G_RetriveFMargin_Time},
            {"margin ex", &z_->Throttle().G_RetriveFMargin_EX_Time}};
        for (const auto& c : clocks) {
            if (now - c.second->load() < 2) out.push_back(c.first);
        }
        return out;
    }
    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<Zelmar> z_;
};

}  // namespace

TEST_F(ParserClocks, CodeZeroRestartsOnlyTheAnsweredQuerysClock) {
    const std::pair<uint16_t, const char*> cases[] = {{1614, "cover"},         {1616, "position sum"},
                                                      {1618, "position detail"}, {1624, "cover detail"},
                                                      {1626, "margin"},        {1639, "margin ex"}};
    for (const auto& c : cases) {
        z_->Throttle().InitRetriveTime();
        EXPECT_EQ(Deliver(c.first, header(c.first, 4, 3)), 0u);  // error code: no clock moves
        EXPECT_TRUE(Restarted().empty()) << c.first;
        EXPECT_EQ(Deliver(c.first, header(c.first, 0, 0)), 0u);
        EXPECT_EQ(Restarted(), std::vector<std::string>{c.second}) << c.first;
    }
}

TEST_F(ParserClocks, BinaryBodiesAreReadToTheirLength) {
    // Rows full of zero bytes: the registered length, not the first NUL, ends the body.
    std::string body = header(1626, 0, 2) + std::string(2 * 620, '\0');
    EXPECT_EQ(Deliver(1626, body), 2u);
    // The same bytes handed over without registration are read only up to the first NUL: nothing.
    body.push_back('\0');
    EXPECT_TRUE(z_->Proc_1626(body.data()).empty());
}

// Every prefix of a valid body, in a buffer of exactly that size (a sanitizer build catches any read past
// it), and bodies of random bytes: no parser reads past the length, none fails.
TEST(ReplyParsers, PrefixesAndRandomBodies) {
    using Parse = std::function<std::size_t(const char*, std::size_t)>;
    auto pipe = [](int header, int rows, int k) {
        std::string b = "0|msg=99990012345:x";
        for (int i = 2; i < header; ++i) b += "|" + std::to_string(rows);
        for (int i = 0; i < rows * k; ++i) b += "|f" + std::to_string(i);
        return b;
    };
    struct Case {
        const char* name;
        std::string body;
        Parse parse;
    };
    const Case cases[] = {
        {"1614", header(1614, 0, 2) + row_bytes<SPB1614_Data>(0) + row_bytes<SPB1614_Data>(1),
         [](const char* b, std::size_t n) { return ParseReply1614(b, n).rows.size(); }},
        {"1616", header(1616, 0, 2) + row_bytes<SPB1616_Data>(0) + row_bytes<SPB1616_Data>(1),
         [](const char* b, std::size_t n) { return ParseReply1616(b, n).rows.size(); }},
        {"1618", header(1618, 0, 1) + row_bytes<SPB1618_Data>(0),
         [](const char* b, std::size_t n) { return ParseReply1618(b, n).rows.size(); }},
        {"1624", header(1624, 0, 1) + row_bytes<SPB1624_Data>(0),
         [](const char* b, std::size_t n) { return ParseReply1624(b, n).rows.size(); }},
        {"1626", header(1626, 0, 1) + row_bytes<SPB1626_Data>(0),
         [](const char* b, std::size_t n) { return ParseReply1626(b, n).rows.size(); }},
        {"1639", header(1639, 0, 1) + row_bytes<SPB1639_Data>(0),
         [](const char* b, std::size_t n) { return ParseReply1639(b, n).rows.size(); }},
        {"4302", pipe(6, 1, 0) + pipe(1, 1, 34 + 26 + 34 + 34).substr(19),  // counts 1, 1, 1, 1 and four rows
         [](const char* b, std::size_t n) {
             SPT4302 r = ParseReply4302(b, n);
             return r.Detail1.size() + r.Detail2.size() + r.Detail3.size() + r.Detail4.size();
         }},
        {"4304", pipe(3, 2, 22), [](const char* b, std::size_t n) { return ParseReply4304(b, n).Detail.size(); }},
        {"4306", pipe(3, 2, 16), [](const char* b, std::size_t n) { return ParseReply4306(b, n).Detail.size(); }},
        {"4310", pipe(5, 1, 75), [](const char* b, std::size_t n) { return ParseReply4310(b, n).Detail.size(); }},
        {"4312", pipe(5, 1, 31), [](const char* b, std::size_t n) { return ParseReply4312(b, n).Detail.size(); }},
        {"4314", pipe(5, 1, 34), [](const char* b, std::size_t n) { return ParseReply4314(b, n).Detail.size(); }},
        {"4316", pipe(7, 1, 46 * 3),
         [](const char* b, std::size_t n) {
             SPT4316 r = ParseReply4316(b, n);
             return r.Detail1.size() + r.Detail2.size() + r.Detail3.size();
         }},
        {"4113", "0|||1" + pipe(1, 1, 31), [](const char* b, std::size_t n) { return ParseReply4113(b, n).Detail.size(); }},
        {"4117", "0|||2" + pipe(1, 2, 15), [](const char* b, std::size_t n) { return ParseReply4117(b, n).Detail.size(); }},
        {"4125", "0|||1" + pipe(1, 1, 13), [](const char* b, std::size_t n) { return ParseReply4125(b, n).Detail.size(); }},
        {"4033", pipe(1, 1, 34), [](const char* b, std::size_t n) { return ParseReply4033(b, n).CurrName.size(); }},
    };
    testing::internal::CaptureStdout();  // 4310 and 4314 print a line per call
    for (const Case& c : cases) {
        const std::size_t whole = c.parse(c.body.data(), c.body.size());
        EXPECT_GT(whole, 0u) << c.name;
        std::size_t previous = 0;
        for (std::size_t k = 0; k <= c.body.size(); ++k) {
            std::unique_ptr<char[]> buf(new char[k ? k : 1]);
            std::memcpy(buf.get(), c.body.data(), k);
            const std::size_t got = c.parse(buf.get(), k);
            EXPECT_GE(got, previous) << c.name << " prefix " << k;  // a longer prefix never loses rows
            EXPECT_LE(got, whole) << c.name << " prefix " << k;
            previous = got;
        }
    }
    std::mt19937 rng(12345);
    for (const Case& c : cases) {
        for (int round = 0; round < 200; ++round) {
            std::string b = c.body;
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = rng() % b.size();
                const int kind = static_cast<int>(rng() % 3);
                if (kind == 0) b[at] = static_cast<char>(rng() & 0xff);
                if (kind == 1) b[at] = '|';
                if (kind == 2) b.resize(at);
                if (b.empty()) break;
            }
            std::unique_ptr<char[]> buf(new char[b.size() + 1]);
            std::memcpy(buf.get(), b.data(), b.size());
            c.parse(buf.get(), b.size());
        }
    }
    testing::internal::GetCapturedStdout();
}
