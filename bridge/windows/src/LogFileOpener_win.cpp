// The Windows log-file opener. A session log is opened for appending with no sharing for writers, so a second
// trade object (or another program) that names the same file gets no file, never a shared or null one.
// Readers may still look at the log while it is written. The daily trace is shared like its Linux form.
// Neither is opened through a link planted at the path (errno ELOOP then).
#include "LogFileOpener.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>

namespace {

class WinLogFileOpener final : public LogFileOpener {
public:
    FILE* OpenForAppend(const std::string& path) override {
        HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            errno = (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) ? EBUSY : EACCES;
            return nullptr;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(h);
            return nullptr;
        }
        FILE* f = ::_fdopen(fd, "ab");
        if (!f) ::_close(fd);  // closes the handle too
        return f;
    }

    FILE* OpenDaily(const std::string& path, const std::function<bool(std::time_t)>& stale) override {
        HANDLE h = ::CreateFileA(path.c_str(), FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            errno = EACCES;
            return nullptr;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            ::CloseHandle(h);
            errno = link ? ELOOP : EINVAL;
            return nullptr;
        }
        if (stale(UnixTime(info.ftLastWriteTime)) &&
            (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !::SetEndOfFile(h))) {
            ::CloseHandle(h);
            errno = EINVAL;
            return nullptr;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(h);
            errno = EINVAL;
            return nullptr;
        }
        FILE* f = ::_fdopen(fd, "ab");
        if (!f) {
            ::_close(fd);  // closes the handle too
            errno = EINVAL;
        }
        return f;
    }

private:
    // A file time (100 ns steps since 1601) in seconds since 1970.
    static std::time_t UnixTime(const FILETIME& ft) {
        const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        constexpr uint64_t kEpochTicks = 116444736000000000ULL;
        return ticks < kEpochTicks ? 0 : static_cast<std::time_t>((ticks - kEpochTicks) / 10000000ULL);
    }
};

}  // namespace

std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener() { return std::make_unique<WinLogFileOpener>(); }
