// The adapter behind each handle of the C interface: owns one trade object, keeps the caller's five
// callbacks, forwards calls to the trade object and turns every known server message into JSON text.
#ifndef ZELMAR_QORZELMAR_H
#define ZELMAR_QORZELMAR_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FunctionInterface.h"
#include "MessageTable.h"
#include "QORAPIFactory.h"
#include "ReturnedTexts.h"
#include "pyZelmar.h"


struct qorZelmarTestPeer;  // unit tests reach the converters through it

class qorZelmar final : public DataListener {
public:
    explicit qorZelmar(const char* iid);
    ~qorZelmar();
    qorZelmar(const qorZelmar&) = delete;
    qorZelmar& operator=(const qorZelmar&) = delete;

    // ---- DataListener ----
    void OnData(void* sender, unsigned short data_type, char* data) override;
    void OnStatus(void* sender, EnumStatus status, char* info) override;

    // ---- caller side ----
    void SetCallbackFunction(StatusChangedCallback sccb, OrderPendingCallback opcb, OrderReportCallback orcb,
                             ExecReportCallback ercb, QueryResultCallback qrcb);
    void* GetSenderPtr();
    // The texts of GetErrorMessage and GetAccounts are the calling thread's own (see ReturnedTexts): valid until
    // that thread calls the same function of this handle again, until the handle is destroyed, or until the
    // thread ends.
    // The error table's text for code ("" when it has none).
    const char* GetErrorMessage(int code);
    // The login's accounts as a JSON array ("[]" before a login).
    const char* GetAccounts();
    // Threads that keep a text of this handle (for tests).
    std::size_t TextThreads() const { return texts_.ThreadCount(); }
    // pyZelmar_Delete: ZL_DELETE_REFUSED inside one of handle's own callbacks on the calling thread (nothing
    // changes). Otherwise no callback of handle begins from here on and its connection ends; handle is freed
    // on the calling thread, or by a thread of its own once its last callback has returned when the calling
    // thread runs a callback (of another handle) or a callback of handle runs on another thread for longer
    // than the wait bound (bridge_send_timeout_ms). ZL_DELETE_DONE. Where the calling thread is and who runs
    // which callback is the trade object's sequencer's to say (ReportSequencer.h).
    static int Delete(qorZelmar* handle);
    // Waits until every handle that Delete handed to a thread of its own has been freed; false when the time
    // ran out.
    static bool WaitHandedOver(std::chrono::milliseconds timeout);
    void Connect(const char* Host, unsigned short Port, const char* AppName);
    void Login(const char* ID, const char* Password);
    void Logout();

    void SetCA_PFX(const char* apfx);
    void SetCA_PW(const char* apw);
    void SetStrategyName(const char* exename);
    void KeepPushClientData(int enabled);

    void SubscribeReport(const char* aBrokerID, const char* aAccount);
    void UnsubscribeReport(const char* aBrokerID, const char* aAccount);
    void RecoverReport(const char* aBrokerID, const char* aAccount);
    void ReceiveReport(const char* aBrokerID, const char* aAccount);
    void ReceiveFReport(const char* aBrokerID, const char* aAccount, const char* Trader, bool isMulti);
    void ReceiveSReport(const char* aBrokerID, const char* aAccount);
    uint64_t RetriveRequestID();

    uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                           Security_Class ordclass, const char* BrokerId, const char* Account,
                           const char* stockid, SIDE_FLAG bs, int qty, const char* Price, Security_PriceFlag PF,
                           const char* subAccount, const char* AgentID, const char* OrderNo, TIME_IN_FORCE TIF);
    uint64_t SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype, const char* BrokerId,
                              const char* Account, Security_Sub_Market smarket, const char* stockid, SIDE_FLAG bs,
                              int qty, const char* Price, Security_Sub_Currency curr, const char* OrderNo,
                              const char* Cnt, int afterqty);
    uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId, const char* BrokerId,
                   const char* Account, const char* SubAccount, const char* Symbol, SIDE_FLAG BS,
                   PRICE_FLAG priceFlag, const char* Price, TIME_IN_FORCE TIF, int Qty, POSITION_EFFECT PF,
                   OFFICE_FLAG officeFlag, const char* WebID, const char* Cnt, const char* OrderNo);
    uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                    const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE,
                    const char* Symbol, const char* ComYM, const char* StrikePrice, char CP, SIDE_FLAG BS,
                    PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF, TIME_IN_FORCE TIF,
                    const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno,
                    const char* FCM, const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT,
                    const char* ordno, const char* TradeDate, const char* WEBID, const char* KeyIn);
    uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId, MARKET_FLAG marketFlag,
                    const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE,
                    const char* Symbol, const char* ComYM, const char* StrikePrice, char CP, SIDE_FLAG BS,
                    PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF, TIME_IN_FORCE TIF,
                    const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno,
                    const char* FCM, const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT,
                    const char* ordno, const char* TradeDate, const char* WEBID, const char* KeyIn, char MLEG,
                    const char* Symbol2, SIDE_FLAG BS2, const char* ComYM2, const char* StrikePrice2, char CP2);

    void RetrivePositionSum(char aMType, const char* aBrokerID, const char* aAccount, const char* aGroup,
                            const char* aTrader);
    void RetrivePositionDetail(char aMType, const char* aBrokerID, const char* aAccount, const char* aGroup,
                               const char* aTrader);
    void RetriveFMargin(char aMType, const char* aBrokerID, const char* aAccount, const char* aGroup,
                        const char* aTrader);
    void RetriveFMargin_EX(char aMType, const char* aBrokerID, const char* aAccount, const char* aGroup,
                           const char* aTrader);
    long RetriveCOVER(char aMType, const char* aBrokerID, const char* aAccount, const char* aTrader,
                      const char* aComID, const char* aComYM, const char* aStrikePrice, char aCP,
                      const char* aExchange, const char* aGroup);
    long RetriveCOVERDetail(char aMType, const char* aBrokerID, const char* aAccount, const char* aTrader,
                            const char* aComID, const char* aComYM, const char* aStrikePrice, char aCP,
                            const char* aExchange, uint64_t aRequestID, const char* aGroup);
    long RetrieveWsSettleAmtTrial(const char* aFType, const char* aBrokerID, const char* aAccount,
                                  const char* aSymbol);
    long RetrieveWsSettleAmtDetail(const char* aFType, const char* aBrokerID, const char* aAccount,
                                   const char* aSymbol, const char* aMthSeqno);
    long RetrieveWsSettleAmt(const char* aFType, const char* aBrokerID, const char* aAccount);
    long RetrieveWsInventory(const char* aFType, const char* aBrokerID, const char* aAccount, const char* aSymbol,
                             const char* aDType);
    long RetrieveWsInventorySum(const char* aFType, const char* aBrokerID, const char* aAccount,
                                const char* aSymbol);
    long RetrieveWsBalanceStatement(const char* aFType, const char* aBrokerID, const char* aAccount,
                                    const char* aSymbol, const char* aDType, const char* aStartDate,
                                    const char* aEndDate, int aQDays);
    long RetrieveWsRealizePL(const char* aFType, const char* aBrokerID, const char* aAccount, const char* aSymbol,
                             const char* aDType, const char* aStartDate, const char* aEndDate, int aQDays);
    long RetrieveWsFinancial(int aDT, const char* aFType, const char* aBrokerID, const char* aAccount,
                             const char* aSymbol, const char* aMthSeqno, const char* aDType,
                             const char* aStartDate, const char* aEndDate);
    long RetrieveRcOrderReport(const char* brokerid, const char* account, Security_Sub_Market market);
    long RetrieveRcMatchReportSum(const char* brokerid, const char* account, Security_Sub_Market market);
    long RetrieveRcMatchReportDetail(const char* brokerid, const char* account, Security_Sub_Market market);
    long RetrieveRcPositionDetailReport(const char* brokerid, const char* account);
    long RetrieveRcCurrencyReport(const char* brokerid, const char* account, const char* tradecurr);
    long RetrieveRcStockPositionReport(const char* brokerid, const char* account, Security_Sub_Market market,
                                       Security_Sub_ProdTiype protype);
    long RetrieveRcDeliveryReport(const char* brokerid, const char* account, const char* symbol);
    long RetrieveTSECreditInfo(const char* brkid, CreditQType type, const char* qNo);
    void RetriveSecProduct();
    void RetrieveFProduct();

    // ---- integer codes and texts to the order and query enumerations ----
    static ORDER_KIND IntToOKind(int v);
    static ORDER_TYPE IntToOType(int v);
    static MARKET_FLAG IntToMF(int v);
    static PRICE_FLAG IntToPF(int v);
    static POSITION_EFFECT IntToPE(int v);
    static TIME_IN_FORCE IntToTIF(int v);
    static Security_Sub_Market IntToSSM(int v);
    static Security_Sub_ProdTiype IntToSSPT(int v);
    static OFFICE_FLAG IntToOF(int v);
    static Security_Sub_Currency IntToSSC(int v);
    static Security_OrdType IntToSOT(int v);
    static Security_PriceFlag IntToSPF(int v);
    static Security_Lot IntToSL(int v);
    static Security_Class IntToSC(int v);
    static SIDE_FLAG StrToSF(const char* s);

    // The trade object (for tests of the library's own wiring).
    ZelmarInterface* TradeObject() const { return zelmar_api; }

    static QORAPIFactory api_factory;

