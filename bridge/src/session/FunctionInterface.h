// The trade object's interface: enumerations of the order and query
// operations, the account record, and ZelmarInterface with its operations
// in their fixed order.
#ifndef ZELMAR_FUNCTIONINTERFACE_H
#define ZELMAR_FUNCTIONINTERFACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "PublicPacket.h"
#include "DataListener.h"

// A declaration is enough here because Notifications only returns a reference; a caller that uses
// the result needs the full class.
class ReportSequencer;

// The enumerations of the trade interface have int as their fixed underlying type: a code outside their list
// (which the trade object refuses, or takes as its default) is then a value of the type, not undefined.

// Futures orders.
enum ORDER_TYPE : int { OT_NEW = 0, OT_CANCEL = 1, OT_MODIFY_QTY = 2, OT_MODIFY_PRICE = 3, OT_MODIFY = 4 };
// A spread has its own value, so a test for MF_FUT alone misses MF_FUT_SPREAD, and likewise for
// options.
enum MARKET_FLAG : int { MF_FUT = 0, MF_OPT = 1, MF_STK = 2, MF_FUT_SPREAD = 3, MF_OPT_SPREAD = 4 };
// The values are the ASCII codes of 'B' and 'S', so a side converts directly to its letter.
// Futures, stock and sub-brokerage orders share this type.
enum SIDE_FLAG : int { SF_BUY = 66, SF_SELL = 83 };
// Not interchangeable with Security_PriceFlag: 1 is the market price here but SP_FallStopPrice
// there, where the market price is 2.
enum PRICE_FLAG : int {
    PF_SPECIFIED = 0,
    PF_MARKET = 1,
    PF_STOP_MARKET = 2,
    PF_STOP_SPECIFIED = 3,
    PF_MARKET_RANGE = 4
};
enum TIME_IN_FORCE : int { TIF_ROD = 0, TIF_IOC = 1, TIF_FOK = 2 };
enum POSITION_EFFECT : int { PE_OPEN = 0, PE_CLOSE = 1, PE_DAY_TRADE = 2, PE_AUTO = 3 };
enum OFFICE_FLAG : int { OF_VANTREL = 0, OF_AS400 = 1 };
enum ORDER_KIND : int { OK_CONTROL = 0, OK_NOCONTROL = 1 };

// Taiwan stock orders.
enum Security_OrdType : int { SOT_NEW = 0, SOT_CANCEL = 1, SOT_MODIFY_QTY = 2, SOT_MODIFY_PRICE = 3 };
// These enumerators have no common prefix and, the enum being unscoped, their names lie in the
// global scope of each file that includes this header.
enum Security_Lot : int { Even_Lot = 0, Odd_Lot = 1, Fixed_Price = 2, Block_Trade = 3, Odd_InTraday = 4 };
// The numbers have gaps (1 and 2 are not used), so they must stay explicit; automatic numbering
// would make SC_SelfMargin 1.
enum Security_Class : int {
    SC_Ordinary = 0,
    SC_SelfMargin = 3,
    SC_SelfShort = 4,
    SC_ShortLimit = 5,
    SC_ShortUnLimit = 6,
    SC_DayMargin = 7,
    SC_DayShort = 8,
    SC_DayTrade = 9
};
enum Security_PriceFlag : int {
    SP_FixedPrice = 0,
    SP_FallStopPrice = 1,
    SP_MarketPrice = 2,
    SP_UnchangePrice = 5,
    SP_RiseStopPrice = 9
};
enum Security_Market : int { SM_TWSE = 0, SM_GTSM = 1, SM_Emergin = 2 };
enum Security_Session : int { InTraday = 0, AfterHours = 1 };

// Sub-brokerage orders and queries.
enum Security_Sub_Market : int { SSM_HK = 0, SSM_US = 1, SSM_SH = 2, SSM_JP = 3 };
enum Security_Sub_Currency : int { SSC_TWD = 0, SSC_MUT = 1 };
enum Security_Sub_ProdTiype : int { SSPT_EQTY = 0, SSPT_FUND = 1, SSPT_DEBT = 2 };

// Credit information query.
enum CreditQType : int { Idx = 0, Stk = 1 };

// One account of a login.
struct Account {
    // The two texts together name an account: the subscription, report and order operations take
    // the same pair as separate arguments.
    std::string broker_id;
    std::string account;
    char ac_class = 0;
    char account_flag = 0;
    std::string ibno;
};

