// Asynchronous line writer over one open log file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <queue>
#include <string>
#include <thread>

enum LogType : int { LT_INFO = 0, LT_WARN = 1, LT_ERR = 2, LT_DEBUG = 3 };

class LogWriter {
public:
    // Takes ownership of fd (closed when the writer stops). A null fd makes the writer drop every line.
    explicit LogWriter(FILE* fd);
    virtual ~LogWriter();

    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // "time message", at most 499 bytes (or iSize - 1).
    void Add(std::string msg);
    void Add(std::string msg, int iSize);
    // "time [TAG] message".
    void Add(LogType type, std::string msg);
    void Add(LogType type, std::string msg, int iSize);
    void setPrint(bool print);

    static std::string LogType2String(LogType type);
    // Local time "%02d:%02d:%02d.%06d".
    static std::string Now();
    static constexpr int kTimeLen = 15;
    // The same in out, without a terminating zero.
    static void FormatNow(char out[kTimeLen]);

private:
    static char* MakeLine(const char* tag, const std::string& msg, int size);
    void Init();
    static void EntryPoint(LogWriter* self);
    void DoWork();
    void push(char* line);
    void stop();

    FILE* _FD;
    std::thread writeThread;
    std::mutex locker;
    std::condition_variable cond;
    std::queue<char*> writeBuffer;
    bool TERMINATED;
    bool waiting = false;  // the worker waits for an empty queue (guarded by locker)
    std::atomic<bool> PRINT;
};
