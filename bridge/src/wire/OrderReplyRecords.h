// Records of the order replies and the order and execution reports, each
// listed once as a field table (see RecordLayout.h). Offsets are those of the
// body when the variable-length message of a report is empty; fields behind
// such a message move by its length.
#ifndef ZELMAR_ORDERREPLYRECORDS_H
#define ZELMAR_ORDERREPLYRECORDS_H

#include <cstddef>
#include <string>

#include "RecordLayout.h"

// Members of "|"-separated reports: text members with no place in a layout.
#ifndef ZL_REPLY_MEMBER_Value
#define ZL_REPLY_MEMBER_Value(n) std::string n;
#define ZL_REPLY_PTR_Value(R, n) &R::n, nullptr
#endif

// ---- futures ----------------------------------------------------------------------------

// Reply to a Taiwan futures or options order, 29 bytes.
#define SPT2002_FIELDS(F)          \
    F(RequestID, 0, 8, UInt64)     \
    F(WEBID, 8, 3, Text)           \
    F(CNT, 11, 8, Text)            \
    F(OrderNo, 19, 5, Text)        \
    F(FrontOffice, 24, 1, Char)    \
    F(Error, 25, 4, Int32)

// Taiwan futures order report, 138 bytes and the message.
#define SPT2010_FIELDS(F)          \
    F(OrderFunc, 0, 1, Char)       \
    F(FrontOffice, 1, 1, Char)     \
    F(SubAccount, 2, 6, Text)      \
    F(IB, 8, 3, Text)              \
    F(TaiCode, 11, 2, Text)        \
    F(TradeHour, 13, 1, Char)      \
    F(Temp, 14, 6, Text)           \
    F(BrokerID, 20, 7, Text)       \
    F(OrderNo, 27, 5, Text)        \
    F(ActNo, 32, 7, Text)          \
    F(TradeDate, 39, 8, Text)      \
    F(ReportTime, 47, 9, Text)     \
    F(SendTime, 56, 17, Text)      \
    F(WEBID, 73, 3, Text)          \
    F(CNT, 76, 8, Text)            \
    F(Symbol, 84, 20, Text)        \
    F(BS, 104, 1, Char)            \
    F(Price, 105, 10, Text)        \
    F(TimeInForce, 115, 1, Char)   \
    F(PriceFlag, 116, 1, Char)     \
    F(PositionEffect, 117, 1, Char) \
    F(BeforeQty, 118, 5, Text)     \
    F(AfterQty, 123, 5, Text)      \
    F(ErrCode, 128, 5, Text)       \
    F(ErrLength, 133, 5, Text)     \
    F(ErrMsg, 138, 0, TailTrim)

// Taiwan futures execution report, 176 bytes.
#define SPT2011_FIELDS(F)          \
    F(OrderFunc, 0, 1, Char)       \
    F(FrontOffice, 1, 1, Char)     \
    F(SubAccount, 2, 6, Text)      \
    F(IB, 8, 3, Text)              \
    F(TradeHour, 11, 1, Char)      \
    F(Temp, 12, 8, Text)           \
    F(BrokerID, 20, 7, Text)       \
    F(OrderNo, 27, 5, Text)        \
    F(ActNo, 32, 7, Text)          \
    F(TradeDate, 39, 8, Text)      \
    F(ReportTime, 47, 9, Text)     \
    F(WEBID, 56, 3, Text)          \
    F(CNT, 59, 8, Text)            \
    F(Symbol, 67, 20, Text)        \
    F(BS, 87, 1, Char)             \
    F(Market, 88, 1, Char)         \
    F(DealPrice, 89, 10, Text)     \
    F(DealQty, 99, 5, Text)        \
    F(CumQty, 104, 5, Text)        \
    F(LeaveQty, 109, 5, Text)      \
    F(MarketNo, 114, 10, Text)     \
    F(Symbol1, 124, 10, Text)      \
    F(DealPrice1, 134, 10, Text)   \
    F(Qty1, 144, 5, Text)          \
    F(BS1, 149, 1, Char)           \
    F(Symbol2, 150, 10, Text)      \
    F(DealPrice2, 160, 10, Text)   \
    F(Qty2, 170, 5, Text)          \
    F(BS2, 175, 1, Char)

