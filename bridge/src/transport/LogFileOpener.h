// Opens the session log and trace files for appending. The trade object and the trace open their files
// through this interface, so each platform supplies its own way of opening files.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class LogFileOpener {
public:
    virtual ~LogFileOpener() = default;
    // The file at path opened for appending (created when missing, owner-only); null with errno set when it
    // cannot be opened (ELOOP: the path is a symbolic link). The caller owns the file.
    virtual FILE* OpenForAppend(const std::string& path) = 0;
    // The regular file at path opened for appending (created when missing), emptied first when stale says
    // its last write time is from an earlier day; null with errno set when it cannot be opened (ELOOP: the
    // path is a symbolic link). The caller owns the file.
    virtual FILE* OpenDaily(const std::string& path, const std::function<bool(std::time_t)>& stale) = 0;
};

// The system's way of opening log files.
std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener();
