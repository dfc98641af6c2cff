// Error-message table: built-in texts, error-text file merge and download.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ErrMsg.h"
#include "trade_support/HttpFake.h"
#include "trade_support/TradeTestUtil.h"

using tradetest::HttpFake;
using tradetest::HttpReply;

namespace {

// Exercises the process-wide table that maps numeric codes to message texts: its built-in entries,
// the line parser, merging from a stream, and downloading errMsg.ini over HTTP and merging it. The
// tests share one table through ErrMsgTable::Instance(), and merged entries stay in it, so the
// tests that merge use code blocks of their own (990001 and up) away from the built-in ones. The
// download tests serve the file from a local HTTP fake inside a temporary working directory and
// then compare the table, the stored file and the requests the fake received.
struct Known {
    int code;
    const char* text;
};

// Texts that callers and users rely on word for word.
const Known kKnownTexts[] = {
    {-1, "轉送名單中找不到該帳號"},
    {-2, "儲存目錄不存在"},
    {-3, "上傳儲存失敗"},
    {-7, "HTS Result TX Timeout"},
    {2, "查無客戶資料"},
    {6, "密碼輸入錯誤!若連續錯誤達3次將無法登入!"},
    {21, "您的版本非最新版,請更新版本"},
    {74, "Vantrel連線異常"},
    {79, "您尚未申請使用API,請洽營業員"},
    {80, "您尚未申請使用DMA或主機IP與申請使用IP不符,請洽營業員"},
    {91, "超過委託收單時間"},
    {96, "委託數量不得>499"},
    {150, "Product ID error"},
    {151, "Exceeding price limit"},
    {801, "無此帳號"},
    {911, "不能存取 LDAP 主機"},
    {999, "處理異常"},
    {3002, "[MSG0001]員工編號錯誤"},
    {3060, "[MSG0059]無該筆委託資料，請檢查是否已成交或欄位有誤"},
    {3079, "[MSG0078]改量完成，剩餘口數&1口"},
    {3084, "[MSG0083]原委託&1口，刪除&2口，成交&3口；查詢完成！"},
    {3202, "[MSG0200]保證金不足"},
    {3223, "[MSG9999]此訊息代號不存在，請聯絡資訊室!"},
    {3225, "[TME0001]交易時間已結束"},
    {3243, "[TME0021]超過該商品漲跌停價"},
    {3281, "[TME0242]委託下單時間與期交所時間差異>2秒，請與資訊室連絡！"},
    {3283, "[TSCB002]連接後台主機失敗，請通知電腦室"},
    {3287, "[TSC00A1]造市帳號不可委託非造市商品的一般單"},
    {3296, "[TSC0001]後檯:台幣保證金不足"},
    {3389, "[TSC0099]後檯:主機資料庫SQL SERVER資料不一致!作業失敗"},
    {4001, "交易時間已結束"},
    {4021, "超過該商品漲跌停價"},
    {4051, "FOK單未成交,系統已刪除"},
    {4083, "Vantrel尚未啟動(VantrelGateway)"},
    {4087, "委託單失效(Vantrel)"},
    {4099, "重大錯誤"},
    {5000, "憑證異常"},
    {5001, " 一般性錯誤"},
    {5011, "憑證已過期"},
    {5061, "簽章失敗"},
    {5204, "找不到私密金鑰"},
    {5901, "Unicode錯誤"},
    {5902, "找不到檔案"},
    {5903, "Path Not Found"},
    {6110, "Servlet錯誤"},
    {9005, "此 PKCS#11 不支援此 Function"},
    {9100, "物件不存在"},
    {9110, ""},
    {9111, "Load Library 失敗"},
    {10000, "訊息接收成功"},
    {10005, "無此委託書編號"},
    {10025, "委託種類錯誤(OrdType)"},
    {10027, "委託條件錯誤(TimeInForce)"},
    {10028, "開平倉碼錯誤(PositionEffect)"},
    {10250, "警告委託下單的時間與期交所收到的時間差異大於2 秒"},
    {17717, "剩餘可用保證金不足"},
    {17734, "此帳戶禁止從VANTREL下單"},
    {17745, "本委託商品現價低於10點不可下市價單"},
    {19001, "已無減量口數"},
    {19002, "減量口數 > 目前剩餘口數"},
    {19003, "已無可刪口數"},
    {19004, "已無可改價口數"},
    {66001, "一般性失敗"},
    {66005, "連線到CA失敗"},
    {66203, "此帳號不存在"},
    {66214, "此帳號的動態密碼不正確"},
    {66501, "憑證已過期"},
    {66804, "此憑證已存在"},
};

}  // namespace

