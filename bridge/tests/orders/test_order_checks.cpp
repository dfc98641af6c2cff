// Order checks without a connection: the request-id registry, the character and symbol checks, the
// price format, the account pre-checks, the signing decision, and one table of refusals of all four
// order kinds with the line each writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OrderChecks.h"
#include "order_fixture.h"

using namespace std::chrono_literals;

using namespace ordertest;

namespace {

// Results come back as unsigned 64-bit numbers, and a refusal is a small negative number in that
// form. Read as signed, 0xFFFFFFFFFFFFFFF1 is -15, which lets the expected codes below be written
// as plain negatives.
int64_t code_of(uint64_t r) { return static_cast<int64_t>(r); }

// A logged-in trade object without a connection (orders that pass every check fail to send).
class Unconnected : public ::testing::Test {
protected:
    // The guard on the working directory must exist before the client, which is given "./" as its
    // path. The signer, the connection and the login follow, because the order checks draw on all
    // three.
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        z_ = std::make_unique<OrderZelmar>("./", "u");
        signer_ = std::make_shared<RecordingSigner>();
        // The fixture keeps its own pointer to the signer, so a test can change the results it
        // hands out between two orders of the same client.
        z_->SetSigningLibrary(signer_);
        // The first argument says whether the connection is an internal one, the second is the
        // client's own address. With false, the internal-order flag and the address pattern of an
        // account refuse nothing.
        z_->SetConnection(false, "192.0.2.7");
        z_->TakeLogin(LoginReply("A123456789", 'C', Accounts()));
        // Whatever the login wrote is dropped here, so a test can count the log entries of its own
        // order, as the stock text test does when it expects exactly one.
        z_->ClearLog();
    }
    // The client goes first, while the guard on the working directory still stands. The temporary
    // directory is declared first among the members and is therefore destroyed last.
    void TearDown() override {
        z_.reset();
        cwd_.reset();
    }
    // Rows are built by copying an earlier one, so a changed field carries on into the later
    // copies. Changing a row here changes what follows from it: cls3, for example, has
    // internal_order 'N' only because it copies noint.
    static std::vector<Row> Accounts() {
        // No account number is set here. The default orders use 1234567, which no other row sets,
        // so Row's own default has to supply it. TR1 is the trader the login-type test names.
        Row fut;  // futures account, signed
        fut.trader = "TR1";
        Row dma = fut;  // signature digit 1: not signed
        dma.account = "1111111";
        dma.is_casign = '1';
        Row odd = fut;  // a signature digit that means nothing
        odd.account = "5555555";
        odd.is_casign = '5';
        Row stock;  // stock account
        stock.account = "0000345";
        stock.flag = 'S';
        stock.ac_class = '2';
        // An order may name this account as "346": the client pads it to seven characters before
        // the lookup, and the messages show 0000346.
        Row noint = stock;  // no orders over an internal connection
        noint.account = "0000346";
        noint.internal_order = 'N';
        // Being a copy of noint, this row carries both 'N' and class 3. That is what shows the
        // exemption of the securities pre-check winning over the flag, and the futures pre-check
        // having no such exemption.
        Row cls3 = noint;  // class 3 is exempt
        cls3.account = "0000347";
        cls3.ac_class = '3';
        // Copied from stock, not from noint, so internal orders are allowed and the address
        // pattern alone decides.
        Row pat = stock;
        pat.account = "0000348";
        pat.internal_ip = "10.5.*";
        Row sub;  // sub-brokerage account
        sub.account = "0000777";
        sub.flag = 'O';
        // It has the 'N' flag and also the same unset pattern as sub. Getting -5 for it rather
        // than -7 shows that the flag is tested before the pattern.
        Row subn = sub;
        subn.account = "0000778";
        subn.internal_order = 'N';
        return {fut, dma, odd, stock, noint, cls3, pat, sub, subn};
    }

    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<OrderZelmar> z_;
    std::shared_ptr<RecordingSigner> signer_;
};

// Default arguments of each order kind; a case changes what it needs.
struct Fut {
    // The defaults form a valid new order: with no connection it passes every check and ends in
    // ZL_ORDER_SEND_FAILED. A case that changes one field therefore gets its refusal from that
    // field.
    ORDER_TYPE ot = OT_NEW;
    MARKET_FLAG mf = MF_FUT;
    // The broker is deliberately the short form. The refusal for an unknown account shows K583012,
    // so the client widens "12" before it looks the account up.
    std::string broker = "12", account = "1234567", sub, symbol = "TXFA5";
    SIDE_FLAG bs = SF_BUY;
    PRICE_FLAG pf = PF_SPECIFIED;
    std::string price = "17000";
    TIME_IN_FORCE tif = TIF_ROD;
    int qty = 1;
    POSITION_EFFECT pe = PE_OPEN;
    // All three must stay empty for a new order, where "1" as webid already gives -10. A cancel
    // needs them filled and within their lengths; a webid of four characters or a cnt of nine is
    // refused.
    std::string webid, cnt, ordno;
    uint64_t Send(Zelmar& z, uint64_t id) const {
        return z.Order(ot, mf, id, broker, account, sub, symbol, bs, pf, price, tif, qty, pe, OF_VANTREL, webid,
                       cnt, ordno);
    }
};

