// Converters of the order acknowledgements and of the order and execution reports.
#include "ConvertJson.h"
#include "qorZelmar.h"

using zljson::Dump;
using zljson::KeyTable;

namespace {

// Common tail of the converters below: each passes its own table, its record and its failure text.
// R is deduced from both the table and the record, so pairing a table with another message's
// record does not compile. A failed conversion yields an empty object, which still parses as JSON
// but has none of the keys.
template <class R>
std::string Convert(const KeyTable<R>& table, const R& rec, const char* fail_text) {
    // The object is built before Dump is entered, so the catch inside Dump covers the
    // serialisation only. An exception thrown while the object is filled, such as running out of
    // memory, passes through to the caller.
    return Dump(table.Object(rec), fail_text, "{}");
}

}  // namespace

// ---- acknowledgements ------------------------------------------------------------------------------------

std::string qorZelmar::From6002ToJson(const SPT6002& r) {
    using R = SPT6002;
    // Built on the first call and reused afterwards; C++ makes the initialisation of a local
    // static thread-safe. The table holds key literals and member pointers, no record data, so
    // calls for different records can share it. RequestId reads RequsetID and ErrorCode reads
    // ErrrCode. From4002ToJson writes the same four keys from its raw body.
    static const KeyTable<R> t{
        {"RequestId", &R::RequsetID}, {"WEBID", &R::WEBID}, {"CNT", &R::CNT}, {"ErrorCode", &R::ErrrCode}};
    return Convert(t, r, "Convert 6002 to JSON fail! ");
}

std::string qorZelmar::From4102ToJson(const SPT4102& r) {
    using R = SPT4102;
    // The first key is RequsetID here, while 6002 writes RequestId and 2002 and 3302 write
    // RequestID. JSON keys are matched exactly, case included, so a reader needs the spelling of
    // each message and changing one changes the output format.
    static const KeyTable<R> t{{"RequsetID", &R::RequestId}, {"WEBID", &R::WEBID},
                               {"CNT", &R::CNT},             {"Code", &R::Code},
                               {"ErrCode", &R::ErrCode},     {"ErrMsg", &R::ErrMsg},
                               {"CustomerID", &R::CustomerID}, {"OrderNo", &R::OrderNo},
                               {"SeqNum", &R::SeqNum},       {"OrderSeqNum", &R::OrderSeqNum},
                               {"Status", &R::Status}};
    // One text that is not valid UTF-8, ErrMsg for instance, costs the whole acknowledgement: the
    // result is {} and OrderNo, SeqNum and Status are lost with it.
    return Convert(t, r, "Convert 4102 to JSON fail! ");
}

std::string qorZelmar::From2002ToJson(const SPT2002& r) {
    using R = SPT2002;
    // The Error member keeps its name as the key here, whereas 3302 writes its own Error member
    // under ErrorCode.
    static const KeyTable<R> t{{"RequestID", &R::RequestID}, {"WEBID", &R::WEBID},
                               {"CNT", &R::CNT},             {"OrderNo", &R::OrderNo},
                               {"FrontOffice", &R::FrontOffice}, {"Error", &R::Error}};
    return Convert(t, r, "Convert 2002 to JSON fail! ");
}

std::string qorZelmar::From3302ToJson(const SPT3302& r) {
    using R = SPT3302;
    // RequestID reads Request and ErrorCode reads Error. A member listed in a table must be a
    // std::string or a char, since Key has no constructor for other types. Numeric members
    // therefore do not compile here and have to be turned into text separately, as From4314ToJson
    // does with its counts.
    static const KeyTable<R> t{{"RequestID", &R::Request}, {"TradeNo", &R::TradeNo}, {"WEBID", &R::WEBID},
                               {"SOURCE", &R::SOURCE},     {"CNT", &R::CNT},         {"ErrorCode", &R::Error}};
    return Convert(t, r, "Convert 3302 to JSON fail! ");
}

// ---- Taiwan stock reports --------------------------------------------------------------------------------

