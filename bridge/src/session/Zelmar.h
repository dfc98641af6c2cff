// The trade object: a push client and the trade interface in one object.
#ifndef ZELMAR_ZELMAR_H
#define ZELMAR_ZELMAR_H

#include <atomic>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "FunctionInterface.h"
#include "LogWriter.h"
#include "Packet.h"
#include "PushClient.h"
#include "SigningLibrary.h"

struct PT2005;
struct PT3303;
struct PT6001;
struct PT4101;

// The login's record of one account.
struct AccountItem {
    string ID;
    string EncryID;
    PB1503_Account p_2;
};

class Zelmar : public PushClient, public ZelmarInterface {
public:
    Zelmar(string aLogPath, string iid);
    virtual ~Zelmar();

    void OnData(PushClient* sender, PACKAGE_REC* data) override;
    void OnStatus(PushClient* sender, EnumStatus status, char* info) override;

    // ---- ZelmarInterface (EncodeKey second, as in the class's slot order) ----
    void Initialize(const string& host, const uint16_t port, const string source,
                    DataListener* _listener) override;
    string EncodeKey() override;
    void SetLogPath(string aPath) override;
    void WLog(string aMsg) override;
    void WLogMsg(string aMsg) override;
    void IsUseLog(bool aIsUse) override;
    SPT2002 Proc_2002(const char* aData) override;
    SPT2010 Proc_2010(const char* aData) override;
    SPT2011 Proc_2011(const char* aData) override;
    SPT3302 Proc_3302(const char* aData) override;
    SPT3310 Proc_3310(const char* aData) override;
    SPT3311 Proc_3311(const char* aData) override;
    SPT3314 Proc_3314(const char* aData) override;
    SPT3315 Proc_3315(const char* aData) override;
    SPT4010 Proc_4010(const char* aData) override;
    SPT4011 Proc_4011(const char* aData) override;
    SPT4033 Proc_4033(const char* aData) override;
    SPT4102 Proc_4102(const char* aData) override;
    SPT4110 Proc_4110(const char* aData) override;
    SPT4111 Proc_4111(const char* aData) override;
    SPT4113 Proc_4113(const char* aData) override;
    SPT4115 Proc_4115(const char* aData) override;
    SPT4117 Proc_4117(const char* aData) override;
    SPT4119 Proc_4119(const char* aData) override;
    SPT4121 Proc_4121(const char* aData) override;
    SPT4123 Proc_4123(const char* aData) override;
    SPT4125 Proc_4125(const char* aData) override;
    SPT6002 Proc_6002(const char* aData) override;
    SPT4302 Proc_4302(const char* aData) override;
    SPT4304 Proc_4304(const char* aData) override;
    SPT4306 Proc_4306(const char* aData) override;
    SPT4316 Proc_4316(const char* aData) override;
    SPT4310 Proc_4310(const char* aData) override;
    SPT4312 Proc_4312(const char* aData) override;
    SPT4314 Proc_4314(const char* aData) override;
    std::vector<SPB1614_Data> Proc_1614(char* aData) override;
    std::vector<SPB1616_Data> Proc_1616(char* aData) override;
    std::vector<SPB1618_Data> Proc_1618(char* aData) override;
    std::vector<SPB1624_Data> Proc_1624(char* aData) override;
    std::vector<SPB1626_Data> Proc_1626(char* aData) override;
    std::vector<SPB1639_Data> Proc_1639(char* aData) override;
    void Connect() override;
    void Login(string id, string pwd) override;
    void Login(string id, string pwd, char aUN, string aSource, string aClientIP, string aBrokerID,
               string aAccount, string aSubAccount) override;
    void Logout() override;
    void SubscribeReport(string broker_id, string account) override;
    void UnsubscribeReport(string broker_id, string account) override;
    void RecoverReport(string broker_id, string account) override;
    string GetErrorMessage(int code) override;
    std::vector<Account>& GetAccounts() override;
    uint64_t RetriveRequestID() override;
    void SetFlag(int flag) override;
    int GetFlag() override;
    bool permission(string broker_id, string account) override;
    bool SetAutoSubReport_S(bool isSub) override;
    bool SetAutoSubReport_F(bool isSub) override;
    void RetrivePositionSum(char aMType, string aBrokerID, string aAccount, string aGroup,
                            string aTrader) override;
    void RetrivePositionDetail(char aMType, string aBrokerID, string aAccount, string aGroup,
                               string aTrader) override;
    void RetriveFMargin(char aMType, string aBrokerID, string aAccount) override;
    void RetriveFMargin(char aMType, string aBrokerID, string aAccount, string aGroup,
                        string aTrader) override;
    void RetriveFMargin_EX(char aMType, string aBrokerID, string aAccount) override;
    void RetriveFMargin_EX(char aMType, string aBrokerID, string aAccount, string aGroup,
                           string aTrader) override;
    long RetriveCOVER(char aMType, string aBrokerID, string aAccount, string aTrader, string aComID,
                      string aComYM, string aStrikePrice, char aCP, string aExchange,
                      string aGroup) override;
    long RetriveCOVERDetail(char aMType, string aBrokerID, string aAccount, string aTrader,
                            string aComID, string aComYM, string aStrikePrice, char aCP,
                            string aExchange, uint64_t aRequestID, string aGroup) override;
    long RetrieveWsSettleAmtTrial(string aFType, string aBrokerID, string aAccount,
                                  string aSymbol) override;
    long RetrieveWsSettleAmtDetail(string aFType, string aBrokerID, string aAccount,
                                   string aSymbol, string aMthSeqno) override;
    long RetrieveWsSettleAmt(string aFType, string aBrokerID, string aAccount) override;
    long RetrieveWsInventory(string aFType, string aBrokerID, string aAccount, string aSymbol,
                             string aDType) override;
    long RetrieveWsInventorySum(string aFType, string aBrokerID, string aAccount,
                                string aSymbol) override;
    long RetrieveWsBalanceStatement(string aFType, string aBrokerID, string aAccount,
                                    string aSymbol, string aDType, string aStartDate,
                                    string aEndDate, int aQDays) override;
    long RetrieveWsRealizePL(string aFType, string aBrokerID, string aAccount, string aSymbol,
                             string aDType, string aStartDate, string aEndDate,
                             int aQDays) override;
    long RetrieveWsFinancial(int aDT, string aFType, string aBrokerID, string aAccount,
                             string aSymbol, string aMthSeqno, string aDType, string aStartDate,
                             string aEndDate) override;
    long RetrieveRcOrderReport(string brokerid, string account,
                               Security_Sub_Market market) override;
    long RetrieveRcMatchReportSum(string brokerid, string account,
                                  Security_Sub_Market market) override;
    long RetrieveRcMatchReportDetail(string brokerid, string account,
                                     Security_Sub_Market market) override;
    long RetrieveRcPositionDetailReport(string brokerid, string account) override;
    long RetrieveRcCurrencyReport(string brokerid, string account, string tradecurr) override;
    long RetrieveRcStockPositionReport(string brokerid, string account, Security_Sub_Market market,
                                       Security_Sub_ProdTiype protype) override;
    long RetrieveRcDeliveryReport(string brokerid, string account, string symbol) override;
    long RetrieveTSECreditInfo(string brkid, CreditQType type, string qNo) override;
    uint64_t Order(string orderType, string marketFlag, string RequestId, string BrokerId,
                   string Account, string SubAccount, string Symbol, string BS, string priceFlag,
                   string Price, string TIF, string Qty, string PF, string officeFlag, string WebID,
                   string Cnt, string OrderNo) override;
    uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                   string BrokerId, string Account, string SubAccount, string Symbol, SIDE_FLAG BS,
                   PRICE_FLAG priceFlag, string Price, TIME_IN_FORCE TIF, int Qty,
                   POSITION_EFFECT PF, OFFICE_FLAG officeFlag) override;
    uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                   string BrokerId, string Account, string SubAccount, string Symbol, SIDE_FLAG BS,
                   PRICE_FLAG priceFlag, string Price, TIME_IN_FORCE TIF, int Qty,
                   POSITION_EFFECT PF, OFFICE_FLAG officeFlag, string WebID, string Cnt,
                   string OrderNo) override;
    void ReceiveReport(string aBrokerID, string aAccount) override;
    uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                    MARKET_FLAG marketFlag, string BrokerID, string Account, string AE,
                    string EXCHANGE, string Symbol, string ComYM, string StrikePrice, char CP,
                    SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF,
                    TIME_IN_FORCE TIF, string OrderPrice, string StopPrice, int OrderQty,
                    string Idno, string FCM, string FFUT_ACCOUNT, string SOURCE, string CNT,
                    string ordno, string TradeDate, string WEBID, string KeyIn) override;
    uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                    MARKET_FLAG marketFlag, string BrokerID, string Account, string AE,
                    string EXCHANGE, string Symbol, string ComYM, string StrikePrice, char CP,
                    SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF,
                    TIME_IN_FORCE TIF, string OrderPrice, string StopPrice, int OrderQty,
                    string Idno, string FCM, string FFUT_ACCOUNT, string SOURCE, string CNT,
                    string ordno, string TradeDate, string WEBID, string KeyIn, char MLEG,
                    string Symbol2, SIDE_FLAG BS2, string ComYM2, string StrikePrice2,
                    char CP2) override;
    void ReceiveFReport(string aBrokerID, string aAccount, bool isMulti) override;
    void ReceiveFReport(string aBrokerID, string aAccount, string aTrader, bool isMulti) override;
    uint64_t SecurityOrder(uint64_t RequestId, string ordtype, string ordlot, string ordclass,
                           string BrokerId, string Account, string stockid, string bs, string qty,
                           string Price, string PF, string subAccount, string AgentID,
                           string OrderNo, string TIF) override;
    uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                           Security_Class ordclass, string BrokerId, string Account,
                           string stockid, SIDE_FLAG bs, int qty, string Price,
                           Security_PriceFlag PF, string subAccount, string AgentID,
                           string OrderNo, TIME_IN_FORCE TIF) override;
    uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                           Security_Class ordclass, string BrokerId, string Account,
                           Security_Market smarket, string stockid, SIDE_FLAG bs, int qty,
                           string Price, Security_PriceFlag PF, TIME_IN_FORCE TIF,
                           Security_Session ordsession, string SubAccount, string AgentID,
                           string Cnt, string OrderNo) override;
    uint64_t SecuritySubOrder(uint64_t RequestId, string ordtype, string BrokerId, string Account,
                              string smarket, string stockid, string bs, string qty, string Price,
                              string curr, string OrderNo, string Cnt, string afterqty) override;
    uint64_t SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype, string BrokerId,
                              string Account, Security_Sub_Market smarket, string stockid,
                              SIDE_FLAG bs, int qty, string Price, Security_Sub_Currency curr,
                              string OrderNo, string Cnt, int afterqty) override;
    void ReceiveSReport(string aBrokerID, string aAccount) override;
    void RetriveSecProduct() override;
    void RetrieveFProduct() override;
    void SetCA_PFX(string apfx) override;
    void SetCA_PW(string apw) override;
    void CA_CGInfo(string aID) override;
    string GetServerOTP() override;
    void SetStrategyName(const string& exename) override;
    void KeepPushClientData(int enabled) override;

    // ---- session log ----
    void CreateLogWriter(string aLogPath, string iid);
    string FilePathProcesser(string aPath, string aFileName, string aCheckStr, string aDefaultPath);
    int CheckFolderIsExist(string aPath);
    static string GetSystemTime(int aType);
    // The same texts for a given local time and milliseconds.
    static string FormatSystemTime(int aType, const struct tm& lt, unsigned ms);
    bool LogEnabled() const { return G_IsUseLog.load(); }

    // ---- initialisation ----
    void CheckAppName(string aAppName);
    static bool CheckIfInternalIP(std::vector<string> aIP);

    // ---- query throttle ----
    void InitRetriveTime();
    bool CheckRetriveTime(time_t aRetriveTime);
    void UpdateRetriveTime(std::atomic<time_t>& aRetriveTime);

    // ---- certificates ----
    int CheckCA_CG(string aID);
    bool CheckCA_ExpiredDate(const char* aNotafter);
    // The expiry check against a given local time.
    static bool CheckCA_ExpiredDateAt(const char* aNotafter, const struct tm& localNow);
    int ShowCA_CGInfo(string aID);
    // The signature text of aData ("" when the library gave none), and the library's code.
    string GetCA_CGPureSign(string aID, string aData, int* aCode = nullptr);
    string GetCA_CGSN(int* aCode = nullptr);
    int CheckCASIGN(string aBrokerID, string aAccount);
    int CheckCASIGN(string aBrokerID, string aAccount, int aQKind);
    int SetCA(string aID, string aPW, string aCAPath);
    bool CheckCA(string aID);
    void CreateCA();
    int CheckCA_PFX(string aID, string aCAPath);
    string GetCA_P12PureSign(string aData);
    string GetCA_SN();
    // Serialises library steps (a call and the error code that belongs to it).
    std::mutex& SigningLock() { return _ca_lock; }
    void SetSigningLibrary(std::shared_ptr<SigningLibrary> lib);

    // ---- product files ----
    void LoadSecSubProListXML();
    void LoadFProductBaseXML();
    bool DownLoadZIPFile(string loadfile, string savefile);

    // ---- account tables ----
    bool GetAccountItem(string aBrokerID, string aAccount, AccountItem& ai);
    static string CheckBrokerID(string aBrokerID);
    static string CheckAccount(string aAccount);
    void SetSecuBrokerIDMap(string brkid, string id);
    std::vector<Account> GetAccountsCopy();
    std::list<string> GetTraders();
    std::map<string, string> GetSecBrokerMap();
    char GetLoginType();

    // ---- text helpers ----
    std::vector<string> StrSplit(string str, string aDelim);
    bool CheckStringEnd(const string& str, const string& suffix);

    // ---- order entry (ZelmarOrder.cpp) ----
    short PreSecuOrdCheck(string brokerid, string account, string& id, char& acclass);
    uint16_t PreOrderCheck(string aBrokerID, string aAccount, POSITION_EFFECT aPF);
    static bool IsAlphaNumeric(string aValue);
    static bool isValidSymbol(string aSymbol);
    static bool isValidStockNo(string aStock);
    static string GetPriceFormat(string price, int leng, int dec, char minusadd);
    static string StrReplace(string aStr, string aOld, string aNew);
    string ToString_2005(PT2005 pt);
    string ToString_3303(PT3303 pt);
    string ToString_6001(PT6001 pt);
    string ToString_4101(PT4101 pt);
    bool IsRequestIDRegistered(uint64_t aRequestId);

    // ---- account queries (ZelmarQuery.cpp) ----
    // Frames and sends one query packet without request id: 0 when the whole packet was written,
    // ZL_QUERY_SEND_FAILED (QueryRequests.h) when the transport refused or failed to send it.
    long PublishQuery(const string& topic, uint16_t data_type, const char* body, std::size_t len);
    long RetrieveRcFinancial(uint16_t dt, string brokerid, string account, string market, string tradecurr,
                             string protype, string symbol);
    static string GetSubMarketValue(Security_Sub_Market market);
    static string GetSubProdTypeValue(Security_Sub_ProdTiype protype);

    // ---- read-only views of settings ----
    string GetDownLoadUrl();
    string GetServerHost();
    string GetServerChannel();
    string GetMyIP();
    bool IsDMA() const { return G_IsDMA.load(); }
    bool IsInternal() const { return G_isInternal.load(); }
    bool IsKeepPushClientData() const { return keep_pushclient_data.load(); }
    string GetStrategyName();
    string GetObjectId() const { return object_id; }
    string GetCA_PFX();
    bool HasSessionLog();
    int RetriveIntervalSec() const { return G_Retrive_Interval_Sec; }

