// Converters: failure texts on invalid UTF-8, value forms (NUL, blanks, non-ASCII), empty row lists and the
// row lines of the cover detail reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "adapter_support/ConvertPeer.h"

using P = qorZelmarTestPeer;

namespace {

// The first byte, 0xa5, is a continuation byte in UTF-8 and cannot start a character, so the JSON
// library throws type_error 316 when it writes such a string.
const std::string kBig5 = "\xa5\x78\xbf\x6e";  // double-byte code page text, not UTF-8

// What a converter returned, and what it printed to standard output meanwhile.
struct Captured {
    std::string text;
    std::string out;
};

// f must not throw: the capture would stay open, and gtest allows one capture of standard output
// at a time.
Captured CaptureRun(const std::function<std::string()>& f) {
    testing::internal::CaptureStdout();
    Captured c;
    c.text = f();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

}  // namespace

TEST(ConvertFailure, InvalidUtf8GivesFixedTextAndOneLine) {
    // fallback is the whole text expected back; line is the start of the printed message, up to
    // the library's error tag.
    struct Case {
        const char* name;
        std::function<std::string()> convert;
        const char* fallback;
        const char* line;
    };
    // The bad bytes sit in a text field, a one-character field, a row of a list and a row nested
    // in a reply. Converters of a single reply fall back to "{}" and the list converter to "[]",
    // so the caller still gets JSON of the kind it expects.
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
             // The byte 0xff occurs nowhere in valid UTF-8.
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
             // Two good rows come before the bad one, yet the result is an empty list: no partial
             // list is returned.
             std::vector<SPB1626_Data> rows(3);
             rows[2].currency = kBig5;
             return P::From1626(rows);
         },
         "[]", "Convert 1626 to JSON fail! "},
        {"4306",
         [] {
             SPT4306 r{};
             r.MESSAGE = kBig5;
             return P::From4306(r);
         },
         "{}", "Convert4306 to JSON fail! "},
        {"4302 in a row",
         [] {
             SPT4302 r{};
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
        // rfind with position 0 can match at the very start alone, so this is a prefix test. The
        // library's wording after the tag is left open.
        EXPECT_EQ(got.out.rfind(std::string(c.line) + "[json.exception.type_error.316]", 0), 0u)
            << c.name << ": " << got.out;
        // One newline in all, and it is the last character, so the message is exactly one line.
        EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << c.name;
        EXPECT_EQ(got.out.back(), '\n') << c.name;
    }
}

TEST(ConvertValues, BytesAreKeptAsTheyStand) {
    SPT2002 r{};
    // The largest unsigned 64-bit value passes through as quoted text, so no digit is lost to a
    // number conversion.
    r.RequestID = "18446744073709551615";
    r.WEBID = std::string("A\0 ", 3);  // a NUL byte and a fill blank stay
    r.CNT = "  12  ";
    r.OrderNo = "\xe5\x8f\xb0\xe7\xa9\x8d";  // UTF-8 text is written unescaped
    r.FrontOffice = '\0';
    r.Error = "\"\\";
    // The keys come in alphabetical order because the library's default object is a sorted map.
    // The raw string is interrupted for the UTF-8 bytes, since \x escapes are not processed inside
    // it.
    EXPECT_EQ(P::From2002(r),
              std::string(R"({"CNT":"  12  ","Error":"\"\\","FrontOffice":"\u0000","OrderNo":")") +
                  "\xe5\x8f\xb0\xe7\xa9\x8d" + R"(","RequestID":"18446744073709551615","WEBID":"A\u0000 "})");

    SPT3302 blank{};
    blank.SOURCE = ' ';
    nlohmann::json j = nlohmann::json::parse(P::From3302(blank));
    EXPECT_EQ(j["SOURCE"], " ");
    EXPECT_EQ(j.size(), 6u);
    // The fields left unset must come out as strings as well, not as null or numbers.
    for (auto& [k, v] : j.items()) EXPECT_TRUE(v.is_string()) << k;
}

