// Process-wide table of error codes and their texts.
#ifndef ZELMAR_ERRMSG_H
#define ZELMAR_ERRMSG_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <shared_mutex>
#include <string>

class FileDownloader;

class ErrMsgTable {
public:
    // The one table of the process, holding the built-in pairs from load on.
    static ErrMsgTable& Instance();

    // Text of code, "" when the table has no entry.
    std::string Get(int32_t code) const;
    bool Has(int32_t code) const;
    void Set(int32_t code, const std::string& text);
    std::size_t Size() const;

    // Merges error-text lines ("code=text") read from in; returns the number
    // of entries set.
    std::size_t Merge(std::istream& in);
    // Merges the file at path; false when it cannot be opened.
    bool MergeFile(const std::string& path, std::size_t* merged = nullptr);

    // Number of built-in pairs (some codes stand twice; the first one wins).
    static std::size_t BuiltinPairCount();

private:
    ErrMsgTable();
    mutable std::shared_mutex _lock;
    std::map<int32_t, std::string> _map;
};

// Reads one error-text line; false when it defines no entry.
bool ParseErrorTextLine(const std::string& line, int32_t* code, std::string* text);

// Fetches "http://" + host + "/Quote/errMsg.ini" into errMsg.ini in the
// current working directory (replaced only by a complete download) and
// merges that file into table; after a failed download nothing is merged.
// The first form fetches with the system's downloader.
// A file above kErrorTextMaxBytes is refused (the download fails).
constexpr std::size_t kErrorTextMaxBytes = 1024 * 1024;
void download_error_message(std::string host, ErrMsgTable& table);
void download_error_message(std::string host, ErrMsgTable& table, FileDownloader& downloader);

#endif
