// Building blocks of the message converters: key tables that bind each JSON key to one member of a
// reply record, and the guarded serialisation with its failure text.
#ifndef ZELMAR_CONVERTJSON_H
#define ZELMAR_CONVERTJSON_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zljson {

// One key of a message: the member it is read from, a text or a single character.
template <class R>
struct Key {
    Key(const char* k, std::string R::*t) : key(k), text(t) {}
    Key(const char* k, char R::*c) : key(k), ch(c) {}
    const char* key;
    std::string R::*text = nullptr;
    char R::*ch = nullptr;
};

// The keys of one message (or of one row form), in record order.
template <class R>
class KeyTable {
public:
    KeyTable(std::initializer_list<Key<R>> keys) : keys_(keys) {}
    explicit KeyTable(std::vector<Key<R>> keys) : keys_(std::move(keys)) {}

    // Sets every key of the table on obj from rec: a text byte for byte, a character as a
    // one-character string (a NUL byte included).
    void Fill(nlohmann::json& obj, const R& rec) const {
        for (const Key<R>& k : keys_) {
            if (k.text) {
                obj[k.key] = rec.*(k.text);
            } else {
                obj[k.key] = std::string(1, rec.*(k.ch));
            }
        }
    }
    nlohmann::json Object(const R& rec) const {
        nlohmann::json obj = nlohmann::json::object();
        Fill(obj, rec);
        return obj;
    }
    // One object per row, in row order.
    template <class Rows>
    nlohmann::json Array(const Rows& rows) const {
        nlohmann::json arr = nlohmann::json::array();
        for (const R& row : rows) arr.push_back(Object(row));
        return arr;
    }
    const std::vector<Key<R>>& keys() const { return keys_; }

private:
    std::vector<Key<R>> keys_;
};

// Compact text of j. When the JSON library refuses it (a value that is not valid UTF-8), writes
// fail_text, the library's explanation and a line end to standard output and returns fallback.
std::string Dump(const nlohmann::json& j, const char* fail_text, const char* fallback);

}  // namespace zljson

#endif
