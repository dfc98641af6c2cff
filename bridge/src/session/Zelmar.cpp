#include "Zelmar.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "BridgeSettings.h"
#include "DebugLog.h"
#include "ErrMsg.h"
#include "Flavour.h"
#include "HttpDownload.h"
#include "MessageTable.h"
#include "PushPacket.h"
#include "ReplyBody.h"
#include "ReportSequencer.h"
#include "TextUtil.h"

using std::string;

namespace {

// Instance ids become part of file names: letters, digits, '_', '.', '-' only.
bool is_safe_instance_id(const string& iid) { return IsNameText(iid); }

}  // namespace

// ---------------------------------------------------------------------------
// construction and destruction

Zelmar::Zelmar(string aLogPath, string iid)
    : PushClient(),
      resolver_(MakeSystemNameResolver()) {
    {
        Limits limits;
        limits.send_timeout = std::chrono::milliseconds(BridgeSettingInt("bridge_send_timeout_ms", 10000));
        limits.ready_timeout = std::chrono::milliseconds(BridgeSettingInt("bridge_ready_timeout_ms", 30000));
        limits.close_wait = std::chrono::milliseconds(BridgeSettingInt("bridge_close_wait_ms", 2000));
        SetLimits(limits);
    }
    if (!iid.empty() && !is_safe_instance_id(iid)) {
        std::cout << "* [Zelmar] instance id refused: only letters, digits, '_', '.' and '-' may "
                     "name files; files are named without it"
                  << std::endl;
        iid.clear();
    }
    object_id = iid;
    pushclient_data_path = CurrentFolder();
    if (pushclient_data_path.empty()) pushclient_data_path = ".";
    CreateLogWriter(aLogPath, object_id);
}

Zelmar::~Zelmar() {
    std::cout << "Zelmar destroy" << std::endl;
    Stop();  // no notification may reach this object from here on; the session log closes after this
    for (HeldLogin& l : held_logins_) l.Wipe();  // Logins that waited for a connection that never came
}

// ---------------------------------------------------------------------------
// session log

string Zelmar::FormatSystemTime(int aType, const struct tm& lt, unsigned ms) {
    return SessionLog::FormatSystemTime(aType, lt, ms);
}
string Zelmar::GetSystemTime(int aType) { return SessionLog::GetSystemTime(aType); }
string Zelmar::FilePathProcesser(string aPath, string aFileName, string aCheckStr, string aDefaultPath) {
    return SessionLog::FilePathProcesser(aPath, aFileName, aCheckStr, aDefaultPath);
}
int Zelmar::CheckFolderIsExist(string aPath) { return SessionLog::CheckFolderIsExist(aPath); }
void Zelmar::CreateLogWriter(string aLogPath, string iid) { log_.CreateLogWriter(aLogPath, iid); }
bool Zelmar::HasSessionLog() { return log_.HasSessionLog(); }
void Zelmar::SetLogPath(string aPath) { log_.SetLogPath(aPath); }
void Zelmar::WLog(string aMsg) { log_.WLog(aMsg); }

void Zelmar::WLogMsg(string aMsg) {
    if (!log_.LogEnabled()) return;
    WLog(aMsg);
    std::cout << aMsg << std::endl;
}

void Zelmar::IsUseLog(bool aIsUse) { log_.IsUseLog(aIsUse); }

// ---------------------------------------------------------------------------
// initialisation and connection status

void Zelmar::Initialize(const string& host, const uint16_t port, const string source,
                        DataListener* listener) {
    string address = host;
    const bool resolved = resolver_->ResolveIPv4(host, &address);
    {
        std::lock_guard<std::mutex> g(_session_lock);
        p_this = this;
    }
    connection_.SetServer(host, source);
    if (resolved) {
        WLog("* gethostbyname： " + host + " >> " + address + "\n");
    } else {
        WLog("* gethostbyname： ghbn is null ... (" + host + ")\n");
    }
    PushClient::Init(address, port, source);
    {
        std::lock_guard<std::mutex> g(_session_lock);
        _listener = listener;
    }
    InitRetriveTime();
    CheckAppName(source);
    download_error_message(host, ErrMsgTable::Instance(), products_.Downloader());
    products_.SetServer(host);
}

