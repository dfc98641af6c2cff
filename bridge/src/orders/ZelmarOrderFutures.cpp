// Order entry: Taiwan futures and options (2005).
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "Flavour.h"
#include "OrderChecks.h"
#include "TextUtil.h"

using std::string;
using namespace ordercheck;

// ---------------------------------------------------------------------------
// Taiwan futures and options

uint64_t Zelmar::Order(string orderType, string marketFlag, string RequestId, string BrokerId, string Account,
                       string SubAccount, string Symbol, string BS, string priceFlag, string Price, string TIF,
                       string Qty, string PF, string, string WebID, string Cnt, string OrderNo) {
    // This form turns texts into the typed arguments and stops at the first one it cannot read.
    // The flavour supplies the wording of those refusals; the checks on account, symbol and order
    // fields are left to the typed form.
    const Flavour& fl = BuildFlavour();
    // The flavour's line for an argument that is empty or not accepted.
    auto refuse = [](const char* empty_line, const char* invalid_line, const string& text) {
        // The closing bracket is added here, after the refused text, so the flavour's invalid_line
        // has to leave its bracket open.
        out_line(text.empty() ? string(empty_line) : invalid_line + text + ")");
        return result_of(ZL_ORDER_BAD_INPUT);
    };
    // An empty text fails before *v is written. The range test matters because the callers cast
    // the number straight to an enum: "4" is accepted and "5" is refused.
    auto number_0_to_4 = [](const string& s, int* v) {
        if (s.empty()) return false;
        *v = AtoiText(s);
        return *v >= 0 && *v <= 4;
    };
    // Shared by the three numeric arguments, so each value must be cast into its own constant
    // before the next call overwrites it.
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
    // stoull throws invalid_argument when there is no number and out_of_range beyond 64 bits. It
    // stops at the first character that is not a digit, so "123abc" reads as 123; the typed form
    // still requires the result to be a registered id.
    try {
        rid = std::stoull(RequestId, nullptr, 10);
    } catch (const std::invalid_argument& e) {
        std::cerr << "* [Order] RequestID Invalid argument: " << e.what() << std::endl;
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    } catch (const std::out_of_range& e) {
        std::cerr << "* [Order] RequestID Out of range: " << e.what() << std::endl;
        return result_of(ZL_ORDER_UNKNOWN_REQUEST_ID);
    }
    // Only the first character counts, so "B" and "Buy" mean the same. An empty text becomes 0,
    // which matches no branch and falls into the refusal.
    const char bs = BS.empty() ? 0 : BS[0];
    SIDE_FLAG side;
    if (bs == '0' || bs == 'B' || bs == 'b') {
        side = SF_BUY;
    } else if (bs == '1' || bs == 'S' || bs == 's') {
        side = SF_SELL;
    } else {
        // The flavour decides both the wording and where the line goes: WLogMsg or out_line.
        const string line = BS.empty() ? string(fl.side_empty) : fl.side_invalid + BS + ")";
        if (fl.side_line_to_session_log)
            WLogMsg(line);
        else
            out_line(line);
        return result_of(ZL_ORDER_BAD_INPUT);
    }
    if (!number_0_to_4(priceFlag, &v)) return refuse(fl.price_flag_empty, fl.price_flag_invalid, priceFlag);
    const PRICE_FLAG pf = static_cast<PRICE_FLAG>(v);
    // Digits and letters are both accepted, in either case. '3' has no meaning here and is
    // refused, while '4' and 'A' select PE_AUTO.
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
    // The office argument of the text form has no name and is not read. OF_VANTREL only fills the
    // parameter, which the typed form does not use either.
    return Order(ot, mf, rid, BrokerId, Account, SubAccount, Symbol, side, pf, Price, tif, AtoiText(Qty), effect,
                 OF_VANTREL, WebID, Cnt, OrderNo);
}

uint64_t Zelmar::Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId, string BrokerId,
                       string Account, string SubAccount, string Symbol, SIDE_FLAG BS, PRICE_FLAG priceFlag,
                       string Price, TIME_IN_FORCE TIF, int Qty, POSITION_EFFECT PF, OFFICE_FLAG officeFlag) {
    // The three empty texts are the fields naming an existing order, so this form suits OT_NEW
    // only; another order type is refused with ZL_ORDER_BAD_ORDER_NUMBER.
    return Order(orderType, marketFlag, RequestId, BrokerId, Account, SubAccount, Symbol, BS, priceFlag, Price,
                 TIF, Qty, PF, officeFlag, "", "", "");
}

// The other two forms end here. The checks run from login, symbol and order fields to request id
// and account, and the first failure decides the code. FOrder checks the request id before the
// symbol, so the same pair of mistakes can give different codes in the two methods.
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
    // A new order must leave all three fields empty and a change or cancel must fill all three; a
    // mixture is refused. Cnt may have 8 characters here, against 16 in FOrder.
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
    // The normalised account replaces the argument, so that the pre-check, the lookup, the signing
    // and the record all use one form.
    Account = CheckAccount(Account);
    // The cast brings back the sign that the uint16_t return type hides, so a negative code
    // reaches the caller as negative.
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
        // The format comes from the flavour, so each flavour's text must take exactly two strings,
        // first the broker and then the account.
        std::printf(BuildFlavour().account_item_missing, broker.c_str(), Account.c_str());
        std::fflush(stdout);
        return result_of(ZL_ORDER_NO_ACCOUNT);
    }
    // Any value other than 0 stops the order here, whereas SecurityOrder stops only for a negative
    // one.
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
    // The record takes the last three characters, for example "234" from "ABC1234"; a shorter
    // broker is written whole. Lookup and signing go on using the full form.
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
    // A new order is marked with a blank, not an empty text. A type without a case here leaves
    // ModifyType as the record was created.
    switch (orderType) {
        case OT_NEW: r.ModifyType = " "; break;
        case OT_CANCEL: r.ModifyType = "1"; break;
        case OT_MODIFY_QTY: r.ModifyType = "2"; break;
        case OT_MODIFY_PRICE: r.ModifyType = "3"; break;
        default: break;
    }
    r.Qty = std::to_string(Qty);
    // The caller's price is used, unchanged, only for the two specified kinds. With PF_MARKET a
    // Price of "17000" is dropped and "MP" is sent. Stop and plain kinds give the same text in
    // this field.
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
    // Last test before signing: a member that breaks the text rules ends the order while its
    // request id is still registered.
    if (const char* bad = breaking_member<PT2005_Base>(r)) {
        WLogMsg(string("* [Order] Check Text Failed ...(") + bad + ")");
        return result_of(ZL_ORDER_BAD_INPUT);
    }
    // 9. signing
    if (const long refused = sign_futures_order(*this, broker, Account, r)) return result_of(refused);
    // 10. text
    const string text = ToString_2005(r);
    // The text is shown before it is sent. SendOrderText then gets log_first true, so the log
    // holds the order even if publishing it fails.
    show_order_text("2005", text);
    // 11. log entry, then publication
    return result_of(SendOrderText("FuturesOrder.Sv", 2005, text, RequestId, true));
}