// Has is asserted before Get because Get returns an empty string for an absent code as well.
// Without it the 9110 row, whose expected text is empty, would pass even if the entry had been
// lost.
TEST(ErrMsgBuiltin, KnownTextsAreExact) {
    // Pins the length of the sample, so a row dropped by accident fails here; change the number
    // together with the list.
    EXPECT_EQ(sizeof(kKnownTexts) / sizeof(kKnownTexts[0]), 68u);
    for (const Known& k : kKnownTexts) {
        ASSERT_TRUE(ErrMsgTable::Instance().Has(k.code)) << k.code;
        // Merges in other tests only ever touch codes far from these.
        EXPECT_EQ(ErrMsgTable::Instance().Get(k.code), k.text) << k.code;
    }
}

TEST(ErrMsgBuiltin, TableShape) {
    EXPECT_EQ(ErrMsgTable::BuiltinPairCount(), 863u);
    // The first pair of a twice-listed code wins.
    EXPECT_EQ(ErrMsgTable::Instance().Get(5902), "找不到檔案");
    EXPECT_EQ(ErrMsgTable::Instance().Get(9100), "物件不存在");
    // 9110 is present with an empty text, so Has is what tells it from an absent code.
    EXPECT_TRUE(ErrMsgTable::Instance().Has(9110));
    EXPECT_EQ(ErrMsgTable::Instance().Get(9110), "");
    // Codes outside the groups or in their gaps: 3200 lies between the runs 3001 to 3199 and 3201
    // to 3389, and 66805 directly follows the listed 66804. An unknown code gives an empty string,
    // not an error.
    for (int code : {0, 1, 3200, -9, -5, 4019, 66805}) {
        EXPECT_FALSE(ErrMsgTable::Instance().Has(code)) << code;
        EXPECT_EQ(ErrMsgTable::Instance().Get(code), "") << code;
    }
    // Leading and trailing blanks belong to these texts, so nothing on the way into the table may
    // trim them. front() and back() need a non-empty string, which these three codes must
    // therefore keep.
    EXPECT_EQ(ErrMsgTable::Instance().Get(5001).front(), ' ');
    EXPECT_EQ(ErrMsgTable::Instance().Get(5002).front(), ' ');
    EXPECT_EQ(ErrMsgTable::Instance().Get(5004).back(), ' ');
    // Each text in this run names its origin at the end: 4087 ends in the 9 bytes "(Vantrel)",
    // 4083 in the 16 bytes "(VantrelGateway)". The size tests come first because size() - 9 on a
    // shorter text would wrap around and make compare throw.
    for (int code = 4082; code <= 4096; ++code) {
        std::string t = ErrMsgTable::Instance().Get(code);
        bool gateway = t.size() >= 9 && (t.compare(t.size() - 9, 9, "(Vantrel)") == 0 ||
                                         (t.size() >= 16 && t.compare(t.size() - 16, 16, "(VantrelGateway)") == 0));
        EXPECT_TRUE(gateway) << code << " " << t;
    }
}

TEST(ErrMsgBuiltin, CodeGroupsArePresent) {
    struct Range {
        int from, to;
    };
    // Both ends of a range are inclusive. The first two ranges leave out 3200, which is checked as
    // absent below.
    const Range full[] = {{3001, 3199}, {3201, 3389}, {17701, 17745}, {19001, 19004}, {66201, 66222}, {5901, 5906}};
    for (const Range& r : full) {
        for (int c = r.from; c <= r.to; ++c) EXPECT_TRUE(ErrMsgTable::Instance().Has(c)) << c;
    }
    EXPECT_FALSE(ErrMsgTable::Instance().Has(3200));
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with the tag.
    EXPECT_EQ(ErrMsgTable::Instance().Get(3002).rfind("[MSG0001]", 0), 0u);
    EXPECT_EQ(ErrMsgTable::Instance().Get(3283).rfind("[TSCB002]", 0), 0u);
}

