// Converters of the securities query replies: one object with header keys and arrays of rows.
#include "ConvertJson.h"
#include "qorZelmar.h"

using zljson::Dump;
using zljson::KeyTable;

namespace {

// Row form A of 4302 (lists Detail1, Detail3 and Detail4).
const KeyTable<SPB4302_1>& Rows4302A() {
    using R = SPB4302_1;
    // One table serves three lists of the reply, so a key changed here changes in all of them. It
    // is built on first use and returned by reference, which stays valid because the table is
    // static. BrokerId and Account read BHNO and CUSTNO, and underscores in member names are
    // dropped from the keys, as in INSUFEE from INSU_FEE.
    static const KeyTable<R> t{
        {"BrokerId", &R::BHNO},   {"Account", &R::CUSTNO},     {"OTYPE", &R::OTYPE},
        {"BS", &R::BSTYPE},       {"TYPENAME", &R::TYPENAME},  {"Symbol", &R::STOCK},
        {"SymbolName", &R::SNAME}, {"TERMSEQNO", &R::TERMSEQNO}, {"QTY", &R::QTY},
        {"PRICE", &R::PRICE},     {"AMT", &R::AMT},            {"FEE", &R::FEE},
        {"TAX", &R::TAX},         {"CRDBAMT", &R::CRDBAMT},    {"CRSFAMT", &R::CRSFAMT},
        {"GTAMT", &R::GTAMT},     {"DNAMT", &R::DNAMT},        {"CRDBINT", &R::CRDBINT},
        {"INSUFEE", &R::INSU_FEE}, {"DBDLFEE", &R::DBDLFEE},   {"BNFEE", &R::BNFEE},
        {"RECAMT", &R::RECAMT},   {"PAYAMT", &R::PAYAMT},      {"NETAMT", &R::NETAMT},
        {"NETPL", &R::NETPL},     {"SOURCE", &R::SOURCE},      {"MKTYPE", &R::MKTYPE},
        {"BONDINT", &R::BONDINT}, {"DIFFQTY", &R::DIFFQTY},    {"CURRENCY", &R::CURRENCY},
        {"CURRNAME", &R::CURR_NAME}, {"NETPLTWD", &R::NETPL_TWD}, {"EXRATEB", &R::EXRATE_B},
    };
    return t;
}

// Row form B of 4302 (list Detail2).
const KeyTable<SPB4302_2>& Rows4302B() {
    using R = SPB4302_2;
    // Some keys name the value differently from the member: BAVGPRICE and SAVGPRICE read BPRICE
    // and SPRICE, BTOTAL and STOTAL read BSUB and SSUB. The profit figures come in pairs ending in
    // X and NX, so take care not to cross them.
    static const KeyTable<R> t{
        {"BrokerId", &R::BHNO},      {"Account", &R::CUSTNO},      {"Symbol", &R::STOCK},
        {"OTYPE", &R::OTYPE},        {"SymbolName", &R::SNAME},    {"QTY", &R::QTY},
        {"BAVGPRICE", &R::BPRICE},   {"BAMT", &R::BAMT},           {"BFEE", &R::BFEE},
        {"BTOTAL", &R::BSUB},        {"SAVGPRICE", &R::SPRICE},    {"SAMT", &R::SAMT},
        {"SFEE", &R::SFEE},          {"STAX", &R::STAX},           {"SDLFEE", &R::SDLFEE},
        {"STOTAL", &R::SSUB},        {"INSUFEE", &R::INSU_FEE},    {"PNLX", &R::PNL_X},
        {"PNLNX", &R::PNL_NX},       {"QUNIT", &R::QUNIT},         {"CURRENCY", &R::CURRENCY},
        {"CURRNAME", &R::CURR_NAME}, {"NETPLTWDX", &R::NETPL_TWD_X}, {"NETPLTWDNX", &R::NETPL_TWD_NX},
        {"EXRATEB", &R::EXRATE_B},
    };
    return t;
}

// Works for any reply type with CODE and MESSAGE members. It only adds keys to top, so it can be
// combined with other header keys and lists in any order.
template <class T>
void Header(nlohmann::json& top, const T& r) {
    // Assigned directly and not through a KeyTable, so the JSON type follows the C++ type of the
    // member. A char here would come out as a number, not as a one-character string.
    top["Code"] = r.CODE;
    top["CodeDesc"] = r.MESSAGE;
}

// The header keys and the rows of a one-list reply under Detail.
template <class T, class Row>
std::string ConvertOneList(const T& r, const KeyTable<Row>& rows, const char* fail_text) {
    nlohmann::json top = nlohmann::json::object();
    Header(top, r);
    // A reply without rows gives "Detail":[] and not null or a missing key, because Array starts
    // from an empty array. Readers can loop over Detail without testing for it.
    top["Detail"] = rows.Array(r.Detail);
    return Dump(top, fail_text, "{}");
}

}  // namespace

