// Record field tables and the record text conventions.
#include <gtest/gtest.h>

#include <cstring>

#include "Packet.h"
#include "RecordLayout.h"

namespace {

// A fixed-layout reply defined only for these tests.
#define SPT_T_FIELDS(F)            \
    F(RequestID, 0, 8, UInt64)     \
    F(Flag, 8, 1, Char)            \
    F(Name, 9, 4, Text)            \
    F(Error, 13, 4, Int32)         \
    F(ErrLength, 17, 5, Text)      \
    F(ErrMsg, 22, 0, TailTrim)     \
    F(After, 22, 2, Text)
// ErrMsg is declared with width 0 at offset 22, the same offset as After. The five digits in
// ErrLength give its real length, so After's true position is known only while reading.
ZL_REPLY_RECORD(SPT_T, SPT_T_FIELDS)

#define ROWFIX_T_FIELDS(F) \
    F(Code, 0, 3, Text)        \
    F(Cp, 3, 1, Char)          \
    F(Key, 4, 2, Decimal)
ZL_REPLY_RECORD(ROWFIX_T, ROWFIX_T_FIELDS)

#define ROW_T_FIELDS(F) F(First) F(Second)
ZL_PIPE_RECORD(ROW_T, ROW_T_FIELDS)

#define PT_T_FIELDS(F)                    \
    F(UserNo, "UserNo", true, false)      \
    F(Source, "Source ", true, false)     \
    F(Keyin, "Keyin", false, false)       \
    F(ACClass, "AccountFlag", true, true) \
    F(Symbol, "Symbol", true, true)
ZL_KEYTEXT_RECORD(PT_T, PT_T_FIELDS)

std::string le(uint64_t v, int width) {
    std::string s;
    // Lowest byte first: -5 cast to uint32_t with width 4 becomes fb ff ff ff.
    for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// Scans the table linearly and returns a pointer into it, not a copy. An unknown name gives
// nullptr, which the layout test asserts on before reading the offset.
const FieldDef* find_field(const FieldDef* f, std::size_t n, const char* name) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::strcmp(f[i].name, name) == 0) return &f[i];
    }
    return nullptr;
}

}  // namespace

TEST(BinaryRecords, LoginRecordLayout) {
    EXPECT_EQ(sizeof(PB1502), 122u);
    EXPECT_EQ(sizeof(PB1503), 84u);
    EXPECT_EQ(sizeof(PB1503_Account), 72u);
    struct Expect {
        const char* name;
        uint16_t offset, width;
    };
    // Each offset plus its width equals the next offset, and the last one closes the record: 112 +
    // 10 = 122, the sizeof checked above. A padding byte or a resized member would break one of
    // these rows.
    const Expect pb1502[] = {{"user_no", 0, 2},     {"id", 2, 12},        {"password", 14, 32},
                             {"center", 46, 1},     {"source", 47, 6},    {"ip", 53, 15},
                             {"opt", 68, 20},       {"api_version", 88, 4}, {"broker_id", 92, 7},
                             {"account", 99, 7},    {"sub_account", 106, 6}, {"temp", 112, 10}};
    for (const Expect& e : pb1502) {
        const FieldDef* f = find_field(PB1502::kFields, PB1502::kFieldCount, e.name);
        ASSERT_NE(f, nullptr) << e.name;
        EXPECT_EQ(f->offset, e.offset) << e.name;
        EXPECT_EQ(f->width, e.width) << e.name;
    }
    const FieldDef* casign = find_field(PB1503_Account::kFields, PB1503_Account::kFieldCount, "is_casign");
    ASSERT_NE(casign, nullptr);
    EXPECT_EQ(casign->offset, 22);
    EXPECT_EQ(find_field(PB1503::kFields, PB1503::kFieldCount, "count")->offset, 82);
}

