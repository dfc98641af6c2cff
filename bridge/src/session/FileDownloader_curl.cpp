/*
 * Downloads a URL over plain HTTP into a temporary file beside the destination and renames it into
 * place only when all of it arrived and was written. libcurl passes the body piece by piece to
 * write_body, which keeps count in a BodySink and stops at the size limit. After a failed transfer
 * the temporary file is removed and the destination keeps its content. CurlFileDownloader puts
 * this behind the FileDownloader interface.
 */
#include "FileDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "BridgeSettings.h"

namespace {

// curl_global_init is not thread-safe in every libcurl, so concurrent first downloads must pass
// through call_once.
void curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
    FILE* f;
    std::size_t max_bytes;  // 0: no limit
    std::size_t written = 0;
    bool too_big = false;
};

size_t write_body(char* ptr, size_t size, size_t nmemb, void* userdata) {
    BodySink* sink = static_cast<BodySink*>(userdata);
    const std::size_t n = size * nmemb;
    // Compares with the room left, which cannot underflow since written stays within max_bytes:
    // with a limit of 100 and 90 written, 11 more bytes end the transfer. Returning fewer bytes
    // than given makes libcurl fail.
    if (sink->max_bytes != 0 && n > sink->max_bytes - sink->written) {
        sink->too_big = true;
        return 0;  // ends the transfer
    }
    sink->written += n;
    return std::fwrite(ptr, 1, n, sink->f);
}

}  // namespace

DownloadResult HttpDownloadToFile(const std::string& url, const std::string& dest, std::size_t max_bytes) {
    DownloadResult r;
    curl_global();
    // Same folder as dest, because rename cannot cross file systems.
    std::string tmpl = dest + ".partXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        r.error = std::string("cannot create temporary file: ") + std::strerror(errno);
        return r;
    }
    ::fchmod(fd, 0644);
    // From here f owns fd, so fclose closes both.
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(name.data());
        r.error = "cannot open temporary file";
        return r;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(f);
        ::unlink(name.data());
        r.error = "curl init failed";
        return r;
    }
    long connect_to = BridgeSettingInt("bridge_download_connect_timeout_s", 5);
    long total_to = BridgeSettingInt("bridge_download_timeout_s", 15);
    if (connect_to < 1) connect_to = 5;
    if (total_to < 1) total_to = 15;
    BodySink sink{f, max_bytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP);
#endif
    // A redirect therefore ends as a 3xx status and fails the check for 200.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_to);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_to);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Refuses an announced length at once; write_body covers a body that announces none.
    if (max_bytes != 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    r.curl_code = static_cast<int>(rc);
    r.http_status = status;
    // The data must reach the disk before the rename, or a crash could leave dest short.
    bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    bool closed = std::fclose(f) == 0;
    // Tested first, as the stopped write also shows up as a general curl error.
    if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
        r.error = "the file is larger than " + std::to_string(max_bytes) + " bytes";
    } else if (rc != CURLE_OK) {
        r.error = curl_easy_strerror(rc);
    } else if (status != 200) {
        r.error = "HTTP status " + std::to_string(status);
    } else if (!flushed || !closed) {
        r.error = "cannot write the downloaded file";
    } else if (::rename(name.data(), dest.c_str()) != 0) {
        r.error = std::string("cannot replace ") + dest + ": " + std::strerror(errno);
    } else {
        r.ok = true;
        return r;
    }
    ::unlink(name.data());
    return r;
}

namespace {

class CurlFileDownloader final : public FileDownloader {
public:
    DownloadResult Download(const std::string& url, const std::string& dest, std::size_t max_bytes) override {
        return HttpDownloadToFile(url, dest, max_bytes);
    }
};

}  // namespace

std::unique_ptr<FileDownloader> MakeSystemFileDownloader() { return std::make_unique<CurlFileDownloader>(); }