// Not done with ConvertOneList because the reply has four lists in two row forms. The lists are
// converted into locals first and then moved under their keys.
std::string qorZelmar::From4302ToJson(const SPT4302& r) {
    nlohmann::json top = nlohmann::json::object();
    Header(top, r);
    nlohmann::json d1 = Rows4302A().Array(r.Detail1);
    // Only this list has row form B. The row type differs from that of the other three, so its
    // keys must not be expected in them.
    nlohmann::json d2 = Rows4302B().Array(r.Detail2);
    nlohmann::json d3 = Rows4302A().Array(r.Detail3);
    nlohmann::json d4 = Rows4302A().Array(r.Detail4);
    // Moving hands the finished array over without copying its rows. The local is left null and
    // must not be used afterwards.
    top["Detail1"] = std::move(d1);
    top["Detail2"] = std::move(d2);
    // The third and fourth lists go out under PB4302_3 and PB4302_4, although they are read from
    // Detail3 and Detail4. A reader looking for Detail3 finds nothing.
    top["PB4302_3"] = std::move(d3);
    top["PB4302_4"] = std::move(d4);
    return Dump(top, "Convert 4302 to JSON fail! ", "{}");
}

std::string qorZelmar::From4304ToJson(const SPT4304& r) {
    using R = SPB4304;
    // The fee key is INSU_FEE with its underscore, whereas 4302, 4312 and 4314 write INSUFEE. Rows
    // carry their own broker and account, read from BHNO and CUSTNO, and no currency.
    static const KeyTable<R> t{
        {"BrokerId", &R::BHNO},   {"Account", &R::CUSTNO},   {"OTYPENAME", &R::OTYPENAME},
        {"TradeDate", &R::TDATE}, {"Symbol", &R::STOCK},     {"SymbolName", &R::SNAME},
        {"TERMSEQNO", &R::TERMSEQNO}, {"QTY", &R::QTY},      {"PRICE", &R::PRICE},
        {"AMT", &R::AMT},         {"FEE", &R::FEE},          {"TAX", &R::TAX},
        {"CRDBAMT", &R::CRDBAMT}, {"CRSFAMT", &R::CRSFAMT},  {"GTAMT", &R::GTAMT},
        {"DNAMT", &R::DNAMT},     {"CRDBINT", &R::CRDBINT},  {"INSU_FEE", &R::INSU_FEE},
        {"DBDLFEE", &R::DBDLFEE}, {"NETAMT", &R::NETAMT},    {"COST", &R::COST},
        {"BONDINT", &R::BONDINT},
    };
    return ConvertOneList(r, t, "Convert 4304 to JSON fail! ");
}

std::string qorZelmar::From4306ToJson(const SPT4306& r) {
    using R = SPB4306;
    // The keys count from 1 and the members from 0, so each number shifts by one: DealDate1 reads
    // TDATE0 and DealDate3 reads TDATE2. CSRPAMT is the easiest to mix up, because key CSRPAMT1
    // reads member CSRPAMT0 while member CSRPAMT1 goes out as CSRPAMT2.
    static const KeyTable<R> t{
        {"BrokerId", &R::BHNO},       {"Account", &R::CUSTNO},       {"CURRENCY", &R::CURRENCY},
        {"CURR_NAME", &R::CURR_NAME}, {"DealDate1", &R::TDATE0},     {"CDate1", &R::CDATE0},
        {"SettleMark1", &R::SW_SETTLE0}, {"CSRPAMT1", &R::CSRPAMT0}, {"DealDate2", &R::TDATE1},
        {"CDate2", &R::CDATE1},       {"SettleMark2", &R::SW_SETTLE1}, {"CSRPAMT2", &R::CSRPAMT1},
        {"DealDate3", &R::TDATE2},    {"CDate3", &R::CDATE2},        {"SettleMark3", &R::SW_SETTLE2},
        {"CSRPAMT3", &R::CSRPAMT2},
    };
    return ConvertOneList(r, t, "Convert4306 to JSON fail! ");
}