// The same order as Fut with each argument as text, so that values no enumeration holds, such as
// order type "5" or side "X", can be sent to the parsing overload.
struct FutText {
    std::string ot = "0", mf = "0", id, broker = "12", account = "1234567", sub, symbol = "TXFA5", bs = "B",
                pf = "0", price = "17000", tif = "R", qty = "1", pe = "O", office = "0", webid, cnt, ordno;
    uint64_t Send(Zelmar& z, uint64_t rid) const {
        // An empty id stands for the issued one and "-" stands for a text that is really empty.
        // With rid 42, "" sends "42", "-" sends "" and "abc" goes out unchanged.
        return z.Order(ot, mf, id.empty() && id != "-" ? std::to_string(rid) : id == "-" ? "" : id, broker,
                       account, sub, symbol, bs, pf, price, tif, qty, pe, office, webid, cnt, ordno);
    }
};

// The defaults are an outright futures order. A case that moves to options has to change mf and cp
// together, since 'C' under MF_FUT is refused with -18.
struct FOrd {
    ORDER_TYPE ot = OT_NEW;
    MARKET_FLAG mf = MF_FUT;
    std::string broker = "K583012", account = "1234567", ae, exchange = "CME", symbol = "ES", comym = "202612",
                strike;
    char cp = 'F';
    SIDE_FLAG bs = SF_SELL;
    PRICE_FLAG pf = PF_SPECIFIED;
    char daytrade = 'N';
    POSITION_EFFECT pe = PE_OPEN;
    TIME_IN_FORCE tif = TIF_ROD;
    std::string price = "4500.25", stop;
    int qty = 2;
    // The fields from cnt to webid stay empty for a new order, where even a lone tradedate is
    // refused with -10. A cancel needs them, and fcm and ffut too: leaving out only fcm also gives
    // -10.
    std::string idno, fcm, ffut, source, cnt, ordno, tradedate, webid, keyin;
    // The second leg is off by default, yet its fields are still checked: cp2 'Z' is refused
    // although mleg is 'n'.
    char mleg = 'N';
    std::string symbol2;
    SIDE_FLAG bs2 = SF_BUY;
    std::string comym2, strike2 = "0";
    char cp2 = ' ';
    uint64_t Send(Zelmar& z, uint64_t id) const {
        return z.FOrder(OK_CONTROL, ot, id, mf, broker, account, ae, exchange, symbol, comym, strike, cp, bs, pf,
                        daytrade, pe, tif, price, stop, qty, idno, fcm, ffut, source, cnt, ordno, tradedate, webid,
                        keyin, mleg, symbol2, bs2, comym2, strike2, cp2);
    }
};

// Broker and account are both in short form; the client widens them to K583012 and 0000345, as its
// message for the unknown account "999" shows with K583012-0000999.
struct Stock {
    Security_OrdType ot = SOT_NEW;
    Security_Lot lot = Even_Lot;
    Security_Class cls = SC_Ordinary;
    std::string broker = "12", account = "345", stock = "2330";
    SIDE_FLAG bs = SF_BUY;
    int qty = 1;
    std::string price = "600";
    Security_PriceFlag pf = SP_FixedPrice;
    std::string sub, agent, ordno;
    TIME_IN_FORCE tif = TIF_ROD;
    uint64_t Send(Zelmar& z, uint64_t id) const {
        return z.SecurityOrder(id, ot, lot, cls, broker, account, stock, bs, qty, price, pf, sub, agent, ordno, tif);
    }
};

// Here tif is a digit, unlike the letter "R" in FutText. Bad texts are refused with -1 before the
// request id is looked at.
struct StockText {
    std::string ot = "0", lot = "0", cls = "0", broker = "12", account = "345", stock = "2330", bs = "B",
                qty = "1", price = "600", pf = "0", sub, agent, ordno, tif = "0";
    uint64_t Send(Zelmar& z, uint64_t id) const {
        return z.SecurityOrder(id, ot, lot, cls, broker, account, stock, bs, qty, price, pf, sub, agent, ordno,
                               tif);
    }
};

// The full broker id is needed here. A sub-brokerage order does not widen "12", so the short form
// finds no account and gives -4.
struct Sub {
    Security_OrdType ot = SOT_NEW;
    std::string broker = "K583012", account = "777";
    Security_Sub_Market market = SSM_US;
    std::string stock = "AAPL";
    SIDE_FLAG bs = SF_BUY;
    int qty = 10;
    std::string price = "190.5";
    Security_Sub_Currency curr = SSC_TWD;
    std::string ordno, cnt;
    int after = 0;
    uint64_t Send(Zelmar& z, uint64_t id) const {
        return z.SecuritySubOrder(id, ot, broker, account, market, stock, bs, qty, price, curr, ordno, cnt, after);
    }
};

// after stays empty because a new order does not test it: even "0" passes there, while a cancel
// with "0" is refused with -1.
struct SubText {
    std::string ot = "0", broker = "K583012", account = "777", market = "US", stock = "AAPL", bs = "B",
                qty = "10", price = "190.5", curr = "TWD", ordno, cnt, after;
    uint64_t Send(Zelmar& z, uint64_t id) const {
        return z.SecuritySubOrder(id, ot, broker, account, market, stock, bs, qty, price, curr, ordno, cnt, after);
    }
};

// A case: changes to the default arguments of one order kind (`a`), the request id to use (an issued
// one unless the case names another), the expected code and a text of the line it writes.
#define CASE(KIND, CHANGE) [](OrderZelmar& z, uint64_t id) { (void)z; KIND a; CHANGE; return a.Send(z, id); }
// This only works while the registry does not hand out 7 itself; the first test below checks that
// 7 is not registered after two ids have been issued.
constexpr uint64_t kNeverIssued = 7;

// Out means standard output and standard error taken together, Log means the client's session log.
// The checks write to one or the other, so each row has to say where its text is expected.
enum Where { Out, Log };

