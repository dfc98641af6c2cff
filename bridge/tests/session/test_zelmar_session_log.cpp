// Session log of the trade object: file names, banner, line sizes, switching off, unusable folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "Zelmar.h"
#include "trade_support/TradeTestUtil.h"
#include "trade_support/TwoWriters.h"

namespace {

// A final line without a newline still counts, and a trailing newline adds no empty entry:
// "a\n\nb\n" gives "a", "" and "b". A missing or empty file gives no lines.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::string all = tradetest::ReadFile(path);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The name is worked out anew at each call, so it matches the object's file as long as
// GetSystemTime(1) still gives the text it gave when the file was opened. An empty id drops the
// dash too; id "7" ends the name in "-7.log".
std::string log_name(const std::string& iid) {
    return "Zelmar." + Zelmar::GetSystemTime(1) + (iid.empty() ? "" : "-" + iid) + ".log";
}

// Each test runs with a fresh temporary folder as its working folder, so relative log folders such
// as "./" and "logs" end up under dir_ and two tests cannot see each other's files.
class ZelmarSessionLog : public ::testing::Test {
protected:
    void SetUp() override { cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path()); }
    // The old working folder is restored before dir_ is destroyed, so the process does not stand
    // in a folder that is being removed.
    void TearDown() override { cwd_.reset(); }
    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
};

}  // namespace

TEST_F(ZelmarSessionLog, NameBannerAndLines) {
    {
        Zelmar z("./", "7");
        z.WLog(std::string(200, 'a'));
        z.WLog(std::string(600, 'b'));
        // The explicit length of 10 carries the NUL and "hidden" into the string; without it the
        // text would already end at "cut" before WLog saw it.
        z.WLog(std::string("cut\0hidden", 10));
    }  // destruction writes every queued line
    std::vector<std::string> lines = lines_of(dir_.file(log_name("7")));
    // Four banner lines from the constructor and one line for each of the three WLog calls.
    ASSERT_EQ(lines.size(), 7u);
    // The stamp is 8 characters of time, a dot, 6 digits and a blank, 16 in all, which is why the
    // texts below are taken from position 16.
    const std::regex stamp("^\\d{2}:\\d{2}:\\d{2}\\.\\d{6} ");
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    EXPECT_EQ(lines[0].substr(16), std::string(44, '_'));
    EXPECT_EQ(lines[1].substr(16), "");
    EXPECT_EQ(lines[2].substr(16), "  Zelmar ");
    EXPECT_EQ(lines[3].substr(16), std::string(44, '_'));
    EXPECT_EQ(lines[4].substr(16), std::string(200, 'a'));
    EXPECT_EQ(lines[5].substr(16), std::string(600, 'b'));
    EXPECT_EQ(lines[6].substr(16), "cut");

    // A second object of the same day and id appends to the same file.
    { Zelmar again("./", "7"); }
    // The 7 lines from before stay, and the second object adds its own 4 banner lines.
    EXPECT_EQ(lines_of(dir_.file(log_name("7"))).size(), 11u);
}

// Two trade objects of the same day and instance id log into one file at once, as two handles placing orders do:
// every line in it is one of the lines logged, whole.
TEST_F(ZelmarSessionLog, TwoObjectsOfOneIdNeverTearEachOthersLines) {
    constexpr int kEach = 2000;
    // Lengths run from 100 to 799 fill letters, so neighbouring lines differ in size: i = 0 gives
    // 100, i = 14 gives 100 + 742 % 700 = 142. Object 0 fills with A and object 1 with B, so a
    // mixed line shows at once.
    auto text = [](int z, int i) {
        return tradetest::Text(z, i, "> Send > 1001 > " + std::string(100 + (i * 53) % 700, "AB"[z]) +
                                         "|certNo=NO_CERT|signature=|");
    };
    {
        Zelmar first("./", "7"), second("./", "7");
        Zelmar* objects[2] = {&first, &second};
        std::vector<std::thread> ts;
        for (int z = 0; z < 2; ++z)
            ts.emplace_back([&, z] {
                for (int i = 0; i < kEach; ++i) objects[z]->WLog(text(z, i));
            });
        // The threads use both objects by pointer, so they must end before the block closes and
        // destroys them.
        for (auto& t : ts) t.join();
    }
    const std::regex stamp("^\\d{2}:\\d{2}:\\d{2}\\.\\d{6} ");
    const std::string banner[] = {std::string(44, '_'), "", "  Zelmar "};
    std::vector<std::string> texts;
    for (const std::string& l : lines_of(dir_.file(log_name("7")))) {
        EXPECT_TRUE(std::regex_search(l.substr(0, 16), stamp)) << l.substr(0, 120);
        // A line shorter than the stamp gives an empty text here instead of an exception from
        // substr; the stamp check above has already reported it.
        const std::string t = l.substr(std::min<std::size_t>(l.size(), 16));
        // Both objects write a banner, and the second one may fall anywhere among the texts, so
        // banner lines are dropped by content and not by position.
        if (std::find(std::begin(banner), std::end(banner), t) == std::end(banner)) texts.push_back(t);
    }
    tradetest::ExpectWholeTexts(texts, kEach, text);
}