void Zelmar::CheckAppName(string aAppName) {
    string upper = aAppName;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool dma = upper.find("_DMA") != string::npos;
    if (dma) std::cout << "* IsDMA user" << std::endl;
    G_IsDMA.store(dma);
}

bool Zelmar::CheckIfInternalIP(std::vector<string> aIP) {
    if (aIP.empty()) return false;
    if (aIP[0] == "10") return true;
    if (aIP.size() < 2) return false;
    if (aIP[0] == "172") {
        if (!IsDigitsText(aIP[1]) || aIP[1].size() > 3) return false;
        int second = std::stoi(aIP[1]);
        return second >= 16 && second <= 31;
    }
    return aIP[0] == "192" && aIP[1] == "168";
}

namespace {

constexpr const char* kConnectRefused = "* [Connect] refused: a connection is being made or open";

}  // namespace

void Zelmar::Connect() {
    std::lock_guard<std::mutex> one(_connect_lock);
    if (!Connectable()) {
        WLog(kConnectRefused);
        return;
    }
    PushClient::Connect();
}

void Zelmar::InitializeAndConnect(const string& host, uint16_t port, const string& source, DataListener* listener) {
    // One Connect at a time: another one waits for this one (its own waits are bounded: the name resolution
    // and the error texts' download), then finds the state as this one left it. A Connect while a connection
    // is being made or open changes nothing and says so in the session log. The state can only become more
    // connectable until Connect below (every other Connect waits for this one).
    std::lock_guard<std::mutex> one(_connect_lock);
    if (!Connectable()) {
        WLog(kConnectRefused);
        return;
    }
    Initialize(host, port, source, listener);
    PushClient::Connect();
}

DataListener* Zelmar::Listener(ZelmarInterface** self) {
    std::lock_guard<std::mutex> g(_session_lock);
    *self = p_this;
    return _listener;
}

void Zelmar::OnStatus(PushClient*, PushStatus status, char* info) {
    uint64_t gen = 0;  // the connection this status belongs to
    Notifications().InsideOwn(&gen);
    switch (status) {
        case ps_connected: {
            string ip = MyIP();
            connection_.SetMyIP(ip);
            std::cout << "* MyIP = " << ip << std::endl;
            Subscribe(GetUserTopic().c_str());
            connection_.SetInternal(CheckIfInternalIP(StrSplit(ip, ".")));
            connection_.SetServerOTP(GetOTP());
            break;
        }
        case ps_disconnect:
        case ps_connect_fail: {
            ClearAccountTables();
            connection_.ClearConnection();
            const char* name = status == ps_disconnect ? "cs_disconnect" : "cs_connect_fail";
            WLog(string("* [OnStatus] ") + name);
            break;
        }
        default:
            break;
    }
    ZelmarInterface* self = nullptr;
    if (DataListener* listener = Listener(&self)) listener->OnStatus(self, SessionStatusOf(status), info);
    // The Logins that waited for this connection's handshake follow its 3, or its 1 or 0.
    if (status == ps_connected || status == ps_connect_fail || status == ps_disconnect)
        ReleaseHeldLogins(gen, status == ps_connected);
}

string Zelmar::EncodeKey() { return GetEncodeKey(); }

string Zelmar::GetServerOTP() { return connection_.GetServerOTP(); }

void Zelmar::SetFlag(int flag) { _flag = flag; }
int Zelmar::GetFlag() { return _flag; }

void Zelmar::SetStrategyName(const string& exename) {
    std::lock_guard<std::mutex> g(_session_lock);
    strategy_name = exename.size() >= 17 ? exename.substr(0, 16) : exename;
}

string Zelmar::GetStrategyName() {
    std::lock_guard<std::mutex> g(_session_lock);
    return strategy_name;
}

void Zelmar::KeepPushClientData(int enabled) { keep_pushclient_data.store(enabled != 0); }

string Zelmar::GetServerHost() { return connection_.GetServerHost(); }
string Zelmar::GetServerChannel() { return connection_.GetServerChannel(); }
string Zelmar::GetMyIP() { return connection_.GetMyIP(); }

// ---------------------------------------------------------------------------
// query throttle

