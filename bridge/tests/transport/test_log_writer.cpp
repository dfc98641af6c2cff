// LogWriter: line format, cut lengths, print switch, and nothing lost at the stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "LogFileOpener.h"
#include "LogWriter.h"
#include "trade_support/TwoWriters.h"

namespace {

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/logwriter-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = tmpl;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    LogWriter* Open() { return new LogWriter(std::fopen(path_.c_str(), "w")); }

    std::vector<std::string> Lines() {
        std::ifstream in(path_);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

    std::string path_;
};

const std::regex kTime(R"(^\d\d:\d\d:\d\d\.\d{6}$)");

TEST_F(LogWriterTest, LineFormatsAndLengths) {
    const std::string long_msg(600, 'm');
    const std::string msg = "exact length";
    {
        std::unique_ptr<LogWriter> w(Open());
        w->Add(long_msg);
        w->Add(msg, static_cast<int>(msg.size()) + 17);
        w->Add(msg, static_cast<int>(msg.size()) + 16);
        w->Add(LT_WARN, "x");
        w->Add(LT_INFO, "i");
        w->Add(LT_ERR, "e");
        w->Add(LT_DEBUG, "d");
        w->Add(static_cast<LogType>(9), "none");
        w->Add(std::string("cut\0here", 8));
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, 15), kTime)) << lines[0];
    EXPECT_EQ(lines[0].size(), 499u);
    EXPECT_EQ(lines[0].substr(15), " " + std::string(483, 'm'));
    EXPECT_EQ(lines[1].substr(16), msg);
    EXPECT_EQ(lines[2].substr(16), msg.substr(0, msg.size() - 1));
    EXPECT_EQ(lines[3].substr(15), " [WARN] x");
    EXPECT_EQ(lines[4].substr(15), " [INFO] i");
    EXPECT_EQ(lines[5].substr(15), " [ERROR] e");
    EXPECT_EQ(lines[6].substr(15), " [DEBUG] d");
    EXPECT_EQ(lines[7].substr(15), "  none");
    EXPECT_EQ(lines[8].substr(15), " cut");  // a message ends at its first zero byte
}

TEST_F(LogWriterTest, PrintSwitchDropsNewLinesOnly) {
    {
        std::unique_ptr<LogWriter> w(Open());
        w->Add("before");
        w->setPrint(false);
        w->Add("dropped");
        w->Add(LT_ERR, "dropped too");
        w->setPrint(true);
        w->Add("after");
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(16), "before");
    EXPECT_EQ(lines[1].substr(16), "after");
}

TEST_F(LogWriterTest, EveryLineQueuedBeforeTheStopIsWrittenWhole) {
    constexpr int kThreads = 8, kEach = 500;
    {
        std::unique_ptr<LogWriter> w(Open());
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) w->Add("t" + std::to_string(t) + " line " + std::to_string(i));
            });
        for (auto& t : ts) t.join();
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    const std::regex form(R"(^\d\d:\d\d:\d\d\.\d{6} t(\d) line (\d+)$)");
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, form)) << l;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++);  // per-thread order kept
    }
}

// Two writers of one file (two trade objects of the same day and instance id), each with bursts larger than a
// file buffer: every line in the file is one of the lines written, whole.
TEST_F(LogWriterTest, TwoWritersOfOneFileNeverTearALine) {
    constexpr int kEach = 2000;
    auto text = [](int w, int i) { return tradetest::Text(w, i, std::string(50 + (i * 37) % 900, "ab"[w])); };
    {
        auto opener = MakeSystemLogFileOpener();
        std::unique_ptr<LogWriter> writers[2];
        for (auto& w : writers) {
            FILE* f = opener->OpenForAppend(path_);
            ASSERT_NE(f, nullptr);
            w.reset(new LogWriter(f));
        }
        std::vector<std::thread> ts;
        for (int w = 0; w < 2; ++w)
            ts.emplace_back([&, w] {
                for (int i = 0; i < kEach; ++i) writers[w]->Add(text(w, i), 2000);
            });
        for (auto& t : ts) t.join();
    }
    std::vector<std::string> texts;
    for (const std::string& l : Lines()) {
        EXPECT_TRUE(std::regex_match(l.substr(0, 15), kTime)) << l.substr(0, 120);
        texts.push_back(l.substr(std::min<std::size_t>(l.size(), 16)));
    }
    tradetest::ExpectWholeTexts(texts, kEach, text);
}

TEST(LogWriterNullFile, DropsLinesWithoutCrashing) {
    LogWriter w(nullptr);
    w.Add("nowhere");
    w.Add(LT_WARN, "nowhere");
}

// The local time of day as the C library formats it, to the microsecond.
std::string ReferenceTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    struct tm lt;
    localtime_r(&secs, &lt);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%06d", lt.tm_hour, lt.tm_min, lt.tm_sec,
                  static_cast<int>(tv.tv_usec));
    return buf;
}

// Every time lies between the reference times read just before and just after it, also after a change of
// second (the time of day is kept from one line to the next of the same second).
TEST(LogWriterNow, IsTheLocalTimeOfDayAcrossASecond) {
    const std::string first_second = ReferenceTime().substr(0, 8);
    int checked = 0, after_change = 0;
    while (after_change < 50) {
        const std::string before = ReferenceTime();
        const std::string now = LogWriter::Now();
        const std::string after = ReferenceTime();
        ASSERT_TRUE(std::regex_match(now, kTime)) << now;
        if (before <= after) {  // not across midnight
            ASSERT_LE(before, now);
            ASSERT_LE(now, after);
            ++checked;
        }
        if (after.substr(0, 8) != first_second) ++after_change;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