// The trade object's operations, in their fixed order.
class ZelmarInterface {
public:
    // The listener is kept as a bare pointer, so it must outlive its use by this object. The
    // top-level const on port and source is not part of the signature; an override may leave it
    // out.
    virtual void Initialize(const std::string& host, const uint16_t port, const std::string source,
                            DataListener* _listener) = 0;
    virtual void SetLogPath(std::string aPath) = 0;
    virtual void WLog(std::string aMsg) = 0;
    virtual void WLogMsg(std::string aMsg) = 0;
    virtual void IsUseLog(bool aIsUse) = 0;
    // The text that OnData hands to a listener is valid only during that call, so a listener that
    // passes it to one of the Proc_ operations does so there or copies it first.
    virtual SPT2002 Proc_2002(const char* aData) = 0;
    virtual SPT2010 Proc_2010(const char* aData) = 0;
    virtual SPT2011 Proc_2011(const char* aData) = 0;
    virtual SPT3302 Proc_3302(const char* aData) = 0;
    virtual SPT3310 Proc_3310(const char* aData) = 0;
    virtual SPT3311 Proc_3311(const char* aData) = 0;
    virtual SPT3314 Proc_3314(const char* aData) = 0;
    virtual SPT3315 Proc_3315(const char* aData) = 0;
    virtual SPT4010 Proc_4010(const char* aData) = 0;
    virtual SPT4011 Proc_4011(const char* aData) = 0;
    virtual SPT4033 Proc_4033(const char* aData) = 0;
    virtual SPT4102 Proc_4102(const char* aData) = 0;
    virtual SPT4110 Proc_4110(const char* aData) = 0;
    virtual SPT4111 Proc_4111(const char* aData) = 0;
    virtual SPT4113 Proc_4113(const char* aData) = 0;
    virtual SPT4115 Proc_4115(const char* aData) = 0;
    virtual SPT4117 Proc_4117(const char* aData) = 0;
    virtual SPT4119 Proc_4119(const char* aData) = 0;
    virtual SPT4121 Proc_4121(const char* aData) = 0;
    virtual SPT4123 Proc_4123(const char* aData) = 0;
    virtual SPT4125 Proc_4125(const char* aData) = 0;
    // Out of numeric order, as is Proc_4316 below: the place in the class decides the virtual
    // table slot, so sorting these lines would break callers that were built separately.
    virtual SPT6002 Proc_6002(const char* aData) = 0;
    virtual SPT4302 Proc_4302(const char* aData) = 0;
    virtual SPT4304 Proc_4304(const char* aData) = 0;
    virtual SPT4306 Proc_4306(const char* aData) = 0;
    virtual SPT4316 Proc_4316(const char* aData) = 0;
    virtual SPT4310 Proc_4310(const char* aData) = 0;
    virtual SPT4312 Proc_4312(const char* aData) = 0;
    virtual SPT4314 Proc_4314(const char* aData) = 0;
    // From here aData is not const, so the implementation may write into the buffer: pass a
    // private copy if the bytes are still needed. One text can yield several records, hence the
    // vector.
    virtual std::vector<SPB1614_Data> Proc_1614(char* aData) = 0;
    virtual std::vector<SPB1616_Data> Proc_1616(char* aData) = 0;
    virtual std::vector<SPB1618_Data> Proc_1618(char* aData) = 0;
    virtual std::vector<SPB1624_Data> Proc_1624(char* aData) = 0;
    virtual std::vector<SPB1626_Data> Proc_1626(char* aData) = 0;
    virtual std::vector<SPB1639_Data> Proc_1639(char* aData) = 0;
    // Takes no arguments and so relies on what Initialize was given before. InitializeAndConnect
    // joins the two steps for callers that may compete for the same object.
    virtual void Connect() = 0;
    virtual std::string EncodeKey() = 0;
    virtual void Login(std::string id, std::string pwd) = 0;
    virtual void Login(std::string id, std::string pwd, char aUN, std::string aSource, std::string aClientIP,
                       std::string aBrokerID, std::string aAccount, std::string aSubAccount) = 0;
    virtual void Logout() = 0;
    virtual void SubscribeReport(std::string broker_id, std::string account) = 0;
    virtual void UnsubscribeReport(std::string broker_id, std::string account) = 0;
    virtual void RecoverReport(std::string broker_id, std::string account) = 0;
    virtual std::string GetErrorMessage(int code) = 0;
    // Hands out the live list by reference, so iterators and element pointers can break when it is
    // refilled. Threads other than the receive thread are served by GetAccountsCopy.
    virtual std::vector<Account>& GetAccounts() = 0;
    virtual uint64_t RetriveRequestID() = 0;
    virtual void SetFlag(int flag) = 0;
    virtual int GetFlag() = 0;
    virtual bool permission(std::string broker_id, std::string account) = 0;
    virtual bool SetAutoSubReport_S(bool isSub) = 0;
    virtual bool SetAutoSubReport_F(bool isSub) = 0;
    // The names spell Retrive in some places and Retrieve in others. An override must copy the
    // spelling, or it declares a new function and leaves the class abstract.
    virtual void RetrivePositionSum(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                                    std::string aTrader) = 0;
    virtual void RetrivePositionDetail(char aMType, std::string aBrokerID, std::string aAccount,
                                       std::string aGroup, std::string aTrader) = 0;
    // The short and the long form are separate virtual functions. A class that overrides just one
    // of them hides the other for calls through its own type.
    virtual void RetriveFMargin(char aMType, std::string aBrokerID, std::string aAccount) = 0;
    virtual void RetriveFMargin(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                                std::string aTrader) = 0;
    virtual void RetriveFMargin_EX(char aMType, std::string aBrokerID, std::string aAccount) = 0;
    virtual void RetriveFMargin_EX(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                                   std::string aTrader) = 0;
    // aTrader comes before aComID here and aGroup stands last, while the position and margin
    // queries take aGroup directly before aTrader. All are strings, so a swapped pair compiles.
    // The long result has 32 bits on Windows and 64 on 64-bit Linux, so it cannot stand in for a
    // 64-bit request id.
    virtual long RetriveCOVER(char aMType, std::string aBrokerID, std::string aAccount, std::string aTrader,
                              std::string aComID, std::string aComYM, std::string aStrikePrice, char aCP,
                              std::string aExchange, std::string aGroup) = 0;
    virtual long RetriveCOVERDetail(char aMType, std::string aBrokerID, std::string aAccount,
                                    std::string aTrader, std::string aComID, std::string aComYM,
                                    std::string aStrikePrice, char aCP, std::string aExchange,
                                    uint64_t aRequestID, std::string aGroup) = 0;
    // From here the leading type argument is a string and no longer a char; a char does not
    // convert to std::string, so a mixed-up call fails to compile.
    virtual long RetrieveWsSettleAmtTrial(std::string aFType, std::string aBrokerID, std::string aAccount,
                                          std::string aSymbol) = 0;
    virtual long RetrieveWsSettleAmtDetail(std::string aFType, std::string aBrokerID, std::string aAccount,
                                           std::string aSymbol, std::string aMthSeqno) = 0;
    virtual long RetrieveWsSettleAmt(std::string aFType, std::string aBrokerID, std::string aAccount) = 0;
    virtual long RetrieveWsInventory(std::string aFType, std::string aBrokerID, std::string aAccount,
                                     std::string aSymbol, std::string aDType) = 0;
    virtual long RetrieveWsInventorySum(std::string aFType, std::string aBrokerID, std::string aAccount,
                                        std::string aSymbol) = 0;
    // Takes both a date range and a day count, with no overload or default to leave one out; a
    // caller must pass something for each.
    virtual long RetrieveWsBalanceStatement(std::string aFType, std::string aBrokerID, std::string aAccount,
                                            std::string aSymbol, std::string aDType, std::string aStartDate,
                                            std::string aEndDate, int aQDays) = 0;
    virtual long RetrieveWsRealizePL(std::string aFType, std::string aBrokerID, std::string aAccount,
                                     std::string aSymbol, std::string aDType, std::string aStartDate,
                                     std::string aEndDate, int aQDays) = 0;
    virtual long RetrieveWsFinancial(int aDT, std::string aFType, std::string aBrokerID, std::string aAccount,
                                     std::string aSymbol, std::string aMthSeqno, std::string aDType,
                                     std::string aStartDate, std::string aEndDate) = 0;
    // The market is an enum, so a plain int needs an explicit cast.
    virtual long RetrieveRcOrderReport(std::string brokerid, std::string account,
                                       Security_Sub_Market market) = 0;
    virtual long RetrieveRcMatchReportSum(std::string brokerid, std::string account,
                                          Security_Sub_Market market) = 0;
    virtual long RetrieveRcMatchReportDetail(std::string brokerid, std::string account,
                                             Security_Sub_Market market) = 0;
    virtual long RetrieveRcPositionDetailReport(std::string brokerid, std::string account) = 0;
    // The currency is free text here, not Security_Sub_Currency.
    virtual long RetrieveRcCurrencyReport(std::string brokerid, std::string account, std::string tradecurr) = 0;
    virtual long RetrieveRcStockPositionReport(std::string brokerid, std::string account,
                                               Security_Sub_Market market,
                                               Security_Sub_ProdTiype protype) = 0;
    virtual long RetrieveRcDeliveryReport(std::string brokerid, std::string account, std::string symbol) = 0;
    virtual long RetrieveTSECreditInfo(std::string brkid, CreditQType type, std::string qNo) = 0;
    // All seventeen arguments are strings, so only their position tells them apart and a swap
    // compiles. Flavour.h holds the console lines for empty or invalid texts, such as side_invalid
    // for BS.
    virtual uint64_t Order(std::string orderType, std::string marketFlag, std::string RequestId, std::string BrokerId,
                           std::string Account, std::string SubAccount, std::string Symbol, std::string BS,
                           std::string priceFlag, std::string Price, std::string TIF, std::string Qty, std::string PF,
                           std::string officeFlag, std::string WebID, std::string Cnt, std::string OrderNo) = 0;
    // PF is the position effect here, but in the typed SecurityOrder the same name is the price
    // flag. The parameter named Account also hides the struct Account for the rest of the list.
    virtual uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                           std::string BrokerId, std::string Account, std::string SubAccount, std::string Symbol,
                           SIDE_FLAG BS, PRICE_FLAG priceFlag, std::string Price, TIME_IN_FORCE TIF,
                           int Qty, POSITION_EFFECT PF, OFFICE_FLAG officeFlag) = 0;
    virtual uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                           std::string BrokerId, std::string Account, std::string SubAccount, std::string Symbol,
                           SIDE_FLAG BS, PRICE_FLAG priceFlag, std::string Price, TIME_IN_FORCE TIF,
                           int Qty, POSITION_EFFECT PF, OFFICE_FLAG officeFlag, std::string WebID,
                           std::string Cnt, std::string OrderNo) = 0;
    virtual void ReceiveReport(std::string aBrokerID, std::string aAccount) = 0;
    // RequestId comes before marketFlag, the reverse of Order. CP and DayTrade are char, and an
    // unscoped enum converts to char silently: PE_DAY_TRADE passed as DayTrade compiles and
    // arrives as the number 2, not the character '2'. The prices are text, so no floating-point
    // rounding occurs on the way in.
    virtual uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                            MARKET_FLAG marketFlag, std::string BrokerID, std::string Account, std::string AE,
                            std::string EXCHANGE, std::string Symbol, std::string ComYM, std::string StrikePrice,
                            char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                            POSITION_EFFECT PF, TIME_IN_FORCE TIF, std::string OrderPrice,
                            std::string StopPrice, int OrderQty, std::string Idno, std::string FCM,
                            std::string FFUT_ACCOUNT, std::string SOURCE, std::string CNT, std::string ordno,
                            std::string TradeDate, std::string WEBID, std::string KeyIn) = 0;
    // Repeats the list above and appends the second leg. That leg has its own Symbol2, BS2,
    // ComYM2, StrikePrice2 and CP2 but no own price or quantity, so those are given once for the
    // order.
    virtual uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                            MARKET_FLAG marketFlag, std::string BrokerID, std::string Account, std::string AE,
                            std::string EXCHANGE, std::string Symbol, std::string ComYM, std::string StrikePrice,
                            char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                            POSITION_EFFECT PF, TIME_IN_FORCE TIF, std::string OrderPrice,
                            std::string StopPrice, int OrderQty, std::string Idno, std::string FCM,
                            std::string FFUT_ACCOUNT, std::string SOURCE, std::string CNT, std::string ordno,
                            std::string TradeDate, std::string WEBID, std::string KeyIn, char MLEG,
                            std::string Symbol2, SIDE_FLAG BS2, std::string ComYM2, std::string StrikePrice2,
                            char CP2) = 0;
    virtual void ReceiveFReport(std::string aBrokerID, std::string aAccount, bool isMulti) = 0;
    // Passing a string literal as third argument and forgetting isMulti selects the other
    // overload, because a pointer converts to bool: the trader is lost and isMulti becomes true.
    virtual void ReceiveFReport(std::string aBrokerID, std::string aAccount, std::string aTrader,
                                bool isMulti) = 0;
    virtual uint64_t SecurityOrder(uint64_t RequestId, std::string ordtype, std::string ordlot,
                                   std::string ordclass, std::string BrokerId, std::string Account,
                                   std::string stockid, std::string bs, std::string qty, std::string Price, std::string PF,
                                   std::string subAccount, std::string AgentID, std::string OrderNo,
                                   std::string TIF) = 0;
    virtual uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype,
                                   Security_Lot ordlot, Security_Class ordclass, std::string BrokerId,
                                   std::string Account, std::string stockid, SIDE_FLAG bs, int qty,
                                   std::string Price, Security_PriceFlag PF, std::string subAccount,
                                   std::string AgentID, std::string OrderNo, TIME_IN_FORCE TIF) = 0;
    // TIF and the session move in front of SubAccount, smarket comes before stockid, and Cnt is
    // added before OrderNo, so calls to the shorter form cannot be extended by appending
    // arguments.
    virtual uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype,
                                   Security_Lot ordlot, Security_Class ordclass, std::string BrokerId,
                                   std::string Account, Security_Market smarket, std::string stockid,
                                   SIDE_FLAG bs, int qty, std::string Price, Security_PriceFlag PF,
                                   TIME_IN_FORCE TIF, Security_Session ordsession,
                                   std::string SubAccount, std::string AgentID, std::string Cnt,
                                   std::string OrderNo) = 0;
    // OrderNo stands before Cnt here, the reverse of Order and the long SecurityOrder; both are
    // strings, so the compiler does not notice a swap.
    virtual uint64_t SecuritySubOrder(uint64_t RequestId, std::string ordtype, std::string BrokerId,
                                      std::string Account, std::string smarket, std::string stockid, std::string bs,
                                      std::string qty, std::string Price, std::string curr, std::string OrderNo,
                                      std::string Cnt, std::string afterqty) = 0;
    // ordtype uses the stock enumeration, which has no counterpart of OT_MODIFY.
    virtual uint64_t SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype,
                                      std::string BrokerId, std::string Account, Security_Sub_Market smarket,
                                      std::string stockid, SIDE_FLAG bs, int qty, std::string Price,
                                      Security_Sub_Currency curr, std::string OrderNo, std::string Cnt,
                                      int afterqty) = 0;
    // Futures, foreign and stock reports are recovered by separate operations, each with its own
    // console line in Flavour.h.
    virtual void ReceiveSReport(std::string aBrokerID, std::string aAccount) = 0;
    // A product file has no download address before Initialize; product_without_address in
    // Flavour.h is the line for that case.
    virtual void RetriveSecProduct() = 0;
    virtual void RetrieveFProduct() = 0;
    virtual void SetCA_PFX(std::string apfx) = 0;
    virtual void SetCA_PW(std::string apw) = 0;
    virtual void CA_CGInfo(std::string aID) = 0;
    virtual std::string GetServerOTP() = 0;
    virtual void SetStrategyName(const std::string& exename) = 0;
    // Last of the fixed operations. A new one goes after the whole list, since an insertion here
    // would shift the slots of those below.
    virtual void KeepPushClientData(int enabled) = 0;

    // After the fixed operations: the login's accounts as GetAccounts lists them, copied under the trade
    // object's lock (the receive thread refills the list that GetAccounts hands out).
    virtual std::vector<Account> GetAccountsCopy() = 0;
    // Initialize and Connect in one step, which first checks, under the client's lock, that no connection is
    // being made or open and that no other Connect of this object is under way; otherwise it does nothing at
    // all (host, port, application name, listener and error table stay as they are).
    virtual void InitializeAndConnect(const std::string& host, uint16_t port, const std::string& source,
                                      DataListener* listener) = 0;
    // The order of this object's notifications (the listener's calls among them) and the rules of who waits
    // for them.
    virtual ReportSequencer& Notifications() = 0;
};

#endif
