// Process-wide trace file of the bridge's data path (off by default) and the file object behind it.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "LogFileOpener.h"
#include "pyZelmar.h"

class DebugLog {
public:
    struct Date {
        unsigned int year = 0;
        unsigned int month = 0;
        unsigned int day = 0;

        Date() = default;
        explicit Date(time_t t);  // local calendar date
        Date(unsigned int y, unsigned int m, unsigned int d) : year(y), month(m), day(d) {}
        bool IsValid() const { return year != 0 && month != 0 && day != 0; }
        bool IsSameDate(const Date& o) const {
            return IsValid() && o.IsValid() && year == o.year && month == o.month && day == o.day;
        }
    };

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit DebugLog(const std::string& name_format);
    DebugLog();
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // One line: "HH:MM:SS.uuuuuu " + content + line end, flushed.
    void logit(const char* content);
    // The content unchanged, flushed.
    void writeRaw(const char* content);
    // Makes sure the file of today is open.
    bool checkFile();

    // Replaces the wall clock (dates, time prefix, file name) for tests.
    void SetClockForTesting(Clock clock);

private:
    std::chrono::system_clock::time_point now() const;

    std::string fnameFormat;
    std::string fheader;
    std::mutex flock;
    FILE* flog = nullptr;  // opened without following links
    bool link_reported_ = false;
    Date fopenDate;
    bool enableTS = true;
    bool timeStampWithoutDate = true;
    bool always_append_header = false;
    bool logEnabled = true;
    Clock clock_;
    std::unique_ptr<LogFileOpener> opener_ = MakeSystemLogFileOpener();
};

// Tracing is switched on and off by EnableDebugTrace, declared with the exported functions.
extern "C" {
// Appends msg to the day's trace file while tracing is on; null or empty texts write nothing.
void DebugTrace(const char* msg);
}

// True while tracing is on (the trace object is created first, as by a DebugTrace call): callers that build
// their text for the trace check this first, so nothing is built while tracing is off.
bool DebugTraceOn();
