// The converters of the two messages without a parser: fields cut at fixed positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "adapter_support/ConvertPeer.h"

using P = qorZelmarTestPeer;

namespace {

// The parts must come padded to 16, 7, 7 and 16 characters; with the one market character that
// makes 47.
std::string Body2110(const std::string& cnt, const std::string& broker, const std::string& account,
                     const std::string& exe, char market) {
    std::string b = cnt + broker + account + exe + market;
    // A part of the wrong width shifts every field behind it. EXPECT only records the failure,
    // because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(b.size(), 47u);
    return b;
}

// Layout: id in bytes 0-7, web 8-10, cnt 11-18, gap 19-23, code 24-27. Both integers are copied in
// the host's byte order. The three texts must be exactly 3, 8 and 5 bytes, since replace would
// otherwise resize the body and move what follows.
std::string Body4002(uint64_t id, const std::string& web, const std::string& cnt, const std::string& gap,
                     int32_t code) {
    std::string b(28, '\0');
    std::memcpy(&b[0], &id, 8);
    b.replace(8, 3, web);
    b.replace(11, 8, cnt);
    b.replace(19, 5, gap);
    std::memcpy(&b[24], &code, 4);
    return b;
}

}  // namespace

// Only Cnt loses its trailing spaces: "A 1234" keeps its inner space, and sixteen spaces become
// "". The trimming stops at a NUL, so "ab", two NULs and twelve spaces keep both NULs.
TEST(Convert2110, FieldsAtTheirPlaces) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Body2110("A 1234          ", "K583012", "0001234", "strategy one    ", 'S'),
         R"({"Account":"0001234","BrokerID":"K583012","Cnt":"A 1234","ExeName":"strategy one    ","Market":"S"})"},
        {Body2110(std::string(16, ' '), "K58301 ", "123    ", std::string(16, ' '), ' '),
         R"({"Account":"123    ","BrokerID":"K58301 ","Cnt":"","ExeName":"                ","Market":" "})"},
        {Body2110(std::string("ab\0\0            ", 16), std::string("K5\0\0\0\0\0", 7), "0000001",
                  "x               ", '0'),
         R"({"Account":"0000001","BrokerID":"K5\u0000\u0000\u0000\u0000\u0000","Cnt":"ab\u0000\u0000","ExeName":"x               ","Market":"0"})"},
        // bytes behind the layout are not read
        {Body2110("c               ", "K583012", "0001234", "e               ", 'T') + "trailing",
         R"({"Account":"0001234","BrokerID":"K583012","Cnt":"c","ExeName":"e               ","Market":"T"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(P::From2110(c.body), c.expected);
}

TEST(Convert4002, IntegersAsDecimalTextGapNeverRead) {
    // The gap's bytes ff fe are not UTF-8 and would turn the result into "{}" if they reached the
    // JSON. The extreme values show that the id is read as unsigned and the code as signed.
    EXPECT_EQ(P::From4002(Body4002(UINT64_MAX, "W01", "C0000001", std::string("\xff\xfe\0zz", 5), -1)),
              R"({"CNT":"C0000001","ErrorCode":"-1","RequestId":"18446744073709551615","WEBID":"W01"})");
    // Unlike Cnt in 2110, a CNT of eight spaces stays whole.
    EXPECT_EQ(P::From4002(Body4002(7, std::string("\0\0\0", 3), "        ", "     ", 0)),
              R"({"CNT":"        ","ErrorCode":"0","RequestId":"7","WEBID":"\u0000\u0000\u0000"})");
}

TEST(ConvertRaw, ShortBodyOrInvalidTextGivesEmptyObject) {
    struct Case {
        const char* name;
        std::string (*convert)(const std::string&);
        std::string body;
        const char* line;
    };
    // The short bodies are one byte under the layouts' 47 and 28. a5 cannot begin a UTF-8
    // character, and c3 needs a continuation byte, which 28 is not.
    const std::vector<Case> cases = {
        {"2110 short", P::From2110, std::string(46, ' '), "Convert 2110 to JSON fail! "},
        {"2110 empty", P::From2110, "", "Convert 2110 to JSON fail! "},
        {"4002 short", P::From4002, std::string(27, '\0'), "Convert 4002 to JSON fail! "},
        {"2110 not UTF-8", P::From2110,
         Body2110("\xa5\x78" + std::string(14, ' '), "K583012", "0001234", std::string(16, ' '), 'S'),
         "Convert 2110 to JSON fail! [json.exception.type_error.316]"},
        {"4002 not UTF-8", P::From4002, Body4002(1, "\xc3\x28!", "CNT00001", "     ", 0),
         "Convert 4002 to JSON fail! [json.exception.type_error.316]"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        std::string text = c.convert(c.body);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, "{}") << c.name;
        // rfind from position 0 matches only at the start, so the exception's further text may
        // follow.
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << c.name << ": " << out;
    }
    EXPECT_EQ(qorZelmarTestPeer::From2110(std::string()), "{}");
}
