#include "LogFileOpener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

}  // namespace

std::unique_ptr<LogFileOpener> MakeSystemLogFileOpener() { return std::make_unique<PosixLogFileOpener>(); }
