// HTTP downloads of the trade bridge (error-text file, product files).
#ifndef ZELMAR_HTTPDOWNLOAD_H
#define ZELMAR_HTTPDOWNLOAD_H

#include <cstddef>
#include <string>

struct DownloadResult {
    bool ok = false;       // HTTP 200 with the complete body, file replaced
    long http_status = 0;  // 0 when no reply arrived
    int curl_code = 0;
    std::string error;
    bool reported = false;  // the downloader has written a console line of its own about this failure
};

// Fetches url with an HTTP GET into a temporary file beside dest and moves
// it onto dest only when the reply is 200 and the body is complete; on any
// failure dest keeps its earlier content. Only http:// is spoken, redirects
// are not followed, and connect and total time-outs apply (settings
// "bridge_download_connect_timeout_s", default 5, and
// "bridge_download_timeout_s", default 15). A body longer than max_bytes
// (0: no limit) ends the transfer as a failure. The Linux downloader (libcurl; FileDownloader_curl.cpp).
DownloadResult HttpDownloadToFile(const std::string& url, const std::string& dest,
                                  std::size_t max_bytes = 0);

// True when host is a plain host name or dotted address that can stand in
// a URL as it is (letters, digits, '.', '-', '_').
bool IsValidDownloadHost(const std::string& host);

// "http://" + host + (":" + port unless it is 80) + path, with the port
// from the setting "bridge_download_port" (default 80).
std::string DownloadBaseUrl(const std::string& host, const std::string& path);

#endif