private:
    friend struct qorZelmarTestPeer;

    // ---- converters: one per message of the message table ----
    // A record message's converter takes its record, a futures reply's its rows; a raw message's reads the body
    // (len: its length in bytes; a shorter body than the layout gives "{}").
#define ZL_CONVERTER(N, RECORD, PARSER, CONVERTER, KIND) static std::string CONVERTER(const RECORD& r);
#define ZL_CONVERTER_ROWS(N, ROW, PARSER, CONVERTER, KIND, CLOCK) \
    static std::string CONVERTER(const std::vector<ROW>& rows);
#define ZL_CONVERTER_RAW(N, CONVERTER, KIND, LOGGED) static std::string CONVERTER(const char* body, std::size_t len);
    ZELMAR_ORDER_MESSAGES(ZL_CONVERTER)
    ZELMAR_QUERY_MESSAGES(ZL_CONVERTER)
    ZELMAR_FUTURES_MESSAGES(ZL_CONVERTER_ROWS)
    ZELMAR_RAW_MESSAGES(ZL_CONVERTER_RAW)
#undef ZL_CONVERTER_RAW
#undef ZL_CONVERTER_ROWS
#undef ZL_CONVERTER

    // Runs invoke as one of this handle's callbacks (inside a notification of the trade object), unless Delete
    // has begun.
    template <class F>
    void RunCallback(F&& invoke);
    // Hands text to the callback of one kind (null: dropped), with the trace lines around it.
    template <class CB>
    void Deliver(const std::atomic<CB>& cb, const char* name, const std::string& n, unsigned short msgno,
                 const std::string& text);

    ZelmarInterface* zelmar_api = nullptr;
    // Written on the caller's thread, read on the receive and heartbeat threads.
    std::atomic<StatusChangedCallback> statusCB{nullptr};
    std::atomic<OrderPendingCallback> orderPendingCB{nullptr};
    std::atomic<OrderReportCallback> orderReportCB{nullptr};
    std::atomic<ExecReportCallback> execReportCB{nullptr};
    std::atomic<QueryResultCallback> queryResultCB{nullptr};
    // The returned texts of every thread; freed with the handle.
    ReturnedTexts texts_;
};

#endif
