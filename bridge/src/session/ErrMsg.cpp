/*
 * Fills a process-wide map of error codes and texts from a compiled-in table, then overlays it
 * with a downloaded text file. download_error_message fetches the file and hands it to MergeFile
 * and Merge, which parse each line through ParseErrorTextLine before taking the lock. Lookups
 * share the lock and changes hold it alone, so a lookup runs either before or after a merge, not
 * in the middle of one.
 */
#include "ErrMsg.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "FileDownloader.h"
#include "Flavour.h"
#include "HttpDownload.h"
#include "LogFileOpener.h"
#include "TextUtil.h"

namespace {

struct BuiltinPair {
    int32_t code;
    const char* text;
};

const BuiltinPair kBuiltin[] = {
#include "ErrMsgTable.inc"
};

// Built when the library is loaded.
const bool g_table_loaded = (ErrMsgTable::Instance(), true);

// Reads a leading decimal integer much as strtol does, ignoring what follows the digits: "-12x"
// gives -12. It fails without writing code when there is no digit or the value leaves 32 bits.
bool read_code(const std::string& piece, int32_t* code) {
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        neg = piece[i] == '-';
        ++i;
    }
    std::size_t digits = 0;
    int64_t v = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (piece[i] - '0');
        // Stops before v can overflow, yet lets 2147483648 through, since with a minus sign it is
        // INT32_MIN; without one, the range check below refuses it.
        if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    if (digits == 0) return false;
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *code = static_cast<int32_t>(v);
    return true;
}

}  // namespace

ErrMsgTable::ErrMsgTable() {
    for (const BuiltinPair& p : kBuiltin) _map.emplace(p.code, p.text);  // first pair wins
}

// The local static is built on first use, so code that runs during static initialisation can also
// call this.
ErrMsgTable& ErrMsgTable::Instance() {
    static ErrMsgTable table;
    return table;
}

std::size_t ErrMsgTable::BuiltinPairCount() { return sizeof(kBuiltin) / sizeof(kBuiltin[0]); }

std::string ErrMsgTable::Get(int32_t code) const {
    std::shared_lock<std::shared_mutex> g(_lock);
    auto it = _map.find(code);
    return it == _map.end() ? std::string() : it->second;
}

bool ErrMsgTable::Has(int32_t code) const {
    std::shared_lock<std::shared_mutex> g(_lock);
    return _map.count(code) != 0;
}

void ErrMsgTable::Set(int32_t code, const std::string& text) {
    std::unique_lock<std::shared_mutex> g(_lock);
    _map[code] = text;
}

std::size_t ErrMsgTable::Size() const {
    std::shared_lock<std::shared_mutex> g(_lock);
    return _map.size();
}

bool ParseErrorTextLine(const std::string& line, int32_t* code, std::string* text) {
    if (line.empty() || line[0] == '#' || line[0] == ' ') return false;
    std::vector<std::string> pieces;
    split(line, '=', pieces);
    if (pieces.size() != 2) return false;
    // The text is set only after the code was read, so a refused line leaves both outputs as they
    // were.
    if (!read_code(pieces[0], code)) return false;
    *text = pieces[1];
    return true;
}

std::size_t ErrMsgTable::Merge(std::istream& in) {
    std::vector<std::pair<int32_t, std::string>> entries;
    std::string line;
    const bool end_at_cr = BuildFlavour().error_text_lines_end_at_cr;
    while (std::getline(in, line)) {
        if (end_at_cr && !line.empty() && line.back() == '\r') line.pop_back();
        int32_t code = 0;
        std::string text;
        if (ParseErrorTextLine(line, &code, &text)) entries.emplace_back(code, std::move(text));
    }
    // Taken only now, so that reading a slow stream blocks no lookup.
    std::unique_lock<std::shared_mutex> g(_lock);
    // Overwrites built-in texts, and of two lines with one code the later wins; the returned count
    // includes both.
    for (auto& e : entries) _map[e.first] = std::move(e.second);
    return entries.size();
}

bool ErrMsgTable::MergeFile(const std::string& path, std::size_t* merged) {
    // Binary mode leaves a CR in place, so Merge alone decides about it by flavour.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::size_t n = Merge(in);
    if (merged) *merged = n;
    return true;
}

void download_error_message(std::string host, ErrMsgTable& table) {
    download_error_message(std::move(host), table, *MakeSystemFileDownloader());
}

void download_error_message(std::string host, ErrMsgTable& table, FileDownloader& downloader) {
    std::string folder = CurrentFolder();
    if (folder.empty()) return;  // no folder to work in
    if (!CheckStringEndText(folder, "/")) folder += "/";
    const std::string local = folder + "errMsg.ini";
    if (!IsValidDownloadHost(host)) {
        std::cout << "* errMsg.ini not fetched: host text refused (" << host.size()
                  << " bytes)" << std::endl;
        return;
    }
    // Only a file that just arrived whole is merged: a failed download keeps the earlier file on
    // disk, but that file may come from another host or an earlier run, so the table stays as it was.
    const DownloadResult r =
        downloader.Download(DownloadBaseUrl(host, "/Quote/errMsg.ini"), local, kErrorTextMaxBytes);
    if (!r.ok) {
        if (!r.reported) std::cout << "* errMsg.ini not fetched: " << r.error << std::endl;
        return;
    }
    table.MergeFile(local);
}
