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

using std::string;

// Futures orders.
enum ORDER_TYPE { OT_NEW = 0, OT_CANCEL = 1, OT_MODIFY_QTY = 2, OT_MODIFY_PRICE = 3, OT_MODIFY = 4 };
enum MARKET_FLAG { MF_FUT = 0, MF_OPT = 1, MF_STK = 2, MF_FUT_SPREAD = 3, MF_OPT_SPREAD = 4 };
enum SIDE_FLAG { SF_BUY = 66, SF_SELL = 83 };
enum PRICE_FLAG {
    PF_SPECIFIED = 0,
    PF_MARKET = 1,
    PF_STOP_MARKET = 2,
    PF_STOP_SPECIFIED = 3,
    PF_MARKET_RANGE = 4
};
enum TIME_IN_FORCE { TIF_ROD = 0, TIF_IOC = 1, TIF_FOK = 2 };
enum POSITION_EFFECT { PE_OPEN = 0, PE_CLOSE = 1, PE_DAY_TRADE = 2, PE_AUTO = 3 };
enum OFFICE_FLAG { OF_VANTREL = 0, OF_AS400 = 1 };
enum ORDER_KIND { OK_CONTROL = 0, OK_NOCONTROL = 1 };

// Taiwan stock orders.
enum Security_OrdType { SOT_NEW = 0, SOT_CANCEL = 1, SOT_MODIFY_QTY = 2, SOT_MODIFY_PRICE = 3 };
enum Security_Lot { Even_Lot = 0, Odd_Lot = 1, Fixed_Price = 2, Block_Trade = 3, Odd_InTraday = 4 };
enum Security_Class {
    SC_Ordinary = 0,
    SC_SelfMargin = 3,
    SC_SelfShort = 4,
    SC_ShortLimit = 5,
    SC_ShortUnLimit = 6,
    SC_DayMargin = 7,
    SC_DayShort = 8,
    SC_DayTrade = 9
};
enum Security_PriceFlag {
    SP_FixedPrice = 0,
    SP_FallStopPrice = 1,
    SP_MarketPrice = 2,
    SP_UnchangePrice = 5,
    SP_RiseStopPrice = 9
};
enum Security_Market { SM_TWSE = 0, SM_GTSM = 1, SM_Emergin = 2 };
enum Security_Session { InTraday = 0, AfterHours = 1 };

// Sub-brokerage orders and queries.
enum Security_Sub_Market { SSM_HK = 0, SSM_US = 1, SSM_SH = 2, SSM_JP = 3 };
enum Security_Sub_Currency { SSC_TWD = 0, SSC_MUT = 1 };
enum Security_Sub_ProdTiype { SSPT_EQTY = 0, SSPT_FUND = 1, SSPT_DEBT = 2 };

// Credit information query.
enum CreditQType { Idx = 0, Stk = 1 };

// One account of a login.
struct Account {
    string broker_id;
    string account;
    char ac_class = 0;
    char account_flag = 0;
    string ibno;
};

