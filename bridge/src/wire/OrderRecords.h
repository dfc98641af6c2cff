// Order request records (request texts with keys, and the sub-brokerage
// record of bare values) and the binary report recovery records. Each
// record's fields are listed once (see RecordLayout.h).
#ifndef ZELMAR_ORDERRECORDS_H
#define ZELMAR_ORDERRECORDS_H

#include <cstdint>
#include <cstring>
#include <string>

#include "RecordLayout.h"
#include "pyZelmar.h"

// Taiwan futures and options order, data type 2005: F(member, published key, published, signed).
#define PT2005_FIELDS(F)                                  \
    F(UserNo, "UserNo", true, false)                      \
    F(IP, "IP", true, false)                              \
    F(RequestID, "RequestID", true, false)                \
    F(FrontOffice, "FrontOffice", true, false)            \
    F(Source, "Source ", true, false)                     \
    F(ID, "ID", true, false)                              \
    F(ISCASIGN, "ISCASIGN", true, false)                  \
    F(NewCnt, "NewCnt", true, false)                      \
    F(ClientSendTime, "DateTime", true, false)            \
    F(IBno, "IBno", true, true)                           \
    F(BrokerId, "BrokerId", true, true)                   \
    F(Account, "Account", true, true)                     \
    F(AccountFlag, nullptr, false, false)                 \
    F(ACClass, "AccountFlag", true, true)                 \
    F(SubAccount, "SubAccount", true, true)               \
    F(Keyin, nullptr, false, false)                       \
    F(Market, "Market", true, true)                       \
    F(Symbol, "Symbol", true, true)                       \
    F(WEBID, "WEBID", true, true)                         \
    F(Cnt, "Cnt", true, true)                             \
    F(OrderNo, "OrderNo", true, true)                     \
    F(Side, "Side", true, true)                           \
    F(ModifyType, "ModifyType", true, true)               \
    F(Qty, "Qty", true, true)                             \
    F(Price, "Price", true, true)                         \
    F(TimeInForce, "TimeInForce", true, true)             \
    F(PositionEffect, "PositionEffect", true, true)       \
    F(CertNo, "CertNo", true, false)                      \
    F(Signature, "Signature", true, false)

// Foreign futures order, data type 3303.
#define PT3303_FIELDS(F)                                  \
    F(UserNo, "UserNo", true, false)                      \
    F(RequestID, "RequestID", true, false)                \
    F(IP, "IP", true, false)                              \
    F(Channel, "Channel", true, false)                    \
    F(OrderMod, "OrderMod", true, false)                  \
    F(Type, "Type", true, false)                          \
    F(ID, "ID", true, false)                              \
    F(ISCASIGN, "ISCASIGN", true, false)                  \
    F(DateTime, "DateTime", true, false)                  \
    F(Func, "Func", true, true)                           \
    F(FCM, "FCM", true, true)                             \
    F(FFUT_ACCOUNT, "FFUT_ACCOUNT", true, true)           \
    F(WEBID, "WEBID", true, true)                         \
    F(Cnt, "Cnt", true, true)                             \
    F(ORDNO, "ORDNO", true, true)                         \
    F(BrokerId, "BrokerID", true, true)                   \
    F(Account, "Account", true, true)                     \
    F(AccountFlag, "AccountFlag", true, true)             \
    F(AE, "AE", true, true)                               \
    F(EXCHANGE, "EXCHANGE", true, true)                   \
    F(Market, "Market", true, true)                       \
    F(Symbol, "Symbol", true, true)                       \
    F(BS, "BS", true, true)                               \
    F(ComYM, "ComYM", true, true)                         \
    F(PriceFlag, "PriceFlag", true, true)                 \
    F(DayTrade, "DayTrade", true, true)                   \
    F(PositionEffect, "PositionEffect", true, true)       \
    F(TimeInForce, "TimeInForce", true, true)             \
    F(OrderPrice, "OrderPrice", true, true)               \
    F(StopPrice, "StopPrice", true, true)                 \
    F(OrderQty, "OrderQty", true, true)                   \
    F(TradeDate, "TradeDate", true, true)                 \
    F(Keyin, "Keyin", true, true)                         \
    F(StrikePrice, "StrikePrice", true, true)             \
    F(CP, "CP", true, true)                               \
    F(isMLEG, "isMLEG", true, true)                       \
    F(Symbol2, "Symbol2", true, true)                     \
    F(BS2, "BS2", true, true)                             \
    F(ComYM2, "ComYM2", true, true)                       \
    F(StrikePrice2, "StrikePrice2", true, true)           \
    F(CP2, "CP2", true, true)                             \
    F(ListNo, "ListNo", true, true)                       \
    F(isGTC, "isGTC", true, true)                         \
    F(GTCDate, "GTCDate", true, true)                     \
    F(CertNo, "CertNo", true, false)                      \
    F(Signature, "Signature", true, false)