protected:
    void HandleLoginReply(const char* body, std::size_t len);
    void ClearAccountTables();
    void ReportLoginStopped(const string& id);
    void DumpPacket(const PACKAGE_REC* data);
    // Frames and sends one order packet: 0 when the whole packet was written, -1 when the client is
    // terminated, ZL_ORDER_SEND_FAILED when it could not be sent.
    int PublishOrder(const char* topic, uint16_t data_type, const string& text, uint64_t request_id);
    // Publishes an order text and logs it (before the publication when log_first is set, after it
    // otherwise); a sent order gives its request id back. Returns PublishOrder's result.
    int SendOrderText(const char* topic, uint16_t data_type, const string& text, uint64_t request_id,
                      bool log_first);
    void ReleaseRequestID(uint64_t aRequestId);

    string G_CA_PATH_DEFAULT;
    string G_CA_PFX;
    string G_CA_PW;
    int G_API_Version = 2018010217;
    int G_Retrive_Interval_Sec = 5;
    std::atomic<bool> G_IsDMA{false};
    char G_LoginType = ' ';
    std::atomic<bool> G_isInternal{true};
    string G_MyIP;
    string G_OTP;

public:
    // Query throttle clocks (tested by the queries, restarted by their reply parsers).
    std::atomic<time_t> G_RetrivePositionSum_Time{0};
    std::atomic<time_t> G_RetrivePositionDetail_Time{0};
    std::atomic<time_t> G_RetriveFMargin_Time{0};
    std::atomic<time_t> G_RetriveFMargin_EX_Time{0};
    std::atomic<time_t> G_RetriveCOVER_Time{0};
    std::atomic<time_t> G_RetriveCOVERDetail_Time{0};