struct Refusal {
    const char* what;
    // The client is passed as the test's own subclass so that a row can also switch the connection
    // before it sends. The id is the one issued for that row, which a row may ignore.
    std::function<uint64_t(OrderZelmar&, uint64_t)> order;
    int64_t code;
    // A part of the message is enough: some rows give only "Failed." or "Qty ... (x)", and the
    // code then tells the refusals apart.
    std::string line;
    Where where;
};

}  // namespace

TEST_F(Unconnected, RequestIdsAreRegisteredAndDistinct) {
    const uint64_t a = z_->RetriveRequestID();
    const uint64_t b = z_->RetriveRequestID();
    EXPECT_NE(a, b);
    EXPECT_TRUE(z_->IsRequestIDRegistered(a));
    EXPECT_TRUE(z_->IsRequestIDRegistered(b));
    EXPECT_FALSE(z_->IsRequestIDRegistered(kNeverIssued));
}

// Each row runs on the same client with a fresh id. ZL_ORDER_SEND_FAILED marks an order that
// passed all the checks and failed only for want of a connection, so those rows prove acceptance.
// Rows with two faults at once pin the order of the checks.
TEST_F(Unconnected, RefusalsOfEveryOrderKind) {
    const Refusal cases[] = {
        // Taiwan futures and options, enumeration form
        {"fut empty symbol", CASE(Fut, a.symbol = ""), -15, "* Check Symbol Failed ...()", Out},
        {"fut symbol byte 0xC3", CASE(Fut, a.symbol = "TX\xC3"), -15, "* IsAlphaNumeric error: \xC3(-61)", Out},
        {"fut symbol with |", CASE(Fut, a.symbol = "TX|F"), -15, "* IsAlphaNumeric error: |(124)", Out},
        {"fut new with WEBID", CASE(Fut, a.webid = "1"), -10, "* Check WEBID(1)/CNT()/OrderNo() Failed.", Out},
        {"fut cancel without fields", CASE(Fut, a.ot = OT_CANCEL), -10, "* Check WEBID()/CNT()/OrderNo() Failed.",
         Out},
        {"fut cancel OrderNo 21", CASE(Fut, a.ot = OT_CANCEL; a.webid = "W1"; a.cnt = "C1"; a.ordno = std::string(21, '1')),
         -10, "Failed.", Out},
        {"fut cancel WEBID 4", CASE(Fut, a.ot = OT_CANCEL; a.webid = "W123"; a.cnt = "C1"; a.ordno = "O1"), -10,
         "* Check WEBID(W123)/CNT(C1)/OrderNo(O1) Failed.", Out},
        {"fut cancel Cnt 9", CASE(Fut, a.ot = OT_CANCEL; a.webid = "W1"; a.cnt = "123456789"; a.ordno = "O1"), -10,
         "Failed.", Out},
        {"fut id never issued", [](OrderZelmar& z, uint64_t) { return Fut{}.Send(z, kNeverIssued); }, -9,
         "* 檢查RequestId失敗(7), 並非透過Zelmar產生.", Log},
        {"fut new with fields before id", [](OrderZelmar& z, uint64_t) {
             Fut a;
             // Two faults at once: a filled cnt on a new order and an id that was never issued.
             // The answer is -10, not -9, so the field check runs before the id check.
             a.cnt = "1";
             return a.Send(z, kNeverIssued);
         }, -10, "Failed.", Out},
        {"fut unknown account", CASE(Fut, a.account = "7654321"), -4,
         "* 找不到分公司及帳號資訊. (GetAccountItem not found...BrokerId(K583012), Account(7654321))", Out},
        {"fut odd signature digit", CASE(Fut, a.account = "5555555"), -13, "* CheckCASIGN Not found ...", Log},
        {"fut price with |", CASE(Fut, a.price = "1|7"), -1, "* [Order] Check Text Failed ...(Price)", Log},
        {"fut price with LF", CASE(Fut, a.price = "17\n"), -1, "* [Order] Check Text Failed ...(Price)", Log},
        {"fut not connected", CASE(Fut, ), ZL_ORDER_SEND_FAILED, "* [Publish] 2005 not sent (-1)", Out},
        // Taiwan futures and options, text form
        {"text order type 5", CASE(FutText, a.ot = "5"), -1, "* OrderType 下單類別錯誤，請檢查...( 5)", Out},
        {"text order type -1", CASE(FutText, a.ot = "-1"), -1, "* OrderType 下單類別錯誤，請檢查...( -1)", Out},
        {"text market empty", CASE(FutText, a.mf = ""), -1, "* MarketFlag 市場別錯誤，請檢查...( )", Out},
        {"text request id empty", CASE(FutText, a.id = "-"), -9, "* RequesetId不可為空白，請檢查.", Out},
        {"text request id abc", CASE(FutText, a.id = "abc"), -9, "* [Order] RequestID Invalid argument: ", Out},
        {"text request id too large", CASE(FutText, a.id = "123456789012345678901234"), -9,
         "* [Order] RequestID Out of range: ", Out},
        {"text side X", CASE(FutText, a.bs = "X"), -1, "* BS 買賣別錯誤，請檢查...( X)", Log},
        {"text price flag 9", CASE(FutText, a.pf = "9"), -1, "* PriceFlag 價格類別錯誤，請檢查...( 9)", Out},
        {"text position effect 3", CASE(FutText, a.pe = "3"), -1,
         "* PositionEffect 新/平/當沖類別錯誤，請檢查...( 3)", Out},
        {"text tif x", CASE(FutText, a.tif = "x"), -1, "* TIF ROD/IOC/FOK類別錯誤，請檢查...( x)", Out},
        {"text abc order type is new", CASE(FutText, a.ot = "abc"; a.pe = "4"; a.bs = "b"), ZL_ORDER_SEND_FAILED,
         "* [期貨下單]", Out},
        // foreign futures
        {"ffut id before symbol", [](OrderZelmar& z, uint64_t) {
             FOrd a;
             // The empty symbol alone gives -15, but with an unknown id the answer is -9. A
             // foreign futures order thus looks at the id first, and swapping the two checks would
             // break this row.
             a.symbol = "";
             return a.Send(z, kNeverIssued);
         }, -9, "* 檢查RequestId失敗(7), 此RequestId並非透過Zelmar產生.", Log},
        {"ffut empty symbol", CASE(FOrd, a.symbol = ""), -15, "* Check Symbol Failed ...()", Out},
        {"ffut exchange 9", CASE(FOrd, a.exchange = "ABCDEFGHI"), -17, "* Check Exchange Failed ...(ABCDEFGHI)", Out},
        {"ffut ComYM 7", CASE(FOrd, a.comym = "2026123"), -17, "* Check ComYM Failed ...(2026123)", Out},
        {"ffut KeyIn 8", CASE(FOrd, a.keyin = "ABCDEFGH"), -17, "* Check KeyIn Failed ...(ABCDEFGH)", Out},
        {"ffut DayTrade X", CASE(FOrd, a.daytrade = 'X'), -18, "* Check DayTrade Failed ...(X)", Out},
        {"ffut CP C under MF_FUT", CASE(FOrd, a.cp = 'C'), -18, "* Check CP Failed ...(C)", Out},
        {"ffut CP NUL", CASE(FOrd, a.mf = MF_OPT; a.cp = '\0'), -18, "* Check CP Failed ...(", Out},
        {"ffut MLEG Q", CASE(FOrd, a.mleg = 'Q'), -18, "* Check MLEG Failed ...(Q)", Out},
        {"ffut CP2 Z with MLEG n", CASE(FOrd, a.mleg = 'n'; a.cp2 = 'Z'), -18, "* Check CP2 Failed ...(Z)", Out},
        {"ffut cancel without FCM",
         CASE(FOrd, a.ot = OT_CANCEL; a.webid = "W1"; a.cnt = "C1"; a.ordno = "O1"; a.tradedate = "20261201";
              a.ffut = "FA1"),
         -10, "* Check WEBID(W1)/CNT(C1)/OrderNo(O1) Failed.", Out},
        {"ffut new with TradeDate", CASE(FOrd, a.tradedate = "20261201"), -10, "Failed.", Out},
        {"ffut price too large", CASE(FOrd, a.price = "10000000"), -17, "* Check OrderPrice Failed ...(10000000)",
         Out},
        {"ffut negative price too large", CASE(FOrd, a.stop = "-1000000"), -17,
         "* Check StopPrice Failed ...(-1000000)", Out},
        {"ffut unknown account", CASE(FOrd, a.account = "7654321"), -1,
         "* GetAccountItem not found ... BrokerID:K583012, Account:7654321", Out},
        {"ffut second symbol with |", CASE(FOrd, a.mf = MF_OPT_SPREAD; a.mleg = 'Y'; a.cp = 'C'; a.cp2 = 'P';
                                           a.symbol2 = "E|S"),
         -18, "* [FOrder] Check Text Failed ...(Symbol2)", Log},
        {"ffut Idno with CR", CASE(FOrd, a.idno = "A1\r"), -18, "* [FOrder] Check Text Failed ...(ID)", Log},
        {"ffut option C accepted", CASE(FOrd, a.mf = MF_OPT; a.cp = 'c'; a.strike = "4500"), ZL_ORDER_SEND_FAILED,
         "* [選擇權下單]", Out},
        {"ffut not connected", CASE(FOrd, ), ZL_ORDER_SEND_FAILED, "* [Publish] 3303 not sent (-1)", Out},
        {"ffut price inf", CASE(FOrd, a.price = "inf"), -17, "* Check OrderPrice Failed ...(inf)", Out},
        // The account pre-check is enforced by both futures orders: no orders over an internal connection.
        {"fut internal, no internal orders", [](OrderZelmar& z, uint64_t id) {
             // On an internal connection the 'N' of account 0000346 counts, and the pre-check
             // answers -5. From outside the same account would pass it.
             z.SetConnection(true, "10.5.1.20");
             Fut a;
             a.account = "346";
             uint64_t r = a.Send(z, id);
             // All rows share one client, so the outside connection has to be put back before
             // returning. Left internal, a later row such as "stock not connected" would be
             // refused by the account pre-check instead of reaching the send.
             z.SetConnection(false, "192.0.2.7");
             return r;
         }, -5, "* [FOrder][PreOrderCheck]...(-5)K583012-0000346", Log},
        {"ffut internal, no internal orders", [](OrderZelmar& z, uint64_t id) {
             z.SetConnection(true, "10.5.1.20");
             // The foreign order runs through the same pre-check as the domestic one, so both rows
             // expect the same code and the same text.
             FOrd a;
             a.account = "346";
             uint64_t r = a.Send(z, id);
             z.SetConnection(false, "192.0.2.7");
             return r;
         }, -5, "* [FOrder][PreOrderCheck]...(-5)K583012-0000346", Log},
        {"fut internal, orders allowed", [](OrderZelmar& z, uint64_t id) {
             z.SetConnection(true, "10.5.1.20");
             // The default futures account has no 'N', and its address pattern is left unset as in
             // the stock row. The order still reaches the send, so the missing pattern that costs
             // a securities order -7 does not hold up a futures order.
             uint64_t r = Fut{}.Send(z, id);
             z.SetConnection(false, "192.0.2.7");
             return r;
         }, ZL_ORDER_SEND_FAILED, "* [Publish] 2005 not sent (-1)", Out},
        // Taiwan stock, text form
        {"stock class 1", CASE(StockText, a.cls = "1"), -1,
         "* [ERROR][SecurityOrder][Check Input] OrderClass ... (1)\n", Log},
        {"stock qty 0", CASE(StockText, a.qty = "0"), -1, "* [ERROR][SecurityOrder][Check Input] Qty ... (0)\n",
         Log},
        {"stock qty x", CASE(StockText, a.qty = "x"), -1, "Qty ... (x)", Log},
        {"stock qty beyond 32 bits", CASE(StockText, a.qty = "4294967297"), -1, "Qty ... (4294967297)", Log},
        {"stock qty beyond 64 bits", CASE(StockText, a.qty = "18446744073709551617"), -1,
         "Qty ... (18446744073709551617)", Log},
        {"stock side empty", CASE(StockText, a.bs = ""), -1, "BS ... ()", Log},
        {"stock text ignores the id", [](OrderZelmar& z, uint64_t) {
             StockText a;
             // A bad tif and an unknown id together give -1 rather than -9: the text form rejects
             // its texts before the enumeration form, which checks the id, is reached.
             a.tif = "3";
             return a.Send(z, kNeverIssued);
         }, -1, "TIF ... (3)", Log},
        // Taiwan stock
        {"stock id never issued", [](OrderZelmar& z, uint64_t) { return Stock{}.Send(z, kNeverIssued); }, -9,
         "* T: PreOrdCheck(-9) : :[7]", Log},
        {"stock sub-account 3", CASE(Stock, a.sub = "ABC"; a.stock = "1"), -21, "* T: PreOrdCheck(-21) : ", Log},
        {"stock id 3 characters", CASE(Stock, a.stock = "233"), -15, "* T: PreOrdCheck(-15) : ", Log},
        {"stock id 7 characters", CASE(Stock, a.stock = "2330123"), -15, "* T: PreOrdCheck(-15) : ", Log},
        {"stock new with order number", CASE(Stock, a.ordno = "A1"), -10, "* T: PreOrdCheck(-10) : : [", Log},
        {"stock cancel blank order number", CASE(Stock, a.ot = SOT_CANCEL; a.ordno = "   "), -10,
         "* T: PreOrdCheck(-10) : ", Log},
        {"stock unknown account", CASE(Stock, a.account = "999"), -4,
         "* [SecurityOrder][CheckCASIGN](NeedCA=-4)K583012-0000999 Account Not Exist.", Log},
        {"stock agent with LF", CASE(Stock, a.agent = "A\n"), -1, "* [SecurityOrder] Check Text Failed ...(AgentID)",
         Log},
        {"stock not connected", CASE(Stock, ), ZL_ORDER_SEND_FAILED, "* [Publish] 6001 not sent (-1)", Out},
        {"stock internal, no internal orders", [](OrderZelmar& z, uint64_t id) {
             z.SetConnection(true, "10.5.1.20");
             Stock a;
             // A stock order reports the refusal differently from the others: the caller gets -1,
             // and the pre-check's own -5 appears only in the written line.
             a.account = "346";
             uint64_t r = a.Send(z, id);
             z.SetConnection(false, "192.0.2.7");
             return r;
         }, -1, "* [6001][PreSecuOrdCheck]...(-5)", Out},
        // sub-brokerage, text form
        {"sub qty 0", CASE(SubText, a.qty = "0"), -1, "* [ERROR][SecuritySubOrder][Check Input] Qty ... (0)\n", Log},
        {"sub market lower case", CASE(SubText, a.market = "us"), -1, "Market ... (us)", Log},
        {"sub after qty 0 for a cancel", CASE(SubText, a.ot = "1"; a.ordno = "X1"; a.after = "0"), -1,
         "AfterQty ... (0)", Log},
        {"sub currency", CASE(SubText, a.curr = "USD"), -1, "Currency ... (USD)", Log},
        {"sub after qty not tested for new", CASE(SubText, a.after = "0"; a.bs = "1"), ZL_ORDER_SEND_FAILED,
         "* [Publish] 4101 not sent", Out},
        // sub-brokerage
        {"sub id never issued", [](OrderZelmar& z, uint64_t) { return Sub{}.Send(z, kNeverIssued); }, -9,
         "* T: PreOrdCheck(-9) : :[7]", Log},
        {"sub cancel empty order number", CASE(Sub, a.ot = SOT_CANCEL), -10, "* T: PreOrdCheck(-10) : : [", Log},
        {"sub short broker id is not widened", CASE(Sub, a.broker = "12"), -4,
         "* [SecuritySubOrder][CheckCASIGN](NeedCA=-4)12-0000777 Account Not Exist.", Log},
        {"sub internal, no internal orders", [](OrderZelmar& z, uint64_t id) {
             z.SetConnection(true, "10.5.1.20");
             Sub a;
             // Here, unlike in a stock order, the pre-check's code goes back to the caller
             // unchanged as -5.
             a.account = "778";
             uint64_t r = a.Send(z, id);
             z.SetConnection(false, "192.0.2.7");
             return r;
         }, -5, "* T: PreOrdCheck(-5) : : [", Log},
        {"sub internal, empty pattern", [](OrderZelmar& z, uint64_t id) {
             z.SetConnection(true, "10.5.1.20");
             // Account 777 allows internal orders but names no address pattern. On an internal
             // connection an empty pattern admits nobody, which gives -7.
             uint64_t r = Sub{}.Send(z, id);
             z.SetConnection(false, "192.0.2.7");
             return r;
         }, -7, "* T: PreOrdCheck(-7) : HTS Result TX Timeout: [", Log},
        {"sub new with a blank order number", CASE(Sub, a.ordno = "   "), ZL_ORDER_SEND_FAILED,
         "* [Publish] 4101 not sent (-1)", Out},
        {"sub price with |", CASE(Sub, a.price = "1|0"), -1, "* [SecuritySubOrder] Check Text Failed ...(price)",
         Log},
        {"sub not connected", CASE(Sub, ), ZL_ORDER_SEND_FAILED, "* [Publish] 4101 not sent (-1)", Out},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t id = z_->RetriveRequestID();
        // The log is emptied for each row, otherwise a line left by an earlier row could satisfy
        // this one. Many rows expect nearly the same text.
        z_->ClearLog();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const uint64_t r = c.order(*z_, id);
        // Text still held in the C library's buffer must reach the captured stream before it is
        // read back.
        std::fflush(stdout);
        // Both streams are joined so a row need not say which of the two its message went to.
        // Reading them also ends the capture, which has to happen before the next row starts
        // another.
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(code_of(r), c.code);
        if (c.where == Log) {
            EXPECT_TRUE(z_->Logged(c.line)) << "session log lacks: " << c.line;
        } else {
            EXPECT_NE(out.find(c.line), std::string::npos) << "output lacks: " << c.line << "\n" << out;
        }
        // This holds after a failed send as well as after a refusal, so the caller can use the id
        // again. For rows that send kNeverIssued it only shows that the unused id was left alone.
        EXPECT_TRUE(z_->IsRequestIDRegistered(id)) << "a refused order keeps its id";
    }
}

