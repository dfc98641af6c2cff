// The trade object: a push client and the trade interface in one object.
#ifndef ZELMAR_ZELMAR_H
#define ZELMAR_ZELMAR_H

#include <atomic>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FunctionInterface.h"
#include "LogFileOpener.h"
#include "NameResolver.h"
#include "Packet.h"
#include "ProductFiles.h"
#include "PushClient.h"
#include "QueryThrottle.h"
#include "RequestIdRegistry.h"
#include "SessionLog.h"
#include "AccountTables.h"
#include "Certificates.h"
#include "ConnectionState.h"
#include "SigningLibrary.h"

struct PT2005;
struct PT3303;
struct PT6001;
struct PT4101;

class Zelmar : public PushClient, public ZelmarInterface {
public:
    Zelmar(std::string aLogPath, std::string iid);
    virtual ~Zelmar();

    void OnData(PushClient* sender, PACKAGE_REC* data) override;
    void OnStatus(PushClient* sender, PushStatus status, char* info) override;

    // ---- ZelmarInterface (EncodeKey second, as in the class's slot order) ----
    void Initialize(const std::string& host, const uint16_t port, const std::string source,
                    DataListener* _listener) override;
    std::string EncodeKey() override;
    void SetLogPath(std::string aPath) override;
    void WLog(std::string aMsg) override;
    void WLogMsg(std::string aMsg) override;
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
    void Login(std::string id, std::string pwd) override;
    void Login(std::string id, std::string pwd, char aUN, std::string aSource, std::string aClientIP, std::string aBrokerID,
               std::string aAccount, std::string aSubAccount) override;
    void Logout() override;
    void SubscribeReport(std::string broker_id, std::string account) override;
    void UnsubscribeReport(std::string broker_id, std::string account) override;
    void RecoverReport(std::string broker_id, std::string account) override;
    std::string GetErrorMessage(int code) override;
    std::vector<Account>& GetAccounts() override;
    uint64_t RetriveRequestID() override;
    void SetFlag(int flag) override;
    int GetFlag() override;
    bool permission(std::string broker_id, std::string account) override;
    bool SetAutoSubReport_S(bool isSub) override;
    bool SetAutoSubReport_F(bool isSub) override;
    void RetrivePositionSum(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                            std::string aTrader) override;
    void RetrivePositionDetail(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                               std::string aTrader) override;
    void RetriveFMargin(char aMType, std::string aBrokerID, std::string aAccount) override;
    void RetriveFMargin(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                        std::string aTrader) override;
    void RetriveFMargin_EX(char aMType, std::string aBrokerID, std::string aAccount) override;
    void RetriveFMargin_EX(char aMType, std::string aBrokerID, std::string aAccount, std::string aGroup,
                           std::string aTrader) override;
    long RetriveCOVER(char aMType, std::string aBrokerID, std::string aAccount, std::string aTrader, std::string aComID,
                      std::string aComYM, std::string aStrikePrice, char aCP, std::string aExchange,
                      std::string aGroup) override;
    long RetriveCOVERDetail(char aMType, std::string aBrokerID, std::string aAccount, std::string aTrader,
                            std::string aComID, std::string aComYM, std::string aStrikePrice, char aCP,
                            std::string aExchange, uint64_t aRequestID, std::string aGroup) override;
    long RetrieveWsSettleAmtTrial(std::string aFType, std::string aBrokerID, std::string aAccount,
                                  std::string aSymbol) override;
    long RetrieveWsSettleAmtDetail(std::string aFType, std::string aBrokerID, std::string aAccount,
                                   std::string aSymbol, std::string aMthSeqno) override;
    long RetrieveWsSettleAmt(std::string aFType, std::string aBrokerID, std::string aAccount) override;
    long RetrieveWsInventory(std::string aFType, std::string aBrokerID, std::string aAccount, std::string aSymbol,
                             std::string aDType) override;
    long RetrieveWsInventorySum(std::string aFType, std::string aBrokerID, std::string aAccount,
                                std::string aSymbol) override;
    long RetrieveWsBalanceStatement(std::string aFType, std::string aBrokerID, std::string aAccount,
                                    std::string aSymbol, std::string aDType, std::string aStartDate,
                                    std::string aEndDate, int aQDays) override;
    long RetrieveWsRealizePL(std::string aFType, std::string aBrokerID, std::string aAccount, std::string aSymbol,
                             std::string aDType, std::string aStartDate, std::string aEndDate,
                             int aQDays) override;
    long RetrieveWsFinancial(int aDT, std::string aFType, std::string aBrokerID, std::string aAccount,
                             std::string aSymbol, std::string aMthSeqno, std::string aDType, std::string aStartDate,
                             std::string aEndDate) override;
    long RetrieveRcOrderReport(std::string brokerid, std::string account,
                               Security_Sub_Market market) override;
    long RetrieveRcMatchReportSum(std::string brokerid, std::string account,
                                  Security_Sub_Market market) override;
    long RetrieveRcMatchReportDetail(std::string brokerid, std::string account,
                                     Security_Sub_Market market) override;
    long RetrieveRcPositionDetailReport(std::string brokerid, std::string account) override;
    long RetrieveRcCurrencyReport(std::string brokerid, std::string account, std::string tradecurr) override;
    long RetrieveRcStockPositionReport(std::string brokerid, std::string account, Security_Sub_Market market,
                                       Security_Sub_ProdTiype protype) override;
    long RetrieveRcDeliveryReport(std::string brokerid, std::string account, std::string symbol) override;
    long RetrieveTSECreditInfo(std::string brkid, CreditQType type, std::string qNo) override;
    uint64_t Order(std::string orderType, std::string marketFlag, std::string RequestId, std::string BrokerId,
                   std::string Account, std::string SubAccount, std::string Symbol, std::string BS, std::string priceFlag,
                   std::string Price, std::string TIF, std::string Qty, std::string PF, std::string officeFlag, std::string WebID,
                   std::string Cnt, std::string OrderNo) override;
    uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                   std::string BrokerId, std::string Account, std::string SubAccount, std::string Symbol, SIDE_FLAG BS,
                   PRICE_FLAG priceFlag, std::string Price, TIME_IN_FORCE TIF, int Qty,
                   POSITION_EFFECT PF, OFFICE_FLAG officeFlag) override;
    uint64_t Order(ORDER_TYPE orderType, MARKET_FLAG marketFlag, uint64_t RequestId,
                   std::string BrokerId, std::string Account, std::string SubAccount, std::string Symbol, SIDE_FLAG BS,
                   PRICE_FLAG priceFlag, std::string Price, TIME_IN_FORCE TIF, int Qty,
                   POSITION_EFFECT PF, OFFICE_FLAG officeFlag, std::string WebID, std::string Cnt,
                   std::string OrderNo) override;
    void ReceiveReport(std::string aBrokerID, std::string aAccount) override;
    uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                    MARKET_FLAG marketFlag, std::string BrokerID, std::string Account, std::string AE,
                    std::string EXCHANGE, std::string Symbol, std::string ComYM, std::string StrikePrice, char CP,
                    SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF,
                    TIME_IN_FORCE TIF, std::string OrderPrice, std::string StopPrice, int OrderQty,
                    std::string Idno, std::string FCM, std::string FFUT_ACCOUNT, std::string SOURCE, std::string CNT,
                    std::string ordno, std::string TradeDate, std::string WEBID, std::string KeyIn) override;
    uint64_t FOrder(ORDER_KIND OrderKind, ORDER_TYPE orderType, uint64_t RequestId,
                    MARKET_FLAG marketFlag, std::string BrokerID, std::string Account, std::string AE,
                    std::string EXCHANGE, std::string Symbol, std::string ComYM, std::string StrikePrice, char CP,
                    SIDE_FLAG BS, PRICE_FLAG PriceFlag, char DayTrade, POSITION_EFFECT PF,
                    TIME_IN_FORCE TIF, std::string OrderPrice, std::string StopPrice, int OrderQty,
                    std::string Idno, std::string FCM, std::string FFUT_ACCOUNT, std::string SOURCE, std::string CNT,
                    std::string ordno, std::string TradeDate, std::string WEBID, std::string KeyIn, char MLEG,
                    std::string Symbol2, SIDE_FLAG BS2, std::string ComYM2, std::string StrikePrice2,
                    char CP2) override;
    void ReceiveFReport(std::string aBrokerID, std::string aAccount, bool isMulti) override;
    void ReceiveFReport(std::string aBrokerID, std::string aAccount, std::string aTrader, bool isMulti) override;
    uint64_t SecurityOrder(uint64_t RequestId, std::string ordtype, std::string ordlot, std::string ordclass,
                           std::string BrokerId, std::string Account, std::string stockid, std::string bs, std::string qty,
                           std::string Price, std::string PF, std::string subAccount, std::string AgentID,
                           std::string OrderNo, std::string TIF) override;
    uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                           Security_Class ordclass, std::string BrokerId, std::string Account,
                           std::string stockid, SIDE_FLAG bs, int qty, std::string Price,
                           Security_PriceFlag PF, std::string subAccount, std::string AgentID,
                           std::string OrderNo, TIME_IN_FORCE TIF) override;
    uint64_t SecurityOrder(uint64_t RequestId, Security_OrdType ordtype, Security_Lot ordlot,
                           Security_Class ordclass, std::string BrokerId, std::string Account,
                           Security_Market smarket, std::string stockid, SIDE_FLAG bs, int qty,
                           std::string Price, Security_PriceFlag PF, TIME_IN_FORCE TIF,
                           Security_Session ordsession, std::string SubAccount, std::string AgentID,
                           std::string Cnt, std::string OrderNo) override;
    uint64_t SecuritySubOrder(uint64_t RequestId, std::string ordtype, std::string BrokerId, std::string Account,
                              std::string smarket, std::string stockid, std::string bs, std::string qty, std::string Price,
                              std::string curr, std::string OrderNo, std::string Cnt, std::string afterqty) override;
    uint64_t SecuritySubOrder(uint64_t RequestId, Security_OrdType ordtype, std::string BrokerId,
                              std::string Account, Security_Sub_Market smarket, std::string stockid,
                              SIDE_FLAG bs, int qty, std::string Price, Security_Sub_Currency curr,
                              std::string OrderNo, std::string Cnt, int afterqty) override;
    void ReceiveSReport(std::string aBrokerID, std::string aAccount) override;
    void RetriveSecProduct() override;
    void RetrieveFProduct() override;
    void SetCA_PFX(std::string apfx) override;
    void SetCA_PW(std::string apw) override;
    void CA_CGInfo(std::string aID) override;
    std::string GetServerOTP() override;
    void SetStrategyName(const std::string& exename) override;
    void KeepPushClientData(int enabled) override;
    std::vector<Account> GetAccountsCopy() override;
    void InitializeAndConnect(const std::string& host, uint16_t port, const std::string& source,
                              DataListener* listener) override;
    ReportSequencer& Notifications() override { return PushClient::Notifications(); }

    // ---- session log ----
    void CreateLogWriter(std::string aLogPath, std::string iid);
    std::string FilePathProcesser(std::string aPath, std::string aFileName, std::string aCheckStr, std::string aDefaultPath);
    int CheckFolderIsExist(std::string aPath);
    static std::string GetSystemTime(int aType);
    // The same texts for a given local time and milliseconds.
    static std::string FormatSystemTime(int aType, const struct tm& lt, unsigned ms);
    bool LogEnabled() const { return log_.LogEnabled(); }
    SessionLog& SessionLogFile() { return log_; }

    // ---- initialisation ----
    void CheckAppName(std::string aAppName);
    static bool CheckIfInternalIP(std::vector<std::string> aIP);

    // ---- query throttle ----
    void InitRetriveTime();
    bool CheckRetriveTime(time_t aRetriveTime);
    void UpdateRetriveTime(std::atomic<time_t>& aRetriveTime);
    QueryThrottle& Throttle() { return throttle_; }

    // ---- certificates ----
    int CheckCA_CG(std::string aID);
    bool CheckCA_ExpiredDate(const char* aNotafter);
    // The expiry check against a given local time.
    static bool CheckCA_ExpiredDateAt(const char* aNotafter, const struct tm& localNow);
    int ShowCA_CGInfo(std::string aID);
    int CheckCASIGN(std::string aBrokerID, std::string aAccount);
    int CheckCASIGN(std::string aBrokerID, std::string aAccount, int aQKind);
    int SetCA(std::string aID, std::string aPW, std::string aCAPath);
    bool CheckCA(std::string aID);
    void CreateCA();
    int CheckCA_PFX(std::string aID, std::string aCAPath);
    std::string GetCA_P12PureSign(std::string aData);
    // The signature text of aData ("" when the signer gave none), and the signer's code.
    std::string GetCA_CGPureSign(std::string aID, std::string aData, int* aCode = nullptr);
    std::string GetCA_CGSN(int* aCode = nullptr);
    std::string GetCA_SN();
    // Replace the signer: one over a signing library, or any signer.
    void SetSigningLibrary(std::shared_ptr<SigningLibrary> lib);
    void SetSigner(std::unique_ptr<Signer> signer);
    // Makes the signer ready (the Windows flavour's first step of the login and the certificate checks).
    bool PrepareSigner();
    Certificates& Certs() { return certs_; }
    // Replace the name resolver and the file downloader (before Initialize; the object keeps them).
    void SetNameResolver(std::unique_ptr<NameResolver> resolver) { resolver_ = std::move(resolver); }
    void SetFileDownloader(std::unique_ptr<FileDownloader> downloader);

    // ---- product files ----
    void LoadSecSubProListXML();
    void LoadFProductBaseXML();
    bool DownLoadZIPFile(std::string loadfile, std::string savefile);
    ProductFiles& Products() { return products_; }

    // ---- account tables ----
    bool GetAccountItem(std::string aBrokerID, std::string aAccount, AccountItem& ai);
    static std::string CheckBrokerID(std::string aBrokerID);
    static std::string CheckAccount(std::string aAccount);
    void SetSecuBrokerIDMap(std::string brkid, std::string id);
    std::list<std::string> GetTraders();
    std::map<std::string, std::string> GetSecBrokerMap();
    char GetLoginType();
    AccountTables& Accounts() { return accounts_; }

    // ---- text helpers ----
    std::vector<std::string> StrSplit(std::string str, std::string aDelim);
    bool CheckStringEnd(const std::string& str, const std::string& suffix);

    // ---- order entry (ZelmarOrder.cpp) ----
    short PreSecuOrdCheck(std::string brokerid, std::string account, std::string& id, char& acclass);
    uint16_t PreOrderCheck(std::string aBrokerID, std::string aAccount, POSITION_EFFECT aPF);
    static bool IsAlphaNumeric(std::string aValue);
    static bool isValidSymbol(std::string aSymbol);
    static bool isValidStockNo(std::string aStock);
    static std::string GetPriceFormat(std::string price, int leng, int dec, char minusadd);
    static std::string StrReplace(std::string aStr, std::string aOld, std::string aNew);
    std::string ToString_2005(PT2005 pt);
    std::string ToString_3303(PT3303 pt);
    std::string ToString_6001(PT6001 pt);
    std::string ToString_4101(PT4101 pt);
    bool IsRequestIDRegistered(uint64_t aRequestId);
    RequestIdRegistry& RequestIds() { return request_ids_; }

    // ---- account queries (ZelmarQuery.cpp) ----
    // Frames and sends one query packet without request id: 0 when the whole packet was written,
    // ZL_QUERY_SEND_FAILED (QueryRequests.h) when the transport refused or failed to send it.
    long PublishQuery(const std::string& topic, uint16_t data_type, const char* body, std::size_t len);
    long RetrieveRcFinancial(uint16_t dt, std::string brokerid, std::string account, std::string market, std::string tradecurr,
                             std::string protype, std::string symbol);
    static std::string GetSubMarketValue(Security_Sub_Market market);
    static std::string GetSubProdTypeValue(Security_Sub_ProdTiype protype);

    // ---- read-only views of settings ----
    std::string GetDownLoadUrl();
    std::string GetServerHost();
    std::string GetServerChannel();
    std::string GetMyIP();
    bool IsDMA() const { return G_IsDMA.load(); }
    bool IsInternal() const { return connection_.IsInternal(); }
    ConnectionState& Connection() { return connection_; }
    bool IsKeepPushClientData() const { return keep_pushclient_data.load(); }
    std::string GetStrategyName();
    std::string GetObjectId() const { return object_id; }
    std::string GetCA_PFX();
    bool HasSessionLog();
    int RetriveIntervalSec() const { return throttle_.RetriveIntervalSec(); }

