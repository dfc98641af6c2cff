/*
 * Puts a handle with C-style arguments in front of a trade object: calls go down with null strings
 * turned into empty ones, and status changes and messages come back up through registered
 * callbacks. OnData picks a parser and a converter by message number, and Deliver hands the
 * resulting text to the callback of that kind. Callback pointers are atomics, so they can be
 * replaced while messages arrive. A handle ends through Delete, which first stops new callbacks
 * and then frees it at once or on a separate thread. Texts returned directly are kept in texts_
 * for each calling thread.
 */
#include "qorZelmar.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "BridgeSettings.h"
#include "DebugLog.h"
#include "MessageTable.h"
#include "ReportSequencer.h"
#include "ReplyBody.h"

// One factory serves all handles. It keeps no list of what it built, so each handle must give back
// its own trade object in its destructor.
QORAPIFactory qorZelmar::api_factory;

namespace {

// Null text arguments count as empty texts.
inline std::string S(const char* p) { return p ? std::string(p) : std::string(); }

// Handles that Delete handed to a thread of their own and that are not freed yet. Never destroyed: such a
// thread may still run while the process ends.
struct HandOver {
    // Guards pending; cv is notified after each decrease so that WaitHandedOver can test it again.
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;

    // The first caller builds the object, and others arriving at the same moment wait for it.
    static HandOver& Get() {
        static HandOver* h = new HandOver;
        return *h;
    }
    // Frees handle on a thread of its own (its destructor waits for its callbacks and its connection's close).
    void Free(qorZelmar* handle) {
        {
            // Counted before the thread exists. If the new thread did the counting, WaitHandedOver
            // could see 0 and return while the handle was still waiting to be freed.
            std::lock_guard<std::mutex> g(mu);
            ++pending;
        }
        // The std::thread constructor throws std::system_error when no thread can be started;
        // pending has already been raised by then, so both branches must end in exactly one Done.
        try {
            // Detached, so the caller does not wait for the destructor. Capturing this is sound
            // because the HandOver object is never destroyed.
            std::thread([this, handle] {
                delete handle;
                Done();
            }).detach();
        } catch (const std::system_error&) {
            // On this path the caller itself waits until the destructor has finished.
            delete handle;  // no thread to be had: here, then
            Done();
        }
    }
    void Done() {
        {
            std::lock_guard<std::mutex> g(mu);
            --pending;
        }
        // Notified after the lock is released, so a woken waiter need not block on mu at once; all
        // are woken because several threads may be waiting.
        cv.notify_all();
    }
};

// v as the enumerator of that value when it lies from first to last, first otherwise.
template <class E>
E EnumOrFirst(int v, E first, E last) {
    // With first 0 and last 3, a v of 2 gives the enumerator of value 2, while -1 and 4 both give
    // first. The values from first to last must have no gaps, as a number inside a gap would be
    // cast as it stands.
    return (v >= first && v <= last) ? static_cast<E>(v) : first;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// life cycle

qorZelmar::qorZelmar(const char* iid) {
    // The handle owns this object until its destructor; "./" makes the working directory the log
    // folder.
    zelmar_api = api_factory.GetZelmar("./", iid ? iid : "");
    if (zelmar_api) {
        // These settings are made in the constructor, so they are in place before a caller can
        // reach Connect.
        zelmar_api->SetFlag(1);
        zelmar_api->IsUseLog(true);
        zelmar_api->SetAutoSubReport_F(true);
        zelmar_api->SetAutoSubReport_S(true);
    }
}

// The pointer is cleared only after Destroy. RunCallback treats a null zelmar_api as leave to
// invoke, so clearing it first would let a late notification past the Stopped check.
qorZelmar::~qorZelmar() {
    if (zelmar_api) api_factory.Destroy(zelmar_api);
    zelmar_api = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// caller side

template <class F>
void qorZelmar::RunCallback(F&& invoke) {
    // Every callback runs inside a notification of the trade object, which its sequencer counts before this
    // check: Delete either sees the callback running or the callback sees Delete.
    if (!zelmar_api || !zelmar_api->Notifications().Stopped()) invoke();
}

void qorZelmar::OnStatus(void*, EnumStatus status, char*) {
    // A status outside the range from cs_disconnect to cs_logon_fail is dropped without a
    // callback.
    if (status < cs_disconnect || status > cs_logon_fail) return;
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // SetCallbackFunction replaces it in between.
    StatusChangedCallback cb = statusCB.load();
    if (!cb) return;
    // RunCallback skips the call once Delete has begun to stop the handle. The callback gets the
    // handle itself as its first argument.
    RunCallback([&] { cb(this, static_cast<int>(status)); });
}

// ZL_DELETE_DONE means the caller has given the handle up, not that its memory is already free: it
// may still be waiting in HandOver. Only ZL_DELETE_REFUSED leaves the handle with the caller.
int qorZelmar::Delete(qorZelmar* handle) {
    if (!handle) return ZL_DELETE_DONE;
    // Without a trade object there is no sequencer to ask and no callback to wait for.
    if (!handle->zelmar_api) {
        delete handle;
        return ZL_DELETE_DONE;
    }
    // The trade object's sequencer decides who waits for the handle's callbacks (ReportSequencer.h).
    ReportSequencer& reports = handle->zelmar_api->Notifications();
    // Tested before BeginStop, so a refused call changes nothing: the handle goes on delivering
    // callbacks and can be deleted later from outside them.
    if (reports.InsideOwn()) {
        // The thread running the callback goes on using the handle once the callback returns.
        std::cout << "* [pyZelmar_Delete] refused: called inside a callback of the same handle; "
                     "delete the handle after its callback has returned"
                  << std::endl;
        return ZL_DELETE_REFUSED;
    }
    // Stopping comes before waiting; otherwise new callbacks could keep starting and the wait
    // might never find the handle idle.
    reports.BeginStop();  // no callback of the handle begins from here on
    // Inside a callback this thread waits for no other handle: not for its callbacks, nor for its close.
    const bool idle = !ReportSequencer::InsideAny() &&
                      reports.WaitIdleUntil(std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(BridgeSettingInt("bridge_send_timeout_ms", 10000)));
    // idle is false inside any callback, where the wait is skipped altogether, or when the wait
    // runs out, after 10000 ms unless the setting says otherwise. Were there a wait inside
    // callbacks, a callback of one handle deleting a second, while a callback of the second
    // deletes the first, would leave each waiting for the other.
    if (idle)
        delete handle;
    else
        HandOver::Get().Free(handle);
    return ZL_DELETE_DONE;
}

// Returns true once no handed-over handle is left and false if the timeout passes first. Handles
// that Delete freed on the calling thread are not counted here.
bool qorZelmar::WaitHandedOver(std::chrono::milliseconds timeout) {
    HandOver& h = HandOver::Get();
    std::unique_lock<std::mutex> g(h.mu);
    // The condition is tested before any waiting, so nothing pending means an immediate true.
    // While waiting, mu is released, which lets Done take it.
    return h.cv.wait_for(g, timeout, [&] { return h.pending == 0; });
}

// Each pointer is replaced on its own, so a message arriving midway may meet a mix of old and new
// callbacks. A null switches that kind off; a callback already loaded by OnStatus or Deliver still
// runs.
void qorZelmar::SetCallbackFunction(StatusChangedCallback sccb, OrderPendingCallback opcb,
                                    OrderReportCallback orcb, ExecReportCallback ercb,
                                    QueryResultCallback qrcb) {
    statusCB.store(sccb);
    orderPendingCB.store(opcb);
    orderReportCB.store(orcb);
    execReportCB.store(ercb);
    queryResultCB.store(qrcb);
}

// The same pointer that callbacks receive as their first argument, so a caller can match a
// callback to its handle.
void* qorZelmar::GetSenderPtr() { return this; }

// The characters must outlast this call, so the text is stored in texts_ rather than in a local.
// Its kind has its own slot, so a later GetAccounts does not replace it.
const char* qorZelmar::GetErrorMessage(int code) {
    return texts_.Keep(ReturnedTexts::kErrorMessage, zelmar_api->GetErrorMessage(code));
}

namespace {

std::string AccountsJson(const std::vector<Account>& accounts) {
    // Created as an array, so having no accounts gives "[]" and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const Account& a : accounts) {
        nlohmann::json item = nlohmann::json::object();
        item["broker_id"] = a.broker_id;
        item["account"] = a.account;
        // The flag is a single char, which the JSON library would store as a number: 'A' would
        // come out as 65. A one-character string keeps it as "A".
        item["account_flag"] = std::string(1, a.account_flag);
        list.push_back(std::move(item));
    }
    // Building the list does not check the encoding; dump does, and throws on invalid UTF-8, so
    // the try is needed only here.
    try {
        return list.dump();
    } catch (const nlohmann::json::exception& e) {
        // A text that is not valid UTF-8: no partial list, an empty one.
        std::cout << "Convert accounts to JSON fail! " << e.what() << std::endl;
        // Still an array, so a reader that loops over the result needs no special case.
        return "[]";
    }
}

}  // namespace

// The JSON is made from the copy, and made before Keep takes the process-wide lock, so neither
// lock is held during the conversion.
const char* qorZelmar::GetAccounts() {
    // The receive thread fills the list when a login reply arrives: a copy taken under the trade object's lock.
    return texts_.Keep(ReturnedTexts::kAccounts, AccountsJson(zelmar_api->GetAccountsCopy()));
}

// Passing this makes the handle the receiver of OnStatus and OnData, so it must stay alive as long
// as the trade object can notify it; Delete and the destructor see to that.
void qorZelmar::Connect(const char* Host, unsigned short Port, const char* AppName) {
    zelmar_api->InitializeAndConnect(S(Host), Port, S(AppName), this);
}

void qorZelmar::Login(const char* ID, const char* Password) { zelmar_api->Login(S(ID), S(Password)); }

void qorZelmar::Logout() { zelmar_api->Logout(); }

void qorZelmar::SetCA_PFX(const char* apfx) { zelmar_api->SetCA_PFX(S(apfx)); }
void qorZelmar::SetCA_PW(const char* apw) { zelmar_api->SetCA_PW(S(apw)); }
void qorZelmar::SetStrategyName(const char* exename) { zelmar_api->SetStrategyName(S(exename)); }
void qorZelmar::KeepPushClientData(int enabled) { zelmar_api->KeepPushClientData(enabled); }

void qorZelmar::SubscribeReport(const char* b, const char* a) { zelmar_api->SubscribeReport(S(b), S(a)); }
void qorZelmar::UnsubscribeReport(const char* b, const char* a) { zelmar_api->UnsubscribeReport(S(b), S(a)); }
void qorZelmar::RecoverReport(const char* b, const char* a) { zelmar_api->RecoverReport(S(b), S(a)); }
void qorZelmar::ReceiveReport(const char* b, const char* a) { zelmar_api->ReceiveReport(S(b), S(a)); }
void qorZelmar::ReceiveSReport(const char* b, const char* a) { zelmar_api->ReceiveSReport(S(b), S(a)); }

void qorZelmar::ReceiveFReport(const char* b, const char* a, const char* Trader, bool isMulti) {
    // A null and an empty Trader mean the same: the overload without a trader is called, instead
    // of passing an empty one on.
    if (!Trader || Trader[0] == '\0') {
        zelmar_api->ReceiveFReport(S(b), S(a), isMulti);
    } else {
        zelmar_api->ReceiveFReport(S(b), S(a), S(Trader), isMulti);
    }
}

uint64_t qorZelmar::RetriveRequestID() { return zelmar_api->RetriveRequestID(); }

uint64_t qorZelmar::SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                                  Security_Class ordclass, const char* BrokerId, const char* Account,
                                  const char* stockid, SIDE_FLAG bs, int qty, const char* Price,
                                  Security_PriceFlag PF, const char* subAccount, const char* AgentID,
                                  const char* OrderNo, TIME_IN_FORCE TIF) {
    // S copies each text, so the caller's buffers are read only during this call. PF is a price
    // flag here, whereas in Order and FOrder PF is the position effect.
    return zelmar_api->SecurityOrder(RequestId, ordtype, ordlot, ordclass, S(BrokerId), S(Account), S(stockid),
                                     bs, qty, S(Price), PF, S(subAccount), S(AgentID), S(OrderNo), TIF);
}

uint64_t qorZelmar::SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype, const char* BrokerId,
                                     const char* Account, Security_Sub_Market smarket, const char* stockid,
                                     SIDE_FLAG bs, int qty, const char* Price, Security_Sub_Currency curr,
                                     const char* OrderNo, const char* Cnt, int afterqty) {
    return zelmar_api->SecuritySubOrder(RequestId, ordtype, S(BrokerId), S(Account), smarket, S(stockid), bs, qty,
                                        S(Price), curr, S(OrderNo), S(Cnt), afterqty);
}

