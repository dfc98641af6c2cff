// CGCrypt: certificate lookup and signing on OpenSSL.
#include "CGCrypt.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

// The error code describes the calling thread's last call.
thread_local int t_error = 0;
// The certificate the library last worked with, whichever thread used it (a login's check may run on
// one thread and the orders that read the serial on another).
std::mutex g_last_lock;
// Written under g_last_lock by remember_serial and p12_sign, and read by CGGetCertSN.
std::string g_last_sn;
// Set by p12_sign alone, so after a CGPureSign this PEM and g_last_sn can belong to different
// certificates.
std::string g_last_cert_pem;
// Texts returned by CGGetCertSN and GetRtnCertificate: valid until the same call on the same thread.
thread_local std::string t_sn_out;
thread_local std::string t_cert_out;

void remember_serial(const std::string& sn) {
    std::lock_guard<std::mutex> g(g_last_lock);
    g_last_sn = sn;
}

// An empty path means that folder_for goes on to the general folder settings, while the password
// still applies.
struct IdConfig {
    std::string path;
    std::string password;
};
std::mutex g_config_lock;
// The reference leads to shared data, so callers hold g_config_lock for as long as they use the
// map or an iterator into it.
std::map<std::string, IdConfig>& configs() {
    static std::map<std::string, IdConfig> m;
    return m;
}

// These deleters let every early return release its OpenSSL object, so the functions below need no
// cleanup code on their error paths.
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PKeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Uses malloc because C callers release the text with free. The size + 1 copies the closing zero
// too; the result is null when memory runs out.
char* dup_text(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Returns null so that callers can write "return fail(code)". Emptying OpenSSL's error queue for
// this thread keeps an old failure from being taken for the result of a later OpenSSL call.
char* fail(int code) {
    t_error = code;
    ERR_clear_error();
    return nullptr;
}

// A login id names files in the certificate folder: only plain names.
bool valid_id(const std::string& id) {
    // With "/" not in the accepted set and a leading "." refused, an id such as "../x" cannot lead
    // out of the certificate folder.
    if (id.empty() || id.size() > 64 || id[0] == '.') return false;
    // The unsigned char matters: isalnum is undefined for negative values, which bytes above 127
    // would have as plain char on many platforms.
    for (unsigned char c : id) {
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@')) return false;
    }
    return true;
}

// Examples: "/opt/lib/x.so" gives "/opt/lib", "/x.so" gives "/", and "x.so" gives ".". Both "/"
// and "." give themselves back, which settings_file uses to end its climb.
std::string dir_of(const std::string& p) {
    std::size_t s = p.find_last_of('/');
    if (s == std::string::npos) return ".";
    if (s == 0) return "/";
    return p.substr(0, s);
}

// The deployment settings file: TARSEL_SETTINGS, or settings.json beside this
// library or up to three folders above it.
std::string settings_file() {
    const char* env = std::getenv("TARSEL_SETTINGS");
    // A named file is taken as it stands, without the existence test used below; if it cannot be
    // opened, settings_cert_dir returns "".
    if (env && *env) return env;
    Dl_info info {};
    // dladdr tells which loaded module contains an address, so passing a function of this library
    // yields the library's own path rather than that of the host program.
    if (dladdr(reinterpret_cast<void*>(&dir_of), &info) == 0 || !info.dli_fname) return "";
    std::string folder = dir_of(info.dli_fname);
    // For a library in /opt/a/b/c this tries /opt/a/b/c, /opt/a/b, /opt/a and /opt, in that order,
    // and the first regular file wins.
    for (int i = 0; i < 4; ++i) {
        std::string candidate = folder + "/settings.json";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        std::string parent = dir_of(folder);
        if (parent == folder) break;
        folder = parent;
    }
    return "";
}

// The setting "cgcrypt_cert_dir", "" when not set.
std::string settings_cert_dir() {
    std::string file = settings_file();
    if (file.empty()) return "";
    std::ifstream in(file);
    if (!in) return "";
    // The false turns exceptions off: malformed JSON comes back as a discarded value, which the
    // next line treats like a missing setting. No exception may pass through the C interface here.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "";
    auto it = j.find("cgcrypt_cert_dir");
    if (it == j.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// Returns the folder with a closing "/", so callers can append the file name directly. The
// password is written only when the id has an entry; otherwise the caller's string keeps its
// value. Passing null skips it.
std::string folder_for(const std::string& id, std::string* password) {
    {
        std::lock_guard<std::mutex> g(g_config_lock);
        auto it = configs().find(id);
        if (it != configs().end()) {
            if (password) *password = it->second.password;
            if (!it->second.path.empty()) {
                std::string p = it->second.path;
                if (p.back() != '/') p += '/';
                return p;
            }
        }
    }
    const char* env = std::getenv("CGCRYPT_CERT_DIR");
    // The settings file is read again on each call that gets this far, so a changed setting takes
    // effect without a restart.
    std::string p = (env && *env) ? env : settings_cert_dir();
    if (p.empty()) p = "./CA/";
    if (p.back() != '/') p += '/';
    return p;
}

// OpenSSL calls this when the key file is encrypted; u is the std::string that CGPureSign passes.
// The return value is the password length, and no closing zero is needed. A password longer than
// the buffer is cut to its size.
int key_password_cb(char* buf, int size, int, void* u) {
    const std::string* pw = static_cast<const std::string*>(u);
    if (!pw || size <= 0) return 0;
    int n = static_cast<int>(pw->size());
    if (n > size) n = size;
    std::memcpy(buf, pw->data(), static_cast<size_t>(n));
    return n;
}

X509Ptr load_cert_file(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// BN_bn2hex writes upper-case digits, two for each byte, so serial 2748 becomes "0ABC". Its text
// comes from OpenSSL's allocator and therefore goes back through OPENSSL_free, not free.
std::string serial_hex(X509* cert) {
    const ASN1_INTEGER* ai = X509_get0_serialNumber(cert);
    BIGNUM* bn = ASN1_INTEGER_to_BN(ai, nullptr);
    if (!bn) return "";
    char* hex = BN_bn2hex(bn);
    std::string s = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
}

std::string name_text(X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !name) return "";
    // Clearing ASN1_STRFLGS_ESC_MSB leaves non-ASCII letters as UTF-8 bytes instead of backslash
    // escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to memory owned by the BIO, so the text has to be copied before bio
    // goes out of scope.
    std::string s(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    for (char& c : s) {
        if (c == ';') c = ',';  // ';' separates the items of the info text
    }
    return s;
}

// Not-after as "YYYYMMDDhhmmss+hhmm": UTC time and the local offset from UTC.
std::string not_after_text(X509* cert) {
    struct tm utc {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &utc) != 1) return "";
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    long off = lt.tm_gmtoff;  // seconds east of UTC
    if (off < 0) {
        // The text carries only a positive offset: shift the time instead.
        time_t t = timegm(&utc) + off;
        gmtime_r(&t, &utc);
        off = 0;
    }
    char buf[64];
    // At UTC+5:30 off is 19800: 19800 / 3600 gives 05, and the remaining 1800 / 60 gives 30, hence
    // "+0530".
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d+%02ld%02ld", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, off / 3600,
                  (off % 3600) / 60);
    return buf;
}

std::string base64(const unsigned char* data, size_t len) {
    // Each group of three bytes, the last one padded, becomes four characters. A 256-byte
    // signature needs 4 * 86 = 344, and the extra place takes the zero that EVP_EncodeBlock
    // appends. The returned count leaves that zero out, so resize removes it.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(len));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool sign_sha256(EVP_PKEY* key, const char* data, std::string* sig_b64) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    size_t len = 0;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
    size_t dlen = std::strlen(data);
    // The first call has no output buffer and only reports the largest size the signature can
    // have; the second one signs.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, d, dlen) != 1) return false;
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&sig[0]), &len, d, dlen) != 1)
        return false;
    // An ECDSA signature is DER-encoded and may come out shorter than the reported maximum.
    // Without this cut, spare zero bytes would be encoded into the Base64 text.
    sig.resize(len);
    *sig_b64 = base64(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
    return true;
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return "";
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
}

