// The C interface of the trade bridge: the handle, the five callback types and the 46 functions.
//
// Handle: the void* that pyZelmar_New returns (the adapter object behind it is opaque). Every function but
// pyZelmar_SetDebugMode and pyZelmar_New takes it first; the same pointer is the sender of every callback.
// Only pyZelmar_Delete accepts null; no other function tests the handle.
//
// Order of use: New, SetCallbackFunction, optionally SetCA_PFX / SetCA_PW / SetStrategyName /
// KeepPushClientData, Connect and wait for status 3, Login and wait for status 4, GetAccounts, then
// RetriveRequestID before each order, the orders and the queries; Logout; Delete.
//
// Texts: null text arguments count as empty texts. A one-character argument passed as text is read as its
// first character, with a default for null or "": aMType 'I', aCP ' ' (blank), CP and CP2 'F', DayTrade 'N',
// MLEG 'Y'. A side (bs, BS, BS2) is a sell only for the exact text "S"; anything else, null included, buys.
// Integer codes outside an enumeration's values are taken as its first value (0).
#ifndef ZELMAR_PYZELMAR_H
#define ZELMAR_PYZELMAR_H

#include <stdbool.h>
#include <stdint.h>

// Marks the functions the shared library exports (the only definition of this macro). A build that lists its
// exports in a module-definition file (the Windows DLL) sets ZELMAR_EXPORTS_LISTED and marks nothing here.
#if defined(ZELMAR_EXPORTS_LISTED)
#define ZELMAR_EXPORT
#elif defined(_WIN32)
#define ZELMAR_EXPORT __declspec(dllexport)
#else
#define ZELMAR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- result codes ------------------------------------------------------------------------------------------
// Results of the order functions. A refused order sends nothing and keeps its request id registered: it may be
// corrected and sent again with the same id.
enum ZelmarOrderResult {
    // The order was handed to the connection (not that the server received it).
    ZL_ORDER_SENT = 0,
    // An input text refused (a value holding '|', CR, LF or NUL, except in foreign futures orders:
    // ZL_ORDER_VALUE_REFUSED), the stock account pre-check refused, the foreign futures account unknown, or
    // the client is stopped.
    ZL_ORDER_BAD_INPUT = -1,
    // The account is not one of the login's accounts.
    ZL_ORDER_NO_ACCOUNT = -4,
    // Internal connection and the account accepts no internal orders (sub-brokerage, futures).
    ZL_ORDER_NO_INTERNAL_ORDERS = -5,
    // Internal connection and the own address does not match the account's pattern (sub-brokerage).
    ZL_ORDER_ADDRESS_REFUSED = -7,
    // The request id was not issued by this handle, or was already used by a sent order.
    ZL_ORDER_UNKNOWN_REQUEST_ID = -9,
    // The fields that name an existing order are missing, present for a new order, malformed or too long.
    ZL_ORDER_BAD_ORDER_NUMBER = -10,
    // Login type "G".
    ZL_ORDER_LOGIN_TYPE_REFUSED = -11,
    // Login type "S" and the trader is not one of the login's traders.
    ZL_ORDER_UNKNOWN_TRADER = -12,
    // The order could not be signed as its account requires (unexpected signature flag, signing failed).
    ZL_ORDER_NOT_SIGNED = -13,
    // Symbol or stock id refused.
    ZL_ORDER_BAD_SYMBOL = -15,
    // Foreign futures: exchange, contract month, key-in or a price too long.
    ZL_ORDER_FIELD_TOO_LONG = -17,
    // Foreign futures: a day-trade, call/put or multi-leg value not allowed, or a text that would break the
    // record.
    ZL_ORDER_VALUE_REFUSED = -18,
    // Stock: sub-account longer than two characters.
    ZL_ORDER_SUB_ACCOUNT_TOO_LONG = -21,
    // Not sent: not connected, the connection did not take the whole packet within bridge_send_timeout_ms and the
    // link's allowance, what was handed to it earlier has not been taken by the server within that time (both of
    // which end the connection; see "orders" below), or the text does not fit one packet (65535 bytes).
    ZL_ORDER_SEND_FAILED = -30
};