// The market flag comes before RequestId here, but after it in FOrder; keep the two orders apart
// when changing either.
uint64_t qorZelmar::Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId, const char* BrokerId,
                          const char* Account, const char* SubAccount, const char* Symbol, SIDE_FLAG BS,
                          PRICE_FLAG priceFlag, const char* Price, TIME_IN_FORCE TIF, int Qty, POSITION_EFFECT PF,
                          OFFICE_FLAG officeFlag, const char* WebID, const char* Cnt, const char* OrderNo) {
    return zelmar_api->Order(orderType, marketFlag, RequestId, S(BrokerId), S(Account), S(SubAccount), S(Symbol),
                             BS, priceFlag, S(Price), TIF, Qty, PF, officeFlag, S(WebID), S(Cnt), S(OrderNo));
}

// Many neighbouring parameters are plain text pointers, so two swapped arguments would still
// compile; the order must be kept by hand through to the trade object's call.
uint64_t qorZelmar::FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                           const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE,
                           const char* Symbol, const char* ComYM, const char* StrikePrice, char CP, SIDE_FLAG BS,
                           PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF, TIME_IN_FORCE TIF,
                           const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno,
                           const char* FCM, const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT,
                           const char* ordno, const char* TradeDate, const char* WEBID, const char* KeyIn) {
    return zelmar_api->FOrder(OrderKind, orderType, RequestId, marketFlag, S(BrokerID), S(Account), S(AE),
                              S(EXCHANGE), S(Symbol), S(ComYM), S(StrikePrice), CP, BS, PriceFlag, DayTrade, PF,
                              TIF, S(OrderPrice), S(StopPrice), OrderQty, S(Idno), S(FCM), S(FFUT_ACCOUNT),
                              S(SOURCE), S(CNT), S(ordno), S(TradeDate), S(WEBID), S(KeyIn));
}

