// Order entry: sub-brokerage (4101).
#include <cstdio>

#include "OrderChecks.h"

using std::string;
using namespace ordercheck;

// ---------------------------------------------------------------------------
// sub-brokerage

uint64_t Zelmar::SecuritySubOrder(uint64_t RequestId, string ordtype, string BrokerId, string Account, string smarket,
                                  string stockid, string bs, string qty, string Price, string curr, string OrderNo,
                                  string Cnt, string afterqty) {
    // This overload only turns texts into typed values. Each check adds its finding to input and
    // the decision falls once, at Refused, so a call with both a bad market and a bad currency has
    // both recorded in one attempt.
    InputErrors input("SecuritySubOrder");
    // Texts that name no value are refused rather than passed on as some other value.
    const Security_OrdType ot = security_order_type(ordtype, input);
    // HK here only gives the variable a value for the unmatched branch, which records an error; it
    // is no default market. The comparison is exact, so "us" is an error and not SSM_US.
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
    // Only the first character decides, so "Buy" and "B" both give SF_BUY. An empty text becomes
    // '\0', which matches neither side and is recorded as an error.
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
    // A new order ignores this text whatever it holds. For the other types a given text must be a
    // whole number of at least 1: "0" is recorded as an error, while an empty text leaves after at
    // 0.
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

// Takes the order through identity checks, account check, record, signature and publication, in
// that order. Each stage can end the call, and the text is sent only by the last statement, so an
// earlier refusal leaves no order sent.
uint64_t Zelmar::SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype, string BrokerId, string Account,
                                  Security_Sub_Market smarket, string stockid, SIDE_FLAG bs, int qty, string Price,
                                  Security_Sub_Currency curr, string OrderNo, string Cnt, int afterqty) {
    SecurityOrderTrace trace(*this, "SecuritySubOrder", RequestId);
    // 1.-2. request id, order number
    if (!IsRequestIDRegistered(RequestId)) return trace.Refuse(ZL_ORDER_UNKNOWN_REQUEST_ID, ":[");
    OrderNo = blank_trimmed(OrderNo);
    // A new order must come without an order number and every other type must bring one. A new
    // order with "A01" gives true != false and is refused; a change with an empty number gives
    // false != true and is refused too.
    if ((ordtype == SOT_NEW) != OrderNo.empty()) return trace.Refuse(ZL_ORDER_BAD_ORDER_NUMBER, ": [");
    // 3.-4. normalisation (the account only), record first part
    Account = CheckAccount(Account);
    PT4101 r;
    r.init();
    fill_security_head(*this, r, RequestId);
    // 5. account pre-check: its own code
    string id;
    char acclass = ' ';
    // A negative result is handed back as the order's own code. The id it works with is needed
    // again for the record and for signing, so this step must stay ahead of both.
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
    // Only a quantity change carries the new quantity; for every other type a parsed afterqty is
    // dropped here and "0" is sent.
    r.replace_qty = ordtype == SOT_MODIFY_QTY ? std::to_string(afterqty) : "0";
    switch (curr) {
        case SSC_TWD: r.Settle_Currency = "TWD"; break;
        case SSC_MUT: r.Settle_Currency = "MUT"; break;
    }
    // Runs once the caller's values are in the record and before anything is signed. The strategy
    // name is looked at only if the record itself passed, so the message names a single culprit.
    const char* bad = breaking_member<PT4101_Base>(r);
    if (!bad && breaks_text(GetStrategyName())) bad = "strategy name";
    if (bad) {
        return trace.Fail(string("* [SecuritySubOrder] Check Text Failed ...(") + bad + ")", -1);
    }
    // 7. signing
    const int need_ca = CheckCASIGN(BrokerId, Account);
    std::printf("* [SecuritySubOrder][CheckCASIGN][iNeedCA]...(%d)\n", need_ca);
    std::fflush(stdout);
    // The text to sign is taken from the record at this moment, so whatever ToPlainText contains
    // must be final by now. The outcome is written back into the record through the three
    // pointers.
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
