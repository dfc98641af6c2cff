/*
 * Builds download addresses from a host and a configured port; a port outside 1 to 65535 is left
 * out, so HTTP's default applies.
 */
#include "HttpDownload.h"

#include "BridgeSettings.h"
#include "TextUtil.h"

bool IsValidDownloadHost(const std::string& host) { return host.size() <= 253 && IsNameText(host); }

std::string DownloadBaseUrl(const std::string& host, const std::string& path) {
    long port = BridgeSettingInt("bridge_download_port", 80);
    std::string url = "http://" + host;
    if (port != 80 && port > 0 && port < 65536) url += ":" + std::to_string(port);
    return url + path;
}