// The first 29 arguments are those of the other FOrder; the six from MLEG on add a second symbol
// with its own side, month, strike and CP. The number of arguments selects the overload.
uint64_t qorZelmar::FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                           const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE,
                           const char* Symbol, const char* ComYM, const char* StrikePrice, char CP, SIDE_FLAG BS,
                           PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF, TIME_IN_FORCE TIF,
                           const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno,
                           const char* FCM, const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT,
                           const char* ordno, const char* TradeDate, const char* WEBID, const char* KeyIn,
                           char MLEG, const char* Symbol2, SIDE_FLAG BS2, const char* ComYM2,
                           const char* StrikePrice2, char CP2) {
    return zelmar_api->FOrder(OrderKind, orderType, RequestId, marketFlag, S(BrokerID), S(Account), S(AE),
                              S(EXCHANGE), S(Symbol), S(ComYM), S(StrikePrice), CP, BS, PriceFlag, DayTrade, PF,
                              TIF, S(OrderPrice), S(StopPrice), OrderQty, S(Idno), S(FCM), S(FFUT_ACCOUNT),
                              S(SOURCE), S(CNT), S(ordno), S(TradeDate), S(WEBID), S(KeyIn), MLEG, S(Symbol2),
                              BS2, S(ComYM2), S(StrikePrice2), CP2);
}