X509Ptr cert_from_pem(const char* pem) {
    if (!pem) return nullptr;
    // The -1 makes OpenSSL measure the text up to its closing zero. The BIO reads the caller's
    // memory in place, so pem must stay valid until the certificate has been parsed.
    BioPtr bio(BIO_new_mem_buf(pem, -1));
    if (!bio) return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Opens the PKCS#12 file; on success sets key and cert.
int open_p12(const char* pfx, const char* pw, PKeyPtr* key, X509Ptr* cert) {
    if (!pfx || !*pfx) return CGCRYPT_ERR_PARAM;
    BioPtr bio(BIO_new_file(pfx, "rb"));
    if (!bio) return CGCRYPT_ERR_NO_FILE;
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) return CGCRYPT_ERR_P12;
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    if (PKCS12_parse(p12.get(), pw ? pw : "", &k, &c, nullptr) != 1) return CGCRYPT_ERR_P12;
    // Ownership is taken before the null checks, because PKCS12_parse can succeed with just one of
    // the two present; the one that exists is then still freed by the caller's smart pointer.
    key->reset(k);
    cert->reset(c);
    if (!k) return CGCRYPT_ERR_NO_KEY;
    if (!c) return CGCRYPT_ERR_CERT;
    return 0;
}

char* p12_sign(const char* pfx, const char* pw, const char* data) {
    if (!data) return fail(CGCRYPT_ERR_PARAM);
    PKeyPtr key;
    X509Ptr cert;
    int rc = open_p12(pfx, pw, &key, &cert);
    if (rc != 0) return fail(rc);
    std::string sig;
    if (!sign_sha256(key.get(), data, &sig)) return fail(CGCRYPT_ERR_SIGN);
    {
        // Both values change under one lock, so they describe the same certificate at this point.
        // They are stored after signing has succeeded; a failed call leaves the former ones in
        // place.
        std::lock_guard<std::mutex> g(g_last_lock);
        g_last_cert_pem = cert_pem(cert.get());
        g_last_sn = serial_hex(cert.get());
    }
    t_error = 0;
    return dup_text(sig);
}

}  // namespace