// Reply to a foreign futures order, 35 bytes.
#define SPT3302_FIELDS(F)          \
    F(Request, 0, 8, UInt64)       \
    F(TradeNo, 8, 3, Text)         \
    F(WEBID, 11, 3, Text)          \
    F(SOURCE, 14, 1, Char)         \
    F(CNT, 15, 16, Text)           \
    F(Error, 31, 4, Int32)

// The 126 bytes that every foreign futures report begins with. AT15 names the
// member at offset 15 (Temp or Kind), AT110 the member at offset 110 (OrgCnt or Cnt).
#define ZL_FOREIGN_REPORT_HEAD(F, AT15, AT110) \
    F(OrderFunc, 0, 1, Char)       \
    F(EXCHANGE, 1, 8, Text)        \
    F(FCM, 9, 6, Text)             \
    F(AT15, 15, 4, Text)           \
    F(FFUT_ACCOUNT, 19, 20, Text)  \
    F(ORDNO, 39, 20, Text)         \
    F(ASorderNo, 59, 10, Text)     \
    F(BrokerID, 69, 7, Text)       \
    F(ActNo, 76, 7, Text)          \
    F(AE, 83, 6, Text)             \
    F(TradeDate, 89, 8, Text)      \
    F(ReportTime, 97, 9, Text)     \
    F(WEBID, 106, 3, Text)         \
    F(SOURCE, 109, 1, Char)        \
    F(AT110, 110, 16, Text)

// The contract and order conditions of the one-leg foreign futures reports (3310, 3311), bytes 126 to 180.
#define ZL_FOREIGN_REPORT_ONE_LEG(F)           \
    F(Symbol, 126, 30, Text)                   \
    F(ComYM, 156, 6, Text)                     \
    F(StrikePrice, 162, 13, Text)              \
    F(CP, 175, 1, Char)                        \
    F(BS, 176, 1, Char)                        \
    F(TimeInForce, 177, 1, Char)               \
    F(PriceFlag, 178, 1, Char)                 \
    F(PositionEffect, 179, 1, Char)            \
    F(DayTrade, 180, 1, Char)

// Foreign futures order report, 248 bytes and the message.
#define SPT3310_FIELDS(F)                      \
    ZL_FOREIGN_REPORT_HEAD(F, Temp, OrgCnt)    \
    ZL_FOREIGN_REPORT_ONE_LEG(F)               \
    F(Price, 181, 13, Text)                    \
    F(StopPrice, 194, 13, Text)                \
    F(BeforeQty, 207, 4, Text)                 \
    F(AfterQty, 211, 4, Text)                  \
    F(Cnt, 215, 16, Text)                      \
    F(Keyin, 231, 7, Text)                     \
    F(ErrCode, 238, 5, Text)                   \
    F(ErrLength, 243, 5, Text)                 \
    F(ErrMsg, 248, 0, Tail)

// Foreign futures execution report, 284 bytes.
#define SPT3311_FIELDS(F)                      \
    ZL_FOREIGN_REPORT_HEAD(F, Temp, Cnt)       \
    ZL_FOREIGN_REPORT_ONE_LEG(F)               \
    F(DealPrice, 181, 13, Text)                \
    F(AvgPrice, 194, 13, Text)                 \
    F(DealQty, 207, 4, Text)                   \
    F(PATSNo, 211, 50, Text)                   \
    F(LeaveQty, 261, 4, Text)                  \
    F(CumQty, 265, 4, Text)                    \
    F(Keyin, 269, 7, Text)                     \
    F(SysDate, 276, 8, Text)