void qorZelmar::RetrivePositionSum(char m, const char* b, const char* a, const char* g, const char* t) {
    zelmar_api->RetrivePositionSum(m, S(b), S(a), S(g), S(t));
}
void qorZelmar::RetrivePositionDetail(char m, const char* b, const char* a, const char* g, const char* t) {
    zelmar_api->RetrivePositionDetail(m, S(b), S(a), S(g), S(t));
}
void qorZelmar::RetriveFMargin(char m, const char* b, const char* a, const char* g, const char* t) {
    zelmar_api->RetriveFMargin(m, S(b), S(a), S(g), S(t));
}
void qorZelmar::RetriveFMargin_EX(char m, const char* b, const char* a, const char* g, const char* t) {
    zelmar_api->RetriveFMargin_EX(m, S(b), S(a), S(g), S(t));
}

long qorZelmar::RetriveCOVER(char aMType, const char* aBrokerID, const char* aAccount, const char* aTrader,
                             const char* aComID, const char* aComYM, const char* aStrikePrice, char aCP,
                             const char* aExchange, const char* aGroup) {
    return zelmar_api->RetriveCOVER(aMType, S(aBrokerID), S(aAccount), S(aTrader), S(aComID), S(aComYM),
                                    S(aStrikePrice), aCP, S(aExchange), S(aGroup));
}