// A line defines a text when cutting it at "=" leaves exactly two pieces, with one empty piece at
// the end not counted: "4001=abc=" gives 4001 and abc, "4001=" gives one piece and is refused,
// "4001==" gives 4001 and an empty text. The code is read as a leading number, so "+4001x" is
// 4001, while a value beyond 32 bits is refused. A leading blank disqualifies the line but a
// leading tab does not, and a carriage return stays in the text.
TEST(ErrMsgParse, LinesAndTheirEffect) {
    struct Case {
        std::string line;
        bool defines;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"", false, 0, ""},
        {"#4001=abc", false, 0, ""},
        {" 4001=abc", false, 0, ""},
        {"4001 abc", false, 0, ""},
        {"4001=a=b", false, 0, ""},
        {"4001=", false, 0, ""},
        {"=abc", false, 0, ""},
        {"abc=def", false, 0, ""},
        {"99999999999=big", false, 0, ""},
        {"\xEF\xBB\xBF" "4001=bom", false, 0, ""},
        {"4001=abc", true, 4001, "abc"},
        {"4001=abc=", true, 4001, "abc"},
        {"\t4001=abc", true, 4001, "abc"},
        {"+4001x=abc", true, 4001, "abc"},
        {"-9=negative", true, -9, "negative"},
        {"4001=abc\r", true, 4001, "abc\r"},
        {"4001==", true, 4001, ""},
        {"4001= spaced ", true, 4001, " spaced "},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        std::string text;
        bool got = ParseErrorTextLine(c.line, &code, &text);
        EXPECT_EQ(got, c.defines) << "line [" << c.line << "]";
        // The outputs are compared only for accepted lines; what a refused line leaves in them is
        // not fixed by this test.
        if (got && c.defines) {
            EXPECT_EQ(code, c.code) << c.line;
            EXPECT_EQ(text, c.text) << c.line;
        }
    }
}

TEST(ErrMsgMerge, AddsReplacesAndNeverShrinks) {
    ErrMsgTable& t = ErrMsgTable::Instance();
    // The table is shared and may already have grown, so the size is compared with this starting
    // value. The +3 below holds only while none of the three codes has been merged before.
    std::size_t before = t.Size();
    // The comment, the blank line and the line without "=" are skipped, and the last line counts
    // although no line end follows it. Merge returns accepted lines, not new codes: 990002 appears
    // twice, so it returns 4 while the table grows by 3.
    std::istringstream in("# comment\n990001=added\n990002=first\n\n990002=second\nbad line\n990003=last no newline");
    EXPECT_EQ(t.Merge(in), 4u);
    EXPECT_EQ(t.Get(990001), "added");
    EXPECT_EQ(t.Get(990002), "second");
    EXPECT_EQ(t.Get(990003), "last no newline");
    EXPECT_EQ(t.Size(), before + 3);
    std::istringstream again("990001=changed\n");
    t.Merge(again);
    EXPECT_EQ(t.Get(990001), "changed");
    EXPECT_EQ(t.Get(990002), "second");  // a file that no longer lists a code leaves it
}

// Lookups run against 200 merges. Each merge replaces 991000 and also adds a new code, from 991001
// for i = 0 to 991200 for i = 199, so the table grows while it is being read.
TEST(ErrMsgMerge, ConcurrentMergeAndLookups) {
    ErrMsgTable& t = ErrMsgTable::Instance();
    std::atomic<bool> stop{false};
    // The lambda holds references to t and stop, so the thread must be joined before this test
    // returns. A failing ASSERT inside it leaves only the lambda, not the test.
    std::thread reader([&] {
        while (!stop) {
            std::string s = t.Get(991000);
            // Empty is allowed because the reader may look before the first merge. After that a
            // lookup must give one whole text, not a mix of two.
            ASSERT_TRUE(s.empty() || s.rfind("text", 0) == 0);
            ASSERT_EQ(t.Get(6), "密碼輸入錯誤!若連續錯誤達3次將無法登入!");
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::istringstream in("991000=text" + std::to_string(i) + "\n99" + std::to_string(1001 + i) + "=x\n");
        t.Merge(in);
    }
    // Must precede the join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(t.Get(991000), "text199");
}

// Gives each download test its own folder, HTTP fake and settings. The guards are pointers so that
// a test can replace the settings midway, and TearDown can release them while dir_ still exists.
class ErrMsgDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake has to run first, because its port goes into the settings that the download
        // reads.
        port_ = http_.Start();
        ASSERT_NE(port_, 0);
        settings_ = std::make_unique<tradetest::SettingsGuard>(
            dir_.path(), tradetest::DownloadSettings(port_, 5));
        // The download stores errMsg.ini in the working directory, which is why the tests look for
        // it under dir_.
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
    }
    // The guards are released in the reverse order of their creation.
    void TearDown() override {
        cwd_.reset();
        settings_.reset();
        http_.Stop();
    }
    tradetest::TempDir dir_;
    HttpFake http_;
    uint16_t port_ = 0;
    std::unique_ptr<tradetest::SettingsGuard> settings_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
};

