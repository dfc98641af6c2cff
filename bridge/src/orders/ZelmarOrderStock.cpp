// Order entry: Taiwan stock (6001).
#include <cstdio>

#include "OrderChecks.h"

using std::string;
using namespace ordercheck;

// ---------------------------------------------------------------------------
// Taiwan stock

uint64_t Zelmar::SecurityOrder(uint64_t RequestId, string ordtype, string ordlot, string ordclass, string BrokerId,
                               string Account, string stockid, string bs, string qty, string Price, string PF,
                               string subAccount, string AgentID, string OrderNo, string TIF) {
    // Unlike Order, this form reads all its arguments before it refuses, and input gathers the
    // ones it cannot read. The starting values below let the reading go on after an error; they
    // are not meant as defaults for the caller.
    InputErrors input("SecurityOrder");
    // An empty text gives '\0', which lies outside all the accepted characters below, so it is
    // recorded as an error like any other bad value.
    auto first = [](const string& s) { return s.empty() ? '\0' : s[0]; };
    const Security_OrdType ot = security_order_type(ordtype, input);
    Security_Lot lot = Even_Lot;
    const char c_lot = first(ordlot);
    // Only the first character is read, and its digit is the enum value itself: '3' gives 3. The
    // range test has to stay ahead of the cast.
    if (c_lot >= '0' && c_lot <= '4') {
        lot = static_cast<Security_Lot>(c_lot - '0');
    } else {
        input.Add("OrderLot ... (", ordlot);
    }
    Security_Class cls = SC_Ordinary;
    const char c_cls = first(ordclass);
    // '1' and '2' are refused, which leaves the same set that the record step accepts: SC_Ordinary
    // and the range from SC_SelfMargin to SC_DayTrade.
    if (c_cls == '0' || (c_cls >= '3' && c_cls <= '9')) {
        cls = static_cast<Security_Class>(c_cls - '0');
    } else {
        input.Add("OrderClass ... (", ordclass);
    }
    SIDE_FLAG side = SF_BUY;
    const char c_bs = first(bs);
    // Only letters are accepted for the side; the '0' and '1' that Order also takes are errors
    // here.
    if (c_bs == 'B' || c_bs == 'b') {
        side = SF_BUY;
    } else if (c_bs == 'S' || c_bs == 's') {
        side = SF_SELL;
    } else {
        input.Add("BS ... (", bs);
    }
    Security_PriceFlag pf = SP_FixedPrice;
    const char c_pf = first(PF);
    // The accepted digits have gaps, so they are listed one by one; a plain range test would let
    // '3' through to the cast.
    if (c_pf == '0' || c_pf == '1' || c_pf == '2' || c_pf == '5' || c_pf == '9') {
        pf = static_cast<Security_PriceFlag>(c_pf - '0');
    } else {
        input.Add("PF ... (", PF);
    }
    TIME_IN_FORCE tif = TIF_ROD;
    const char c_tif = first(TIF);
    // Digits only: "R", "I" and "F", which Order accepts, are recorded as errors here.
    if (c_tif >= '0' && c_tif <= '2') {
        tif = static_cast<TIME_IN_FORCE>(c_tif - '0');
    } else {
        input.Add("TIF ... (", TIF);
    }
    const int quantity = order_quantity(qty, input);
    // The one place where the collected errors stop the order, so new argument checks belong above
    // it.
    if (input.Refused(*this)) return result_of(ZL_ORDER_BAD_INPUT);
    return SecurityOrder(RequestId, ot, lot, cls, BrokerId, Account, stockid, side, quantity, Price, pf, subAccount,
                         AgentID, OrderNo, tif);
}

uint64_t Zelmar::SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                               Security_Class ordclass, string BrokerId, string Account, string stockid, SIDE_FLAG bs,
                               int qty, string Price, Security_PriceFlag PF, string subAccount, string AgentID,
                               string OrderNo, TIME_IN_FORCE TIF) {
    // Fills in SM_TWSE, InTraday and an empty Cnt. The order of arguments differs between the
    // forms: TIF comes last in this one but ahead of the session and sub-account in the next.
    return SecurityOrder(RequestId, ordtype, ordlot, ordclass, BrokerId, Account, SM_TWSE, stockid, bs, qty, Price, PF,
                         TIF, InTraday, subAccount, AgentID, "", OrderNo);
}

