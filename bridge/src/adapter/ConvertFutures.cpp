// Converters of the futures query replies: one array, one object per row.
#include <iostream>

#include "ConvertJson.h"
#include "qorZelmar.h"

using zljson::Dump;
using zljson::Key;
using zljson::KeyTable;

namespace {

// Shared last step of the converters that need no work per row: the table turns the rows into an
// array, and Dump gets it with a message naming the reply and "[]", the text of an empty array,
// which has the same outer shape as a normal result.
template <class R>
std::string ConvertRows(const KeyTable<R>& table, const std::vector<R>& rows, const char* fail_text) {
    return Dump(table.Array(rows), fail_text, "[]");
}

// The margin rows: 1639 is the 1626 row with two more keys.
template <class R>
std::vector<Key<R>> MarginKeys() {
    // Being a template, the list yields member pointers for whichever row type is asked for, so
    // the two row types need no common base. Each must have all 49 fields named here, or its
    // converter does not compile. Key text is independent of the field name: "IPremium" reads
    // in_premium. JSON names are case-sensitive, so "OPREMIUM" (opremium) and "OPremium"
    // (out_premium) are two separate values, and changing the case of a key breaks whoever reads
    // it.
    return {
        {"BrokerId", &R::broker_id},
        {"Account", &R::account},
        {"Group", &R::group},
        {"Trader", &R::trader},
        {"CURRENCY", &R::currency},
        {"LCTDAB", &R::lctdab},
        {"ORIGNFEE", &R::orignfee},
        {"TAXAMT", &R::taxamt},
        {"CTAXAMT", &R::ctaxamt},
        {"DWAMT", &R::dwamt},
        {"OSPRTLOS", &R::osprtlos},
        {"PRTLOS", &R::prtlos},
        {"BMKTVAL", &R::bmktval},
        {"SMKTVAL", &R::smktval},
        {"OPREMIUM", &R::opremium},
        {"TPREMIUM", &R::tpremium},
        {"EQUITY", &R::equity},
        {"IAMT", &R::imat},
        {"MAMT", &R::mamt},
        {"EXCESS", &R::excess},
        {"ORDEXCESS", &R::ordexcess},
        {"ORDAMT", &R::ordamt},
        {"ExProfit", &R::exprofit},
        {"Premium", &R::premium},
        {"PTime", &R::ptime},
        {"FloatProfit", &R::float_profit},
        {"LASSPRTLOS", &R::lassprtlos},
        {"CLOSEAMT", &R::closeamt},
        {"ORDIAMT", &R::ordiamt},
        {"ORDMAMT", &R::ordmamt},
        {"DayTradeAMT", &R::daytrade_amt},
        {"ReductionAMT", &R::reduction_amt},
        {"CreditAMT", &R::creditamt},
        {"balance", &R::balance},
        {"IPremium", &R::in_premium},
        {"OPremium", &R::out_premium},
        {"Securities", &R::securities},
        {"SecuritiesOffset", &R::securities_offset},
        {"OffsetAMT", &R::offset_amt},
        {"Offset", &R::offset},
        {"FULLMTRISK", &R::fullmtrisk},
        {"FULLRISK", &R::fullrisk},
        {"MarginCall", &R::margin_call},
        {"SellVerticalSpread", &R::sell_vertical_spread},
        {"StrikPrice", &R::strike_price},
        {"ActMarketValue", &R::act_market_value},
        {"TPRTLOS", &R::tprtlos},
        {"OMarginCall", &R::omargin_call},
        {"AddMargin", &R::add_margin},
    };
}

}  // namespace

std::string qorZelmar::From1614ToJson(const std::vector<SPB1614_Data>& rows) {
    using R = SPB1614_Data;
    // Built once, on the first call, and reused afterwards; it holds only key names and member
    // pointers, no row data, so calls do not affect one another. The language makes this first
    // initialisation thread-safe.
    static const KeyTable<R> t{
        {"BrokerId", &R::broker_id},
        {"Account", &R::account},
        {"Group", &R::group},
        {"Trader", &R::trader},
        {"Exchange", &R::exchange},
        {"ComID", &R::com_id},
        {"ComYM", &R::com_ym},
        {"StrikePrice", &R::striki_price},
        {"CP", &R::cp},
        {"CURRENCY", &R::currency},
        {"PRTLOS", &R::prtlos},
        {"CTAXAMT", &R::ctaxamt},
        {"ORIGNFEE", &R::orignfee},
        {"OSPRTLOS", &R::osprtlos},
        {"Qty", &R::qty},
        {"OSPRTLOS_TWD", &R::osprtlos_twd},
    };
    return ConvertRows(t, rows, "Convert 1614 to JSON fail! ");
}

// Key spelling belongs to the individual reply: the currency is "Currency" here but "CURRENCY" in
// 1614, so a reader cannot carry key names over from one reply to another.
std::string qorZelmar::From1616ToJson(const std::vector<SPB1616_Data>& rows) {
    using R = SPB1616_Data;
    static const KeyTable<R> t{
        {"BrokerId", &R::broker_id},
        {"Account", &R::account},
        {"Group", &R::group},
        {"Trader", &R::trader},
        {"Exchange", &R::exchange},
        {"ComType", &R::com_type},
        {"ComID", &R::com_id},
        {"ComYM", &R::com_ym},
        {"StrikePrice", &R::striki_price},
        {"CP", &R::cp},
        {"BS", &R::bs},
        {"DeliveryDate", &R::deliver_date},
        {"Currency", &R::currency},
        {"OTQty", &R::ot_qty},
        {"TrdPrice", &R::trd_price},
        {"MPrice", &R::m_price},
        {"PRTLOS", &R::prtlos},
        {"DealPrice", &R::deal_price},
    };
    return ConvertRows(t, rows, "Convert 1616 to JSON fail! ");
}

