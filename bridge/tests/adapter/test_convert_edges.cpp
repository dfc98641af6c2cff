// Converters: failure texts on invalid UTF-8, value forms (NUL, blanks, non-ASCII), empty row lists and the
// row lines of the cover detail reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "adapter_support/ConvertPeer.h"

using P = qorZelmarTestPeer;

namespace {

// The first byte, 0xa5, is a UTF-8 continuation byte and cannot start a character, so nlohmann's
// dump throws type_error 316 when it reaches this text.
const std::string kBig5 = "\xa5\x78\xbf\x6e";  // double-byte code page text, not UTF-8

// Result of one converter run: text is what the converter returned, out is what it printed to
// stdout meanwhile.
struct Captured {
    std::string text;
    std::string out;
};

// Runs f with stdout redirected. googletest allows one stdout capture at a time, so f must not
// start its own, and each capture has to be ended by GetCapturedStdout before the next begins.
Captured CaptureRun(const std::function<std::string()>& f) {
    testing::internal::CaptureStdout();
    Captured c;
    c.text = f();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

}  // namespace

// Puts one invalid byte sequence into a different kind of place per case: a plain text member, a
// one-character member, a later row, or a row nested in an object. Each must give the empty
// fallback, never partial JSON, and a single line on stdout.
TEST(ConvertFailure, InvalidUtf8GivesFixedTextAndOneLine) {
    struct Case {
        const char* name;
        std::function<std::string()> convert;
        const char* fallback;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"4010",
         [] {
             SPT4010 r{};
             r.ErrMsg = kBig5;
             return P::From4010(r);
         },
         "{}", "Convert 4010 to JSON fail! "},
        {"6002",
         [] {
             SPT6002 r{};
             r.WEBID = "\xff";
             return P::From6002(r);
         },
         "{}", "Convert 6002 to JSON fail! "},
        {"3311",
         [] {
             SPT3311 r{};
             r.CP = '\xa5';  // a lone lead byte in a one-character field
             return P::From3311(r);
         },
         "{}", "Convert 3311 to JSON fail! "},
        {"1626",
         [] {
             // Only the last of three rows is bad, which shows that the good rows before it are
             // dropped too and the result is "[]".
             std::vector<SPB1626_Data> rows(3);
             rows[2].currency = kBig5;
             return P::From1626(rows);
         },
         "[]", "Convert 1626 to JSON fail! "},
        {"4306",
         [] {
             // The expected line for 4306 has no blank after "Convert", unlike the other cases;
             // the comparison is exact, so the printed text and this entry must change together.
             SPT4306 r{};
             r.MESSAGE = kBig5;
             return P::From4306(r);
         },
         "{}", "Convert4306 to JSON fail! "},
        {"4302 in a row",
         [] {
             SPT4302 r{};
             // The bad name sits in a row of the fourth list while the header members are valid,
             // so a failure deep in the object must still replace the whole object by "{}".
             r.Detail4.resize(1);
             r.Detail4[0].SNAME = kBig5;
             return P::From4302(r);
         },
         "{}", "Convert 4302 to JSON fail! "},
        {"4113 in a row",
         [] {
             SPT4113 r{};
             r.Detail.resize(1);
             r.Detail[0].symbol_name = kBig5;
             return P::From4113(r);
         },
         "{}", "Convert 4113 to JSON fail! "},
        {"4033",
         [] {
             SPT4033 r{};
             r.StockName = kBig5;
             return P::From4033(r);
         },
         "{}", "Convert 4033 to JSON fail! "},
    };
    for (const Case& c : cases) {
        Captured got = CaptureRun(c.convert);
        EXPECT_EQ(got.text, c.fallback) << c.name;
        // rfind with start position 0 can match only at the beginning, so this is a starts-with
        // test. The rest of the exception text is left open.
        EXPECT_EQ(got.out.rfind(std::string(c.line) + "[json.exception.type_error.316]", 0), 0u)
            << c.name << ": " << got.out;
        // One newline in total, together with a newline as the last character, means exactly one
        // complete line was printed.
        EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << c.name;
        EXPECT_EQ(got.out.back(), '\n') << c.name;
    }
}