protected:
    string G_LogPath;
    std::atomic<bool> G_IsUseLog{true};
    string ServerHost;
    string ServerChannel;
    DataListener* _listener = nullptr;
    LogWriter* _lwLog = nullptr;
    std::map<string, Account> _map_allow_accounts;
    std::map<string, AccountItem> _map_AccountItem;
    std::map<uint64_t, uint64_t> _Map_RequestIDMap;
    std::map<string, string> MapSecBrkID;
    std::vector<Account> _vector_accounts;
    std::list<string> _list_allow_Trader;            // arrival order, never cleared
    std::unordered_set<string> _set_allow_Trader;    // index of _list_allow_Trader
    ZelmarInterface* p_this = nullptr;
    std::atomic<bool> AutoSubReportSecurity{false};
    std::atomic<bool> AutoSubReportForeign{false};
    string DownLoadUrl;
    string DataPath;
    string strategy_name;
    string object_id;
    std::atomic<bool> keep_pushclient_data{false};
    string pushclient_data_path;

    std::mutex _account_lock;   // account tables and G_LoginType
    std::mutex _ca_lock;        // signing library steps
    std::mutex _log_lock;       // _lwLog: replacement and hand-over of lines
    std::mutex _session_lock;   // host, channel, listener, download base, own address, token, settings
    std::mutex _request_lock;   // _Map_RequestIDMap
    std::shared_ptr<SigningLibrary> _signer;
};

#endif