// Ids can still be issued after Stop, and they stay registered. The orders are complete and valid,
// so nothing but the stopped client can be the cause of the refusal.
TEST_F(Unconnected, TerminatedClientRefusesWithMinusOne) {
    z_->Stop();
    const uint64_t id = z_->RetriveRequestID();
    // UINT64_MAX is -1 in the unsigned result type.
    EXPECT_EQ(Fut{}.Send(*z_, id), UINT64_MAX);
    EXPECT_EQ(Stock{}.Send(*z_, id), UINT64_MAX);
    EXPECT_TRUE(z_->IsRequestIDRegistered(id));
}

// The text form goes through all its arguments instead of stopping at the first bad one, then
// writes the collected lines as a single entry. The valid arguments, such as lot and side, add no
// line.
TEST_F(Unconnected, StockTextFormWritesEveryBadTextInOneEntry) {
    StockText a;
    a.ot = "7";
    a.cls = "2";
    a.qty = "0";
    EXPECT_EQ(code_of(a.Send(*z_, z_->RetriveRequestID())), -1);
    const std::vector<std::string> log = z_->Log();
    // This must stop the test on a wrong count, because the next check reads log[0], which an
    // empty log does not have.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              "* [ERROR][SecurityOrder][Check Input] OrderType ... (7)\n"
              "* [ERROR][SecurityOrder][Check Input] OrderClass ... (2)\n"
              "* [ERROR][SecurityOrder][Check Input] Qty ... (0)\n");
}