std::string qorZelmar::From4310ToJson(const SPT4310& r) {
    using R = SPB4310;
    // The quantity keys repeat with the suffixes 0, 9, 3, 4 and 5, but the groups are not equal:
    // the group with 5 has no I_ORDQTY or I_MATQTY, and the one with 9 has no control quantities.
    // ORI_GPRICE0 and ORI_GPRICE4 read ORI_PRICE0 and ORI_PRICE4, while ORI_PRICE3 keeps its
    // member name. MKTYPE reads MKTKYPE.
    static const KeyTable<R> t{
        {"Symbol", &R::STOCK},         {"SymbolName", &R::SNAME},     {"R_QTY0", &R::R_QTY0},
        {"I_ORDQTY0", &R::I_ORDQTY0},  {"I_MATQTY0", &R::I_MATQTY0},  {"O_ORDQTY0", &R::O_ORDQTY0},
        {"O_MATQTY0", &R::O_MATQTY0},  {"SALEQTY0", &R::SALEQTY0},    {"AORDQTY0", &R::AORDQTY0},
        {"NETQTY0", &R::NETQTY0},      {"I_RQTY0", &R::I_RQTY0},      {"O_RQTY0", &R::O_RQTY0},
        {"S_RQTY0", &R::S_RQTY0},      {"I_CTLQTY0", &R::I_CTLQTY0},  {"O_CTLQTY0", &R::O_CTLQTY0},
        {"R_QTY9", &R::R_QTY9},        {"I_ORDQTY9", &R::I_ORDQTY9},  {"I_MATQTY9", &R::I_MATQTY9},
        {"O_ORDQTY9", &R::O_ORDQTY9},  {"O_MATQTY9", &R::O_MATQTY9},  {"SALEQTY9", &R::SALEQTY9},
        {"AORDQTY9", &R::AORDQTY9},    {"NETQTY9", &R::NETQTY9},      {"R_QTY3", &R::R_QTY3},
        {"I_ORDQTY3", &R::I_ORDQTY3},  {"I_MATQTY3", &R::I_MATQTY3},  {"O_ORDQTY3", &R::O_ORDQTY3},
        {"O_MATQTY3", &R::O_MATQTY3},  {"SALEQTY3", &R::SALEQTY3},    {"AORDQTY3", &R::AORDQTY3},
        {"NETQTY3", &R::NETQTY3},      {"O_CTLQTY3", &R::O_CTLQTY3},  {"I_CTLQTY3", &R::I_CTLQTY3},
        {"R_QTY4", &R::R_QTY4},        {"I_ORDQTY4", &R::I_ORDQTY4},  {"I_MATQTY4", &R::I_MATQTY4},
        {"O_ORDQTY4", &R::O_ORDQTY4},  {"O_MATQTY4", &R::O_MATQTY4},  {"SALEQTY4", &R::SALEQTY4},
        {"AORDQTY4", &R::AORDQTY4},    {"NETQTY4", &R::NETQTY4},      {"O_CTLQTY4", &R::O_CTLQTY4},
        {"I_CTLQTY4", &R::I_CTLQTY4},  {"DTRQTY", &R::DTRQTY},        {"RLPRICE", &R::RLPRICE},
        {"ASSET", &R::ASSET},          {"ASSET_REAL", &R::ASSET_REAL}, {"NETPL", &R::NETPL},
        {"MKTYPE", &R::MKTKYPE},       {"ORI_GPRICE0", &R::ORI_PRICE0}, {"ORI_PRICE3", &R::ORI_PRICE3},
        {"ORI_GPRICE4", &R::ORI_PRICE4}, {"AVG_PRICE0", &R::AVG_PRICE0}, {"AVG_PRICE3", &R::AVG_PRICE3},
        {"AVG_PRICE4", &R::AVG_PRICE4}, {"EXPDATE", &R::EXPDATE},     {"QUNIT", &R::QUNIT},
        {"DTQTY0", &R::DTQTY0},        {"DTCHECK0", &R::DTCHECK0},    {"PRICE_RATE", &R::PRICE_RATE},
        {"CURRENCY", &R::CURRENCY},    {"CURR_NAME", &R::CURR_NAME},  {"NETPL_TWD", &R::NETPL_TWD},
        {"EXRATE_M", &R::EXRATE_M},    {"B_RQTY", &R::B_RQTY},        {"LSML04001", &R::LSML04001},
        {"LSML04003", &R::LSML04003},  {"LSSL0400", &R::LSSL0400},    {"R_QTY5", &R::R_QTY5},
        {"O_ORDQTY5", &R::O_ORDQTY5},  {"O_MATQTY5", &R::O_MATQTY5},  {"SALEQTY5", &R::SALEQTY5},
        {"AORDQTY5", &R::AORDQTY5},    {"NETQTY5", &R::NETQTY5},      {"EDNQTY", &R::EDNQTY},
    };
    nlohmann::json top = nlohmann::json::object();
    Header(top, r);
    // Rows are built by hand here because KeyTable reads from a single record, and each row needs
    // values from the reply as well. The empty array keeps Detail an array when there are no rows.
    nlohmann::json rows = nlohmann::json::array();
    for (const R& row : r.Detail) {
        nlohmann::json obj = nlohmann::json::object();
        // The key is BrokerID here, against BrokerId in the rows of 4302, 4304 and 4306. Since
        // these two values are written in the rows only, a reply without rows does not show them
        // at all.
        obj["BrokerID"] = r.BrokerID;  // the header's broker id and account in every row
        obj["Account"] = r.Account;
        // Fill adds to the object and keeps what is already there. It overwrites keys of the same
        // name, so a BrokerID or Account entry added to the table would replace the reply's value.
        t.Fill(obj, row);
        rows.push_back(std::move(obj));
    }
    top["Detail"] = std::move(rows);
    return Dump(top, "Convert 4310 to JSON fail! ", "{}");
}

