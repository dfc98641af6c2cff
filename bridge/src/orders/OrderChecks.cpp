/*
 * Decides whether an order may go out and shapes the texts used in its record and log lines.
 * Parsers of input texts collect their errors in an InputErrors, while the account and login
 * checks answer with a code that either passes or refuses. decide_signing turns the CheckCASIGN
 * result into filled signing fields or a refusal. The functions keep no state of their own and
 * work on their arguments, the Zelmar object and the build's flavour.
 */
#include "OrderChecks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "Flavour.h"
#include "TextUtil.h"

using std::string;

namespace ordercheck {

// A negative code wraps around: -11 becomes 18446744073709551605, and a cast back to a signed
// 64-bit value gives -11 again.
uint64_t result_of(long code) { return static_cast<uint64_t>(static_cast<int64_t>(code)); }

string padded_request_id(uint64_t id) { return PadLeft(std::to_string(id), 19, '0'); }

// The length 4 is spelled out because a plain literal would end at its NUL and leave that
// character out of the search.
bool breaks_text(const string& v) { return v.find_first_of(string("|\r\n\0", 4)) != string::npos; }

void out_line(const string& s) { std::cout << s << std::endl; }

string char_text(char c) { return string(1, c); }

string blank_trimmed(string s) {
    trim(s);
    return s;
}

bool parse_whole(const string& s, int* out) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // This bound lets 2147483648 through because its negative still fits an int; the check
        // after the sign refuses it without a minus. Stopping here also keeps v from overflowing
        // on long digit strings.
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    *out = static_cast<int>(v);
    return true;
}

// The fields behind f are written only on the ways that return Go, so a refusal leaves them as the
// caller set them.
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
    // The serial is asked for first only when the order path wants it so and the flavour does not
    // put it after the signature.
    z.Certs().SignWithSerial(id, plain, st.serial_first && !BuildFlavour().serial_after_signature, &sig, &sign_code, &sn, &sn_code);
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

// Login types other than G and S pass without a look at the trader.
long login_refusal(Zelmar& z, char login, const string& trader) {
    if (login == 'G') return ZL_ORDER_LOGIN_TYPE_REFUSED;
    if (login == 'S') {
        bool known = false;
        for (const string& t : z.GetTraders()) known = known || t == trader;
        if (!known) return ZL_ORDER_UNKNOWN_TRADER;
    }
    return 0;
}

bool symbol_accepted(Zelmar& z, const string& symbol) {
    if (z.isValidSymbol(symbol)) return true;
    out_line("* Check Symbol Failed ...(" + symbol + ")");
    return false;
}

void show_order_fields_failed(const string& web_id, const string& cnt, const string& order_no) {
    std::printf("* Check WEBID(%s)/CNT(%s)/OrderNo(%s) Failed.\n", web_id.c_str(), cnt.c_str(), order_no.c_str());
    std::fflush(stdout);
}

void set_security_modify_type(string& field, Security_OrdType t) {
    switch (t) {
        case SOT_NEW: field = " "; break;
        case SOT_CANCEL: field = "1"; break;
        case SOT_MODIFY_QTY: field = "2"; break;
        case SOT_MODIFY_PRICE: field = "3"; break;
    }
}

// The digit is used as the enum's own number. On an input error SOT_NEW is only a filler, so the
// caller must ask input.Refused before using the result.
Security_OrdType security_order_type(const string& text, InputErrors& input) {
    const char c = text.empty() ? '\0' : text[0];
    if (c >= '0' && c <= '3') return static_cast<Security_OrdType>(c - '0');
    input.Add("OrderType ... (", text);
    return SOT_NEW;
}

// The result counts only when no error was added: "abc" gives 0 and "-5" gives -5, both with an
// error line.
int order_quantity(const string& text, InputErrors& input) {
    int quantity = 0;
    if (!parse_whole(text, &quantity) || quantity < 1) input.Add("Qty ... (", text);
    return quantity;
}

void show_order_text(const char* type, const string& text) {
    out_line(string("* ") + type + " > length > " + std::to_string(text.size()));
    out_line("* *************************");
    out_line(string("* ") + type + " > body > " + text);
    out_line("* *************************");
}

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

// foreign matters for one type alone: a quantity change takes the modify word for a foreign order
// and the reduce word otherwise.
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

bool InternalAddressMatches(const string& pattern_field, const string& my_ip) {
    // The field may be padded with NULs; the text ends at the first NUL or after 15 characters,
    // the length of the longest dotted IPv4 address.
    string pattern = pattern_field.substr(0, std::min<std::size_t>(15, pattern_field.find('\0')));
    trim(pattern);
    std::size_t star = pattern.find('*');
    string prefix = star == string::npos ? pattern : pattern.substr(0, star);
    // Without this test an empty pattern would reach the line below that admits every address.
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

ZelmarOrderResult SecurityAccountCheck(const PB1503_Account& row, bool internal, const string& my_ip) {
    // The class exemption comes first, so classes 3 and 7 pass even when internal_order is 'N'.
    if (!internal || row.ac_class == '3' || row.ac_class == '7') return ZL_ORDER_SENT;
    if (row.internal_order == 'N') return ZL_ORDER_NO_INTERNAL_ORDERS;
    const string pattern(row.internal_ip, sizeof row.internal_ip);
    return InternalAddressMatches(pattern, my_ip) ? ZL_ORDER_SENT : ZL_ORDER_ADDRESS_REFUSED;
}

ZelmarOrderResult FuturesAccountCheck(const PB1503_Account* row, bool internal) {
    // Tested before row is read, and on external connections too.
    if (!row) return ZL_ORDER_NO_ACCOUNT;
    if (internal && row->internal_order == 'N') return ZL_ORDER_NO_INTERNAL_ORDERS;
    return ZL_ORDER_SENT;
}

}  // namespace ordercheck
