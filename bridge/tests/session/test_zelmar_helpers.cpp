// Text helpers, account keys, address checks, time texts and small settings of the trade object.
#include <gtest/gtest.h>

#include <thread>

#include "TextUtil.h"
#include "Zelmar.h"
#include "trade_support/TradeTestUtil.h"

namespace {

// A trade object in a temporary folder, with its session log there.
class ZelmarFixture : public ::testing::Test {
protected:
    // The folder must be current before the object is created with "./". The "7" becomes part of
    // its log file name.
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        z_ = std::make_unique<Zelmar>("./", "7");
    }
    // Destroying the object first lets it finish its log while the folder is still current.
    void TearDown() override {
        z_.reset();
        cwd_.reset();
    }
    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<Zelmar> z_;
};

}  // namespace

TEST(TextHelpers, SplitTrimAndSuffix) {
    using V = std::vector<std::string>;
    struct SplitCase {
        std::string src;
        std::string delim;
        V pieces;
    };
    // StrSplitText keeps every piece, empty ones included: "a|b|" gives three, and an empty source
    // gives one empty piece. The delimiter may be longer than one character.
    const SplitCase strsplit[] = {
        {"a|b|", "|", {"a", "b", ""}}, {"", "|", {""}}, {"a::b", "::", {"a", "b"}}, {"||", "|", {"", "", ""}}};
    for (const SplitCase& c : strsplit) EXPECT_EQ(StrSplitText(c.src, c.delim), c.pieces) << c.src;

    // split differs at the end of the text: an empty last piece is dropped, so "k=" gives one
    // piece and an empty source gives none. Empty pieces at the start or in the middle stay.
    const SplitCase charsplit[] = {
        {"k=v=w", "=", {"k", "v", "w"}}, {"k=", "=", {"k"}}, {"", "=", {}}, {"a==b", "=", {"a", "", "b"}},
        {"=a", "=", {"", "a"}}};
    for (const SplitCase& c : charsplit) {
        // Filled beforehand to show that split replaces the earlier content of its output instead
        // of adding to it.
        V out{"stale"};
        split(c.src, c.delim[0], out);
        EXPECT_EQ(out, c.pieces) << c.src;
    }

    // trim changes its argument and also returns the result. It removes blanks only, so the tab
    // below survives.
    std::string s = "  x y  ";
    EXPECT_EQ(trim(s), "x y");
    EXPECT_EQ(s, "x y");
    std::string tab = "x\t";
    EXPECT_EQ(trim(tab), "x\t");
    std::string blanks = "   ";
    EXPECT_EQ(trim(blanks), "");

    EXPECT_TRUE(CheckStringEndText("./log/", "/"));
    EXPECT_FALSE(CheckStringEndText("./log", "/"));
    // A suffix longer than the text is simply no match, and an empty suffix matches whatever the
    // text.
    EXPECT_FALSE(CheckStringEndText("/", "//"));
    EXPECT_TRUE(CheckStringEndText("abc", ""));
}

TEST(AccountKeys, BrokerIdAndAccountNormalising) {
    // Up to three characters are filled with zeros to three and put behind K583, so "12" becomes
    // K583012 and an empty id K583000. Longer ids pass unchanged, even "1234".
    const std::pair<std::string, std::string> brokers[] = {
        {"7", "K583007"}, {"12", "K583012"}, {"123", "K583123"}, {"", "K583000"}, {"1234", "1234"},
        {"K583012", "K583012"}};
    for (const auto& b : brokers) EXPECT_EQ(Zelmar::CheckBrokerID(b.first), b.second) << b.first;
    // Accounts are filled with zeros on the left to seven characters; longer ones are not cut.
    const std::pair<std::string, std::string> accounts[] = {
        {"42", "0000042"}, {"1234567", "1234567"}, {"12345678", "12345678"}, {"", "0000000"}};
    for (const auto& a : accounts) EXPECT_EQ(Zelmar::CheckAccount(a.first), a.second) << a.first;
}

// Internal means 10.x, 172.16 to 172.31 and 192.168.x; the loopback address is not among them.
// Missing, non-numeric or over-long second parts such as "0016" give false.
TEST(InternalAddress, PrivateRanges) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},     {"172.16.0.1", true}, {"172.20.1.5", true},  {"172.31.255.1", true},
        {"172.15.0.1", false},  {"172.32.0.1", false}, {"192.168.3.4", true}, {"192.169.0.1", false},
        {"127.0.0.1", false},   {"172", false},       {"172.x.0.1", false},  {"", false},
        {"172.0016.0.1", false}, {"8.8.8.8", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(Zelmar::CheckIfInternalIP(StrSplitText(c.first, ".")), c.second) << c.first;
    }
}

TEST(SystemTime, Formats) {
    struct tm t = tradetest::LocalTm(2026, 3, 4, 9, 5, 3);
    EXPECT_EQ(Zelmar::FormatSystemTime(1, t, 7), "20260304");
    // The milliseconds take three digits, so 7 becomes 007 and the text has 8 + 6 + 3 = 17
    // characters. Kinds outside 1 to 3 give an empty text.
    EXPECT_EQ(Zelmar::FormatSystemTime(2, t, 7), "20260304090503007");
    EXPECT_EQ(Zelmar::FormatSystemTime(3, t, 7), "20260304090503");
    EXPECT_EQ(Zelmar::FormatSystemTime(0, t, 7), "");
    EXPECT_EQ(Zelmar::FormatSystemTime(4, t, 7), "");
    EXPECT_EQ(Zelmar::GetSystemTime(2).size(), 17u);
    EXPECT_EQ(Zelmar::GetSystemTime(1).size(), 8u);
}