TEST_F(Unconnected, LoginTypesGuardTheFuturesOrders) {
    // A login of type S lists its traders; a futures order must name one of them.
    z_->TakeLogin(LoginReply("A123456789", 'S', Accounts()));
    Fut f;
    // In a domestic futures order the trader is named in sub, in a foreign one in ae. NOPE is no
    // trader of the rows and gives -12; TR1 is on the first row, so the order gets as far as the
    // send.
    f.sub = "NOPE";
    EXPECT_EQ(code_of(f.Send(*z_, z_->RetriveRequestID())), -12);
    f.sub = "TR1";
    EXPECT_EQ(code_of(f.Send(*z_, z_->RetriveRequestID())), ZL_ORDER_SEND_FAILED);
    FOrd g;
    g.ae = "NOPE";
    EXPECT_EQ(code_of(g.Send(*z_, z_->RetriveRequestID())), -12);
    g.ae = "TR1";
    EXPECT_EQ(code_of(g.Send(*z_, z_->RetriveRequestID())), ZL_ORDER_SEND_FAILED);
    // Under type G both futures orders are refused with -11, though the same default orders pass
    // the checks under type C.
    z_->TakeLogin(LoginReply("A123456789", 'G', Accounts()));
    EXPECT_EQ(code_of(Fut{}.Send(*z_, z_->RetriveRequestID())), -11);
    EXPECT_EQ(code_of(FOrd{}.Send(*z_, z_->RetriveRequestID())), -11);
}

