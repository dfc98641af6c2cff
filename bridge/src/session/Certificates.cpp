/*
 * Signs data, reads certificate details and judges expiry through one exchangeable Signer, in two
 * ways: by login id, or with the certificate file and password kept here. Where the two kinds of
 * build differ, BuildFlavour chooses the steps and the texts. The not-after text from either way
 * ends in CheckCA_ExpiredDate, which uses no member state and so can run with or without the lock.
 * The lock is not recursive: the public methods that reach the signer take it, and the Locked
 * helpers expect it to be held.
 */
#include "Certificates.h"

#include <cstdio>
#include <vector>

#include "BridgeSettings.h"
#include "Flavour.h"
#include "TextUtil.h"

namespace {

// Prints one signer step's outcome.
void CHECKRTN(int rtn, int line, const char* func, const char* msg) {
    std::printf("%s...\n", func);
    // A failed step shows its code only and msg is dropped; line is merely a number to print with
    // a success.
    if (rtn != 0) {
        std::printf("Fail!! ErrorCode = %d\r\n", rtn);
    } else {
        std::printf("Success!!\r\n");
        std::printf("[%d]\n%s: %s\n", line, func, msg ? msg : "");
    }
    std::printf("\r\n---------------------------\r\n\r\n");
    std::fflush(stdout);
}

using Form = Signer::FileSignForm;
using Field = Signer::CertificateField;

}  // namespace

// Takes the third ";" item and returns what follows its "=": "a=1;b=2;c=20301231235959+0800" gives
// "20301231235959+0800". The position decides and the item's name is not checked. On false
// *not_after keeps its old value.
bool NotAfterOfCertificateInfo(const std::string& info, std::string* not_after) {
    std::vector<std::string> items = StrSplitText(info, ";");
    if (items.size() < 3) return false;
    std::vector<std::string> kv = StrSplitText(items[2], "=");
    if (kv.size() < 2) return false;
    *not_after = kv[1];
    return true;
}

Certificates::Certificates() : signer_(MakeSystemSigner()) {
    G_CA_PATH_DEFAULT = BridgeSettingText("cert_path_default", "../CA/");
    // Until SetCA_PFX is called, the file steps work with this default path itself.
    G_CA_PFX = G_CA_PATH_DEFAULT;
    G_CA_PW = BridgeSettingText("cert_password_default", "7351");
}

void Certificates::SetSigner(std::unique_ptr<Signer> signer) {
    // Waiting for the lock keeps a running step from losing its signer when the old one is
    // destroyed. The new one must not be null, since the steps use signer_ without a test.
    std::lock_guard<std::mutex> g(ca_lock_);
    signer_ = std::move(signer);
}

void Certificates::SetCA_PFX(std::string apfx) {
    std::lock_guard<std::mutex> g(ca_lock_);
    G_CA_PFX = apfx;
}

void Certificates::SetCA_PW(std::string apw) {
    std::lock_guard<std::mutex> g(ca_lock_);
    G_CA_PW = apw;
}

std::string Certificates::GetCA_PFX() {
    std::lock_guard<std::mutex> g(ca_lock_);
    return G_CA_PFX;
}

bool Certificates::Prepare() {
    std::lock_guard<std::mutex> g(ca_lock_);
    return signer_->Prepare();
}

std::string Certificates::GetCA_CGPureSign(const std::string& aID, const std::string& aData, int* aCode) {
    std::lock_guard<std::mutex> g(ca_lock_);
    // The signature and its serial fetched by separate calls can belong to different certificates
    // if another thread signs in between; SignWithSerial keeps the two together.
    return PureSignLocked(aID, aData, aCode);
}

std::string Certificates::GetCA_CGSN(int* aCode) {
    std::lock_guard<std::mutex> g(ca_lock_);
    return SerialLocked(aCode);
}

std::string Certificates::PureSignLocked(const std::string& aID, const std::string& aData, int* aCode) {
    SignResult r = signer_->Sign(aID, aData);
    if (aCode) *aCode = r.code;
    return r.text;
}

std::string Certificates::SerialLocked(int* aCode) {
    SignResult r = signer_->Serial();
    if (aCode) *aCode = r.code;
    // After a failure the text is a placeholder and need not be empty, so callers have to test the
    // code and not the text.
    if (r.code != 0) r.text = BuildFlavour().failed_text;  // the order path refuses on the code
    std::printf("[CheckCAInfo][CGSetCertConfig][SN] ... (%d)\n", r.code);
    std::printf("[CheckCAInfo][CGSetCertConfig][SN] %s\n", r.text.c_str());
    std::fflush(stdout);
    return r.text;
}

