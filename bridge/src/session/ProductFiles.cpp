/*
 * Turns a server host into a download folder address and fetches files with fixed names from it
 * into the working directory. SetServer stores the address under url_lock_; the two Load methods
 * take a copy through GetDownLoadUrl and hand the full address to DownLoadZIPFile, which runs
 * without that lock, so a slow transfer does not block SetServer. Until a valid host is set the
 * address is empty and a load ends without a fetch.
 */
#include "ProductFiles.h"

#include <iostream>
#include <stdexcept>

#include "Flavour.h"

ProductFiles::ProductFiles() : downloader_(MakeSystemFileDownloader()) {}

void ProductFiles::SetFileDownloader(std::unique_ptr<FileDownloader> downloader) {
    downloader_ = std::move(downloader);
}

void ProductFiles::SetServer(const std::string& host) {
    std::lock_guard<std::mutex> g(url_lock_);
    if (IsValidDownloadHost(host)) {
        DownLoadUrl = DownloadBaseUrl(host, "/Quote/");
    } else {
        // Clearing drops an earlier server's folder, so later loads cannot fetch from the old
        // host.
        DownLoadUrl.clear();
        std::cout << "* [Initialize] product files off: the host text cannot form an address" << std::endl;
    }
}

std::string ProductFiles::GetDownLoadUrl() {
    std::lock_guard<std::mutex> g(url_lock_);
    return DownLoadUrl;
}

bool ProductFiles::DownLoadZIPFile(std::string loadfile, std::string savefile) {
    std::cout << "* DownLoadZIPFile...loadfile(" << loadfile << ")" << std::endl;
    std::cout << "* DownLoadZIPFile...savefile(" << savefile << ")" << std::endl;
    // With an empty folder address the Load methods pass a bare name such as
    // "ProductBaseSv1805.xml", which fails this prefix test.
    if (loadfile.compare(0, 7, "http://") != 0) {
        // No download folder yet (a request before the first connect): nothing is fetched.
        std::cout << BuildFlavour().product_without_address << std::flush;
        return false;
    }
    DownloadResult r = downloader_->Download(loadfile, savefile);
    if (!r.ok) {
        // A line of the downloader's own already told what failed.
        if (!r.reported) std::cout << "* DownLoadZIPFile...failed (" << r.error << ")" << std::endl;
        return false;
    }
    std::cout << "* DownLoadZIPFile...ok!" << std::endl;
    return true;
}

void ProductFiles::LoadSecSubProListXML() {
    try {
        DownLoadZIPFile(GetDownLoadUrl() + "ProListRc.txt" + ".zip", std::string("ProListRc.txt") + ".zip");
    } catch (const std::exception&) {
    }
}

void ProductFiles::LoadFProductBaseXML() {
    try {
        DownLoadZIPFile(GetDownLoadUrl() + "ProductBaseSv1805.xml", "ProductBaseSv1805.xml");
    } catch (const std::exception&) {
    }
}