// Converters must not trim, reformat or cut values. Blanks, a NUL byte and long digit strings come
// out as they went in, and only JSON escaping is applied.
TEST(ConvertValues, BytesAreKeptAsTheyStand) {
    SPT2002 r{};
    // The largest unsigned 64-bit value is expected in quotes, so a detour through a signed or
    // floating type would show as a difference.
    r.RequestID = "18446744073709551615";
    // The length argument is needed: without it the string would end at the NUL and hold only "A".
    r.WEBID = std::string("A\0 ", 3);  // a NUL byte and a fill blank stay
    r.CNT = "  12  ";
    r.OrderNo = "\xe5\x8f\xb0\xe7\xa9\x8d";  // UTF-8 text is written unescaped
    r.FrontOffice = '\0';
    r.Error = "\"\\";
    // The expected text is joined from three parts because a raw literal does not interpret \x
    // escapes; the UTF-8 bytes need an ordinary literal in the middle.
    EXPECT_EQ(P::From2002(r),
              std::string(R"({"CNT":"  12  ","Error":"\"\\","FrontOffice":"\u0000","OrderNo":")") +
                  "\xe5\x8f\xb0\xe7\xa9\x8d" + R"(","RequestID":"18446744073709551615","WEBID":"A\u0000 "})");

    SPT3302 blank{};
    // A blank in a one-character member is a value of its own and must not turn into an empty
    // string.
    blank.SOURCE = ' ';
    nlohmann::json j = nlohmann::json::parse(P::From3302(blank));
    EXPECT_EQ(j["SOURCE"], " ");
    EXPECT_EQ(j.size(), 6u);
    // Members left at their zero value must also be written as strings, not as null or numbers.
    for (auto& [k, v] : j.items()) EXPECT_TRUE(v.is_string()) << k;
}

// Sets OrderNo alone, then checks that neither its value nor a key for it reaches the text; the
// four keys that are written stay present with empty values.
TEST(ConvertValues, OrderNumberStaysOutOf6002) {
    SPT6002 r{};
    r.OrderNo = "A0001";
    std::string text = P::From6002(r);
    EXPECT_EQ(text.find("A0001"), std::string::npos);
    EXPECT_EQ(text, R"({"CNT":"","ErrorCode":"","RequestId":"","WEBID":""})");
}

// Keys do not depend on content: an empty list is written as [] and an unset text as "", so a
// reader can count on each key being there.
TEST(ConvertEmpty, EmptyListsGiveEmptyArraysAndEveryKey) {
    EXPECT_EQ(P::From1614({}), "[]");
    EXPECT_EQ(P::From1639({}), "[]");

    // The four lists of 4302 appear under two naming styles, Detail1 and Detail2 but PB4302_3 and
    // PB4302_4; the exact text pins both.
    SPT4302 r4302{};
    r4302.CODE = "0";
    EXPECT_EQ(P::From4302(r4302),
              R"({"Code":"0","CodeDesc":"","Detail1":[],"Detail2":[],"PB4302_3":[],"PB4302_4":[]})");
    // The counts of 4314 are numbers in the record but quoted in the text, so zero is expected as
    // "0".
    SPT4314 r4314{};
    EXPECT_EQ(P::From4314(r4314), R"({"Code":"","CodeDesc":"","Detail":[],"NowCount":"0","TotalCount":"0"})");
    SPT4316 r4316{};
    EXPECT_EQ(P::From4316(r4316), R"({"Code":"","CodeDesc":"","Detail1":[],"Detail2":[],"Detail3":[]})");
    SPT4123 r4123{};
    // The blanks around the 9 must survive, as this code is passed on without trimming.
    r4123.rtn_code = " 9 ";
    EXPECT_EQ(P::From4123(r4123), R"({"Detail":[],"err_code":"","err_msg":"","rtn_code":" 9 "})");

    nlohmann::json credit = nlohmann::json::parse(P::From4033(SPT4033{}));
    EXPECT_TRUE(credit.is_object());
    EXPECT_EQ(credit.size(), 34u);
    // The key is looked up with exactly this spelling, so renaming it in the converter fails here.
    EXPECT_TRUE(credit.contains("MarignQty"));
}