// Unlike RetriveCOVER, this takes a request id, and it sits between the exchange and the group.
long qorZelmar::RetriveCOVERDetail(char aMType, const char* aBrokerID, const char* aAccount, const char* aTrader,
                                   const char* aComID, const char* aComYM, const char* aStrikePrice, char aCP,
                                   const char* aExchange, uint64_t aRequestID, const char* aGroup) {
    return zelmar_api->RetriveCOVERDetail(aMType, S(aBrokerID), S(aAccount), S(aTrader), S(aComID), S(aComYM),
                                          S(aStrikePrice), aCP, S(aExchange), aRequestID, S(aGroup));
}

long qorZelmar::RetrieveWsSettleAmtTrial(const char* f, const char* b, const char* a, const char* s) {
    return zelmar_api->RetrieveWsSettleAmtTrial(S(f), S(b), S(a), S(s));
}
long qorZelmar::RetrieveWsSettleAmtDetail(const char* f, const char* b, const char* a, const char* s,
                                          const char* m) {
    return zelmar_api->RetrieveWsSettleAmtDetail(S(f), S(b), S(a), S(s), S(m));
}
long qorZelmar::RetrieveWsSettleAmt(const char* f, const char* b, const char* a) {
    return zelmar_api->RetrieveWsSettleAmt(S(f), S(b), S(a));
}
long qorZelmar::RetrieveWsInventory(const char* f, const char* b, const char* a, const char* s, const char* d) {
    return zelmar_api->RetrieveWsInventory(S(f), S(b), S(a), S(s), S(d));
}
long qorZelmar::RetrieveWsInventorySum(const char* f, const char* b, const char* a, const char* s) {
    return zelmar_api->RetrieveWsInventorySum(S(f), S(b), S(a), S(s));
}
long qorZelmar::RetrieveWsBalanceStatement(const char* f, const char* b, const char* a, const char* s,
                                           const char* d, const char* sd, const char* ed, int q) {
    return zelmar_api->RetrieveWsBalanceStatement(S(f), S(b), S(a), S(s), S(d), S(sd), S(ed), q);
}
long qorZelmar::RetrieveWsRealizePL(const char* f, const char* b, const char* a, const char* s, const char* d,
                                    const char* sd, const char* ed, int q) {
    return zelmar_api->RetrieveWsRealizePL(S(f), S(b), S(a), S(s), S(d), S(sd), S(ed), q);
}
long qorZelmar::RetrieveWsFinancial(int aDT, const char* f, const char* b, const char* a, const char* s,
                                    const char* m, const char* d, const char* sd, const char* ed) {
    return zelmar_api->RetrieveWsFinancial(aDT, S(f), S(b), S(a), S(s), S(m), S(d), S(sd), S(ed));
}

long qorZelmar::RetrieveRcOrderReport(const char* b, const char* a, Security_Sub_Market m) {
    return zelmar_api->RetrieveRcOrderReport(S(b), S(a), m);
}
long qorZelmar::RetrieveRcMatchReportSum(const char* b, const char* a, Security_Sub_Market m) {
    return zelmar_api->RetrieveRcMatchReportSum(S(b), S(a), m);
}
long qorZelmar::RetrieveRcMatchReportDetail(const char* b, const char* a, Security_Sub_Market m) {
    return zelmar_api->RetrieveRcMatchReportDetail(S(b), S(a), m);
}
long qorZelmar::RetrieveRcPositionDetailReport(const char* b, const char* a) {
    return zelmar_api->RetrieveRcPositionDetailReport(S(b), S(a));
}
long qorZelmar::RetrieveRcCurrencyReport(const char* b, const char* a, const char* c) {
    return zelmar_api->RetrieveRcCurrencyReport(S(b), S(a), S(c));
}
long qorZelmar::RetrieveRcStockPositionReport(const char* b, const char* a, Security_Sub_Market m,
                                              Security_Sub_ProdTiype p) {
    return zelmar_api->RetrieveRcStockPositionReport(S(b), S(a), m, p);
}
long qorZelmar::RetrieveRcDeliveryReport(const char* b, const char* a, const char* s) {
    return zelmar_api->RetrieveRcDeliveryReport(S(b), S(a), S(s));
}
long qorZelmar::RetrieveTSECreditInfo(const char* brkid, CreditQType type, const char* qNo) {
    return zelmar_api->RetrieveTSECreditInfo(S(brkid), type, S(qNo));
}

