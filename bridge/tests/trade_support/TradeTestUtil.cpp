/*
 * Gives the tests a temporary world to run in: scratch folders, guards that change the working
 * folder or the settings variable and put it back, small file helpers, and keys and certificates
 * made on the spot with OpenSSL. The guards work on state of the whole process, so they must be
 * undone in reverse order and not overlap between threads. The certificate makers share make_key
 * and make_cert, and VerifySignature checks signatures against the certificate files written here.
 */
#include "TradeTestUtil.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tradetest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tradetest.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error code overload keeps the destructor from throwing; what cannot be removed is left
    // behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

CwdGuard::CwdGuard(const std::string& dir) {
    old_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
}

SettingsGuard::SettingsGuard(const std::string& dir, const std::string& json) {
    const char* old = std::getenv("TARSEL_SETTINGS");
    // The old value is copied, as setenv may invalidate the pointer. had_old_ is kept apart from
    // the text because a variable set to nothing differs from one that is not set.
    if (old) {
        had_old_ = true;
        old_ = old;
    }
    std::string path = dir + "/settings.json";
    WriteFile(path, json);
    ::setenv("TARSEL_SETTINGS", path.c_str(), 1);
}

SettingsGuard::~SettingsGuard() {
    if (had_old_) {
        ::setenv("TARSEL_SETTINGS", old_.c_str(), 1);
    } else {
        ::unsetenv("TARSEL_SETTINGS");
    }
}

// A file that cannot be opened reads as an empty string, so use FileExists where the difference
// matters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// True for folders as well. stat follows links, so a link whose target is gone counts as missing.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

EVP_PKEY* make_key(KeyKind kind) {
    if (kind == KeyKind::Ec) return EVP_EC_gen("P-256");
    return EVP_RSA_gen(2048);
}

// The result is self-signed, with subject and issuer the same name. The caller frees the
// certificate and keeps ownership of the key.
X509* make_cert(EVP_PKEY* key, const std::string& cn, time_t not_after, long serial) {
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity starts 400 days back, so a not_after in the recent past gives an expired
    // certificate whose period is still in order.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600 * 24 * 400);
    ASN1_TIME_set(X509_getm_notAfter(cert), not_after);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

}  // namespace

// Writes id.crt and id.key into dir and returns the serial as upper-case hex with two digits to a
// byte: 77 gives "4D" and 10 gives "0A".
std::string MakeTestCertificate(const std::string& dir, const std::string& id, time_t not_after, KeyKind kind,
                                const std::string& password, long serial) {
    EVP_PKEY* key = make_key(kind);
    X509* cert = make_cert(key, id, not_after, serial);
    FILE* f = std::fopen((dir + "/" + id + ".crt").c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen((dir + "/" + id + ".key").c_str(), "w");
    // An empty password writes the key unencrypted; otherwise it is encrypted with AES-256.
    if (password.empty()) {
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_PrivateKey(f, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                             const_cast<char*>(password.c_str()));
    }
    std::fclose(f);
    ::chmod((dir + "/" + id + ".key").c_str(), 0600);
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string s = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    X509_free(cert);
    EVP_PKEY_free(key);
    return s;
}

void MakeTestPkcs12(const std::string& path, const std::string& password, time_t not_after) {
    EVP_PKEY* key = make_key(KeyKind::Rsa);
    X509* cert = make_cert(key, "P12User", not_after, 77);
    // The zeros select the library's default ciphers and iteration counts.
    PKCS12* p12 = PKCS12_create(password.c_str(), "test", key, cert, nullptr, 0, 0, 0, 0, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    i2d_PKCS12_fp(f, p12);
    std::fclose(f);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// An unreadable certificate or text that is not Base64 gives false, just as a wrong signature
// does.
bool VerifySignature(const std::string& cert_path, const std::string& data, const std::string& sig_b64) {
    FILE* f = std::fopen(cert_path.c_str(), "r");
    if (!f) return false;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return false;
    std::string sig(sig_b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&sig[0]),
                            reinterpret_cast<const unsigned char*>(sig_b64.data()), static_cast<int>(sig_b64.size()));
    if (n < 0) {
        X509_free(cert);
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded bytes. A 256-byte RSA signature is 344 characters
    // and decodes to 258, so its two '=' must be taken off or the check would fail on the length.
    std::size_t pad = 0;
    if (!sig_b64.empty() && sig_b64.back() == '=') ++pad;
    if (sig_b64.size() > 1 && sig_b64[sig_b64.size() - 2] == '=') ++pad;
    sig.resize(static_cast<std::size_t>(n) - pad);
    EVP_PKEY* key = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(cert);
    return ok;
}

// Each call adds two entries to flags, first flag and then alg, so call number k, counted from 0,
// is found at 2k and 2k + 1.
SignResult FakeSigner::PureSign(const std::string& id, const std::string&, int flag, int alg) {
    sign_ids.push_back(id);
    flags.push_back(flag);
    flags.push_back(alg);
    return sign;
}

SignResult FakeSigner::GetCertInfo(const std::string& id) {
    info_ids.push_back(id);
    return info;
}

SignResult FakeSigner::GetCertSN() { return sn; }

// Takes the full year and months from 1: 2024, 3 becomes tm_year 124 and tm_mon 2. The -1 leaves
// it to mktime to find out whether daylight saving time applies.
struct tm LocalTm(int year, int mon, int day, int hour, int min, int sec) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    return t;
}

}  // namespace tradetest
