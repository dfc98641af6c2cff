// The Windows library's texts and rules, run natively on Linux: each test switches the process to the
// Windows flavour (and some compare with the Linux one). Price texts, expiry arithmetic, console texts and
// labels, the error-text file's line ends, and the order of the signer calls.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ErrMsg.h"
#include "FileDownloader.h"
#include "Flavour.h"
#include "orders/order_fixture.h"

using namespace ordertest;

namespace {

// Order calls return an unsigned 64-bit number in which error codes are negative values wrapped
// round. The cast brings them back, so a result with all bits set compares as -1.
int64_t code_of(uint64_t r) { return static_cast<int64_t>(r); }

// Switches the process to a flavour for the scope.
class FlavourScope {
public:
    // Only the address of f is handed over, so f has to outlive the scope.
    explicit FlavourScope(const Flavour& f) { UseFlavourForTesting(&f); }
    // Hands over null, not the flavour that was set before. When a scope nested in another one
    // ends, the outer flavour does not come back.
    ~FlavourScope() { UseFlavourForTesting(nullptr); }
};

// The Windows texts are plain ASCII: the Windows library writes them to a console of any code page. A failure
// names the member.
struct AsciiTexts {
    // Accepts 0x20 to 0x7e and the newline. A tab, a carriage return and 0x7f are refused, and an
    // empty text passes. s must not be null. The unsigned cast catches bytes from 0x80 up whether
    // or not char is signed.
    static bool Ascii(const char* s) {
        for (; *s; ++s)
            if (static_cast<unsigned char>(*s) > 0x7e || (*s < 0x20 && *s != '\n')) return false;
        return true;
    }
    // Overload resolution sorts the members: a text comes here, a bool goes to the empty overload
    // below. ASSERT_NE leaves only this call on a null text, so Ascii never reads through null and
    // the members after it are still checked.
    void operator()(const char* member, const char* text) const {
        ASSERT_NE(text, nullptr) << member;
        EXPECT_TRUE(Ascii(text)) << member << ": " << text;
    }
    void operator()(const char*, bool) const {}  // a rule
};

TEST(WindowsFlavour, EveryTextIsPlainAscii) {
    const AsciiTexts check;
    const Flavour& w = WindowsFlavour();
// The member list calls this macro with four arguments for a member, and only the name is used: as
// text for the failure message and as the field to read. A member added to the list is therefore
// checked without a change here.
#define ZL_CHECK(type, member, linux_value, windows_value) check(#member, w.member);
    ZELMAR_FLAVOUR_MEMBERS(ZL_CHECK)
#undef ZL_CHECK
    EXPECT_FALSE(AsciiTexts::Ascii(LinuxFlavour().sub_account_login));  // the check sees other texts
}

TEST(WindowsFlavour, PriceTextFromTheCharacters) {
    struct Case {
        const char* price;
        const char* text;
    };
    // The whole part is padded with zeros to 7 characters and the decimals are cut or filled to 6,
    // 13 in all: "12.3456789" gives 0000012 and 345678. A minus takes one of the 7 places, so
    // "-1.5" gives -000001 and 500000; a plus is dropped. Without a point all characters count as
    // the whole part, so "1,5" becomes 00001,5 and 000000. Eight whole digits are not cut and give
    // 14 characters. An empty price stays empty.
    const Case cases[] = {
        {"1.5", "0000001500000"},         {"-1.5", "-000001500000"},       {"+2", "0000002000000"},
        {".25", "0000000250000"},         {"7.", "0000007000000"},         {"12.3456789", "0000012345678"},
        {"123456.5", "0123456500000"},    {"-123456.5", "-123456500000"},  {"1234567.125", "1234567125000"},
        {"12345678", "12345678000000"},   {"-", "-000000000000"},          {"", ""},
        {"0.0000019", "0000000000001"},   {"1,5", "00001,5000000"},
        // a negative price with 7 integer characters has no place for its sign
        {"-1234567", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CharacterPriceFormat(c.price), c.text) << c.price;
}

TEST(WindowsFlavour, ForeignFuturesPricesFitTheirThirteenCharacters) {
    FlavourScope w(WindowsFlavour());
    EXPECT_EQ(Zelmar::GetPriceFormat("12.3456789", 13, 6, '-'), "0000012345678");  // cut, not rounded
    EXPECT_EQ(Zelmar::GetPriceFormat("12345678", 13, 6, '-'), "");                  // 14 characters: refused
    EXPECT_EQ(Zelmar::GetPriceFormat("1,5", 13, 6, '-'), "00001,5000000");         // characters copied
    // This takes over from w, which is still alive, because the scope constructed last sets the
    // flavour.
    FlavourScope l(LinuxFlavour());
    EXPECT_NE(Zelmar::GetPriceFormat("1,5", 13, 6, '-'), "00001,5000000");          // the Linux form reads a number
}

TEST(WindowsFlavour, ExpiryInWholeNumbers) {
    // A fixed moment, so the results do not depend on the clock. As a whole number it reads
    // 20300615123045, the value that the cases lie one above, one below or exactly on.
    const std::tm now = tradetest::LocalTm(2030, 6, 15, 12, 30, 45);
    struct Case {
        const char* not_after;
        bool ok;
    };
    // The 14 digits before the '+' are compared as one number and pass when they are not below the
    // present moment. The part after it must be a whole number too, which is why "+08a0" and a
    // bare "+" fail, although its value changes nothing.
    const Case cases[] = {
        {"20300615123045+0800", true},   // the very second of the expiry still passes
        {"20300615123046+0", true},
        {"20300615123044+0800", false},  // one second past
        {"20300615123044+9999", false},  // the part after the '+' takes no part
        {"20991231235959+0800", true},   // after 2038 as well
        {"20300615123045", false},       // no '+'
        {"2030061512304x+0800", false},  // not a whole number
        {"20300615123045+08a0", false},
        {"+0800", false},
        {"20300615123045+", false},
    };
    for (const Case& c : cases) {
        std::string expiry;
        // Only the verdict is compared here; the text put into expiry is not looked at.
        EXPECT_EQ(WholeNumberExpiry(c.not_after, now, &expiry), c.ok) << c.not_after;
    }
    FlavourScope w(WindowsFlavour());
    // Google Test allows one capture of standard output at a time, so each capture has to be
    // fetched before the next one starts.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Zelmar::CheckCA_ExpiredDateAt("20300615123045+0800", now));
    EXPECT_FALSE(Zelmar::CheckCA_ExpiredDateAt("20300615123044+0800", now));
    // Compared as a whole: the passing call shows the date without its '+' part, the failing call
    // shows no date.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ExpiredDate check OK ... (20300615123045)\nExpiredDate check faild.\n");
    FlavourScope l(LinuxFlavour());  // the Linux form passes only strictly before the expiry
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Zelmar::CheckCA_ExpiredDateAt("20300615123045+0000", now));
    testing::internal::GetCapturedStdout();
}

TEST(WindowsFlavour, ErrorTextLinesEndBeforeTheCarriageReturn) {
    struct Case {
        const Flavour& flavour;
        const char* text;
    };
    // The same input is read in both flavours. The Windows one drops the carriage return before
    // the line end, the Linux one keeps it as the last character of the text.
    const Case cases[] = {{WindowsFlavour(), "text of the server"}, {LinuxFlavour(), "text of the server\r"}};
    for (const Case& c : cases) {
        FlavourScope f(c.flavour);
        std::istringstream in("993101=text of the server\r\n# remark\r\n993102=second\r\n");
        // Two entries count, the remark does not. Both rounds load the same numbers into the table
        // behind Instance(), so the second round must count 2 and give its own text although
        // 993101 was loaded before.
        EXPECT_EQ(ErrMsgTable::Instance().Merge(in), 2u);
        EXPECT_EQ(ErrMsgTable::Instance().Get(993101), c.text) << c.flavour.name;
    }
}

// A trade object logged in without a connection (orders that pass every check fail to send), with a
// signer that records the order of its calls.
class CallOrderSigner : public tradetest::FakeSigner {
public:
    // The call is noted before the base class answers, so a signature set to fail is recorded as
    // well.
    SignResult PureSign(const std::string& id, const std::string& data, int flag, int alg) override {
        calls.push_back("sign");
        return FakeSigner::PureSign(id, data, flag, alg);
    }
    SignResult GetCertSN() override {
        calls.push_back("serial");
        return FakeSigner::GetCertSN();
    }
    // Answers from ready alone and does not ask the base class, so a test can make the component
    // unavailable while signing would still work.
    bool Prepare() override {
        calls.push_back("prepare");
        return ready;
    }
    // Grows over the whole life of the signer. A test that compares it has to clear it before each
    // call it looks at.
    std::vector<std::string> calls;
    bool ready = true;
};

// Each test starts in its own temporary folder with four accounts: one with the default row
// values, stock 0000345, and the sub-brokerage accounts 0000777 and 0000778, which differ only in
// that orders of the second need no signature.
class WindowsOrders : public ::testing::Test {
protected:
    void SetUp() override {
        // The working folder has to change before the trade object is made, because that object is
        // given "./" as its folder.
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        z_ = std::make_unique<OrderZelmar>("./", "w");
        signer_ = std::make_shared<CallOrderSigner>();
        z_->SetSigningLibrary(signer_);
        z_->SetConnection(false, "192.0.2.7");
        Row fut;
        Row stock;
        // The rows hold account numbers padded to 7 digits while the orders below name "345",
        // "777" and "778", so the lookup has to match the short form with the padded one.
        stock.account = "0000345";
        stock.flag = 'S';
        stock.ac_class = '2';
        Row sub;
        sub.account = "0000777";
        sub.flag = 'O';
        Row unsigned_sub = sub;
        unsigned_sub.account = "0000778";
        unsigned_sub.is_casign = '1';
        // The reply goes straight to the packet handler, so no server is needed. The accounts are
        // known only from here on.
        z_->TakeLogin(LoginReply("A123456789", 'C', {fut, stock, sub, unsigned_sub}));
    }
    void TearDown() override {
        // The trade object goes first, while the temporary folder is still the working folder.
        z_.reset();
        cwd_.reset();
    }
    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<OrderZelmar> z_;
    std::shared_ptr<CallOrderSigner> signer_;
    // Set while the fixture is constructed, so SetUp and its login already run in the Windows
    // flavour, and TearDown still does unless a test opened a scope of its own.
    FlavourScope windows_{WindowsFlavour()};
};

TEST_F(WindowsOrders, SignatureBeforeSerialInEveryFlavourOfTheSecuritiesOrders) {
    struct Case {
        const Flavour& flavour;
        std::vector<std::string> calls;
    };
    // The lists are compared whole, so they fix the number of calls as well as their order: one
    // signature and one serial number for an order.
    const Case cases[] = {{WindowsFlavour(), {"sign", "serial"}}, {LinuxFlavour(), {"serial", "sign"}}};
    for (const Case& c : cases) {
        FlavourScope f(c.flavour);
        signer_->calls.clear();
        // ZL_ORDER_SEND_FAILED is the wanted result. It shows that the order got past the checks
        // and the signing and stopped only at the absent connection.
        EXPECT_EQ(code_of(z_->SecurityOrder(z_->RetriveRequestID(), SOT_NEW, Even_Lot, SC_Ordinary, "12", "345",
                                            "2330", SF_BUY, 1, "600", SP_FixedPrice, "", "", "", TIF_ROD)),
                  ZL_ORDER_SEND_FAILED);
        EXPECT_EQ(signer_->calls, c.calls) << "stock, " << c.flavour.name;
        signer_->calls.clear();
        EXPECT_EQ(code_of(z_->SecuritySubOrder(z_->RetriveRequestID(), SOT_NEW, "K583012", "777", SSM_US, "AAPL",
                                               SF_BUY, 10, "190.5", SSC_TWD, "", "", 0)),
                  ZL_ORDER_SEND_FAILED);
        EXPECT_EQ(signer_->calls, c.calls) << "sub-brokerage, " << c.flavour.name;
    }
    // the futures orders sign first in both; an account without signature calls neither
    signer_->calls.clear();
    // Account 778 has is_casign '1'. Getting as far as the send, and not ZL_ORDER_NOT_SIGNED,
    // shows that the absent signature is accepted for it. The scopes of the loop have ended by
    // now, so no test flavour is set here.
    EXPECT_EQ(code_of(z_->SecuritySubOrder(z_->RetriveRequestID(), SOT_NEW, "K583012", "778", SSM_US, "AAPL", SF_BUY,
                                           10, "190.5", SSC_TWD, "", "", 0)),
              ZL_ORDER_SEND_FAILED);
    EXPECT_TRUE(signer_->calls.empty());
}

TEST_F(WindowsOrders, TextFormOfTheDomesticFuturesOrderWritesEnglishLines) {
    struct Case {
        // Spoils the argument list of an order that is valid otherwise. The index is the position
        // in the list named above the table.
        std::function<void(std::vector<std::string>&)> change;
        int64_t code;
        const char* out;  // standard output
    };
    // orderType, marketFlag, RequestId, BrokerId, Account, SubAccount, Symbol, BS, priceFlag, Price, TIF, Qty,
    // PF, officeFlag
    const Case cases[] = {
        {[](auto& a) { a[0] = ""; }, -1, "* OrderType is empty!\n"},
        {[](auto& a) { a[0] = "5"; }, -1, "* OrderType is not valid, please check...( 5)\n"},
        {[](auto& a) { a[1] = ""; }, -1, "* MarketFlag is empty!\n"},
        {[](auto& a) { a[1] = "-1"; }, -1, "* MarketFlag is not valid, please check...( -1)\n"},
        {[](auto& a) { a[2] = ""; }, -9, "* RequesetId should not be empty!\n"},
        {[](auto& a) { a[7] = ""; }, -1, "* BS type is empty!\n"},
        {[](auto& a) { a[7] = "x"; }, -1, "* BS type is invalid, please  check...( x)\n"},
        {[](auto& a) { a[8] = ""; }, -1, "* PriceFlag is empty!\n"},
        {[](auto& a) { a[8] = "7"; }, -1, "* PriceFlag is invalid, please  check...( 7)\n"},
        {[](auto& a) { a[12] = ""; }, -1, "* PositionEffect is empty!\n"},
        {[](auto& a) { a[12] = "3"; }, -1, "* PositionEffect is invalid, please check...( 3)\n"},
        {[](auto& a) { a[10] = ""; }, -1, "* TIME_IN_FORCE is empty!\n"},
        {[](auto& a) { a[10] = "G"; }, -1, "* TIME_IN_FORCE is invalid, please  check...( G)\n"},
        // several bad arguments: only the first in order
        {[](auto& a) { a[7] = ""; a[10] = ""; }, -1, "* BS type is empty!\n"},
    };
    for (const Case& c : cases) {
        // Built anew for each case with a freshly issued request id, so that the message can only
        // come from the argument the case changes.
        std::vector<std::string> a = {"0", "0", std::to_string(z_->RetriveRequestID()), "K583012", "1234567", "",
                                      "TXFA6", "B", "0", "17000", "0", "1", "0", "0"};
        c.change(a);
        // The login and earlier cases may have written to the session log; without this the check
        // for an empty log below would see their entries.
        z_->ClearLog();
        testing::internal::CaptureStdout();
        const uint64_t r = z_->Order(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                     a[12], a[13], "", "", "");
        // Equality, not a search: a second message after the first bad argument would fail the
        // test.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(code_of(r), c.code) << c.out;
        EXPECT_TRUE(z_->Log().empty()) << c.out;  // nothing goes to the session log
    }
}

TEST_F(WindowsOrders, EnglishOrderLabelsAndAccountLine) {
    // The order's return value is dropped, since these tests look only at the console text.
    auto captured = [&](const std::function<uint64_t()>& order) {
        testing::internal::CaptureStdout();
        order();
        return testing::internal::GetCapturedStdout();
    };
    struct Label {
        MARKET_FLAG mf;
        ORDER_TYPE ot;
        const char* line;
    };
    // The label depends on market and order type together: OT_NEW alone has three forms, and stock
    // has the one without a market name.
    const Label labels[] = {{MF_FUT, OT_NEW, "* [FutureNewOrder]\n"},
                            {MF_OPT, OT_NEW, "* [OptionNewOrder]\n"},
                            {MF_STK, OT_NEW, "* [NewOrder]\n"},
                            {MF_OPT, OT_MODIFY_PRICE, "* [OptionModifyPrice]\n"},
                            {MF_FUT, OT_MODIFY_QTY, "* [FutureReduceQty]\n"},
                            {MF_FUT, OT_CANCEL, "* [FutureCancelOrder]\n"},
                            {MF_FUT, OT_MODIFY, "* [FutureReplaceOrder]\n"}};
    for (const Label& l : labels) {
        // A new order leaves the last three arguments empty; a change or a cancellation has to
        // name the order it refers to.
        const bool fresh = l.ot == OT_NEW;
        const std::string out = captured([&] {
            return z_->Order(l.ot, l.mf, z_->RetriveRequestID(), "K583012", "1234567", "", "TXFA6", SF_BUY,
                             PF_SPECIFIED, "17000", TIF_ROD, 1, PE_OPEN, OF_VANTREL, fresh ? "" : "W01",
                             fresh ? "" : "C0000001", fresh ? "" : "A0001");
        });
        EXPECT_NE(out.find(l.line), std::string::npos) << out;
    }
    // the foreign futures order names the quantity change differently
    const std::string foreign = captured([&] {
        // The same OT_MODIFY_QTY that Order labels FutureReduceQty is FutureModifyQty here.
        return z_->FOrder(OK_CONTROL, OT_MODIFY_QTY, z_->RetriveRequestID(), MF_FUT, "K583012", "1234567", "", "CME",
                          "ES", "202612", "", 'F', SF_SELL, PF_SPECIFIED, 'N', PE_OPEN, TIF_ROD, "4500.25", "", 1, "",
                          "F01", "FA01", "", "C01", "O01", "20261218", "W01", "");
    });
    EXPECT_NE(foreign.find("* [FutureModifyQty]\n"), std::string::npos) << foreign;
    const std::string missing = captured([&] {
        // Account 9999999 is in none of the login rows. The blank before the line end belongs to
        // the expected text.
        return z_->Order(OT_NEW, MF_FUT, z_->RetriveRequestID(), "K583012", "9999999", "", "TXFA6", SF_BUY,
                         PF_SPECIFIED, "17000", TIF_ROD, 1, PE_OPEN, OF_VANTREL, "", "", "");
    });
    EXPECT_NE(missing.find("* GetAccountItem not found...BrokerId(K583012), Account(9999999) \n"), std::string::npos)
        << missing;
}

// A downloader with one scripted outcome, and the console line it writes for it (none: nullptr).
class ScriptedDownloader : public FileDownloader {
public:
    // line is kept as a pointer, so its text must live as long as the downloader; the tests pass
    // literals.
    ScriptedDownloader(DownloadResult result, const char* line) : result_(std::move(result)), line_(line) {}
    // Ignores what is asked for and saves no file. The outcome is returned as a copy, so a
    // repeated download ends the same way.
    DownloadResult Download(const std::string&, const std::string&, std::size_t) override {
        if (line_) {
            std::printf("%s", line_);
            // Flushed at once, so that the text keeps its place among the console lines the trade
            // object writes before and after it.
            std::fflush(stdout);
        }
        return result_;
    }

private:
    DownloadResult result_;
    const char* line_;
};

// Pass reported as true only together with a scripted console line, since it tells the trade
// object that the failure has already been shown.
DownloadResult Failed(const char* error, bool reported) {
    DownloadResult r;
    r.error = error;
    r.reported = reported;
    return r;
}

TEST_F(WindowsOrders, EnglishSessionLines) {
    struct Case {
        std::function<void()> call;
        std::string out;
        bool whole = false;  // out is the whole output, not only its beginning
    };
    const std::string folder = dir_.path() + "/new-folder";
    // The two lines of a product file asked for at a download folder (none before the first connect).
    const std::string server = DownloadBaseUrl("127.0.0.1", "/Quote/");
    // The folder parameter hides the outer folder. The first line shows folder and name joined,
    // the second the bare name: with an empty folder both show the same text.
    auto product = [](const std::string& folder, const std::string& name) {
        return "* DownLoadZIPFile...loadfile(" + folder + name + ")\n* DownLoadZIPFile...savefile(" + name + ")\n";
    };
    // The server and the downloader set here stay for the cases that follow, so the case for a
    // product file before the first connect has to stand before the first use of this.
    auto download = [&](DownloadResult r, const char* line) {
        z_->Products().SetServer("127.0.0.1");
        z_->SetFileDownloader(std::make_unique<ScriptedDownloader>(std::move(r), line));
    };
    // The order of the cases matters: the first folder check creates the folder, the second finds
    // it and is silent, and the third fails because the parent "no" does not exist. A query 2
    // seconds after the last is refused, one after 5 passes. In the report lines broker "1"
    // becomes K583001 and account "12345" is filled with blanks to 7 characters; ReceiveSReport
    // leaves "9A00" as it is.
    const Case cases[] = {
        {[&] { z_->CheckRetriveTime(time(nullptr) - 2); },
         "* the time interval of query is less than 5sec...(2)\n* please retry later.\n"},
        {[&] { z_->CheckRetriveTime(time(nullptr) - 5); }, ""},
        {[&] { z_->ReceiveReport("1", "12345"); }, "* ReceiveReport [K583001-12345  ] \n"},
        {[&] { z_->ReceiveFReport("1", "12345", true); }, "* ReceiveFReport [K583001-12345  ] \n"},
        {[&] { z_->ReceiveFReport("1", "12345", "TR1", false); }, "* ReceiveFReport [K583001-12345  ] \n"},
        {[&] { z_->ReceiveSReport("9A00", "1234567"); }, "* ReceiveSReport [9A00-1234567] \n"},
        {[&] { z_->CheckFolderIsExist(folder); },
         "* the folder for Log not exist!(" + folder + ")\n* create folder ok (0)\n"},
        {[&] { z_->CheckFolderIsExist(folder); }, ""},
        {[&] { z_->CheckFolderIsExist(folder + "/no/such"); },
         "* the folder for Log not exist!(" + folder + "/no/such)\n* create folder failed (-1)\n"},
        // A product file before the first connect: the bare file name, the downloader's line for an address
        // it cannot open, and nothing after it.
        {[&] { z_->RetriveSecProduct(); }, product("", "ProListRc.txt.zip") + "InternetOpenUrlA() fail! errcode: 12006\n",
         true},
        // A failure the downloader wrote its line for gets no second line; one it did not, a line of its own.
        {[&] {
             download(Failed("InternetOpenUrlA failed: 12029", true), "InternetOpenUrlA() fail! errcode: 12029\n");
             z_->RetrieveFProduct();
         },
         product(server, "ProductBaseSv1805.xml") + "InternetOpenUrlA() fail! errcode: 12029\n", true},
        {[&] {
             download(Failed("HTTP status 404", false), nullptr);
             z_->RetrieveFProduct();
         },
         product(server, "ProductBaseSv1805.xml") + "* DownLoadZIPFile...failed (HTTP status 404)\n", true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.call();
        const std::string out = testing::internal::GetCapturedStdout();
        // An empty text is the beginning of any output, so a case that expects silence must be
        // compared whole or it could not fail.
        if (c.whole || c.out.empty()) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(out.substr(0, c.out.size()), c.out);
        }
    }
    testing::internal::CaptureStdout();
    // The one login text is taken apart: S01 before the '@', the id up to the point, then 7
    // characters of broker, K583012, and 7 of account, 1234567.
    z_->Login("S01@A123456789.K5830121234567", "pw");
    const std::string login = testing::internal::GetCapturedStdout();
    EXPECT_NE(login.find("* sub-account login > S01@A123456789.K5830121234567\n*   BrokerID   : K583012\n"
                         "*   ID         : A123456789\n*   Account    : 1234567\n*   SubAccount : S01\n"),
              std::string::npos)
        << login;
}

TEST_F(WindowsOrders, CertificateInformationInEnglish) {
    struct Case {
        std::function<void(CallOrderSigner&)> set;
        int result;
        std::string out;
    };
    // A failed call gives its own code as the result, and an unreadable field shows n/a. An
    // expired certificate and an unavailable component both give -1.
    const Case cases[] = {
        {[](CallOrderSigner&) {}, 0,
         "* CA Info ... A123456789\n*  SN > 1A\n*  NotAfter > 20991231235959+0800\n"},
        {[](CallOrderSigner& s) { s.sign = SignResult{5001, false, ""}; }, 5001, "* QORSign fail! ... (5001)\n"},
        {[](CallOrderSigner& s) { s.info = SignResult{5003, false, ""}; }, 5003,
         "*  NotAfter > n/a\n* QORGetSN or QORGetNotAfter fail! ... (5003)\n"},
        // the serial number of the signature's certificate cannot be read: its code
        {[](CallOrderSigner& s) { s.sn = SignResult{5002, false, ""}; }, 5002,
         "*  SN > n/a\n*  NotAfter > 20991231235959+0800\n* QORGetSN or QORGetNotAfter fail! ... (5002)\n"},
        {[](CallOrderSigner& s) { s.info = SignResult{0, true, "Subject=U1;SerialNumber=1A;NotAfter=20200101000000+0800"}; },
         -1, "*  NotAfter > 20200101000000+0800\nExpiredDate check faild.\n* Certificate expired.\n"},
        {[](CallOrderSigner& s) { s.ready = false; }, -1, "* [ERROR][ShowCA_CAInfo] CA component is not available!\n"},
    };
    for (const Case& c : cases) {
        // A new signer for each case, so that a failure set for one does not carry over to the
        // next.
        auto fresh = std::make_shared<CallOrderSigner>();
        c.set(*fresh);
        z_->SetSigningLibrary(fresh);
        testing::internal::CaptureStdout();
        // The blanks around the id are deliberate: the first case expects the id without them.
        const int r = z_->ShowCA_CGInfo(" A123456789 ");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << out;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.out << " in " << out;
    }
}

TEST_F(WindowsOrders, SerialFailureShowsNotAvailableAndRefusesTheOrder) {
    // Only the serial number fails; signing itself still works, so the refusal below comes from
    // the serial number alone.
    signer_->sn = SignResult{5002, false, ""};
    int code = 0;
    testing::internal::CaptureStdout();
    // The failure reaches the caller twice: as the text n/a and, through the pointer, as the
    // signer's code.
    EXPECT_EQ(z_->GetCA_CGSN(&code), "n/a");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[CheckCAInfo][CGSetCertConfig][SN] ... (5002)\n[CheckCAInfo][CGSetCertConfig][SN] n/a\n");
    EXPECT_EQ(code, 5002);
    const uint64_t id = z_->RetriveRequestID();
    EXPECT_EQ(code_of(z_->SecuritySubOrder(id, SOT_NEW, "K583012", "777", SSM_US, "AAPL", SF_BUY, 10, "190.5",
                                           SSC_TWD, "", "", 0)),
              ZL_ORDER_NOT_SIGNED);
    // The refusal does not remove the id from the registered ones.
    EXPECT_TRUE(z_->IsRequestIDRegistered(id));
}

TEST_F(WindowsOrders, CertificateCheckInTheWindowsForm) {
    struct Case {
        std::function<void(CallOrderSigner&)> set;
        int result;
        std::vector<std::string> lines;
    };
    // The result differs from ShowCA_CGInfo for a failed signature: there the signer's code is
    // returned, here -1, and the code 7 appears only in the console text. An unreadable date still
    // returns its own code, 5.
    const Case cases[] = {
        {[](CallOrderSigner&) {}, 0,
         {"[CheckCA_CG][QORGetNoAfter] ... (0)\n", "[CheckCA_CG][QORGetNoAfter] 20991231235959+0800\n",
          "[CheckCA_CG][CheckCA_ExpiredDate] ok!\n"}},
        // a date that cannot be read: the component's code, shown as n/a
        {[](CallOrderSigner& s) { s.info = SignResult{5, false, ""}; }, 5,
         {"[CheckCA_CG][QORGetNoAfter] ... (5)\n", "[CheckCA_CG][QORGetNoAfter] n/a\n"}},
        // a certificate that cannot sign is refused (safe form of both builds); its signature shows as n/a
        {[](CallOrderSigner& s) { s.sign = SignResult{7, false, ""}; }, -1,
         {"[CheckCA_CG][CGPureSign] ... (7)\n", "[CheckCA_CG][CGPureSign] n/a\n"}},
        {[](CallOrderSigner& s) { s.info = SignResult{0, true, "Subject=U1;SerialNumber=1A;NotAfter=20200101000000+0800"}; },
         -1, {"[CheckCA_CG][CheckCA_ExpiredDate] faild.\n"}},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<CallOrderSigner>();
        c.set(*fresh);
        z_->SetSigningLibrary(fresh);
        testing::internal::CaptureStdout();
        const int r = z_->CheckCA_CG("A123456789 ");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << out;
        // Each text is searched from the start of the output, so the order of the lines is not
        // checked here.
        for (const std::string& l : c.lines) EXPECT_NE(out.find(l), std::string::npos) << l << " in " << out;
    }
}

TEST_F(WindowsOrders, LoginPreparesTheSignerFirst) {
    struct Case {
        const Flavour& flavour;
        bool ready;
        std::vector<std::string> calls;
        std::vector<std::string> lines;     // in this order
        std::vector<std::string> absent;
    };
    // The login line shows the id filled with blanks to 12 characters, hence two after these ten.
    const std::string id = "A123456789  ";
    // In the Windows flavour an unavailable component ends the certificate part before any
    // signature. When it is ready, Prepare is called a second time before the signature. The Linux
    // flavour never asks, so it signs although ready is false.
    const Case cases[] = {
        {WindowsFlavour(), false, {"prepare"},
         {"[Login][CheckCAComponent]...(" + id + ")\n", "* [ERROR][Login][CheckCAComponent] failed\n"},
         {"[Login][CheckCAInfo]"}},
        {WindowsFlavour(), true, {"prepare", "prepare", "sign"},
         {"[Login][CheckCAComponent]...(" + id + ")\n", "* [Login][CheckCAComponent] ok\n",
          "[Login][CheckCAInfo]...(" + id + ")\n"},
         {"failed\n"}},
        {LinuxFlavour(), false, {"sign"}, {"[Login][CheckCAInfo]...(" + id + ")\n"}, {"CheckCAComponent"}},
    };
    for (const Case& c : cases) {
        FlavourScope f(c.flavour);
        signer_->ready = c.ready;
        signer_->calls.clear();
        testing::internal::CaptureStdout();
        z_->Login("A123456789", "pw", 'T', "API", "", "", "", "");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(signer_->calls, c.calls) << c.flavour.name << " " << c.ready;
        std::size_t at = 0;
        for (const std::string& l : c.lines) {
            const std::size_t found = out.find(l, at);
            EXPECT_NE(found, std::string::npos) << l << " in " << out;
            // The next search starts behind the text just found, which enforces the order. After a
            // miss the position stays, so the remaining texts are still looked for.
            if (found != std::string::npos) at = found + l.size();
        }
        for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << " in " << out;
    }
}

}  // namespace
