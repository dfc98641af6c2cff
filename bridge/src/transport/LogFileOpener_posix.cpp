#include "LogFileOpener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Owner-only, and never through a link planted at the path (errno ELOOP then).
class PosixLogFileOpener final : public LogFileOpener {
public:
    FILE* OpenForAppend(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        ::fchmod(fd, 0600);
        FILE* f = ::fdopen(fd, "a");
        if (!f) ::close(fd);
        return f;
    }

    // Readable by others (the trace holds no order texts), never through a link planted at the path.
    FILE* OpenDaily(const std::string& path, const std::function<bool(std::time_t)>& stale) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (stale(st.st_mtime) && ::ftruncate(fd, 0) != 0)) {
            ::close(fd);
            errno = EINVAL;
            return nullptr;
        }
        FILE* f = ::fdopen(fd, "a");
        if (!f) {
            ::close(fd);
            errno = EINVAL;
        }
        return f;
    }
};

}  // namespace

std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener() { return std::make_unique<PosixLogFileOpener>(); }
