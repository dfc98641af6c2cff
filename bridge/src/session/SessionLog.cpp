/*
 * Writes session lines to a dated log file through a LogWriter that CreateLogWriter replaces and
 * WLog feeds, both under log_lock_. CreateLogWriter drops the old writer, builds the name, makes
 * sure of the folder, opens the file and only then installs a new writer, so a failed step leaves
 * the log off until a later call succeeds. The date is taken at opening, so the file name does not
 * change at midnight.
 */
#include "SessionLog.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Flavour.h"
#include "TextUtil.h"

SessionLog::SessionLog() : opener_(MakeSystemLogFileOpener()) {}

SessionLog::~SessionLog() {
    std::lock_guard<std::mutex> g(log_lock_);
    _lwLog.reset();  // queued lines are written, the file closed
}

std::string SessionLog::FormatSystemTime(int aType, const struct tm& lt, unsigned ms) {
    char buf[64];
    switch (aType) {
        case 1:
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
            return buf;
        case 2:
            // The remainder keeps the last field at three digits: 5 March 2024, 07:08:09 and 7 ms
            // give "20240305070809007".
            std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03u", lt.tm_year + 1900,
                          lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms % 1000);
            return buf;
        case 3:
            std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", lt.tm_year + 1900,
                          lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
            return buf;
        default:
            return "";
    }
}

std::string SessionLog::GetSystemTime(int aType) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm lt {};
    localtime_r(&t, &lt);
    return FormatSystemTime(aType, lt, static_cast<unsigned>(tv.tv_usec / 1000));
}

// aCheckStr is the ending that spares a path the added "/": "logs" and "a.log" with "/" give
// "logs/a.log". aDefaultPath is joined as it stands, so it must bring its own slash.
std::string SessionLog::FilePathProcesser(std::string aPath, std::string aFileName, std::string aCheckStr,
                                          std::string aDefaultPath) {
    std::string folder;
    if (aPath.empty()) {
        folder = aDefaultPath;
    } else {
        folder = aPath;
        if (!CheckStringEndText(folder, aCheckStr)) folder += "/";
    }
    return folder + aFileName;
}

int SessionLog::CheckFolderIsExist(std::string aPath) {
    struct stat st {};
    if (::stat(aPath.c_str(), &st) == 0) return 0;
    const Flavour& f = BuildFlavour();
    std::cout << f.log_folder_missing << aPath << ")" << std::endl;
    // mkdir makes one level only, so a missing parent folder also ends in -1.
    int rc = ::mkdir(aPath.c_str(), 0777) == 0 ? 0 : -1;
    std::cout << (rc == 0 ? f.log_folder_created : f.log_folder_failed) << rc << ")" << std::endl;
    return rc;
}

void SessionLog::CreateLogWriter(std::string aLogPath, std::string iid) {
    std::lock_guard<std::mutex> g(log_lock_);
    // The old writer goes first, so its queued lines are written and its file closed before the
    // same path may be opened again.
    _lwLog.reset();
    // Instance ids become part of file names: letters, digits, '_', '.', '-' only.
    if (!iid.empty() && !IsNameText(iid)) iid.clear();
    std::string name = "Zelmar." + GetSystemTime(1) + (iid.empty() ? "" : "-" + iid) + ".log";
    std::string full = FilePathProcesser(aLogPath, name, "/", "./log/");
    std::cout << "* [CreateLogWriter] " << full << std::endl;
    std::string folder = aLogPath.empty() ? "./log/" : aLogPath;
    if (CheckFolderIsExist(folder) == -1) {
        std::cout << "* [CreateLogWriter] session log off: the folder cannot be created (" << folder
                  << ")" << std::endl;
        return;
    }
    // The log holds every order text: owner-only, and never written through a link planted at its path.
    errno = 0;
    // errno was cleared just before, so an ELOOP seen below cannot be left over from an earlier
    // call.
    FILE* f = opener_->OpenForAppend(full);
    if (!f && errno == ELOOP) {
        std::cout << "* [CreateLogWriter] session log off: the path is a symbolic link (" << full << ")"
                  << std::endl;
        return;
    }
    if (!f) {
        std::cout << "* [CreateLogWriter] session log off: the file cannot be opened (" << full << ")"
                  << std::endl;
        return;
    }
    _lwLog = std::make_unique<LogWriter>(f);
    _lwLog->setPrint(true);
    const std::string bar(44, '_');
    _lwLog->Add(bar);
    _lwLog->Add("");
    _lwLog->Add("  Zelmar ");
    _lwLog->Add(bar);
}

void SessionLog::SetLogPath(std::string aPath) {
    const std::string path = aPath.empty() ? "./log/" : aPath;
    {
        // The lock must end with this block: CreateLogWriter takes the same non-recursive mutex,
        // and holding it across that call would deadlock.
        std::lock_guard<std::mutex> g(log_lock_);
        G_LogPath = path;
    }
    CreateLogWriter(path, "");
}

bool SessionLog::HasSessionLog() {
    std::lock_guard<std::mutex> g(log_lock_);
    return _lwLog != nullptr;
}

void SessionLog::WLog(const std::string& aMsg) {
    if (!G_IsUseLog.load()) return;
    // strlen stops at the first NUL, so the length can be smaller than aMsg.size().
    std::size_t len = std::strlen(aMsg.c_str());
    std::lock_guard<std::mutex> g(log_lock_);
    if (_lwLog) _lwLog->Add(aMsg, static_cast<int>(len + 17));
}
