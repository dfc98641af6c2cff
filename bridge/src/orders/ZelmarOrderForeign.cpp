// Order entry: foreign futures (3303).
#include <cctype>
#include <cstdio>

#include "Flavour.h"
#include "OrderChecks.h"

using std::string;
using namespace ordercheck;

// ---------------------------------------------------------------------------
// foreign futures

uint64_t Zelmar::FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                        string BrokerID, string Account, string AE, string EXCHANGE, string Symbol, string ComYM,
                        string StrikePrice, char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                        POSITION_EFFECT PF, TIME_IN_FORCE TIF, string OrderPrice, string StopPrice, int OrderQty,
                        string Idno, string FCM, string FFUT_ACCOUNT, string SOURCE, string CNT, string ordno,
                        string TradeDate, string WEBID, string KeyIn) {
    // This short form sends a single-leg order: it passes MLEG 'N', an empty Symbol2, SF_BUY, an
    // empty ComYM2, "0" and a blank CP2 to the long form. The blank passes the CP2 check there,
    // and with 'N' none of the second-leg values reach the record.
    return FOrder(OrderKind, orderType, RequestId, marketFlag, BrokerID, Account, AE, EXCHANGE, Symbol, ComYM,
                  StrikePrice, CP, BS, PriceFlag, DayTrade, PF, TIF, OrderPrice, StopPrice, OrderQty, Idno, FCM,
                  FFUT_ACCOUNT, SOURCE, CNT, ordno, TradeDate, WEBID, KeyIn, 'N', "", SF_BUY, "", "0", ' ');
}