TEST(ConvertValues, OrderNumberStaysOutOf6002) {
    SPT6002 r{};
    r.OrderNo = "A0001";
    std::string text = P::From6002(r);
    EXPECT_EQ(text.find("A0001"), std::string::npos);
    // The exact text proves that the order number has no key at all, not even an empty one.
    EXPECT_EQ(text, R"({"CNT":"","ErrorCode":"","RequestId":"","WEBID":""})");
}

TEST(ConvertEmpty, EmptyListsGiveEmptyArraysAndEveryKey) {
    EXPECT_EQ(P::From1614({}), "[]");
    EXPECT_EQ(P::From1639({}), "[]");

    SPT4302 r4302{};
    r4302.CODE = "0";
    EXPECT_EQ(P::From4302(r4302),
              R"({"Code":"0","CodeDesc":"","Detail1":[],"Detail2":[],"PB4302_3":[],"PB4302_4":[]})");
    SPT4314 r4314{};
    // The two counts are written as text, "0", and not as JSON numbers.
    EXPECT_EQ(P::From4314(r4314), R"({"Code":"","CodeDesc":"","Detail":[],"NowCount":"0","TotalCount":"0"})");
    SPT4316 r4316{};
    EXPECT_EQ(P::From4316(r4316), R"({"Code":"","CodeDesc":"","Detail1":[],"Detail2":[],"Detail3":[]})");
    SPT4123 r4123{};
    r4123.rtn_code = " 9 ";
    EXPECT_EQ(P::From4123(r4123), R"({"Detail":[],"err_code":"","err_msg":"","rtn_code":" 9 "})");

    nlohmann::json credit = nlohmann::json::parse(P::From4033(SPT4033{}));
    EXPECT_TRUE(credit.is_object());
    // A reply with nothing set still writes its full set of keys, so readers need not test for
    // missing ones.
    EXPECT_EQ(credit.size(), 34u);
    EXPECT_TRUE(credit.contains("MarignQty"));
}

TEST(ConvertCoverDetail, EachRowWritesItsLineBeforeTheText) {
    Captured none = CaptureRun([] { return P::From1624({}); });
    EXPECT_EQ(none.text, "[]");
    EXPECT_EQ(none.out, "");

    std::vector<SPB1624_Data> rows = NamedRows<SPB1624_Data>(3);
    // Only the middle row differs, so the expected output, line0 then this row then line0, would
    // show a row left out or moved.
    rows[1].broker_id = "B2";
    Captured ok = CaptureRun([&] { return P::From1624(rows); });
    const std::string line0 = rows[0].ToString();
    // The 38 characters end inside "exchange"; they cover the five leading fields, which the JSON
    // check below expects to be absent from the objects.
    EXPECT_EQ(line0.substr(0, 38), "broker_id|account|group|trader|exchang");
    EXPECT_EQ(ok.out, line0 + "\n" + rows[1].ToString() + "\n" + line0 + "\n");
    nlohmann::json arr = nlohmann::json::parse(ok.text);
    ASSERT_EQ(arr.size(), 3u);
    for (const auto& o : arr) {
        EXPECT_EQ(o.size(), 29u);
        for (const char* k : {"BrokerId", "Account", "Group", "Trader", "Exchange"}) EXPECT_FALSE(o.contains(k));
    }

    rows[2].aeno = kBig5;  // the lines are written even when the text fails
    Captured bad = CaptureRun([&] { return P::From1624(rows); });
    EXPECT_EQ(bad.text, "[]");
    // The last line and its newline are cut off the good output before comparing, because row 2
    // now holds other bytes; the lines of rows 0 and 1 must be unchanged.
    EXPECT_EQ(bad.out.rfind(ok.out.substr(0, ok.out.size() - line0.size() - 1), 0), 0u);
    EXPECT_NE(bad.out.find("Convert 1624 to JSON fail! [json.exception.type_error.316]"), std::string::npos);
}
