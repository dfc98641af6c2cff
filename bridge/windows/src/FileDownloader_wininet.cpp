// The Windows downloader over WinINet. Only http:// is fetched, redirects are not followed, nothing is
// cached, and the connect, send and receive time-outs and an overall deadline apply (settings
// "bridge_download_connect_timeout_s", default 5, and "bridge_download_timeout_s", default 15). The body goes
// into a temporary file beside the destination, which replaces the destination only after an HTTP 200
// whose body was read completely and written without error; on any failure the destination keeps its
// earlier content. A URL that cannot be opened (no http:// scheme, InternetOpenA or InternetOpenUrlA failing)
// writes "<call>() fail! errcode: <n>" to standard output, and the result says it was reported.
#include "FileDownloader.h"

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BridgeSettings.h"

namespace {

struct InetHandle {
    HINTERNET h = nullptr;
    ~InetHandle() {
        if (h) ::InternetCloseHandle(h);
    }
};

struct TempFile {
    std::string path;
    HANDLE h = INVALID_HANDLE_VALUE;
    bool keep = false;
    ~TempFile() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        if (!keep && !path.empty()) ::DeleteFileA(path.c_str());
    }
};

// Writes the console line of a failed open; the result then says it was reported.
void print_fail(const char* what, DWORD code, DownloadResult* r) {
    std::printf("%s fail! errcode: %lu\n", what, static_cast<unsigned long>(code));
    std::fflush(stdout);
    r->reported = true;
}

// The Windows flavour writes this code's line for a product file asked for before the first connect.
static_assert(ERROR_INTERNET_UNRECOGNIZED_SCHEME == 12006, "the code of an address without a scheme");

}  // namespace

// Fetches url into path; see the file comment for what counts as success.
DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path, std::size_t max_bytes) {
    DownloadResult r;
    if (url.compare(0, 7, "http://") != 0) {
        // A URL without the scheme (a download before the first connect) is not opened.
        print_fail("InternetOpenUrlA()", ERROR_INTERNET_UNRECOGNIZED_SCHEME, &r);
        r.error = "only http:// URLs are fetched";
        return r;
    }
    long connect_to = BridgeSettingInt("bridge_download_connect_timeout_s", 5);
    long total_to = BridgeSettingInt("bridge_download_timeout_s", 15);
    if (connect_to < 1) connect_to = 5;
    if (total_to < 1) total_to = 15;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(total_to);

    InetHandle net;
    net.h = ::InternetOpenA("Zelmar API", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net.h) {
        const DWORD err = ::GetLastError();
        print_fail("InternetOpenA()", err, &r);
        r.error = "InternetOpenA failed: " + std::to_string(err);
        return r;
    }
    DWORD connect_ms = static_cast<DWORD>(connect_to * 1000);
    DWORD io_ms = static_cast<DWORD>(total_to * 1000);
    ::InternetSetOptionA(net.h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms, sizeof(connect_ms));
    ::InternetSetOptionA(net.h, INTERNET_OPTION_SEND_TIMEOUT, &io_ms, sizeof(io_ms));
    ::InternetSetOptionA(net.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &io_ms, sizeof(io_ms));

    InetHandle req;
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT |
                        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH;
    req.h = ::InternetOpenUrlA(net.h, url.c_str(), nullptr, 0, flags, 0);
    if (!req.h) {
        const DWORD err = ::GetLastError();
        print_fail("InternetOpenUrlA()", err, &r);
        r.error = "InternetOpenUrlA failed: " + std::to_string(err);
        return r;
    }
    DWORD status = 0;
    DWORD status_len = sizeof(status);
    if (::HttpQueryInfoA(req.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &status_len, nullptr))
        r.http_status = static_cast<long>(status);
    if (status != 200) {
        r.error = "HTTP status " + std::to_string(status);
        return r;
    }

    TempFile tmp;
    tmp.path = path + ".part" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    tmp.h = ::CreateFileA(tmp.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (tmp.h == INVALID_HANDLE_VALUE) {
        tmp.path.clear();
        r.error = "cannot create temporary file: " + std::to_string(::GetLastError());
        return r;
    }
    char buf[4096];
    std::size_t total = 0;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.error = "the download took longer than " + std::to_string(total_to) + " s";
            return r;
        }
        DWORD got = 0;
        if (!::InternetReadFile(req.h, buf, sizeof(buf), &got)) {
            r.error = "reading the body failed: " + std::to_string(::GetLastError());
            return r;
        }
        if (got == 0) break;
        if (max_bytes != 0 && got > max_bytes - total) {
            r.error = "the file is larger than " + std::to_string(max_bytes) + " bytes";
            return r;
        }
        total += got;
        DWORD put = 0;
        if (!::WriteFile(tmp.h, buf, got, &put, nullptr) || put != got) {
            r.error = "cannot write the downloaded file";
            return r;
        }
    }
    const bool flushed = ::FlushFileBuffers(tmp.h) != 0;
    const bool closed = ::CloseHandle(tmp.h) != 0;
    tmp.h = INVALID_HANDLE_VALUE;
    if (!flushed || !closed) {
        r.error = "cannot write the downloaded file";
        return r;
    }
    if (!::MoveFileExA(tmp.path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        r.error = "cannot replace " + path + ": " + std::to_string(::GetLastError());
        return r;
    }
    tmp.keep = true;
    r.ok = true;
    return r;
}

namespace {

class WinInetFileDownloader final : public FileDownloader {
public:
    DownloadResult Download(const std::string& url, const std::string& dest, std::size_t max_bytes) override {
        return DownloadUrlToFile(url, dest, max_bytes);
    }
};

}  // namespace

std::unique_ptr<FileDownloader> MakeSystemFileDownloader() { return std::make_unique<WinInetFileDownloader>(); }