// The long form checks the arguments, fills a PT3303 record, has it signed and publishes it. The
// first step that fails decides the code returned, so changing the order of the steps changes what
// a caller sees when several arguments are wrong. The strings are taken by value, so normalising
// them below leaves the caller's copies alone. The argument after FFUT_ACCOUNT has no name here
// because the channel field is taken from GetServerChannel instead.
uint64_t Zelmar::FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                        string BrokerID, string Account, string AE, string EXCHANGE, string Symbol, string ComYM,
                        string StrikePrice, char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                        POSITION_EFFECT PF, TIME_IN_FORCE TIF, string OrderPrice, string StopPrice, int OrderQty,
                        string Idno, string FCM, string FFUT_ACCOUNT, string, string CNT, string ordno,
                        string TradeDate, string WEBID, string KeyIn, char MLEG, string Symbol2, SIDE_FLAG BS2,
                        string ComYM2, string StrikePrice2, char CP2) {
    // 1. login type
    const char login = GetLoginType();
    // AE is checked as the caller gave it; step 8 clears it afterwards for logins other than 'S'
    // and 'G'.
    if (const long refused = login_refusal(*this, login, AE)) return result_of(refused);
    // 2. request id
    if (!IsRequestIDRegistered(RequestId)) {
        // RetriveRequestID registers an id and SendOrderText releases it once the packet is sent.
        // Using the id again after a successful order therefore ends here, while an order refused
        // or not sent leaves the id usable for another try.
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
    // The character is taken by reference and upper-cased in place, so the record later gets the
    // upper-case form. For example 'c' on an option becomes 'C' and passes, but with MF_FUT it
    // becomes 'C' and is refused. A blank passes for each market.
    auto cp_ok = [&](char& c) {
        if (c == ' ') return true;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (marketFlag == MF_FUT) return c == 'F';
        return c == 'C' || c == 'P' || c == 'F';
    };
    // Kept because cp_ok overwrites CP even when it refuses it; the message has to show the
    // character the caller passed.
    const char cp_given = CP;
    if (!cp_ok(CP)) {
        out_line("* Check CP Failed ...(" + char_text(cp_given) + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    const char mleg_given = MLEG;
    // A blank MLEG is let through unchanged and later counts as one leg, since two_legs is true
    // for 'Y' alone.
    if (MLEG != ' ') {
        MLEG = static_cast<char>(std::toupper(static_cast<unsigned char>(MLEG)));
        if (MLEG != 'Y' && MLEG != 'N') {
            out_line("* Check MLEG Failed ...(" + char_text(mleg_given) + ")");
            return result_of(ZL_ORDER_VALUE_REFUSED);
        }
    }
    const char cp2_given = CP2;
    // CP2 is checked for single-leg orders too, so such a caller has to pass a blank or a
    // character valid for the market.
    if (!cp_ok(CP2)) {
        out_line("* Check CP2 Failed ...(" + char_text(cp2_given) + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    // 6. fields naming an existing order
    bool fields_ok;
    if (orderType == OT_NEW) {
        // A new order has no earlier order to name, so a value in even one of these six fields
        // refuses it.
        fields_ok = WEBID.empty() && CNT.empty() && ordno.empty() && TradeDate.empty() && FCM.empty() &&
                    FFUT_ACCOUNT.empty();
    } else {
        // FCM and FFUT_ACCOUNT have no empty() test of their own, but they are required as well:
        // IsAlphaNumeric returns false for an empty text. The size limits are inclusive, so a CNT
        // of 16 characters passes and one of 17 does not.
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
    // Six decimals in 13 characters. Outside the price_by_characters flavour "101.25" gives the
    // digits 10125 and a shift of 3 - 5 + 6 = 4, so 101250000, padded to "0000101250000"; "-0.5"
    // gives "-000000500000". An empty text has no digits and becomes 13 zeros there.
    const string stop_price = GetPriceFormat(StopPrice, 13, 6, '-');
    const string strike_price = GetPriceFormat(StrikePrice, 13, 6, '-');
    const bool two_legs = MLEG == 'Y';
    // With one leg StrikePrice2 is not formatted at all. The "-" only keeps the text from being
    // empty, so that the loop below does not refuse an unused price; it does not reach the record.
    const string strike_price2 = two_legs ? GetPriceFormat(StrikePrice2, 13, 6, '-') : "-";
    const std::pair<const char*, const string*> prices[] = {{"OrderPrice", &OrderPrice},
                                                            {"StopPrice", &StopPrice},
                                                            {"StrikePrice", &StrikePrice},
                                                            {"StrikePrice2", &StrikePrice2}};
    // The two arrays are read with the same index, so their entries must stay in the same order,
    // and the loop bound of 4 must follow if a price is added.
    const string* formatted[] = {&order_price, &stop_price, &strike_price, &strike_price2};
    for (int k = 0; k < 4; ++k) {
        // The Windows flavour writes an empty price as an empty field.
        const bool empty_kept = BuildFlavour().price_by_characters && prices[k].second->empty();
        // An empty result is how GetPriceFormat reports a price it cannot write. For example
        // "10000000" scaled by six decimals needs 14 digits, does not fit 13 and is refused here.
        if (formatted[k]->empty() && !empty_kept) {
            out_line(string("* Check ") + prices[k].first + " Failed ...(" + *prices[k].second + ")");
            return result_of(ZL_ORDER_FIELD_TOO_LONG);
        }
    }
    // 7. normalisation
    BrokerID = CheckBrokerID(BrokerID);
    Account = CheckAccount(Account);
    // PreOrderCheck returns its code as uint16_t, and the cast restores the sign: -5 comes back as
    // 65531 and is -5 again here. The code is held until the account has been looked up, so an
    // account that is not found gives ZL_ORDER_BAD_INPUT rather than this value.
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
        // The three kinds of change share "M", so the record does not tell a quantity change from
        // a price change.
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
    // The lookup uses the normalised broker and account, the same values already written to the
    // record. Order returns ZL_ORDER_NO_ACCOUNT in this case, FOrder does not.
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
    // An Idno from the caller takes precedence over the ID of the account item. The order is
    // refused only when both are empty.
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
    // Written as given: 'y' and 'n' passed the check without being upper-cased, unlike CP and
    // MLEG.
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
    // The second-leg members are filled only here, so values passed along with MLEG 'N' or a blank
    // are dropped instead of being sent.
    if (two_legs) {
        r.Symbol2 = Symbol2;
        r.BS2 = side_text(BS2);
        r.ComYM2 = ComYM2;
        r.StrikePrice2 = strike_price2;
        r.CP2 = char_text(CP2);
    }
    r.isGTC = "N";
    // The check runs after the members above are filled and before signing, so it covers them
    // together, and a refusal names the member at fault.
    if (const char* bad = breaking_member<PT3303_Base>(r)) {
        WLogMsg(string("* [FOrder] Check Text Failed ...(") + bad + ")");
        return result_of(ZL_ORDER_VALUE_REFUSED);
    }
    // 14. signing
    if (const long refused = sign_futures_order(*this, BrokerID, Account, r)) return result_of(refused);
    // 15. text
    out_line("* Zelmar > Publish > 3303");
    // Built once and used for both the display and the send, so what is shown is what is
    // published. SendOrderText is called with log_first false, which writes the log line after the
    // attempt, whether or not it succeeded.
    const string text = ToString_3303(r);
    show_order_text("3303", text);
    // 16. publication, then log entry
    return result_of(SendOrderText("FuturesOrder.Sv", 3303, text, RequestId, false));
}