// The first fields of the stock and sub-brokerage orders (6001, 4101).
#define ZL_SECURITY_ORDER_HEAD(F)                         \
    F(UserNo, "UserNo", true, false)                      \
    F(IP, "IP", true, false)                              \
    F(clientSendTime, "clientSendTime", true, false)      \
    F(source, "source", true, false)                      \
    F(requestID, "requestID", true, false)                \
    F(ISCASIGN, "ISCASIGN", true, false)

// Taiwan stock order, data type 6001.
#define PT6001_FIELDS(F)                                  \
    ZL_SECURITY_ORDER_HEAD(F)                             \
    F(id, "id", true, false)                              \
    F(modifytype, "modifytype", true, true)               \
    F(ordLot, "ordLot", true, true)                       \
    F(ordClass, "ordClass", true, true)                   \
    F(brokerId, "brokerId", true, true)                   \
    F(account, "account", true, true)                     \
    F(accountFlag, "accountFlag", true, true)             \
    F(SubAccount, "SubAccount", true, true)               \
    F(OmniAccount, "OmniAccount", true, true)             \
    F(market, "market", true, true)                       \
    F(stockId, "stockId", true, true)                     \
    F(bs, "bs", true, true)                               \
    F(qty, "qty", true, true)                             \
    F(price, "price", true, true)                         \
    F(priceFlag, "priceFlag", true, true)                 \
    F(orderSession, "orderSession", true, true)           \
    F(AgentID, "AgentID", true, true)                     \
    F(cnt, "cnt", true, true)                             \
    F(ordNo, "ordNo", true, true)                         \
    F(TimeInForce, "TimeInForce", true, true)             \
    F(ExeName, "ExeName", true, true)                     \
    F(certNo, "certNo", true, false)                      \
    F(signature, "signature", true, false)

// Sub-brokerage order, data type 4101: a text of bare values (the keys only name the members).
#define PT4101_FIELDS(F)                                  \
    ZL_SECURITY_ORDER_HEAD(F)                             \
    F(modifytype, "modifytype", true, true)               \
    F(brokerId, "brokerId", true, true)                   \
    F(account, "account", true, true)                     \
    F(id, "id", true, true)                               \
    F(market, "market", true, true)                       \
    F(bs, "bs", true, true)                               \
    F(stockId, "stockId", true, true)                     \
    F(qty, "qty", true, true)                             \
    F(price, "price", true, true)                         \
    F(replace_qty, "replace_qty", true, true)             \
    F(replace_price, "replace_price", true, true)         \
    F(Settle_Currency, "Settle_Currency", true, true)     \
    F(OrdNo, "OrdNo", true, true)                         \
    F(seqnum, "seqnum", true, true)                       \
    F(certNo, "certNo", true, false)                      \
    F(Signature, "Signature", true, false)

// A field goes out under the list's key, not under its member name. In PT2005 the two part ways:
// ClientSendTime has the key DateTime, and the key AccountFlag belongs to ACClass, while the
// member AccountFlag has no key and is neither published nor signed. A value meant for that key
// must therefore be put in ACClass. The signed rows run from IBno to PositionEffect, with
// AccountFlag and Keyin left out. Signature has to stay unsigned, since it is made from the signed
// text.
ZL_KEYTEXT_RECORD(PT2005_Base, PT2005_FIELDS)
ZL_KEYTEXT_RECORD(PT3303_Base, PT3303_FIELDS)
ZL_KEYTEXT_RECORD(PT6001_Base, PT6001_FIELDS)
ZL_KEYTEXT_RECORD(PT4101_Base, PT4101_FIELDS)

