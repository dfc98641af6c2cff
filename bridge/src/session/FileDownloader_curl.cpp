#include "FileDownloader.h"

namespace {

class CurlFileDownloader final : public FileDownloader {
public:
    DownloadResult Download(const std::string& url, const std::string& dest, std::size_t max_bytes) override {
        return HttpDownloadToFile(url, dest, max_bytes);
    }
};

}  // namespace

std::unique_ptr<FileDownloader> MakeSystemFileDownloader() { return std::make_unique<CurlFileDownloader>(); }