// Results of pyZelmar_Delete.
enum ZelmarDeleteResult {
    // The handle and its trade object are destroyed (or the handle was null).
    ZL_DELETE_DONE = 0,
    // Called inside one of the handle's own callbacks, on the thread that runs it: nothing is destroyed and a
    // console line says so. Delete the handle once the callback has returned.
    ZL_DELETE_REFUSED = -1
};

// Results of the cover, securities, sub-brokerage and credit queries. A refused query sends nothing.
enum ZelmarQueryResult {
    // The query was handed to the connection.
    ZL_QUERY_SENT = 0,
    // Cover queries: asked again within the query interval (the interval restarts when a futures reply with
    // code 0 arrives).
    ZL_QUERY_THROTTLED = -1,
    // Credit query: the broker id is not one of the login's securities brokers.
    ZL_CREDIT_NO_BROKER = -1,
    // Credit query: empty stock number.
    ZL_CREDIT_NO_STOCK = -2,
    // Not sent: not connected, the connection did not take the whole packet, or the client is stopped (the
    // same code as ZL_ORDER_SEND_FAILED).
    ZL_QUERY_SEND_FAILED = -30,
    // Not sent: a value holds '|', CR, LF or NUL (text queries), a value does not fit its field (futures
    // queries), or the query does not fit one packet (65535 bytes).
    ZL_QUERY_BAD_INPUT = -31,
    // Not sent: a data type that is not a query number (the exported queries always send their own).
    ZL_QUERY_BAD_DATA_TYPE = -32
};

// ---- callbacks ----------------------------------------------------------------------------------------------
// Called on the connection's receive thread (status 0 also on the thread that ended the connection: the heartbeat
// thread, or the caller's thread inside pyZelmar_Logout or an order whose send failed, which may be running
// another handle's callback; status 5 of a refused pyZelmar_Login also on the caller's thread), one message at
// a time in arrival order; a blocking callback holds up the reading of further messages. One callback of a
// handle runs at a time, whichever thread runs it: a status reported on the caller's thread waits for a
// callback of the handle running on another thread, at most the setting bridge_send_timeout_ms (inside a
// callback of another handle it does not wait), and otherwise comes on that callback's thread right after it
// returns. A callback does not delete its own handle (pyZelmar_Delete refuses it); it may log out or
// delete another handle, which never waits for that handle's callbacks. The JSON text is
// compact, its keys in ascending byte order, every value a string; it lives only until the callback returns. A
// message that cannot be written as JSON (a value that is not UTF-8) arrives as "{}" ("[]" for the futures
// query replies).

// Status: 0 disconnected, 1 connection failed, 2 connecting, 3 connected, 4 login accepted, 5 login refused.
typedef void (*StatusChangedCallback)(void* sender, int status);
// Order replies: 2002 (domestic futures), 3302 (foreign futures), 4102 (sub-brokerage), 6002 (stock), 4002.
typedef void (*OrderPendingCallback)(void* sender, int msgno, const char* json);
// Order reports: 2010, 3310, 3314, 4010, 4110, 2110.
typedef void (*OrderReportCallback)(void* sender, int msgno, const char* json);
// Execution reports: 2011, 3311, 3315, 4011, 4111.
typedef void (*ExecReportCallback)(void* sender, int msgno, const char* json);
// Query replies: 1614, 1616, 1618, 1624, 1626, 1639 (arrays of rows; "[]" for no row or a refused query),
// 4302, 4304, 4306, 4310, 4312, 4314, 4316, 4113, 4115, 4117, 4119, 4121, 4123, 4125, 4033 (objects).
typedef void (*QueryResultCallback)(void* sender, int msgno, const char* json);

// ---- connection, login and set-up ---------------------------------------------------------------------------