protected:
    // A Login made while the connection is being made (from Connect until its status 3 was reported): its
    // record carries the welcome's user number, address and token, so it waits for the handshake. It is sent
    // right after status 3, and a Login refused meanwhile reports its 5 there too; when the connection ends
    // before 3, each one reports 5 right after the connection's 1 or 0.
    struct HeldLogin {
        uint64_t gen = 0;          // the connection it waits for
        bool refused = false;      // only its 5 is owed
        std::string report_id;     // the id its 5 carries
        std::string id;            // the record's fields, padded
        std::string password;
        char user_kind = 'T';
        std::string source;
        std::string broker_id;
        std::string account;
        std::string sub_account;
        int extra_refusals = 0;    // Logins refused past the hold's cap, after this one (their 5 carries no id)
        void Wipe();
    };
    // At most this many Logins wait for one handshake; a Login past it is refused.
    static constexpr std::size_t kMaxHeldLogins = 16;
    // Holds login when the connection is being made and has not reported its 1, 3 or 0. False otherwise:
    // login.gen is then the connection whose status 5 the caller may report, announced (the caller makes it
    // with ReportLoginFailed or withdraws it with Notifications().DropCaller).
    bool HoldLogin(HeldLogin& login);
    // Inside the report of status 3 (ready) or of the 1 or 0 of connection gen: sends or refuses what waited.
    void ReleaseHeldLogins(uint64_t gen, bool ready);
    // Builds the login record of the current connection and sends it; false (with a console line) when the
    // whole record was not sent.
    bool SendLogin(const HeldLogin& login);
    // Status 5 with the id as a caller report of connection gen (announced by HoldLogin).
    void ReportLoginFailed(const std::string& id, uint64_t gen);
    // Status 5 with the id, from inside a report of this object.
    void NotifyLoginFailed(const std::string& id);
    void HandleLoginReply(const char* body, std::size_t len);
    void ClearAccountTables();
    // A Login that ends without sending its record: status 5 with the id, or held as above.
    void ReportLoginStopped(const std::string& id);
    // The listener and the sender of its calls, as Initialize last set them (null: no listener yet).
    DataListener* Listener(ZelmarInterface** self);
    void DumpPacket(const PACKAGE_REC* data);
    // Frames and sends one order packet: 0 when the whole packet was written, -1 when the client is
    // terminated, ZL_ORDER_SEND_FAILED when it could not be sent.
    int PublishOrder(const char* topic, uint16_t data_type, const std::string& text, uint64_t request_id);
    // Publishes an order text and logs it (before the publication when log_first is set, after it
    // otherwise); a sent order gives its request id back. Returns PublishOrder's result.
    int SendOrderText(const char* topic, uint16_t data_type, const std::string& text, uint64_t request_id,
                      bool log_first);
    void ReleaseRequestID(uint64_t aRequestId);

    int G_API_Version = 2018010217;
    std::atomic<bool> G_IsDMA{false};

    DataListener* _listener = nullptr;
    ZelmarInterface* p_this = nullptr;
    std::atomic<bool> AutoSubReportSecurity{false};
    std::atomic<bool> AutoSubReportForeign{false};
    std::string DataPath;
    std::string strategy_name;
    std::string object_id;
    std::atomic<bool> keep_pushclient_data{false};
    std::string pushclient_data_path;  // the current folder at construction: where the raw dumps go

    std::mutex _session_lock;   // listener, strategy name
    std::mutex _connect_lock;   // one Connect at a time (a second one waits for it, then checks the state)
    std::mutex _login_lock;     // the held Logins and the two connections below
    std::deque<HeldLogin> held_logins_;
    uint64_t ready_gen_ = 0;    // the last connection whose status 3 was reported
    uint64_t closed_gen_ = 0;   // the last connection whose 1 or 0 was reported
    // The collaborators the trade object forwards to; each owns its state and its lock.
    SessionLog log_;
    ConnectionState connection_;
    Certificates certs_;
    AccountTables accounts_;
    ProductFiles products_;
    QueryThrottle throttle_;
    RequestIdRegistry request_ids_;
    // Platform seams: the system's implementations unless replaced before Initialize.
    std::unique_ptr<NameResolver> resolver_;
    std::unique_ptr<LogFileOpener> dump_files_ = MakeSystemLogFileOpener();  // the raw dumps
};

#endif