// The 1624 converter also prints one line per row. With no rows it prints nothing; with rows the
// lines come in row order and each ends with a newline.
TEST(ConvertCoverDetail, EachRowWritesItsLineBeforeTheText) {
    Captured none = CaptureRun([] { return P::From1624({}); });
    EXPECT_EQ(none.text, "[]");
    EXPECT_EQ(none.out, "");

    std::vector<SPB1624_Data> rows = NamedRows<SPB1624_Data>(3);
    // Makes the middle row differ from its neighbours, so a wrong row order or a repeated row
    // shows in the output.
    rows[1].broker_id = "B2";
    Captured ok = CaptureRun([&] { return P::From1624(rows); });
    const std::string line0 = rows[0].ToString();
    // The 38 characters cover four whole member names with their separators and the first seven
    // letters of "exchange".
    EXPECT_EQ(line0.substr(0, 38), "broker_id|account|group|trader|exchang");
    // Rows 0 and 2 are filled alike, so line0 stands for both.
    EXPECT_EQ(ok.out, line0 + "\n" + rows[1].ToString() + "\n" + line0 + "\n");
    nlohmann::json arr = nlohmann::json::parse(ok.text);
    ASSERT_EQ(arr.size(), 3u);
    for (const auto& o : arr) {
        EXPECT_EQ(o.size(), 29u);
        // These five members belong to the printed line but must stay out of the JSON objects.
        for (const char* k : {"BrokerId", "Account", "Group", "Trader", "Exchange"}) EXPECT_FALSE(o.contains(k));
    }

    rows[2].aeno = kBig5;  // the lines are written even when the text fails
    Captured bad = CaptureRun([&] { return P::From1624(rows); });
    EXPECT_EQ(bad.text, "[]");
    // Cuts the last line, line0 and its newline, from the earlier output and expects the new
    // output to start with the remaining two. The third line is left out because its row has just
    // changed.
    EXPECT_EQ(bad.out.rfind(ok.out.substr(0, ok.out.size() - line0.size() - 1), 0), 0u);
    EXPECT_NE(bad.out.find("Convert 1624 to JSON fail! [json.exception.type_error.316]"), std::string::npos);
}

namespace {

// A record whose every text member holds a byte that is not UTF-8.
template <class R>
R Broken() {
    R rec = Named<R>();
    // A field entry without a text pointer describes another kind of member. It must be skipped,
    // since writing through a null member pointer is undefined; that member keeps the value from
    // Named.
    for (const auto& f : R::Fields())
        if (f.text) rec.*(f.text) = "\xff";
    return rec;
}
template <class R>
std::vector<R> BrokenRows() {
    return std::vector<R>(2, Broken<R>());
}
// Breaks CODE alone and leaves the lists empty, so the failure comes from the header and not from
// a row.
template <class T>
T BrokenHeader() {
    T r{};
    r.CODE = "\xff";
    return r;
}
// Same idea for the records that carry err_msg instead of CODE; their Detail list stays empty.
template <class T>
T BrokenSubBrokerage() {
    T r{};
    r.err_msg = "\xff";
    return r;
}

}  // namespace

