// Every converter against its expected text: records filled so that each member holds its own name (text) or
// a character derived from its name, so a key read from the wrong member, a missing or extra key, a wrong
// key spelling or key order shows as a difference.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "adapter_support/ConvertPeer.h"

namespace {

#include "adapter_support/goldens.inc"

using P = qorZelmarTestPeer;

// Base for the records with CODE and MESSAGE. Value initialisation leaves the lists empty and the
// counts zero, so each case sets only what its expected text needs.
template <class T>
T Header() {
    T r{};
    r.CODE = "CODE";
    r.MESSAGE = "MESSAGE";
    return r;
}

// Base for the records with rtn_code and err_code. The row type is taken from the Detail member
// itself, so one template serves all seven messages, and row_cnt agrees with the single row.
template <class T>
T SubBrokerage() {
    T r{};
    r.rtn_code = "rtn_code";
    r.err_code = "err_code";
    r.err_msg = "err_msg";
    r.row_cnt = "1";
    r.Detail = NamedRows<typename decltype(r.Detail)::value_type>(1);
    return r;
}

// One message: its number as text, a converter call that runs only when invoked, and the expected
// JSON, compared byte for byte.
struct Case {
    const char* name;
    std::function<std::string()> convert;
    const char* expected;
};

// Builds the table anew on each call. The lambdas capture nothing and create their records when
// run, so listing the names converts nothing and prints nothing.
std::vector<Case> Cases() {
    return {
        {"6002", [] { return P::From6002(Named<SPT6002>()); }, kGolden6002},
        {"4102", [] { return P::From4102(Named<SPT4102>()); }, kGolden4102},
        {"2002", [] { return P::From2002(Named<SPT2002>()); }, kGolden2002},
        {"3302", [] { return P::From3302(Named<SPT3302>()); }, kGolden3302},
        {"4010", [] { return P::From4010(Named<SPT4010>()); }, kGolden4010},
        {"4011", [] { return P::From4011(Named<SPT4011>()); }, kGolden4011},
        {"4110", [] { return P::From4110(Named<SPT4110>()); }, kGolden4110},
        {"4111", [] { return P::From4111(Named<SPT4111>()); }, kGolden4111},
        {"2010", [] { return P::From2010(Named<SPT2010>()); }, kGolden2010},
        {"2011", [] { return P::From2011(Named<SPT2011>()); }, kGolden2011},
        {"3310", [] { return P::From3310(Named<SPT3310>()); }, kGolden3310},
        {"3311", [] { return P::From3311(Named<SPT3311>()); }, kGolden3311},
        {"3314", [] { return P::From3314(Named<SPT3314>()); }, kGolden3314},
        {"3315", [] { return P::From3315(Named<SPT3315>()); }, kGolden3315},
        {"1614", [] { return P::From1614(NamedRows<SPB1614_Data>(2)); }, kGolden1614},
        {"1616", [] { return P::From1616(NamedRows<SPB1616_Data>(2)); }, kGolden1616},
        {"1618", [] { return P::From1618(NamedRows<SPB1618_Data>(2)); }, kGolden1618},
        {"1624", [] { return P::From1624(NamedRows<SPB1624_Data>(2)); }, kGolden1624},
        {"1626", [] { return P::From1626(NamedRows<SPB1626_Data>(2)); }, kGolden1626},
        {"1639", [] { return P::From1639(NamedRows<SPB1639_Data>(2)); }, kGolden1639},
        {"4302",
         [] {
             SPT4302 r = Header<SPT4302>();
             r.Detail1 = NamedRows<SPB4302_1>(1);
             r.Detail2 = NamedRows<SPB4302_2>(1);
             // Detail1, Detail3 and Detail4 share one row type and therefore equal rows. Their
             // lengths of 1, 2 and 3 are what reveals two lists being swapped.
             r.Detail3 = NamedRows<SPB4302_1>(2);
             r.Detail4 = NamedRows<SPB4302_1>(3);
             return P::From4302(r);
         },
         kGolden4302},
        {"4304",
         [] {
             SPT4304 r = Header<SPT4304>();
             r.Detail = NamedRows<SPB4304>(1);
             return P::From4304(r);
         },
         kGolden4304},
        {"4306",
         [] {
             SPT4306 r = Header<SPT4306>();
             r.Detail = NamedRows<SPB4306>(1);
             return P::From4306(r);
         },
         kGolden4306},
        {"4310",
         [] {
             SPT4310 r = Header<SPT4310>();
             // The hdr- values differ from the member names that fill the rows, so a header key
             // read from a row shows as a difference.
             r.BrokerID = "hdr-broker";
             r.Account = "hdr-account";
             r.TotalCount = 11;  // not part of the text
             r.NowCount = 12;
             r.Detail = NamedRows<SPB4310>(2);
             return P::From4310(r);
         },
         kGolden4310},
        {"4312",
         [] {
             SPT4312 r = Header<SPT4312>();
             r.TotalCount = 11;  // not part of the text
             r.Detail = NamedRows<SPB4312>(1);
             return P::From4312(r);
         },
         kGolden4312},
        {"4314",
         [] {
             SPT4314 r = Header<SPT4314>();
             // Two different counts reveal a swap, and the negative one checks that the sign
             // reaches the text.
             r.TotalCount = -7;
             r.NowCount = 3;
             r.Detail = NamedRows<SPB4314>(1);
             return P::From4314(r);
         },
         kGolden4314},
        {"4316",
         [] {
             SPT4316 r = Header<SPT4316>();
             r.BatchCount = 4;  // not part of the text
             // Detail1 gets one row, Detail2 two and Detail3 none, so a list written under the
             // wrong key changes the text.
             r.Detail1 = NamedRows<SPB4316>(1);
             r.Detail2 = NamedRows<SPB4316>(2);
             return P::From4316(r);
         },
         kGolden4316},
        {"4113", [] { return P::From4113(SubBrokerage<SPT4113>()); }, kGolden4113},
        {"4115", [] { return P::From4115(SubBrokerage<SPT4115>()); }, kGolden4115},
        {"4117", [] { return P::From4117(SubBrokerage<SPT4117>()); }, kGolden4117},
        {"4119", [] { return P::From4119(SubBrokerage<SPT4119>()); }, kGolden4119},
        {"4121", [] { return P::From4121(SubBrokerage<SPT4121>()); }, kGolden4121},
        {"4123", [] { return P::From4123(SubBrokerage<SPT4123>()); }, kGolden4123},
        {"4125", [] { return P::From4125(SubBrokerage<SPT4125>()); }, kGolden4125},
        {"4033", [] { return P::From4033(Named<SPT4033>()); }, kGolden4033},
    };
}

}  // namespace

