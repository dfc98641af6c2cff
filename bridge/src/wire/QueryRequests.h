// Request records of the account queries and the results of the query operations.
#ifndef ZELMAR_QUERYREQUESTS_H
#define ZELMAR_QUERYREQUESTS_H

#include <cstdint>
#include <cstring>
#include <string>

#include "RecordLayout.h"
#include "pyZelmar.h"

// The results of the query operations are the codes of ZelmarQueryResult in the public header.

// ---- futures queries (binary) -----------------------------------------------------------------------------

// Short query record, 26 bytes: position summary 1615, position detail 1617, margins 1625 and 1638.
#define PB_FQUERY_SHORT_FIELDS(F)     \
    F(user_no, 0, 2, UInt16)          \
    F(mtype, 2, 1, Char)              \
    F(broker_id, 3, 7, Text)          \
    F(account, 10, 7, Text)           \
    F(group, 17, 3, Text)             \
    F(trader, 20, 6, Text)

// Long query record, 62 bytes: cover 1613 and cover detail 1623.
#define PB_FQUERY_LONG_FIELDS(F)      \
    PB_FQUERY_SHORT_FIELDS(F)         \
    F(exchange, 26, 6, Text)          \
    F(com_id, 32, 10, Text)           \
    F(com_ym, 42, 6, Text)            \
    F(strike_price, 48, 13, Text)     \
    F(cp, 61, 1, Char)

#define ZL_FQUERY_BLANK(R) R() { std::memset(this, ' ', sizeof(*this)); }

ZL_BINARY_RECORD(PB1615, 26, PB_FQUERY_SHORT_FIELDS, ZL_FQUERY_BLANK(PB1615))
ZL_BINARY_RECORD(PB1617, 26, PB_FQUERY_SHORT_FIELDS, ZL_FQUERY_BLANK(PB1617))
ZL_BINARY_RECORD(PB1625, 26, PB_FQUERY_SHORT_FIELDS, ZL_FQUERY_BLANK(PB1625))
ZL_BINARY_RECORD(PB1638, 26, PB_FQUERY_SHORT_FIELDS, ZL_FQUERY_BLANK(PB1638))
ZL_BINARY_RECORD(PB1613, 62, PB_FQUERY_LONG_FIELDS, ZL_FQUERY_BLANK(PB1613))
ZL_BINARY_RECORD(PB1623, 62, PB_FQUERY_LONG_FIELDS, ZL_FQUERY_BLANK(PB1623))

// ---- securities queries -----------------------------------------------------------------------------------

// Query record of the securities queries 4301 to 4315 (odd numbers); texts of values.
struct PWsFinancial {
    std::string userNo;
    std::string login;
    std::string userIP;
    std::string channel;
    std::string ftype;
    std::string bhno;
    std::string custno;
    std::string stock;
    std::string mthseqno;
    std::string dtype;
    std::string sdate;
    std::string edate;

    std::string ToString_4301() const;
    std::string ToString_4303() const;
    std::string ToString_4305() const;
    std::string ToString_4307() const;
    std::string ToString_4309() const;
    std::string ToString_4311() const;
    std::string ToString_4313() const;
    std::string ToString_4315() const;
    // The text of data type dt; false (text empty) for any other number.
    bool TextOf(int dt, std::string* text) const;
};

// ---- sub-brokerage queries --------------------------------------------------------------------------------

struct PRcFinancial {
    std::string UserNo;
    std::string ClientIP;
    std::string BrokerId;
    std::string Account;
    std::string ID;
    std::string Market;
    std::string Currency;
    std::string ProdType;
    std::string Symbol;
    char QKind = 'T';
    std::string StartDate;
    std::string EndDate;

    std::string ToString_4112() const;
    std::string ToString_4114() const;
    std::string ToString_4116() const;
    std::string ToString_4118() const;
    std::string ToString_4120() const;
    std::string ToString_4122() const;
    std::string ToString_4124() const;
    // The text of data type dt; false (text empty) for any other number.
    bool TextOf(int dt, std::string* text) const;
};

// ---- credit information query -----------------------------------------------------------------------------

#define PT4032_FIELDS(F)                        \
    F(UserNo, "UserNo", true, false)            \
    F(RequestID, "RequestID", true, false)      \
    F(ID, "ID", true, false)                    \
    F(IP, "IP", true, false)                    \
    F(StType, "StType", true, false)            \
    F(StockNo, "StockNo", true, false)          \
    F(Market, "Market", true, false)            \
    F(BrokerID, "BrokerID", true, false)

ZL_KEYTEXT_RECORD(PT4032, PT4032_FIELDS, std::string ToString_4032() const { return ToKeyText(*this); })

#endif