uint64_t Zelmar::SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                               Security_Class ordclass, string BrokerId, string Account, Security_Market smarket,
                               string stockid, SIDE_FLAG bs, int qty, string Price, Security_PriceFlag PF,
                               TIME_IN_FORCE TIF, Security_Session, string SubAccount, string AgentID, string Cnt,
                               string OrderNo) {
    // Created before the first check, so that each refusal below can be reported through it
    // together with the request id.
    SecurityOrderTrace trace(*this, "Security", RequestId);
    // 1.-4. request id, sub-account, stock id, order number
    if (!IsRequestIDRegistered(RequestId)) return trace.Refuse(ZL_ORDER_UNKNOWN_REQUEST_ID, ":[");
    if (SubAccount.size() > 2) return trace.Refuse(ZL_ORDER_SUB_ACCOUNT_TOO_LONG, ":[");
    // isValidStockNo takes its argument by value, so the trimming it does for its test of 4 to 6
    // characters does not alter stockid.
    if (!isValidStockNo(stockid)) return trace.Refuse(ZL_ORDER_BAD_SYMBOL, ":[");
    OrderNo = blank_trimmed(OrderNo);
    // Refuses when exactly one side holds: a new order with a number, or a change without one.
    // Trimming comes first, so a number made of blanks counts as empty.
    if ((ordtype == SOT_NEW) != OrderNo.empty()) return trace.Refuse(ZL_ORDER_BAD_ORDER_NUMBER, ": [");
    // 5. normalisation
    Account = CheckAccount(Account);
    BrokerId = CheckBrokerID(BrokerId);
    // 6. record, first part
    PT6001 r;
    fill_security_head(*this, r, RequestId);
    set_security_modify_type(r.modifytype, ordtype);
    // Typed callers do not pass through the text checks, so the range is tested again; a value
    // outside it leaves ordLot as the record was created.
    if (ordlot >= Even_Lot && ordlot <= Odd_InTraday) r.ordLot = std::to_string(static_cast<int>(ordlot));
    if (ordclass == SC_Ordinary || (ordclass >= SC_SelfMargin && ordclass <= SC_DayTrade))
        r.ordClass = std::to_string(static_cast<int>(ordclass));
    r.brokerId = BrokerId;
    r.account = Account;
    // 7. account pre-check
    string id;
    char acclass = ' ';
    const short pre = PreSecuOrdCheck(BrokerId, Account, id, acclass);
    // Only a negative result stops the order. The caller gets -1 in that case, not the value of
    // pre, which appears only in the printed line.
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
    // The price counts only for SP_FixedPrice. With SP_MarketPrice a Price of "52.5" is replaced
    // by "0".
    r.price = PF == SP_FixedPrice ? Price : "0";
    switch (TIF) {
        case TIF_ROD: r.TimeInForce = "R"; break;
        case TIF_IOC: r.TimeInForce = "I"; break;
        case TIF_FOK: r.TimeInForce = "F"; break;
    }
    // The session parameter has no name and is not read, so InTraday and any other session give
    // the same "0".
    r.orderSession = "0";
    r.AgentID = AgentID;
    r.ExeName = GetStrategyName();
    if (const char* bad = breaking_member<PT6001_Base>(r)) {
        return trace.Fail(string("* [SecurityOrder] Check Text Failed ...(") + bad + ")", -1);
    }
    // 9. signing
    const int need_ca = CheckCASIGN(BrokerId, Account);
    // The plain text is taken from r before the call starts, so members must have their final
    // values by now if the text is to show them; the send time set further down is not in it. The
    // three pointers let the signing results go straight into the record.
    const SignOutcome so = decide_signing(*this, need_ca, {"SecurityOrder", false, true}, BrokerId, Account, id,
                                          r.ToPlainText(), {&r.ISCASIGN, &r.certNo, &r.signature});
    if (so == SignOutcome::NoAccount) return result_of(ZL_ORDER_NO_ACCOUNT);
    // Unexpected and Failed return the same code, but the log line with need_ca is written here
    // only for Unexpected.
    if (so == SignOutcome::Unexpected) {
        WLog("* [SecurityOrder][CheckCASIGN](NeedCA = " + std::to_string(need_ca) + ").");
        return result_of(ZL_ORDER_NOT_SIGNED);
    }
    if (so == SignOutcome::Failed) return result_of(ZL_ORDER_NOT_SIGNED);
    // 10.-13. send time, text, publication
    r.clientSendTime = GetSystemTime(2);
    // The text is built after the signing results and the send time are in the record. With
    // log_first false the log line follows the attempt, and the request id is released only if the
    // send succeeded.
    return result_of(SendOrderText("SecOrder.Sv", 6001, ToString_6001(r), RequestId, false));
}