// Switches the trace file of the data path on or off for the whole process (off at load). While on, the
// library appends time-stamped lines to the day's trace file in the current folder.
ZELMAR_EXPORT void EnableDebugTrace(bool enabled);
// Does nothing; the argument is ignored.
ZELMAR_EXPORT void pyZelmar_SetDebugMode(int enabled);
// A new handle with its own trade object; iid (null: "") names its session log ./Zelmar.<date>[-iid].log.
ZELMAR_EXPORT void* pyZelmar_New(const char* iid);
// Destroys the handle and its trade object: ZL_DELETE_DONE; null does nothing (ZL_DELETE_DONE). Inside one of the
// handle's own callbacks it is refused: ZL_DELETE_REFUSED. No callback of the handle begins once Delete has
// begun, and a connected handle's connection is closed gracefully (see pyZelmar_Logout).
// Outside all callbacks Delete waits for a callback of the handle running on another thread, at most the setting
// bridge_send_timeout_ms, then for the close, up to the setting bridge_close_wait_ms. With many handles, Logout
// each first, then Delete each: the closes overlap, one close wait in all instead of one per handle.
// Inside a callback of another handle, or when a callback of the handle outlasts that wait, Delete returns at
// once, waiting neither for the handle's callbacks nor for its close: a thread of the library frees the handle
// once its last callback has returned and its close is done; a program that ends sooner cuts that close short.
// Either way the handle must not be used after Delete.
ZELMAR_EXPORT int pyZelmar_Delete(void* handle);
// Replaces all five callbacks; a null one drops that kind of event.
ZELMAR_EXPORT void pyZelmar_SetCallbackFunction(void* handle, StatusChangedCallback sccb, OrderPendingCallback opcb,
    OrderReportCallback orcb, ExecReportCallback ercb, QueryResultCallback qrcb);