void qorZelmar::RetriveSecProduct() { zelmar_api->RetriveSecProduct(); }
void qorZelmar::RetrieveFProduct() { zelmar_api->RetrieveFProduct(); }

// ---------------------------------------------------------------------------------------------------------
// mappers: a known code gives the enumerator of the same value, any other the first enumerator

ORDER_KIND qorZelmar::IntToOKind(int v) { return v == 1 ? OK_NOCONTROL : OK_CONTROL; }

ORDER_TYPE qorZelmar::IntToOType(int v) { return EnumOrFirst(v, OT_NEW, OT_MODIFY); }

MARKET_FLAG qorZelmar::IntToMF(int v) { return EnumOrFirst(v, MF_FUT, MF_OPT_SPREAD); }

PRICE_FLAG qorZelmar::IntToPF(int v) { return EnumOrFirst(v, PF_SPECIFIED, PF_MARKET_RANGE); }

POSITION_EFFECT qorZelmar::IntToPE(int v) { return EnumOrFirst(v, PE_OPEN, PE_AUTO); }

TIME_IN_FORCE qorZelmar::IntToTIF(int v) { return EnumOrFirst(v, TIF_ROD, TIF_FOK); }

Security_Sub_Market qorZelmar::IntToSSM(int v) { return EnumOrFirst(v, SSM_HK, SSM_JP); }

Security_Sub_ProdTiype qorZelmar::IntToSSPT(int v) { return EnumOrFirst(v, SSPT_EQTY, SSPT_DEBT); }

// Only 1 gives OF_AS400; 0, 2 and negative numbers all give OF_VANTREL.
OFFICE_FLAG qorZelmar::IntToOF(int v) { return v == 1 ? OF_AS400 : OF_VANTREL; }

Security_Sub_Currency qorZelmar::IntToSSC(int v) { return v == 1 ? SSC_MUT : SSC_TWD; }

Security_OrdType qorZelmar::IntToSOT(int v) { return EnumOrFirst(v, SOT_NEW, SOT_MODIFY_PRICE); }

// Tests the accepted values one by one instead of as a range, so a number lying between two of
// them still falls back to SP_FixedPrice. A new enumerator must be added to the cases or it will
// be mapped to the default.
Security_PriceFlag qorZelmar::IntToSPF(int v) {
    switch (v) {
        case SP_FallStopPrice:
        case SP_MarketPrice:
        case SP_UnchangePrice:
        case SP_RiseStopPrice: return static_cast<Security_PriceFlag>(v);
        default: return SP_FixedPrice;
    }
}

Security_Lot qorZelmar::IntToSL(int v) { return EnumOrFirst(v, Even_Lot, Odd_InTraday); }

// Listed singly for the same reason as in IntToSPF; SC_Ordinary itself needs no case, as the
// default returns it.
Security_Class qorZelmar::IntToSC(int v) {
    switch (v) {
        case SC_SelfMargin:
        case SC_SelfShort:
        case SC_ShortLimit:
        case SC_ShortUnLimit:
        case SC_DayMargin:
        case SC_DayShort:
        case SC_DayTrade: return static_cast<Security_Class>(v);
        default: return SC_Ordinary;
    }
}

// Only the exact text "S" sells. Null, "", "s" and "SELL" all give SF_BUY, so callers that must
// reject unknown sides have to check before calling.
SIDE_FLAG qorZelmar::StrToSF(const char* s) {
    return (s && s[0] == 'S' && s[1] == '\0') ? SF_SELL : SF_BUY;
}

// ---------------------------------------------------------------------------------------------------------
// message dispatch

namespace {
const char kTracePrefix[] = "[qorZelmar::OnData] ";

// The switch is tested first, so no text is joined while tracing is off. For message 4113 and "
// enter" the line reads "[qorZelmar::OnData] 4113 enter".
void Trace(const std::string& n, const char* what) {
    if (DebugTraceOn()) DebugTrace((kTracePrefix + n + what).c_str());
}
}  // namespace

