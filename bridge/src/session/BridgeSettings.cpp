/*
 * Looks up single settings in a JSON file and falls back to the caller's default whenever the
 * file, the key or a usable value is missing. Each lookup finds and parses the file again, so an
 * edit takes effect at the next call and no state is shared.
 */
#include "BridgeSettings.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

bool is_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string dir_of(const std::string& p) {
    std::size_t s = p.find_last_of('/');
    if (s == std::string::npos) return ".";
    if (s == 0) return "/";
    return p.substr(0, s);
}

nlohmann::json load_settings() {
    std::string file = BridgeSettingsFile();
    if (file.empty()) return nlohmann::json::object();
    std::ifstream in(file);
    if (!in) return nlohmann::json::object();
    // With exceptions switched off, malformed JSON comes back as a discarded value instead of
    // throwing.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
    return j;
}

}  // namespace

std::string BridgeSettingsFile() {
    const char* env = std::getenv("TARSEL_SETTINGS");
    // An empty variable counts as unset. A set one is returned unchecked, so a path that cannot be
    // opened leads to the defaults and not to the folder search.
    if (env && *env) return env;
    Dl_info info {};
    // Asks the loader which module holds this very function, which gives the library's path even
    // when another program loaded it.
    if (dladdr(reinterpret_cast<void*>(&BridgeSettingsFile), &info) == 0 || !info.dli_fname)
        return "";
    std::string folder = dir_of(info.dli_fname);
    // For /a/b/c/d/x.so this tries /a/b/c/d, /a/b/c, /a/b and /a.
    for (int i = 0; i < 4; ++i) {
        std::string candidate = folder + "/settings.json";
        if (is_file(candidate)) return candidate;
        std::string parent = dir_of(folder);
        // "/" and "." are their own parents, so the climb ends there.
        if (parent == folder) break;
        folder = parent;
    }
    return "";
}

std::string BridgeSettingText(const std::string& key, const std::string& def) {
    nlohmann::json j = load_settings();
    auto it = j.find(key);
    if (it == j.end()) return def;
    if (it->is_string()) return it->get<std::string>();
    // An integer 42 is given as "42"; fractions, booleans and nested values yield the default.
    if (it->is_number_integer()) return std::to_string(it->get<long>());
    return def;
}

long BridgeSettingInt(const std::string& key, long def) {
    nlohmann::json j = load_settings();
    auto it = j.find(key);
    if (it == j.end()) return def;
    if (it->is_number_integer()) return it->get<long>();
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        // The whole text must be a number: "7001" is taken, "7001x" and "" are not.
        if (end && end != s.c_str() && *end == '\0') return v;
    }
    return def;
}