// Both steps run under one hold of the lock, so no other signature can slip between them and
// change which certificate the serial belongs to. sig and serial must not be null; the two code
// pointers may be.
void Certificates::SignWithSerial(const std::string& aID, const std::string& aData, bool serial_first,
                                  std::string* sig, int* sign_code, std::string* serial, int* serial_code) {
    std::lock_guard<std::mutex> g(ca_lock_);
    if (serial_first) {
        *serial = SerialLocked(serial_code);
        *sig = PureSignLocked(aID, aData, sign_code);
    } else {
        *sig = PureSignLocked(aID, aData, sign_code);
        *serial = SerialLocked(serial_code);
    }
}

bool Certificates::CheckCA_ExpiredDateAt(const char* aNotafter, const struct tm& localNow) {
    std::string text = aNotafter ? aNotafter : "";
    // In this flavour WholeNumberExpiry alone decides, and the date parsing below is not reached.
    if (BuildFlavour().expiry_in_whole_numbers) {
        std::string expiry;
        const bool ok = WholeNumberExpiry(text, localNow, &expiry);
        if (ok)
            std::printf("ExpiredDate check OK ... (%s)\n", expiry.c_str());
        else
            std::printf("ExpiredDate check faild.\n");
        std::fflush(stdout);
        return ok;
    }
    std::vector<std::string> parts = StrSplitText(text, "+");
    // Accepts 14 digits, a "+" and an offset of up to four digits, as in "20301231235959+0800".
    // The test comes before the conversions because std::stoi throws on text that is not a number.
    // A date with no "+" offset counts as expired.
    bool valid = parts.size() >= 2 && parts[0].size() == 14 && IsDigitsText(parts[0]) && IsDigitsText(parts[1]) &&
                 parts[1].size() <= 4;
    long long expiry = 0;  // 64 bits on every platform (dates after 2038)
    if (valid) {
        const std::string& b = parts[0];
        struct tm t {};
        t.tm_year = std::stoi(b.substr(0, 4)) - 1900;
        t.tm_mon = std::stoi(b.substr(4, 2)) - 1;
        t.tm_mday = std::stoi(b.substr(6, 2));
        t.tm_hour = std::stoi(b.substr(8, 2));
        t.tm_min = std::stoi(b.substr(10, 2));
        t.tm_sec = std::stoi(b.substr(12, 2));
        int off = std::stoi(parts[1]);
        // Day 31 passes for every month, and timegm carries the surplus over: 31 February 2030
        // becomes 3 March. Second 60 is let through for leap seconds.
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
    // timegm may rewrite the struct it is given, hence the copy. Both sides go through timegm as
    // if they were UTC, so the host's time zone and daylight saving do not shift the comparison.
    struct tm now = localNow;
    long long now_civil = static_cast<long long>(timegm(&now));
    // The expiry second itself already counts as expired.
    if (now_civil < expiry) {
        std::printf("ExpiredDate check OK ... (%s)\n", parts[0].c_str());
        std::fflush(stdout);
        return true;
    }
    std::printf("ExpiredDate check faild.\n");
    std::fflush(stdout);
    return false;
}

bool Certificates::CheckCA_ExpiredDate(const char* aNotafter) {
    time_t t = time(nullptr);
    struct tm lt {};
    // The comparison is made in the machine's local time, so a wrongly set zone moves the moment
    // of expiry.
    localtime_r(&t, &lt);
    return CheckCA_ExpiredDateAt(aNotafter, lt);
}

bool Certificates::ComponentReady(const char* step) {
    // Prepare is called only in flavours that have this step. It takes ca_lock_ itself, so callers
    // must get here before they lock, or they would block themselves.
    if (!BuildFlavour().signer_component_step || Prepare()) return true;
    std::printf("* [ERROR][%s] CA component is not available!\n", step);
    std::fflush(stdout);
    return false;
}

// Signs a fixed text, fetches the not-after date and only then judges, in the order date code,
// missing information, signature, unreadable date, expiry. The result is 0 for a usable
// certificate and otherwise -1, or the signer's own code when the by-name flavour cannot read the
// date.
int Certificates::CheckCA_CG(std::string aID) {
    trim(aID);
    const Flavour& fl = BuildFlavour();
    if (!ComponentReady("CheckCA_CG")) return -1;
    SignResult sig;
    int date_code = 0;        // the signer's code of the date step
    bool no_info = false;     // the certificate information came without text
    std::string not_after;
    // The lambda runs at once and limits the lock to the signer's steps; the verdict below works
    // on the local copies it filled in.
    const bool dated = [&] {
        std::lock_guard<std::mutex> g(ca_lock_);
        sig = signer_->Sign(aID, "CHECK_CA");
        // The placeholder is for printing. It can make the text non-empty after a failure, which
        // is why the later test looks at the code as well.
        if (sig.code != 0) sig.text = fl.failed_text;
        CHECKRTN(sig.code, 448, "CGPureSign", sig.text.c_str());
        std::printf("[CheckCA_CG][CGPureSign] ... (%d)\n", sig.code);
        std::printf("[CheckCA_CG][CGPureSign] %s\n", sig.text.c_str());
        bool found = false;
        if (fl.cert_items_by_name) {
            // The Windows form reads the not-after date of the signature's certificate alone: one signature
            // per check (a token may ask for its PIN at each), and no serial number.
            SignResult na = signer_->NotAfter(aID);
            date_code = na.code;
            found = na.code == 0 && !na.text.empty();
            if (found) not_after = na.text;
            std::printf("[CheckCA_CG][QORGetNoAfter] ... (%d)\n", na.code);
            std::printf("[CheckCA_CG][QORGetNoAfter] %s\n", found ? not_after.c_str() : fl.failed_text);
        } else {
            SignResult info = signer_->CertificateInfo(aID);
            date_code = info.code;
            no_info = info.text.empty();
            // Information that arrives but has no readable third item leaves dated false while the
            // code is 0; that case ends at the dated test further down.
            found = info.code == 0 && NotAfterOfCertificateInfo(info.text, &not_after);
            std::printf("[CheckCA_CG][CGGetCertInfo] ... (%d)\n", info.code);
            std::printf("[CheckCA_CG][CGGetCertInfo] %s\n", info.text.c_str());
        }
        std::fflush(stdout);
        return found;
    }();
    // The Windows form reports the component's code when the date cannot be read.
    if (date_code != 0) return fl.cert_items_by_name ? date_code : -1;
    if (no_info) return -1;
    // Tested after the date code, so when both steps fail in the by-name flavour the caller gets
    // the date's code and not -1.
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

// Unlike CheckCA_CG it stops at a failed signature and returns the signer's code. The lock is held
// to the end, printing included.
int Certificates::ShowCA_CGInfo(std::string aID) {
    trim(aID);
    const Flavour& fl = BuildFlavour();
    if (!ComponentReady("ShowCA_CAInfo")) return -1;
    std::lock_guard<std::mutex> g(ca_lock_);
    SignResult sig = signer_->Sign(aID, "CHECK_CA");
    CHECKRTN(sig.code, 580, "CGPureSign", sig.text.c_str());
    if (sig.code != 0) {
        // The flavour's text is itself the printf format, so it must hold exactly one int
        // conversion; the same goes for cert_info_failed.
        std::printf(fl.cert_sign_failed, sig.code);
        std::fflush(stdout);
        return sig.code;
    }
    std::string not_after;
    if (fl.cert_items_by_name) {
        // The serial number and the not-after date of the signature's certificate, each "n/a" when it cannot
        // be read; a failed query gives its code (the serial number's when both fail).
        SignResult sn = signer_->Serial();
        SignResult na = signer_->NotAfter(aID);
        // The placeholders only fill the printed lines: any non-zero code returns below, before
        // na.text is used as a date.
        if (sn.code != 0) sn.text = fl.failed_text;
        if (na.code != 0) na.text = fl.failed_text;
        std::printf("* CA Info ... %s\n", aID.c_str());
        std::printf("*  SN > %s\n", sn.text.c_str());
        std::printf("*  NotAfter > %s\n", na.text.c_str());
        std::fflush(stdout);
        const int code = sn.code != 0 ? sn.code : na.code;
        if (code != 0) {
            std::printf(fl.cert_info_failed, code);
            std::fflush(stdout);
            return code;
        }
        not_after = na.text;
    } else {
        SignResult info = signer_->CertificateInfo(aID);
        if (info.code != 0 || info.text.empty()) {
            std::printf(fl.cert_info_failed, info.code);
            std::fflush(stdout);
            return info.code;
        }
        std::vector<std::string> items = StrSplitText(info.text, ";");
        std::printf("* CA Info ... %s\n", aID.c_str());
        // Shows at most the first four items; shorter information prints what there is.
        for (std::size_t i = 0; i < 4 && i < items.size(); ++i) std::printf("*   > %s\n", items[i].c_str());
        std::fflush(stdout);
        if (!NotAfterOfCertificateInfo(info.text, &not_after)) not_after.clear();
    }
    // A date that could not be found is treated like an expired one and gives -1.
    if (not_after.empty() || !CheckCA_ExpiredDate(not_after.c_str())) {
        std::printf("%s", fl.cert_expired);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

int Certificates::SetCA(std::string aID, std::string aPW, std::string aCAPath) {
    std::printf("* [SetCA][PATH][%s]\n", aCAPath.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> g(ca_lock_);
    // Configure takes the path before the password, the reverse of this method's own parameters.
    // The file and password used by the file steps are not changed here.
    return signer_->Configure(aID, aCAPath, aPW);
}

bool Certificates::CheckCA(std::string aID) {
    std::lock_guard<std::mutex> g(ca_lock_);
    // Only the ability to sign is tested: the signature is discarded, expiry is not looked at, and
    // aID is used without trimming.
    SignResult r = signer_->Sign(aID, "CheckCA");
    return r.code == 0;
}

// A console walk through all the file steps. A failed step does not stop it, and nothing is
// returned, so the outcome shows in the printed lines alone. CheckCA_PFX runs a shorter series and
// stops at the first failure.
void Certificates::CreateCA() {
    std::lock_guard<std::mutex> g(ca_lock_);
    SignResult r = signer_->FileSign(G_CA_PFX, G_CA_PW, "Create_P12Sign", Form::Message);
    CHECKRTN(r.code, 0, "P12Sign", r.text.c_str());
    r = signer_->FileSign(G_CA_PFX, G_CA_PW, "Create_P12PureSign", Form::BareForCheck);
    CHECKRTN(r.code, 0, "P12PureSign", r.text.c_str());
    // FileCertificate is given no file or password, so it runs under the same hold of the lock as
    // the file signatures before it; otherwise another thread's file could come between.
    SignResult cert = signer_->FileCertificate();
    CHECKRTN(cert.code, 0, "GetRtnCertificate", cert.text.c_str());
    SignResult subject = signer_->ReadCertificate(cert.text, Field::Subject);
    CHECKRTN(subject.code, 0, "CryptCertGetSubject", subject.text.c_str());
    SignResult serial = signer_->ReadCertificate(cert.text, Field::SerialNumber);
    CHECKRTN(serial.code, 0, "CryptCertGetSerialNumber", serial.text.c_str());
    SignResult na = signer_->ReadCertificate(cert.text, Field::NotAfter);
    CHECKRTN(na.code, 0, "CryptCertGetNotAfter", na.text.c_str());
    std::printf("%s\n", na.text.c_str());
    std::fflush(stdout);
    CheckCA_ExpiredDate(na.text.c_str());
}

// Returns the code of the first step that fails, so a later step never works on the output of a
// failed one.
int Certificates::CheckCA_PFX() {
    std::lock_guard<std::mutex> g(ca_lock_);
    SignResult r = signer_->FileSign(G_CA_PFX, G_CA_PW, "CA_P12Sign", Form::Message);
    CHECKRTN(r.code, 0, "P12Sign", r.text.c_str());
    if (r.code != 0) return r.code;
    r = signer_->FileSign(G_CA_PFX, G_CA_PW, "CA_P12PureSign", Form::BareForCheck);
    CHECKRTN(r.code, 0, "P12PureSign", r.text.c_str());
    if (r.code != 0) return r.code;
    SignResult cert = signer_->FileCertificate();
    CHECKRTN(cert.code, 0, "GetRtnCertificate", cert.text.c_str());
    if (cert.code != 0) return cert.code;
    SignResult na = signer_->ReadCertificate(cert.text, Field::NotAfter);
    CHECKRTN(na.code, 0, "CryptCertGetNotAfter", na.text.c_str());
    if (na.code != 0) return na.code;
    // -99 covers an expired certificate and also a date text that cannot be parsed, because
    // CheckCA_ExpiredDate answers false for both.
    return CheckCA_ExpiredDate(na.text.c_str()) ? 0 : -99;
}

std::string Certificates::GetCA_P12PureSign(std::string aData) {
    std::lock_guard<std::mutex> g(ca_lock_);
    // The code goes to the console only; the caller receives whatever text the signer gave, also
    // after a failure.
    SignResult r = signer_->FileSign(G_CA_PFX, G_CA_PW, aData, Form::Bare);
    CHECKRTN(r.code, 0, "P12PureSign", r.text.c_str());
    return r.text;
}

std::string Certificates::GetCA_SN() {
    std::lock_guard<std::mutex> g(ca_lock_);
    // Makes no signature of its own and names no file, so the certificate is the one the signer
    // currently supplies. Both reads share one hold of the lock.
    SignResult cert = signer_->FileCertificate();
    CHECKRTN(cert.code, 0, "GetRtnCertificate", cert.text.c_str());
    SignResult serial = signer_->ReadCertificate(cert.text, Field::SerialNumber);
    CHECKRTN(serial.code, 0, "CryptCertGetSerialNumber", serial.text.c_str());
    return serial.text;
}