// The trade object's operations, in their fixed order.
class ZelmarInterface {
public:
    virtual void Initialize(const string& host, const uint16_t port, const string source,
                            DataListener* _listener) = 0;
    virtual void SetLogPath(string aPath) = 0;
    virtual void WLog(string aMsg) = 0;
    virtual void WLogMsg(string aMsg) = 0;
    virtual void IsUseLog(bool aIsUse) = 0;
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
    virtual SPT6002 Proc_6002(const char* aData) = 0;
    virtual SPT4302 Proc_4302(const char* aData) = 0;
    virtual SPT4304 Proc_4304(const char* aData) = 0;
    virtual SPT4306 Proc_4306(const char* aData) = 0;
    virtual SPT4316 Proc_4316(const char* aData) = 0;
    virtual SPT4310 Proc_4310(const char* aData) = 0;
    virtual SPT4312 Proc_4312(const char* aData) = 0;
    virtual SPT4314 Proc_4314(const char* aData) = 0;
    virtual std::vector<SPB1614_Data> Proc_1614(char* aData) = 0;
    virtual std::vector<SPB1616_Data> Proc_1616(char* aData) = 0;
    virtual std::vector<SPB1618_Data> Proc_1618(char* aData) = 0;
    virtual std::vector<SPB1624_Data> Proc_1624(char* aData) = 0;
    virtual std::vector<SPB1626_Data> Proc_1626(char* aData) = 0;
    virtual std::vector<SPB1639_Data> Proc_1639(char* aData) = 0;
    virtual void Connect() = 0;
    virtual string EncodeKey() = 0;
    virtual void Login(string id, string pwd) = 0;
    virtual void Login(string id, string pwd, char aUN, string aSource, string aClientIP,
                       string aBrokerID, string aAccount, string aSubAccount) = 0;
    virtual void Logout() = 0;
    virtual void SubscribeReport(string broker_id, string account) = 0;
    virtual void UnsubscribeReport(string broker_id, string account) = 0;
    virtual void RecoverReport(string broker_id, string account) = 0;
    virtual string GetErrorMessage(int code) = 0;
    virtual std::vector<Account>& GetAccounts() = 0;
    virtual uint64_t RetriveRequestID() = 0;
    virtual void SetFlag(int flag) = 0;
    virtual int GetFlag() = 0;
    virtual bool permission(string broker_id, string account) = 0;
    virtual bool SetAutoSubReport_S(bool isSub) = 0;
    virtual bool SetAutoSubReport_F(bool isSub) = 0;
    virtual void RetrivePositionSum(char aMType, string aBrokerID, string aAccount, string aGroup,
                                    string aTrader) = 0;
    virtual void RetrivePositionDetail(char aMType, string aBrokerID, string aAccount,
                                       string aGroup, string aTrader) = 0;
    virtual void RetriveFMargin(char aMType, string aBrokerID, string aAccount) = 0;
    virtual void RetriveFMargin(char aMType, string aBrokerID, string aAccount, string aGroup,
                                string aTrader) = 0;
    virtual void RetriveFMargin_EX(char aMType, string aBrokerID, string aAccount) = 0;
    virtual void RetriveFMargin_EX(char aMType, string aBrokerID, string aAccount, string aGroup,
                                   string aTrader) = 0;
    virtual long RetriveCOVER(char aMType, string aBrokerID, string aAccount, string aTrader,
                              string aComID, string aComYM, string aStrikePrice, char aCP,
                              string aExchange, string aGroup) = 0;
    virtual long RetriveCOVERDetail(char aMType, string aBrokerID, string aAccount,
                                    string aTrader, string aComID, string aComYM,
                                    string aStrikePrice, char aCP, string aExchange,
                                    uint64_t aRequestID, string aGroup) = 0;
    virtual long RetrieveWsSettleAmtTrial(string aFType, string aBrokerID, string aAccount,
                                          string aSymbol) = 0;
    virtual long RetrieveWsSettleAmtDetail(string aFType, string aBrokerID, string aAccount,
                                           string aSymbol, string aMthSeqno) = 0;
    virtual long RetrieveWsSettleAmt(string aFType, string aBrokerID, string aAccount) = 0;
    virtual long RetrieveWsInventory(string aFType, string aBrokerID, string aAccount,
                                     string aSymbol, string aDType) = 0;
    virtual long RetrieveWsInventorySum(string aFType, string aBrokerID, string aAccount,
                                        string aSymbol) = 0;
    virtual long RetrieveWsBalanceStatement(string aFType, string aBrokerID, string aAccount,
                                            string aSymbol, string aDType, string aStartDate,
                                            string aEndDate, int aQDays) = 0;
    virtual long RetrieveWsRealizePL(string aFType, string aBrokerID, string aAccount,
                                     string aSymbol, string aDType, string aStartDate,
                                     string aEndDate, int aQDays) = 0;
    virtual long RetrieveWsFinancial(int aDT, string aFType, string aBrokerID, string aAccount,
                                     string aSymbol, string aMthSeqno, string aDType,
                                     string aStartDate, string aEndDate) = 0;
    virtual long RetrieveRcOrderReport(string brokerid, string account,
                                       Security_Sub_Market market) = 0;
    virtual long RetrieveRcMatchReportSum(string brokerid, string account,
                                          Security_Sub_Market market) = 0;
    virtual long RetrieveRcMatchReportDetail(string brokerid, string account,
                                             Security_Sub_Market market) = 0;
    virtual long RetrieveRcPositionDetailReport(string brokerid, string account) = 0;
    virtual long RetrieveRcCurrencyReport(string brokerid, string account, string tradecurr) = 0;
    virtual long RetrieveRcStockPositionReport(string brokerid, string account,
                                               Security_Sub_Market market,
                                               Security_Sub_ProdTiype protype) = 0;
    virtual long RetrieveRcDeliveryReport(string brokerid, string account, string symbol) = 0;
    virtual long RetrieveTSECreditInfo(string brkid, CreditQType type, string qNo) = 0;
    virtual uint64_t Order(string orderType, string marketFlag, string RequestId, string BrokerId,
                           string Account, string SubAccount, string Symbol, string BS,
                           string priceFlag, string Price, string TIF, string Qty, string PF,
                           string officeFlag, string WebID, string Cnt, string OrderNo) = 0;
    virtual uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                           string BrokerId, string Account, string SubAccount, string Symbol,
                           SIDE_FLAG BS, PRICE_FLAG priceFlag, string Price, TIME_IN_FORCE TIF,
                           int Qty, POSITION_EFFECT PF, OFFICE_FLAG officeFlag) = 0;
    virtual uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                           string BrokerId, string Account, string SubAccount, string Symbol,
                           SIDE_FLAG BS, PRICE_FLAG priceFlag, string Price, TIME_IN_FORCE TIF,
                           int Qty, POSITION_EFFECT PF, OFFICE_FLAG officeFlag, string WebID,
                           string Cnt, string OrderNo) = 0;
    virtual void ReceiveReport(string aBrokerID, string aAccount) = 0;
    virtual uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                            MARKET_FLAG marketFlag, string BrokerID, string Account, string AE,
                            string EXCHANGE, string Symbol, string ComYM, string StrikePrice,
                            char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                            POSITION_EFFECT PF, TIME_IN_FORCE TIF, string OrderPrice,
                            string StopPrice, int OrderQty, string Idno, string FCM,
                            string FFUT_ACCOUNT, string SOURCE, string CNT, string ordno,
                            string TradeDate, string WEBID, string KeyIn) = 0;
    virtual uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                            MARKET_FLAG marketFlag, string BrokerID, string Account, string AE,
                            string EXCHANGE, string Symbol, string ComYM, string StrikePrice,
                            char CP, SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade,
                            POSITION_EFFECT PF, TIME_IN_FORCE TIF, string OrderPrice,
                            string StopPrice, int OrderQty, string Idno, string FCM,
                            string FFUT_ACCOUNT, string SOURCE, string CNT, string ordno,
                            string TradeDate, string WEBID, string KeyIn, char MLEG,
                            string Symbol2, SIDE_FLAG BS2, string ComYM2, string StrikePrice2,
                            char CP2) = 0;
    virtual void ReceiveFReport(string aBrokerID, string aAccount, bool isMulti) = 0;
    virtual void ReceiveFReport(string aBrokerID, string aAccount, string aTrader,
                                bool isMulti) = 0;
    virtual uint64_t SecurityOrder(uint64_t RequestId, string ordtype, string ordlot,
                                   string ordclass, string BrokerId, string Account,
                                   string stockid, string bs, string qty, string Price, string PF,
                                   string subAccount, string AgentID, string OrderNo,
                                   string TIF) = 0;
    virtual uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype,
                                   Security_Lot ordlot, Security_Class ordclass, string BrokerId,
                                   string Account, string stockid, SIDE_FLAG bs, int qty,
                                   string Price, Security_PriceFlag PF, string subAccount,
                                   string AgentID, string OrderNo, TIME_IN_FORCE TIF) = 0;
    virtual uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype,
                                   Security_Lot ordlot, Security_Class ordclass, string BrokerId,
                                   string Account, Security_Market smarket, string stockid,
                                   SIDE_FLAG bs, int qty, string Price, Security_PriceFlag PF,
                                   TIME_IN_FORCE TIF, Security_Session ordsession,
                                   string SubAccount, string AgentID, string Cnt,
                                   string OrderNo) = 0;
    virtual uint64_t SecuritySubOrder(uint64_t RequestId, string ordtype, string BrokerId,
                                      string Account, string smarket, string stockid, string bs,
                                      string qty, string Price, string curr, string OrderNo,
                                      string Cnt, string afterqty) = 0;
    virtual uint64_t SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype,
                                      string BrokerId, string Account, Security_Sub_Market smarket,
                                      string stockid, SIDE_FLAG bs, int qty, string Price,
                                      Security_Sub_Currency curr, string OrderNo, string Cnt,
                                      int afterqty) = 0;
    virtual void ReceiveSReport(string aBrokerID, string aAccount) = 0;
    virtual void RetriveSecProduct() = 0;
    virtual void RetrieveFProduct() = 0;
    virtual void SetCA_PFX(string apfx) = 0;
    virtual void SetCA_PW(string apw) = 0;
    virtual void CA_CGInfo(string aID) = 0;
    virtual string GetServerOTP() = 0;
    virtual void SetStrategyName(const string& exename) = 0;
    virtual void KeepPushClientData(int enabled) = 0;
};

#endif
