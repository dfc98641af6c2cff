// Opens the bridge's own files: the session log and trace files for appending, the raw packet dumps for
// writing; writes whole blocks of lines to them; and names the current folder. The trade object and the trace
// reach the file system through this interface, so each platform supplies its own way of opening files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class LogFileOpener {
public:
    virtual ~LogFileOpener() = default;
    // The regular file at path opened for appending (created when missing, owner-only); null with errno set when
    // it cannot be opened (ELOOP: the path is a symbolic link) or is not a regular file. The caller owns the file.
    virtual FILE* OpenForAppend(const std::string& path) = 0;
    // The regular file at path opened for appending (created when missing), emptied first when stale says
    // its last write time is from an earlier day; null with errno set when it cannot be opened (ELOOP: the
    // path is a symbolic link). The caller owns the file.
    virtual FILE* OpenDaily(const std::string& path, const std::function<bool(std::time_t)>& stale) = 0;
    // The regular file at path opened for writing and emptied (created when missing, owner-only); null with
    // errno set when it cannot be opened (ELOOP: the path is a symbolic link) or is not a regular file. The
    // caller owns the file.
    virtual FILE* OpenForWrite(const std::string& path) = 0;
};

// The system's way of opening log files.
std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener();

// Writes the n bytes at data to f's file after what f itself still buffers, with one system write unless the
// system takes part of them only (then the rest follows at once), so that what another writer of the same file
// appends (another trade object or process) never lands inside them, nor over them (on Windows, where the run
// time's append is a seek and a write, writers of a shared file hold a lock of the file around each write).
// False when not all were written.
bool WriteWhole(FILE* f, const char* data, std::size_t n);

// The process's current folder as a full path; empty when it cannot be read.
std::string CurrentFolder();
