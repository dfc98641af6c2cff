// Trace file: line prefix, one file per day of the month, truncate-or-append rule, the process-wide switch.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "DebugLog.h"
#include "trade_support/TwoWriters.h"

namespace fs = std::filesystem;

namespace {

// Builds a clock value from local calendar fields. The microseconds are added after mktime because
// time_t is used in whole seconds: usec 120 shows up in a line prefix as .000120.
std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s, int usec) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&t)) + std::chrono::microseconds(usec);
}

// A file that does not exist reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets both times in whole seconds. A failed assertion here leaves only this helper; the calling
// test runs on.
void SetTimes(const fs::path& p, std::chrono::system_clock::time_point access,
              std::chrono::system_clock::time_point modified) {
    struct utimbuf ub;
    ub.actime = std::chrono::system_clock::to_time_t(access);
    ub.modtime = std::chrono::system_clock::to_time_t(modified);
    ASSERT_EQ(::utime(p.c_str(), &ub), 0);
}

// Gives each test its own folder and a trace whose clock reads now_ through this. A test moves
// time by assigning now_; until then it is 7 March 2026, so "%d" in the file name becomes "07".
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char tmpl[] = "/tmp/debuglog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_.reset(new DebugLog((dir_ / "trace-%d.log").string()));
        log_->SetClockForTesting([this] { return now_; });
    }
    void TearDown() override {
        // The trace goes first, so that it no longer uses the folder when that is removed.
        log_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::chrono::system_clock::time_point now_ = LocalTime(2026, 3, 7, 9, 5, 3, 120);
    std::unique_ptr<DebugLog> log_;
};

// writeRaw adds neither prefix nor line end, which is why the next prefix follows "raw" directly.
// An empty text given to logit still produces a line: the prefix, its space and the line end.
TEST_F(DebugLogTest, LinePrefixAndRawWrites) {
    log_->logit("hello");
    log_->writeRaw("raw");
    log_->logit("");
    EXPECT_EQ(ReadFile(dir_ / "trace-07.log"), "09:05:03.000120 hello\nraw09:05:03.000120 \n");
}

// The link sits exactly where the day's file would be opened. Both ways of writing are tried, and
// the refusal is looked for on standard output, which is captured for that reason.
TEST_F(DebugLogTest, LinkAtTheTracePathIsNeverFollowed) {
    const fs::path target = dir_ / "elsewhere.txt";
    {
        std::ofstream(target) << "keep\n";
    }
    fs::create_symlink(target, dir_ / "trace-07.log");
    testing::internal::CaptureStdout();
    log_->logit("hello");
    log_->writeRaw("raw");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(target), "keep\n");  // neither emptied nor appended to
    EXPECT_TRUE(fs::is_symlink(dir_ / "trace-07.log"));
    EXPECT_NE(out.find("is a symbolic link"), std::string::npos) << out;
}

// The two lines are 2 ms apart, on either side of midnight, and go through the same object: the
// day is looked at again for a later line, not just at the first one.
TEST_F(DebugLogTest, FirstLineAfterMidnightGoesToTheNewDaysFile) {
    now_ = LocalTime(2026, 3, 7, 23, 59, 59, 999000);
    log_->logit("late");
    now_ = LocalTime(2026, 3, 8, 0, 0, 0, 1000);
    log_->logit("early");
    EXPECT_EQ(ReadFile(dir_ / "trace-07.log"), "23:59:59.999000 late\n");
    EXPECT_EQ(ReadFile(dir_ / "trace-08.log"), "00:00:00.001000 early\n");
}

// File names carry only the day of the month, so trace-07.log of 7 February has the name needed on
// 7 March, and its old content must go. The third case sets the access time to today and the
// modification time to last month, which shows that only the latter decides.
TEST_F(DebugLogTest, ExistingFileIsAppendedOnlyWhenModifiedToday) {
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point access, modified;
        bool append;
    };
    const auto today = LocalTime(2026, 3, 7, 1, 0, 0, 0);
    const auto last_month = LocalTime(2026, 2, 7, 12, 0, 0, 0);
    const std::vector<Case> cases = {
        {"written_today", today, today, true},
        {"written_last_month", last_month, last_month, false},
        // Reading a file today does not make its content today's.
        {"read_today_written_last_month", today, last_month, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "trace-07.log";
        { std::ofstream(file) << "old line\n"; }
        // Comes after the stream is closed, since writing sets the modification time to the real
        // present. The log is then created anew for each case, so that it meets the file as an
        // existing one.
        SetTimes(file, c.access, c.modified);
        DebugLog log((dir_ / "trace-%d.log").string());
        log.SetClockForTesting([this] { return now_; });
        log.logit("new");
        EXPECT_EQ(ReadFile(file), std::string(c.append ? "old line\n" : "") + "09:05:03.000120 new\n");
    }
}

