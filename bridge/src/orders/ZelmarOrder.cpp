// Order entry: the request-id registry, the shared order checks, the signing
// decision, and the four order paths (Taiwan futures and options, foreign
// futures, Taiwan stock, sub-brokerage) with their request texts.
//
// The order results are the codes of ZelmarOrderResult in the public header.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Flavour.h"
#include "OrderRecords.h"
#include "PushPacket.h"
#include "TextUtil.h"
#include "Zelmar.h"

using std::string;

namespace {

uint64_t result_of(long code) { return static_cast<uint64_t>(static_cast<int64_t>(code)); }

// Request id as 19 digits, zero padded (longer ids unpadded).
string padded_request_id(uint64_t id) { return PadLeft(std::to_string(id), 19, '0'); }

// True when v holds a character that would change the structure of a request text.
bool breaks_text(const string& v) { return v.find_first_of(string("|\r\n\0", 4)) != string::npos; }

// Name of the first member of rec whose value would break the request text, or nullptr.
template <class R>
const char* breaking_member(const R& rec) {
    for (const KeyTextField<R>& f : R::Fields())
        if (breaks_text(rec.*(f.text))) return f.member;
    return nullptr;
}

void out_line(const string& s) { std::cout << s << std::endl; }

string char_text(char c) { return string(1, c); }

string blank_trimmed(string s) {
    trim(s);
    return s;
}

// Decimal whole number: leading white space, optional sign, digits up to the first other
// character. False when there is no digit or the value leaves the 32-bit range.
bool parse_whole(const string& s, int* out) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    *out = static_cast<int>(v);
    return true;
}

// Where the signing decision puts its results in a record.
struct SigningFields {
    string* iscasign;
    string* cert_no;
    string* signature;
};

// How an order path writes the lines of the signing decision.
struct SigningStyle {
    const char* name;   // "FOrder", "SecurityOrder", "SecuritySubOrder"
    bool via_msg;       // futures: WLogMsg; stock and sub-brokerage: WLog
    bool serial_first;  // stock and sub-brokerage read the serial before signing (Linux flavour)
};

enum class SignOutcome { Go, NoAccount, Unexpected, Failed };

// Acts on the result of CheckCASIGN: 1 goes on unsigned, 0 and 2 are signed, -4 and every other
// value refuse. A signature or serial that the library did not give (error code, null or empty, or a
// text that would break the record) refuses the order: nothing is sent marked as signed without one.
SignOutcome decide_signing(Zelmar& z, int need_ca, const SigningStyle& st, const string& broker,
                           const string& account, const string& id, const string& plain,
                           const SigningFields& f) {
    auto log = [&](const string& line) {
        if (st.via_msg) {
            z.WLogMsg(line);
        } else {
            z.WLog(line);
        }
    };
    const string who = string("* [") + st.name + "][CheckCASIGN](NeedCA=" + std::to_string(need_ca) + ")" +
                       broker + "-" + account;
    if (need_ca == -4) {
        log(who + " Account Not Exist.");
        return SignOutcome::NoAccount;
    }
    if (need_ca == 1) {
        *f.iscasign = "N";
        *f.cert_no = "NO_CERT";
        f.signature->clear();
        log(who + " DMA,Skip Sign.");
        return SignOutcome::Go;
    }
    if (need_ca != 0 && need_ca != 2) return SignOutcome::Unexpected;
    int sn_code = 0, sign_code = 0;
    string sn, sig;
    {
        std::lock_guard<std::mutex> g(z.SigningLock());
        if (st.serial_first && !BuildFlavour().serial_after_signature) {
            sn = z.GetCA_CGSN(&sn_code);
            sig = z.GetCA_CGPureSign(id, plain, &sign_code);
        } else {
            sig = z.GetCA_CGPureSign(id, plain, &sign_code);
            sn = z.GetCA_CGSN(&sn_code);
        }
    }
    if (sign_code != 0 || sn_code != 0 || sig.empty() || sn.empty() || breaks_text(sig) || breaks_text(sn)) {
        log(who + " signing failed ... (sign " + std::to_string(sign_code) + ", serial " +
            std::to_string(sn_code) + (sig.empty() ? ", no signature" : "") + (sn.empty() ? ", no serial" : "") +
            ")");
        return SignOutcome::Failed;
    }
    *f.iscasign = "2";
    *f.cert_no = sn;
    *f.signature = sig;
    return SignOutcome::Go;
}

// ---- checks shared by the two futures orders ----

// What the login type says to a futures order for trader: -11 for a login that may not order, -12 for
// a trader login that does not hold that trader, 0 otherwise.
long login_refusal(Zelmar& z, char login, const string& trader) {
    if (login == 'G') return ZL_ORDER_LOGIN_TYPE_REFUSED;
    if (login == 'S') {
        bool known = false;
        for (const string& t : z.GetTraders()) known = known || t == trader;
        if (!known) return ZL_ORDER_UNKNOWN_TRADER;
    }
    return 0;
}

// False (and a console line) when the symbol is not one the order may name.
bool symbol_accepted(Zelmar& z, const string& symbol) {
    if (z.isValidSymbol(symbol)) return true;
    out_line("* Check Symbol Failed ...(" + symbol + ")");
    return false;
}

// Console line for fields naming an existing order that do not fit the order type.
void show_order_fields_failed(const string& web_id, const string& cnt, const string& order_no) {
    std::printf("* Check WEBID(%s)/CNT(%s)/OrderNo(%s) Failed.\n", web_id.c_str(), cnt.c_str(), order_no.c_str());
    std::fflush(stdout);
}

