/*
 * Writes text to a log file whose name comes from a strftime pattern, so the target can change
 * with the local date. Each write takes the object's lock, has checkFile supply an open stream for
 * the current day, then writes and flushes before unlocking. DebugTrace feeds one shared log,
 * created on its first call with the working directory of that moment, and passes messages on only
 * while the global switch is on.
 */
#include "DebugLog.h"

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_DebugMode{false};
DebugLog* g_dbgLog = nullptr;
std::mutex g_objLock;

struct tm local_tm(std::chrono::system_clock::time_point tp, long* usec_out) {
    const auto since = tp.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
    // The casts round towards zero, so a time before the epoch leaves a negative remainder: -0.25
    // s gives 0 s and -250000, which becomes -1 s and 750000.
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
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out += c;
        // "/tmp/a%d" becomes "/tmp/a%%d", which strftime turns back into "/tmp/a%d".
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

void DebugLog::SetClockForTesting(Clock clock) {
    std::lock_guard<std::mutex> lk(flock);
    clock_ = std::move(clock);
}

// Call with flock held, because SetClockForTesting replaces clock_ under that lock.
std::chrono::system_clock::time_point DebugLog::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool DebugLog::checkFile() {
    const auto tp = now();
    const Date today(std::chrono::system_clock::to_time_t(tp));
    // A new day closes the stream, which forces the name to be built again. If opening then fails,
    // the next write retries.
    if (!fopenDate.IsSameDate(today) && flog.is_open()) flog.close();
    if (flog.is_open()) return true;

    struct tm lt = local_tm(tp, nullptr);
    char name[1025];
    const size_t n = std::strftime(name, sizeof(name), fnameFormat.c_str(), &lt);
    // Zero means the name did not fit, and the buffer contents are then unspecified.
    if (n == 0) return false;

    // Truncate a file left from an earlier month; keep appending to one written today.
    std::ios::openmode mode = std::ios::out | std::ios::trunc;
    struct stat st;
    // With a fixed name such as DebugLog.log, the first write of a new day empties the file.
    if (::stat(name, &st) == 0) {
        const Date modified(st.st_mtime);
        if (modified.IsSameDate(today)) mode = std::ios::out | std::ios::app;
    }
    flog.open(name, mode);
    if (!flog.is_open()) return false;
    fopenDate = today;
    if (always_append_header && !fheader.empty()) {
        flog << fheader << '\n';
        flog.flush();
    }
    return true;
}

void DebugLog::logit(const char* content) {
    if (!logEnabled || !content) return;
    std::lock_guard<std::mutex> lk(flock);
    if (!checkFile()) return;
    if (enableTS) {
        long usec = 0;
        struct tm lt = local_tm(now(), &usec);
        // The longer form needs 27 characters plus the terminator.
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
        flog << prefix;
    }
    flog << content << '\n';
    flog.flush();
}

// Adds neither timestamp nor newline, so a caller can build one line from several calls.
void DebugLog::writeRaw(const char* content) {
    if (!logEnabled || !content) return;
    std::lock_guard<std::mutex> lk(flock);
    if (!checkFile()) return;
    flog << content;
    flog.flush();
}

extern "C" void EnableDebugTrace(bool enabled) { g_DebugMode.store(enabled); }

extern "C" void DebugTrace(const char* msg) {
    DebugLog* log;
    {
        std::lock_guard<std::mutex> lk(g_objLock);
        if (!g_dbgLog) {
            char cwd[1025];
            std::string dir = ::getcwd(cwd, sizeof(cwd)) ? std::string(cwd) : std::string(".");
            g_dbgLog = new DebugLog(escape_percent(dir) + "/pyZelmar_DEBUG-%d.log");
        }
        // The object is never deleted or replaced, so the pointer stays valid after g_objLock is
        // released and file writes do not hold that lock.
        log = g_dbgLog;
    }
    if (!msg || !*msg || !g_DebugMode.load()) return;
    log->logit(msg);
}