// The handle itself (the sender of its callbacks).
ZELMAR_EXPORT void* pyZelmar_GetSenderPtr(void* handle);
ZELMAR_EXPORT void pyZelmar_SetCA_PFX(void* handle, const char* apfx);
ZELMAR_EXPORT void pyZelmar_SetCA_PW(void* handle, const char* apw);
ZELMAR_EXPORT void pyZelmar_SetStrategyName(void* handle, const char* exename);
// Non-zero: every received packet is also written raw to a file named after its message number.
ZELMAR_EXPORT void pyZelmar_KeepPushClientData(void* handle, int enabled);
// Initialises the trade object for the host (the error-text file is fetched) and starts a connection: status 2,
// then 3 or 1. May be called again after status 0 or 1. While a connection of the handle is being made or is
// open it changes nothing (host, port, application name and error texts stay as they were) and writes
// "* [Connect] refused: a connection is being made or open" to the session log. A pyZelmar_Connect made while
// another one of the handle is under way waits for it (its name resolution and error-text download are
// bounded), then goes by the state that one left. Until status 3 the connection sends nothing but its own
// handshake: an order or query made before it is not sent (ZL_ORDER_SEND_FAILED, ZL_QUERY_SEND_FAILED).
ZELMAR_EXPORT void pyZelmar_Connect(void* handle, const char* Host, unsigned short Port, const char* AppName);
// Status 4 or 5 follows. The login record carries what the server's welcome gave the connection, so nothing of
// it is sent before the handshake: a Login made between pyZelmar_Connect and status 3 returns at once and is
// held; its record is sent right after status 3 (a Login refused meanwhile reports its 5 there too), and when
// the connection ends before status 3, its 5 follows the connection's 1 or 0. At most 16 Logins wait for one
// connection; one more is refused (status 5, at the same place). Otherwise a login that ends without sending
// its record (certificate check failed, an argument too long, no connection, the send failed) reports status 5
// on the calling thread before returning, in the handle's turn (see the callbacks above), and after the status
// 0 of a connection that had ended already. Before the first pyZelmar_Connect no status is reported at all.
ZELMAR_EXPORT void pyZelmar_Login(void* handle, const char* ID, const char* Password);
// Ends the connection. Status 0 follows on the calling thread when a connection was open, being made or had
// failed (status 1); nothing is reported when the handle never started a connection or its connection had
// already ended with status 0. Each connection reports its statuses in order: 2 first (also when Logout
// follows pyZelmar_Connect at once), then 1, or 3 and the logins' 4 or 5, and one 0 last (no 4 or 5 before 3);
// all of them before any status of a newer connection of the handle (a pyZelmar_Connect made meanwhile reports
// its 2 after this 0). Nothing is reported for the connection after its status 0; a Login refused while no
// connection is being made or open reports its 5 between connections.
// Status 0 comes after what the connection still has to report and after a callback of the handle running on
// another thread: outside all callbacks Logout waits for these, at most the setting bridge_send_timeout_ms in
// all, after which status 0 comes on the thread that reports last before it (a running callback's, right after
// it returns). When pyZelmar_Delete of the handle follows while that callback still runs, this status 0 is not
// reported: no callback begins once Delete has begun. Inside a callback (of any handle) Logout never waits for
// another handle: status 0 of that handle is reported on the calling thread when nothing of that handle runs or
// is still to be reported, else on the handle's own thread right after.
// The connection closes gracefully: the sending side is shut down, and the library reads on until the server
// closes or the setting bridge_close_wait_ms has passed. Orders that returned 0 but that the server has not read
// within bridge_close_wait_ms may still be lost. The same holds for every other end of a connection (a send that
// timed out, missed heartbeats, a bad packet, the server's disconnect command), unless the socket failed.
// A callback must not wait for another thread's Logout or Delete of its own handle: that thread waits for the
// callback.
ZELMAR_EXPORT void pyZelmar_Logout(void* handle);
// Returned texts (GetAccounts, GetOrderErrMsg) belong to the calling thread and the handle: each function keeps
// one text per thread and handle, which stays valid until the same thread calls the same function on the same
// handle again, until pyZelmar_Delete of that handle, or until the thread ends. Calls of other threads or on
// other handles never change it. The caller frees nothing.
//
// The login's accounts as a JSON array of {"account","account_flag","broker_id"}; "[]" before a login (and when
// an account text is not UTF-8).
ZELMAR_EXPORT const char* pyZelmar_GetAccounts(void* handle);
// The error table's text for code, "" when it has none.
ZELMAR_EXPORT const char* pyZelmar_GetOrderErrMsg(void* handle, int code);
// A new request id, registered for one order.
ZELMAR_EXPORT uint64_t pyZelmar_RetriveRequestID(void* handle);
// Download of the product files.
ZELMAR_EXPORT void pyZelmar_RetriveSecProduct(void* handle);
ZELMAR_EXPORT void pyZelmar_RetrieveFProduct(void* handle);

