// Account queries of the trade object: futures (binary records, throttled), securities and sub-brokerage
// (texts of values) and credit information (text with keys).
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "PushPacket.h"
#include "QueryRequests.h"
#include "TextUtil.h"
#include "Zelmar.h"

using std::string;

namespace {

// ---- input checks -----------------------------------------------------------------------------------------

// A value that would change the structure of a request text: a field separator or a line end, or a NUL.
bool has_separator(const string& v) {
    // Walks the string by its stored length, so a NUL in the middle is found as well and does not
    // end the search.
    for (char c : v) {
        if (c == '|' || c == '\r' || c == '\n' || c == '\0') return true;
    }
    return false;
}

// Holds a pointer and not a copy, so the named string must outlive the check. The callers build
// the list inside the call itself, which satisfies this.
struct Named {
    const char* name;
    const string* value;
};

// The name of the first value that holds a separator, or nullptr.
const char* first_bad(std::initializer_list<Named> values) {
    // The order of the list decides which name is reported when several values are bad.
    for (const Named& v : values) {
        if (has_separator(*v.value)) return v.name;
    }
    return nullptr;
}

void report(Zelmar& z, const string& line) {
    std::cout << line << std::endl;
    z.WLog(line + "\n");
}

// Refusal of a text query whose value `what` holds a separator.
long refuse_separator(Zelmar& z, const char* op, const char* what) {
    // Hands back the same code that it writes into the message, so callers can return the result
    // directly.
    report(z, string("* [") + op + "][Error] " + what + " holds a field separator or line end, not sent. (" +
                  std::to_string(ZL_QUERY_BAD_INPUT) + ").");
    return ZL_QUERY_BAD_INPUT;
}

// Shared tail of the text queries: a text too long for one packet is refused under `op`; otherwise the
// text is logged, published and the outcome logged under `log_op` and the data type, each log line
// closed by `end`. Returns 0 or the negative result.
long send_text_query(Zelmar& z, const char* op, const char* log_op, const char* topic, uint16_t type,
                     const string& text, const char* end) {
    // Tested before the first log entry, so a refused text is reported by its size only and its
    // content is not written out.
    if (text.size() > pushpkt::kMaxBody) {
        report(z, string("* [") + op + "][Error] query text of " + std::to_string(text.size()) +
                      " bytes is too long, not sent. (" + std::to_string(ZL_QUERY_BAD_INPUT) + ").");
        return ZL_QUERY_BAD_INPUT;
    }
    const string dt = std::to_string(type);
    // Logged before the attempt, so the text of a query whose publication fails can still be found
    // next to the failure entry.
    z.WLog(string("* [") + log_op + "][" + dt + "] " + text + end);
    const long rc = z.PublishQuery(topic, type, text.data(), text.size());
    if (rc != 0) {
        z.WLog(string("* [") + log_op + "][" + dt + "] Publish failed. (" + std::to_string(rc) + ")." + end);
        return rc;
    }
    z.WLog("> Publish > " + dt + end);
    return 0;
}

// ---- futures queries --------------------------------------------------------------------------------------

struct FuturesText {
    const char* name;
    const string* value;
    // Largest number of characters accepted; shorter and empty texts pass.
    std::size_t width;
};

// Shared steps of the six futures queries once the log text (first line) is built and the broker id
// normalised: field widths, throttle, log entry, publish. Returns 0, or a negative result.
template <class Rec>
long send_futures_query(Zelmar& z, const char* op, uint16_t type, std::atomic<time_t>& clock,
                        const string& first_line, Rec& rec, std::initializer_list<FuturesText> texts) {
    // Looks at the source strings and not at rec, which the callers have filled already: a
    // fixed-width field cannot show that its text was too long. With width 7 an account of 8
    // characters ends the query here, before anything is published.
    for (const FuturesText& t : texts) {
        if (t.value->size() > t.width) {
            report(z, string("* [") + op + "][Error] " + t.name + " longer than " + std::to_string(t.width) +
                          " characters, not sent. (" + std::to_string(ZL_QUERY_BAD_INPUT) + ").");
            return ZL_QUERY_BAD_INPUT;
        }
    }
    // Comes after the width check, so an overlong text is reported as bad input even when the
    // query would also be too early. A throttled query returns before the log entry, so first_line
    // is not written for it.
    if (!z.CheckRetriveTime(clock.load())) return ZL_QUERY_THROTTLED;
    // first_line already ends in a line end, so this one entry fills two log lines: the arguments
    // and the publication.
    z.WLog(first_line + "> Publish > " + std::to_string(type) + " \n");
    return z.PublishQuery("Financial.Sv", type, reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Works for each record type that has these member names; the sizes come from the record itself,
// so a changed field width is picked up here but must also be changed in the width lists below.
template <class Rec>
void fill_short(Rec& rec, uint16_t user_no, char mtype, const string& broker, const string& account,
                const string& group, const string& trader) {
    rec.user_no = user_no;
    rec.mtype = mtype;
    ZlPutText(rec.broker_id, sizeof rec.broker_id, broker);
    ZlPutText(rec.account, sizeof rec.account, account);
    ZlPutText(rec.group, sizeof rec.group, group);
    ZlPutText(rec.trader, sizeof rec.trader, trader);
}

// Empty arguments keep their place, so positions in the log stay readable: "1", "" and "X" give
// "1||X".
string join_args(std::initializer_list<string> args) {
    string out;
    bool first = true;
    for (const string& a : args) {
        if (!first) out += '|';
        first = false;
        out += a;
    }
    return out;
}

// Common body of the queries without contract fields. The broker id is taken by value because it
// may be normalised here, while the other texts are only read.
template <class Rec>
long short_query(Zelmar& z, const char* op, uint16_t type, std::atomic<time_t>& clock, bool normalise,
                 char aMType, string aBrokerID, const string& aAccount, const string& aGroup,
                 const string& aTrader) {
    // Built before the broker id is normalised, so the log shows what the caller passed even where
    // the record holds another form.
    const string line = string("* [") + op + "] " +
                        join_args({string(1, aMType), aBrokerID, aAccount, aGroup, aTrader}) + "\n";
    if (normalise) aBrokerID = Zelmar::CheckBrokerID(aBrokerID);
    Rec rec;
    fill_short(rec, z.GetUserNo(), aMType, aBrokerID, aAccount, aGroup, aTrader);
    // The list refers to the broker id after normalisation, so it is the text that went into the
    // record that is measured.
    return send_futures_query(z, op, type, clock, line, rec,
                              {{"broker id", &aBrokerID, 7}, {"account", &aAccount, 7},
                               {"group", &aGroup, 3}, {"trader", &aTrader, 6}});
}

// Counterpart of short_query for records that also name a contract. The log line comes from the
// caller because the two queries list different arguments, and the broker id is normalised in both
// cases.
template <class Rec>
long long_query(Zelmar& z, const char* op, uint16_t type, std::atomic<time_t>& clock, const string& line,
                char aMType, string aBrokerID, const string& aAccount, const string& aTrader,
                const string& aComID, const string& aComYM, const string& aStrikePrice, char aCP,
                const string& aExchange, const string& aGroup) {
    aBrokerID = Zelmar::CheckBrokerID(aBrokerID);
    Rec rec;
    fill_short(rec, z.GetUserNo(), aMType, aBrokerID, aAccount, aGroup, aTrader);
    ZlPutText(rec.exchange, sizeof rec.exchange, aExchange);
    ZlPutText(rec.com_id, sizeof rec.com_id, aComID);
    ZlPutText(rec.com_ym, sizeof rec.com_ym, aComYM);
    ZlPutText(rec.strike_price, sizeof rec.strike_price, aStrikePrice);
    rec.cp = aCP;
    // These widths must agree with the fields of the record type. A strike price, for instance,
    // may have 13 characters and a contract month 6; one more in either refuses the whole query.
    return send_futures_query(z, op, type, clock, line, rec,
                              {{"broker id", &aBrokerID, 7}, {"account", &aAccount, 7},
                               {"group", &aGroup, 3}, {"trader", &aTrader, 6},
                               {"exchange", &aExchange, 6}, {"commodity", &aComID, 10},
                               {"contract month", &aComYM, 6}, {"strike price", &aStrikePrice, 13}});
}

// ---- securities queries -----------------------------------------------------------------------------------

const int kWsTypes[] = {4301, 4303, 4305, 4307, 4309, 4311, 4313, 4315};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// transport

long Zelmar::PublishQuery(const string& topic, uint16_t data_type, const char* body, std::size_t len) {
    // The futures queries arrive here without a size check of their own, so the limits are tested
    // again for everyone. The text queries have already reported an overlong body with its size.
    if (len > pushpkt::kMaxBody || topic.size() > pushpkt::kMaxTopic) return ZL_QUERY_BAD_INPUT;
    const std::size_t size = pushpkt::framed_size(topic.size(), false, len);
    const int sent = SendFramed(topic.data(), topic.size(), data_type, 0, body, len);
    // Success means that the whole frame went out. If the frame has 100 bytes and SendFramed
    // returns 60 or a negative number, the result is ZL_QUERY_SEND_FAILED in both cases.
    return sent == static_cast<int>(size) ? 0 : ZL_QUERY_SEND_FAILED;
}

// ---------------------------------------------------------------------------------------------------------
// futures queries

void Zelmar::RetrivePositionSum(char aMType, string aBrokerID, string aAccount, string aGroup, string aTrader) {
    // The result is dropped because this call returns nothing, so a refusal shows only in the
    // output of the helpers. The broker id goes out as given, since normalise is false.
    short_query<PB1615>(*this, "RetrivePositionSum", 1615, throttle_.G_RetrivePositionSum_Time, false, aMType,
                        aBrokerID, aAccount, aGroup, aTrader);
}

void Zelmar::RetrivePositionDetail(char aMType, string aBrokerID, string aAccount, string aGroup,
                                   string aTrader) {
    // Each futures query hands over its own clock, so the throttle of one does not rest on the
    // time of another.
    short_query<PB1617>(*this, "RetrivePositionDetail", 1617, throttle_.G_RetrivePositionDetail_Time, false,
                        aMType, aBrokerID, aAccount, aGroup, aTrader);
}

void Zelmar::RetriveFMargin(char aMType, string aBrokerID, string aAccount) {
    // Empty group and trader pass the width checks and go into the record as empty texts. The
    // qualified name calls this class's overload directly, without virtual dispatch.
    Zelmar::RetriveFMargin(aMType, aBrokerID, aAccount, "", "");
}

void Zelmar::RetriveFMargin(char aMType, string aBrokerID, string aAccount, string aGroup, string aTrader) {
    // Here normalise is true, unlike in the two position queries, so the width check sees the
    // result of CheckBrokerID.
    short_query<PB1625>(*this, "RetriveFMargin", 1625, throttle_.G_RetriveFMargin_Time, true, aMType, aBrokerID,
                        aAccount, aGroup, aTrader);
}

void Zelmar::RetriveFMargin_EX(char aMType, string aBrokerID, string aAccount) {
    Zelmar::RetriveFMargin_EX(aMType, aBrokerID, aAccount, "", "");
}

void Zelmar::RetriveFMargin_EX(char aMType, string aBrokerID, string aAccount, string aGroup, string aTrader) {
    short_query<PB1638>(*this, "RetriveFMargin_EX", 1638, throttle_.G_RetriveFMargin_EX_Time, true, aMType,
                        aBrokerID, aAccount, aGroup, aTrader);
}

long Zelmar::RetriveCOVER(char aMType, string aBrokerID, string aAccount, string aTrader, string aComID,
                          string aComYM, string aStrikePrice, char aCP, string aExchange, string aGroup) {
    // Lists the arguments in the order of the parameters, which differs from the order of the
    // record. string(1, aCP) turns the single character into a text for joining.
    const string line = "* [RetriveCOVER] " +
                        join_args({string(1, aMType), aBrokerID, aAccount, aTrader, aComID, aComYM,
                                   aStrikePrice, string(1, aCP), aExchange, aGroup}) +
                        "\n";
    return long_query<PB1613>(*this, "RetriveCOVER", 1613, throttle_.G_RetriveCOVER_Time, line, aMType,
                              aBrokerID, aAccount, aTrader, aComID, aComYM, aStrikePrice, aCP, aExchange, aGroup);
}

long Zelmar::RetriveCOVERDetail(char aMType, string aBrokerID, string aAccount, string aTrader, string aComID,
                                string aComYM, string aStrikePrice, char aCP, string aExchange,
                                uint64_t aRequestID, string aGroup) {
    // aRequestID appears only in this log line; long_query has no parameter for it, so it does not
    // become part of the record.
    const string line = "* [RetriveCOVERDetail] " +
                        join_args({string(1, aMType), aBrokerID, aAccount, aTrader, aComID, aComYM,
                                   aStrikePrice, string(1, aCP), aExchange, std::to_string(aRequestID),
                                   aGroup}) +
                        "\n";
    return long_query<PB1623>(*this, "RetriveCOVERDetail", 1623, throttle_.G_RetriveCOVERDetail_Time, line,
                              aMType, aBrokerID, aAccount, aTrader, aComID, aComYM, aStrikePrice, aCP, aExchange,
                              aGroup);
}

// ---------------------------------------------------------------------------------------------------------
// securities queries

namespace {
// Takes pointers so that the lists below can be written as plain member addresses; the strings are
// copied once, into the vector that ToValueText needs.
string values(std::initializer_list<const string*> v, bool trailing_bar) {
    std::vector<string> list;
    list.reserve(v.size());
    for (const string* s : v) list.push_back(*s);
    return ToValueText(list, trailing_bar);
}
}  // namespace

// The seven values that open each securities text. The texts carry no keys, so a value is known
// only by its position: inserting or moving one here shifts the meaning of everything after it in
// all eight texts.
#define ZL_WS_HEAD &userNo, &login, &userIP, &channel, &ftype, &bhno, &custno
// The only text in this group that asks for a trailing bar; the others end with their last value.
string PWsFinancial::ToString_4301() const { return values({ZL_WS_HEAD, &stock}, true); }
string PWsFinancial::ToString_4303() const { return values({ZL_WS_HEAD, &stock, &mthseqno}, false); }
string PWsFinancial::ToString_4305() const { return values({ZL_WS_HEAD}, false); }
string PWsFinancial::ToString_4307() const { return values({ZL_WS_HEAD, &stock, &dtype}, false); }
string PWsFinancial::ToString_4309() const { return values({ZL_WS_HEAD, &stock}, false); }
// The dates stand before the stock, unlike the extra values of the texts without dates, which
// begin with the stock.
string PWsFinancial::ToString_4311() const { return values({ZL_WS_HEAD, &sdate, &edate, &stock, &dtype}, false); }
string PWsFinancial::ToString_4313() const { return values({ZL_WS_HEAD, &sdate, &edate, &stock}, false); }
string PWsFinancial::ToString_4315() const { return values({ZL_WS_HEAD, &stock, &dtype}, false); }
#undef ZL_WS_HEAD

// Maps a data type to its text. An unknown type clears the output and returns false, so no text
// from an earlier call can remain in it.
bool PWsFinancial::TextOf(int dt, string* text) const {
    switch (dt) {
        case 4301: *text = ToString_4301(); return true;
        case 4303: *text = ToString_4303(); return true;
        case 4305: *text = ToString_4305(); return true;
        case 4307: *text = ToString_4307(); return true;
        case 4309: *text = ToString_4309(); return true;
        case 4311: *text = ToString_4311(); return true;
        case 4313: *text = ToString_4313(); return true;
        case 4315: *text = ToString_4315(); return true;
        default: text->clear(); return false;
    }
}

long Zelmar::RetrieveWsFinancial(int aDT, string aFType, string aBrokerID, string aAccount, string aSymbol,
                                 string aMthSeqno, string aDType, string aStartDate, string aEndDate) {
    bool known = false;
    // Has to come first, because the result of TextOf is not looked at further down. The list and
    // the cases of TextOf must therefore name the same types: a type found only in the list would
    // be sent with an empty text.
    for (int t : kWsTypes) known = known || t == aDT;
    if (!known) {
        WLog("* [RetrieveWsFinancial][Error] Unknown data type " + std::to_string(aDT) + ", not sent. (" +
             std::to_string(ZL_QUERY_BAD_DATA_TYPE) + ").\n");
        return ZL_QUERY_BAD_DATA_TYPE;
    }
    // All caller values are tested, including those the chosen type does not send. A symbol "A|B"
    // would otherwise become two values and push each later one out of its position.
    const char* bad = first_bad({{"FType", &aFType}, {"BrokerID", &aBrokerID}, {"Account", &aAccount},
                                 {"Symbol", &aSymbol}, {"MthSeqno", &aMthSeqno}, {"DType", &aDType},
                                 {"StartDate", &aStartDate}, {"EndDate", &aEndDate}});
    if (bad) return refuse_separator(*this, "RetrieveWsFinancial", bad);
    PWsFinancial rec;
    rec.userNo = std::to_string(GetUserNo());
    AccountItem item;
    // The result is not tested here, so the query goes on with the ID that item holds, whether or
    // not the account was found.
    GetAccountItem(aBrokerID, aAccount, item);
    rec.login = item.ID;
    rec.userIP = GetMyIP();
    rec.channel = "b";
    rec.ftype = aFType;
    rec.bhno = aBrokerID;
    rec.custno = aAccount;
    // The fields are filled without regard to the type; the ToString method chosen by aDT picks
    // those that belong in its text.
    rec.stock = aSymbol;
    rec.sdate = aStartDate;
    rec.edate = aEndDate;
    rec.mthseqno = aMthSeqno;
    rec.dtype = aDType;
    string text;
    rec.TextOf(aDT, &text);
    // The cast loses nothing, because aDT has been matched against the list, whose largest value
    // is 4315.
    return send_text_query(*this, "RetrieveWsFinancial", "RetrieveWsFinancial", "TSEWsFinancial.Sv",
                           static_cast<uint16_t>(aDT), text, "\n");
}

long Zelmar::RetrieveWsSettleAmtTrial(string aFType, string aBrokerID, string aAccount, string aSymbol) {
    // The empty arguments stand for values that the 4301 text does not contain. The other short
    // forms below fill their gaps in the same way.
    return Zelmar::RetrieveWsFinancial(4301, aFType, aBrokerID, aAccount, aSymbol, "", "", "", "");
}

// The first parameter is unnamed because its value has no effect: this query sends "D" as its
// ftype whatever the caller passes.
long Zelmar::RetrieveWsSettleAmtDetail(string, string aBrokerID, string aAccount, string aSymbol,
                                       string aMthSeqno) {
    return Zelmar::RetrieveWsFinancial(4303, "D", aBrokerID, aAccount, aSymbol, aMthSeqno, "", "", "");
}

long Zelmar::RetrieveWsSettleAmt(string aFType, string aBrokerID, string aAccount) {
    return Zelmar::RetrieveWsFinancial(4305, aFType, aBrokerID, aAccount, "", "", "", "", "");
}

long Zelmar::RetrieveWsInventory(string aFType, string aBrokerID, string aAccount, string aSymbol,
                                 string aDType) {
    return Zelmar::RetrieveWsFinancial(4315, aFType, aBrokerID, aAccount, aSymbol, "", aDType, "", "");
}

long Zelmar::RetrieveWsInventorySum(string aFType, string aBrokerID, string aAccount, string aSymbol) {
    return Zelmar::RetrieveWsFinancial(4309, aFType, aBrokerID, aAccount, aSymbol, "", "", "", "");
}

long Zelmar::RetrieveWsBalanceStatement(string aFType, string aBrokerID, string aAccount, string aSymbol,
                                        string aDType, string aStartDate, string aEndDate, int aQDays) {
    // A positive number of days takes the place of the start date: with aQDays 30 the text carries
    // "30" there, and aStartDate is ignored. Zero or a negative number keeps aStartDate. The end
    // date is passed on in either case.
    const string start = aQDays > 0 ? std::to_string(aQDays) : aStartDate;
    return Zelmar::RetrieveWsFinancial(4311, aFType, aBrokerID, aAccount, aSymbol, "", aDType, start, aEndDate);
}

long Zelmar::RetrieveWsRealizePL(string aFType, string aBrokerID, string aAccount, string aSymbol,
                                 string aDType, string aStartDate, string aEndDate, int aQDays) {
    // Same rule as for the balance statement: a count above zero replaces the start date in the
    // sdate position.
    const string start = aQDays > 0 ? std::to_string(aQDays) : aStartDate;
    return Zelmar::RetrieveWsFinancial(4313, aFType, aBrokerID, aAccount, aSymbol, "", aDType, start, aEndDate);
}

// ---------------------------------------------------------------------------------------------------------
// sub-brokerage queries

#define ZL_RC_HEAD &UserNo, &qkind, &StartDate, &EndDate, &ClientIP, &BrokerId, &Account, &ID
// ZL_RC_HEAD takes the address of a string called qkind, while the member QKind is a single
// character. Each method that uses the macro must therefore declare this local text first, or it
// does not compile.
string PRcFinancial::ToString_4112() const {
    const string qkind(1, QKind);
    return values({ZL_RC_HEAD, &Market}, false);
}
// 4114 and 4116 share the layout of 4112, so a change to that text changes all three; only the
// data type sent with it tells them apart.
string PRcFinancial::ToString_4114() const { return ToString_4112(); }
string PRcFinancial::ToString_4116() const { return ToString_4112(); }
string PRcFinancial::ToString_4118() const {
    const string qkind(1, QKind);
    return values({ZL_RC_HEAD}, false);
}
string PRcFinancial::ToString_4120() const {
    const string qkind(1, QKind);
    return values({ZL_RC_HEAD, &Currency}, false);
}
// The product type stands before the market here, so the market is one position later than in
// 4112.
string PRcFinancial::ToString_4122() const {
    const string qkind(1, QKind);
    return values({ZL_RC_HEAD, &ProdType, &Market}, false);
}
string PRcFinancial::ToString_4124() const {
    const string qkind(1, QKind);
    return values({ZL_RC_HEAD, &Symbol}, false);
}
#undef ZL_RC_HEAD

// Also serves as the test for known types: RetrieveRcFinancial calls it on an empty record just
// for the return value. A new type needs only a case here to be accepted.
bool PRcFinancial::TextOf(int dt, string* text) const {
    switch (dt) {
        case 4112: *text = ToString_4112(); return true;
        case 4114: *text = ToString_4114(); return true;
        case 4116: *text = ToString_4116(); return true;
        case 4118: *text = ToString_4118(); return true;
        case 4120: *text = ToString_4120(); return true;
        case 4122: *text = ToString_4122(); return true;
        case 4124: *text = ToString_4124(); return true;
        default: text->clear(); return false;
    }
}

string Zelmar::GetSubMarketValue(Security_Sub_Market market) {
    switch (market) {
        case SSM_HK: return "HK";
        case SSM_US: return "US";
        case SSM_SH: return "SH";
        case SSM_JP: return "JP";
    }
    // Reached only by a value outside the four names, such as a number cast to the enum; it is
    // then treated as HK.
    return "HK";
}

string Zelmar::GetSubProdTypeValue(Security_Sub_ProdTiype protype) {
    switch (protype) {
        case SSPT_EQTY: return "EQTY";
        case SSPT_FUND: return "FUND";
        case SSPT_DEBT: return "DEBT";
    }
    // As with the markets, a value outside the enum falls back to the first name, EQTY.
    return "EQTY";
}

long Zelmar::RetrieveRcFinancial(uint16_t dt, string brokerid, string account, string market, string tradecurr,
                                 string protype, string symbol) {
    string probe;
    // Only the return value counts; the text of the empty record is thrown away. Type 4113, for
    // example, has no case, so the call ends here before any account lookup.
    if (!PRcFinancial{}.TextOf(dt, &probe)) {
        WLog("* [RetrieveRcFinancial][Error] Unknown data type " + std::to_string(dt) + ", not sent. (" +
             std::to_string(ZL_QUERY_BAD_DATA_TYPE) + ").");
        return ZL_QUERY_BAD_DATA_TYPE;
    }
    const char* bad = first_bad({{"brokerid", &brokerid}, {"account", &account}, {"tradecurr", &tradecurr},
                                 {"symbol", &symbol}});
    if (bad) return refuse_separator(*this, "RetrieveRcFinancial", bad);
    PRcFinancial rec;
    // Normalised after the separator check and before the lookup, so the lookup and the record use
    // the same form of the account.
    account = CheckAccount(account);
    rec.ClientIP = MyIP();
    rec.BrokerId = brokerid;
    rec.Account = account;
    AccountItem item;
    // An account that is not found does not stop the query. The miss is printed, rec.ID keeps its
    // initial value, and the request is still sent.
    if (GetAccountItem(brokerid, account, item)) {
        rec.ID = item.ID;
    } else {
        std::printf("* GetAccountItem ... not found ... brokerid(%s) account(%s)\n", brokerid.c_str(),
                    account.c_str());
        std::fflush(stdout);
    }
    rec.Market = market;
    rec.Currency = tradecurr;
    rec.ProdType = protype;
    rec.Symbol = symbol;
    // Every sub-brokerage query sends this same kind; it is not open to the caller.
    rec.QKind = 'T';
    rec.UserNo = std::to_string(GetUserNo());
    string text;
    rec.TextOf(dt, &text);
    // The sub-brokerage queries log under the securities queries' name.
    return send_text_query(*this, "RetrieveRcFinancial", "RetrieveWsFinancial", "RcFinancial.Sv", dt, text, "");
}

long Zelmar::RetrieveRcOrderReport(string brokerid, string account, Security_Sub_Market market) {
    // The market arrives as an enum and is turned into its text here, so callers of this form can
    // send only the four known markets. The arguments left empty are not part of the 4112 text.
    return RetrieveRcFinancial(4112, brokerid, account, GetSubMarketValue(market), "", "", "");
}

long Zelmar::RetrieveRcMatchReportSum(string brokerid, string account, Security_Sub_Market market) {
    return RetrieveRcFinancial(4114, brokerid, account, GetSubMarketValue(market), "", "", "");
}

long Zelmar::RetrieveRcMatchReportDetail(string brokerid, string account, Security_Sub_Market market) {
    return RetrieveRcFinancial(4116, brokerid, account, GetSubMarketValue(market), "", "", "");
}

long Zelmar::RetrieveRcPositionDetailReport(string brokerid, string account) {
    // The 4118 text ends with the common head, so nothing beyond broker id and account has to be
    // supplied.
    return RetrieveRcFinancial(4118, brokerid, account, "", "", "", "");
}

long Zelmar::RetrieveRcCurrencyReport(string brokerid, string account, string tradecurr) {
    return RetrieveRcFinancial(4120, brokerid, account, "", tradecurr, "", "");
}

long Zelmar::RetrieveRcStockPositionReport(string brokerid, string account, Security_Sub_Market market,
                                           Security_Sub_ProdTiype protype) {
    // The only query here that needs both enum conversions, since the 4122 text carries product
    // type and market.
    return RetrieveRcFinancial(4122, brokerid, account, GetSubMarketValue(market), "",
                               GetSubProdTypeValue(protype), "");
}

long Zelmar::RetrieveRcDeliveryReport(string brokerid, string account, string symbol) {
    return RetrieveRcFinancial(4124, brokerid, account, "", "", "", symbol);
}

// ---------------------------------------------------------------------------------------------------------
// credit information query

long Zelmar::RetrieveTSECreditInfo(string brkid, CreditQType type, string qNo) {
    // A local copy of the map, so the iterator stays valid until the return whatever happens to
    // the original in the meantime. It is used again for rec.ID, so the copy must live as long as
    // it does.
    const std::map<string, string> brokers = GetSecBrokerMap();
    auto it = brokers.find(brkid);
    if (it == brokers.end()) {
        WLog("* [RetrieveTSECreditInfo][Error] Not found BrokerID in MapSecBrkID. (-1).");
        return ZL_CREDIT_NO_BROKER;
    }
    // Has to precede the empty check, so that a number made up of blanks is refused as missing and
    // not sent.
    trim(qNo);
    if (qNo.empty()) {
        WLog("* [RetrieveTSECreditInfo][Error] StockNo can't empty. (-2).");
        return ZL_CREDIT_NO_STOCK;
    }
    const char* bad = first_bad({{"BrokerID", &brkid}, {"StockNo", &qNo}});
    if (bad) return refuse_separator(*this, "RetrieveTSECreditInfo", bad);
    PT4032 rec;
    rec.UserNo = std::to_string(GetUserNo());
    rec.RequestID = "0";
    rec.ID = it->second;
    rec.IP = GetMyIP();
    // Only Idx selects "INDUS"; any other value of the type is sent as a stock number query.
    rec.StType = type == Idx ? "INDUS" : "STKNO";
    rec.StockNo = qNo;
    rec.Market = "ALL";
    rec.BrokerID = brkid;
    // The last argument is empty, so the log entries of this query are written without the line
    // end that RetrieveWsFinancial adds.
    return send_text_query(*this, "RetrieveTSECreditInfo", "RetrieveTSECreditInfo", "TSECreditInfo.Sv", 4032,
                           rec.ToString_4032(), "");
}