std::string qorZelmar::From4010ToJson(const SPT4010& r) {
    using R = SPT4010;
    // Members starting with Cont_ go out under the plain key plus N, so Price holding 5 and
    // Cont_Price holding 6 give "Price":"5" and "PriceN":"6". Cont_Qty is the exception: its key
    // is Qty without the N. PriceFlagN and TimeInForceN have no plain counterpart in this message.
    // Account, Side and ClientOrderTime read ActNo, BS and SendTime.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"BrokerId", &R::BrokerID},
        {"OrderNo", &R::OrderNo},
        {"Account", &R::ActNo},
        {"SubAccount", &R::SubAccount},
        {"OmniAccount", &R::OmniAccount},
        {"AgentId", &R::AgentID},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"ClientOrderTime", &R::SendTime},
        {"StockID", &R::StockID},
        {"CNT", &R::CNT},
        {"Channel", &R::Channel},
        {"Market", &R::Market},
        {"Side", &R::BS},
        {"OrdLot", &R::ordLot},
        {"OrdClass", &R::ordClass},
        {"Price", &R::Price},
        {"BeforeQty", &R::BeforeQty},
        {"AfterQty", &R::AfterQty},
        {"ErrCode", &R::ErrCode},
        {"ErrMsg", &R::ErrMsg},
        {"ReportTimeN", &R::Cont_ReportTime},
        {"ClientOrderTimeN", &R::Cont_SendTime},
        {"CNTN", &R::Cont_CNT},
        {"ChannelN", &R::Cont_Channel},
        {"PriceFlagN", &R::Cont_PriceFlag},
        {"TimeInForceN", &R::Cont_TimeInForce},
        {"PriceN", &R::Cont_Price},
        {"Qty", &R::Cont_Qty},
        {"BeforeQtyN", &R::Cont_BeforeQty},
        {"AfterQtyN", &R::Cont_AfterQty},
    };
    // The JSON library keeps object keys sorted by default, so the text starts with Account,
    // AfterQty and AfterQtyN whatever the order of the table. Moving entries about does not alter
    // the output.
    return Convert(t, r, "Convert 4010 to JSON fail! ");
}

std::string qorZelmar::From4011ToJson(const SPT4011& r) {
    using R = SPT4011;
    // Follows the naming of 4010, but here each Cont_ member has the N suffix without exception.
    // AvgPriceN and SumQtyN have no plain counterpart. The agent key is AgentID, against AgentId
    // in 4010, so code reading both reports has to look up two spellings.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"BrokerId", &R::BrokerID},
        {"OrderNo", &R::OrderNo},
        {"Account", &R::ActNo},
        {"SubAccount", &R::SubAccount},
        {"OmniAccount", &R::OmniAccount},
        {"AgentID", &R::AgentID},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"StockID", &R::StockID},
        {"CNT", &R::CNT},
        {"Channel", &R::Channel},
        {"Market", &R::Market},
        {"Side", &R::BS},
        {"OrdLot", &R::ordLot},
        {"OrdClass", &R::ordClass},
        {"Price", &R::Price},
        {"DealQty", &R::DealQty},
        {"MarketNo", &R::MarketNo},
        {"ReportTimeN", &R::Cont_ReportTime},
        {"CNTN", &R::Cont_CNT},
        {"ChannelN", &R::Cont_Channel},
        {"PriceFlagN", &R::Cont_PriceFlag},
        {"TimeInForceN", &R::Cont_TimeInForce},
        {"PriceN", &R::Cont_Price},
        {"DealQtyN", &R::Cont_DealQty},
        {"AvgPriceN", &R::Cont_AvgPrice},
        {"SumQtyN", &R::Cont_SumQty},
        {"MarketNoN", &R::Cont_MarketNo},
    };
    return Convert(t, r, "Convert 4011 to JSON fail! ");
}

// ---- sub-brokerage reports -------------------------------------------------------------------------------