// Each converter has its own message number in its failure line, so a line copied from a neighbour
// without changing the number fails here.
TEST(ConvertFailure, EveryConverterWritesItsOwnLine) {
    struct Case {
        const char* line;
        std::function<std::string()> convert;
        const char* fallback;
    };
    // Raw input of 47 bytes: 16 blanks, 7 and 7 characters, the bad byte at offset 30, 15 blanks
    // and a final S. The bad byte is a separate literal so that its hex escape cannot take in
    // following characters.
    const std::string b2110 = std::string(16, ' ') + "K583012" + "0001234" + "\xff" + std::string(15, ' ') + "S";
    // Raw input of 28 NUL bytes in which only the byte at offset 8 is invalid UTF-8; NUL itself is
    // valid.
    std::string b4002(28, '\0');
    b4002[8] = '\xff';
    const std::vector<Case> cases = {
        {"Convert 6002 to JSON fail! ", [] { return P::From6002(Broken<SPT6002>()); }, "{}"},
        {"Convert 4102 to JSON fail! ", [] { return P::From4102(Broken<SPT4102>()); }, "{}"},
        {"Convert 2002 to JSON fail! ", [] { return P::From2002(Broken<SPT2002>()); }, "{}"},
        {"Convert 3302 to JSON fail! ", [] { return P::From3302(Broken<SPT3302>()); }, "{}"},
        {"Convert 4010 to JSON fail! ", [] { return P::From4010(Broken<SPT4010>()); }, "{}"},
        {"Convert 4110 to JSON fail! ", [] { return P::From4110(Broken<SPT4110>()); }, "{}"},
        {"Convert 2010 to JSON fail! ", [] { return P::From2010(Broken<SPT2010>()); }, "{}"},
        {"Convert 3310 to JSON fail! ", [] { return P::From3310(Broken<SPT3310>()); }, "{}"},
        {"Convert 3314 to JSON fail! ", [] { return P::From3314(Broken<SPT3314>()); }, "{}"},
        {"Convert 4011 to JSON fail! ", [] { return P::From4011(Broken<SPT4011>()); }, "{}"},
        {"Convert 4111 to JSON fail! ", [] { return P::From4111(Broken<SPT4111>()); }, "{}"},
        {"Convert 2011 to JSON fail! ", [] { return P::From2011(Broken<SPT2011>()); }, "{}"},
        {"Convert 3311 to JSON fail! ", [] { return P::From3311(Broken<SPT3311>()); }, "{}"},
        {"Convert 3315 to JSON fail! ", [] { return P::From3315(Broken<SPT3315>()); }, "{}"},
        {"Convert 1614 to JSON fail! ", [] { return P::From1614(BrokenRows<SPB1614_Data>()); }, "[]"},
        {"Convert 1616 to JSON fail! ", [] { return P::From1616(BrokenRows<SPB1616_Data>()); }, "[]"},
        {"Convert 1618 to JSON fail! ", [] { return P::From1618(BrokenRows<SPB1618_Data>()); }, "[]"},
        {"Convert 1624 to JSON fail! ", [] { return P::From1624(BrokenRows<SPB1624_Data>()); }, "[]"},
        {"Convert 1626 to JSON fail! ", [] { return P::From1626(BrokenRows<SPB1626_Data>()); }, "[]"},
        {"Convert 1639 to JSON fail! ", [] { return P::From1639(BrokenRows<SPB1639_Data>()); }, "[]"},
        {"Convert 4302 to JSON fail! ", [] { return P::From4302(BrokenHeader<SPT4302>()); }, "{}"},
        {"Convert 4304 to JSON fail! ", [] { return P::From4304(BrokenHeader<SPT4304>()); }, "{}"},
        {"Convert4306 to JSON fail! ", [] { return P::From4306(BrokenHeader<SPT4306>()); }, "{}"},
        {"Convert 4310 to JSON fail! ", [] { return P::From4310(BrokenHeader<SPT4310>()); }, "{}"},
        {"Convert 4312 to JSON fail! ", [] { return P::From4312(BrokenHeader<SPT4312>()); }, "{}"},
        {"Convert 4314 to JSON fail! ", [] { return P::From4314(BrokenHeader<SPT4314>()); }, "{}"},
        {"Convert 4316 to JSON fail! ", [] { return P::From4316(BrokenHeader<SPT4316>()); }, "{}"},
        {"Convert 4113 to JSON fail! ", [] { return P::From4113(BrokenSubBrokerage<SPT4113>()); }, "{}"},
        {"Convert 4115 to JSON fail! ", [] { return P::From4115(BrokenSubBrokerage<SPT4115>()); }, "{}"},
        {"Convert 4117 to JSON fail! ", [] { return P::From4117(BrokenSubBrokerage<SPT4117>()); }, "{}"},
        {"Convert 4119 to JSON fail! ", [] { return P::From4119(BrokenSubBrokerage<SPT4119>()); }, "{}"},
        {"Convert 4121 to JSON fail! ", [] { return P::From4121(BrokenSubBrokerage<SPT4121>()); }, "{}"},
        {"Convert 4123 to JSON fail! ", [] { return P::From4123(BrokenSubBrokerage<SPT4123>()); }, "{}"},
        {"Convert 4125 to JSON fail! ", [] { return P::From4125(BrokenSubBrokerage<SPT4125>()); }, "{}"},
        {"Convert 4033 to JSON fail! ", [] { return P::From4033(Broken<SPT4033>()); }, "{}"},
        {"Convert 2110 to JSON fail! ", [&] { return P::From2110(b2110); }, "{}"},
        {"Convert 4002 to JSON fail! ", [&] { return P::From4002(b4002); }, "{}"},
    };
    // Guards against a case being lost from the list; adding a converter means adding its case and
    // raising this number.
    ASSERT_EQ(cases.size(), 37u);
    for (const Case& c : cases) {
        Captured got = CaptureRun(c.convert);
        EXPECT_EQ(got.text, c.fallback) << c.line;
        // the last line (1624 writes its rows before) is the failure line, flushed with its line end
        ASSERT_FALSE(got.out.empty()) << c.line;
        // Starting at size - 2 skips the final newline and finds the one before the last line. For
        // "a\nb\n" the search starts at index 2, finds index 1 and leaves "b\n"; with no earlier
        // newline the whole output is the last line.
        const std::size_t start = got.out.rfind('\n', got.out.size() - 2);
        const std::string last = got.out.substr(start == std::string::npos ? 0 : start + 1);
        EXPECT_EQ(last.rfind(std::string(c.line) + "[json.exception.type_error.316]", 0), 0u) << last;
        EXPECT_EQ(last.back(), '\n') << c.line;
    }
}
