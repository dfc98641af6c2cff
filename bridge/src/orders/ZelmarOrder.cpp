// Order entry, shared by every order kind: the request-id registry, sending an order text, the account
// and text checks and the request texts. The order results are the codes of ZelmarOrderResult in the public
// header.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Flavour.h"
#include "OrderChecks.h"
#include "OrderRecords.h"
#include "PushPacket.h"
#include "TextUtil.h"
#include "Zelmar.h"

using std::string;
using namespace ordercheck;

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
    if (IsStopped()) return ZL_ORDER_BAD_INPUT;
    if (text.size() > pushpkt::kMaxBody) {
        out_line("* [Publish] " + std::to_string(data_type) + " not sent: the text of " +
                 std::to_string(text.size()) + " bytes does not fit one packet");
        return ZL_ORDER_SEND_FAILED;
    }
    const std::size_t topic_len = std::strlen(topic);
    const std::size_t size = pushpkt::framed_size(topic_len, request_id != 0, text.size());
    const int sent = SendFramed(topic, topic_len, data_type, request_id, text.data(), text.size());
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
    const short rc = static_cast<short>(SecurityAccountCheck(ai.p_2, IsInternal(), IsInternal() ? GetMyIP() : ""));
    acclass = ai.p_2.ac_class;
    id = ai.ID;
    return rc;
}

uint16_t Zelmar::PreOrderCheck(string aBrokerID, string aAccount, POSITION_EFFECT) {
    AccountItem ai;
    const bool known = GetAccountItem(aBrokerID, aAccount, ai);
    return static_cast<uint16_t>(FuturesAccountCheck(known ? &ai.p_2 : nullptr, IsInternal()));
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