TEST_F(ErrMsgDownload, GoodFileIsStoredAndMerged) {
    http_.Set("/Quote/errMsg.ini", HttpReply{200, "992001=from server\n#x\n992002=two\r\n", -1});
    // Only the host is passed; the port comes from the settings written in SetUp.
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_EQ(ErrMsgTable::Instance().Get(992001), "from server");
    // A line ends at the newline alone, so the carriage return of a Windows line end becomes part
    // of the text. The stored file below is the body byte for byte, comment line included.
    EXPECT_EQ(ErrMsgTable::Instance().Get(992002), "two\r");
    EXPECT_EQ(tradetest::ReadFile(dir_.file("errMsg.ini")), "992001=from server\n#x\n992002=two\r\n");
    ASSERT_EQ(http_.Requests().size(), 1u);
    EXPECT_EQ(http_.Requests()[0], "/Quote/errMsg.ini");
}

TEST_F(ErrMsgDownload, FailedDownloadsKeepTheEarlierFile) {
    http_.Set("/Quote/errMsg.ini", HttpReply{200, "992101=good\n", -1});
    // A good download first, so that the failures below have both a stored file and a merged text
    // they could damage.
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    ASSERT_EQ(ErrMsgTable::Instance().Get(992101), "good");

    // 404 with a body, then a body cut mid-transfer: neither reaches the file or the table.
    http_.Set("/Quote/errMsg.ini", HttpReply{404, "992101=error page\n", -1});
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_EQ(ErrMsgTable::Instance().Get(992101), "good");
    EXPECT_EQ(tradetest::ReadFile(dir_.file("errMsg.ini")), "992101=good\n");

    // The body has 22 bytes against the 500 given as the third field, so the transfer ends short.
    // Its first line is complete, yet it must not be merged either: a partial file counts for
    // nothing.
    http_.Set("/Quote/errMsg.ini", HttpReply{200, "992101=cut\n992102=half", 500});
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_EQ(ErrMsgTable::Instance().Get(992101), "good");
    EXPECT_FALSE(ErrMsgTable::Instance().Has(992102));
    EXPECT_EQ(tradetest::ReadFile(dir_.file("errMsg.ini")), "992101=good\n");

    // No leftovers of the temporary files.
    int files = 0;
    // Counts what lies in the folder, so a temporary file left by one of the two failed transfers
    // would raise the number.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2);  // errMsg.ini and settings.json
}

TEST_F(ErrMsgDownload, RefusedConnectionMergesNothingNew) {
    // The old guard goes first. Assigning directly would build the new guard before destroying the
    // old one, whose clean-up would then run after the new settings were in place.
    settings_.reset();
    settings_ = std::make_unique<tradetest::SettingsGuard>(
        dir_.path(), "{\"bridge_download_port\": " + std::to_string(HttpFake::UnusedPort()) + "}");
    std::size_t before = ErrMsgTable::Instance().Size();
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_EQ(ErrMsgTable::Instance().Size(), before);
    EXPECT_FALSE(tradetest::FileExists(dir_.file("errMsg.ini")));
}