// Every message of the message table that has a record has its golden case (the raw ones have their own tests).
TEST(ConvertGolden, EveryRecordMessageOfTheTableHasACase) {
    // Sets make the order of the two tables irrelevant. They also merge duplicates, so a message
    // listed twice in Cases goes unnoticed here.
    std::set<std::string> names;
    for (const Case& c : Cases()) names.insert(c.name);
    std::set<std::string> table;
// The message lists call this macro once per entry. #N turns the message number into text such as
// "6002", matching Case::name, and the variadic part swallows the remaining columns.
#define ZL_NAME(N, ...) table.insert(#N);
    ZELMAR_ORDER_MESSAGES(ZL_NAME)
    ZELMAR_QUERY_MESSAGES(ZL_NAME)
    ZELMAR_FUTURES_MESSAGES(ZL_NAME)
#undef ZL_NAME
    EXPECT_EQ(names, table);
}

// Compares the returned text only. A converter that fails internally shows up as "{}" or "[]"
// against the expected text, while its printed line is discarded with the captured output.
TEST(ConvertGolden, EveryMessageGivesItsExpectedText) {
    for (const Case& c : Cases()) {
        testing::internal::CaptureStdout();  // 1624 writes its rows
        std::string got = c.convert();
        // Ends the capture before the check and before the next round starts another one; the
        // printed text is dropped on purpose.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.expected) << "message " << c.name;
    }
}
