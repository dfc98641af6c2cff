// The product files a trade object fetches from its server's download folder, and the downloader it fetches
// them (and the error texts) with.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "FileDownloader.h"

class ProductFiles {
public:
    ProductFiles();

    // Replace the downloader (before the server is set; the object keeps it).
    void SetFileDownloader(std::unique_ptr<FileDownloader> downloader);
    FileDownloader& Downloader() { return *downloader_; }
    // Sets the download folder of host ("http://<host>/Quote/"); none when the host text cannot form an address.
    void SetServer(const std::string& host);
    std::string GetDownLoadUrl();

    // Fetches loadfile (an http address) into savefile; false when there is no address or the fetch failed.
    // Writes the two lines of the request, then "...ok!" or one failure line: the flavour's line for a request
    // without address, the downloader's own when it wrote one, else a line with the downloader's error.
    bool DownLoadZIPFile(std::string loadfile, std::string savefile);
    void LoadSecSubProListXML();
    void LoadFProductBaseXML();

private:
    std::mutex url_lock_;
    std::string DownLoadUrl;
    std::unique_ptr<FileDownloader> downloader_;
};
