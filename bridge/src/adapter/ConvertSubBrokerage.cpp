// Converters of the sub-brokerage query replies and of the stock credit information.
#include "ConvertJson.h"
#include "qorZelmar.h"

using zljson::Dump;
using zljson::KeyTable;

namespace {

// The shared top level: rtn_code, err_code, err_msg and the rows under Detail.
template <class T, class Row>
std::string ConvertReply(const T& r, const KeyTable<Row>& rows, const char* fail_text) {
    // Begins as a JSON object and stays one for every row type; T must offer rtn_code, err_code,
    // err_msg and a Detail that the row table accepts, which the compiler checks at each use.
    nlohmann::json top = nlohmann::json::object();
    top["rtn_code"] = r.rtn_code;
    top["err_code"] = r.err_code;
    top["err_msg"] = r.err_msg;
    // The table alone describes the rows, so converters with this top level differ only in their
    // row type, table and fail text.
    top["Detail"] = rows.Array(r.Detail);
    // Serialising comes last, once the whole object stands; the "{}" handed along is an empty
    // object, the same JSON kind as a normal reply.
    return Dump(top, fail_text, "{}");
}

// 4119 and 4121 have distinct row types with the same twelve member names, so one template serves
// both. A member missing in either type stops the build, and a key added here appears in both
// texts.
template <class R>
const KeyTable<R>& BalanceRows() {
    // Built by the first call for a given R and then kept; if several threads arrive together, the
    // language lets one build it while the others wait. Each R needs a table of its own, as
    // pointers to members are tied to their class.
    static const KeyTable<R> t{
        {"customer_id", &R::customer_id}, {"customer_name", &R::customer_name}, {"currency", &R::currency},
        {"pp1", &R::pp1},                 {"pp2", &R::pp2},                     {"pp3", &R::pp3},
        {"pp4", &R::pp4},                 {"pp5", &R::pp5},                     {"pp6_twd", &R::pp6_twd},
        {"pp7_twd", &R::pp7_twd},         {"pp8_twd", &R::pp8_twd},             {"balance_twd", &R::balance_twd},
    };
    // A reference may leave the function because the static table outlives the call.
    return t;
}

}  // namespace

// Two keys differ from their members: BS is written as "BuySell" and channl as "channel". Renaming
// a member leaves the text as it is, but changing a key changes what readers of the JSON must look
// for.
std::string qorZelmar::From4113ToJson(const SPT4113& r) {
    using R = SPB4113;
    static const KeyTable<R> t{
        {"create_time", &R::create_time},
        {"trade_date", &R::trade_date},
        {"customer_id", &R::customer_id},
        {"customer_name", &R::customer_name},
        {"BuySell", &R::BS},
        {"market", &R::market},
        {"symbol", &R::symbol},
        {"symbol_name", &R::symbol_name},
        {"trade_currency", &R::trade_currency},
        {"price", &R::price},
        {"qty", &R::qty},
        {"replace_qty", &R::replace_qty},
        {"replace_price", &R::replace_price},
        {"sales_status_code", &R::sales_status_code},
        {"sales_status", &R::sales_status},
        {"exe_qty", &R::exe_qty},
        {"exe_avg_price", &R::exe_avg_price},
        {"exe_status_code", &R::exe_status_code},
        {"exe_status", &R::exe_status},
        {"orderno", &R::orderno},
        {"seqnum", &R::seqnum},
        {"orig_seqnum", &R::orig_seqnum},
        {"order_method", &R::order_method},
        {"order_err_code", &R::order_err_code},
        {"order_err_msg", &R::order_err_msg},
        {"ip", &R::ip},
        {"settle_currency", &R::settle_currency},
        {"agent_id", &R::agent_id},
        {"system_id", &R::system_id},
        {"action", &R::action},
        {"channel", &R::channl},
    };
    return ConvertReply(r, t, "Convert 4113 to JSON fail! ");
}

// Here BS goes out as "trade_type", whereas From4113ToJson writes "BuySell"; code reading both
// texts needs both keys.
std::string qorZelmar::From4115ToJson(const SPT4115& r) {
    using R = SPB4115;
    static const KeyTable<R> t{
        {"customer_id", &R::customer_id},       {"customer_name", &R::customer_name},
        {"trade_type", &R::BS},                 {"market", &R::market},
        {"symbol", &R::symbol},                 {"symbol_name", &R::symbol_name},
        {"trade_currency", &R::trade_currency}, {"qty", &R::qty},
        {"exe_qty", &R::exe_qty},               {"exe_avg_price", &R::exe_avg_price},
        {"settle_currency", &R::settle_currency},
    };
    return ConvertReply(r, t, "Convert 4115 to JSON fail! ");
}

