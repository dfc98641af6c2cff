// Request records and the login records of the push connection.
// Each record's fields are listed once (see RecordLayout.h).
#ifndef ZELMAR_PACKET_H
#define ZELMAR_PACKET_H

#include <cstdint>
#include <cstring>
#include <string>

#include "RecordLayout.h"

// Login record, data type 1502, 122 bytes.
#define PB1502_FIELDS(F)              \
    F(user_no, 0, 2, UInt16)          \
    F(id, 2, 12, Text)                \
    F(password, 14, 32, Text)         \
    F(center, 46, 1, Char)            \
    F(source, 47, 6, Text)            \
    F(ip, 53, 15, Text)               \
    F(opt, 68, 20, Raw)               \
    F(api_version, 88, 4, UInt32)     \
    F(broker_id, 92, 7, Text)         \
    F(account, 99, 7, Text)           \
    F(sub_account, 106, 6, Text)      \
    F(temp, 112, 10, Text)

// The three arguments are the only values the constructor takes. Every other field, the raw opt
// bytes included, leaves it as spaces, with no NUL anywhere to end a text. Code that fills id or
// password with a shorter value keeps the padding only if it copies just the value's own bytes.
ZL_BINARY_RECORD(PB1502, 122, PB1502_FIELDS,
    PB1502(uint16_t aUserNo, char aCenter, uint32_t aApiVersion) {
        // Must run before the assignments, since it overwrites the whole object. A numeric field
        // left unset after it would not read as 0: two space bytes in user_no make 0x2020, or
        // 8224. Filling by sizeof(*this) also requires the record to stay plain bytes, so a
        // std::string member would be corrupted here.
        std::memset(this, ' ', sizeof(*this));
        user_no = aUserNo;
        center = aCenter;
        api_version = aApiVersion;
    })

// Login reply header, data type 1503, 84 bytes, followed by `count` rows.
#define PB1503_FIELDS(F)              \
    F(code, 0, 2, UInt16)             \
    F(id, 2, 12, Text)                \
    F(name, 14, 20, Text)             \
    F(ca_ymd, 34, 8, Text)            \
    F(ca_flag, 42, 1, Char)           \
    F(ca_type, 43, 1, Char)           \
    F(ca_ymdw, 44, 8, Text)           \
    F(qnum, 52, 2, UInt16)            \
    F(layout, 54, 1, Char)            \
    F(login_type, 55, 1, Char)        \
    F(as400_ip, 56, 8, Raw)           \
    F(as400_port, 64, 2, UInt16)      \
    F(session_id, 66, 2, UInt16)      \
    F(quote_index, 68, 1, Char)       \
    F(act_cnt_match, 69, 1, Char)     \
    F(temp, 70, 12, Text)             \
    F(count, 82, 2, Int16)

ZL_BINARY_RECORD(PB1503, 84, PB1503_FIELDS)

// One account row of the login reply, 72 bytes.
#define PB1503_ACCOUNT_FIELDS(F)      \
    F(broker_id, 0, 7, Text)          \
    F(account, 7, 7, Text)            \
    F(account_flag, 14, 1, Char)      \
    F(ae, 15, 5, Text)                \
    F(ac_class, 20, 1, Char)          \
    F(ac_credition, 21, 1, Char)      \
    F(is_casign, 22, 1, Char)         \
    F(ac_sbl_stus, 23, 1, Char)       \
    F(center, 24, 1, Char)            \
    F(internal_order, 25, 1, Char)    \
    F(internal_ip, 26, 15, Text)      \
    F(mit, 41, 1, Char)               \
    F(ib, 42, 3, Text)                \
    F(authorized, 45, 1, Char)        \
    F(group, 46, 3, Text)             \
    F(trader, 49, 6, Text)            \
    F(trader_name, 55, 12, Text)      \
    F(order_route, 67, 3, Text)       \
    F(vantrel_flag, 70, 1, Char)      \
    F(temp, 71, 1, Char)

ZL_BINARY_RECORD(PB1503_Account, 72, PB1503_ACCOUNT_FIELDS,
    PB1503_Account() { std::memset(this, ' ', sizeof(*this)); })

// Text of a fixed-width character field of a binary record.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    // The length is passed explicitly because a value that fills its field has no terminator. All
    // N bytes are kept, padding and NULs included: a 7-byte account holding "123" and four spaces
    // gives a 7-character string, so a comparison with "123" fails until the caller trims it. N is
    // deduced from the array, so a plain pointer does not compile.
    return std::string(field, N);
}

#endif
