// The C interface of the trade bridge: the handle, the five callback types and the 46 functions.
#ifndef ZELMAR_PYZELMAR_H
#define ZELMAR_PYZELMAR_H

#include <stdbool.h>
#include <stdint.h>

#ifndef ZELMAR_EXPORT
#if defined(_WIN32)
#define ZELMAR_EXPORT __declspec(dllexport)
#else
#define ZELMAR_EXPORT __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*StatusChangedCallback)(void* sender, int status);
typedef void (*OrderPendingCallback)(void* sender, int msgno, const char* json);
typedef void (*OrderReportCallback)(void* sender, int msgno, const char* json);
typedef void (*ExecReportCallback)(void* sender, int msgno, const char* json);
typedef void (*QueryResultCallback)(void* sender, int msgno, const char* json);

ZELMAR_EXPORT void pyZelmar_SetDebugMode(int enabled);
ZELMAR_EXPORT void* pyZelmar_New(const char* iid);
ZELMAR_EXPORT void pyZelmar_Delete(void* handle);
ZELMAR_EXPORT void pyZelmar_SetCallbackFunction(void* handle, StatusChangedCallback sccb, OrderPendingCallback opcb,
    OrderReportCallback orcb, ExecReportCallback ercb, QueryResultCallback qrcb);
ZELMAR_EXPORT void* pyZelmar_GetSenderPtr(void* handle);
ZELMAR_EXPORT void pyZelmar_SetCA_PFX(void* handle, const char* apfx);
ZELMAR_EXPORT void pyZelmar_SetCA_PW(void* handle, const char* apw);
ZELMAR_EXPORT void pyZelmar_SetStrategyName(void* handle, const char* exename);
ZELMAR_EXPORT void pyZelmar_KeepPushClientData(void* handle, int enabled);
ZELMAR_EXPORT void pyZelmar_Connect(void* handle, const char* Host, unsigned short Port, const char* AppName);
ZELMAR_EXPORT void pyZelmar_Login(void* handle, const char* ID, const char* Password);
ZELMAR_EXPORT void pyZelmar_Logout(void* handle);
ZELMAR_EXPORT const char* pyZelmar_GetAccounts(void* handle);
ZELMAR_EXPORT const char* pyZelmar_GetOrderErrMsg(void* handle, int code);
ZELMAR_EXPORT uint64_t pyZelmar_RetriveRequestID(void* handle);
ZELMAR_EXPORT void pyZelmar_RetriveSecProduct(void* handle);
ZELMAR_EXPORT void pyZelmar_RetrieveFProduct(void* handle);
ZELMAR_EXPORT uint64_t pyZelmar_SecurityOrder(void* handle, uint64_t RequestId, int ordtype, int ordlot, int
    ordclass, const char* BrokerId, const char* Account, const char* stockid, const char* bs, int qty, const char*
    Price, int PF, const char* subAccount, const char* AgentID, const char* OrderNo, int TIF);
ZELMAR_EXPORT uint64_t pyZelmar_SecuritySubOrder(void* handle, uint64_t RequestId, int ordtype, const char*
    BrokerId, const char* Account, int smarket, const char* stockid, const char* bs, int qty, const char* Price, int
    curr, const char* OrderNo, const char* Cnt, int afterqty);
ZELMAR_EXPORT uint64_t pyZelmar_Order(void* handle, int orderType, int marketFlag, uint64_t RequestId, const char*
    BrokerId, const char* Account, const char* SubAccount, const char* Symbol, const char* BS, int priceFlag, const
    char* Price, int TIF, int Qty, int PF, int officeFlag, const char* WebID, const char* Cnt, const char* OrderNo);
ZELMAR_EXPORT uint64_t pyZelmar_FOrderSingle(void* handle, int OrderKind, int orderType, uint64_t RequestId, int
    marketFlag, const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE, const char* Symbol,
    const char* ComYM, const char* StrikePrice, const char* CP, const char* BS, int PriceFlag, const char* DayTrade,
    int PF, int TIF, const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno, const char* FCM,
    const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT, const char* ordno, const char* TradeDate, const
    char* WEBID, const char* KeyIn);
