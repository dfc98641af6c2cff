// Fetches a file (error texts, product files) onto the local disk. The trade object downloads through this
// interface, so each platform supplies its own downloader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "HttpDownload.h"

class FileDownloader {
public:
    virtual ~FileDownloader() = default;
    // Fetches url into dest; dest keeps its earlier content unless the result is ok. A body longer than
    // max_bytes (0: no limit) fails the download.
    virtual DownloadResult Download(const std::string& url, const std::string& dest, std::size_t max_bytes = 0) = 0;
};

// The system's downloader (HttpDownloadToFile).
std::unique_ptr<FileDownloader> MakeSystemFileDownloader();
