// The Windows log-file opener: the file is opened for appending with no sharing for writers, so a second
// trade object (or another program) that names the same file gets no file, never a shared or null one.
// Readers may still look at the log while it is written.
#include "LogFileOpener.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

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
};

}  // namespace

std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener() { return std::make_unique<WinLogFileOpener>(); }