// Puts back a result that the client accepts for both calls: error code 0, a value present, and a
// text that is neither empty nor breaks the order's fields.
void ResetSigner(RecordingSigner& s) {
    s.sign = SignResult{0, true, "U0lHTkFUVVJF"};
    s.sn = SignResult{0, true, "1A"};
}

// Every failure is tried with every order kind. The default accounts of all four need a signature,
// so each order must ask the signer and must be refused when the answer is unusable.
TEST_F(Unconnected, SigningFailuresRefuseEveryOrderKind) {
    struct Failure {
        const char* what;
        std::function<void(RecordingSigner&)> set;
    };
    // Each row spoils one of the two results and leaves the other good. An error code counts even
    // when a text comes with it, and a signature containing '|' is refused although the signer
    // reported success.
    const Failure failures[] = {
        {"sign error code", [](RecordingSigner& s) { s.sign = SignResult{5001, true, "U0lH"}; }},
        {"no signature", [](RecordingSigner& s) { s.sign = SignResult{0, false, ""}; }},
        {"empty signature", [](RecordingSigner& s) { s.sign = SignResult{0, true, ""}; }},
        {"serial error code", [](RecordingSigner& s) { s.sn = SignResult{5002, true, "1A"}; }},
        {"empty serial", [](RecordingSigner& s) { s.sn = SignResult{0, true, ""}; }},
        {"signature breaking the text", [](RecordingSigner& s) { s.sign = SignResult{0, true, "ab|c"}; }},
    };
    const std::function<uint64_t(Zelmar&, uint64_t)> orders[] = {
        [](Zelmar& z, uint64_t id) { return Fut{}.Send(z, id); },
        [](Zelmar& z, uint64_t id) { return FOrd{}.Send(z, id); },
        [](Zelmar& z, uint64_t id) { return Stock{}.Send(z, id); },
        [](Zelmar& z, uint64_t id) { return Sub{}.Send(z, id); },
    };
    for (const Failure& f : failures) {
        // The bound must match the number of entries in orders. The trace shows the index, so
        // "order kind 2" is the stock order.
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(f.what) + " / order kind " + std::to_string(k));
            // The reset comes before the failure is set. Without it the bad signature of one row
            // would still be there in the serial rows, which would then pass without testing the
            // serial at all.
            ResetSigner(*signer_);
            f.set(*signer_);
            // Every refusal here logs the same text, so without clearing, the line of the previous
            // order would satisfy the check below.
            z_->ClearLog();
            const uint64_t id = z_->RetriveRequestID();
            EXPECT_EQ(code_of(orders[k](*z_, id)), -13);
            EXPECT_TRUE(z_->Logged("signing failed"));
            EXPECT_TRUE(z_->IsRequestIDRegistered(id));
        }
    }
    // A good signer lets the same orders reach the transport.
    ResetSigner(*signer_);
    // This is the counter-check: the same four orders now fail only at the send, so the -13 above
    // came from the signer and not from their arguments.
    for (const auto& order : orders) EXPECT_EQ(code_of(order(*z_, z_->RetriveRequestID())), ZL_ORDER_SEND_FAILED);
}