// The first leg of the second-form foreign futures reports (3314, 3315), bytes 126 to 166.
#define ZL_FOREIGN_REPORT_FIRST_LEG(F)         \
    F(Symbol, 126, 20, Text)                   \
    F(ComYM, 146, 6, Text)                     \
    F(StrikePrice, 152, 13, Text)              \
    F(CP, 165, 1, Char)                        \
    F(BS, 166, 1, Char)

// Foreign futures order report with a second leg, 286 bytes and the message.
#define SPT3314_FIELDS(F)                      \
    ZL_FOREIGN_REPORT_HEAD(F, Kind, OrgCnt)    \
    ZL_FOREIGN_REPORT_FIRST_LEG(F)             \
    F(Symbol2, 167, 20, Text)                  \
    F(ComYM2, 187, 6, Text)                    \
    F(StrikePrice2, 193, 13, Text)             \
    F(CP2, 206, 1, Char)                       \
    F(BS2, 207, 1, Char)                       \
    F(TimeInForce, 208, 1, Char)               \
    F(PriceFlag, 209, 1, Char)                 \
    F(PositionEffect, 210, 1, Char)            \
    F(DayTrade, 211, 1, Char)                  \
    F(Price, 212, 13, Text)                    \
    F(StopPrice, 225, 13, Text)                \
    F(BeforeQty, 238, 4, Text)                 \
    F(AfterQty, 242, 4, Text)                  \
    F(Cnt, 246, 16, Text)                      \
    F(OrgKeyin, 262, 7, Text)                  \
    F(Keyin, 269, 7, Text)                     \
    F(ErrCode, 276, 5, Text)                   \
    F(ErrLength, 281, 5, Text)                 \
    F(ErrMsg, 286, 0, Tail)

// Foreign futures execution report, second form, 266 bytes.
#define SPT3315_FIELDS(F)                      \
    ZL_FOREIGN_REPORT_HEAD(F, Kind, Cnt)       \
    ZL_FOREIGN_REPORT_FIRST_LEG(F)             \
    F(TimeInForce, 167, 1, Char)               \
    F(PriceFlag, 168, 1, Char)                 \
    F(PositionEffect, 169, 1, Char)            \
    F(DayTrade, 170, 1, Char)                  \
    F(DealPrice, 171, 13, Text)                \
    F(AvgPrice, 184, 13, Text)                 \
    F(DealQty, 197, 4, Text)                   \
    F(PATSNo, 201, 50, Text)                   \
    F(LeaveQty, 251, 4, Text)                  \
    F(CumQty, 255, 4, Text)                    \
    F(Keyin, 259, 7, Text)

// ---- Taiwan stock and sub-brokerage ---------------------------------------------------------

// Reply to a stock order, 30 bytes (member names spelled as the interface has them).
#define SPT6002_FIELDS(F)          \
    F(RequsetID, 0, 8, UInt64)     \
    F(WEBID, 8, 3, Text)           \
    F(CNT, 11, 10, Text)           \
    F(OrderNo, 21, 5, Text)        \
    F(ErrrCode, 26, 4, Int32)

// The first 43 bytes of the stock order and execution reports (4010, 4011).
#define ZL_STOCK_REPORT_HEAD(F)        \
    F(OrderFunc, 0, 1, Text)       \
    F(BrokerID, 1, 4, Text)        \
    F(OrderNo, 5, 5, Text)         \
    F(ActNo, 10, 7, Text)          \
    F(SubAccount, 17, 2, Text)     \
    F(OmniAccount, 19, 4, Text)    \
    F(AgentID, 23, 6, Text)        \
    F(TradeDate, 29, 8, Text)      \
    F(ReportTime, 37, 6, Text)