TEST_F(ZelmarSessionLog, FoldersAreMadeAndSetLogPathDropsTheId) {
    {
        Zelmar z("logs", "9");
        // The folder and the file exist as soon as the constructor returns, before the first WLog.
        EXPECT_TRUE(tradetest::FileExists(dir_.file("logs/" + log_name("9"))));
        z.WLog("before");
        // An empty path selects the folder "log" under the working folder, and the new file's name
        // carries no id.
        z.SetLogPath("");
        z.WLog("after");
    }
    EXPECT_NE(tradetest::ReadFile(dir_.file("logs/" + log_name("9"))).find("before"), std::string::npos);
    std::string second = tradetest::ReadFile(dir_.file("log/" + log_name("")));
    EXPECT_NE(second.find("after"), std::string::npos);
    EXPECT_EQ(second.find("before"), std::string::npos);
}

TEST_F(ZelmarSessionLog, LoggingOffWritesNothingAnywhere) {
    {
        Zelmar z("./", "");
        z.IsUseLog(false);
        // Capturing starts after construction, so whatever the constructor prints stays out of the
        // comparison.
        testing::internal::CaptureStdout();
        z.WLogMsg("silent line");
        z.WLog("silent too");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        z.IsUseLog(true);
        testing::internal::CaptureStdout();
        z.WLogMsg("loud line");
        // WLogMsg writes its text to standard output as well as to the log, which is why both
        // places are checked for it.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "loud line\n");
    }
    std::string log = tradetest::ReadFile(dir_.file(log_name("")));
    EXPECT_EQ(log.find("silent"), std::string::npos);
    EXPECT_NE(log.find("loud line"), std::string::npos);
}

TEST_F(ZelmarSessionLog, UnusableFolderSwitchesTheLogOffAndGoesOn) {
    // A plain file stands where a parent folder is needed, so making "sub" fails whatever rights
    // the user running the test has.
    tradetest::WriteFile(dir_.file("plainfile"), "x");
    testing::internal::CaptureStdout();
    Zelmar z(dir_.file("plainfile/sub"), "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(z.HasSessionLog());
    EXPECT_NE(out.find("session log off"), std::string::npos) << out;
    z.WLog("nowhere");  // no file, no crash
    // A usable folder given later turns the log on again, even after the constructor had to switch
    // it off.
    z.SetLogPath(dir_.file("later"));
    EXPECT_TRUE(z.HasSessionLog());
}

TEST_F(ZelmarSessionLog, InstanceIdsThatAreNotPlainNamesAreRefused) {
    for (const char* iid : {"../escape", "a/b", "x y", "id;rm"}) {
        testing::internal::CaptureStdout();
        {
            Zelmar z("./", iid);
            EXPECT_EQ(z.GetObjectId(), "");
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("instance id refused"), std::string::npos) << iid;
    }
    // A refused id leaves a working object without an id, so all four objects log into the one
    // file that has no id in its name.
    EXPECT_TRUE(tradetest::FileExists(dir_.file(log_name(""))));
    EXPECT_FALSE(tradetest::FileExists(dir_.file("../" + log_name("../escape").substr(0))));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // Letters, digits, underscore, dot and hyphen are accepted. This object comes after the count
    // because it makes a second file.
    Zelmar ok("./", "inst_1.a-b");
    EXPECT_EQ(ok.GetObjectId(), "inst_1.a-b");
}

TEST_F(ZelmarSessionLog, IsOwnerOnlyAndNeverWrittenThroughALink) {
    {
        Zelmar z("./", "own");
        z.WLog("order text");
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file(log_name("own")).c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the log's path: the log is off, the link's target untouched.
    const std::string target = dir_.file("elsewhere.txt");
    tradetest::WriteFile(target, "keep\n");
    // The link has exactly the name the next object will use, so a plain open would follow it and
    // append to the target.
    ASSERT_EQ(::symlink(target.c_str(), dir_.file(log_name("link")).c_str()), 0);
    testing::internal::CaptureStdout();
    {
        Zelmar z("./", "link");
        EXPECT_FALSE(z.HasSessionLog());
        z.WLog("order text");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("session log off: the path is a symbolic link"), std::string::npos) << out;
    // Comparing the whole content shows that neither the banner nor the logged line reached the
    // target.
    EXPECT_EQ(tradetest::ReadFile(target), "keep\n");
}
