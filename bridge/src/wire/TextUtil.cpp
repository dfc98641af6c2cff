/*
 * Trims, splits, pads and reads text byte by byte, with no shared state. The character tests
 * compare ASCII ranges, so the locale has no effect and bytes above 0x7F fail them. The two
 * splitters differ at the end of the input: for "a,b," split gives "a" and "b", while StrSplitText
 * adds an empty third piece.
 */
#include "TextUtil.h"

#include <climits>
#include <cstdint>

std::string trim(std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        s.clear();
        return s;
    }
    std::size_t e = s.find_last_not_of(' ');
    s = s.substr(b, e - b + 1);
    return s;
}

void split(const std::string& src, char delim, std::vector<std::string>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < src.size()) {
        std::size_t next = src.find(delim, pos);
        if (next == std::string::npos) {
            out.push_back(src.substr(pos));
            return;
        }
        out.push_back(src.substr(pos, next - pos));
        pos = next + 1;
    }
}

std::vector<std::string> StrSplitText(const std::string& str, const std::string& delim) {
    std::vector<std::string> out;
    // An empty delimiter would match at every position without moving forward, so the loop below
    // would never end; the whole string is returned as one piece.
    if (delim.empty()) {
        out.push_back(str);
        return out;
    }
    std::string s = str + delim;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = s.find(delim, pos);
        out.push_back(s.substr(pos, next - pos));
        pos = next + delim.size();
    }
    return out;
}

bool CheckStringEndText(const std::string& str, const std::string& suffix) {
    // Checked first, because the unsigned subtraction below would wrap for a suffix longer than
    // str.
    if (suffix.size() > str.size()) return false;
    return str.compare(str.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string PadRight(const std::string& s, std::size_t width, char pad) {
    if (s.size() >= width) return s;
    return s + std::string(width - s.size(), pad);
}

std::string PadLeft(const std::string& s, std::size_t width, char pad) {
    if (s.size() >= width) return s;
    return std::string(width - s.size(), pad) + s;
}

int AtoiText(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Holding v at 2147483648 after each digit keeps the next multiplication within int64 for
        // input of any length. The limit is one above INT_MAX so that "-2147483648" still gives
        // INT_MIN; without a minus sign the value is cut to INT_MAX below.
        if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (neg) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

bool IsDigitsText(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsNameText(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