TEST(BinaryRecords, LoginRecordConstructorAndBytes) {
    // The number 42 fills bytes 0 and 1 low byte first, and 2018010217 is 0x78486469, so byte 88
    // holds 0x69 and byte 91 holds 0x78.
    PB1502 rec(42, 'T', 2018010217u);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&rec);
    EXPECT_EQ(b[0], 42);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[46], 'T');
    EXPECT_EQ(b[88], 0x69);
    EXPECT_EQ(b[89], 0x64);
    EXPECT_EQ(b[90], 0x48);
    EXPECT_EQ(b[91], 0x78);
    // Text members that the constructor is not given hold spaces, not zero bytes.
    EXPECT_EQ(std::string(rec.temp, 10), std::string(10, ' '));
    EXPECT_EQ(std::string(rec.id, 12), std::string(12, ' '));
    // Eight characters go into a 15-byte field, so seven spaces follow. ZlBinaryFieldText returns
    // the field at full width, padding included.
    ZlPutText(rec.ip, sizeof rec.ip, "10.1.2.3");
    EXPECT_EQ(ZlBinaryFieldText(&rec, *find_field(PB1502::kFields, PB1502::kFieldCount, "ip")),
              "10.1.2.3       ");
    EXPECT_EQ(ZlBinaryFieldText(&rec, *find_field(PB1502::kFields, PB1502::kFieldCount, "api_version")),
              "2018010217");
    ZlPutText(rec.ip, sizeof rec.ip, "255.255.255.255X");  // cut at the width
    EXPECT_EQ(std::string(rec.ip, 15), "255.255.255.255");
    EXPECT_EQ(rec.broker_id[0], ' ');  // the neighbour is untouched
}

TEST(FixedLayoutReply, FullShortAndTailCases) {
    // The pieces take 8 + 1 + 4 + 4 + 5 bytes, so the tail starts at 22. ErrLength "   12" covers
    // the two leading spaces, "message" and the three trailing ones, which puts "ZZ" at offset 34.
    std::string full = le(1234567890123ull, 8) + "Y" + "ab  " + le(static_cast<uint32_t>(-5), 4) +
                       "   12" + "  message   " + "ZZ";
    SPT_T r = ReadFixedLayout<SPT_T>(full.data(), full.size());
    EXPECT_EQ(r.RequestID, "1234567890123");
    EXPECT_EQ(r.Flag, 'Y');
    EXPECT_EQ(r.Name, "ab  ");
    EXPECT_EQ(r.Error, "-5");
    EXPECT_EQ(r.ErrMsg, "message");
    EXPECT_EQ(r.After, "ZZ");  // fields after the tail start where it ends

    struct Case {
        std::size_t len;
        std::string name, error, msg;
        char flag;
    };
    // A field is filled only when all its bytes lie within the length: at 11 just two of Name's
    // four are there, while at 17 Error ends exactly on the limit. At 27 the tail gets five of its
    // 12 bytes, "  mes", trimmed to "mes".
    const Case cuts[] = {
        {0, "", "", "", 0},
        {8, "", "", "", 0},
        {11, "", "", "", 'Y'},              // text field partly beyond the end stays empty
        {17, "ab  ", "-5", "", 'Y'},
        {27, "ab  ", "-5", "mes", 'Y'},     // tail longer than the body takes what is there
    };
    for (const Case& c : cuts) {
        // The buffer still holds the whole reply; only the length passed in shrinks. The reader
        // has to stop at c.len, even though valid-looking bytes follow.
        SPT_T s = ReadFixedLayout<SPT_T>(full.data(), c.len);
        EXPECT_EQ(s.Name, c.name) << c.len;
        EXPECT_EQ(s.Error, c.error) << c.len;
        EXPECT_EQ(s.ErrMsg, c.msg) << c.len;
        EXPECT_EQ(s.Flag, c.flag) << c.len;
        EXPECT_EQ(s.After, "") << c.len;
    }
    // A zero, non-numeric or negative length gives an empty message. Each text is five characters
    // long, so the replacement does not shift the bytes after it.
    for (const char* len_text : {"00000", "abcde", "  -3 "}) {
        std::string body = full;
        body.replace(17, 5, len_text);
        SPT_T s = ReadFixedLayout<SPT_T>(body.data(), body.size());
        EXPECT_EQ(s.ErrMsg, "") << len_text;
    }
}

