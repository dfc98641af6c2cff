// Shared helpers of the trade object tests: temporary folders, working
// directory and settings-file guards, generated test certificates, and a
// scriptable signing library.
#pragma once

#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SigningLibrary.h"

namespace tradetest {

// A fresh folder under the system temp folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the guard's life.
class CwdGuard {
public:
    explicit CwdGuard(const std::string& dir);
    ~CwdGuard();

private:
    std::string old_;
};

// Writes a settings file and points TARSEL_SETTINGS at it for the guard's life.
class SettingsGuard {
public:
    SettingsGuard(const std::string& dir, const std::string& json);
    ~SettingsGuard();

private:
    std::string old_;
    bool had_old_ = false;
};

// Settings text with the product download's port, a connect time-out of 2 seconds and the given read
// time-out.
inline std::string DownloadSettings(unsigned port, int read_timeout_s) {
    return "{\"bridge_download_port\": " + std::to_string(port) +
           ", \"bridge_download_connect_timeout_s\": 2, \"bridge_download_timeout_s\": " +
           std::to_string(read_timeout_s) + "}";
}

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

enum class KeyKind { Rsa, Ec };

// Writes <dir>/<id>.crt and <dir>/<id>.key (key encrypted when password is not
// empty) for a self-signed certificate valid until not_after (UTC).
// Returns the serial number as upper-case hex.
std::string MakeTestCertificate(const std::string& dir, const std::string& id, time_t not_after,
                                KeyKind kind = KeyKind::Rsa, const std::string& password = "",
                                long serial = 0x1234ABCD);
// Writes a PKCS#12 file holding a fresh key and certificate.
void MakeTestPkcs12(const std::string& path, const std::string& password, time_t not_after);
// True when sig_b64 is a valid SHA-256 signature of data by the certificate's key.
bool VerifySignature(const std::string& cert_path, const std::string& data, const std::string& sig_b64);

// A signing library whose answers the test sets.
class FakeSigner : public SigningLibrary {
public:
    SignResult sign{0, true, "U0lHTkFUVVJF"};
    SignResult info{0, true, "Subject=CN = U1;SerialNumber=1A;NotAfter=20991231235959+0800;Issuer=CN = U1"};
    SignResult sn{0, true, "1A"};
    std::vector<std::string> sign_ids;  // ids passed to PureSign
    std::vector<std::string> info_ids;  // ids passed to GetCertInfo

    SignResult PureSign(const std::string& id, const std::string& data, int flag, int alg) override;
    SignResult GetCertInfo(const std::string& id) override;
    SignResult GetCertSN() override;
    int SetCertConfig(const std::string&, const std::string&, const std::string&) override { return 0; }
    SignResult P12Sign(const std::string&, const std::string&, const std::string&, long, long, long) override {
        return sign;
    }
    SignResult P12PureSign(const std::string&, const std::string&, const std::string&, long, long,
                           long) override {
        return sign;
    }
    SignResult GetRtnCertificate() override { return SignResult{0, true, "PEM"}; }
    SignResult CertGetSubject(const std::string&, int) override { return SignResult{0, true, "CN = U1"}; }
    SignResult CertGetSerialNumber(const std::string&, int) override { return sn; }
    SignResult CertGetNotAfter(const std::string&, int) override {
        return SignResult{0, true, "20991231235959+0800"};
    }
    std::vector<int> flags;  // flag and alg of each PureSign
};

// The local time t as a struct tm.
struct tm LocalTm(int year, int mon, int day, int hour, int min, int sec);

}  // namespace tradetest
