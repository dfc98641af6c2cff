// The Windows log-file opener. A session log is opened for appending with no sharing for writers, so a second
// trade object (or another program) that names the same file gets no file, never a shared or null one.
// Readers may still look at the log while it is written. The daily trace is shared like its Linux form. No file
// is opened through a link planted at the path (errno ELOOP then), and only regular files are opened.
#include "LogFileOpener.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

class WinLogFileOpener final : public LogFileOpener {
public:
    FILE* OpenForAppend(const std::string& path) override {
        HANDLE h = OpenRegular(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                               [](std::time_t) { return false; });
        return h == INVALID_HANDLE_VALUE ? nullptr : AsFile(h, _O_APPEND | _O_WRONLY | _O_BINARY, "ab");
    }

    FILE* OpenDaily(const std::string& path, const std::function<bool(std::time_t)>& stale) override {
        HANDLE h = OpenRegular(path, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, stale);
        return h == INVALID_HANDLE_VALUE ? nullptr : AsFile(h, _O_APPEND | _O_WRONLY | _O_BINARY, "ab");
    }

    // Readers may look at a dump while it is written; a second writer gets no file. The file keeps the folder's
    // permissions (Windows has no owner-only mode bits).
    FILE* OpenForWrite(const std::string& path) override {
        HANDLE h = OpenRegular(path, FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                               [](std::time_t) { return true; });
        return h == INVALID_HANDLE_VALUE ? nullptr : AsFile(h, _O_WRONLY | _O_BINARY, "wb");
    }

private:
    // The regular file at path opened with access and share (created when missing) and emptied when empty_it
    // says so of its last write time; INVALID_HANDLE_VALUE with errno set otherwise (EBUSY: another writer holds
    // it; ELOOP: a link or other reparse point sits at the path, which is opened itself and never followed).
    static HANDLE OpenRegular(const std::string& path, DWORD access, DWORD share,
                              const std::function<bool(std::time_t)>& empty_it) {
        HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            errno = (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) ? EBUSY : EACCES;
            return INVALID_HANDLE_VALUE;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            ::CloseHandle(h);
            errno = link ? ELOOP : EINVAL;
            return INVALID_HANDLE_VALUE;
        }
        if (empty_it(UnixTime(info.ftLastWriteTime)) &&
            (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !::SetEndOfFile(h))) {
            ::CloseHandle(h);
            errno = EINVAL;
            return INVALID_HANDLE_VALUE;
        }
        return h;
    }

    // h as a FILE* of mode (flags the run time's); null (h closed, errno EINVAL) when that fails.
    static FILE* AsFile(HANDLE h, int flags, const char* mode) {
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
        if (fd < 0) {
            ::CloseHandle(h);
            errno = EINVAL;
            return nullptr;
        }
        FILE* f = ::_fdopen(fd, mode);
        if (!f) {
            ::_close(fd);  // closes the handle too
            errno = EINVAL;
        }
        return f;
    }

    // A file time (100 ns steps since 1601) in seconds since 1970.
    static std::time_t UnixTime(const FILETIME& ft) {
        const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        constexpr uint64_t kEpochTicks = 116444736000000000ULL;
        return ticks < kEpochTicks ? 0 : static_cast<std::time_t>((ticks - kEpochTicks) / 10000000ULL);
    }
};

}  // namespace

std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener() { return std::make_unique<WinLogFileOpener>(); }

namespace {

// The byte that writers of one file lock around each write: far past any real end of file, so that the lock
// (binding on Windows) never stands in the way of a reader.
constexpr DWORD kWriteLockOffsetHigh = 0xFFFFFFF0u;

// Holds the write lock of a file that other writers share (the daily trace): the run time appends by seeking to
// the end and then writing, and two writers doing that at once write over each other's lines. Where the lock
// cannot be taken (a handle without write access to the data, such as the session log's, whose writer is alone
// anyway), the write goes on without it.
class WriteLock {
public:
    explicit WriteLock(HANDLE h) : _h(h) {
        _ov.OffsetHigh = kWriteLockOffsetHigh;
        _held = h != INVALID_HANDLE_VALUE && ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &_ov) != 0;
    }
    ~WriteLock() {
        if (_held) ::UnlockFileEx(_h, 0, 1, 0, &_ov);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    HANDLE _h;
    OVERLAPPED _ov{};
    bool _held = false;
};

}  // namespace

bool WriteWhole(FILE* f, const char* data, std::size_t n) {
    if (!f || std::fflush(f) != 0) return false;
    const int fd = ::_fileno(f);
    WriteLock lock(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    while (n > 0) {
        const unsigned part = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        const int w = ::_write(fd, data, part);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string CurrentFolder() {
    std::string folder(MAX_PATH, '\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD n = ::GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), &folder[0]);
        if (n == 0) return "";
        if (n < folder.size()) {
            folder.resize(n);
            return folder;
        }
        folder.assign(n, '\0');  // n counts the closing NUL: room for it now
    }
    return "";
}
