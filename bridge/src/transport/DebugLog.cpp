/*
 * Writes a debug trace to a file in the current folder, switched on and off for the whole process.
 * DebugTrace creates one shared log on its first call and hands it each non-empty message while
 * the switch is on. The log opens its file lazily: a write takes the object's lock, lets checkFile
 * roll over to the day's file, then appends. The name is a strftime pattern expanded at each
 * opening, so the date picks the file.
 */
#include "DebugLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Off at start, so messages are dropped until EnableDebugTrace(true).
std::atomic<bool> g_DebugMode{false};
DebugLog* g_dbgLog = nullptr;
std::mutex g_objLock;
// Lets DebugTraceOn skip g_objLock once the log exists.
std::atomic<bool> g_created{false};

struct tm local_tm(std::chrono::system_clock::time_point tp, long* usec_out) {
    const auto since = tp.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
    // Casts truncate toward zero, so a time before the epoch leaves a negative remainder: -0.25 s
    // gives 0 s and -250000 us, turned here into -1 s and 750000 us.
    if (usec < 0) {
        usec += 1000000;
        secs -= std::chrono::seconds(1);
    }
    time_t t = static_cast<time_t>(secs.count());
    struct tm lt;
    localtime_r(&t, &lt);
    if (usec_out) *usec_out = static_cast<long>(usec);
    return lt;
}

// A directory name is literal text inside the strftime pattern.
std::string escape_percent(const std::string& s) {
    // Doubling keeps the folder intact: "/a%d" becomes "/a%%d", which strftime turns back into
    // "/a%d" instead of inserting the day.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

DebugLog::Date::Date(time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    year = static_cast<unsigned int>(lt.tm_year + 1900);
    month = static_cast<unsigned int>(lt.tm_mon + 1);
    day = static_cast<unsigned int>(lt.tm_mday);
}

DebugLog::DebugLog(const std::string& name_format)
    : fnameFormat(name_format.empty() ? std::string("DebugLog.log") : name_format) {}

DebugLog::DebugLog() : DebugLog(std::string()) {}

DebugLog::~DebugLog() {
    if (flog) std::fclose(flog);
}

void DebugLog::SetClockForTesting(Clock clock) {
    // The write methods call now() under this same lock, so the clock can't change in the middle
    // of a write.
    std::lock_guard<std::mutex> lk(flock);
    clock_ = std::move(clock);
}

std::chrono::system_clock::time_point DebugLog::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

// Call with flock held. True means flog is open for today's date.
bool DebugLog::checkFile() {
    const auto tp = now();
    const Date today(std::chrono::system_clock::to_time_t(tp));
    if (!fopenDate.IsSameDate(today) && flog) {
        std::fclose(flog);
        flog = nullptr;
    }
    if (flog) return true;

    struct tm lt = local_tm(tp, nullptr);
    char name[1025];
    const size_t n = std::strftime(name, sizeof(name), fnameFormat.c_str(), &lt);
    // Zero means the expanded name did not fit, and the buffer's contents are then unspecified.
    if (n == 0) return false;

    // Never through a link planted at the path (it would write, or empty, the link's target). A file left from
    // an earlier month is emptied; one written today is appended to.
    errno = 0;
    flog = opener_->OpenDaily(name, [&today](time_t modified) { return !Date(modified).IsSameDate(today); });
    if (!flog) {
        // errno was cleared before the opening, so an old ELOOP can't trigger this message. It is
        // printed once per object, though each later write tries the opening again.
        if (errno == ELOOP && !link_reported_) {
            link_reported_ = true;
            std::printf("* [DebugTrace] trace off: %s is a symbolic link\n", name);
            std::fflush(stdout);
        }
        return false;
    }
    fopenDate = today;
    // Written at each opening, so a file reopened on the same day gets the header again.
    if (always_append_header && !fheader.empty()) {
        const std::string line = fheader + "\n";
        WriteWhole(flog, line.data(), line.size());
    }
    return true;
}

void DebugLog::logit(const char* content) {
    if (!logEnabled || !content) return;
    std::lock_guard<std::mutex> lk(flock);
    if (!checkFile()) return;
    // One write per line: another trace of the same file (another process) appends before or after it, never
    // inside it.
    std::string line;
    if (enableTS) {
        long usec = 0;
        struct tm lt = local_tm(now(), &usec);
        // The longer form takes 27 characters plus the terminator; microseconds are zero-padded,
        // so 450 prints as .000450.
        char prefix[48];
        if (timeStampWithoutDate)
            std::snprintf(prefix, sizeof(prefix), "%02u:%02u:%02u.%06u ", static_cast<unsigned>(lt.tm_hour),
                          static_cast<unsigned>(lt.tm_min), static_cast<unsigned>(lt.tm_sec),
                          static_cast<unsigned>(usec));
        else
            std::snprintf(prefix, sizeof(prefix), "%04u-%02u-%02u %02u:%02u:%02u.%06u ",
                          static_cast<unsigned>(lt.tm_year + 1900), static_cast<unsigned>(lt.tm_mon + 1),
                          static_cast<unsigned>(lt.tm_mday), static_cast<unsigned>(lt.tm_hour),
                          static_cast<unsigned>(lt.tm_min), static_cast<unsigned>(lt.tm_sec),
                          static_cast<unsigned>(usec));
        line = prefix;
    }
    line += content;
    line += '\n';
    WriteWhole(flog, line.data(), line.size());
}

// Adds neither timestamp nor newline; the caller supplies any line ending.
void DebugLog::writeRaw(const char* content) {
    if (!logEnabled || !content) return;
    std::lock_guard<std::mutex> lk(flock);
    if (!checkFile()) return;
    WriteWhole(flog, content, std::strlen(content));
}

bool DebugTraceOn() {
    // A null message creates the log without writing or opening a file.
    if (!g_created.load()) DebugTrace(nullptr);
    return g_DebugMode.load();
}

extern "C" void EnableDebugTrace(bool enabled) { g_DebugMode.store(enabled); }

extern "C" void DebugTrace(const char* msg) {
    DebugLog* log;
    {
        std::lock_guard<std::mutex> lk(g_objLock);
        if (!g_dbgLog) {
            std::error_code ec;
            const std::filesystem::path cwd = std::filesystem::current_path(ec);
            std::string dir = ec ? std::string(".") : cwd.string();
            // The folder is fixed at this first call, so a later change of directory doesn't move
            // the trace. Only the folder is escaped; %d must stay live for strftime.
            g_dbgLog = new DebugLog(escape_percent(dir) + "/pyZelmar_DEBUG-%d.log");
            g_created.store(true);
        }
        // Usable after the lock is released because the log is never deleted or replaced.
        log = g_dbgLog;
    }
    if (!msg || !*msg || !g_DebugMode.load()) return;
    log->logit(msg);
}