void Zelmar::InitRetriveTime() { throttle_.InitRetriveTime(); }
bool Zelmar::CheckRetriveTime(time_t aRetriveTime) { return throttle_.CheckRetriveTime(aRetriveTime); }
void Zelmar::UpdateRetriveTime(std::atomic<time_t>& aRetriveTime) { QueryThrottle::UpdateRetriveTime(aRetriveTime); }

// ---------------------------------------------------------------------------
// error table

string Zelmar::GetErrorMessage(int code) { return ErrMsgTable::Instance().Get(code); }

// ---------------------------------------------------------------------------
// certificates

void Zelmar::SetSigningLibrary(std::shared_ptr<SigningLibrary> lib) {
    certs_.SetSigner(MakeLibrarySigner(std::move(lib)));
}
void Zelmar::SetSigner(std::unique_ptr<Signer> signer) { certs_.SetSigner(std::move(signer)); }
void Zelmar::SetCA_PFX(string apfx) { certs_.SetCA_PFX(apfx); }
void Zelmar::SetCA_PW(string apw) { certs_.SetCA_PW(apw); }
string Zelmar::GetCA_PFX() { return certs_.GetCA_PFX(); }
bool Zelmar::CheckCA_ExpiredDateAt(const char* aNotafter, const struct tm& localNow) {
    return Certificates::CheckCA_ExpiredDateAt(aNotafter, localNow);
}
bool Zelmar::CheckCA_ExpiredDate(const char* aNotafter) { return Certificates::CheckCA_ExpiredDate(aNotafter); }
bool Zelmar::PrepareSigner() { return certs_.Prepare(); }
int Zelmar::CheckCA_CG(string aID) { return certs_.CheckCA_CG(aID); }
int Zelmar::ShowCA_CGInfo(string aID) { return certs_.ShowCA_CGInfo(aID); }
void Zelmar::CA_CGInfo(string aID) { ShowCA_CGInfo(aID); }
int Zelmar::SetCA(string aID, string aPW, string aCAPath) { return certs_.SetCA(aID, aPW, aCAPath); }
bool Zelmar::CheckCA(string aID) { return certs_.CheckCA(aID); }
void Zelmar::CreateCA() { certs_.CreateCA(); }
int Zelmar::CheckCA_PFX(string, string) { return certs_.CheckCA_PFX(); }
string Zelmar::GetCA_P12PureSign(string aData) { return certs_.GetCA_P12PureSign(aData); }
string Zelmar::GetCA_SN() { return certs_.GetCA_SN(); }
string Zelmar::GetCA_CGPureSign(string aID, string aData, int* aCode) {
    return certs_.GetCA_CGPureSign(aID, aData, aCode);
}
string Zelmar::GetCA_CGSN(int* aCode) { return certs_.GetCA_CGSN(aCode); }

int Zelmar::CheckCASIGN(string aBrokerID, string aAccount) { return CheckCASIGN(aBrokerID, aAccount, 0); }

int Zelmar::CheckCASIGN(string aBrokerID, string aAccount, int aQKind) {
    AccountItem ai;
    if (!GetAccountItem(aBrokerID, aAccount, ai)) return -4;
    if (aQKind == 0) {
        char c = ai.p_2.is_casign;
        return (c >= '0' && c <= '9') ? c - '0' : 0;
    }
    return string(ai.p_2.order_route, 3) == "FIX" ? 1 : 0;
}

// ---------------------------------------------------------------------------
// login and logout

