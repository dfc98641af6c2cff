// Test access to the adapter's converters, and record fillers for golden texts.
#pragma once

#include <string>
#include <vector>

#include "MessageTable.h"
#include "qorZelmar.h"

// The one-character value a filled record holds in the member of this name.
inline char CharFor(const std::string& name) {
    unsigned long h = 0;
    for (unsigned char c : name) h = (h * 31 + c) % 1000003;
    return static_cast<char>(0x23 + h % 88);
}

// Every text member holds its own name, every one-character member CharFor(its name).
template <class R>
void FillNamed(R* rec, const std::vector<ReplyField<R>>& fields) {
    for (const ReplyField<R>& f : fields) {
        if (f.ch) {
            (*rec).*(f.ch) = CharFor(f.def.name);
        } else {
            (*rec).*(f.text) = f.def.name;
        }
    }
}
template <class R>
void FillNamed(R* rec, const std::vector<PipeField<R>>& fields) {
    for (const PipeField<R>& f : fields) (*rec).*(f.text) = f.name;
}
template <class R>
R Named() {
    R rec{};
    FillNamed(&rec, R::Fields());
    return rec;
}
template <class R>
std::vector<R> NamedRows(std::size_t n) {
    return std::vector<R>(n, Named<R>());
}

struct qorZelmarTestPeer {
#define ZL_PEER(N, RECORD, PARSER, CONVERTER, KIND) \
    static std::string From##N(const RECORD& r) { return qorZelmar::CONVERTER(r); }
#define ZL_PEER_ROWS(N, ROW, PARSER, CONVERTER, KIND, CLOCK) \
    static std::string From##N(const std::vector<ROW>& rows) { return qorZelmar::CONVERTER(rows); }
#define ZL_PEER_RAW(N, CONVERTER, KIND, LOGGED) \
    static std::string From##N(const std::string& body) { return qorZelmar::CONVERTER(body.data(), body.size()); }
    ZELMAR_ORDER_MESSAGES(ZL_PEER)
    ZELMAR_QUERY_MESSAGES(ZL_PEER)
    ZELMAR_FUTURES_MESSAGES(ZL_PEER_ROWS)
    ZELMAR_RAW_MESSAGES(ZL_PEER_RAW)
#undef ZL_PEER_RAW
#undef ZL_PEER_ROWS
#undef ZL_PEER
};
