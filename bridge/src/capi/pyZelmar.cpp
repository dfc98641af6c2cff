// The C interface of the trade bridge: 46 functions for the kit's Python layer. Each takes the handle (the
// adapter), maps integer codes to the order and query enumerations, supplies the defaults of one-character
// arguments and forwards to the adapter.
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>

#include "DebugLog.h"
#include "pyZelmar.h"
#include "qorZelmar.h"

namespace {

// First character of a one-character argument; def when the text is null or empty.
inline char FirstOr(const char* s, char def) { return (s && s[0] != '\0') ? s[0] : def; }

// The cast back from void* is exact because pyZelmar_New hands out the qorZelmar pointer itself.
// If it returned a DataListener pointer as void* instead, this static_cast would not adjust the
// address. The handle must therefore come from pyZelmar_New and must not have been deleted; a null
// handle is not caught here.
inline qorZelmar* H(void* handle) { return static_cast<qorZelmar*>(handle); }

}  // namespace

extern "C" {

// ---- connection, login and set-up ------------------------------------------------------------------------

ZELMAR_EXPORT void pyZelmar_SetDebugMode(int) {}

// The caller owns the returned handle and ends it with pyZelmar_Delete. A binding has to declare
// the result as a pointer: Python's ctypes, for one, takes an undeclared result as a C int, which
// would cut a 64-bit address to its low 32 bits.
ZELMAR_EXPORT void* pyZelmar_New(const char* iid) {
    DebugTrace(nullptr);
    // A null iid becomes an empty text, so the constructor always receives a readable C string.
    return new qorZelmar(iid ? iid : "");
}

// Calls the static member with the pointer as an argument rather than a method on the object,
// since the object may already be gone when the call returns. After ZL_DELETE_REFUSED the handle
// is still alive and has to be deleted later from outside its own callbacks. After ZL_DELETE_DONE
// it must not be passed to any function here again, even if another thread is still to free it.
ZELMAR_EXPORT int pyZelmar_Delete(void* handle) { return qorZelmar::Delete(H(handle)); }

// Set the callbacks before pyZelmar_Connect: a text whose callback is null is dropped, not kept
// for later. They run on the receive and heartbeat threads, not on the thread that registers them,
// so the function objects behind the pointers must stay alive as long as the handle can call them.
// The adapter holds five separate atomics, so replacing callbacks on a live connection is not one
// atomic step for all five.
ZELMAR_EXPORT void pyZelmar_SetCallbackFunction(void* handle, StatusChangedCallback sccb, OrderPendingCallback opcb,
                                                OrderReportCallback orcb, ExecReportCallback ercb,
                                                QueryResultCallback qrcb) {
    H(handle)->SetCallbackFunction(sccb, opcb, orcb, ercb, qrcb);
}

ZELMAR_EXPORT void* pyZelmar_GetSenderPtr(void* handle) { return H(handle)->GetSenderPtr(); }

ZELMAR_EXPORT void pyZelmar_SetCA_PFX(void* handle, const char* apfx) { H(handle)->SetCA_PFX(apfx); }

ZELMAR_EXPORT void pyZelmar_SetCA_PW(void* handle, const char* apw) { H(handle)->SetCA_PW(apw); }

ZELMAR_EXPORT void pyZelmar_SetStrategyName(void* handle, const char* exename) {
    H(handle)->SetStrategyName(exename);
}

ZELMAR_EXPORT void pyZelmar_KeepPushClientData(void* handle, int enabled) { H(handle)->KeepPushClientData(enabled); }

// Returns no result, so the caller cannot tell from this call alone whether the connection came
// up. Port is 16 bits wide: a C caller passing 65537 would reach port 1, so the range 0 to 65535
// has to be kept on the caller's side.
ZELMAR_EXPORT void pyZelmar_Connect(void* handle, const char* Host, unsigned short Port, const char* AppName) {
    H(handle)->Connect(Host, Port, AppName);
}

// Like pyZelmar_Connect it gives no result. pyZelmar_GetAccounts has accounts to show only after a
// login; until then its text is the empty array.
ZELMAR_EXPORT void pyZelmar_Login(void* handle, const char* ID, const char* Password) {
    H(handle)->Login(ID, Password);
}

ZELMAR_EXPORT void pyZelmar_Logout(void* handle) { H(handle)->Logout(); }

// The text belongs to the handle, so the caller must not free it. Copy it before calling this
// function again on the same thread: after p = GetAccounts and q = GetAccounts, p may no longer be
// read. Copy it before pyZelmar_Delete as well.
ZELMAR_EXPORT const char* pyZelmar_GetAccounts(void* handle) { return H(handle)->GetAccounts(); }

// The same ownership as for pyZelmar_GetAccounts applies, but the two functions' texts do not end
// each other. Asking for code 5 and then code 6 on one thread ends the text of code 5, while an
// account text fetched earlier stays valid.
ZELMAR_EXPORT const char* pyZelmar_GetOrderErrMsg(void* handle, int code) {
    return H(handle)->GetErrorMessage(code);
}

// The result is 64 bits wide and has the type of the RequestId argument of the order functions, so
// a binding must declare both as unsigned 64-bit to keep the upper half.
ZELMAR_EXPORT uint64_t pyZelmar_RetriveRequestID(void* handle) { return H(handle)->RetriveRequestID(); }

ZELMAR_EXPORT void pyZelmar_RetriveSecProduct(void* handle) { H(handle)->RetriveSecProduct(); }

ZELMAR_EXPORT void pyZelmar_RetrieveFProduct(void* handle) { H(handle)->RetrieveFProduct(); }

// ---- orders ----------------------------------------------------------------------------------------------

ZELMAR_EXPORT uint64_t pyZelmar_SecurityOrder(void* handle, uint64_t RequestId, int ordtype, int ordlot, int ordclass,
                                              const char* BrokerId, const char* Account, const char* stockid,
                                              const char* bs, int qty, const char* Price, int PF,
                                              const char* subAccount, const char* AgentID, const char* OrderNo,
                                              int TIF) {
    // PF is the price flag here and goes through IntToSPF. In pyZelmar_Order and the futures
    // orders the name PF stands for the position effect and goes through IntToPE, so this mapping
    // must not be copied from one to the other.
    return H(handle)->SecurityOrder(RequestId, qorZelmar::IntToSOT(ordtype), qorZelmar::IntToSL(ordlot),
                                    qorZelmar::IntToSC(ordclass), BrokerId, Account, stockid,
                                    qorZelmar::StrToSF(bs), qty, Price, qorZelmar::IntToSPF(PF), subAccount,
                                    AgentID, OrderNo, qorZelmar::IntToTIF(TIF));
}

// Takes a market, a currency and afterqty where pyZelmar_SecurityOrder takes lot, class, price
// flag and time in force, so the two argument lists cannot be exchanged. In this one OrderNo comes
// before Cnt.
ZELMAR_EXPORT uint64_t pyZelmar_SecuritySubOrder(void* handle, uint64_t RequestId, int ordtype, const char* BrokerId,
                                                 const char* Account, int smarket, const char* stockid,
                                                 const char* bs, int qty, const char* Price, int curr,
                                                 const char* OrderNo, const char* Cnt, int afterqty) {
    // ordtype uses the same converter as pyZelmar_SecurityOrder, so one code means the same order
    // type in both. The side is mapped from text, market and currency from integer codes; afterqty
    // goes on unchanged.
    return H(handle)->SecuritySubOrder(RequestId, qorZelmar::IntToSOT(ordtype), BrokerId, Account,
                                       qorZelmar::IntToSSM(smarket), stockid, qorZelmar::StrToSF(bs), qty, Price,
                                       qorZelmar::IntToSSC(curr), OrderNo, Cnt, afterqty);
}

// marketFlag comes before RequestId here, while both futures order functions take RequestId first.
// Both are plain integers at the C boundary, so a caller that mixes up the order gets no type
// error.
ZELMAR_EXPORT uint64_t pyZelmar_Order(void* handle, int orderType, int marketFlag, uint64_t RequestId,
                                      const char* BrokerId, const char* Account, const char* SubAccount,
                                      const char* Symbol, const char* BS, int priceFlag, const char* Price, int TIF,
                                      int Qty, int PF, int officeFlag, const char* WebID, const char* Cnt,
                                      const char* OrderNo) {
    // Two similar names meet in this call: priceFlag goes through IntToPF, and PF goes through
    // IntToPE. The enumeration types of the adapter's parameters let the compiler catch a
    // converter used in the wrong place.
    return H(handle)->Order(qorZelmar::IntToOType(orderType), qorZelmar::IntToMF(marketFlag), RequestId, BrokerId,
                            Account, SubAccount, Symbol, qorZelmar::StrToSF(BS), qorZelmar::IntToPF(priceFlag),
                            Price, qorZelmar::IntToTIF(TIF), Qty, qorZelmar::IntToPE(PF),
                            qorZelmar::IntToOF(officeFlag), WebID, Cnt, OrderNo);
}

// C has no overloading, so the adapter's two FOrder overloads need two exported names. This one
// reaches the 29-argument overload, for an order without a second leg.
ZELMAR_EXPORT uint64_t pyZelmar_FOrderSingle(void* handle, int OrderKind, int orderType, uint64_t RequestId,
                                             int marketFlag, const char* BrokerID, const char* Account,
                                             const char* AE, const char* EXCHANGE, const char* Symbol,
                                             const char* ComYM, const char* StrikePrice, const char* CP,
                                             const char* BS, int PriceFlag, const char* DayTrade, int PF, int TIF,
                                             const char* OrderPrice, const char* StopPrice, int OrderQty,
                                             const char* Idno, const char* FCM, const char* FFUT_ACCOUNT,
                                             const char* SOURCE, const char* CNT, const char* ordno,
                                             const char* TradeDate, const char* WEBID, const char* KeyIn) {
    // Goes to the standard output of the host process on each call; endl flushes, so the line is
    // written out before the order is forwarded. pyZelmar_FOrderMulti writes no such line.
    std::cout << "[pyZelmar_FOrderSingle]" << std::endl;
    // Only the first character of CP and DayTrade counts: "C" and "Call" both give 'C'. A null or
    // empty CP becomes 'F', and a null or empty DayTrade becomes 'N'. The character itself is not
    // checked here, so "x" is passed on as 'x'.
    return H(handle)->FOrder(qorZelmar::IntToOKind(OrderKind), qorZelmar::IntToOType(orderType), RequestId,
                             qorZelmar::IntToMF(marketFlag), BrokerID, Account, AE, EXCHANGE, Symbol, ComYM,
                             StrikePrice, FirstOr(CP, 'F'), qorZelmar::StrToSF(BS), qorZelmar::IntToPF(PriceFlag),
                             FirstOr(DayTrade, 'N'), qorZelmar::IntToPE(PF), qorZelmar::IntToTIF(TIF), OrderPrice,
                             StopPrice, OrderQty, Idno, FCM, FFUT_ACCOUNT, SOURCE, CNT, ordno, TradeDate, WEBID,
                             KeyIn);
}

// Takes the arguments of pyZelmar_FOrderSingle in the same order, followed by six for the second
// leg. A new argument common to both forms has to go in before MLEG in both functions and in both
// FOrder overloads.
ZELMAR_EXPORT uint64_t pyZelmar_FOrderMulti(void* handle, int OrderKind, int orderType, uint64_t RequestId,
                                            int marketFlag, const char* BrokerID, const char* Account,
                                            const char* AE, const char* EXCHANGE, const char* Symbol,
                                            const char* ComYM, const char* StrikePrice, const char* CP,
                                            const char* BS, int PriceFlag, const char* DayTrade, int PF, int TIF,
                                            const char* OrderPrice, const char* StopPrice, int OrderQty,
                                            const char* Idno, const char* FCM, const char* FFUT_ACCOUNT,
                                            const char* SOURCE, const char* CNT, const char* ordno,
                                            const char* TradeDate, const char* WEBID, const char* KeyIn,
                                            const char* MLEG, const char* Symbol2, const char* BS2,
                                            const char* ComYM2, const char* StrikePrice2, const char* CP2) {
    // The six trailing arguments select the 35-argument overload; without them the call would
    // still compile and send a single-leg order. A null or empty MLEG becomes 'Y', and CP2 falls
    // back to 'F' like CP. The second leg has its own side, symbol, month and strike, but shares
    // price, quantity and the flags with the first.
    return H(handle)->FOrder(qorZelmar::IntToOKind(OrderKind), qorZelmar::IntToOType(orderType), RequestId,
                             qorZelmar::IntToMF(marketFlag), BrokerID, Account, AE, EXCHANGE, Symbol, ComYM,
                             StrikePrice, FirstOr(CP, 'F'), qorZelmar::StrToSF(BS), qorZelmar::IntToPF(PriceFlag),
                             FirstOr(DayTrade, 'N'), qorZelmar::IntToPE(PF), qorZelmar::IntToTIF(TIF), OrderPrice,
                             StopPrice, OrderQty, Idno, FCM, FFUT_ACCOUNT, SOURCE, CNT, ordno, TradeDate, WEBID,
                             KeyIn, FirstOr(MLEG, 'Y'), Symbol2, qorZelmar::StrToSF(BS2), ComYM2, StrikePrice2,
                             FirstOr(CP2, 'F'));
}

// ---- report recovery -------------------------------------------------------------------------------------

ZELMAR_EXPORT void pyZelmar_ReceiveReport(void* handle, const char* aBrokerID, const char* aAccount) {
    H(handle)->ReceiveReport(aBrokerID, aAccount);
}

// isMulti is a C++ bool, not an int as the other switches of this interface are, so a binding must
// declare it as bool.
ZELMAR_EXPORT void pyZelmar_ReceiveFReport(void* handle, const char* aBrokerID, const char* aAccount,
                                           const char* Trader, bool isMulti) {
    H(handle)->ReceiveFReport(aBrokerID, aAccount, Trader, isMulti);
}

ZELMAR_EXPORT void pyZelmar_ReceiveSReport(void* handle, const char* aBrokerID, const char* aAccount) {
    H(handle)->ReceiveSReport(aBrokerID, aAccount);
}

// ---- futures account queries -----------------------------------------------------------------------------

ZELMAR_EXPORT void pyZelmar_RetrivePositionSum(void* handle, const char* aMType, const char* aBrokerID,
                                               const char* aAccount, const char* aGroup, const char* aTrader) {
    // A null or empty aMType becomes 'I', as in all six futures account queries here. Of a longer
    // text only the first character is used.
    H(handle)->RetrivePositionSum(FirstOr(aMType, 'I'), aBrokerID, aAccount, aGroup, aTrader);
}

ZELMAR_EXPORT void pyZelmar_RetrivePositionDetail(void* handle, const char* aMType, const char* aBrokerID,
                                                  const char* aAccount, const char* aGroup, const char* aTrader) {
    H(handle)->RetrivePositionDetail(FirstOr(aMType, 'I'), aBrokerID, aAccount, aGroup, aTrader);
}

ZELMAR_EXPORT void pyZelmar_RetriveFMargin(void* handle, const char* aMType, const char* aBrokerID,
                                           const char* aAccount, const char* aGroup, const char* aTrader) {
    H(handle)->RetriveFMargin(FirstOr(aMType, 'I'), aBrokerID, aAccount, aGroup, aTrader);
}

// Same arguments and the same 'I' default as pyZelmar_RetriveFMargin; only the adapter method
// differs.
ZELMAR_EXPORT void pyZelmar_RetriveFMargin_EX(void* handle, const char* aMType, const char* aBrokerID,
                                              const char* aAccount, const char* aGroup, const char* aTrader) {
    H(handle)->RetriveFMargin_EX(FirstOr(aMType, 'I'), aBrokerID, aAccount, aGroup, aTrader);
}

// aTrader directly follows the account and aGroup comes last, whereas the position and margin
// queries above take aGroup before aTrader. All of these are const char*, so the compiler does not
// notice if the two are swapped.
ZELMAR_EXPORT long pyZelmar_RetriveCOVER(void* handle, const char* aMType, const char* aBrokerID,
                                         const char* aAccount, const char* aTrader, const char* aComID,
                                         const char* aComYM, const char* aStrikePrice, const char* aCP,
                                         const char* aExchange, const char* aGroup) {
    // A missing aCP becomes a blank here, not the 'F' the futures orders use: a null aCP gives '
    // ', "P" gives 'P'. The two defaults must be kept apart.
    return H(handle)->RetriveCOVER(FirstOr(aMType, 'I'), aBrokerID, aAccount, aTrader, aComID, aComYM,
                                   aStrikePrice, FirstOr(aCP, ' '), aExchange, aGroup);
}

// aRequestID sits between aExchange and aGroup, so the argument list is not that of
// pyZelmar_RetriveCOVER with one more at the end. The caller supplies the id, and it is forwarded
// unchanged.
ZELMAR_EXPORT long pyZelmar_RetriveCOVERDetail(void* handle, const char* aMType, const char* aBrokerID,
                                               const char* aAccount, const char* aTrader, const char* aComID,
                                               const char* aComYM, const char* aStrikePrice, const char* aCP,
                                               const char* aExchange, uint64_t aRequestID, const char* aGroup) {
    return H(handle)->RetriveCOVERDetail(FirstOr(aMType, 'I'), aBrokerID, aAccount, aTrader, aComID, aComYM,
                                         aStrikePrice, FirstOr(aCP, ' '), aExchange, aRequestID, aGroup);
}

// ---- securities account queries --------------------------------------------------------------------------

ZELMAR_EXPORT long pyZelmar_RetrieveWsSettleAmtTrial(void* handle, const char* aFType, const char* aBrokerID,
                                                     const char* aAccount, const char* aSymbol) {
    // aFType is forwarded as a whole text, unlike the one-character aMType of the futures queries:
    // no default replaces a null or empty value at this level. The same holds for the other
    // securities account queries below. Their long result is 32 bits wide on Windows and 64 bits
    // on 64-bit Linux, which a binding has to follow.
    return H(handle)->RetrieveWsSettleAmtTrial(aFType, aBrokerID, aAccount, aSymbol);
}

ZELMAR_EXPORT long pyZelmar_RetrieveWsSettleAmtDetail(void* handle, const char* aFType, const char* aBrokerID,
                                                      const char* aAccount, const char* aSymbol,
                                                      const char* aMthSeqno) {
    return H(handle)->RetrieveWsSettleAmtDetail(aFType, aBrokerID, aAccount, aSymbol, aMthSeqno);
}

ZELMAR_EXPORT long pyZelmar_RetrieveWsSettleAmt(void* handle, const char* aFType, const char* aBrokerID,
                                                const char* aAccount) {
    return H(handle)->RetrieveWsSettleAmt(aFType, aBrokerID, aAccount);
}

ZELMAR_EXPORT long pyZelmar_RetrieveWsInventory(void* handle, const char* aFType, const char* aBrokerID,
                                                const char* aAccount, const char* aSymbol, const char* aDType) {
    return H(handle)->RetrieveWsInventory(aFType, aBrokerID, aAccount, aSymbol, aDType);
}

ZELMAR_EXPORT long pyZelmar_RetrieveWsInventorySum(void* handle, const char* aFType, const char* aBrokerID,
                                                   const char* aAccount, const char* aSymbol) {
    return H(handle)->RetrieveWsInventorySum(aFType, aBrokerID, aAccount, aSymbol);
}

// The dates are passed on as texts, without being parsed or compared here, and aQDays goes along
// with them whether or not dates are given.
ZELMAR_EXPORT long pyZelmar_RetrieveWsBalanceStatement(void* handle, const char* aFType, const char* aBrokerID,
                                                       const char* aAccount, const char* aSymbol,
                                                       const char* aDType, const char* aStartDate,
                                                       const char* aEndDate, int aQDays) {
    return H(handle)->RetrieveWsBalanceStatement(aFType, aBrokerID, aAccount, aSymbol, aDType, aStartDate,
                                                 aEndDate, aQDays);
}

// The parameter list matches pyZelmar_RetrieveWsBalanceStatement type for type, so calling one in
// place of the other raises no type error; only the name decides which query is sent.
ZELMAR_EXPORT long pyZelmar_RetrieveWsRealizePL(void* handle, const char* aFType, const char* aBrokerID,
                                                const char* aAccount, const char* aSymbol, const char* aDType,
                                                const char* aStartDate, const char* aEndDate, int aQDays) {
    return H(handle)->RetrieveWsRealizePL(aFType, aBrokerID, aAccount, aSymbol, aDType, aStartDate, aEndDate,
                                          aQDays);
}

// ---- sub-brokerage and credit queries --------------------------------------------------------------------

ZELMAR_EXPORT long pyZelmar_RetrieveRcOrderReport(void* handle, const char* brokerid, const char* account,
                                                  int market) {
    // market uses the same converter as smarket in pyZelmar_SecuritySubOrder, so the code an order
    // was placed with also selects its market in the report queries.
    return H(handle)->RetrieveRcOrderReport(brokerid, account, qorZelmar::IntToSSM(market));
}

ZELMAR_EXPORT long pyZelmar_RetrieveRcMatchReportSum(void* handle, const char* brokerid, const char* account,
                                                     int market) {
    return H(handle)->RetrieveRcMatchReportSum(brokerid, account, qorZelmar::IntToSSM(market));
}

ZELMAR_EXPORT long pyZelmar_RetrieveRcMatchReportDetail(void* handle, const char* brokerid, const char* account,
                                                        int market) {
    return H(handle)->RetrieveRcMatchReportDetail(brokerid, account, qorZelmar::IntToSSM(market));
}

ZELMAR_EXPORT long pyZelmar_RetrieveRcPositionDetailReport(void* handle, const char* brokerid, const char* account) {
    return H(handle)->RetrieveRcPositionDetailReport(brokerid, account);
}

// The currency is a text here, while pyZelmar_SecuritySubOrder takes it as an integer code for
// IntToSSC; one cannot be passed for the other.
ZELMAR_EXPORT long pyZelmar_RetrieveRcCurrencyReport(void* handle, const char* brokerid, const char* account,
                                                     const char* tradecurr) {
    return H(handle)->RetrieveRcCurrencyReport(brokerid, account, tradecurr);
}

ZELMAR_EXPORT long pyZelmar_RetrieveRcStockPositionReport(void* handle, const char* brokerid, const char* account,
                                                          int market, int protype) {
    // market and protype are neighbouring ints for the caller, so swapping them goes unnoticed
    // there. Past this point they are different enumeration types, and the compiler keeps them
    // apart.
    return H(handle)->RetrieveRcStockPositionReport(brokerid, account, qorZelmar::IntToSSM(market),
                                                    qorZelmar::IntToSSPT(protype));
}

ZELMAR_EXPORT long pyZelmar_RetrieveRcDeliveryReport(void* handle, const char* brokerid, const char* account,
                                                     const char* symbol) {
    return H(handle)->RetrieveRcDeliveryReport(brokerid, account, symbol);
}

ZELMAR_EXPORT long pyZelmar_RetrieveTSECreditInfo(void* handle, const char* brkid, int type, const char* qNo) {
    // This code is mapped in place, without a converter of the adapter. Only 1 gives Stk; every
    // other value, such as 0, 2 or -1, gives Idx and is not rejected.
    return H(handle)->RetrieveTSECreditInfo(brkid, type == 1 ? Stk : Idx, qNo);
}

}  // extern "C"
