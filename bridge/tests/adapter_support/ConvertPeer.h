// Test access to the adapter's converters, and record fillers for golden texts.
#pragma once

#include <string>
#include <vector>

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
#define ZL_PEER(N, T) \
    static std::string From##N(const T& r) { return qorZelmar::From##N##ToJson(r); }
    ZL_PEER(2002, SPT2002)
    ZL_PEER(2010, SPT2010)
    ZL_PEER(2011, SPT2011)
    ZL_PEER(3302, SPT3302)
    ZL_PEER(3310, SPT3310)
    ZL_PEER(3311, SPT3311)
    ZL_PEER(3314, SPT3314)
    ZL_PEER(3315, SPT3315)
    ZL_PEER(4010, SPT4010)
    ZL_PEER(4011, SPT4011)
    ZL_PEER(4102, SPT4102)
    ZL_PEER(4110, SPT4110)
    ZL_PEER(4111, SPT4111)
    ZL_PEER(6002, SPT6002)
    ZL_PEER(1614, std::vector<SPB1614_Data>)
    ZL_PEER(1616, std::vector<SPB1616_Data>)
    ZL_PEER(1618, std::vector<SPB1618_Data>)
    ZL_PEER(1624, std::vector<SPB1624_Data>)
    ZL_PEER(1626, std::vector<SPB1626_Data>)
    ZL_PEER(1639, std::vector<SPB1639_Data>)
    ZL_PEER(4302, SPT4302)
    ZL_PEER(4304, SPT4304)
    ZL_PEER(4306, SPT4306)
    ZL_PEER(4310, SPT4310)
    ZL_PEER(4312, SPT4312)
    ZL_PEER(4314, SPT4314)
    ZL_PEER(4316, SPT4316)
    ZL_PEER(4113, SPT4113)
    ZL_PEER(4115, SPT4115)
    ZL_PEER(4117, SPT4117)
    ZL_PEER(4119, SPT4119)
    ZL_PEER(4121, SPT4121)
    ZL_PEER(4123, SPT4123)
    ZL_PEER(4125, SPT4125)
    ZL_PEER(4033, SPT4033)
#undef ZL_PEER
    static std::string From2110(const std::string& body) {
        return qorZelmar::From2110ToJson(body.data(), body.size());
    }
    static std::string From4002(const std::string& body) {
        return qorZelmar::From4002ToJson(body.data(), body.size());
    }
};