// The log does not create the missing folder. The first line is lost rather than queued, but the
// failure is not final: the next line tries the open again and succeeds.
TEST_F(DebugLogTest, UnopenableFileDropsTheLineAndRetriesLater) {
    DebugLog log((dir_ / "missing" / "trace-%d.log").string());
    log.SetClockForTesting([this] { return now_; });
    log.logit("dropped");
    fs::create_directory(dir_ / "missing");
    log.logit("kept");
    EXPECT_EQ(ReadFile(dir_ / "missing" / "trace-07.log"), "09:05:03.000120 kept\n");
}

// Two traces of one file (two processes tracing in the same folder on the same day), with lines longer than a
// file buffer: every line in the file is one of the lines written, whole.
TEST_F(DebugLogTest, TwoTracesOfOneFileNeverTearALine) {
    constexpr int kEach = 600;
    // Lengths jump about so that lines end at varying places in a buffer: the filler is 100
    // characters for i = 0, 1097 for i = 1, 9073 for i = 9 and 1070 for i = 10. Writer 0 fills
    // with 'a' and writer 1 with 'b', so mixed bytes show.
    auto text = [](int w, int i) { return tradetest::Text(w, i, std::string(100 + (i * 997) % 9000, "ab"[w])); };
    std::unique_ptr<DebugLog> other(new DebugLog((dir_ / "trace-%d.log").string()));
    other->SetClockForTesting([this] { return now_; });
    DebugLog* traces[2] = {log_.get(), other.get()};
    // Both open the day's file before either writes (the test's day is not the file's, which would empty it).
    for (DebugLog* t : traces) ASSERT_TRUE(t->checkFile());
    std::vector<std::thread> ts;
    for (int w = 0; w < 2; ++w)
        ts.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) traces[w]->logit(text(w, i).c_str());
        });
    for (auto& t : ts) t.join();
    // Both traces are destroyed before the file is read, so that it has its final content.
    other.reset();
    log_.reset();

    std::istringstream in(ReadFile(dir_ / "trace-07.log"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.substr(0, 16), "09:05:03.000120 ") << line.substr(0, 120);
        // The prefix is 16 characters: 8 for the time, a dot, 6 digits and a space. The min keeps
        // substr from throwing on a shorter line, which then counts as torn.
        texts.push_back(line.substr(std::min<std::size_t>(line.size(), 16)));
    }
    tradetest::ExpectWholeTexts(texts, kEach, text);
}

// The process-wide trace writes to a relative file name, so the test moves into an empty folder,
// where a file that should not exist is easy to notice.
TEST(DebugTraceGlobal, SwitchEmptyTextsAndFileName) {
    char tmpl[] = "/tmp/debugtrace-%-XXXXXX";  // a percent sign in the directory is not a date field
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir);

    EnableDebugTrace(false);
    for (int i = 0; i < 5; ++i) DebugTrace("tracing is off");
    DebugTrace(nullptr);
    EXPECT_TRUE(fs::is_empty(dir));

    EnableDebugTrace(true);
    // Unlike logit, DebugTrace ignores an empty text: with tracing on, neither it nor a null
    // pointer even creates the file.
    DebugTrace("");
    DebugTrace(nullptr);
    EXPECT_TRUE(fs::is_empty(dir));
    DebugTrace("traced line");
    EnableDebugTrace(false);
    DebugTrace("after switching off");

    // This trace runs on the real clock, so the expected name is built from today's local day,
    // padded to two digits.
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    char name[64];
    std::snprintf(name, sizeof(name), "pyZelmar_DEBUG-%02d.log", lt.tm_mday);
    const std::string content = ReadFile(dir / name);
    EXPECT_NE(content.find(" traced line\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("after switching off"), std::string::npos);
    EXPECT_EQ(content.find("tracing is off"), std::string::npos);

    // Leaves the folder before deleting it; otherwise later tests would run in a working directory
    // that is gone.
    fs::current_path(old_cwd);
    fs::remove_all(dir);
}

// Loads the built library as a foreign program would and looks names up through its handle, so the
// DebugTrace linked into the test program does not count. The mangled name stands for
// PushClient::Connect(), which must stay hidden as well.
TEST(SharedLibrary, ExportsTheTraceSwitchByName) {
    void* h = dlopen(ZELMARLINK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto enable = reinterpret_cast<void (*)(bool)>(dlsym(h, "EnableDebugTrace"));
    ASSERT_NE(enable, nullptr);
    enable(false);
    EXPECT_EQ(dlsym(h, "DebugTrace"), nullptr);  // internal
    EXPECT_EQ(dlsym(h, "_ZN10PushClient7ConnectEv"), nullptr);
    dlclose(h);
}

}  // namespace
