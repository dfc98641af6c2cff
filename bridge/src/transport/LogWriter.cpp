#include "LogWriter.h"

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

std::string LogWriter::Now() {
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

void LogWriter::Add(std::string msg, int iSize) {
    if (!PRINT.load()) return;
    if (iSize < 1) iSize = 1;
    char* line = new char[static_cast<size_t>(iSize)];
    std::snprintf(line, static_cast<size_t>(iSize), "%s %s", Now().c_str(), msg.c_str());
    push(line);
}

void LogWriter::Add(LogType type, std::string msg) { Add(type, std::move(msg), kDefaultLineSize); }

void LogWriter::Add(LogType type, std::string msg, int iSize) {
    if (!PRINT.load()) return;
    if (iSize < 1) iSize = 1;
    char* line = new char[static_cast<size_t>(iSize)];
    std::snprintf(line, static_cast<size_t>(iSize), "%s %s %s", Now().c_str(), LogType2String(type).c_str(),
                  msg.c_str());
    push(line);
}

void LogWriter::setPrint(bool print) { PRINT.store(print); }