template <class CB>
void qorZelmar::Deliver(const std::atomic<CB>& cb, const char* name, const std::string& n, unsigned short msgno,
                        const std::string& text) {
    // Tested here too, because the joined callback name would otherwise be built as an argument
    // even with tracing off.
    const bool trace = DebugTraceOn();
    if (trace) Trace(n, (std::string(" before ") + name).c_str());
    // One load serves both the null test and the call, as in OnStatus.
    CB f = cb.load();
    // The characters belong to a local of the dispatching case and are gone once it ends, so a
    // callback that needs them later must copy them.
    if (f) RunCallback([&] { f(this, static_cast<int>(msgno), text.c_str()); });
    // Written even when no callback is set or the handle is stopping, so this trace line alone
    // does not prove that a callback ran.
    if (trace) Trace(n, (std::string(" after ") + name).c_str());
}

// Turns one table entry into a case: parse, convert, deliver. It uses n, data and data_type of
// OnData, so it can expand only there. NUM must be the bare number because it is pasted: 4113
// calls Proc_4113. The braces keep rec and text local, letting every case reuse the names.
#define ZL_DISPATCH(NUM, RECORD, PARSER, CONVERTER, KIND, ...)      \
    case NUM: {                                                      \
        Trace(n, " Zelmar::Proc_" #NUM);                             \
        auto rec = zelmar_api->Proc_##NUM(data);                     \
        Trace(n, " " #CONVERTER);                                    \
        std::string text = CONVERTER(rec);                           \
        Deliver(ZL_CALLBACK_##KIND, ZL_CALLBACK_NAME_##KIND, n, data_type, text); \
        break;                                                       \
    }

// For messages without a Proc_ step: the converter reads the reply bytes itself, with the length
// that ReplyBodyLength derives from the same data.
#define ZL_DISPATCH_RAW(NUM, CONVERTER, KIND, LOGGED)                \
    case NUM: {                                                      \
        Trace(n, " " #CONVERTER);                                    \
        std::string text = CONVERTER(data, ReplyBodyLength(data));   \
        Deliver(ZL_CALLBACK_##KIND, ZL_CALLBACK_NAME_##KIND, n, data_type, text); \
        break;                                                       \
    }

// The callback of each callback kind of the message table, and its name in the trace.
#define ZL_CALLBACK_OrderPending orderPendingCB
// The dispatch macros paste the kind onto two prefixes, so a new kind needs both definitions:
// OrderReport gives orderReportCB here and its quoted name below.
#define ZL_CALLBACK_OrderReport orderReportCB
#define ZL_CALLBACK_ExecReport execReportCB
#define ZL_CALLBACK_QueryResult queryResultCB
#define ZL_CALLBACK_NAME_OrderPending "orderPendingCB"
#define ZL_CALLBACK_NAME_OrderReport "orderReportCB"
#define ZL_CALLBACK_NAME_ExecReport "execReportCB"
#define ZL_CALLBACK_NAME_QueryResult "queryResultCB"

// Parsing, conversion and the callback all run on the notifying thread before this returns, so a
// slow callback delays that thread.
void qorZelmar::OnData(void*, unsigned short data_type, char* data) {
    const std::string n = std::to_string(data_type);
    // Through the C library's buffer: flushed at each line end on a terminal, in blocks otherwise.
    std::cout << kTracePrefix << n << '\n';
    Trace(n, " enter");
    // With null data or no trade object the message is still logged and traced, but nothing is
    // parsed or delivered.
    if (data && zelmar_api) {
        // The four tables share one switch, so a number entered twice fails to compile as a
        // duplicate case.
        switch (data_type) {
            ZELMAR_ORDER_MESSAGES(ZL_DISPATCH)
            ZELMAR_FUTURES_MESSAGES(ZL_DISPATCH)
            ZELMAR_QUERY_MESSAGES(ZL_DISPATCH)
            ZELMAR_RAW_MESSAGES(ZL_DISPATCH_RAW)
            default:
                // A number in none of the tables reaches no callback; only the log and trace lines
                // show that it arrived.
                break;
        }
    }
    Trace(n, " leave");
}

#undef ZL_DISPATCH
#undef ZL_DISPATCH_RAW