TEST(RequestTexts, KeyTextAndValueText) {
    PT_T rec;
    rec.UserNo = "42";
    rec.Source = "";
    rec.Keyin = "hidden";
    rec.ACClass = "1";
    rec.Symbol = "TX|=1";
    // Keyin has false in its third column and is left out, while an empty Source still appears.
    // Key texts are used literally, including the space after "Source", and a '|' inside a value
    // is not escaped.
    EXPECT_EQ(ToKeyText(rec), "UserNo=42|Source =|AccountFlag=1|Symbol=TX|=1|");
    // The signed text keeps just the fields whose fourth column is true, in table order.
    EXPECT_EQ(ToSignedText(rec), "AccountFlag=1|Symbol=TX|=1|");
    // The flag decides whether a separator also follows the last value. Empty values keep their
    // place.
    EXPECT_EQ(ToValueText({"a", "", "", "b"}, false), "a|||b");
    EXPECT_EQ(ToValueText({"a", "b"}, true), "a|b|");
    EXPECT_EQ(PT_T::Fields().size(), 5u);
    EXPECT_STREQ(PT_T::Fields()[2].member, "Keyin");
}

TEST(FixedLayoutReply, RowsVisitorsAndDecimalFields) {
    // Contiguous means that the fields meet without gaps and end at the given size: 22 + 0 + 2 =
    // 24 for SPT_T, 4 + 2 = 6 for ROWFIX_T.
    EXPECT_TRUE(ZlReplyLayoutIsContiguous<SPT_T>(24));
    EXPECT_TRUE(ZlReplyLayoutIsContiguous<ROWFIX_T>(6));
    EXPECT_FALSE(ZlReplyLayoutIsContiguous<ROWFIX_T>(7));
    // Rows start at 3 and 3 + 6 = 9. In the second, Key reads "7x" and keeps the leading digits,
    // "7"; in the first, "01" loses its zero. The last three bytes are too short for a row and are
    // not read.
    std::string body = "HDR" + std::string("abcC01") + std::string("de  7x") + std::string("fg ");
    const std::vector<ROWFIX_T> rows = {ReadFixedLayout<ROWFIX_T>(body.data() + 3, 6),
                                        ReadFixedLayout<ROWFIX_T>(body.data() + 9, 6)};
    EXPECT_EQ(rows[0].Code, "abc");
    EXPECT_EQ(rows[0].Cp, 'C');
    EXPECT_EQ(rows[0].Key, "1");
    EXPECT_EQ(rows[1].Code, "de ");
    EXPECT_EQ(rows[1].Cp, ' ');
    EXPECT_EQ(rows[1].Key, "7");
    EXPECT_EQ(ZlJoinFields(rows[0]), "abc|C|1");
    std::vector<std::string> names;
    std::vector<std::string> values;
    // A default record still visits its fields in declaration order, and an unset Char yields an
    // empty string, not a zero byte.
    ZlForEachField(ROWFIX_T{}, [&](const char* n, const std::string& v) {
        names.push_back(n);
        values.push_back(v);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Code", "Cp", "Key"}));
    EXPECT_EQ(values, (std::vector<std::string>{"", "", ""}));
    ROW_T pr;
    // Second stays unset to show that the pipe visitor reports empty fields too.
    pr.First = "1";
    std::string joined;
    ZlForEachPipeField(pr, [&](const char* n, const std::string& v) { joined += std::string(n) + "=" + v + ";"; });
    EXPECT_EQ(joined, "First=1;Second=;");
}