TEST_F(ZelmarFixture, FreshObjectAndAccessors) {
    EXPECT_EQ(z_->EncodeKey(), "");
    EXPECT_EQ(z_->GetServerOTP(), "");
    z_->SetFlag(1);
    EXPECT_EQ(z_->GetFlag(), 1);
    // Names are cut to 16 characters, so twenty letters end at P; the second name has exactly 16
    // and stays whole.
    z_->SetStrategyName("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(z_->GetStrategyName(), "ABCDEFGHIJKLMNOP");
    z_->SetStrategyName("0123456789abcdef");
    EXPECT_EQ(z_->GetStrategyName(), "0123456789abcdef");
    // A value other than 0 or 1 also switches the dumps on.
    z_->KeepPushClientData(2);
    EXPECT_TRUE(z_->IsKeepPushClientData());
    z_->KeepPushClientData(0);
    EXPECT_FALSE(z_->IsKeepPushClientData());
    EXPECT_TRUE(z_->GetAccounts().empty());
    // State before Initialize: the login type is a blank, and the object counts as internal until
    // an address has been examined.
    EXPECT_EQ(z_->GetLoginType(), ' ');
    EXPECT_TRUE(z_->IsInternal());
    EXPECT_FALSE(z_->IsDMA());
    EXPECT_EQ(z_->GetDownLoadUrl(), "");
    EXPECT_EQ(z_->GetErrorMessage(-7), "HTS Result TX Timeout");
    // The last argument is the folder used when the first is empty. The separator is added only
    // where it is missing, so "logs" and "logs/" give the same path.
    EXPECT_EQ(z_->FilePathProcesser("", "f.log", "/", "./log/"), "./log/f.log");
    EXPECT_EQ(z_->FilePathProcesser("logs", "f.log", "/", "./log/"), "logs/f.log");
    EXPECT_EQ(z_->FilePathProcesser("logs/", "f.log", "/", "./log/"), "logs/f.log");
    EXPECT_EQ(z_->Throttle().RetriveIntervalSec(), 5);
}

// The mark is worked out afresh from each name, so a later name without "dma" clears it. The
// letters may stand anywhere and in either case.
TEST_F(ZelmarFixture, ApplicationNameMarksDmaOnEveryCall) {
    z_->CheckAppName("api_dma");
    EXPECT_TRUE(z_->IsDMA());
    z_->CheckAppName("API");
    EXPECT_FALSE(z_->IsDMA());
    z_->CheckAppName("MY_DmA_APP");
    EXPECT_TRUE(z_->IsDMA());
}

TEST_F(ZelmarFixture, QueryThrottle) {
    z_->Throttle().InitRetriveTime();
    // After InitRetriveTime the first query may go out at once. The check takes the time of the
    // last query by value, hence the load() on the atomic clock.
    EXPECT_TRUE(z_->Throttle().CheckRetriveTime(z_->Throttle().G_RetrivePositionSum_Time.load()));
    QueryThrottle::UpdateRetriveTime(z_->Throttle().G_RetrivePositionSum_Time);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(z_->Throttle().CheckRetriveTime(z_->Throttle().G_RetrivePositionSum_Time.load()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* 查詢間隔小於5秒...(0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("* 請稍後在試\n"), std::string::npos);
    // Other clocks are not held back.
    EXPECT_TRUE(z_->Throttle().CheckRetriveTime(z_->Throttle().G_RetriveFMargin_Time.load()));
    // Five seconds since the last query is enough, four is not.
    EXPECT_TRUE(z_->Throttle().CheckRetriveTime(time(nullptr) - 5));  // exactly the interval
    EXPECT_FALSE(z_->Throttle().CheckRetriveTime(time(nullptr) - 4));
}

TEST_F(ZelmarFixture, HostThatDoesNotResolveIsPassedOnUnchanged) {
    testing::internal::CaptureStdout();
    // An empty host cannot be resolved, but Initialize still stores host, port and source, and it
    // accepts a null listener.
    z_->Initialize("", 7, "MY_dma", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(z_->GetHost(), "");
    EXPECT_EQ(z_->GetPort(), 7);
    EXPECT_EQ(z_->GetSource(), "MY_dma");
    EXPECT_TRUE(z_->IsDMA());
    EXPECT_NE(out.find("* InitRetriveTime\n"), std::string::npos) << out;
    EXPECT_NE(out.find("* IsDMA user\n"), std::string::npos) << out;
    EXPECT_EQ(z_->GetDownLoadUrl(), "");  // no address to fetch product files from
    // The log is read only after the object is gone, so that its lines have been written out.
    z_.reset();
    std::string log = tradetest::ReadFile(dir_.file("Zelmar." + Zelmar::GetSystemTime(1) + "-7.log"));
    EXPECT_NE(log.find(" * gethostbyname： ghbn is null ... ()\n\n"), std::string::npos) << log;
}