std::string qorZelmar::From1618ToJson(const std::vector<SPB1618_Data>& rows) {
    using R = SPB1618_Data;
    // Several keys keep a different style from the neighbouring replies, such as "com_id" here
    // against "ComID" in 1614 and 1616. They are part of the output format, so evening them out
    // would change what readers receive.
    static const KeyTable<R> t{
        {"SPREAD", &R::spread},
        {"spKey", &R::sp_key},
        {"BrokerId", &R::broker_id},
        {"Account", &R::account},
        {"Group", &R::group},
        {"Trader", &R::trader},
        {"Exchange", &R::exchange},
        {"seqNo", &R::seq_no},
        {"FcmActNo", &R::fcm_act_no},
        {"tradeType", &R::trade_type},
        {"Fcm", &R::fcm},
        {"DeliveryDate", &R::delivery_date},
        {"CloseDate", &R::close_date},
        {"WEB", &R::web},
        {"Cnt", &R::cnt},
        {"OrdNo", &R::ordno},
        {"MarketNo", &R::market_no},
        {"sNo", &R::sno},
        {"trade_date", &R::trade_date},
        {"com_id", &R::com_id},
        {"BS", &R::bs},
        {"ComType", &R::com_type},
        {"CP", &R::cp},
        {"StrikePrice", &R::striki_price},
        {"ComYM", &R::com_ym},
        {"Qty", &R::qty},
        {"TrdPrice", &R::trd_price},
        {"MPrice", &R::m_price},
        {"PRTLOS", &R::prtlos},
        {"InitialMargin", &R::initial_margin},
        {"MTMargin", &R::mt_margin},
        {"Currency", &R::currency},
        {"DealPrice", &R::deal_price},
        {"mixQty1", &R::mix_qty1},
        {"DayTrade", &R::day_trade},
    };
    return ConvertRows(t, rows, "Convert 1618 to JSON fail! ");
}

// Does not go through ConvertRows because each row is also printed while the array is being built.
// A field added to the table appears in the JSON, but reaches the console only through the row's
// ToString.
std::string qorZelmar::From1624ToJson(const std::vector<SPB1624_Data>& rows) {
    using R = SPB1624_Data;
    // The first nine fields of the row (broker id to firm_ord1) go to the row's console line only.
    static const KeyTable<R> t{
        {"OffsetSpliteSeqNo", &R::offset_splite_seqno},
        {"TrdDT2", &R::trd_dt2},
        {"OrdNo2", &R::ord_no2},
        {"FirmOrd2", &R::firm_ord2},
        {"OffsetSpliteSeqNo2", &R::offset_splite_seqno2},
        {"OffsetCode", &R::offset_code},
        {"offset", &R::offset},
        {"BS", &R::bs},
        {"ComID", &R::com_id},
        {"ComYM", &R::com_ym},
        {"StrikePrice", &R::strike_price},
        {"CP", &R::cp},
        {"ComID2", &R::com_id2},
        {"QTY1", &R::qty1},
        {"QTY2", &R::qty2},
        {"TRDPRC1", &R::trdprc1},
        {"TRDPRC2", &R::trdprc2},
        {"PRTLOS", &R::prtlos},
        {"AENO", &R::aeno},
        {"CURRENCY", &R::currency},
        {"CTAXAMT", &R::ctaxamt},
        {"ORIGNFEE", &R::orignfee},
        {"Premium1", &R::premium1},
        {"Premium2", &R::premium2},
        {"InNo1", &R::inno1},
        {"InNo2", &R::inno2},
        {"CNT1", &R::cnt1},
        {"CNT2", &R::cnt2},
        {"OSPRTLOS", &R::osprtlos},
    };
    // Started explicitly as an array, since a default json value is null and would be written as
    // "null" when there are no rows; this way an empty input gives "[]". The json type sorts
    // object keys by name, so the order of the table entries does not set their order in the
    // output.
    nlohmann::json arr = nlohmann::json::array();
    for (const R& row : rows) {
        // Printed before the row is converted and before Dump runs, so the lines appear whatever
        // the conversion gives; endl flushes after each row.
        std::cout << row.ToString() << std::endl;
        arr.push_back(t.Object(row));
    }
    return Dump(arr, "Convert 1624 to JSON fail! ", "[]");
}

std::string qorZelmar::From1626ToJson(const std::vector<SPB1626_Data>& rows) {
    // The shared list is instantiated for this row type and used unchanged, so an edit in
    // MarginKeys alters both this reply and 1639.
    static const KeyTable<SPB1626_Data> t(MarginKeys<SPB1626_Data>());
    return ConvertRows(t, rows, "Convert 1626 to JSON fail! ");
}

std::string qorZelmar::From1639ToJson(const std::vector<SPB1639_Data>& rows) {
    using R = SPB1639_Data;
    // The lambda is called on the spot, which lets the list be extended before it goes into a
    // const table. It runs only for the first call, so the two keys are appended once: 49 shared
    // keys become 51.
    static const KeyTable<R> t = [] {
        std::vector<Key<R>> keys = MarginKeys<R>();
        // These two stay out of MarginKeys because that list is also instantiated for the 1626
        // row, which would then need both fields too.
        keys.push_back({"ORDAMTNOCN", &R::ordamtnocn});
        keys.push_back({"WithdrawMnt", &R::with_draw_mnt});
        return KeyTable<R>(std::move(keys));
    }();
    return ConvertRows(t, rows, "Convert 1639 to JSON fail! ");
}