// Stock order report: 120 bytes, the message, and a second block of 77 bytes
// that is read only when the whole block is there. One-byte fields are texts.
#define SPT4010_FIELDS(F)          \
    ZL_STOCK_REPORT_HEAD(F)        \
    F(SendTime, 43, 14, Text)      \
    F(StockID, 57, 6, Text)        \
    F(CNT, 63, 8, Text)            \
    F(Channel, 71, 1, Text)        \
    F(Market, 72, 1, Text)         \
    F(BS, 73, 1, Text)             \
    F(ordLot, 74, 1, Text)         \
    F(ordClass, 75, 1, Text)       \
    F(Price, 76, 10, Text)         \
    F(BeforeQty, 86, 5, Text)      \
    F(AfterQty, 91, 5, Text)       \
    F(Temp, 96, 12, Text)          \
    F(ErrCode, 108, 7, Text)       \
    F(ErrLength, 115, 5, Text)     \
    F(ErrMsg, 120, 0, Tail)        \
    F(Cont_ReportTime, 120, 12, Text)  \
    F(Cont_SendTime, 132, 20, Text)    \
    F(Cont_CNT, 152, 10, Text)         \
    F(Cont_Channel, 162, 2, Text)      \
    F(Cont_PriceFlag, 164, 1, Text)    \
    F(Cont_TimeInForce, 165, 1, Text)  \
    F(Cont_Price, 166, 13, Text)       \
    F(Cont_Qty, 179, 6, Text)          \
    F(Cont_BeforeQty, 185, 6, Text)    \
    F(Cont_AfterQty, 191, 6, Text)

// Stock execution report: 89 bytes and an optional second block of 83 bytes.
// Members in their declared order; on the wire the side (58) comes before the market (59).
#define SPT4011_FIELDS(F)          \
    ZL_STOCK_REPORT_HEAD(F)        \
    F(StockID, 43, 6, Text)        \
    F(CNT, 49, 8, Text)            \
    F(Channel, 57, 1, Text)        \
    F(Market, 59, 1, Text)         \
    F(BS, 58, 1, Text)             \
    F(ordLot, 60, 1, Text)         \
    F(ordClass, 61, 1, Text)       \
    F(Price, 62, 10, Text)         \
    F(DealQty, 72, 5, Text)        \
    F(MarketNo, 77, 12, Text)      \
    F(Cont_ReportTime, 89, 12, Text)   \
    F(Cont_CNT, 101, 10, Text)         \
    F(Cont_Channel, 111, 2, Text)      \
    F(Cont_PriceFlag, 113, 1, Text)    \
    F(Cont_TimeInForce, 114, 1, Text)  \
    F(Cont_Price, 115, 13, Text)       \
    F(Cont_DealQty, 128, 8, Text)      \
    F(Cont_AvgPrice, 136, 13, Text)    \
    F(Cont_SumQty, 149, 8, Text)       \
    F(Cont_MarketNo, 157, 15, Text)

// Reply to a sub-brokerage order, 475 bytes.
#define SPT4102_FIELDS(F)          \
    F(RequestId, 0, 8, UInt64)     \
    F(WEBID, 8, 3, Text)           \
    F(CNT, 11, 8, Text)            \
    F(Code, 19, 1, Char)           \
    F(ErrCode, 20, 12, Text)       \
    F(ErrMsg, 32, 200, Text)       \
    F(CustomerID, 232, 11, Text)   \
    F(OrderNo, 243, 16, Text)      \
    F(SeqNum, 259, 8, Text)        \
    F(OrderSeqNum, 267, 8, Text)   \
    F(Status, 275, 200, Text)

// The trade date, customer, side, market, symbol, price and quantity of the sub-brokerage
// reports (4110, 4111), in this order.
#define ZL_SUB_REPORT_ORDER(F)         \
    F(TradeDate, 0, 0, Value)      \
    F(CustomerId, 0, 0, Value)     \
    F(CustomerName, 0, 0, Value)   \
    F(BS, 0, 0, Char)              \
    F(Market, 0, 0, Value)         \
    F(Symbol, 0, 0, Value)         \
    F(SymbolName, 0, 0, Value)     \
    F(Price, 0, 0, Value)          \
    F(Qty, 0, 0, Value)