// The signing step of the two futures orders (2005 and 3303): 0 to go on, or the refusal code.
template <class R>
long sign_futures_order(Zelmar& z, const string& broker, const string& account, R& r) {
    r.ISCASIGN = "N";
    const int need_ca = z.CheckCASIGN(broker, account);
    const SignOutcome so = decide_signing(z, need_ca, {"FOrder", true, false}, broker, account, r.ID,
                                          r.ToPlainText(), {&r.ISCASIGN, &r.CertNo, &r.Signature});
    if (so == SignOutcome::NoAccount) return ZL_ORDER_NO_ACCOUNT;
    if (so == SignOutcome::Unexpected) {
        z.WLogMsg("* CheckCASIGN Not found ... \n");
        return ZL_ORDER_NOT_SIGNED;
    }
    if (so == SignOutcome::Failed) return ZL_ORDER_NOT_SIGNED;
    if (r.ISCASIGN == "2") {
        z.WLogMsg("* [FOrder][CheckCASIGN](NeedCA=" + std::to_string(need_ca) + ")" + broker + "-" + account +
                  " ISCASIGN  2.");
        out_line("* [FOrder][CA] ISCASIGN (2)");
        std::printf("* [FOrder][CA] CertNo (%s)\n", r.CertNo.c_str());
        std::printf("* [FOrder][CA] Signature (%s)\n", r.Signature.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// The log text of a stock or sub-brokerage order: its ENTER line, then whatever refuses the order,
// appended to the same text and written to the message log whole.
class SecurityOrderTrace {
public:
    SecurityOrderTrace(Zelmar& z, const char* name, uint64_t request_id)
        : z_(z), rid_(std::to_string(request_id)) {
        stream_ << "T:" << name << ":[" << rid_ << "] ENTER" << "\n";
        z_.WLog(stream_.str());
    }
    // Appends line, writes the trace to the message log and gives code as the order's result.
    uint64_t Fail(const string& line, long code) {
        stream_ << line;
        z_.WLogMsg(stream_.str());
        return result_of(code);
    }
    // A refusal by one of the order checks: its code, its error text and the request id.
    uint64_t Refuse(int code, const char* sep) {
        return Fail("* T: PreOrdCheck(" + std::to_string(code) + ") : " + z_.GetErrorMessage(code) + sep + rid_ + "]",
                    code);
    }

private:
    Zelmar& z_;
    const string rid_;
    std::ostringstream stream_;
};

// The first members of a stock or sub-brokerage order record (6001, 4101).
template <class R>
void fill_security_head(Zelmar& z, R& r, uint64_t request_id) {
    r.UserNo = std::to_string(z.GetUserNo());
    r.IP = z.GetMyIP();
    const string channel = z.GetServerChannel();
    r.source = channel.empty() ? "API" : channel;
    r.requestID = padded_request_id(request_id);
}

void set_security_modify_type(string& field, Security_OrdType t) {
    switch (t) {
        case SOT_NEW: field = " "; break;
        case SOT_CANCEL: field = "1"; break;
        case SOT_MODIFY_QTY: field = "2"; break;
        case SOT_MODIFY_PRICE: field = "3"; break;
    }
}

// ---- order texts of the stock and sub-brokerage orders ----

// The input errors of an order given as texts: one line each, logged together.
class InputErrors {
public:
    explicit InputErrors(const char* op) : op_(op) {}
    void Add(const char* label, const string& text) {
        lines_ += string("* [ERROR][") + op_ + "][Check Input] " + label + text + ")\n";
    }
    // True, with the lines logged, when there was an error.
    bool Refused(Zelmar& z) const {
        if (lines_.empty()) return false;
        z.WLog(lines_);
        return true;
    }

private:
    const char* op_;
    string lines_;
};

// The order type of an order text: "0" to "3"; anything else is an input error.
Security_OrdType security_order_type(const string& text, InputErrors& input) {
    const char c = text.empty() ? '\0' : text[0];
    if (c >= '0' && c <= '3') return static_cast<Security_OrdType>(c - '0');
    input.Add("OrderType ... (", text);
    return SOT_NEW;
}

// The quantity of an order text: a whole number of at least 1; anything else is an input error.
int order_quantity(const string& text, InputErrors& input) {
    int quantity = 0;
    if (!parse_whole(text, &quantity) || quantity < 1) input.Add("Qty ... (", text);
    return quantity;
}

// Console lines that show an order text before it is sent.
void show_order_text(const char* type, const string& text) {
    out_line(string("* ") + type + " > length > " + std::to_string(text.size()));
    out_line("* *************************");
    out_line(string("* ") + type + " > body > " + text);
    out_line("* *************************");
}

// ---- futures mappings ----

string market_text(MARKET_FLAG m) {
    switch (m) {
        case MF_FUT: return "F";
        case MF_OPT: return "O";
        default: return "";
    }
}

string side_text(SIDE_FLAG s) {
    switch (s) {
        case SF_BUY: return "B";
        case SF_SELL: return "S";
        default: return "";
    }
}

string tif_text(TIME_IN_FORCE t) {
    switch (t) {
        case TIF_IOC: return "I";
        case TIF_FOK: return "F";
        default: return "R";
    }
}

// The console label of a futures order: market word and action word of the build's flavour.
string order_label(MARKET_FLAG m, ORDER_TYPE t, bool foreign) {
    const Flavour& f = BuildFlavour();
    string label = m == MF_FUT ? f.market_future : m == MF_OPT ? f.market_option : "";
    switch (t) {
        case OT_NEW: return label + f.action_new;
        case OT_CANCEL: return label + f.action_cancel;
        case OT_MODIFY_QTY: return label + (foreign ? f.action_modify_qty : f.action_reduce_qty);
        case OT_MODIFY_PRICE: return label + f.action_modify_price;
        case OT_MODIFY: return label + f.action_replace;
    }
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// request ids

uint64_t Zelmar::RetriveRequestID() {
    const uint64_t id = GetRequestID();
    request_ids_.Register(id);
    return id;
}

bool Zelmar::IsRequestIDRegistered(uint64_t aRequestId) { return request_ids_.IsRegistered(aRequestId); }

void Zelmar::ReleaseRequestID(uint64_t aRequestId) { request_ids_.Release(aRequestId); }

int Zelmar::PublishOrder(const char* topic, uint16_t data_type, const string& text, uint64_t request_id) {
    if (_terminated.load()) return ZL_ORDER_BAD_INPUT;
    if (text.size() > pushpkt::kMaxBody) {
        out_line("* [Publish] " + std::to_string(data_type) + " not sent: the text of " +
                 std::to_string(text.size()) + " bytes does not fit one packet");
        return ZL_ORDER_SEND_FAILED;
    }
    const std::size_t topic_len = std::strlen(topic);
    const std::size_t size = pushpkt::framed_size(topic_len, request_id != 0, text.size());
    std::vector<char> packet(size);
    pushpkt::frame_into(packet.data(), _head.load(), data_type, topic, topic_len, request_id, text.data(),
                        static_cast<uint16_t>(text.size()), _eof_1.load(), _eof_2.load());
    const int sent = Send(packet.data(), static_cast<int>(size));
    if (sent == -2) return ZL_ORDER_BAD_INPUT;  // terminated meanwhile
    if (sent != static_cast<int>(size)) {
        out_line("* [Publish] " + std::to_string(data_type) + " not sent (" + std::to_string(sent) + ")");
        return ZL_ORDER_SEND_FAILED;
    }
    return 0;
}

int Zelmar::SendOrderText(const char* topic, uint16_t data_type, const string& text, uint64_t request_id,
                          bool log_first) {
    const string line = " > Send > " + std::to_string(data_type) + " > " + text;
    if (log_first) WLog(line);
    const int rc = PublishOrder(topic, data_type, text, request_id);
    if (!log_first) WLog(line);
    if (rc == 0) ReleaseRequestID(request_id);
    return rc;
}

// ---------------------------------------------------------------------------
// shared checks

bool Zelmar::IsAlphaNumeric(string aValue) {
    if (aValue.empty()) return false;
    for (char ch : aValue) {
        const int c = static_cast<signed char>(ch);
        const bool ok = (c >= 32 && c <= 90) || (c >= 97 && c <= 122) || c == 95;
        if (!ok) {
            std::printf("* IsAlphaNumeric error: %c(%d)\n", ch, c);
            std::fflush(stdout);
            return false;
        }
    }
    return true;
}

bool Zelmar::isValidSymbol(string aSymbol) { return IsAlphaNumeric(aSymbol); }

bool Zelmar::isValidStockNo(string aStock) {
    trim(aStock);
    if (aStock.size() < 4 || aStock.size() > 6) return false;
    return IsAlphaNumeric(aStock);
}

string Zelmar::StrReplace(string aStr, string aOld, string aNew) {
    if (aOld.empty()) return aStr;
    std::size_t pos = 0;
    while ((pos = aStr.find(aOld, pos)) != string::npos) {
        aStr.replace(pos, aOld.size(), aNew);
        pos += aNew.size();
    }
    return aStr;
}

// The price text read as a decimal number (leading white space, sign, digits, a point, digits and
// an exponent, as atof reads them; anything else gives 0), scaled by 10^dec exactly on its digits
// and truncated toward zero. Written as leng characters: digits zero padded on the left, or
// minusadd, zeros and the digits for a value below zero. "" when the value does not fit leng, or
// when the text names infinity, not-a-number or a hexadecimal value.
string Zelmar::GetPriceFormat(string price, int leng, int dec, char minusadd) {
    if (BuildFlavour().price_by_characters) {
        // The Windows form works on the characters; what is not 13 of them does not fit the record.
        const string text = CharacterPriceFormat(price);
        return text.size() == 13 ? text : "";
    }
    if (leng <= 0) return "";
    std::size_t i = 0;
    while (i < price.size() && std::isspace(static_cast<unsigned char>(price[i]))) ++i;
    bool neg = false;
    if (i < price.size() && (price[i] == '+' || price[i] == '-')) neg = price[i++] == '-';
    // Texts that a number reader takes for infinity, not-a-number or a hexadecimal value have no
    // decimal digits to scale: they are not written (never sent as a price of 0).
    auto starts_with = [&](const char* word) {
        std::size_t k = 0;
        for (; word[k]; ++k)
            if (i + k >= price.size() || std::tolower(static_cast<unsigned char>(price[i + k])) != word[k]) return false;
        return true;
    };
    if (starts_with("inf") || starts_with("nan")) return "";
    if (starts_with("0x") && i + 2 < price.size() &&
        (std::isxdigit(static_cast<unsigned char>(price[i + 2])) ||
         (price[i + 2] == '.' && i + 3 < price.size() && std::isxdigit(static_cast<unsigned char>(price[i + 3])))))
        return "";
    string digits;
    long point = 0;  // digits before the decimal point
    bool any = false;
    for (; i < price.size() && std::isdigit(static_cast<unsigned char>(price[i])); ++i) {
        digits += price[i];
        ++point;
        any = true;
    }
    if (i < price.size() && price[i] == '.') {
        for (++i; i < price.size() && std::isdigit(static_cast<unsigned char>(price[i])); ++i) {
            digits += price[i];
            any = true;
        }
    }
    long exponent = 0;
    if (any && i < price.size() && (price[i] == 'e' || price[i] == 'E')) {
        std::size_t j = i + 1;
        bool eneg = false;
        if (j < price.size() && (price[j] == '+' || price[j] == '-')) eneg = price[j++] == '-';
        if (j < price.size() && std::isdigit(static_cast<unsigned char>(price[j]))) {
            for (; j < price.size() && std::isdigit(static_cast<unsigned char>(price[j])); ++j)
                if (exponent < 100000) exponent = exponent * 10 + (price[j] - '0');
            if (eneg) exponent = -exponent;
        }
    }
    // value = digits * 10^(point - digits.size() + exponent); scaled by 10^dec.
    const long shift = point - static_cast<long>(digits.size()) + exponent + dec;
    const std::size_t first = digits.find_first_not_of('0');
    string scaled;
    if (first != string::npos) {
        const string significant = digits.substr(first);
        if (shift >= 0) {
            if (shift > leng) return "";  // far too large
            scaled = significant + string(static_cast<std::size_t>(shift), '0');
        } else if (static_cast<long>(significant.size()) + shift > 0) {
            scaled = significant.substr(0, significant.size() - static_cast<std::size_t>(-shift));
        }
    }
    if (scaled.empty()) return string(static_cast<std::size_t>(leng), '0');
    if (!neg) {
        if (scaled.size() > static_cast<std::size_t>(leng)) return "";
        return PadLeft(scaled, static_cast<std::size_t>(leng), '0');
    }
    if (scaled.size() + 1 > static_cast<std::size_t>(leng)) return "";
    return string(1, minusadd) + PadLeft(scaled, static_cast<std::size_t>(leng - 1), '0');
}

// Dotted own address against the account's internal address pattern, on whole octets: a pattern
// with "*" admits every address whose first octets are those before the "*" (a leading "*" admits
// all); a pattern without "*" admits the address it names, or the addresses under its octets when it
// names fewer than four. An empty pattern admits nothing.
static bool internal_address_matches(const string& pattern_field, const string& my_ip) {
    string pattern = pattern_field.substr(0, std::min<std::size_t>(15, pattern_field.find('\0')));
    trim(pattern);
    std::size_t star = pattern.find('*');
    string prefix = star == string::npos ? pattern : pattern.substr(0, star);
    if (star == string::npos && prefix.empty()) return false;
    if (!prefix.empty() && prefix.back() == '.') prefix.pop_back();
    if (prefix.empty()) return true;  // "*" admits every address
    const std::vector<string> want = StrSplitText(prefix, ".");
    const std::vector<string> have = StrSplitText(my_ip, ".");
    if (want.size() > 4 || have.size() < want.size()) return false;
    for (std::size_t k = 0; k < want.size(); ++k)
        if (want[k].empty() || want[k] != have[k]) return false;
    return true;
}

short Zelmar::PreSecuOrdCheck(string brokerid, string account, string& id, char& acclass) {
    acclass = ' ';
    id = "";
    AccountItem ai;
    if (!GetAccountItem(brokerid, account, ai)) {
        ai.ID.clear();
        ai.p_2.ac_class = ' ';
        ai.p_2.internal_order = ' ';
        std::memset(ai.p_2.internal_ip, 0, sizeof ai.p_2.internal_ip);
    }
    short rc = 0;
    if (IsInternal()) {
        if (ai.p_2.ac_class == '3' || ai.p_2.ac_class == '7') {
            rc = 0;
        } else if (ai.p_2.internal_order == 'N') {
            rc = ZL_ORDER_NO_INTERNAL_ORDERS;
        } else {
            const string pattern(ai.p_2.internal_ip, sizeof ai.p_2.internal_ip);
            rc = internal_address_matches(pattern, GetMyIP()) ? 0 : ZL_ORDER_ADDRESS_REFUSED;
        }
    }
    acclass = ai.p_2.ac_class;
    id = ai.ID;
    return rc;
}

uint16_t Zelmar::PreOrderCheck(string aBrokerID, string aAccount, POSITION_EFFECT) {
    AccountItem ai;
    if (!GetAccountItem(aBrokerID, aAccount, ai)) return static_cast<uint16_t>(ZL_ORDER_NO_ACCOUNT);
    if (IsInternal() && ai.p_2.internal_order == 'N') return static_cast<uint16_t>(ZL_ORDER_NO_INTERNAL_ORDERS);
    return 0;
}

// ---------------------------------------------------------------------------
// request texts

string Zelmar::ToString_2005(PT2005 pt) {
    out_line("* >SubAccount = " + pt.SubAccount);
    return ToKeyText<PT2005_Base>(pt);
}

string Zelmar::ToString_3303(PT3303 pt) { return ToKeyText<PT3303_Base>(pt); }

string Zelmar::ToString_6001(PT6001 pt) { return ToKeyText<PT6001_Base>(pt); }

string Zelmar::ToString_4101(PT4101 pt) {
    string out;
    for (const KeyTextField<PT4101_Base>& f : PT4101_Base::Fields()) {
        out += pt.*(f.text);
        out += '|';
    }
    out += GetStrategyName();
    out += '|';
    return out;
}

// ---------------------------------------------------------------------------
// Taiwan futures and options

uint64_t Zelmar::Order(string orderType, string marketFlag, string RequestId, string BrokerId, string Account,
                       string SubAccount, string Symbol, string BS, string priceFlag, string Price, string TIF,
                       string Qty, string PF, string, string WebID, string Cnt, string OrderNo) {
    const Flavour& fl = BuildFlavour();
    // The flavour's line for an argument that is empty or not accepted.
    auto refuse = [](const char* empty_line, const char* invalid_line, const string& text) {
        out_line(text.empty() ? string(empty_line) : invalid_line + text + ")");
        return result_of(ZL_ORDER_BAD_INPUT);
    };
    auto number_0_to_4 = [](const string& s, int* v) {
        if (s.empty()) return false;
        *v = AtoiText(s);
        return *v >= 0 && *v <= 4;
    };
    int v = 0;
    if (!number_0_to_4(orderType, &v)) return refuse(fl.order_type_empty, fl.order_type_invalid, orderType);
    const ORDER_TYPE ot = static_cast<ORDER_TYPE>(v);
    if (!number_0_to_4(marketFlag, &v))
        return refuse(fl.market_flag_empty, fl.market_flag_invalid, marketFlag);
    const MARKET_FLAG mf = static_cast<MARKET_FLAG>(v);
    if (RequestId.empty()) {
        out_line(fl.request_id_empty);
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    }
    uint64_t rid = 0;
    try {
        rid = std::stoull(RequestId, nullptr, 10);
    } catch (const std::invalid_argument& e) {
        std::cerr << "* [Order] RequestID Invalid argument: " << e.what() << std::endl;
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    } catch (const std::out_of_range& e) {
        std::cerr << "* [Order] RequestID Out of range: " << e.what() << std::endl;
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    }
    const char bs = BS.empty() ? 0 : BS[0];
    SIDE_FLAG side;
    if (bs == '0' || bs == 'B' || bs == 'b') {
        side = SF_BUY;
    } else if (bs == '1' || bs == 'S' || bs == 's') {
        side = SF_SELL;
    } else {
        const string line = BS.empty() ? string(fl.side_empty) : fl.side_invalid + BS + ")";
        if (fl.side_line_to_session_log)
            WLogMsg(line);
        else
            out_line(line);
        return result_of(ZL_ORDER_BAD_INPUT);
    }
    if (!number_0_to_4(priceFlag, &v)) return refuse(fl.price_flag_empty, fl.price_flag_invalid, priceFlag);
    const PRICE_FLAG pf = static_cast<PRICE_FLAG>(v);
    const char pe = PF.empty() ? 0 : PF[0];
    POSITION_EFFECT effect;
    if (pe == '0' || pe == 'O' || pe == 'o') {
        effect = PE_OPEN;
    } else if (pe == '1' || pe == 'C' || pe == 'c') {
        effect = PE_CLOSE;
    } else if (pe == '2' || pe == 'T' || pe == 't') {
        effect = PE_DAY_TRADE;
    } else if (pe == '4' || pe == 'A' || pe == 'a') {
        effect = PE_AUTO;
    } else {
        return refuse(fl.position_effect_empty, fl.position_effect_invalid, PF);
    }
    const char tc = TIF.empty() ? 0 : TIF[0];
    TIME_IN_FORCE tif;
    if (tc == '0' || tc == 'R' || tc == 'r') {
        tif = TIF_ROD;
    } else if (tc == '1' || tc == 'I' || tc == 'i') {
        tif = TIF_IOC;
    } else if (tc == '2' || tc == 'F' || tc == 'f') {
        tif = TIF_FOK;
    } else {
        return refuse(fl.tif_empty, fl.tif_invalid, TIF);
    }
    return Order(ot, mf, rid, BrokerId, Account, SubAccount, Symbol, side, pf, Price, tif, AtoiText(Qty), effect,
                 OF_VANTREL, WebID, Cnt, OrderNo);
}

uint64_t Zelmar::Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId, string BrokerId,
                       string Account, string SubAccount, string Symbol, SIDE_FLAG BS, PRICE_FLAG priceFlag,
                       string Price, TIME_IN_FORCE TIF, int Qty, POSITION_EFFECT PF, OFFICE_FLAG officeFlag) {
    return Order(orderType, marketFlag, RequestId, BrokerId, Account, SubAccount, Symbol, BS, priceFlag, Price,
                 TIF, Qty, PF, officeFlag, "", "", "");
}

uint64_t Zelmar::Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId, string BrokerId,
                       string Account, string SubAccount, string Symbol, SIDE_FLAG BS, PRICE_FLAG priceFlag,
                       string Price, TIME_IN_FORCE TIF, int Qty, POSITION_EFFECT PF, OFFICE_FLAG, string WebID,
                       string Cnt, string OrderNo) {
    // 1. login type
    const char login = GetLoginType();
    if (const long refused = login_refusal(*this, login, SubAccount)) return result_of(refused);
    // 2. symbol
    if (!symbol_accepted(*this, Symbol)) return result_of(ZL_ORDER_BAD_SYMBOL);
    // 3. fields naming an existing order
    bool fields_ok;
    if (orderType == OT_NEW) {
        fields_ok = WebID.empty() && Cnt.empty() && OrderNo.empty();
    } else {
        fields_ok = !WebID.empty() && !Cnt.empty() && !OrderNo.empty() && IsAlphaNumeric(WebID) &&
                    IsAlphaNumeric(Cnt) && IsAlphaNumeric(OrderNo) && WebID.size() <= 3 && Cnt.size() <= 8 &&
                    OrderNo.size() <= 20;
    }
    if (!fields_ok) {
        show_order_fields_failed(WebID, Cnt, OrderNo);
        return result_of(ZL_ORDER_BAD_ORDER_NUMBER);
    }
    // 4. normalisation and the account pre-check (its result is acted on once the account is found)
    const string broker = CheckBrokerID(BrokerId);
    Account = CheckAccount(Account);
    const int16_t pre = static_cast<int16_t>(PreOrderCheck(broker, Account, PF));
    // 5. sub-account
    if (login != 'S' && login != 'G') SubAccount.clear();
    // 6. request id
    if (!IsRequestIDRegistered(RequestId)) {
        WLogMsg("* 檢查RequestId失敗(" + std::to_string(RequestId) + "), 並非透過Zelmar產生.");
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    }
    out_line("* [" + order_label(marketFlag, orderType, false) + "]");
    // 7. account item
    AccountItem ai;
    if (!GetAccountItem(broker, Account, ai)) {
        std::printf(BuildFlavour().account_item_missing, broker.c_str(), Account.c_str());
        std::fflush(stdout);
        return result_of(ZL_ORDER_NO_ACCOUNT);
    }
    if (pre != 0) {
        WLogMsg("* [FOrder][PreOrderCheck]...(" + std::to_string(pre) + ")" + broker + "-" + Account);
        return result_of(pre);
    }
    // 8. record
    PT2005 r;
    r.UserNo = std::to_string(GetUserNo());
    r.IP = GetMyIP();
    r.RequestID = padded_request_id(RequestId);
    r.FrontOffice = "9";
    const string channel = GetServerChannel();
    r.Source = channel.empty() ? "API" : channel;
    r.ID = ai.ID;
    r.ClientSendTime = GetSystemTime(2);
    r.IBno = FieldText(ai.p_2.ib);
    r.BrokerId = broker.size() > 3 ? broker.substr(broker.size() - 3) : broker;
    r.Account = Account;
    r.AccountFlag = char_text(ai.p_2.account_flag);
    r.ACClass = char_text(ai.p_2.ac_class);
    r.SubAccount = SubAccount;
    r.Market = market_text(marketFlag);
    r.Symbol = Symbol;
    r.WEBID = WebID;
    r.Cnt = Cnt;
    r.OrderNo = OrderNo;
    r.Side = side_text(BS);
    switch (orderType) {
        case OT_NEW: r.ModifyType = " "; break;
        case OT_CANCEL: r.ModifyType = "1"; break;
        case OT_MODIFY_QTY: r.ModifyType = "2"; break;
        case OT_MODIFY_PRICE: r.ModifyType = "3"; break;
        default: break;
    }
    r.Qty = std::to_string(Qty);
    switch (priceFlag) {
        case PF_SPECIFIED:
        case PF_STOP_SPECIFIED: r.Price = Price; break;
        case PF_MARKET:
        case PF_STOP_MARKET: r.Price = "MP"; break;
        case PF_MARKET_RANGE: r.Price = "PP"; break;
    }
    r.TimeInForce = tif_text(TIF);
    switch (PF) {
        case PE_OPEN: r.PositionEffect = "O"; break;
        case PE_CLOSE: r.PositionEffect = "C"; break;
        case PE_DAY_TRADE: r.PositionEffect = "T"; break;
        case PE_AUTO: r.PositionEffect = "A"; break;
    }
    out_line("* >ID : " + r.ID);
    out_line("* >BrokerId : " + r.BrokerId);
    out_line("* >Account : " + r.Account);
    out_line("* >AccountFlag : " + r.ACClass + " / " + r.AccountFlag);
    out_line("* >IBno : " + r.IBno);
    if (const char* bad = breaking_member<PT2005_Base>(r)) {
        WLogMsg(string("* [Order] Check Text Failed ...(") + bad + ")");
        return result_of(ZL_ORDER_BAD_INPUT);
    }
    // 9. signing
    if (const long refused = sign_futures_order(*this, broker, Account, r)) return result_of(refused);
    // 10. text
    const string text = ToString_2005(r);
    show_order_text("2005", text);
    // 11. log entry, then publication
    return result_of(SendOrderText("FuturesOrder.Sv", 2005, text, RequestId, true));
}

// ---------------------------------------------------------------------------
// foreign futures

uint64_t Zelmar::FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                        string BrokerID, string Account, string AE, string EXCHANGE, string Symbol, string ComYM,
                        string StrikePrice, char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                        POSITION_EFFECT PF, TIME_IN_FORCE TIF, string OrderPrice, string StopPrice, int OrderQty,
                        string Idno, string FCM, string FFUT_ACCOUNT, string SOURCE, string CNT, string ordno,
                        string TradeDate, string WEBID, string KeyIn) {
    return FOrder(OrderKind, orderType, RequestId, marketFlag, BrokerID, Account, AE, EXCHANGE, Symbol, ComYM,
                  StrikePrice, CP, BS, PriceFlag, DayTrade, PF, TIF, OrderPrice, StopPrice, OrderQty, Idno, FCM,
                  FFUT_ACCOUNT, SOURCE, CNT, ordno, TradeDate, WEBID, KeyIn, 'N', "", SF_BUY, "", "0", ' ');
}

uint64_t Zelmar::FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                        string BrokerID, string Account, string AE, string EXCHANGE, string Symbol, string ComYM,
                        string StrikePrice, char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                        POSITION_EFFECT PF, TIME_IN_FORCE TIF, string OrderPrice, string StopPrice, int OrderQty,
                        string Idno, string FCM, string FFUT_ACCOUNT, string, string CNT, string ordno,
                        string TradeDate, string WEBID, string KeyIn, char MLEG, string Symbol2, SIDE_FLAG BS2,
                        string ComYM2, string StrikePrice2, char CP2) {
    // 1. login type
    const char login = GetLoginType();
    if (const long refused = login_refusal(*this, login, AE)) return result_of(refused);
    // 2. request id
    if (!IsRequestIDRegistered(RequestId)) {
        WLogMsg("* 檢查RequestId失敗(" + std::to_string(RequestId) + "), 此RequestId並非透過Zelmar產生.");
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    }
    // 3. symbol
    if (!symbol_accepted(*this, Symbol)) return result_of(ZL_ORDER_BAD_SYMBOL);
    // 4. lengths
    if (EXCHANGE.size() > 8) {
        out_line("* Check Exchange Failed ...(" + EXCHANGE + ")");
        return result_of(ZL_ORDER_FIELD_TOO_LONG);
    }
    if (ComYM.size() > 6) {
        out_line("* Check ComYM Failed ...(" + ComYM + ")");
        return result_of(ZL_ORDER_FIELD_TOO_LONG);
    }
    if (KeyIn.size() > 7) {
        out_line("* Check KeyIn Failed ...(" + KeyIn + ")");
        return result_of(ZL_ORDER_FIELD_TOO_LONG);
    }
    // 5. characters. A future takes "F" only; an option or a spread takes "C", "P" or "F".
    if (!(DayTrade == 'Y' || DayTrade == 'y' || DayTrade == 'N' || DayTrade == 'n')) {
        out_line("* Check DayTrade Failed ...(" + char_text(DayTrade) + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    auto cp_ok = [&](char& c) {
        if (c == ' ') return true;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (marketFlag == MF_FUT) return c == 'F';
        return c == 'C' || c == 'P' || c == 'F';
    };
    const char cp_given = CP;
    if (!cp_ok(CP)) {
        out_line("* Check CP Failed ...(" + char_text(cp_given) + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    const char mleg_given = MLEG;
    if (MLEG != ' ') {
        MLEG = static_cast<char>(std::toupper(static_cast<unsigned char>(MLEG)));
        if (MLEG != 'Y' && MLEG != 'N') {
            out_line("* Check MLEG Failed ...(" + char_text(mleg_given) + ")");
            return result_of(ZL_ORDER_VALUE_REFUSED);
        }
    }
    const char cp2_given = CP2;
    if (!cp_ok(CP2)) {
        out_line("* Check CP2 Failed ...(" + char_text(cp2_given) + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    // 6. fields naming an existing order
    bool fields_ok;
    if (orderType == OT_NEW) {
        fields_ok = WEBID.empty() && CNT.empty() && ordno.empty() && TradeDate.empty() && FCM.empty() &&
                    FFUT_ACCOUNT.empty();
    } else {
        fields_ok = !WEBID.empty() && !CNT.empty() && !ordno.empty() && !TradeDate.empty() &&
                    IsAlphaNumeric(WEBID) && IsAlphaNumeric(CNT) && IsAlphaNumeric(ordno) &&
                    IsAlphaNumeric(TradeDate) && IsAlphaNumeric(FCM) && IsAlphaNumeric(FFUT_ACCOUNT) &&
                    WEBID.size() <= 3 && CNT.size() <= 16 && ordno.size() <= 20 && TradeDate.size() <= 8 &&
                    FCM.size() <= 6 && FFUT_ACCOUNT.size() <= 20;
    }
    if (!fields_ok) {
        show_order_fields_failed(WEBID, CNT, ordno);
        return result_of(ZL_ORDER_BAD_ORDER_NUMBER);
    }
    // Prices: exact decimal scaling; a price that does not fit its 13 characters is refused.
    const string order_price = GetPriceFormat(OrderPrice, 13, 6, '-');
    const string stop_price = GetPriceFormat(StopPrice, 13, 6, '-');
    const string strike_price = GetPriceFormat(StrikePrice, 13, 6, '-');
    const bool two_legs = MLEG == 'Y';
    const string strike_price2 = two_legs ? GetPriceFormat(StrikePrice2, 13, 6, '-') : "-";
    const std::pair<const char*, const string*> prices[] = {{"OrderPrice", &OrderPrice},
                                                            {"StopPrice", &StopPrice},
                                                            {"StrikePrice", &StrikePrice},
                                                            {"StrikePrice2", &StrikePrice2}};
    const string* formatted[] = {&order_price, &stop_price, &strike_price, &strike_price2};
    for (int k = 0; k < 4; ++k) {
        // The Windows flavour writes an empty price as an empty field.
        const bool empty_kept = BuildFlavour().price_by_characters && prices[k].second->empty();
        if (formatted[k]->empty() && !empty_kept) {
            out_line(string("* Check ") + prices[k].first + " Failed ...(" + *prices[k].second + ")");
            return result_of(ZL_ORDER_FIELD_TOO_LONG);
        }
    }
    // 7. normalisation
    BrokerID = CheckBrokerID(BrokerID);
    Account = CheckAccount(Account);
    const int16_t pre = static_cast<int16_t>(PreOrderCheck(BrokerID, Account, PF));
    // 8. trader
    if (login != 'S' && login != 'G') AE.clear();
    // 9. label
    out_line("* [" + order_label(marketFlag, orderType, true) + "]");
    // 10. record, first part
    PT3303 r;
    r.UserNo = std::to_string(GetUserNo());
    r.RequestID = padded_request_id(RequestId);
    r.IP = GetMyIP();
    const string channel = GetServerChannel();
    r.Channel = channel.empty() ? "API" : channel;
    r.Type = OrderKind == OK_CONTROL ? "0" : OrderKind == OK_NOCONTROL ? "1" : "";
    r.DateTime = GetSystemTime(2);
    switch (orderType) {
        case OT_NEW: r.Func = "O"; break;
        case OT_CANCEL: r.Func = "C"; break;
        case OT_MODIFY_QTY:
        case OT_MODIFY_PRICE:
        case OT_MODIFY: r.Func = "M"; break;
    }
    r.FCM = FCM;
    r.FFUT_ACCOUNT = FFUT_ACCOUNT;
    r.WEBID = WEBID;
    r.Cnt = CNT;
    r.ORDNO = ordno;
    r.BrokerId = BrokerID;
    r.Account = Account;
    // 11. account item
    AccountItem ai;
    if (!GetAccountItem(BrokerID, Account, ai)) {
        std::printf("* GetAccountItem not found ... BrokerID:%s, Account:%s\n", BrokerID.c_str(), Account.c_str());
        std::fflush(stdout);
        return result_of(ZL_ORDER_BAD_INPUT);
    }
    if (pre != 0) {
        WLogMsg("* [FOrder][PreOrderCheck]...(" + std::to_string(pre) + ")" + BrokerID + "-" + Account);
        return result_of(pre);
    }
    // 12. login id
    r.AccountFlag = char_text(ai.p_2.account_flag);
    r.AE = AE;
    r.EXCHANGE = EXCHANGE;
    if (!Idno.empty()) {
        r.ID = Idno;
    } else {
        r.ID = ai.ID;
        std::printf("* ID (%s)\n", r.ID.c_str());
        std::fflush(stdout);
        if (r.ID.empty()) {
            std::printf("* ID is empty ... ID (%s)\n", r.ID.c_str());
            std::fflush(stdout);
            return result_of(ZL_ORDER_BAD_INPUT);
        }
    }
    // 13. record, rest
    r.Market = market_text(marketFlag);
    r.Symbol = Symbol;
    r.BS = side_text(BS);
    r.ComYM = ComYM;
    switch (PriceFlag) {
        case PF_SPECIFIED: r.PriceFlag = "2"; break;
        case PF_MARKET: r.PriceFlag = "1"; break;
        case PF_STOP_MARKET: r.PriceFlag = "3"; break;
        case PF_STOP_SPECIFIED: r.PriceFlag = "4"; break;
        case PF_MARKET_RANGE: break;
    }
    r.DayTrade = char_text(DayTrade);
    switch (PF) {
        case PE_OPEN: r.PositionEffect = "O"; break;
        case PE_CLOSE: r.PositionEffect = "C"; break;
        case PE_AUTO: r.PositionEffect = " "; break;
        case PE_DAY_TRADE: break;
    }
    r.TimeInForce = tif_text(TIF);
    r.OrderPrice = order_price;
    r.StopPrice = stop_price;
    r.OrderQty = std::to_string(OrderQty);
    r.TradeDate = TradeDate;
    r.Keyin = KeyIn;
    r.StrikePrice = strike_price;
    r.CP = char_text(CP);
    r.isMLEG = two_legs ? "Y" : "N";
    if (two_legs) {
        r.Symbol2 = Symbol2;
        r.BS2 = side_text(BS2);
        r.ComYM2 = ComYM2;
        r.StrikePrice2 = strike_price2;
        r.CP2 = char_text(CP2);
    }
    r.isGTC = "N";
    if (const char* bad = breaking_member<PT3303_Base>(r)) {
        WLogMsg(string("* [FOrder] Check Text Failed ...(") + bad + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    // 14. signing
    if (const long refused = sign_futures_order(*this, BrokerID, Account, r)) return result_of(refused);
    // 15. text
    out_line("* Zelmar > Publish > 3303");
    const string text = ToString_3303(r);
    show_order_text("3303", text);
    // 16. publication, then log entry
    return result_of(SendOrderText("FuturesOrder.Sv", 3303, text, RequestId, false));
}

// ---------------------------------------------------------------------------
// Taiwan stock

uint64_t Zelmar::SecurityOrder(uint64_t RequestId, string ordtype, string ordlot, string ordclass, string BrokerId,
                               string Account, string stockid, string bs, string qty, string Price, string PF,
                               string subAccount, string AgentID, string OrderNo, string TIF) {
    InputErrors input("SecurityOrder");
    auto first = [](const string& s) { return s.empty() ? '\0' : s[0]; };
    const Security_OrdType ot = security_order_type(ordtype, input);
    Security_Lot lot = Even_Lot;
    const char c_lot = first(ordlot);
    if (c_lot >= '0' && c_lot <= '4') {
        lot = static_cast<Security_Lot>(c_lot - '0');
    } else {
        input.Add("OrderLot ... (", ordlot);
    }
    Security_Class cls = SC_Ordinary;
    const char c_cls = first(ordclass);
    if (c_cls == '0' || (c_cls >= '3' && c_cls <= '9')) {
        cls = static_cast<Security_Class>(c_cls - '0');
    } else {
        input.Add("OrderClass ... (", ordclass);
    }
    SIDE_FLAG side = SF_BUY;
    const char c_bs = first(bs);
    if (c_bs == 'B' || c_bs == 'b') {
        side = SF_BUY;
    } else if (c_bs == 'S' || c_bs == 's') {
        side = SF_SELL;
    } else {
        input.Add("BS ... (", bs);
    }
    Security_PriceFlag pf = SP_FixedPrice;
    const char c_pf = first(PF);
    if (c_pf == '0' || c_pf == '1' || c_pf == '2' || c_pf == '5' || c_pf == '9') {
        pf = static_cast<Security_PriceFlag>(c_pf - '0');
    } else {
        input.Add("PF ... (", PF);
    }
    TIME_IN_FORCE tif = TIF_ROD;
    const char c_tif = first(TIF);
    if (c_tif >= '0' && c_tif <= '2') {
        tif = static_cast<TIME_IN_FORCE>(c_tif - '0');
    } else {
        input.Add("TIF ... (", TIF);
    }
    const int quantity = order_quantity(qty, input);
    if (input.Refused(*this)) return result_of(ZL_ORDER_BAD_INPUT);
    return SecurityOrder(RequestId, ot, lot, cls, BrokerId, Account, stockid, side, quantity, Price, pf, subAccount,
                         AgentID, OrderNo, tif);
}

uint64_t Zelmar::SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                               Security_Class ordclass, string BrokerId, string Account, string stockid, SIDE_FLAG bs,
                               int qty, string Price, Security_PriceFlag PF, string subAccount, string AgentID,
                               string OrderNo, TIME_IN_FORCE TIF) {
    return SecurityOrder(RequestId, ordtype, ordlot, ordclass, BrokerId, Account, SM_TWSE, stockid, bs, qty, Price, PF,
                         TIF, InTraday, subAccount, AgentID, "", OrderNo);
}

uint64_t Zelmar::SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                               Security_Class ordclass, string BrokerId, string Account, Security_Market smarket,
                               string stockid, SIDE_FLAG bs, int qty, string Price, Security_PriceFlag PF,
                               TIME_IN_FORCE TIF, Security_Session, string SubAccount, string AgentID, string Cnt,
                               string OrderNo) {
    SecurityOrderTrace trace(*this, "Security", RequestId);
    // 1.-4. request id, sub-account, stock id, order number
    if (!IsRequestIDRegistered(RequestId)) return trace.Refuse(ZL_ORDER_UNKNOWN_REQUEST_ID, ":[");
    if (SubAccount.size() > 2) return trace.Refuse(ZL_ORDER_SUB_ACCOUNT_TOO_LONG, ":[");
    if (!isValidStockNo(stockid)) return trace.Refuse(ZL_ORDER_BAD_SYMBOL, ":[");
    OrderNo = blank_trimmed(OrderNo);
    if ((ordtype == SOT_NEW) != OrderNo.empty()) return trace.Refuse(ZL_ORDER_BAD_ORDER_NUMBER, ": [");
    // 5. normalisation
    Account = CheckAccount(Account);
    BrokerId = CheckBrokerID(BrokerId);
    // 6. record, first part
    PT6001 r;
    fill_security_head(*this, r, RequestId);
    set_security_modify_type(r.modifytype, ordtype);
    if (ordlot >= Even_Lot && ordlot <= Odd_InTraday) r.ordLot = std::to_string(static_cast<int>(ordlot));
    if (ordclass == SC_Ordinary || (ordclass >= SC_SelfMargin && ordclass <= SC_DayTrade))
        r.ordClass = std::to_string(static_cast<int>(ordclass));
    r.brokerId = BrokerId;
    r.account = Account;
    // 7. account pre-check
    string id;
    char acclass = ' ';
    const short pre = PreSecuOrdCheck(BrokerId, Account, id, acclass);
    if (pre < 0) {
        std::printf("* [6001][PreSecuOrdCheck]...(%hd)\n", pre);
        std::fflush(stdout);
        return trace.Fail("* [SecurityOrder][PreSecuOrdCheck](" + char_text(acclass) + ")" + BrokerId + "-" +
                              Account + " PreSecuOrdCheck failed.",
                          -1);
    }
    // 8. record, second part
    WLog("* [6001][accountFlag]...(" + char_text(acclass) + ")");
    r.accountFlag = char_text(acclass);
    r.SubAccount = SubAccount;
    r.id = id;
    switch (smarket) {
        case SM_TWSE: r.market = "0"; break;
        case SM_GTSM: r.market = "1"; break;
        case SM_Emergin: r.market = "2"; break;
    }
    r.stockId = stockid;
    r.bs = side_text(bs);
    r.cnt = Cnt;
    r.ordNo = OrderNo;
    r.qty = std::to_string(qty);
    switch (PF) {
        case SP_FixedPrice: r.priceFlag = "2"; break;
        case SP_FallStopPrice: r.priceFlag = "3"; break;
        case SP_MarketPrice: r.priceFlag = "1"; break;
        case SP_UnchangePrice: r.priceFlag = "5"; break;
        case SP_RiseStopPrice: r.priceFlag = "9"; break;
    }
    r.price = PF == SP_FixedPrice ? Price : "0";
    switch (TIF) {
        case TIF_ROD: r.TimeInForce = "R"; break;
        case TIF_IOC: r.TimeInForce = "I"; break;
        case TIF_FOK: r.TimeInForce = "F"; break;
    }
    r.orderSession = "0";
    r.AgentID = AgentID;
    r.ExeName = GetStrategyName();
    if (const char* bad = breaking_member<PT6001_Base>(r)) {
        return trace.Fail(string("* [SecurityOrder] Check Text Failed ...(") + bad + ")", -1);
    }
    // 9. signing
    const int need_ca = CheckCASIGN(BrokerId, Account);
    const SignOutcome so = decide_signing(*this, need_ca, {"SecurityOrder", false, true}, BrokerId, Account, id,
                                          r.ToPlainText(), {&r.ISCASIGN, &r.certNo, &r.signature});
    if (so == SignOutcome::NoAccount) return result_of(ZL_ORDER_NO_ACCOUNT);
    if (so == SignOutcome::Unexpected) {
        WLog("* [SecurityOrder][CheckCASIGN](NeedCA = " + std::to_string(need_ca) + ").");
        return result_of(ZL_ORDER_NOT_SIGNED);
    }
    if (so == SignOutcome::Failed) return result_of(ZL_ORDER_NOT_SIGNED);
    // 10.-13. send time, text, publication
    r.clientSendTime = GetSystemTime(2);
    return result_of(SendOrderText("SecOrder.Sv", 6001, ToString_6001(r), RequestId, false));
}

// ---------------------------------------------------------------------------
// sub-brokerage

uint64_t Zelmar::SecuritySubOrder(uint64_t RequestId, string ordtype, string BrokerId, string Account, string smarket,
                                  string stockid, string bs, string qty, string Price, string curr, string OrderNo,
                                  string Cnt, string afterqty) {
    InputErrors input("SecuritySubOrder");
    // Texts that name no value are refused rather than passed on as some other value.
    const Security_OrdType ot = security_order_type(ordtype, input);
    Security_Sub_Market market = SSM_HK;
    if (smarket == "0" || smarket == "HK") {
        market = SSM_HK;
    } else if (smarket == "1" || smarket == "US") {
        market = SSM_US;
    } else if (smarket == "2" || smarket == "SH") {
        market = SSM_SH;
    } else if (smarket == "3" || smarket == "JP") {
        market = SSM_JP;
    } else {
        input.Add("Market ... (", smarket);
    }
    SIDE_FLAG side = SF_BUY;
    const char c_bs = bs.empty() ? '\0' : bs[0];
    if (c_bs == '0' || c_bs == 'B' || c_bs == 'b') {
        side = SF_BUY;
    } else if (c_bs == '1' || c_bs == 'S' || c_bs == 's') {
        side = SF_SELL;
    } else {
        input.Add("BS ... (", bs);
    }
    const int quantity = order_quantity(qty, input);
    int after = 0;
    if (!afterqty.empty() && ot != SOT_NEW) {
        if (!parse_whole(afterqty, &after) || after < 1) {
            after = 0;
            input.Add("AfterQty ... (", afterqty);
        }
    }
    Security_Sub_Currency currency = SSC_TWD;
    if (curr == "TWD" || curr == "0") {
        currency = SSC_TWD;
    } else if (curr == "MUT" || curr == "1") {
        currency = SSC_MUT;
    } else {
        input.Add("Currency ... (", curr);
    }
    if (input.Refused(*this)) return result_of(ZL_ORDER_BAD_INPUT);
    return SecuritySubOrder(RequestId, ot, BrokerId, Account, market, stockid, side, quantity, Price, currency,
                            OrderNo, Cnt, after);
}

uint64_t Zelmar::SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype, string BrokerId, string Account,
                                  Security_Sub_Market smarket, string stockid, SIDE_FLAG bs, int qty, string Price,
                                  Security_Sub_Currency curr, string OrderNo, string Cnt, int afterqty) {
    SecurityOrderTrace trace(*this, "SecuritySubOrder", RequestId);
    // 1.-2. request id, order number
    if (!IsRequestIDRegistered(RequestId)) return trace.Refuse(ZL_ORDER_UNKNOWN_REQUEST_ID, ":[");
    OrderNo = blank_trimmed(OrderNo);
    if ((ordtype == SOT_NEW) != OrderNo.empty()) return trace.Refuse(ZL_ORDER_BAD_ORDER_NUMBER, ": [");
    // 3.-4. normalisation (the account only), record first part
    Account = CheckAccount(Account);
    PT4101 r;
    r.init();
    fill_security_head(*this, r, RequestId);
    // 5. account pre-check: its own code
    string id;
    char acclass = ' ';
    const short pre = PreSecuOrdCheck(BrokerId, Account, id, acclass);
    if (pre < 0) {
        std::printf("* [4101][PreSecuOrdCheck]...(%hd)\n", pre);
        std::fflush(stdout);
        return trace.Refuse(pre, ": [");
    }
    // 6. record, second part
    std::printf("* [4101][accountFlag]...(%c)\n", acclass);
    std::fflush(stdout);
    set_security_modify_type(r.modifytype, ordtype);
    r.brokerId = BrokerId;
    r.account = Account;
    r.id = id;
    switch (smarket) {
        case SSM_HK: r.market = "HK"; break;
        case SSM_US: r.market = "US"; break;
        case SSM_SH: r.market = "SH"; break;
        case SSM_JP: r.market = "JP"; break;
    }
    r.stockId = stockid;
    r.bs = side_text(bs);
    r.qty = std::to_string(qty);
    r.price = Price;
    r.seqnum = Cnt;
    r.OrdNo = OrderNo;
    r.replace_qty = ordtype == SOT_MODIFY_QTY ? std::to_string(afterqty) : "0";
    switch (curr) {
        case SSC_TWD: r.Settle_Currency = "TWD"; break;
        case SSC_MUT: r.Settle_Currency = "MUT"; break;
    }
    const char* bad = breaking_member<PT4101_Base>(r);
    if (!bad && breaks_text(GetStrategyName())) bad = "strategy name";
    if (bad) {
        return trace.Fail(string("* [SecuritySubOrder] Check Text Failed ...(") + bad + ")", -1);
    }
    // 7. signing
    const int need_ca = CheckCASIGN(BrokerId, Account);
    std::printf("* [SecuritySubOrder][CheckCASIGN][iNeedCA]...(%d)\n", need_ca);
    std::fflush(stdout);
    const SignOutcome so = decide_signing(*this, need_ca, {"SecuritySubOrder", false, true}, BrokerId, Account, id,
                                          r.ToPlainText(), {&r.ISCASIGN, &r.certNo, &r.Signature});
    if (so == SignOutcome::NoAccount) return result_of(ZL_ORDER_NO_ACCOUNT);
    if (so == SignOutcome::Unexpected) {
        std::printf("* Not found ... iNeedCA(%d)\n", need_ca);
        std::fflush(stdout);
        return result_of(ZL_ORDER_NOT_SIGNED);
    }
    if (so == SignOutcome::Failed) return result_of(ZL_ORDER_NOT_SIGNED);
    // 8.-11. send time, text, publication
    r.clientSendTime = GetSystemTime(2);
    out_line("* Zelmar > Publish > 4101");
    const string text = ToString_4101(r);
    show_order_text("4101", text);
    return result_of(SendOrderText("SecSubOrder.Sv", 4101, text, RequestId, false));
}