// ---- orders ---------------------------------------------------------------------------------------------------
// The send bound. An order call returns within the setting bridge_send_timeout_ms plus the link's allowance: two
// smoothed round trips of the connection and four of their mean deviations, as the kernel measures them (a few
// milliseconds to a server nearby; nothing where the system gives no such figures, as on Windows). ZL_ORDER_SENT
// means the whole record was handed to the connection, which lets at most 16 KiB wait unsent: while that much
// waits for the link, the call waits too. Bytes that the server's TCP has not taken (acknowledged, by the kernel's
// count) within bridge_send_timeout_ms plus the allowance end the connection with status 0, found by the next order
// (which returns ZL_ORDER_SEND_FAILED, as does every order after it) or within about 0.1 s by the library's own
// thread. So a server behind a distant or busy link that takes every byte within the link's own round trip keeps
// its connection, and no order that returned ZL_ORDER_SENT lies untaken in an open connection for longer than the
// bound plus the allowance. On Windows the system counts nothing of what the server has taken: there the socket's
// send buffer is 8 KiB, a send that finds it full fails once bridge_send_timeout_ms has passed, and up to that
// buffer of orders (some 23 futures orders) that returned ZL_ORDER_SENT can be lost when the connection ends
// behind a slow server.
// Result: ZL_ORDER_SENT (0) or one of the negative ZelmarOrderResult codes below, as its 64-bit two's
// complement (read the result as int64_t to get the code back).
// Integer codes and the values they stand for (any other code: the first value of the list):
//   ordtype      0 SOT_NEW, 1 SOT_CANCEL, 2 SOT_MODIFY_QTY, 3 SOT_MODIFY_PRICE
//   ordlot       0 Even_Lot, 1 Odd_Lot, 2 Fixed_Price, 3 Block_Trade, 4 Odd_InTraday
//   ordclass     0 SC_Ordinary, 3 SC_SelfMargin, 4 SC_SelfShort, 5 SC_ShortLimit, 6 SC_ShortUnLimit,
//                7 SC_DayMargin, 8 SC_DayShort, 9 SC_DayTrade
//   PF (stock)   0 SP_FixedPrice, 1 SP_FallStopPrice, 2 SP_MarketPrice, 5 SP_UnchangePrice, 9 SP_RiseStopPrice
//   TIF          0 TIF_ROD, 1 TIF_IOC, 2 TIF_FOK
//   smarket      0 SSM_HK, 1 SSM_US, 2 SSM_SH, 3 SSM_JP
//   curr         0 SSC_TWD, 1 SSC_MUT
//   orderType    0 OT_NEW, 1 OT_CANCEL, 2 OT_MODIFY_QTY, 3 OT_MODIFY_PRICE, 4 OT_MODIFY
//   marketFlag   0 MF_FUT, 1 MF_OPT, 2 MF_STK, 3 MF_FUT_SPREAD, 4 MF_OPT_SPREAD
//   priceFlag    0 PF_SPECIFIED, 1 PF_MARKET, 2 PF_STOP_MARKET, 3 PF_STOP_SPECIFIED, 4 PF_MARKET_RANGE
//   PF (futures, the position effect) 0 PE_OPEN, 1 PE_CLOSE, 2 PE_DAY_TRADE, 3 PE_AUTO
//   officeFlag   0 OF_VANTREL, 1 OF_AS400
//   OrderKind    0 OK_CONTROL, 1 OK_NOCONTROL

// Stock order: reply 6002, report 4010, execution 4011.
ZELMAR_EXPORT uint64_t pyZelmar_SecurityOrder(void* handle, uint64_t RequestId, int ordtype, int ordlot, int
    ordclass, const char* BrokerId, const char* Account, const char* stockid, const char* bs, int qty, const char*
    Price, int PF, const char* subAccount, const char* AgentID, const char* OrderNo, int TIF);
// Sub-brokerage order: reply 4102, report 4110, execution 4111.
ZELMAR_EXPORT uint64_t pyZelmar_SecuritySubOrder(void* handle, uint64_t RequestId, int ordtype, const char*
    BrokerId, const char* Account, int smarket, const char* stockid, const char* bs, int qty, const char* Price, int
    curr, const char* OrderNo, const char* Cnt, int afterqty);
// Domestic futures and options order: reply 2002, report 2010, execution 2011.
ZELMAR_EXPORT uint64_t pyZelmar_Order(void* handle, int orderType, int marketFlag, uint64_t RequestId, const char*
    BrokerId, const char* Account, const char* SubAccount, const char* Symbol, const char* BS, int priceFlag, const
    char* Price, int TIF, int Qty, int PF, int officeFlag, const char* WebID, const char* Cnt, const char* OrderNo);
// Foreign futures order, one leg: reply 3302, report 3310 or 3314, execution 3311 or 3315. Writes the line
// "[pyZelmar_FOrderSingle]" to standard output first.
ZELMAR_EXPORT uint64_t pyZelmar_FOrderSingle(void* handle, int OrderKind, int orderType, uint64_t RequestId, int
    marketFlag, const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE, const char* Symbol,
    const char* ComYM, const char* StrikePrice, const char* CP, const char* BS, int PriceFlag, const char* DayTrade,
    int PF, int TIF, const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno, const char* FCM,
    const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT, const char* ordno, const char* TradeDate, const
    char* WEBID, const char* KeyIn);