// The three checks grow stricter. In this table a text with a bad character fails all of them, and
// the stock check also wants the right length: four and six characters pass, three, seven and
// eight do not.
TEST(OrderChecks, CharacterSymbolAndStockChecks) {
    struct Case {
        std::string text;
        bool alnum, symbol, stock;
    };
    const Case cases[] = {
        {"", false, false, false},
        {"2330", true, true, true},
        {" 2330 ", true, true, true},  // blanks around a stock id are stripped for the check only
        {"23 0", true, true, true},
        {"233", true, true, false},
        {"2330123", true, true, false},
        {"00.631", true, true, true},
        {"TX:F-1/2", true, true, false},
        {"ab_z", true, true, true},
        {"ab|c", false, false, false},
        {"ab\x7f", false, false, false},
        {"a`b", false, false, false},
        {"a{b", false, false, false},
        {"a[b", false, false, false},
        {"a\tb", false, false, false},
        {"a\xC3\xA9", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Refused characters write a line, which is captured and thrown away here. The capture has
        // to be closed in each pass, since Google Test allows only one on standard output at a
        // time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Zelmar::IsAlphaNumeric(c.text), c.alnum);
        EXPECT_EQ(Zelmar::isValidSymbol(c.text), c.symbol);
        EXPECT_EQ(Zelmar::isValidStockNo(c.text), c.stock);
        testing::internal::GetCapturedStdout();
    }
    // The error line names the character and its signed value; a length refusal writes nothing.
    testing::internal::CaptureStdout();
    // Four characters long, so the length is fine and the character check is what refuses it.
    Zelmar::isValidStockNo("23|0");
    Zelmar::isValidStockNo("233");
    // The byte 0xFE is printed as a signed value: 254 - 256 = -2.
    Zelmar::isValidSymbol("X\xFE");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "* IsAlphaNumeric error: |(124)\n* IsAlphaNumeric error: \xFE(-2)\n");
}

// The result has a fixed width and no decimal point. With 13 places and 6 decimals, 1.5 becomes
// 1500000 padded to 0000001500000. An empty result means the price cannot be written, and the
// foreign order turns that into -17.
TEST(OrderChecks, PriceFormat) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.5", "0000001500000"},
        {"", "0000000000000"},
        {"abc", "0000000000000"},
        {"8.2", "0000008200000"},  // exact on the digits: never 8199999
        {"0.1", "0000000100000"},
        {"4500.25", "0004500250000"},
        {" +2.25x", "0000002250000"},
        {"0.0000001", "0000000000000"},  // below one millionth
        {"1.2345678", "0000001234567"},  // truncated toward zero
        {"9999999.999999", "9999999999999"},
        {"10000000", ""},  // 14 digits do not fit
        {"1e2", "0000100000000"},
        {"1.5E-1", "0000000150000"},
        {"1e400", ""},
        {"-1.5", "-000001500000"},
        {"-8.2", "-000008200000"},
        {"-999999.999999", "-999999999999"},
        {"-1000000", ""},  // 13 digits and the sign do not fit
        {"-0.0000009", "0000000000000"},
        {".5", "0000000500000"},
        {"007", "0000007000000"},
        // A number reader takes these for infinity, not-a-number or hexadecimal values: not written
        // (never a price of 0); "0x" without a hexadecimal digit behind it is the number 0.
        {"inf", ""},
        {"-Infinity", ""},
        {" nan", ""},
        {"0x1A", ""},
        {"0X.8", ""},
        {"0xg", "0000000000000"},
    };
    // A negative price spends one of the 13 places on the sign, leaving twelve digits. So
    // -999999.999999 just fits and -1000000 does not, while a positive price may go up to
    // 9999999.999999. A negative value that is cut to zero carries no sign.
    for (const auto& c : cases) EXPECT_EQ(Zelmar::GetPriceFormat(c.first, 13, 6, '-'), c.second) << c.first;
    // The last argument is the character written for a negative value, whatever it is. -12.5 with
    // two decimals gives 1250, padded to seven digits after the '+', eight places in all.
    EXPECT_EQ(Zelmar::GetPriceFormat("-12.5", 8, 2, '+'), "+0001250");
    EXPECT_EQ(Zelmar::StrReplace("a:b:c", ":", "x"), "axbxc");
    // Text that was put in is not searched again. Three letters become six, whereas a search from
    // the start after each replacement would never end.
    EXPECT_EQ(Zelmar::StrReplace("aaa", "a", "aa"), "aaaaaa");
}

