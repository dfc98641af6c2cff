#include "LogWriter.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <ctime>
#include <sys/time.h>

#include "LogFileOpener.h"

namespace {
constexpr int kDefaultLineSize = 500;
constexpr int kGatherMicros = 1000;  // longest delay a line waits for others to share its write
constexpr std::size_t kMaxWriteBytes = 1 << 20;  // lines gathered into one write, unless one line is longer
constexpr std::size_t kKeptBlockBytes = 64 * 1024;  // the write block's room kept from one batch to the next
}

LogWriter::LogWriter(FILE* fd) : _FD(fd), TERMINATED(false), PRINT(true) { Init(); }

LogWriter::~LogWriter() { stop(); }

void LogWriter::Init() { writeThread = std::thread(&LogWriter::EntryPoint, this); }

void LogWriter::EntryPoint(LogWriter* self) { self->DoWork(); }

void LogWriter::stop() {
    {
        std::lock_guard<std::mutex> lk(locker);
        TERMINATED = true;
        PRINT.store(false);
    }
    cond.notify_all();
    if (writeThread.joinable()) writeThread.join();
    if (_FD) {
        std::fclose(_FD);
        _FD = nullptr;
    }
}

void LogWriter::DoWork() {
    std::queue<char*> batch;
    std::string block;
    for (;;) {
        bool stopping;
        {
            std::unique_lock<std::mutex> lk(locker);
            waiting = true;
            cond.wait(lk, [this] { return !writeBuffer.empty() || TERMINATED; });
            waiting = false;
            if (writeBuffer.empty()) return;
            stopping = TERMINATED;
        }
        // Let a burst of lines gather (the callers do not signal meanwhile), then take them all.
        if (!stopping) std::this_thread::sleep_for(std::chrono::microseconds(kGatherMicros));
        {
            std::lock_guard<std::mutex> lk(locker);
            std::swap(batch, writeBuffer);
        }
        // Every line queued so far, in writes of whole lines only (another writer of the same file appends
        // between two writes, never inside one): the file is up to date whenever the queue runs empty.
        block.clear();
        while (!batch.empty()) {
            char* line = batch.front();
            batch.pop();
            const std::size_t len = std::strlen(line);
            if (!block.empty() && block.size() + len + 1 > kMaxWriteBytes) {
                WriteWhole(_FD, block.data(), block.size());
                block.clear();
            }
            block.append(line, len);
            block.push_back('\n');
            delete[] line;
        }
        if (!block.empty()) WriteWhole(_FD, block.data(), block.size());
        // The room of an ordinary batch is kept for the next one; a burst's is given back.
        if (block.capacity() > kKeptBlockBytes) std::string().swap(block);
    }
}

namespace {

void two_digits(char* out, int v) {
    out[0] = static_cast<char>('0' + v / 10 % 10);
    out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

void LogWriter::FormatNow(char out[kTimeLen]) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Every line of a second has the same local time of day: each thread keeps the one it formatted last.
    thread_local time_t cached_secs = -1;
    thread_local char cached_hms[8];
    if (tv.tv_sec != cached_secs) {
        time_t secs = tv.tv_sec;
        struct tm lt;
        localtime_r(&secs, &lt);
        two_digits(cached_hms, lt.tm_hour);
        cached_hms[2] = ':';
        two_digits(cached_hms + 3, lt.tm_min);
        cached_hms[5] = ':';
        two_digits(cached_hms + 6, lt.tm_sec);
        cached_secs = tv.tv_sec;
    }
    std::memcpy(out, cached_hms, sizeof(cached_hms));
    out[8] = '.';
    long usec = static_cast<long>(tv.tv_usec);
    for (int i = kTimeLen - 1; i > 8; --i) {
        out[i] = static_cast<char>('0' + usec % 10);
        usec /= 10;
    }
}

std::string LogWriter::Now() {
    char buf[kTimeLen];
    FormatNow(buf);
    return std::string(buf, kTimeLen);
}

std::string LogWriter::LogType2String(LogType type) {
    switch (type) {
        case LT_INFO: return "[INFO]";
        case LT_WARN: return "[WARN]";
        case LT_ERR: return "[ERROR]";
        case LT_DEBUG: return "[DEBUG]";
    }
    return "";
}

void LogWriter::push(char* line) {
    bool wake;
    {
        std::lock_guard<std::mutex> lk(locker);
        if (TERMINATED) {
            delete[] line;
            return;
        }
        wake = waiting && writeBuffer.empty();
        writeBuffer.push(line);
    }
    // Only a worker that waits for an empty queue needs the signal; a busy one takes this line with the rest.
    if (wake) cond.notify_one();
}

void LogWriter::Add(std::string msg) { Add(std::move(msg), kDefaultLineSize); }

// "time tag message" (no tag when it is null) in a line of at most size - 1 bytes and its terminating zero; the
// message counts up to its first zero byte.
char* LogWriter::MakeLine(const char* tag, const std::string& msg, int size) {
    const std::size_t room = static_cast<std::size_t>(size < 1 ? 1 : size);
    char* line = new char[room];
    std::size_t used = 0;
    auto put = [&](const char* text, std::size_t len) {
        len = std::min(len, room - 1 - used);
        std::memcpy(line + used, text, len);
        used += len;
    };
    char time[kTimeLen];
    FormatNow(time);
    put(time, kTimeLen);
    if (tag) {
        put(" ", 1);
        put(tag, std::strlen(tag));
    }
    put(" ", 1);
    put(msg.c_str(), std::strlen(msg.c_str()));
    line[used] = 0;
    return line;
}

void LogWriter::Add(std::string msg, int iSize) {
    if (!PRINT.load()) return;
    push(MakeLine(nullptr, msg, iSize));
}

void LogWriter::Add(LogType type, std::string msg) { Add(type, std::move(msg), kDefaultLineSize); }

void LogWriter::Add(LogType type, std::string msg, int iSize) {
    if (!PRINT.load()) return;
    push(MakeLine(LogType2String(type).c_str(), msg, iSize));
}

void LogWriter::setPrint(bool print) { PRINT.store(print); }
