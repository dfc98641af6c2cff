// The checks and helpers the order paths share: request texts and their refusal codes, the signing
// decision, the login-type and symbol checks of the futures orders, the order trace and text checks of the
// stock and sub-brokerage orders. The refusal codes are those of ZelmarOrderResult in the public header.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "OrderRecords.h"
#include "Zelmar.h"

namespace ordercheck {

uint64_t result_of(long code);

// Request id as 19 digits, zero padded (longer ids unpadded).
std::string padded_request_id(uint64_t id);

// True when v holds a character that would change the structure of a request text.
bool breaks_text(const std::string& v);

// Name of the first member of rec whose value would break the request text, or nullptr.
template <class R>
const char* breaking_member(const R& rec) {
    for (const KeyTextField<R>& f : R::Fields())
        if (breaks_text(rec.*(f.text))) return f.member;
    return nullptr;
}

void out_line(const std::string& s);

std::string char_text(char c);

std::string blank_trimmed(std::string s);

// Decimal whole number: leading white space, optional sign, digits up to the first other
// character. False when there is no digit or the value leaves the 32-bit range.
bool parse_whole(const std::string& s, int* out);

// Where the signing decision puts its results in a record.
struct SigningFields {
    std::string* iscasign;
    std::string* cert_no;
    std::string* signature;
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
SignOutcome decide_signing(Zelmar& z, int need_ca, const SigningStyle& st, const std::string& broker,
                           const std::string& account, const std::string& id, const std::string& plain,
                           const SigningFields& f);

// ---- checks shared by the two futures orders ----

// What the login type says to a futures order for trader: -11 for a login that may not order, -12 for
// a trader login that does not hold that trader, 0 otherwise.
long login_refusal(Zelmar& z, char login, const std::string& trader);

// False (and a console line) when the symbol is not one the order may name.
bool symbol_accepted(Zelmar& z, const std::string& symbol);

// Console line for fields naming an existing order that do not fit the order type.
void show_order_fields_failed(const std::string& web_id, const std::string& cnt, const std::string& order_no);

// The signing step of the two futures orders (2005 and 3303): 0 to go on, or the refusal code.
template <class R>
long sign_futures_order(Zelmar& z, const std::string& broker, const std::string& account, R& r) {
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
    uint64_t Fail(const std::string& line, long code) {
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
    const std::string rid_;
    std::ostringstream stream_;
};

// The first members of a stock or sub-brokerage order record (6001, 4101).
template <class R>
void fill_security_head(Zelmar& z, R& r, uint64_t request_id) {
    r.UserNo = std::to_string(z.GetUserNo());
    r.IP = z.GetMyIP();
    const std::string channel = z.GetServerChannel();
    r.source = channel.empty() ? "API" : channel;
    r.requestID = padded_request_id(request_id);
}

void set_security_modify_type(std::string& field, Security_OrdType t);

// ---- order texts of the stock and sub-brokerage orders ----

// The input errors of an order given as texts: one line each, logged together.
class InputErrors {
public:
    explicit InputErrors(const char* op) : op_(op) {}
    void Add(const char* label, const std::string& text) {
        lines_ += std::string("* [ERROR][") + op_ + "][Check Input] " + label + text + ")\n";
    }
    // True, with the lines logged, when there was an error.
    bool Refused(Zelmar& z) const {
        if (lines_.empty()) return false;
        z.WLog(lines_);
        return true;
    }

private:
    const char* op_;
    std::string lines_;
};

// The order type of an order text: "0" to "3"; anything else is an input error.
Security_OrdType security_order_type(const std::string& text, InputErrors& input);

// The quantity of an order text: a whole number of at least 1; anything else is an input error.
int order_quantity(const std::string& text, InputErrors& input);

// Console lines that show an order text before it is sent.
void show_order_text(const char* type, const std::string& text);

// ---- futures mappings ----

std::string market_text(MARKET_FLAG m);

std::string side_text(SIDE_FLAG s);

std::string tif_text(TIME_IN_FORCE t);

// The console label of a futures order: market word and action word of the build's flavour.
std::string order_label(MARKET_FLAG m, ORDER_TYPE t, bool foreign);

// ---- account checks (results: ZL_ORDER_SENT when the order may go on) ----

// Dotted own address against the account's internal address pattern, on whole octets: a pattern
// with "*" admits every address whose first octets are those before the "*" (a leading "*" admits
// all); a pattern without "*" admits the address it names, or the addresses under its octets when it
// names fewer than four. An empty pattern admits nothing.
bool InternalAddressMatches(const std::string& pattern_field, const std::string& my_ip);

// A stock or sub-brokerage order on the account of row: on an internal connection (own address my_ip) the
// account must accept internal orders from that address; classes 3 and 7 are exempt.
ZelmarOrderResult SecurityAccountCheck(const PB1503_Account& row, bool internal, const std::string& my_ip);

// A futures order on the account of row (null: not one of the login's accounts): on an internal connection
// the account must accept internal orders.
ZelmarOrderResult FuturesAccountCheck(const PB1503_Account* row, bool internal);

}  // namespace ordercheck