// A row carries both exe_avg_price and exe_price, each under its own key, and BS again as
// "trade_type".
std::string qorZelmar::From4117ToJson(const SPT4117& r) {
    using R = SPB4117;
    static const KeyTable<R> t{
        {"trade_date", &R::trade_date},         {"customer_id", &R::customer_id},
        {"customer_name", &R::customer_name},   {"trade_type", &R::BS},
        {"market", &R::market},                 {"symbol", &R::symbol},
        {"symbol_name", &R::symbol_name},       {"trade_currency", &R::trade_currency},
        {"exe_qty", &R::exe_qty},               {"exe_avg_price", &R::exe_avg_price},
        {"exe_price", &R::exe_price},           {"orderno", &R::orderno},
        {"settle_currency", &R::settle_currency}, {"system_id", &R::system_id},
        {"channel", &R::channel},
    };
    return ConvertReply(r, t, "Convert 4117 to JSON fail! ");
}

// Only the row type and the fail text differ from From4121ToJson; the keys come from the shared
// table.
std::string qorZelmar::From4119ToJson(const SPT4119& r) {
    return ConvertReply(r, BalanceRows<SPB4119>(), "Convert 4119 to JSON fail! ");
}

std::string qorZelmar::From4121ToJson(const SPT4121& r) {
    return ConvertReply(r, BalanceRows<SPB4121>(), "Convert 4121 to JSON fail! ");
}

// "Qty" has a capital although its member is qty, while buyqty stays in lower case; JSON keys are
// case-sensitive, so readers depend on this exact spelling.
std::string qorZelmar::From4123ToJson(const SPT4123& r) {
    using R = SPB4123;
    // The row's BS is not part of the text.
    static const KeyTable<R> t{
        {"customer_id", &R::customer_id}, {"customer_name", &R::customer_name},
        {"market", &R::market},           {"symbol", &R::symbol},
        {"symbol_name", &R::symbol_name}, {"currency", &R::currency},
        {"settle_currency", &R::settle_currency}, {"Qty", &R::qty},
        {"market_price", &R::market_price}, {"close_date", &R::close_date},
        {"buyqty", &R::buyqty},
    };
    return ConvertReply(r, t, "Convert 4123 to JSON fail! ");
}

// The keys repeat the member names exactly, so BS stays "BS" here, unlike in 4113, 4115 and 4117.
std::string qorZelmar::From4125ToJson(const SPT4125& r) {
    using R = SPB4125;
    static const KeyTable<R> t{
        {"CustomerId", &R::CustomerId},   {"BS", &R::BS},           {"TradeCurrency", &R::TradeCurrency},
        {"SettleCurrency", &R::SettleCurrency}, {"Symbol", &R::Symbol}, {"TotalAmt", &R::TotalAmt},
        {"Price", &R::Price},             {"Qty", &R::Qty},         {"MatchPrice", &R::MatchPrice},
        {"Commission", &R::Commission},   {"CustodyFee", &R::CustodyFee}, {"OtherFee", &R::OtherFee},
        {"ItemRemark", &R::ItemRemark},
    };
    return ConvertReply(r, t, "Convert 4125 to JSON fail! ");
}

// The reply itself is the record, so R is SPT4033 and no Detail is involved.
std::string qorZelmar::From4033ToJson(const SPT4033& r) {
    using R = SPT4033;
    static const KeyTable<R> t{
        {"ErrCode", &R::ErrCode},           {"ErrMsg", &R::ErrMsg},           {"StockNo", &R::StockNo},
        {"StockName", &R::StockName},       {"Source", &R::Source},           {"DealStatus", &R::DealStatus},
        {"MarginStatus", &R::MarginStatus}, {"ShortStatus", &R::ShortStatus}, {"Market", &R::Market},
        {"StockType", &R::StockType},       {"TransType", &R::TransType},     {"MarginDateB", &R::MarginDateB},
        {"MarginDateE", &R::MarginDateE},   {"ShortDateB", &R::ShortDateB},   {"ShortDateE", &R::ShortDateE},
        {"StopMark", &R::StopMark},         {"MarignQty", &R::MarignQty},     {"ShortQty", &R::ShortQty},
        {"HPercent", &R::HPercent},         {"LPercent", &R::LPercent},       {"DepositRate", &R::DepositRate},
        {"MarkM", &R::MarkM},               {"MarkT", &R::MarkT},             {"ShortLastDate", &R::ShortLastDate},
        {"MarginRate", &R::MarginRate},     {"ShortRate", &R::ShortRate},     {"BrokerWarn", &R::BrokerWarn},
        {"DTCode", &R::DTCode},             {"MarketControl", &R::MarketControl}, {"PGCL", &R::PGCL},
        {"TradeUnit", &R::TradeUnit},       {"TradeUT2", &R::TradeUT2},       {"Currency", &R::Currency},
        {"CurrName", &R::CurrName},
    };
    // The fields go straight to the top level, so ErrCode and ErrMsg stand beside StockNo instead
    // of the shared rtn_code, err_code and err_msg.
    return Dump(t.Object(r), "Convert 4033 to JSON fail! ", "{}");
}