TEST_F(Unconnected, AccountPreChecks) {
    struct Case {
        const char* what;
        bool internal;
        std::string my_ip, account;
        short code;
        char acclass;
    };
    // For an internal connection the rows show the order of the decision: class 3 passes first,
    // even with 'N' and no pattern; then 'N' gives -5; then the address is held against the
    // pattern and a mismatch gives -7. An outside connection gets 0 even for an unknown account.
    const Case cases[] = {
        {"outside, any account", false, "10.9.9.9", "0000346", 0, '2'},
        {"outside, unknown account", false, "10.9.9.9", "0000999", 0, ' '},
        {"internal, class 3 exempt before N", true, "10.9.9.9", "0000347", 0, '3'},
        {"internal, N", true, "10.9.9.9", "0000346", -5, '2'},
        {"internal, pattern 10.5.* admits 10.5.1.20", true, "10.5.1.20", "0000348", 0, '2'},
        {"internal, pattern 10.5.* refuses 10.6.1.20", true, "10.6.1.20", "0000348", -7, '2'},
        {"internal, pattern 10.5.* refuses 10.50.1.20", true, "10.50.1.20", "0000348", -7, '2'},
        {"internal, empty pattern refuses", true, "10.5.1.20", "0000345", -7, '2'},
        {"internal, unknown account refused", true, "10.5.1.20", "0000999", -7, ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        z_->SetConnection(c.internal, c.my_ip);
        // Both outputs start with values no row expects, so the checks below fail if the call
        // leaves one of them untouched.
        std::string id = "stale";
        char acclass = 'x';
        EXPECT_EQ(z_->PreSecuOrdCheck("K583012", c.account, id, acclass), c.code);
        EXPECT_EQ(acclass, c.acclass);
        // The id and the class are filled in for a known account even when the order is refused.
        // An unknown account gives an empty id and a blank class.
        EXPECT_EQ(id, c.account == "0000999" ? "" : "A123456789");
    }
    z_->SetConnection(false, "10.1.1.1");
    // The futures pre-check refuses an unknown account with -4 even from outside, where the
    // securities one returns 0. The cast reads the low 16 bits as signed, so 0xFFFC is -4.
    EXPECT_EQ(static_cast<int16_t>(z_->PreOrderCheck("K583012", "0000999", PE_OPEN)), -4);
    EXPECT_EQ(static_cast<int16_t>(z_->PreOrderCheck("K583012", "0000346", PE_OPEN)), 0);
    z_->SetConnection(true, "10.1.1.1");
    EXPECT_EQ(static_cast<int16_t>(z_->PreOrderCheck("K583012", "0000346", PE_OPEN)), -5);
    EXPECT_EQ(static_cast<int16_t>(z_->PreOrderCheck("K583012", "0000347", PE_OPEN)), -5);  // no class exemption
}

TEST(OrderChecks, InternalAddressPatternsOnWholeOctets) {
    struct Case {
        std::string pattern, my_ip;
        bool admitted;
    };
    // The row with a NUL inside gives its length, 13, because a string built from the literal
    // alone would end at the NUL and the characters behind it would never reach the check.
    const Case cases[] = {
        {"*", "172.16.0.1", true},
        {"10.5.*", "10.5.1.20", true},
        {"10.5.*", "10.50.1.20", false},
        {"10.5*", "10.50.1.20", false},
        {"10.5*", "10.5.7.7", true},
        {"192.168.1.10", "192.168.1.10", true},
        {"192.168.1.10", "192.0.0.1", false},  // no longer a substring match on the first octet
        {"192.168.1.10", "19.1.1.1", false},
        {"192.168.1.10", "192.168.1.100", false},
        {"192.168", "192.168.3.4", true},
        {"192.168   ", "192.168.3.4", true},  // blank padding of the field
        {std::string("10.1.\0garbage", 13), "10.1.2.3", true},  // the pattern ends at NUL
        {"", "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.my_ip);
        // The login row's pattern field: 15 characters, NUL after a shorter pattern.
        std::string field(15, '\0');
        // The field keeps its 15 characters whatever the pattern's length: as many are overwritten
        // as are put in. "10.5.*" fills six and leaves nine NULs, and a pattern longer than 15
        // would be cut.
        field.replace(0, std::min<std::size_t>(15, c.pattern.size()), c.pattern.substr(0, 15));
        EXPECT_EQ(ordercheck::InternalAddressMatches(field, c.my_ip), c.admitted);
    }
}