std::string qorZelmar::From4110ToJson(const SPT4110& r) {
    using R = SPT4110;
    // The keys are upper-case names that often differ from the members: TRADE_TYPE reads BS,
    // SALES_STATUS reads Status, ACTION reads OrderFunc, and ORDERNUM and SEQNUM read OrderNo and
    // SeqNo. When adding a field, check both columns, because a wrong member of the same type
    // still compiles and puts its value under the wrong key.
    static const KeyTable<R> t{
        {"CREATE_DATE", &R::CreateDate},
        {"TRADE_DATE", &R::TradeDate},
        {"CUSTOMER_ID", &R::CustomerId},
        {"CUSTOMER_NAME", &R::CustomerName},
        {"TRADE_TYPE", &R::BS},
        {"MARKET", &R::Market},
        {"SYMBOL", &R::Symbol},
        {"SYMBOL_NAME", &R::SymbolName},
        {"PRICE", &R::Price},
        {"QTY", &R::Qty},
        {"QTY2", &R::Qty2},
        {"SALES_STATUS", &R::Status},
        {"EXE_QTY", &R::ExeQty},
        {"EXE_STATUS", &R::ExeStatus},
        {"ORDERNUM", &R::OrderNo},
        {"SEQNUM", &R::SeqNo},
        {"ORG_SEQ_NUM", &R::OrgSeqNo},
        {"ORDER_METHOD", &R::OrderMethod},
        {"ORDER_ERR_CODE", &R::ErrorCode},
        {"ORDER_ERR_MSG", &R::ErrorMsg},
        {"IP", &R::IP},
        {"SETTLE_CURRENCY", &R::Currency},
        {"ACTION", &R::OrderFunc},
        {"SYSTEMID", &R::SystemID},
        {"CHANNEL", &R::Channel},
    };
    // CustomerName, SymbolName and ErrorMsg must already be valid UTF-8 when they get here, as
    // nothing on this path converts encodings. One bad byte in a name turns the whole report into
    // {}.
    return Convert(t, r, "Convert 4110 to JSON fail! ");
}

std::string qorZelmar::From4111ToJson(const SPT4111& r) {
    using R = SPT4111;
    // EXE_PRICE and EXE_QTY read MatchPrice and MatchQty, while 4110 fills its EXE_QTY from
    // ExeQty. The match number goes out as SEQNUM_MATCH_S, and there is no plain SEQNUM key as in
    // 4110.
    static const KeyTable<R> t{
        {"TRADE_DATE", &R::TradeDate},
        {"CUSTOMER_ID", &R::CustomerId},
        {"CUSTOMER_NAME", &R::CustomerName},
        {"TRADE_TYPE", &R::BS},
        {"MARKET", &R::Market},
        {"SYMBOL", &R::Symbol},
        {"SYMBOL_NAME", &R::SymbolName},
        {"PRICE", &R::Price},
        {"QTY", &R::Qty},
        {"EXE_PRICE", &R::MatchPrice},
        {"EXE_QTY", &R::MatchQty},
        {"ORDERNUM", &R::OrderNo},
        {"SEQNUM_MATCH_S", &R::MatchNo},
        {"SYSTEMID", &R::SystemID},
        {"CHANNEL", &R::Channel},
    };
    return Convert(t, r, "Convert 4111 to JSON fail! ");
}

// ---- domestic futures reports ------------------------------------------------------------------------------

std::string qorZelmar::From2010ToJson(const SPT2010& r) {
    using R = SPT2010;
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"FrontOffice", &R::FrontOffice},
        {"SubAccount", &R::SubAccount},
        {"IB", &R::IB},
        {"TaiCode", &R::TaiCode},
        {"TradeHour", &R::TradeHour},
        {"Temp", &R::Temp},
        {"BrokerID", &R::BrokerID},
        {"OrderNo", &R::OrderNo},
        {"ActNo", &R::ActNo},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"SendTime", &R::SendTime},
        {"WEBID", &R::WEBID},
        {"CNT", &R::CNT},
        {"Symbol", &R::Symbol},
        {"BS", &R::BS},
        {"Price", &R::Price},
        {"TimeInForce", &R::TimeInForce},
        {"PriceFlag", &R::PriceFlag},
        {"PositionEffect", &R::PositionEffect},
        {"BeforeQty", &R::BeforeQty},
        {"AfterQty", &R::AfterQty},
        {"ErrCode", &R::ErrCode},
        {"ErrLength", &R::ErrLength},
        {"ErrMsg", &R::ErrMsg},
    };
    return Convert(t, r, "Convert 2010 to JSON fail! ");
}