// Foreign futures order with a second leg (MLEG, Symbol2, BS2, ComYM2, StrikePrice2, CP2); answers as above.
ZELMAR_EXPORT uint64_t pyZelmar_FOrderMulti(void* handle, int OrderKind, int orderType, uint64_t RequestId, int
    marketFlag, const char* BrokerID, const char* Account, const char* AE, const char* EXCHANGE, const char* Symbol,
    const char* ComYM, const char* StrikePrice, const char* CP, const char* BS, int PriceFlag, const char* DayTrade,
    int PF, int TIF, const char* OrderPrice, const char* StopPrice, int OrderQty, const char* Idno, const char* FCM,
    const char* FFUT_ACCOUNT, const char* SOURCE, const char* CNT, const char* ordno, const char* TradeDate, const
    char* WEBID, const char* KeyIn, const char* MLEG, const char* Symbol2, const char* BS2, const char* ComYM2,
    const char* StrikePrice2, const char* CP2);

// ---- report recovery: the reports asked for arrive on the report callbacks ------------------------------------
// Domestic futures reports.
ZELMAR_EXPORT void pyZelmar_ReceiveReport(void* handle, const char* aBrokerID, const char* aAccount);
// Foreign futures reports; a null or empty Trader sends the request without a trader.
ZELMAR_EXPORT void pyZelmar_ReceiveFReport(void* handle, const char* aBrokerID, const char* aAccount, const char*
    Trader, bool isMulti);
// Stock reports.
ZELMAR_EXPORT void pyZelmar_ReceiveSReport(void* handle, const char* aBrokerID, const char* aAccount);

// ---- account queries ------------------------------------------------------------------------------------------
// The answer arrives later on the query-result callback under the number given with each query. Query
// results (long): ZL_QUERY_SENT (0) or one of the negative ZelmarQueryResult codes below.
// A refused query sends nothing. The four position and margin queries return nothing: a refused one is simply
// not answered.

// Futures queries; aMType defaults to 'I'. Answers: position summary 1616, position detail 1618, margin 1626,
// extended margin 1639.
ZELMAR_EXPORT void pyZelmar_RetrivePositionSum(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT void pyZelmar_RetrivePositionDetail(void* handle, const char* aMType, const char* aBrokerID, const
    char* aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT void pyZelmar_RetriveFMargin(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aGroup, const char* aTrader);
ZELMAR_EXPORT void pyZelmar_RetriveFMargin_EX(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aGroup, const char* aTrader);
// Cover (answer 1614) and cover detail (answer 1624); aCP defaults to a blank. 0, -1, -30 or -31.
ZELMAR_EXPORT long pyZelmar_RetriveCOVER(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aTrader, const char* aComID, const char* aComYM, const char* aStrikePrice, const char*
    aCP, const char* aExchange, const char* aGroup);
ZELMAR_EXPORT long pyZelmar_RetriveCOVERDetail(void* handle, const char* aMType, const char* aBrokerID, const char*
    aAccount, const char* aTrader, const char* aComID, const char* aComYM, const char* aStrikePrice, const char*
    aCP, const char* aExchange, uint64_t aRequestID, const char* aGroup);
// Securities queries. 0, -30 or -31. Answers: settlement trial 4302, settlement detail 4304, settlement
// amounts 4306, inventory 4316, inventory summary 4310, balance statement 4312, realised profit and loss 4314.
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
// Sub-brokerage queries; market 0 SSM_HK, 1 SSM_US, 2 SSM_SH, 3 SSM_JP; protype 0 SSPT_EQTY, 1 SSPT_FUND,
// 2 SSPT_DEBT (other codes: the first). 0, -30 or -31.
// Answers: order report 4113, match summary 4115, match detail 4117, position detail 4119, currency report
// 4121, stock positions 4123, delivery report 4125.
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
// Stock credit information (answer 4033); type 1 asks with Stk, any other value with Idx. 0, -1, -2, -30 or
// -31.
ZELMAR_EXPORT long pyZelmar_RetrieveTSECreditInfo(void* handle, const char* brkid, int type, const char* qNo);

#ifdef __cplusplus
}
#endif

#endif
