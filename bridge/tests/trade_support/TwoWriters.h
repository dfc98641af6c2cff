// Two writers of one file at once, each writing its own numbered texts in order: Text(w, i, body) is writer w's
// i-th text. Audit reads the texts back (each line without its time prefix) and counts those that are none of
// the texts written (torn: another writer's bytes landed inside) and the texts missing or out of order.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tradetest {

inline std::string Text(int w, int i, const std::string& body) {
    return "w" + std::to_string(w) + " " + std::to_string(i) + " " + body;
}

// text(w, i) gives writer w's i-th text (made with Text); each writer wrote `each` of them.
inline void ExpectWholeTexts(const std::vector<std::string>& texts, int each,
                             const std::function<std::string(int, int)>& text) {
    int next[2] = {0, 0};
    int torn = 0, missing = 0;
    for (const std::string& t : texts) {
        const int w = t.size() > 3 && t[0] == 'w' && t[2] == ' ' ? t[1] - '0' : -1;
        const int i = w == 0 || w == 1 ? std::atoi(t.c_str() + 3) : -1;
        if (i < 0 || t != text(w, i)) {
            if (++torn <= 3) ADD_FAILURE() << "torn line: " << t.substr(0, 120) << "...";
            continue;
        }
        missing += i > next[w] ? i - next[w] : 0;
        next[w] = i + 1;
    }
    EXPECT_EQ(torn, 0) << "lines torn";
    EXPECT_EQ(missing + (each - next[0]) + (each - next[1]), 0) << "lines missing or out of order";
}

}  // namespace tradetest