std::string qorZelmar::From2011ToJson(const SPT2011& r) {
    using R = SPT2011;
    // Keys and members have the same names here too. The entries ending in 1 and 2 are separate
    // fields beside the unnumbered Symbol, DealPrice and BS, and they are written even when empty.
    // The numbered quantities are Qty1 and Qty2, while the unnumbered one is DealQty.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"FrontOffice", &R::FrontOffice},
        {"SubAccount", &R::SubAccount},
        {"IB", &R::IB},
        {"TradeHour", &R::TradeHour},
        {"Temp", &R::Temp},
        {"BrokerID", &R::BrokerID},
        {"OrderNo", &R::OrderNo},
        {"ActNo", &R::ActNo},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"WEBID", &R::WEBID},
        {"CNT", &R::CNT},
        {"Symbol", &R::Symbol},
        {"BS", &R::BS},
        {"Market", &R::Market},
        {"DealPrice", &R::DealPrice},
        {"DealQty", &R::DealQty},
        {"CumQty", &R::CumQty},
        {"LeaveQty", &R::LeaveQty},
        {"MarketNo", &R::MarketNo},
        {"Symbol1", &R::Symbol1},
        {"DealPrice1", &R::DealPrice1},
        {"Qty1", &R::Qty1},
        {"BS1", &R::BS1},
        {"Symbol2", &R::Symbol2},
        {"DealPrice2", &R::DealPrice2},
        {"Qty2", &R::Qty2},
        {"BS2", &R::BS2},
    };
    // Values are copied byte for byte, so blanks that pad a field stay in the output.
    // From2110ToJson differs in this, as it strips trailing blanks from its Cnt.
    return Convert(t, r, "Convert 2011 to JSON fail! ");
}

// ---- foreign futures reports -------------------------------------------------------------------------------

std::string qorZelmar::From3310ToJson(const SPT3310& r) {
    using R = SPT3310;
    // CNT reads the member Cnt; the other keys match their members, including OrgCnt, which 3314
    // writes as OrgCNT. Code that handles both messages must allow for the two spellings.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"EXCHANGE", &R::EXCHANGE},
        {"FCM", &R::FCM},
        {"Temp", &R::Temp},
        {"FFUT_ACCOUNT", &R::FFUT_ACCOUNT},
        {"ORDNO", &R::ORDNO},
        {"ASorderNo", &R::ASorderNo},
        {"BrokerID", &R::BrokerID},
        {"ActNo", &R::ActNo},
        {"AE", &R::AE},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"WEBID", &R::WEBID},
        {"SOURCE", &R::SOURCE},
        {"OrgCnt", &R::OrgCnt},
        {"Symbol", &R::Symbol},
        {"ComYM", &R::ComYM},
        {"StrikePrice", &R::StrikePrice},
        {"CP", &R::CP},
        {"BS", &R::BS},
        {"TimeInForce", &R::TimeInForce},
        {"PriceFlag", &R::PriceFlag},
        {"PositionEffect", &R::PositionEffect},
        {"DayTrade", &R::DayTrade},
        {"Price", &R::Price},
        {"StopPrice", &R::StopPrice},
        {"BeforeQty", &R::BeforeQty},
        {"AfterQty", &R::AfterQty},
        {"CNT", &R::Cnt},
        {"Keyin", &R::Keyin},
        {"ErrCode", &R::ErrCode},
        {"ErrMsg", &R::ErrMsg},
    };
    return Convert(t, r, "Convert 3310 to JSON fail! ");
}

std::string qorZelmar::From3311ToJson(const SPT3311& r) {
    using R = SPT3311;
    // LeavesQty reads LeaveQty and CNT reads Cnt; the other keys match their members. 3315 writes
    // the same quantity member under LeaveQty, so the two reports cannot be read with one key.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"EXCHANGE", &R::EXCHANGE},
        {"FCM", &R::FCM},
        {"FFUT_ACCOUNT", &R::FFUT_ACCOUNT},
        {"ORDNO", &R::ORDNO},
        {"ASorderNo", &R::ASorderNo},
        {"BrokerID", &R::BrokerID},
        {"ActNo", &R::ActNo},
        {"AE", &R::AE},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"WEBID", &R::WEBID},
        {"SOURCE", &R::SOURCE},
        {"Symbol", &R::Symbol},
        {"ComYM", &R::ComYM},
        {"StrikePrice", &R::StrikePrice},
        {"CP", &R::CP},
        {"BS", &R::BS},
        {"TimeInForce", &R::TimeInForce},
        {"PriceFlag", &R::PriceFlag},
        {"PositionEffect", &R::PositionEffect},
        {"DayTrade", &R::DayTrade},
        {"DealPrice", &R::DealPrice},
        {"AvgPrice", &R::AvgPrice},
        {"DealQty", &R::DealQty},
        {"PATSNo", &R::PATSNo},
        {"LeavesQty", &R::LeaveQty},
        {"CumQty", &R::CumQty},
        {"CNT", &R::Cnt},
        {"Keyin", &R::Keyin},
        {"SysDate", &R::SysDate},
    };
    // A char member is checked for UTF-8 as a one-byte text. A single byte of 0x80 or above is
    // never valid on its own, so one in a flag such as BS would reduce the whole report to {}.
    return Convert(t, r, "Convert 3311 to JSON fail! ");
}

