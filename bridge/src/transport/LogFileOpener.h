// Opens the session log file for appending. The trade object opens its log through this interface, so
// each platform supplies its own way of opening files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class LogFileOpener {
public:
    virtual ~LogFileOpener() = default;
    // The file at path opened for appending (created when missing, owner-only); null with errno set when it
    // cannot be opened (ELOOP: the path is a symbolic link). The caller owns the file.
    virtual FILE* OpenForAppend(const std::string& path) = 0;
};

// The system's way of opening log files.
std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener();