ZELMAR_EXPORT uint64_t pyZelmar_FOrderMulti(void* handle, int OrderKind, int orderType, uint64_t RequestId, int
    marketFlag, const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE, const char* Symbol,
    const char* ComYM, const char* StrikePrice, const char* CP, const char* BS, int PriceFlag, const char* DayTrade,
    int PF, int TIF, const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno, const char* FCM,
    const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT, const char* ordno, const char* TradeDate, const
    char* WEBID, const char* KeyIn, const char* MLEG, const char* Symbol2, const char* BS2, const char* ComYM2,
    const char* StrikePrice2, const char* CP2);
ZELMAR_EXPORT void pyZelmar_ReceiveReport(void* handle, const char* aBrokerID, const char* aAccount);
ZELMAR_EXPORT void pyZelmar_ReceiveFReport(void* handle, const char* aBrokerID, const char* aAccount, const char*
    Trader, bool isMulti);
ZELMAR_EXPORT void pyZelmar_ReceiveSReport(void* handle, const char* aBrokerID, const char* aAccount);
ZELMAR_EXPORT void pyZelmar_RetrivePositionSum(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT void pyZelmar_RetrivePositionDetail(void* handle, const char* aMType, const char* aBrokerID, const
    char* aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT void pyZelmar_RetriveFMargin(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT void pyZelmar_RetriveFMargin_EX(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT long pyZelmar_RetriveCOVER(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aTrader, const char* aComID, const char* aComYM, const char* aStrikePrice, const char*
    aCP, const char* aExchange, const char* aGroup);
ZELMAR_EXPORT long pyZelmar_RetriveCOVERDetail(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aTrader, const char* aComID, const char* aComYM, const char* aStrikePrice, const char*
    aCP, const char* aExchange, uint64_t aRequestID, const char* aGroup);
ZELMAR_EXPORT long pyZelmar_RetrieveWsSettleAmtTrial(void* handle, const char* aFType, const char* aBrokerID, const
    char* aAccount, const char* aSymbol);
ZELMAR_EXPORT long pyZelmar_RetrieveWsSettleAmtDetail(void* handle, const char* aFType, const char* aBrokerID, const
    char* aAccount, const char* aSymbol, const char* aMthSeqno);
ZELMAR_EXPORT long pyZelmar_RetrieveWsSettleAmt(void* handle, const char* aFType, const char* aBrokerID, const char*
    aAccount);
ZELMAR_EXPORT long pyZelmar_RetrieveWsInventory(void* handle, const char* aFType, const char* aBrokerID, const char*
    aAccount, const char* aSymbol, const char* aDType);
ZELMAR_EXPORT long pyZelmar_RetrieveWsInventorySum(void* handle, const char* aFType, const char* aBrokerID, const
    char* aAccount, const char* aSymbol);
ZELMAR_EXPORT long pyZelmar_RetrieveWsBalanceStatement(void* handle, const char* aFType, const char* aBrokerID,
    const char* aAccount, const char* aSymbol, const char* aDType, const char* aStartDate, const char* aEndDate, int
    aQDays);
ZELMAR_EXPORT long pyZelmar_RetrieveWsRealizePL(void* handle, const char* aFType, const char* aBrokerID, const char*
    aAccount, const char* aSymbol, const char* aDType, const char* aStartDate, const char* aEndDate, int aQDays);
ZELMAR_EXPORT long pyZelmar_RetrieveRcOrderReport(void* handle, const char* brokerid, const char* account, int
    market);
ZELMAR_EXPORT long pyZelmar_RetrieveRcMatchReportSum(void* handle, const char* brokerid, const char* account, int
    market);
ZELMAR_EXPORT long pyZelmar_RetrieveRcMatchReportDetail(void* handle, const char* brokerid, const char* account, int
    market);
ZELMAR_EXPORT long pyZelmar_RetrieveRcPositionDetailReport(void* handle, const char* brokerid, const char* account);
ZELMAR_EXPORT long pyZelmar_RetrieveRcCurrencyReport(void* handle, const char* brokerid, const char* account, const
    char* tradecurr);
ZELMAR_EXPORT long pyZelmar_RetrieveRcStockPositionReport(void* handle, const char* brokerid, const char* account,
    int market, int protype);
ZELMAR_EXPORT long pyZelmar_RetrieveRcDeliveryReport(void* handle, const char* brokerid, const char* account, const
    char* symbol);
ZELMAR_EXPORT long pyZelmar_RetrieveTSECreditInfo(void* handle, const char* brkid, int type, const char* qNo);

#ifdef __cplusplus
}
#endif

#endif
