#include "LogFileOpener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// fd as a FILE* of mode; null (fd closed, errno EINVAL) when that fails.
FILE* as_file(int fd, const char* mode) {
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        ::close(fd);
        errno = EINVAL;
    }
    return f;
}

// The regular file at path opened for writing (extra flags added), created with mode when missing and emptied
// when empty_it says so of its last write time; -1 with errno set otherwise. Never through a link planted at the
// path (ELOOP), and never held up by a FIFO there (O_NONBLOCK: no reader fails at once; the check refuses it).
int open_regular(const std::string& path, int flags, mode_t mode, const std::function<bool(std::time_t)>& empty_it) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | flags, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (empty_it(st.st_mtime) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The regular file at path opened owner-only (whoever made it first) for writing; emptied first when empty.
FILE* open_owner_only(const std::string& path, int flags, bool empty, const char* mode) {
    const int fd = open_regular(path, flags, 0600, [empty](std::time_t) { return empty; });
    if (fd < 0) return nullptr;
    ::fchmod(fd, 0600);
    return as_file(fd, mode);
}

// Never through a link planted at the path (errno ELOOP then); the session log and the dumps owner-only.
class PosixLogFileOpener final : public LogFileOpener {
public:
    FILE* OpenForAppend(const std::string& path) override { return open_owner_only(path, O_APPEND, false, "a"); }

    // Readable by others (the trace holds no order texts).
    FILE* OpenDaily(const std::string& path, const std::function<bool(std::time_t)>& stale) override {
        const int fd = open_regular(path, O_APPEND, 0666, stale);
        return fd < 0 ? nullptr : as_file(fd, "a");
    }

    // The dumps hold account data.
    FILE* OpenForWrite(const std::string& path) override { return open_owner_only(path, 0, true, "w"); }
};

}  // namespace

std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener() { return std::make_unique<PosixLogFileOpener>(); }

bool WriteWhole(FILE* f, const char* data, std::size_t n) {
    if (!f || std::fflush(f) != 0) return false;
    const int fd = ::fileno(f);
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string CurrentFolder() {
    std::vector<char> buf(4096);
    if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
    return buf.data();
}