namespace {

void wipe_text(string& s) {
    volatile char* p = &s[0];
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

void Zelmar::HeldLogin::Wipe() { wipe_text(password); }

namespace {

// The info of a login status: the id, trimmed, as a zero-terminated text.
std::vector<char> login_info(const string& id) {
    string text = id;
    trim(text);
    std::vector<char> info(text.begin(), text.end());
    info.push_back(0);
    return info;
}

}  // namespace

void Zelmar::ReportLoginFailed(const string& id, uint64_t gen) {
    ZelmarInterface* self = nullptr;
    DataListener* listener = Listener(&self);
    if (!listener) {
        Notifications().DropCaller(gen);
        return;
    }
    // Reported on the caller's thread as a notification of this object, in the object's turn (after a
    // callback running on another thread and the reports connection gen owes before it, waited for within
    // the send bound, else made by the thread that makes the last of them right after it); calls made inside
    // the callback follow the rules of a thread inside it, and nothing is reported once the object is
    // stopping. The report keeps its own copy of the id.
    auto report = [listener, self, info = login_info(id)]() mutable {
        listener->OnStatus(self, cs_logon_fail, info.data());
    };
    Notifications().RunOnCaller(gen, report, std::chrono::steady_clock::now() + GetLimits().send_timeout);
}

void Zelmar::NotifyLoginFailed(const string& id) {
    ZelmarInterface* self = nullptr;
    if (DataListener* listener = Listener(&self)) {
        std::vector<char> info = login_info(id);
        listener->OnStatus(self, cs_logon_fail, info.data());
    }
}

// A login that ends without sending its record still answers the caller: status 5 with the id.
void Zelmar::ReportLoginStopped(const string& id) {
    HeldLogin refusal;
    refusal.refused = true;
    refusal.report_id = id;
    if (HoldLogin(refusal)) return;
    ReportLoginFailed(id, refusal.gen);
}

bool Zelmar::HoldLogin(HeldLogin& login) {
    uint64_t gen = 0;
    const PushStatus st = AnnounceCallerReport(&gen);
    login.gen = gen;
    {
        std::lock_guard<std::mutex> g(_login_lock);
        // Being made: from Connect until the report of its 3, 1 or 0 (the state runs ahead of the reports).
        const bool being_made =
            (st == ps_connecting || st == ps_connected) && gen != ready_gen_ && gen > closed_gen_;
        if (!being_made) return false;  // the caller makes or withdraws the report it announced
        if (held_logins_.size() >= kMaxHeldLogins && held_logins_.back().gen == gen) {
            std::cout << "* [Login] refused: " << kMaxHeldLogins << " logins already wait for the connection"
                      << std::endl;
            ++held_logins_.back().extra_refusals;
            login.Wipe();
        } else {
            held_logins_.push_back(std::move(login));
            login.Wipe();
        }
    }
    // Its status comes with the connection's own report instead.
    Notifications().DropCaller(gen);
    return true;
}

void Zelmar::ReleaseHeldLogins(uint64_t gen, bool ready) {
    std::deque<HeldLogin> due;
    {
        std::lock_guard<std::mutex> g(_login_lock);
        if (ready)
            ready_gen_ = std::max(ready_gen_, gen);
        else
            closed_gen_ = std::max(closed_gen_, gen);
        while (!held_logins_.empty() && held_logins_.front().gen <= gen) {
            due.push_back(std::move(held_logins_.front()));
            held_logins_.pop_front();
        }
    }
    // Inside this connection's report: each status follows it at once, in the order the Logins were made.
    for (HeldLogin& l : due) {
        const bool send = ready && l.gen == gen && !l.refused;
        if (!send || !SendLogin(l)) NotifyLoginFailed(l.report_id);
        for (int i = 0; i < l.extra_refusals; ++i) NotifyLoginFailed("");
        l.Wipe();
    }
}

void Zelmar::Login(string id, string pwd) {
    if (pwd.size() > 32) {
        std::cout << "* [Login] refused: the password is longer than 32 characters" << std::endl;
        ReportLoginStopped(id);
        return;
    }
    pwd = PadRight(pwd, 32);
    string login_id = id;
    string broker_id;
    string account;
    string sub_account;
    string source = GetServerChannel();
    if (source.empty()) source = "API";
    std::vector<string> at = StrSplit(id, "@");
    if (at.size() > 1) {
        std::vector<string> dot = StrSplit(at[1], ".");
        if (dot.size() > 1) {
            if (dot[1].size() < 14) {
                std::cout << "* [Login] sub-account id refused: broker id and account need 14 "
                             "characters after the '.'"
                          << std::endl;
                ReportLoginStopped(id);
                return;
            }
            sub_account = at[0];
            login_id = dot[0];
            broker_id = dot[1].substr(0, 7);
            account = dot[1].substr(7, 7);
            std::cout << BuildFlavour().sub_account_login << id << std::endl;
            std::cout << "*   BrokerID   : " << broker_id << std::endl;
            std::cout << "*   ID         : " << login_id << std::endl;
            std::cout << "*   Account    : " << account << std::endl;
            std::cout << "*   SubAccount : " << sub_account << std::endl;
        }
    }
    Login(login_id, pwd, 'T', source, "", broker_id, account, sub_account);
}

void Zelmar::Login(string id, string pwd, char aUN, string aSource, string, string aBrokerID,
                   string aAccount, string aSubAccount) {
    struct Limit {
        const char* name;
        const string* text;
        std::size_t width;
    };
    const Limit limits[] = {{"id", &id, 12},
                            {"password", &pwd, 32},
                            {"broker id", &aBrokerID, 7},
                            {"account", &aAccount, 7},
                            {"sub-account", &aSubAccount, 6}};
    // The application name only names the sending program: a longer one is cut to the field.
    if (aSource.size() > 6) aSource.resize(6);
    for (const Limit& l : limits) {
        if (l.text->size() > l.width) {
            std::cout << "* [Login] refused: the " << l.name << " is longer than " << l.width
                      << " characters" << std::endl;
            ReportLoginStopped(id);
            return;
        }
    }
    string padded_id = PadRight(id, 12);
    if (BuildFlavour().signer_component_step) {
        std::printf("[Login][CheckCAComponent]...(%s)\n", padded_id.c_str());
        std::fflush(stdout);
        if (!PrepareSigner()) {
            std::printf("* [ERROR][Login][CheckCAComponent] failed\n");
            std::fflush(stdout);
            ReportLoginStopped(id);
            return;
        }
        std::printf("* [Login][CheckCAComponent] ok\n");
    }
    std::printf("[Login][CheckCAInfo]...(%s)\n", padded_id.c_str());
    std::fflush(stdout);
    int rc = CheckCA_CG(padded_id);
    if (rc != 0) {
        std::printf("* [ERROR][Login][CheckCAInfo] faild ... (%d)\n", rc);
        std::fflush(stdout);
        ReportLoginStopped(id);
        return;
    }
    std::printf("* [Login][CheckCAInfo] ok ... (%d)\n", 0);
    std::fflush(stdout);

    HeldLogin login;
    login.report_id = id;
    login.id = padded_id;
    login.password = PadRight(pwd, 32);
    login.user_kind = aUN;
    login.source = PadRight(aSource, 6);
    login.broker_id = PadRight(aBrokerID, 7);
    login.account = PadRight(aAccount, 7);
    login.sub_account = PadRight(aSubAccount, 6);
    wipe_text(pwd);
    // Nothing of a Login goes out before the handshake: made while the connection is being made, it is sent
    // right after its status 3.
    if (HoldLogin(login)) return;
    if (SendLogin(login))
        Notifications().DropCaller(login.gen);
    else
        ReportLoginFailed(login.report_id, login.gen);
    login.Wipe();
}

bool Zelmar::SendLogin(const HeldLogin& login) {
    PB1502 rec(GetUserNo(), login.user_kind, static_cast<uint32_t>(G_API_Version));
    ZlPutText(rec.id, sizeof rec.id, login.id);
    ZlPutText(rec.password, sizeof rec.password, login.password);
    ZlPutText(rec.source, sizeof rec.source, login.source);
    ZlPutText(rec.ip, sizeof rec.ip, MyIP());
    const std::array<char, 20> token = GetOTPBytes();
    static_assert(sizeof rec.opt == token.size(), "token field");
    std::memcpy(rec.opt, token.data(), sizeof rec.opt);
    ZlPutText(rec.broker_id, sizeof rec.broker_id, login.broker_id);
    ZlPutText(rec.account, sizeof rec.account, login.account);
    ZlPutText(rec.sub_account, sizeof rec.sub_account, login.sub_account);

    const string topic = G_IsDMA.load() ? "LoginDMA.Sv" : "Login.Sv";
    std::cout << "* Topic = " << topic << std::endl;
    const std::size_t size = pushpkt::framed_size(topic.size(), false, sizeof rec);
    // The transport wipes its framed copy; the record is wiped here, the password by the caller.
    const int sent = SendFramed(topic.data(), topic.size(), 1502, 0, reinterpret_cast<const char*>(&rec), sizeof rec);
    volatile char* p = reinterpret_cast<volatile char*>(&rec);
    for (std::size_t i = 0; i < sizeof rec; ++i) p[i] = 0;
    if (sent == static_cast<int>(size)) return true;
    std::cout << "* [Login] the login record was not sent (" << sent << ")" << std::endl;
    return false;
}

void Zelmar::Logout() {
    WLogMsg("* Do Logout ...");
    // Never connected: nothing to end and nothing to report. A Connect on another thread that has not started
    // its connection yet then starts it after this Logout, whose 0 would otherwise come before that
    // connection's 2 (the state only leaves ps_none through Connect or an end, so the check cannot go stale).
    if (GetConnectionStatus() == ps_none) return;
    Disconnect(true);
}

// ---------------------------------------------------------------------------
// data notifications and the login reply

namespace {

// Messages whose arrival the session log notes: every record message of the message table, the logged-only
// ones and the raw ones marked logged.
#define ZL_LOGGED(N, ...) case N:
#define ZL_LOGGED_RAW(N, CONVERTER, KIND, LOGGED) \
    case N:                                       \
        return LOGGED != 0;
bool IsLoggedMessage(uint16_t data_type) {
    switch (data_type) {
        ZELMAR_ORDER_MESSAGES(ZL_LOGGED)
        ZELMAR_QUERY_MESSAGES(ZL_LOGGED)
        ZELMAR_FUTURES_MESSAGES(ZL_LOGGED)
        ZELMAR_LOGGED_ONLY_MESSAGES(ZL_LOGGED)
            return true;
        ZELMAR_RAW_MESSAGES(ZL_LOGGED_RAW)
        default:
            return false;
    }
}
#undef ZL_LOGGED
#undef ZL_LOGGED_RAW

}  // namespace

void Zelmar::DumpPacket(const PACKAGE_REC* data) {
    string name = pushclient_data_path + "/" + std::to_string(data->data_type) +
                  (object_id.empty() ? "" : "-" + object_id) + ".bin";
    FILE* f = dump_files_->OpenForWrite(name);
    if (!f) return;
    std::fwrite(data->p_body, 1, data->body_len, f);
    std::fclose(f);
}

void Zelmar::OnData(PushClient*, PACKAGE_REC* data) {
    const string type = std::to_string(data->data_type);
    const bool trace = DebugTraceOn();
    if (trace) DebugTrace(("[Zelmar::OnData] " + type + " enter").c_str());
    if (keep_pushclient_data.load()) DumpPacket(data);
    if (trace) DebugTrace(("[Zelmar::OnData] " + type + " before qorZelmar::OnData()").c_str());
    ZelmarInterface* self = nullptr;
    if (DataListener* listener = Listener(&self)) {
        std::size_t len = data->body_len;
        bool terminated = len > 0 && data->p_body[len - 1] == 0;
        std::vector<char> copy(data->p_body, data->p_body + len);
        if (!terminated) copy.push_back(0);
        ReplyBodyScope body_scope(copy.data(), len);  // the parsers read the length from here
        listener->OnData(self, data->data_type, copy.data());
    }
    if (trace) DebugTrace(("[Zelmar::OnData] " + type + " after qorZelmar::OnData()").c_str());
    switch (data->data_type) {
        case 1503:
            HandleLoginReply(data->p_body, data->body_len);
            break;
        default:
            if (IsLoggedMessage(data->data_type)) WLog("> OnData > " + type + "\n");
            break;
    }
    if (trace) DebugTrace(("[Zelmar::OnData] " + type + " leave").c_str());
}

void Zelmar::ClearAccountTables() { accounts_.Clear(); }

void Zelmar::HandleLoginReply(const char* body, std::size_t len) {
    ZelmarInterface* self = nullptr;
    DataListener* listener = Listener(&self);
    // Each futures, stock or sub-brokerage account is subscribed to its reports when that is switched on.
    const AccountTables::LoginReply reply =
        accounts_.TakeLoginReply(body, len, [this](const string& broker, const string& account, char flag) {
            const string key = broker + "-" + account;
            const bool on = flag == 'F' ? AutoSubReportForeign.load() : AutoSubReportSecurity.load();
            if (!on) return "*   > Not subscribe (" + key + ")\n";
            SubscribeReport(broker, account);
            return string("*   > Subscribe [") + flag + "](" + key + ")\n";
        },
        // A reply of a connection that has ended (a subscription that timed out, a logout meanwhile) stops
        // part way and reports nothing: that connection's status 0 follows this notification.
        [this] { return !NotifiedConnectionEnded(); });
    if (reply.outcome != AccountTables::LoginReply::Outcome::Dropped) {
        std::vector<char> info(reply.id.begin(), reply.id.end());
        info.push_back(0);
        const bool ready = reply.outcome == AccountTables::LoginReply::Outcome::Accepted;
        if (listener) listener->OnStatus(self, ready ? cs_logon_ready : cs_logon_fail, info.data());
    }
    WLogMsg(reply.report);
}

// ---------------------------------------------------------------------------
// account tables

std::vector<Account>& Zelmar::GetAccounts() { return accounts_.GetAccounts(); }
std::vector<Account> Zelmar::GetAccountsCopy() { return accounts_.GetAccountsCopy(); }
std::list<string> Zelmar::GetTraders() { return accounts_.GetTraders(); }
std::map<string, string> Zelmar::GetSecBrokerMap() { return accounts_.GetSecBrokerMap(); }
char Zelmar::GetLoginType() { return accounts_.GetLoginType(); }
bool Zelmar::GetAccountItem(string aBrokerID, string aAccount, AccountItem& ai) {
    return accounts_.GetAccountItem(aBrokerID, aAccount, ai);
}
string Zelmar::CheckBrokerID(string aBrokerID) { return AccountTables::CheckBrokerID(aBrokerID); }
string Zelmar::CheckAccount(string aAccount) { return AccountTables::CheckAccount(aAccount); }
bool Zelmar::permission(string broker_id, string account) { return accounts_.permission(broker_id, account); }
void Zelmar::SetSecuBrokerIDMap(string brkid, string id) { accounts_.SetSecuBrokerIDMap(brkid, id); }

// ---------------------------------------------------------------------------
// report subscription

bool Zelmar::SetAutoSubReport_S(bool isSub) {
    AutoSubReportSecurity.store(isSub);
    return isSub;
}

bool Zelmar::SetAutoSubReport_F(bool isSub) {
    AutoSubReportForeign.store(isSub);
    return isSub;
}

void Zelmar::SubscribeReport(string broker_id, string account) {
    if (!permission(broker_id, account)) return;
    // The topic carries the broker id as the permission check and the login's accounts know it.
    const string topic = CheckBrokerID(broker_id) + "-" + PadLeft(account, 7, '0');
    Subscribe(topic.c_str());
}

void Zelmar::UnsubscribeReport(string broker_id, string account) {
    if (!permission(broker_id, account)) return;
    // The topic carries the broker id as the permission check and the login's accounts know it.
    const string topic = CheckBrokerID(broker_id) + "-" + PadLeft(account, 7, '0');
    Unsubscribe(topic.c_str());
}

void Zelmar::RecoverReport(string, string) {}

// ---------------------------------------------------------------------------
// product files

void Zelmar::SetFileDownloader(std::unique_ptr<FileDownloader> downloader) {
    products_.SetFileDownloader(std::move(downloader));
}
string Zelmar::GetDownLoadUrl() { return products_.GetDownLoadUrl(); }
bool Zelmar::DownLoadZIPFile(string loadfile, string savefile) { return products_.DownLoadZIPFile(loadfile, savefile); }
void Zelmar::LoadSecSubProListXML() { products_.LoadSecSubProListXML(); }
void Zelmar::LoadFProductBaseXML() { products_.LoadFProductBaseXML(); }
void Zelmar::RetriveSecProduct() { LoadSecSubProListXML(); }
void Zelmar::RetrieveFProduct() { LoadFProductBaseXML(); }

// ---------------------------------------------------------------------------
// text helpers

std::vector<string> Zelmar::StrSplit(string str, string aDelim) { return StrSplitText(str, aDelim); }

bool Zelmar::CheckStringEnd(const string& str, const string& suffix) {
    return CheckStringEndText(str, suffix);
}
