// The trade object's session log: the day's log file (owner-only, opened through the log-file opener), the
// switch that turns logging off, and the names and times it writes.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "LogFileOpener.h"
#include "LogWriter.h"

class SessionLog {
public:
    SessionLog();
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // (Re)opens the log "Zelmar.<date>[-iid].log" in aLogPath ("./log/" when empty); an iid that is not a plain
    // name is left out. The log stays off when the folder or the file cannot be made.
    void CreateLogWriter(std::string aLogPath, std::string iid);
    // Reopens the log in aPath ("./log/" when empty) without an instance id.
    void SetLogPath(std::string aPath);
    bool HasSessionLog();
    // Queues one line while logging is on.
    void WLog(const std::string& aMsg);
    void IsUseLog(bool aIsUse) { G_IsUseLog.store(aIsUse); }
    bool LogEnabled() const { return G_IsUseLog.load(); }

    static std::string FilePathProcesser(std::string aPath, std::string aFileName, std::string aCheckStr,
                                         std::string aDefaultPath);
    static int CheckFolderIsExist(std::string aPath);
    static std::string GetSystemTime(int aType);
    // The same texts for a given local time and milliseconds.
    static std::string FormatSystemTime(int aType, const struct tm& lt, unsigned ms);

private:
    std::mutex log_lock_;  // the writer: replacement and hand-over of lines
    std::unique_ptr<LogWriter> _lwLog;
    std::string G_LogPath;  // the folder SetLogPath chose
    std::atomic<bool> G_IsUseLog{true};
    std::unique_ptr<LogFileOpener> opener_;
};