std::string qorZelmar::From4312ToJson(const SPT4312& r) {
    using R = SPB4312;
    // Some members have other keys than in 4302: OTYPE goes out as ordClass and TYPENAME as
    // Descript. The rows hold no broker or account, and ConvertOneList adds none, so the caller
    // has to know whose reply it is.
    static const KeyTable<R> t{
        {"TradeDate", &R::TDATE},  {"ordClass", &R::OTYPE},     {"BS", &R::BSTYPE},
        {"DayTrade", &R::DTRADE},  {"Descript", &R::TYPENAME},  {"Symbol", &R::STOCK},
        {"SymbolName", &R::SNAME}, {"TERMSEQNO", &R::TERMSEQNO}, {"QTY", &R::QTY},
        {"PRICE", &R::PRICE},      {"AMT", &R::AMT},            {"FEE", &R::FEE},
        {"TAX", &R::TAX},          {"CRDBAMT", &R::CRDBAMT},    {"CRSFAMT", &R::CRSFAMT},
        {"GTAMT", &R::GTAMT},      {"DNAMT", &R::DNAMT},        {"CRDBINT", &R::CRDBINT},
        {"BONDINT", &R::BONDINT},  {"INSUFEE", &R::INSU_FEE},   {"DBDLFEE", &R::DBDLFEE},
        {"CSRECAMT", &R::CSRECAMT}, {"CSPAYAMT", &R::CSPAYAMT}, {"NETAMT", &R::NETAMT},
        {"NETPL", &R::NETPL},      {"SOURCE", &R::SOURCE},      {"MKTYPE", &R::MKTYPE},
        {"PNLDTRADE", &R::PNL_DTRADE}, {"CURRENCY", &R::CURRENCY}, {"CURRNAME", &R::CURR_NAME},
    };
    return ConvertOneList(r, t, "Convert 4312 to JSON fail! ");
}

std::string qorZelmar::From4314ToJson(const SPT4314& r) {
    using R = SPB4314;
    // Shares ordClass, Descript and DayTrade with 4312, but adds cost and profit-rate keys such as
    // COST, PNLRATE and SFPNLRATE and leaves out CSRECAMT, CSPAYAMT and PNLDTRADE.
    static const KeyTable<R> t{
        {"Symbol", &R::STOCK},      {"SymbolName", &R::SNAME},    {"TradeDate", &R::TDATE},
        {"TERMSEQNO", &R::TERMSEQNO}, {"ordClass", &R::OTYPE},    {"BS", &R::BSTYPE},
        {"DayTrade", &R::DTRADE},   {"Descript", &R::TYPENAME},   {"QTY", &R::QTY},
        {"ORIPRICE", &R::ORI_PRICE}, {"PRICE", &R::PRICE},        {"AMT", &R::AMT},
        {"FEE", &R::FEE},           {"TAX", &R::TAX},             {"CRDBAMT", &R::CRDBAMT},
        {"CRSFAMT", &R::CRSFAMT},   {"GTAMT", &R::GTAMT},         {"DNAMT", &R::DNAMT},
        {"CRDBINT", &R::CRDBINT},   {"BONDINT", &R::BONDINT},     {"INSUFEE", &R::INSU_FEE},
        {"DBDLFEE", &R::DBDLFEE},   {"NETAMT", &R::NETAMT},       {"NETPL", &R::NETPL},
        {"PNLRATE", &R::PNL_RATE},  {"COST", &R::COST},           {"SFCOST", &R::SF_COST},
        {"SFPNL", &R::SF_PNL},      {"SFPNLRATE", &R::SF_PNL_RATE}, {"SFMARK", &R::SF_MARK},
        {"PRICERATE", &R::PRICE_RATE}, {"CURRENCY", &R::CURRENCY}, {"CURRNAME", &R::CURR_NAME},
    };
    nlohmann::json top = nlohmann::json::object();
    Header(top, r);
    // The counts are numbers in the record and become decimal strings, so 25 is written as "25"
    // and a reader has to parse it. Both are taken from the reply as they stand and are not
    // compared with the number of rows in Detail.
    top["TotalCount"] = std::to_string(r.TotalCount);
    top["NowCount"] = std::to_string(r.NowCount);
    top["Detail"] = t.Array(r.Detail);
    return Dump(top, "Convert 4314 to JSON fail! ", "{}");
}