extern "C" {

char* CGPureSign(const char* id, const char* data, int, int) {
    if (!id || !data || !valid_id(id)) return fail(CGCRYPT_ERR_PARAM);
    std::string password;
    std::string folder = folder_for(id, &password);
    X509Ptr cert = load_cert_file(folder + id + ".crt");
    if (!cert) return fail(CGCRYPT_ERR_NO_FILE);
    BioPtr kb(BIO_new_file((folder + id + ".key").c_str(), "r"));
    if (!kb) return fail(CGCRYPT_ERR_NO_KEY);
    // The callback is required here: without one, OpenSSL would read the last argument as a plain
    // C string, but it points to a std::string.
    PKeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, key_password_cb, &password));
    if (!key) return fail(CGCRYPT_ERR_NO_KEY);
    // A key that does not belong to the certificate is refused, since its signatures could not be
    // verified with that certificate.
    if (X509_check_private_key(cert.get(), key.get()) != 1) return fail(CGCRYPT_ERR_NO_KEY);
    std::string sig;
    if (!sign_sha256(key.get(), data, &sig)) return fail(CGCRYPT_ERR_SIGN);
    remember_serial(serial_hex(cert.get()));
    t_error = 0;
    return dup_text(sig);
}

// Reads just the certificate, so it works without a key file or password. Although nothing is
// signed, the serial is remembered for CGGetCertSN; an unreadable end date returns before that
// happens.
char* CGGetCertInfo(const char* id) {
    if (!id || !valid_id(id)) return fail(CGCRYPT_ERR_PARAM);
    std::string folder = folder_for(id, nullptr);
    X509Ptr cert = load_cert_file(folder + id + ".crt");
    if (!cert) return fail(CGCRYPT_ERR_NO_FILE);
    std::string na = not_after_text(cert.get());
    if (na.empty()) return fail(CGCRYPT_ERR_CERT);
    const std::string sn = serial_hex(cert.get());
    remember_serial(sn);
    std::string info = "Subject=" + name_text(X509_get_subject_name(cert.get())) +
                       ";SerialNumber=" + sn + ";NotAfter=" + na +
                       ";Issuer=" + name_text(X509_get_issuer_name(cert.get()));
    t_error = 0;
    return dup_text(info);
}

// Copies the serial into thread-local storage under the lock and returns that copy. A pointer into
// g_last_sn itself could become invalid as soon as another thread signs. An empty serial gives ""
// together with CGCRYPT_ERR_CERT, not null.
char* CGGetCertSN(void) {
    {
        std::lock_guard<std::mutex> g(g_last_lock);
        t_sn_out = g_last_sn;
    }
    t_error = t_sn_out.empty() ? CGCRYPT_ERR_CERT : 0;
    return const_cast<char*>(t_sn_out.c_str());
}

int GetErrorCode(void) { return t_error; }

int CGSetCertConfig(const char* id, const char* path, const char* pw) {
    if (!id || !valid_id(id)) {
        t_error = CGCRYPT_ERR_PARAM;
        return t_error;
    }
    std::lock_guard<std::mutex> g(g_config_lock);
    // The whole entry is replaced: a later call with a path and a null pw also drops the password
    // set before. The path is not checked here; a wrong one shows up as CGCRYPT_ERR_NO_FILE when
    // the id is used.
    configs()[id] = IdConfig{path ? path : "", pw ? pw : ""};
    t_error = 0;
    return 0;
}

char* P12Sign(const char* pfx, const char* pw, const char* data, long, long, long) {
    return p12_sign(pfx, pw, data);
}

char* P12PureSign(const char* pfx, const char* pw, const char* data, long, long, long) {
    return p12_sign(pfx, pw, data);
}

char* GetRtnCertificate(void) {
    {
        std::lock_guard<std::mutex> g(g_last_lock);
        t_cert_out = g_last_cert_pem;
    }
    t_error = t_cert_out.empty() ? CGCRYPT_ERR_CERT : 0;
    return const_cast<char*>(t_cert_out.c_str());
}

// Like the two functions after it, this works on the PEM text passed in and leaves the remembered
// serial and certificate alone. A null or unreadable text gives CGCRYPT_ERR_CERT.
char* CryptCertGetSubject(const char* cert, int) {
    X509Ptr c = cert_from_pem(cert);
    if (!c) return fail(CGCRYPT_ERR_CERT);
    t_error = 0;
    return dup_text(name_text(X509_get_subject_name(c.get())));
}

char* CryptCertGetSerialNumber(char* cert, int) {
    X509Ptr c = cert_from_pem(cert);
    if (!c) return fail(CGCRYPT_ERR_CERT);
    t_error = 0;
    return dup_text(serial_hex(c.get()));
}

char* CryptCertGetNotAfter(const char* cert, int) {
    X509Ptr c = cert_from_pem(cert);
    if (!c) return fail(CGCRYPT_ERR_CERT);
    std::string na = not_after_text(c.get());
    if (na.empty()) return fail(CGCRYPT_ERR_CERT);
    t_error = 0;
    return dup_text(na);
}

}  // extern "C"
