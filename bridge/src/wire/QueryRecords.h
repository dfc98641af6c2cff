// Reply records of the account queries: futures query rows (fixed layout),
// securities, sub-brokerage and credit replies ("|"-separated).
// Included by PublicPacket.h.
#ifndef ZELMAR_QUERYRECORDS_H
#define ZELMAR_QUERYRECORDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "RecordLayout.h"

// ---- futures query rows --------------------------------------------------------------------------------
//
// A row record of a fixed-layout reply: one member per field (std::string for
// texts, char for one-byte fields), Fields() for the readers, kSize for the
// row's bytes, and a compile-time check that the fields fill the row.

#define ZL_QUERY_ROW(R, SIZE, FIELDS, ...)                                                    \
    struct R {                                                                                \
        FIELDS(ZL_REPLY_MEMBER)                                                               \
        using Self = R;                                                                       \
        static constexpr std::size_t kSize = SIZE;                                            \
        static constexpr FieldDef kLayout[] = {FIELDS(ZL_FIELD_DEF)};                         \
        static const std::vector<ReplyField<R>>& Fields() {                                   \
            static const std::vector<ReplyField<R>> f = {FIELDS(ZL_REPLY_ENTRY)};             \
            return f;                                                                         \
        }                                                                                     \
        __VA_ARGS__                                                                           \
    };                                                                                        \
    static_assert(ZlLayoutIsContiguous(R::kLayout, sizeof(R::kLayout) / sizeof(FieldDef), SIZE), \
                  #R ": field offsets");

// Row as one text: members in order, "|" between two members.
#define ZL_ROW_TO_STRING std::string ToString() const { return ZlJoinFields(*this); }

// The account columns that the 1614, 1616, 1624 and margin rows begin with.
#define ZL_FUTURES_ROW_HEAD(F)            \
    F(broker_id, 0, 7, Text)              \
    F(account, 7, 7, Text)                \
    F(group, 14, 3, Text)                 \
    F(trader, 17, 6, Text)

// The shared head covers bytes 0 to 22, and each later offset is the previous offset plus its
// width: qty at 118 with width 6 puts osprtlos_twd at 124, and 124 + 14 gives the row size of 138.
// Widening or inserting a field means moving each offset after it and the size given to
// ZL_QUERY_ROW. The layout check rejects a gap or an overlap, but not two names swapped between
// fields of equal width, such as ctaxamt and orignfee. With no com_type byte, com_id starts at 29
// here and at 30 in the 1616 row.
#define SPB1614_FIELDS(F)                 \
    ZL_FUTURES_ROW_HEAD(F)                \
    F(exchange, 23, 6, Text)              \
    F(com_id, 29, 10, Text)               \
    F(com_ym, 39, 6, Text)                \
    F(striki_price, 45, 13, Text)         \
    F(cp, 58, 1, Char)                    \
    F(currency, 59, 3, Text)              \
    F(prtlos, 62, 14, Text)               \
    F(ctaxamt, 76, 14, Text)              \
    F(orignfee, 90, 14, Text)             \
    F(osprtlos, 104, 14, Text)            \
    F(qty, 118, 6, Text)                  \
    F(osprtlos_twd, 124, 14, Text)
// kSize is the row's length in the body, while sizeof the struct is unrelated to it, since the
// texts are std::string objects; a row must be read through Fields(), not copied in as bytes.
// ZlReadFixedField does not trim Text, so padding blanks stay in the values it returns. The table
// in Fields() is built on the first call and shared afterwards. Member names also reach the
// callback of ZlForEachField, so renaming a member changes the name seen there. No
// ZL_ROW_TO_STRING is passed, so this row has no ToString, unlike the 1618 row.
ZL_QUERY_ROW(SPB1614_Data, 138, SPB1614_FIELDS)

#define SPB1616_FIELDS(F)                 \
    ZL_FUTURES_ROW_HEAD(F)                \
    F(exchange, 23, 6, Text)              \
    F(com_type, 29, 1, Char)              \
    F(com_id, 30, 10, Text)               \
    F(com_ym, 40, 6, Text)                \
    F(striki_price, 46, 13, Text)         \
    F(cp, 59, 1, Char)                    \
    F(bs, 60, 1, Char)                    \
    F(deliver_date, 61, 8, Text)          \
    F(currency, 69, 3, Text)              \
    F(ot_qty, 72, 6, Text)                \
    F(trd_price, 78, 13, Text)            \
    F(m_price, 91, 13, Text)              \
    F(prtlos, 104, 14, Text)              \
    F(deal_price, 118, 13, Text)
ZL_QUERY_ROW(SPB1616_Data, 131, SPB1616_FIELDS)

// sp_key holds the decimal text of the number in its two bytes.
#define SPB1618_FIELDS(F)                 \
    F(spread, 0, 1, Char)                 \
    F(sp_key, 1, 2, Text)                 \
    F(broker_id, 3, 7, Text)              \
    F(account, 10, 7, Text)               \
    F(group, 17, 3, Text)                 \
    F(trader, 20, 6, Text)                \
    F(exchange, 26, 6, Text)              \
    F(seq_no, 32, 10, Text)               \
    F(fcm_act_no, 42, 6, Text)            \
    F(trade_type, 48, 8, Text)            \
    F(fcm, 56, 6, Text)                   \
    F(delivery_date, 62, 8, Text)         \
    F(close_date, 70, 8, Text)            \
    F(web, 78, 3, Text)                   \
    F(cnt, 81, 20, Text)                  \
    F(ordno, 101, 20, Text)               \
    F(market_no, 121, 10, Text)           \
    F(sno, 131, 3, Text)                  \
    F(trade_date, 134, 8, Text)           \
    F(com_id, 142, 10, Text)              \
    F(bs, 152, 1, Char)                   \
    F(com_type, 153, 1, Char)             \
    F(cp, 154, 1, Char)                   \
    F(striki_price, 155, 13, Text)        \
    F(com_ym, 168, 6, Text)               \
    F(qty, 174, 5, Text)                  \
    F(trd_price, 179, 13, Text)           \
    F(m_price, 192, 13, Text)             \
    F(prtlos, 205, 14, Text)              \
    F(initial_margin, 219, 13, Text)      \
    F(mt_margin, 232, 13, Text)           \
    F(currency, 245, 3, Text)             \
    F(deal_price, 248, 13, Text)          \
    F(mix_qty1, 261, 5, Text)             \
    F(day_trade, 266, 1, Char)
ZL_QUERY_ROW(SPB1618_Data, 267, SPB1618_FIELDS, ZL_ROW_TO_STRING)

#define SPB1624_FIELDS(F)                 \
    ZL_FUTURES_ROW_HEAD(F)                \
    F(exchange, 23, 6, Text)              \
    F(occ_dt, 29, 8, Text)                \
    F(trd_dt1, 37, 8, Text)               \
    F(ord_no1, 45, 6, Text)               \
    F(firm_ord1, 51, 10, Text)            \
    F(offset_splite_seqno, 61, 3, Text)   \
    F(trd_dt2, 64, 8, Text)               \
    F(ord_no2, 72, 6, Text)               \
    F(firm_ord2, 78, 10, Text)            \
    F(offset_splite_seqno2, 88, 3, Text)  \
    F(offset_code, 91, 1, Char)           \
    F(offset, 92, 1, Char)                \
    F(bs, 93, 1, Char)                    \
    F(com_id, 94, 10, Text)               \
    F(com_ym, 104, 6, Text)               \
    F(strike_price, 110, 13, Text)        \
    F(cp, 123, 1, Char)                   \
    F(com_id2, 124, 10, Text)             \
    F(qty1, 134, 5, Text)                 \
    F(qty2, 139, 5, Text)                 \
    F(trdprc1, 144, 13, Text)             \
    F(trdprc2, 157, 13, Text)             \
    F(prtlos, 170, 14, Text)              \
    F(aeno, 184, 6, Text)                 \
    F(currency, 190, 3, Text)             \
    F(ctaxamt, 193, 14, Text)             \
    F(orignfee, 207, 14, Text)            \
    F(premium1, 221, 14, Text)            \
    F(premium2, 235, 14, Text)            \
    F(inno1, 249, 10, Text)               \
    F(inno2, 259, 10, Text)               \
    F(cnt1, 269, 10, Text)                \
    F(cnt2, 279, 10, Text)                \
    F(osprtlos, 289, 14, Text)
ZL_QUERY_ROW(SPB1624_Data, 303, SPB1624_FIELDS, ZL_ROW_TO_STRING)

// The margin rows: 1639 is the 1626 row with two more fields.
#define SPB1626_COMMON_FIELDS(F)          \
    ZL_FUTURES_ROW_HEAD(F)                \
    F(currency, 23, 3, Text)              \
    F(lctdab, 26, 14, Text)               \
    F(orignfee, 40, 14, Text)             \
    F(taxamt, 54, 14, Text)               \
    F(ctaxamt, 68, 14, Text)              \
    F(dwamt, 82, 14, Text)                \
    F(osprtlos, 96, 14, Text)             \
    F(prtlos, 110, 14, Text)              \
    F(bmktval, 124, 14, Text)             \
    F(smktval, 138, 14, Text)             \
    F(opremium, 152, 14, Text)            \
    F(tpremium, 166, 14, Text)            \
    F(equity, 180, 14, Text)              \
    F(imat, 194, 14, Text)                \
    F(mamt, 208, 14, Text)                \
    F(excess, 222, 14, Text)              \
    F(ordexcess, 236, 14, Text)           \
    F(ordamt, 250, 14, Text)              \
    F(exprofit, 264, 14, Text)            \
    F(premium, 278, 14, Text)             \
    F(ptime, 292, 6, Text)                \
    F(float_profit, 298, 14, Text)        \
    F(lassprtlos, 312, 14, Text)          \
    F(closeamt, 326, 14, Text)            \
    F(ordiamt, 340, 14, Text)             \
    F(ordmamt, 354, 14, Text)             \
    F(daytrade_amt, 368, 14, Text)        \
    F(reduction_amt, 382, 14, Text)       \
    F(creditamt, 396, 14, Text)           \
    F(balance, 410, 14, Text)             \
    F(in_premium, 424, 14, Text)          \
    F(out_premium, 438, 14, Text)         \
    F(securities, 452, 14, Text)          \
    F(securities_offset, 466, 14, Text)   \
    F(offset_amt, 480, 14, Text)          \
    F(offset, 494, 14, Text)              \
    F(fullmtrisk, 508, 7, Text)           \
    F(fullrisk, 515, 7, Text)             \
    F(margin_call, 522, 14, Text)         \
    F(sell_vertical_spread, 536, 14, Text) \
    F(strike_price, 550, 14, Text)        \
    F(act_market_value, 564, 14, Text)    \
    F(tprtlos, 578, 14, Text)             \
    F(omargin_call, 592, 14, Text)        \
    F(add_margin, 606, 14, Text)
#define SPB1626_FIELDS(F) SPB1626_COMMON_FIELDS(F)
#define SPB1639_FIELDS(F)                 \
    SPB1626_COMMON_FIELDS(F)              \
    F(ordamtnocn, 620, 14, Text)          \
    F(with_draw_mnt, 634, 14, Text)
ZL_QUERY_ROW(SPB1626_Data, 620, SPB1626_FIELDS, ZL_ROW_TO_STRING)
ZL_QUERY_ROW(SPB1639_Data, 648, SPB1639_FIELDS, ZL_ROW_TO_STRING)

// ---- "|"-separated rows --------------------------------------------------------------------------------
//
// Every member is text and takes one field, in member order; a member that takes no field stands
// before the fields (ZL_PIPE_RECORD).

// Securities settlement trial rows (lists 1, 3 and 4); DETAILKIND takes no field.
#define SPB4302_1_FIELDS(F)                                                                             \
    F(SEQ) F(BHNO) F(CUSTNO) F(OTYPE) F(BSTYPE) F(TYPENAME) F(STOCK) F(SNAME) F(TERMSEQNO) F(QTY)       \
    F(PRICE) F(AMT) F(FEE) F(TAX) F(CRDBAMT) F(CRSFAMT) F(GTAMT) F(DNAMT) F(CRDBINT) F(INSU_FEE)        \
    F(DBDLFEE) F(BNFEE) F(RECAMT) F(PAYAMT) F(NETAMT) F(NETPL) F(SOURCE) F(MKTYPE) F(BONDINT)           \
    F(DIFFQTY) F(CURRENCY) F(CURR_NAME) F(NETPL_TWD) F(EXRATE_B)
ZL_PIPE_RECORD(SPB4302_1, SPB4302_1_FIELDS, int DETAILKIND = 0;)

// Securities settlement trial rows (list 2).
#define SPB4302_2_FIELDS(F)                                                                             \
    F(SEQ) F(BHNO) F(CUSTNO) F(STOCK) F(OTYPE) F(SNAME) F(QTY) F(BPRICE) F(BAMT) F(BFEE) F(BSUB)        \
    F(SPRICE) F(SAMT) F(SFEE) F(STAX) F(SDLFEE) F(SSUB) F(INSU_FEE) F(PNL_X) F(PNL_NX) F(QUNIT)         \
    F(CURRENCY) F(CURR_NAME) F(NETPL_TWD_X) F(NETPL_TWD_NX) F(EXRATE_B)
ZL_PIPE_RECORD(SPB4302_2, SPB4302_2_FIELDS)

#define SPB4304_FIELDS(F)                                                                               \
    F(BHNO) F(CUSTNO) F(OTYPENAME) F(TDATE) F(STOCK) F(SNAME) F(TERMSEQNO) F(QTY) F(PRICE) F(AMT)       \
    F(FEE) F(TAX) F(CRDBAMT) F(CRSFAMT) F(GTAMT) F(DNAMT) F(CRDBINT) F(INSU_FEE) F(DBDLFEE) F(NETAMT)    \
    F(COST) F(BONDINT)
ZL_PIPE_RECORD(SPB4304, SPB4304_FIELDS)

#define SPB4306_FIELDS(F)                                                                               \
    F(BHNO) F(CUSTNO) F(CURRENCY) F(CURR_NAME) F(TDATE0) F(CDATE0) F(SW_SETTLE0) F(CSRPAMT0) F(TDATE1)  \
    F(CDATE1) F(SW_SETTLE1) F(CSRPAMT1) F(TDATE2) F(CDATE2) F(SW_SETTLE2) F(CSRPAMT2)
ZL_PIPE_RECORD(SPB4306, SPB4306_FIELDS)

#define SPB4316_FIELDS(F)                                                                               \
    F(SEQ) F(TDATE) F(EDATE) F(TERMSEQNO) F(STOCK) F(SNAME) F(OTYPE) F(QTY0) F(QTY) F(RQTY)             \
    F(ORI_PRICE) F(PRICE) F(ASSET_REAL) F(SALENET) F(NETPL) F(PNL_RATE) F(RLPRICE) F(ASSET) F(SUTRATE)  \
    F(SUTRATE_A) F(SUTRATE_B) F(CRDBAMT0) F(CRDBAMT) F(CRSFAMT0) F(CRSFAMT) F(CRDBINT) F(INSU_FEE)      \
    F(BFINT) F(RTAMT) F(ADDAMTCODE) F(ADJPRICE) F(ASSET_ADJ) F(SF_PRICE) F(SF_PNL) F(SF_MARK) F(COST)   \
    F(FEERATE) F(DLFEE_RATE) F(TAXRATE) F(SW_SETPRICE) F(QUNIT) F(PRICE_RATE) F(CURRENCY) F(CURR_NAME)  \
    F(NETPL_TWD) F(EXRATE_B)
ZL_PIPE_RECORD(SPB4316, SPB4316_FIELDS)

#define SPB4310_FIELDS(F)                                                                               \
    F(STOCK) F(SNAME) F(R_QTY0) F(I_ORDQTY0) F(I_MATQTY0) F(O_ORDQTY0) F(O_MATQTY0) F(SALEQTY0)         \
    F(AORDQTY0) F(NETQTY0) F(I_RQTY0) F(O_RQTY0) F(S_RQTY0) F(I_CTLQTY0) F(O_CTLQTY0) F(R_QTY9)         \
    F(I_ORDQTY9) F(I_MATQTY9) F(O_ORDQTY9) F(O_MATQTY9) F(SALEQTY9) F(AORDQTY9) F(NETQTY9) F(R_QTY3)    \
    F(I_ORDQTY3) F(I_MATQTY3) F(O_ORDQTY3) F(O_MATQTY3) F(SALEQTY3) F(AORDQTY3) F(NETQTY3)              \
    F(O_CTLQTY3) F(I_CTLQTY3) F(R_QTY4) F(I_ORDQTY4) F(I_MATQTY4) F(O_ORDQTY4) F(O_MATQTY4)             \
    F(SALEQTY4) F(AORDQTY4) F(NETQTY4) F(O_CTLQTY4) F(I_CTLQTY4) F(DTRQTY) F(RLPRICE) F(ASSET)          \
    F(ASSET_REAL) F(NETPL) F(MKTKYPE) F(ORI_PRICE0) F(ORI_PRICE3) F(ORI_PRICE4) F(AVG_PRICE0)           \
    F(AVG_PRICE3) F(AVG_PRICE4) F(EXPDATE) F(QUNIT) F(DTQTY0) F(DTCHECK0) F(PRICE_RATE) F(CURRENCY)     \
    F(CURR_NAME) F(NETPL_TWD) F(EXRATE_M) F(B_RQTY) F(LSML04001) F(LSML04003) F(LSSL0400) F(R_QTY5)     \
    F(O_ORDQTY5) F(O_MATQTY5) F(SALEQTY5) F(AORDQTY5) F(NETQTY5) F(EDNQTY)
ZL_PIPE_RECORD(SPB4310, SPB4310_FIELDS)

#define SPB4312_FIELDS(F)                                                                               \
    F(SEQ) F(TDATE) F(OTYPE) F(BSTYPE) F(DTRADE) F(TYPENAME) F(STOCK) F(SNAME) F(TERMSEQNO) F(QTY)      \
    F(PRICE) F(AMT) F(FEE) F(TAX) F(CRDBAMT) F(CRSFAMT) F(GTAMT) F(DNAMT) F(CRDBINT) F(BONDINT)         \
    F(INSU_FEE) F(DBDLFEE) F(CSRECAMT) F(CSPAYAMT) F(NETAMT) F(NETPL) F(SOURCE) F(MKTYPE)               \
    F(PNL_DTRADE) F(CURRENCY) F(CURR_NAME)
ZL_PIPE_RECORD(SPB4312, SPB4312_FIELDS)

#define SPB4314_FIELDS(F)                                                                               \
    F(SEQ) F(STOCK) F(SNAME) F(TDATE) F(TERMSEQNO) F(OTYPE) F(BSTYPE) F(DTRADE) F(TYPENAME) F(QTY)      \
    F(ORI_PRICE) F(PRICE) F(AMT) F(FEE) F(TAX) F(CRDBAMT) F(CRSFAMT) F(GTAMT) F(DNAMT) F(CRDBINT)       \
    F(BONDINT) F(INSU_FEE) F(DBDLFEE) F(NETAMT) F(NETPL) F(PNL_RATE) F(COST) F(SF_COST) F(SF_PNL)       \
    F(SF_PNL_RATE) F(SF_MARK) F(PRICE_RATE) F(CURRENCY) F(CURR_NAME)
ZL_PIPE_RECORD(SPB4314, SPB4314_FIELDS)

// Sub-brokerage rows.
#define SPB4113_FIELDS(F)                                                                               \
    F(create_time) F(trade_date) F(customer_id) F(customer_name) F(BS) F(market) F(symbol)              \
    F(symbol_name) F(trade_currency) F(price) F(qty) F(replace_qty) F(replace_price)                    \
    F(sales_status_code) F(sales_status) F(exe_qty) F(exe_avg_price) F(exe_status_code) F(exe_status)   \
    F(orderno) F(seqnum) F(orig_seqnum) F(order_method) F(order_err_code) F(order_err_msg) F(ip)        \
    F(settle_currency) F(agent_id) F(system_id) F(action) F(channl)
ZL_PIPE_RECORD(SPB4113, SPB4113_FIELDS)

#define SPB4115_FIELDS(F)                                                                               \
    F(customer_id) F(customer_name) F(BS) F(market) F(symbol) F(symbol_name) F(trade_currency) F(qty)   \
    F(exe_qty) F(exe_avg_price) F(settle_currency)
ZL_PIPE_RECORD(SPB4115, SPB4115_FIELDS)

#define SPB4117_FIELDS(F)                                                                               \
    F(trade_date) F(customer_id) F(customer_name) F(BS) F(market) F(symbol) F(symbol_name)              \
    F(trade_currency) F(exe_qty) F(exe_avg_price) F(exe_price) F(orderno) F(settle_currency)            \
    F(system_id) F(channel)
ZL_PIPE_RECORD(SPB4117, SPB4117_FIELDS)

#define SPB4119_FIELDS(F)                                                                               \
    F(customer_id) F(customer_name) F(currency) F(pp1) F(pp2) F(pp3) F(pp4) F(pp5) F(pp6_twd)           \
    F(pp7_twd) F(pp8_twd) F(balance_twd)
ZL_PIPE_RECORD(SPB4119, SPB4119_FIELDS)
ZL_PIPE_RECORD(SPB4121, SPB4119_FIELDS)

#define SPB4123_FIELDS(F)                                                                               \
    F(customer_id) F(customer_name) F(BS) F(market) F(symbol) F(symbol_name) F(currency)                \
    F(settle_currency) F(qty) F(market_price) F(close_date) F(buyqty)
ZL_PIPE_RECORD(SPB4123, SPB4123_FIELDS)

#define SPB4125_FIELDS(F)                                                                               \
    F(CustomerId) F(BS) F(TradeCurrency) F(SettleCurrency) F(Symbol) F(TotalAmt) F(Price) F(Qty)        \
    F(MatchPrice) F(Commission) F(CustodyFee) F(OtherFee) F(ItemRemark)
ZL_PIPE_RECORD(SPB4125, SPB4125_FIELDS)

// Credit information reply: 34 fields, no rows.
#define SPT4033_FIELDS(F)                                                                               \
    F(ErrCode) F(ErrMsg) F(StockNo) F(StockName) F(Source) F(DealStatus) F(MarginStatus)                \
    F(ShortStatus) F(Market) F(StockType) F(TransType) F(MarginDateB) F(MarginDateE) F(ShortDateB)      \
    F(ShortDateE) F(StopMark) F(MarignQty) F(ShortQty) F(HPercent) F(LPercent) F(DepositRate) F(MarkM)  \
    F(MarkT) F(ShortLastDate) F(MarginRate) F(ShortRate) F(BrokerWarn) F(DTCode) F(MarketControl)       \
    F(PGCL) F(TradeUnit) F(TradeUT2) F(Currency) F(CurrName)
ZL_PIPE_RECORD(SPT4033, SPT4033_FIELDS)

// ---- securities reply records ----------------------------------------------------------------------------
// The counts are the header's numbers as received; the lists hold the rows that the body carried.

struct SPT4302 {
    // Kept as text, so compare it with a string: a leading zero or a blank counts in the
    // comparison. It is empty in a record that nothing has filled.
    std::string CODE;
    std::string MESSAGE;
    // The initial 0 matters because a plain int would otherwise be indeterminate in a
    // default-initialized record. A count may exceed its list: when the header says 5 and the body
    // holds 3 whole rows, this is 5 and Detail1.size() is 3. Loop over the list, not up to the
    // count.
    int PB4302_1_CNT = 0;
    // Goes with the one list whose rows have 26 fields; the rows of the other three lists have 34.
    int PB4302_2_CNT = 0;
    int PB4302_3_CNT = 0;
    int PB4302_4_CNT = 0;
    // DETAILKIND is not listed in Fields(), so filling a row from its fields leaves it at 0; code
    // that wants another value has to set it on the row.
    std::vector<SPB4302_1> Detail1;
    // A row type of its own because the field order differs, not just the number of fields: the
    // fourth text is STOCK here but OTYPE in SPB4302_1. Filling a row by the wrong table would put
    // values under the wrong names without an error, as the fields are all text.
    std::vector<SPB4302_2> Detail2;
    // Same row type as Detail1, so one routine can handle the rows of lists 1, 3 and 4. The C++
    // type does not tell which list a row was copied from.
    std::vector<SPB4302_1> Detail3;
    // Stays empty when the body holds no whole row for it, whatever PB4302_4_CNT says.
    std::vector<SPB4302_1> Detail4;
};

// A single-list reply that owns its data: copying it copies the strings of each row, so pass it by
// reference or move it when the list may be long.
struct SPT4304 {
    std::string CODE;
    std::string MESSAGE;
    // Not the length of Detail: with 10 rows announced and 8 held whole, this stays 10 while
    // Detail.size() is 8.
    int PB4304_CNT = 0;
    // Rows of 22 fields that begin with BHNO. There is no SEQ in front as in the 4302 rows, so
    // positions do not carry over: STOCK is the fifth text here and the seventh in SPB4302_1.
    std::vector<SPB4304> Detail;
};

struct SPT4306 {
    std::string CODE;
    std::string MESSAGE;
    // A 0 here does not tell a header that said 0 from a record that was never filled.
    int PB4306_CNT = 0;
    // Each row has 16 fields: four leading ones, then TDATE, CDATE, SW_SETTLE and CSRPAMT three
    // times, with suffix 0, 1 and 2. Counted from 0, group k starts at 4 + 4k, so CSRPAMT2 is at 4
    // + 8 + 3 = 15, the last position. Rows are filled by position, so a field added to one group
    // shifts all the groups behind it.
    std::vector<SPB4306> Detail;
};

// Three lists share one row type and are told apart by the member that holds them. Code that
// gathers the rows in one container has to note the list separately.
struct SPT4316 {
    std::string CODE;
    std::string MESSAGE;
    // Belongs to Detail1 and, like the other two row counts, may be larger than its list; take the
    // number of rows at hand from size().
    int PB4316_1_CNT = 0;
    int PB4316_2_CNT = 0;
    int PB4316_3_CNT = 0;
    // Held apart from the three row counts; do not use it or BatchSeq to size or index a list.
    int BatchCount = 0;
    int BatchSeq = 0;
    // Rows of 46 fields. Some names differ by one character, such as QTY0 and QTY, or CRDBAMT0 and
    // CRDBAMT; both members of such a pair are text, so a mix-up compiles and shows only in the
    // values.
    std::vector<SPB4316> Detail1;
    std::vector<SPB4316> Detail2;
    std::vector<SPB4316> Detail3;
};

// Needs a second step after parsing into it: MESSAGE has to be in place before GetAccount is
// called, because BrokerID and Account are taken from that text and not from fields of their own.
struct SPT4310 {
    std::string CODE;
    // Also the input of GetAccount, so keep it unchanged until that call has run.
    std::string MESSAGE;
    // Its length is not fixed: it is what stands between "=" and the 7 account characters before
    // ":". From "=AB1234567:" the broker is "AB" and the account "1234567". Check that GetAccount
    // returned 0 before using either.
    std::string BrokerID;  // cut out of MESSAGE by GetAccount
    // Seven characters kept as text, since a number would lose leading zeros: "0012345" would turn
    // into 12345.
    std::string Account;
    // None of the three numbers gives the size of Detail; index the rows by Detail.size().
    int TotalCount = 0;
    int NowCount = 0;
    int PB4310_CNT = 0;
    // Rows of 75 fields, in blocks marked by a suffix digit, but the blocks are not alike.
    // I_CTLQTY stands before O_CTLQTY in block 0 and after it in blocks 3 and 4; block 9 has
    // neither, and block 5 has no I_ORDQTY. A position in one block therefore cannot be worked out
    // from another, so go by member name.
    std::vector<SPB4310> Detail;
    // Broker id and account from the "...=<broker><account 7>:" part of MESSAGE: 0 found, -1 not.
    int GetAccount();
};

// Same header members as SPT4314 except for the name of the row count, so a template shared by the
// two must be told which count member to read.
struct SPT4312 {
    std::string CODE;
    std::string MESSAGE;
    int TotalCount = 0;
    int NowCount = 0;
    // May be larger than Detail.size(), because a row cut off at the end of the body is dropped
    // while this number is kept.
    int PB4312_CNT = 0;
    // Rows of 31 fields. TDATE is the second text and STOCK the seventh; in the 4314 row STOCK is
    // second and TDATE fourth, so the two tables cannot stand in for each other.
    std::vector<SPB4312> Detail;
};

// The record owns its rows, so it stays valid after the body it was parsed from is released.
struct SPT4314 {
    std::string CODE;
    std::string MESSAGE;
    int TotalCount = 0;
    int NowCount = 0;
    int PB4314_CNT = 0;
    // Rows of 34 fields, the same number as in SPB4302_1 but in another order, so counting the
    // fields of a row does not show which of the two types it is.
    std::vector<SPB4314> Detail;
};

// ---- sub-brokerage reply records -------------------------------------------------------------------------
// rtn_code "0" means the rows follow; row_cnt is the header's count as text.

template <class Row>
struct SubBrokerageReply {
    // Text, so compare it with "0" and not with a number. An unfilled record holds an empty string
    // here, which differs from "0" and so does not pass for a reply with rows.
    std::string rtn_code;
    std::string err_code;
    std::string err_msg;
    // Has to be converted, for example with ZlAtoi, before it is compared with Detail.size(). The
    // list can be shorter: "12" may stand beside 9 rows.
    std::string row_cnt;
    // The one member whose type depends on Row; code that handles just the four header texts can
    // be a single template over Row.
    std::vector<Row> Detail;
};

// Rows of 31 fields. The derived struct adds no members; it gives the reply a short type name that
// can be forward declared, and it still binds to a SubBrokerageReply<SPB4113> reference.
struct SPT4113 : SubBrokerageReply<SPB4113> {};
// Rows of 11 fields starting with customer_id, which is the third text in the 4113 row, behind
// create_time and trade_date.
struct SPT4115 : SubBrokerageReply<SPB4115> {};
// Rows of 15 fields. exe_avg_price and exe_price are neighbours and both text, so a field lost
// before them would move one price into the other without an error.
struct SPT4117 : SubBrokerageReply<SPB4117> {};
// Rows of 12 fields. The names pp6_twd to pp8_twd carry a suffix that pp1 to pp5 lack, so a name
// built from "pp" and a number finds just the first five.
struct SPT4119 : SubBrokerageReply<SPB4119> {};
// SPB4121 is generated from the field list of 4119, so a change to that list changes both rows.
// They remain distinct types, and a vector of one cannot be assigned to a vector of the other.
struct SPT4121 : SubBrokerageReply<SPB4121> {};
// Also 12 fields, but laid out differently from the 4119 row: currency is the seventh text here
// and the third there.
struct SPT4123 : SubBrokerageReply<SPB4123> {};
// Rows of 13 fields with mixed-case names: CustomerId here is customer_id in the other
// sub-brokerage rows. A template that names the member does not fit this row, while one that goes
// through ZlForEachPipeField does.
struct SPT4125 : SubBrokerageReply<SPB4125> {};

#endif