std::string qorZelmar::From4316ToJson(const SPT4316& r) {
    using R = SPB4316;
    // Unlike the other stock replies here, the rows keep STOCK, SNAME and TDATE as keys and do not
    // use Symbol, SymbolName and TradeDate. ASSETREAL is the one key that differs from its member,
    // ASSET_REAL; 4310 writes that name with the underscore.
    static const KeyTable<R> t{
        {"SEQ", &R::SEQ},             {"TDATE", &R::TDATE},         {"EDATE", &R::EDATE},
        {"TERMSEQNO", &R::TERMSEQNO}, {"STOCK", &R::STOCK},         {"SNAME", &R::SNAME},
        {"OTYPE", &R::OTYPE},         {"QTY0", &R::QTY0},           {"QTY", &R::QTY},
        {"RQTY", &R::RQTY},           {"ORI_PRICE", &R::ORI_PRICE}, {"PRICE", &R::PRICE},
        {"ASSETREAL", &R::ASSET_REAL}, {"SALENET", &R::SALENET},    {"NETPL", &R::NETPL},
        {"PNL_RATE", &R::PNL_RATE},   {"RLPRICE", &R::RLPRICE},     {"ASSET", &R::ASSET},
        {"SUTRATE", &R::SUTRATE},     {"SUTRATE_A", &R::SUTRATE_A}, {"SUTRATE_B", &R::SUTRATE_B},
        {"CRDBAMT0", &R::CRDBAMT0},   {"CRDBAMT", &R::CRDBAMT},     {"CRSFAMT0", &R::CRSFAMT0},
        {"CRSFAMT", &R::CRSFAMT},     {"CRDBINT", &R::CRDBINT},     {"INSU_FEE", &R::INSU_FEE},
        {"BFINT", &R::BFINT},         {"RTAMT", &R::RTAMT},         {"ADDAMTCODE", &R::ADDAMTCODE},
        {"ADJPRICE", &R::ADJPRICE},   {"ASSET_ADJ", &R::ASSET_ADJ}, {"SF_PRICE", &R::SF_PRICE},
        {"SF_PNL", &R::SF_PNL},       {"SF_MARK", &R::SF_MARK},     {"COST", &R::COST},
        {"FEERATE", &R::FEERATE},     {"DLFEE_RATE", &R::DLFEE_RATE}, {"TAXRATE", &R::TAXRATE},
        {"SW_SETPRICE", &R::SW_SETPRICE}, {"QUNIT", &R::QUNIT},     {"PRICE_RATE", &R::PRICE_RATE},
        {"CURRENCY", &R::CURRENCY},   {"CURR_NAME", &R::CURR_NAME}, {"NETPL_TWD", &R::NETPL_TWD},
        {"EXRATE_B", &R::EXRATE_B},
    };
    nlohmann::json top = nlohmann::json::object();
    Header(top, r);
    // The three lists have the same row form, so one table converts them all. Only the key of the
    // list tells a reader which one a row came from.
    nlohmann::json d1 = t.Array(r.Detail1);
    nlohmann::json d2 = t.Array(r.Detail2);
    nlohmann::json d3 = t.Array(r.Detail3);
    top["Detail1"] = std::move(d1);
    top["Detail2"] = std::move(d2);
    top["Detail3"] = std::move(d3);
    // All three lists are serialised in one go, so a single invalid text in any row drops the
    // header and every list, and the result is {}.
    return Dump(top, "Convert 4316 to JSON fail! ", "{}");
}