struct PT2005 : PT2005_Base {
    // The text a signed order signs: the signed fields as key=value|.
    std::string ToPlainText() const { return ToSignedText<PT2005_Base>(*this); }
};
// Signs the unbroken run of rows from Func to GTCDate. Keyin lies inside that run, whereas PT2005
// neither publishes nor signs its Keyin, so a row copied from one list to the other needs both of
// its flags checked.
struct PT3303 : PT3303_Base {
    // The base is named outright because the field table points to members of PT3303_Base, not of
    // the derived type. The text carries the key's spelling: a BrokerId of F001 is signed as
    // BrokerID=F001|.
    std::string ToPlainText() const { return ToSignedText<PT3303_Base>(*this); }
};
// The signed run goes from modifytype to ExeName. The id before it is published but not signed,
// unlike the id of PT4101, which is signed.
struct PT6001 : PT6001_Base {
    // Built from the members as they stand at the call, so the signed ones must have their final
    // values first: a quantity changed afterwards no longer matches a signature made over this
    // text.
    std::string ToPlainText() const { return ToSignedText<PT6001_Base>(*this); }
};
// Has its own ToPlainText because its signed text carries no keys: a value is known by its
// position alone. The order of the signed rows in PT4101_FIELDS is therefore part of the format,
// and moving, adding or dropping one shifts the meaning of the values after it.
struct PT4101 : PT4101_Base {
    // Sets the order members (modifytype to seqnum) empty.
    void init() {
        // The signed flag picks what is cleared, so marking another row as signed also makes
        // init() empty it. The head fields such as UserNo and requestID keep their values, and so
        // do certNo and Signature: a record reused for a second order still holds the first
        // order's signature until a new one is set.
        for (const KeyTextField<PT4101_Base>& f : Fields())
            if (f.is_signed) this->*(f.text) = std::string();
    }
    // The signed members' values, each followed by "|".
    std::string ToPlainText() const {
        std::string out;
        for (const KeyTextField<PT4101_Base>& f : Fields()) {
            // Leaves out the head fields, certNo and Signature, which are not covered by the
            // signature. Skipped rows add no separator either, so they do not count as positions.
            if (!f.is_signed) continue;
            // The table entry names a member without naming an object; this supplies the record
            // whose value is read.
            out += this->*(f.text);
            // Added after an empty value and after the last one too, which keeps later values in
            // place: modifytype 0, an empty brokerId and account 123 begin the text as 0||123|.
            // Right after init() the result is fourteen bars, one for each signed member.
            out += '|';
        }
        return out;
    }
};

// ---- report recovery records (packed, little-endian, no terminators) ----

#define PT2020_FIELDS(F)         \
    F(UserNo, 0, 2, UInt16)      \
    F(BrokerId, 2, 7, Text)      \
    F(Account, 9, 7, Text)
// The numbers are a field's offset and length in bytes, and a field starts where the one before it
// ends: 0+2=2, 2+7=9, 9+7=16, which is the record size given below. A changed length means moving
// the later offsets and that size with it.
#define PT3320_FIELDS(F)         \
    F(UserNo, 0, 2, UInt16)      \
    F(BrokerID, 2, 7, Text)      \
    F(Account, 9, 7, Text)
// Reuses the PT3320 rows, so a change to those moves both records. SubAccount starts at 16, where
// PT3320 ends, and 16+6 gives the size 22.
#define PT3322_FIELDS(F)         \
    PT3320_FIELDS(F)             \
    F(SubAccount, 16, 6, Text)
// BrokerID takes 4 bytes here instead of 7, so Account starts at 6 and the record ends at 13. Code
// that fills the 7-byte form cannot be reused with its lengths unchanged.
#define PT4020_FIELDS(F)         \
    F(UserNo, 0, 2, UInt16)      \
    F(BrokerID, 2, 4, Text)      \
    F(Account, 6, 7, Text)

// Blanks are the padding of the text fields, as there is no terminator to end a short value: F001
// copied to BrokerId fills offsets 2 to 5 and leaves 6 to 8 blank. The fill covers UserNo as well,
// whose two blank bytes read as 8224 and not 0, so it must be set before the record is used.
// Overwriting the whole object this way also requires that the records hold plain data, with no
// std::string or virtual method.
ZL_BINARY_RECORD(PT2020, 16, PT2020_FIELDS, PT2020() { std::memset(this, ' ', sizeof(*this)); })
ZL_BINARY_RECORD(PT3320, 16, PT3320_FIELDS, PT3320() { std::memset(this, ' ', sizeof(*this)); })
ZL_BINARY_RECORD(PT3322, 22, PT3322_FIELDS, PT3322() { std::memset(this, ' ', sizeof(*this)); })
ZL_BINARY_RECORD(PT4020, 13, PT4020_FIELDS, PT4020() { std::memset(this, ' ', sizeof(*this)); })

// The order results are the codes of ZelmarOrderResult in the public header.
#endif