// Sub-brokerage order report: "|"-separated fields in this order.
#define SPT4110_FIELDS(F)          \
    F(CreateDate, 0, 0, Value)     \
    ZL_SUB_REPORT_ORDER(F)         \
    F(Qty2, 0, 0, Value)           \
    F(Status, 0, 0, Value)         \
    F(ExeQty, 0, 0, Value)         \
    F(ExeStatus, 0, 0, Value)      \
    F(OrderNo, 0, 0, Value)        \
    F(SeqNo, 0, 0, Value)          \
    F(OrgSeqNo, 0, 0, Value)       \
    F(OrderMethod, 0, 0, Value)    \
    F(ErrorCode, 0, 0, Value)      \
    F(ErrorMsg, 0, 0, Value)       \
    F(IP, 0, 0, Value)             \
    F(Currency, 0, 0, Value)       \
    F(OrderFunc, 0, 0, Value)      \
    F(SystemID, 0, 0, Value)       \
    F(Channel, 0, 0, Value)

// Sub-brokerage execution report: "|"-separated fields in this order.
#define SPT4111_FIELDS(F)          \
    ZL_SUB_REPORT_ORDER(F)         \
    F(MatchPrice, 0, 0, Value)     \
    F(MatchQty, 0, 0, Value)       \
    F(OrderNo, 0, 0, Value)        \
    F(MatchNo, 0, 0, Value)        \
    F(SystemID, 0, 0, Value)       \
    F(Channel, 0, 0, Value)

ZL_REPLY_RECORD(SPT2002, SPT2002_FIELDS)
ZL_REPLY_RECORD(SPT2010, SPT2010_FIELDS)
ZL_REPLY_RECORD(SPT2011, SPT2011_FIELDS)
ZL_REPLY_RECORD(SPT3302, SPT3302_FIELDS)
ZL_REPLY_RECORD(SPT3310, SPT3310_FIELDS)
ZL_REPLY_RECORD(SPT3311, SPT3311_FIELDS)
ZL_REPLY_RECORD(SPT3314, SPT3314_FIELDS)
ZL_REPLY_RECORD(SPT3315, SPT3315_FIELDS)
ZL_REPLY_RECORD(SPT4010, SPT4010_FIELDS)
ZL_REPLY_RECORD(SPT4011, SPT4011_FIELDS)
ZL_REPLY_RECORD(SPT4102, SPT4102_FIELDS)
ZL_REPLY_RECORD(SPT4110, SPT4110_FIELDS)
ZL_REPLY_RECORD(SPT4111, SPT4111_FIELDS)
ZL_REPLY_RECORD(SPT6002, SPT6002_FIELDS)

// Size of each fixed layout (without a report's message and optional block).
constexpr std::size_t kSPT2002Size = 29, kSPT2010Size = 138, kSPT2011Size = 176, kSPT3302Size = 35,
                      kSPT3310Size = 248, kSPT3311Size = 284, kSPT3314Size = 286, kSPT3315Size = 266,
                      kSPT6002Size = 30, kSPT4102Size = 475, kSPT4010Size = 120, kSPT4010BlockSize = 77,
                      kSPT4011Size = 89, kSPT4011BlockSize = 83;

// The parsers: each reads a body of len bytes and never past it.
SPT2002 ParseSPT2002(const char* body, std::size_t len);
SPT2010 ParseSPT2010(const char* body, std::size_t len);
SPT2011 ParseSPT2011(const char* body, std::size_t len);
SPT3302 ParseSPT3302(const char* body, std::size_t len);
SPT3310 ParseSPT3310(const char* body, std::size_t len);
SPT3311 ParseSPT3311(const char* body, std::size_t len);
SPT3314 ParseSPT3314(const char* body, std::size_t len);
SPT3315 ParseSPT3315(const char* body, std::size_t len);
SPT4010 ParseSPT4010(const char* body, std::size_t len);
SPT4011 ParseSPT4011(const char* body, std::size_t len);
SPT4102 ParseSPT4102(const char* body, std::size_t len);
SPT4110 ParseSPT4110(const char* body, std::size_t len);
SPT4111 ParseSPT4111(const char* body, std::size_t len);
SPT6002 ParseSPT6002(const char* body, std::size_t len);

#endif