TEST_F(ErrMsgDownload, FileLeftFromEarlierRunIsNotMergedAfterAFailedDownload) {
    // An errMsg.ini of another host or an earlier run lies in the folder: only a fresh download counts.
    tradetest::WriteFile(dir_.file("errMsg.ini"), "992301=stale\n6=stale text\n");
    // The first of two ways to fail: the server answers, but with an error. The refused connection
    // further down is the second, and both must leave the old file unread and unchanged.
    http_.Set("/Quote/errMsg.ini", HttpReply{404, "992302=error page\n", -1});
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_FALSE(ErrMsgTable::Instance().Has(992301));
    // Code 6 is built in and also listed in the stale file, so a merge of that file would show
    // here as a replaced text.
    EXPECT_EQ(ErrMsgTable::Instance().Get(6), "密碼輸入錯誤!若連續錯誤達3次將無法登入!");

    settings_.reset();
    settings_ = std::make_unique<tradetest::SettingsGuard>(
        dir_.path(), "{\"bridge_download_port\": " + std::to_string(HttpFake::UnusedPort()) + "}");
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_FALSE(ErrMsgTable::Instance().Has(992301));
    EXPECT_EQ(tradetest::ReadFile(dir_.file("errMsg.ini")), "992301=stale\n6=stale text\n");
}

// Texts with a path, a user part, blanks with an option, or nothing at all are turned down before
// a connection is made. The fake holds a good reply, so a fetch that got through would show both
// as a request and as code 992201.
TEST_F(ErrMsgDownload, HostTextThatIsNotAHostIsNotFetched) {
    http_.Set("/Quote/errMsg.ini", HttpReply{200, "992201=x\n", -1});
    for (const char* host : {"127.0.0.1/evil?", "user@127.0.0.1", "127.0.0.1 -o /tmp/x", ""}) {
        download_error_message(host, ErrMsgTable::Instance());
    }
    EXPECT_TRUE(http_.Requests().empty());
    EXPECT_FALSE(ErrMsgTable::Instance().Has(992201));
}

TEST_F(ErrMsgDownload, FileAboveOneMebibyteIsRefused) {
    // Lines of 16 bytes: "99250N=xxxxxxxx\n".
    auto file_of = [](std::size_t bytes, char digit) {
        std::string line = std::string("99250") + digit + "=xxxxxxxx\n";
        std::string body;
        while (body.size() + line.size() <= bytes) body += line;
        // Fills up to the exact size. At 1048576 bytes, 65536 lines of 16 bytes fit evenly and
        // nothing is added; one byte more gives a last line of a single "#", which is a comment.
        body.resize(bytes, '#');
        return body;
    };
    // The digit gives each file its own code, 992501 or 992502, so the table shows which of the
    // two was merged.
    const std::string at_cap = file_of(kErrorTextMaxBytes, '1');
    http_.Set("/Quote/errMsg.ini", HttpReply{200, at_cap, -1});
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    EXPECT_EQ(ErrMsgTable::Instance().Get(992501), "xxxxxxxx");

    // One byte above the limit; the file of exactly the limit was accepted just before.
    http_.Set("/Quote/errMsg.ini", HttpReply{200, file_of(kErrorTextMaxBytes + 1, '2'), -1});
    testing::internal::CaptureStdout();
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ErrMsgTable::Instance().Has(992502));
    EXPECT_EQ(tradetest::ReadFile(dir_.file("errMsg.ini")).size(), at_cap.size());  // the earlier file stays
    EXPECT_NE(out.find("larger than 1048576 bytes"), std::string::npos) << out;
}

TEST_F(ErrMsgDownload, SilentServerEndsAtTheTransferLimit) {
    // A server that accepts the connection and never answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, and getsockname reads it back for
    // the settings.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening is enough for the client to connect, as the kernel completes the handshake without
    // accept. The request then gets no answer, and only the time limit can end the transfer.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    settings_.reset();
    settings_ = std::make_unique<tradetest::SettingsGuard>(
        dir_.path(), tradetest::DownloadSettings(ntohs(a.sin_port), 1));
    const auto t0 = std::chrono::steady_clock::now();
    download_error_message("127.0.0.1", ErrMsgTable::Instance());
    const auto took = std::chrono::steady_clock::now() - t0;
    ::close(fd);
    // Ten seconds against a limit of one leaves room for a slow machine while still catching a
    // download that does not stop by itself.
    EXPECT_LT(took, std::chrono::seconds(10)) << "the download outlived its one-second limit";
    EXPECT_FALSE(tradetest::FileExists(dir_.file("errMsg.ini")));
}
