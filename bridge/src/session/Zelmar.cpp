#include "Zelmar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "BridgeSettings.h"
#include "DebugLog.h"
#include "ErrMsg.h"
#include "Flavour.h"
#include "HttpDownload.h"
#include "MessageTable.h"
#include "PushPacket.h"
#include "ReplyBody.h"
#include "TextUtil.h"

using std::string;

namespace {

// Prints one signing library step's outcome.
void CHECKRTN(int rtn, int line, const char* func, const char* msg) {
    std::printf("%s...\n", func);
    if (rtn != 0) {
        std::printf("Fail!! ErrorCode = %d\r\n", rtn);
    } else {
        std::printf("Success!!\r\n");
        std::printf("[%d]\n%s: %s\n", line, func, msg ? msg : "");
    }
    std::printf("\r\n---------------------------\r\n\r\n");
    std::fflush(stdout);
}

string current_dir() {
    char buf[1024];
    if (::getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

// Instance ids become part of file names: letters, digits, '_', '.', '-' only.
bool is_safe_instance_id(const string& iid) { return IsNameText(iid); }

bool all_digits(const string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// construction and destruction

Zelmar::Zelmar(string aLogPath, string iid)
    : PushClient(),
      resolver_(MakeSystemNameResolver()),
      downloader_(MakeSystemFileDownloader()),
      log_opener_(MakeSystemLogFileOpener()) {
    G_CA_PATH_DEFAULT = BridgeSettingText("cert_path_default", "../CA/");
    G_CA_PFX = G_CA_PATH_DEFAULT;
    G_CA_PW = BridgeSettingText("cert_password_default", "7351");
    {
        Limits limits;
        limits.send_timeout = std::chrono::milliseconds(BridgeSettingInt("bridge_send_timeout_ms", 10000));
        limits.ready_timeout = std::chrono::milliseconds(BridgeSettingInt("bridge_ready_timeout_ms", 30000));
        SetLimits(limits);
    }
    if (!iid.empty() && !is_safe_instance_id(iid)) {
        std::cout << "* [Zelmar] instance id refused: only letters, digits, '_', '.' and '-' may "
                     "name files; files are named without it"
                  << std::endl;
        iid.clear();
    }
    object_id = iid;
    pushclient_data_path = current_dir();
    _signer = MakeCGCryptSigningLibrary();
    CreateLogWriter(aLogPath, object_id);
}

Zelmar::~Zelmar() {
    std::cout << "Zelmar destroy" << std::endl;
    Stop();  // no notification may reach this object from here on
    std::lock_guard<std::mutex> g(_log_lock);
    delete _lwLog;  // queued lines are written, the file closed
    _lwLog = nullptr;
}

// ---------------------------------------------------------------------------
// session log

string Zelmar::FormatSystemTime(int aType, const struct tm& lt, unsigned ms) {
    char buf[64];
    switch (aType) {
        case 1:
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
            return buf;
        case 2:
            std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03u", lt.tm_year + 1900,
                          lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms % 1000);
            return buf;
        case 3:
            std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", lt.tm_year + 1900,
                          lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
            return buf;
        default:
            return "";
    }
}

string Zelmar::GetSystemTime(int aType) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm lt {};
    localtime_r(&t, &lt);
    return FormatSystemTime(aType, lt, static_cast<unsigned>(tv.tv_usec / 1000));
}

string Zelmar::FilePathProcesser(string aPath, string aFileName, string aCheckStr,
                                 string aDefaultPath) {
    string folder;
    if (aPath.empty()) {
        folder = aDefaultPath;
    } else {
        folder = aPath;
        if (!CheckStringEnd(folder, aCheckStr)) folder += "/";
    }
    return folder + aFileName;
}

int Zelmar::CheckFolderIsExist(string aPath) {
    struct stat st {};
    if (::stat(aPath.c_str(), &st) == 0) return 0;
    const Flavour& f = BuildFlavour();
    std::cout << f.log_folder_missing << aPath << ")" << std::endl;
    int rc = ::mkdir(aPath.c_str(), 0777) == 0 ? 0 : -1;
    std::cout << (rc == 0 ? f.log_folder_created : f.log_folder_failed) << rc << ")" << std::endl;
    return rc;
}

void Zelmar::CreateLogWriter(string aLogPath, string iid) {
    std::lock_guard<std::mutex> g(_log_lock);
    if (_lwLog) {
        delete _lwLog;
        _lwLog = nullptr;
    }
    if (!iid.empty() && !is_safe_instance_id(iid)) iid.clear();
    string name = "Zelmar." + GetSystemTime(1) + (iid.empty() ? "" : "-" + iid) + ".log";
    string full = FilePathProcesser(aLogPath, name, "/", "./log/");
    std::cout << "* [CreateLogWriter] " << full << std::endl;
    string folder = aLogPath.empty() ? "./log/" : aLogPath;
    if (CheckFolderIsExist(folder) == -1) {
        std::cout << "* [CreateLogWriter] session log off: the folder cannot be created (" << folder
                  << ")" << std::endl;
        return;
    }
    // The log holds every order text: owner-only, and never written through a link planted at its path.
    errno = 0;
    FILE* f = log_opener_->OpenForAppend(full);
    if (!f && errno == ELOOP) {
        std::cout << "* [CreateLogWriter] session log off: the path is a symbolic link (" << full << ")"
                  << std::endl;
        return;
    }
    if (!f) {
        std::cout << "* [CreateLogWriter] session log off: the file cannot be opened (" << full << ")"
                  << std::endl;
        return;
    }
    _lwLog = new LogWriter(f);
    _lwLog->setPrint(true);
    const string bar(44, '_');
    _lwLog->Add(bar);
    _lwLog->Add("");
    _lwLog->Add("  Zelmar ");
    _lwLog->Add(bar);
}

bool Zelmar::HasSessionLog() {
    std::lock_guard<std::mutex> g(_log_lock);
    return _lwLog != nullptr;
}

void Zelmar::SetLogPath(string aPath) {
    string path = aPath.empty() ? "./log/" : aPath;
    {
        std::lock_guard<std::mutex> g(_session_lock);
        G_LogPath = path;
    }
    CreateLogWriter(path, "");
}

void Zelmar::WLog(string aMsg) {
    if (!G_IsUseLog.load()) return;
    std::size_t len = std::strlen(aMsg.c_str());
    std::lock_guard<std::mutex> g(_log_lock);
    if (_lwLog) _lwLog->Add(aMsg, static_cast<int>(len + 17));
}

void Zelmar::WLogMsg(string aMsg) {
    if (!G_IsUseLog.load()) return;
    WLog(aMsg);
    std::cout << aMsg << std::endl;
}

void Zelmar::IsUseLog(bool aIsUse) { G_IsUseLog.store(aIsUse); }

// ---------------------------------------------------------------------------
// initialisation and connection status

void Zelmar::Initialize(const string& host, const uint16_t port, const string source,
                        DataListener* listener) {
    string address = host;
    const bool resolved = resolver_->ResolveIPv4(host, &address);
    {
        std::lock_guard<std::mutex> g(_session_lock);
        p_this = this;
        ServerHost = host;
        ServerChannel = source;
    }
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
    download_error_message(host, ErrMsgTable::Instance(), *downloader_);
    std::lock_guard<std::mutex> g(_session_lock);
    if (IsValidDownloadHost(host)) {
        DownLoadUrl = DownloadBaseUrl(host, "/Quote/");
    } else {
        DownLoadUrl.clear();
        std::cout << "* [Initialize] product files off: the host text cannot form an address"
                  << std::endl;
    }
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
        if (!all_digits(aIP[1]) || aIP[1].size() > 3) return false;
        int second = std::stoi(aIP[1]);
        return second >= 16 && second <= 31;
    }
    return aIP[0] == "192" && aIP[1] == "168";
}

void Zelmar::Connect() { PushClient::Connect(); }

void Zelmar::OnStatus(PushClient*, EnumStatus status, char* info) {
    switch (status) {
        case cs_connected: {
            string ip = MyIP();
            {
                std::lock_guard<std::mutex> g(_session_lock);
                G_MyIP = ip;
            }
            std::cout << "* MyIP = " << ip << std::endl;
            Subscribe(GetUserTopic().c_str());
            G_isInternal.store(CheckIfInternalIP(StrSplit(ip, ".")));
            string otp = GetOTP();
            std::lock_guard<std::mutex> g(_session_lock);
            G_OTP = otp;
            break;
        }
        case cs_disconnect:
        case cs_connect_fail:
        case cs_logon_fail: {
            ClearAccountTables();
            {
                std::lock_guard<std::mutex> g(_session_lock);
                G_MyIP.clear();
                G_OTP.clear();
            }
            const char* name = status == cs_disconnect     ? "cs_disconnect"
                               : status == cs_connect_fail ? "cs_connect_fail"
                                                           : "cs_logon_fail";
            WLog(string("* [OnStatus] ") + name);
            break;
        }
        default:
            break;
    }
    DataListener* listener = nullptr;
    ZelmarInterface* self = nullptr;
    {
        std::lock_guard<std::mutex> g(_session_lock);
        listener = _listener;
        self = p_this;
    }
    if (listener) listener->OnStatus(self, status, info);
}

string Zelmar::EncodeKey() { return GetEncodeKey(); }

string Zelmar::GetServerOTP() {
    std::lock_guard<std::mutex> g(_session_lock);
    return G_OTP;
}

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

string Zelmar::GetDownLoadUrl() {
    std::lock_guard<std::mutex> g(_session_lock);
    return DownLoadUrl;
}
string Zelmar::GetServerHost() {
    std::lock_guard<std::mutex> g(_session_lock);
    return ServerHost;
}
string Zelmar::GetServerChannel() {
    std::lock_guard<std::mutex> g(_session_lock);
    return ServerChannel;
}
string Zelmar::GetMyIP() {
    std::lock_guard<std::mutex> g(_session_lock);
    return G_MyIP;
}

// ---------------------------------------------------------------------------
// query throttle

void Zelmar::InitRetriveTime() {
    time_t start = time(nullptr) - G_Retrive_Interval_Sec;
    G_RetrivePositionSum_Time.store(start);
    G_RetrivePositionDetail_Time.store(start);
    G_RetriveFMargin_Time.store(start);
    G_RetriveFMargin_EX_Time.store(start);
    G_RetriveCOVER_Time.store(start);
    G_RetriveCOVERDetail_Time.store(start);
    std::cout << "* InitRetriveTime" << std::endl;
}

bool Zelmar::CheckRetriveTime(time_t aRetriveTime) {
    long elapsed = static_cast<long>(time(nullptr) - aRetriveTime);
    if (elapsed >= G_Retrive_Interval_Sec) return true;
    const Flavour& f = BuildFlavour();
    std::cout << f.query_too_soon << G_Retrive_Interval_Sec << f.query_too_soon_unit << elapsed << ")" << std::endl;
    std::cout << f.query_retry << std::endl;
    return false;
}

void Zelmar::UpdateRetriveTime(std::atomic<time_t>& aRetriveTime) { aRetriveTime.store(time(nullptr)); }

// ---------------------------------------------------------------------------
// error table

string Zelmar::GetErrorMessage(int code) { return ErrMsgTable::Instance().Get(code); }

// ---------------------------------------------------------------------------
// certificates

void Zelmar::SetSigningLibrary(std::shared_ptr<SigningLibrary> lib) {
    std::lock_guard<std::mutex> g(_ca_lock);
    _signer = std::move(lib);
}

void Zelmar::SetCA_PFX(string apfx) {
    std::lock_guard<std::mutex> g(_ca_lock);
    G_CA_PFX = apfx;
}

void Zelmar::SetCA_PW(string apw) {
    std::lock_guard<std::mutex> g(_ca_lock);
    G_CA_PW = apw;
}

string Zelmar::GetCA_PFX() {
    std::lock_guard<std::mutex> g(_ca_lock);
    return G_CA_PFX;
}

string Zelmar::GetCA_CGPureSign(string aID, string aData, int* aCode) {
    SignResult r = _signer->PureSign(aID, aData, 0, 65540);
    if (aCode) *aCode = r.code;
    return r.text;
}

string Zelmar::GetCA_CGSN(int* aCode) {
    SignResult r = _signer->GetCertSN();
    if (aCode) *aCode = r.code;
    if (r.code != 0) r.text = BuildFlavour().failed_text;  // the order path refuses on the code
    std::printf("[CheckCAInfo][CGSetCertConfig][SN] ... (%d)\n", r.code);
    std::printf("[CheckCAInfo][CGSetCertConfig][SN] %s\n", r.text.c_str());
    std::fflush(stdout);
    return r.text;
}

bool Zelmar::CheckCA_ExpiredDateAt(const char* aNotafter, const struct tm& localNow) {
    string text = aNotafter ? aNotafter : "";
    if (BuildFlavour().expiry_in_whole_numbers) {
        string expiry;
        const bool ok = WholeNumberExpiry(text, localNow, &expiry);
        if (ok)
            std::printf("ExpiredDate check OK ... (%s)\n", expiry.c_str());
        else
            std::printf("ExpiredDate check faild.\n");
        std::fflush(stdout);
        return ok;
    }
    std::vector<string> parts = StrSplitText(text, "+");
    bool valid = parts.size() >= 2 && parts[0].size() == 14 && all_digits(parts[0]) &&
                 all_digits(parts[1]) && parts[1].size() <= 4;
    long long expiry = 0;  // 64 bits on every platform (dates after 2038)
    if (valid) {
        const string& b = parts[0];
        struct tm t {};
        t.tm_year = std::stoi(b.substr(0, 4)) - 1900;
        t.tm_mon = std::stoi(b.substr(4, 2)) - 1;
        t.tm_mday = std::stoi(b.substr(6, 2));
        t.tm_hour = std::stoi(b.substr(8, 2));
        t.tm_min = std::stoi(b.substr(10, 2));
        t.tm_sec = std::stoi(b.substr(12, 2));
        int off = std::stoi(parts[1]);
        valid = t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 && t.tm_mday <= 31 &&
                t.tm_hour < 24 && t.tm_min < 60 && t.tm_sec < 61 && off % 100 < 60;
        // Civil time arithmetic: the offset moves the date-time by hours and minutes.
        expiry = static_cast<long long>(timegm(&t)) + (off / 100) * 3600LL + (off % 100) * 60LL;
    }
    if (!valid) {
        std::printf("ExpiredDate check faild.\n");
        std::fflush(stdout);
        return false;
    }
    struct tm now = localNow;
    long long now_civil = static_cast<long long>(timegm(&now));
    if (now_civil < expiry) {
        std::printf("ExpiredDate check OK ... (%s)\n", parts[0].c_str());
        std::fflush(stdout);
        return true;
    }
    std::printf("ExpiredDate check faild.\n");
    std::fflush(stdout);
    return false;
}

bool Zelmar::CheckCA_ExpiredDate(const char* aNotafter) {
    time_t t = time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    return CheckCA_ExpiredDateAt(aNotafter, lt);
}

namespace {

// The not-after text of certificate information: the value of the third ';' item.
bool not_after_of(const string& info, string* out) {
    std::vector<string> items = StrSplitText(info, ";");
    if (items.size() < 3) return false;
    std::vector<string> kv = StrSplitText(items[2], "=");
    if (kv.size() < 2) return false;
    *out = kv[1];
    return true;
}

}  // namespace

// The signer made ready; a signer that cannot be is created again at the next try.
bool Zelmar::PrepareSigner() {
    std::lock_guard<std::mutex> g(_ca_lock);
    return _signer->Prepare();
}

int Zelmar::CheckCA_CG(string aID) {
    trim(aID);
    if (BuildFlavour().signer_component_step && !PrepareSigner()) {
        std::printf("* [ERROR][CheckCA_CG] CA component is not available!\n");
        std::fflush(stdout);
        return -1;
    }
    const Flavour& fl = BuildFlavour();
    SignResult sig;
    SignResult info;
    string not_after;
    const bool dated = [&] {
        std::lock_guard<std::mutex> g(_ca_lock);
        sig = _signer->PureSign(aID, "CHECK_CA", 0, 65540);
        if (sig.code != 0) sig.text = fl.failed_text;
        CHECKRTN(sig.code, 448, "CGPureSign", sig.text.c_str());
        std::printf("[CheckCA_CG][CGPureSign] ... (%d)\n", sig.code);
        std::printf("[CheckCA_CG][CGPureSign] %s\n", sig.text.c_str());
        info = _signer->GetCertInfo(aID);
        const bool found = info.code == 0 && not_after_of(info.text, &not_after);
        if (fl.cert_items_by_name) {
            // The Windows form shows the not-after date alone.
            std::printf("[CheckCA_CG][QORGetNoAfter] ... (%d)\n", info.code);
            std::printf("[CheckCA_CG][QORGetNoAfter] %s\n", found ? not_after.c_str() : fl.failed_text);
        } else {
            std::printf("[CheckCA_CG][CGGetCertInfo] ... (%d)\n", info.code);
            std::printf("[CheckCA_CG][CGGetCertInfo] %s\n", info.text.c_str());
        }
        std::fflush(stdout);
        return found;
    }();
    // The Windows form reports the component's code when the date cannot be read.
    if (info.code != 0) return fl.cert_items_by_name ? info.code : -1;
    if (info.text.empty()) return -1;
    if (sig.code != 0 || sig.text.empty()) {
        // A certificate that cannot sign is not usable for this login.
        std::printf("[CheckCA_CG][CGPureSign] faild.\n");
        std::fflush(stdout);
        return -1;
    }
    if (!dated) {
        std::printf("[CheckCA_CG][CheckCA_ExpiredDate] faild.\n");
        std::fflush(stdout);
        return -1;
    }
    if (CheckCA_ExpiredDate(not_after.c_str())) {
        std::printf("[CheckCA_CG][CheckCA_ExpiredDate] ok!\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("[CheckCA_CG][CheckCA_ExpiredDate] faild.\n");
    std::fflush(stdout);
    return -1;
}

int Zelmar::ShowCA_CGInfo(string aID) {
    trim(aID);
    if (BuildFlavour().signer_component_step && !PrepareSigner()) {
        std::printf("* [ERROR][ShowCA_CAInfo] CA component is not available!\n");
        std::fflush(stdout);
        return -1;
    }
    std::lock_guard<std::mutex> g(_ca_lock);
    SignResult sig = _signer->PureSign(aID, "CHECK_CA", 0, 65540);
    CHECKRTN(sig.code, 580, "CGPureSign", sig.text.c_str());
    const Flavour& fl = BuildFlavour();
    if (sig.code != 0) {
        std::printf(fl.cert_sign_failed, sig.code);
        std::fflush(stdout);
        return sig.code;
    }
    SignResult info = _signer->GetCertInfo(aID);
    if (info.code != 0 || info.text.empty()) {
        std::printf(fl.cert_info_failed, info.code);
        std::fflush(stdout);
        return info.code;
    }
    std::vector<string> items = StrSplitText(info.text, ";");
    std::printf("* CA Info ... %s\n", aID.c_str());
    if (fl.cert_items_by_name) {
        // The serial number and the not-after date: the values of the second and the third item.
        auto value = [&](std::size_t i) {
            const std::size_t eq = i < items.size() ? items[i].find('=') : string::npos;
            return eq == string::npos ? string("n/a") : items[i].substr(eq + 1);
        };
        std::printf("*  SN > %s\n", value(1).c_str());
        std::printf("*  NotAfter > %s\n", value(2).c_str());
    } else {
        for (std::size_t i = 0; i < 4 && i < items.size(); ++i) std::printf("*   > %s\n", items[i].c_str());
    }
    std::fflush(stdout);
    string not_after;
    if (!not_after_of(info.text, &not_after) || !CheckCA_ExpiredDate(not_after.c_str())) {
        std::printf("%s", fl.cert_expired);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

void Zelmar::CA_CGInfo(string aID) { ShowCA_CGInfo(aID); }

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

int Zelmar::SetCA(string aID, string aPW, string aCAPath) {
    std::printf("* [SetCA][PATH][%s]\n", aCAPath.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> g(_ca_lock);
    return _signer->SetCertConfig(aID, aCAPath, aPW);
}

bool Zelmar::CheckCA(string aID) {
    std::lock_guard<std::mutex> g(_ca_lock);
    SignResult r = _signer->PureSign(aID, "CheckCA", 0, 65540);
    return r.code == 0;
}

void Zelmar::CreateCA() {
    std::lock_guard<std::mutex> g(_ca_lock);
    SignResult r = _signer->P12Sign(G_CA_PFX, G_CA_PW, "Create_P12Sign", 65536, 0, 4);
    CHECKRTN(r.code, 0, "P12Sign", r.text.c_str());
    r = _signer->P12PureSign(G_CA_PFX, G_CA_PW, "Create_P12PureSign", 65536, 128, 65540);
    CHECKRTN(r.code, 0, "P12PureSign", r.text.c_str());
    SignResult cert = _signer->GetRtnCertificate();
    CHECKRTN(cert.code, 0, "GetRtnCertificate", cert.text.c_str());
    SignResult subject = _signer->CertGetSubject(cert.text, 0);
    CHECKRTN(subject.code, 0, "CryptCertGetSubject", subject.text.c_str());
    SignResult serial = _signer->CertGetSerialNumber(cert.text, 0);
    CHECKRTN(serial.code, 0, "CryptCertGetSerialNumber", serial.text.c_str());
    SignResult na = _signer->CertGetNotAfter(cert.text, 0);
    CHECKRTN(na.code, 0, "CryptCertGetNotAfter", na.text.c_str());
    std::printf("%s\n", na.text.c_str());
    std::fflush(stdout);
    CheckCA_ExpiredDate(na.text.c_str());
}

int Zelmar::CheckCA_PFX(string, string) {
    std::lock_guard<std::mutex> g(_ca_lock);
    SignResult r = _signer->P12Sign(G_CA_PFX, G_CA_PW, "CA_P12Sign", 65536, 0, 4);
    CHECKRTN(r.code, 0, "P12Sign", r.text.c_str());
    if (r.code != 0) return r.code;
    r = _signer->P12PureSign(G_CA_PFX, G_CA_PW, "CA_P12PureSign", 65536, 128, 65540);
    CHECKRTN(r.code, 0, "P12PureSign", r.text.c_str());
    if (r.code != 0) return r.code;
    SignResult cert = _signer->GetRtnCertificate();
    CHECKRTN(cert.code, 0, "GetRtnCertificate", cert.text.c_str());
    if (cert.code != 0) return cert.code;
    SignResult na = _signer->CertGetNotAfter(cert.text, 0);
    CHECKRTN(na.code, 0, "CryptCertGetNotAfter", na.text.c_str());
    if (na.code != 0) return na.code;
    return CheckCA_ExpiredDate(na.text.c_str()) ? 0 : -99;
}

string Zelmar::GetCA_P12PureSign(string aData) {
    std::lock_guard<std::mutex> g(_ca_lock);
    SignResult r = _signer->P12PureSign(G_CA_PFX, G_CA_PW, aData, 65536, 128, 65536);
    CHECKRTN(r.code, 0, "P12PureSign", r.text.c_str());
    return r.text;
}

string Zelmar::GetCA_SN() {
    std::lock_guard<std::mutex> g(_ca_lock);
    SignResult cert = _signer->GetRtnCertificate();
    CHECKRTN(cert.code, 0, "GetRtnCertificate", cert.text.c_str());
    SignResult serial = _signer->CertGetSerialNumber(cert.text, 0);
    CHECKRTN(serial.code, 0, "CryptCertGetSerialNumber", serial.text.c_str());
    return serial.text;
}

// ---------------------------------------------------------------------------
// login and logout

// A login that ends without sending its record still answers the caller: status 5 with the id.
void Zelmar::ReportLoginStopped(const string& id) {
    DataListener* listener = nullptr;
    ZelmarInterface* self = nullptr;
    {
        std::lock_guard<std::mutex> g(_session_lock);
        listener = _listener;
        self = p_this;
    }
    string text = id;
    trim(text);
    std::vector<char> info(text.begin(), text.end());
    info.push_back(0);
    if (listener) listener->OnStatus(self, cs_logon_fail, info.data());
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

    PB1502 rec(GetUserNo(), aUN, static_cast<uint32_t>(G_API_Version));
    ZlPutText(rec.id, sizeof rec.id, padded_id);
    ZlPutText(rec.password, sizeof rec.password, PadRight(pwd, 32));
    ZlPutText(rec.source, sizeof rec.source, PadRight(aSource, 6));
    ZlPutText(rec.ip, sizeof rec.ip, MyIP());
    const std::array<char, 20> token = GetOTPBytes();
    static_assert(sizeof rec.opt == token.size(), "token field");
    std::memcpy(rec.opt, token.data(), sizeof rec.opt);
    ZlPutText(rec.broker_id, sizeof rec.broker_id, PadRight(aBrokerID, 7));
    ZlPutText(rec.account, sizeof rec.account, PadRight(aAccount, 7));
    ZlPutText(rec.sub_account, sizeof rec.sub_account, PadRight(aSubAccount, 6));

    const string topic = G_IsDMA.load() ? "LoginDMA.Sv" : "Login.Sv";
    std::cout << "* Topic = " << topic << std::endl;
    const std::size_t size = pushpkt::framed_size(topic.size(), false, sizeof rec);
    std::vector<char> packet(size);
    pushpkt::frame_into(packet.data(), _head.load(), 1502, topic.data(), topic.size(), 0,
                        reinterpret_cast<const char*>(&rec), static_cast<uint16_t>(sizeof rec), _eof_1.load(),
                        _eof_2.load());
    const int sent = Send(packet.data(), static_cast<int>(size));
    // The record held the password: do not leave it in memory.
    volatile char* p = reinterpret_cast<volatile char*>(&rec);
    for (std::size_t i = 0; i < sizeof rec; ++i) p[i] = 0;
    volatile char* q = packet.data();
    for (std::size_t i = 0; i < packet.size(); ++i) q[i] = 0;
    for (std::size_t i = 0; i < pwd.size(); ++i) pwd[i] = 0;
    if (sent != static_cast<int>(size)) {
        std::cout << "* [Login] the login record was not sent (" << sent << ")" << std::endl;
        ReportLoginStopped(id);
    }
}

void Zelmar::Logout() {
    WLogMsg("* Do Logout ...");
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
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < data->body_len) {
        ssize_t n = ::write(fd, data->p_body + done, data->body_len - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void Zelmar::OnData(PushClient*, PACKAGE_REC* data) {
    const string type = std::to_string(data->data_type);
    const bool trace = DebugTraceOn();
    if (trace) DebugTrace(("[Zelmar::OnData] " + type + " enter").c_str());
    if (keep_pushclient_data.load()) DumpPacket(data);
    if (trace) DebugTrace(("[Zelmar::OnData] " + type + " before qorZelmar::OnData()").c_str());
    DataListener* listener = nullptr;
    ZelmarInterface* self = nullptr;
    {
        std::lock_guard<std::mutex> g(_session_lock);
        listener = _listener;
        self = p_this;
    }
    if (listener) {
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

void Zelmar::ClearAccountTables() {
    std::lock_guard<std::mutex> g(_account_lock);
    _map_AccountItem.clear();
    _map_allow_accounts.clear();
    _vector_accounts.clear();
}

void Zelmar::HandleLoginReply(const char* body, std::size_t len) {
    DataListener* listener = nullptr;
    ZelmarInterface* self = nullptr;
    {
        std::lock_guard<std::mutex> g(_session_lock);
        listener = _listener;
        self = p_this;
    }
    string report = "> OnData > 1503\n";
    if (len < PB1503::kSize) {
        ClearAccountTables();
        char empty[1] = {0};
        if (listener) listener->OnStatus(self, cs_logon_fail, empty);
        report += "* Login Failed ... (reply of " + std::to_string(len) + " bytes)\n";
        WLogMsg(report);
        return;
    }
    PB1503 head;
    std::memcpy(&head, body, sizeof head);
    string id = FieldText(head.id);
    trim(id);
    {
        std::lock_guard<std::mutex> g(_account_lock);
        G_LoginType = head.login_type;
    }
    std::vector<char> info(id.begin(), id.end());
    info.push_back(0);
    if (head.code != 0) {
        ClearAccountTables();
        if (listener) listener->OnStatus(self, cs_logon_fail, info.data());
        report += "* Login Failed ... (" + std::to_string(head.code) + ")\n";
        WLogMsg(report);
        return;
    }
    report += "* Login OK!\n";
    int count = head.count;
    if (count < 0) count = 0;
    std::size_t available = (len - PB1503::kSize) / PB1503_Account::kSize;
    if (static_cast<std::size_t>(count) > available) {
        report += "* Login reply holds " + std::to_string(available) + " of " +
                  std::to_string(count) + " account rows\n";
        count = static_cast<int>(available);
    }
    for (int i = 0; i < count; ++i) {
        PB1503_Account row;
        std::memcpy(&row, body + PB1503::kSize + PB1503_Account::kSize * static_cast<std::size_t>(i),
                    sizeof row);
        string account = FieldText(row.account);
        string broker = FieldText(row.broker_id);
        trim(broker);
        const string key = broker + "-" + account;
        string trader = FieldText(row.trader);
        trim(trader);
        bool new_trader = false;
        {
            std::lock_guard<std::mutex> g(_account_lock);
            if (!trader.empty() && _set_allow_Trader.insert(trader).second) {
                _list_allow_Trader.push_back(trader);
                new_trader = true;
            }
            if (_map_allow_accounts.find(key) == _map_allow_accounts.end()) {
                Account a;
                a.broker_id = broker;
                a.account = account;
                a.ac_class = row.ac_class;
                a.account_flag = row.account_flag;
                a.ibno = FieldText(row.ib);
                _map_allow_accounts[key] = a;
                _vector_accounts.push_back(a);
            }
        }
        if (new_trader) std::cout << "* Account : " << account << " ... Trader : " << trader << std::endl;
        const char flag = row.account_flag;
        if (flag == 'F' || flag == 'S' || flag == 'O') {
            bool on = flag == 'F' ? AutoSubReportForeign.load() : AutoSubReportSecurity.load();
            if (on) {
                SubscribeReport(broker, account);
                report += string("*   > Subscribe [") + flag + "](" + key + ")\n";
            } else {
                report += "*   > Not subscribe (" + key + ")\n";
            }
            if (flag != 'F') SetSecuBrokerIDMap(broker, id);
        }
        {
            std::lock_guard<std::mutex> g(_account_lock);
            if (_map_AccountItem.find(key) == _map_AccountItem.end()) {
                AccountItem item;
                item.ID = id;
                item.p_2 = row;
                _map_AccountItem[key] = item;
            }
        }
    }
    if (listener) listener->OnStatus(self, cs_logon_ready, info.data());
    WLogMsg(report);
}

// ---------------------------------------------------------------------------
// account tables

std::vector<Account>& Zelmar::GetAccounts() { return _vector_accounts; }

std::vector<Account> Zelmar::GetAccountsCopy() {
    std::lock_guard<std::mutex> g(_account_lock);
    return _vector_accounts;
}

std::list<string> Zelmar::GetTraders() {
    std::lock_guard<std::mutex> g(_account_lock);
    return _list_allow_Trader;
}

std::map<string, string> Zelmar::GetSecBrokerMap() {
    std::lock_guard<std::mutex> g(_account_lock);
    return MapSecBrkID;
}

char Zelmar::GetLoginType() {
    std::lock_guard<std::mutex> g(_account_lock);
    return G_LoginType;
}

bool Zelmar::GetAccountItem(string aBrokerID, string aAccount, AccountItem& ai) {
    std::lock_guard<std::mutex> g(_account_lock);
    auto it = _map_AccountItem.find(aBrokerID + "-" + aAccount);
    if (it == _map_AccountItem.end()) return false;
    ai = it->second;
    return true;
}

string Zelmar::CheckBrokerID(string aBrokerID) {
    if (aBrokerID.size() <= 3) return "K583" + PadLeft(aBrokerID, 3, '0');
    return aBrokerID;
}

string Zelmar::CheckAccount(string aAccount) { return PadLeft(aAccount, 7, '0'); }

bool Zelmar::permission(string broker_id, string account) {
    const string key = CheckBrokerID(broker_id) + "-" + PadLeft(account, 7, '0');
    std::lock_guard<std::mutex> g(_account_lock);
    return _map_allow_accounts.count(key) != 0;
}

void Zelmar::SetSecuBrokerIDMap(string brkid, string id) {
    string known;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(_account_lock);
        auto it = MapSecBrkID.find(brkid);
        if (it != MapSecBrkID.end()) {
            found = true;
            known = it->second;
        } else {
            MapSecBrkID[brkid] = id;
        }
    }
    if (found) {
        std::printf("* [SetSecuBrokerIDMap][MapSecBrkID] find ... (%s-%s)\n", brkid.c_str(), known.c_str());
        std::fflush(stdout);
    } else {
        std::cout << "* [SetSecuBrokerIDMap][MapSecBrkID] insert ... (" << brkid << "-" << id << ")"
                  << std::endl;
    }
}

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

bool Zelmar::DownLoadZIPFile(string loadfile, string savefile) {
    std::cout << "* DownLoadZIPFile...loadfile(" << loadfile << ")" << std::endl;
    std::cout << "* DownLoadZIPFile...savefile(" << savefile << ")" << std::endl;
    if (loadfile.compare(0, 7, "http://") != 0) {
        std::cout << "* DownLoadZIPFile...failed (no download address; Initialize first)" << std::endl;
        return false;
    }
    DownloadResult r = downloader_->Download(loadfile, savefile);
    if (!r.ok) {
        std::cout << "* DownLoadZIPFile...failed (" << r.error << ")" << std::endl;
        return false;
    }
    std::cout << "* DownLoadZIPFile...ok!" << std::endl;
    return true;
}

void Zelmar::LoadSecSubProListXML() {
    try {
        DownLoadZIPFile(GetDownLoadUrl() + "ProListRc.txt" + ".zip", string("ProListRc.txt") + ".zip");
    } catch (const std::exception&) {
    }
}

void Zelmar::LoadFProductBaseXML() {
    try {
        DownLoadZIPFile(GetDownLoadUrl() + "ProductBaseSv1805.xml", "ProductBaseSv1805.xml");
    } catch (const std::exception&) {
    }
}

void Zelmar::RetriveSecProduct() { LoadSecSubProListXML(); }
void Zelmar::RetrieveFProduct() { LoadFProductBaseXML(); }

// ---------------------------------------------------------------------------
// text helpers

std::vector<string> Zelmar::StrSplit(string str, string aDelim) { return StrSplitText(str, aDelim); }

bool Zelmar::CheckStringEnd(const string& str, const string& suffix) {
    return CheckStringEndText(str, suffix);
}