std::string qorZelmar::From3314ToJson(const SPT3314& r) {
    using R = SPT3314;
    // Compared with 3310, this table has no Temp and adds Kind, OrgKeyin and a second set of
    // instrument keys: Symbol2, ComYM2, StrikePrice2, CP2 and BS2. The first set has no number, so
    // BS belongs with Symbol and BS2 with Symbol2. Both sets are always written, even when the
    // second is empty.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"EXCHANGE", &R::EXCHANGE},
        {"FCM", &R::FCM},
        {"Kind", &R::Kind},
        {"FFUT_ACCOUNT", &R::FFUT_ACCOUNT},
        {"ORDNO", &R::ORDNO},
        {"ASorderNo", &R::ASorderNo},
        {"BrokerID", &R::BrokerID},
        {"ActNo", &R::ActNo},
        {"AE", &R::AE},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"WEBID", &R::WEBID},
        {"SOURCE", &R::SOURCE},
        {"OrgCNT", &R::OrgCnt},
        {"Symbol", &R::Symbol},
        {"ComYM", &R::ComYM},
        {"StrikePrice", &R::StrikePrice},
        {"CP", &R::CP},
        {"BS", &R::BS},
        {"Symbol2", &R::Symbol2},
        {"ComYM2", &R::ComYM2},
        {"StrikePrice2", &R::StrikePrice2},
        {"CP2", &R::CP2},
        {"BS2", &R::BS2},
        {"TimeInForce", &R::TimeInForce},
        {"PriceFlag", &R::PriceFlag},
        {"PositionEffect", &R::PositionEffect},
        {"DayTrade", &R::DayTrade},
        {"Price", &R::Price},
        {"StopPrice", &R::StopPrice},
        {"BeforeQty", &R::BeforeQty},
        {"AfterQty", &R::AfterQty},
        {"CNT", &R::Cnt},
        {"OrgKeyin", &R::OrgKeyin},
        {"Keyin", &R::Keyin},
        {"ErrCode", &R::ErrCode},
        {"ErrMsg", &R::ErrMsg},
    };
    return Convert(t, r, "Convert 3314 to JSON fail! ");
}

std::string qorZelmar::From3315ToJson(const SPT3315& r) {
    using R = SPT3315;
    // The same keys as 3311 with three differences: Kind is added, SysDate is absent, and LeaveQty
    // is spelled like its member. A field added to one of the two tables does not reach the other.
    static const KeyTable<R> t{
        {"OrderFunc", &R::OrderFunc},
        {"EXCHANGE", &R::EXCHANGE},
        {"FCM", &R::FCM},
        {"Kind", &R::Kind},
        {"FFUT_ACCOUNT", &R::FFUT_ACCOUNT},
        {"ORDNO", &R::ORDNO},
        {"ASorderNo", &R::ASorderNo},
        {"BrokerID", &R::BrokerID},
        {"ActNo", &R::ActNo},
        {"AE", &R::AE},
        {"TradeDate", &R::TradeDate},
        {"ReportTime", &R::ReportTime},
        {"WEBID", &R::WEBID},
        {"SOURCE", &R::SOURCE},
        {"Symbol", &R::Symbol},
        {"ComYM", &R::ComYM},
        {"StrikePrice", &R::StrikePrice},
        {"CP", &R::CP},
        {"BS", &R::BS},
        {"TimeInForce", &R::TimeInForce},
        {"PriceFlag", &R::PriceFlag},
        {"PositionEffect", &R::PositionEffect},
        {"DayTrade", &R::DayTrade},
        {"DealPrice", &R::DealPrice},
        {"AvgPrice", &R::AvgPrice},
        {"DealQty", &R::DealQty},
        {"PATSNo", &R::PATSNo},
        {"LeaveQty", &R::LeaveQty},
        {"CumQty", &R::CumQty},
        {"CNT", &R::Cnt},
        {"Keyin", &R::Keyin},
    };
    // The failure text carries the message number because Dump prints only that text and the
    // library's explanation. Without the right number, the console line would not show which
    // converter returned {}.
    return Convert(t, r, "Convert 3315 to JSON fail! ");
}
