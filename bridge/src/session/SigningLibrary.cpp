/*
 * Adapts the CGCrypt C functions to SigningLibrary, so callers receive copied strings and never a
 * raw library pointer. Each call that yields a text passes through owned or borrowed, depending on
 * whether its buffer must be freed here.
 */
#include "SigningLibrary.h"

#include <cstdlib>

#include "CGCrypt.h"

namespace {

// Copies a text that stays the library's.
SignResult borrowed(const char* p) {
    SignResult r;
    // Read before anything else, because the code is not tied to a particular call and a later one
    // could replace it.
    r.code = GetErrorCode();
    // A null leaves has_text false, which keeps "no text" distinct from an empty text.
    if (p) {
        r.has_text = true;
        r.text = p;
    }
    return r;
}

// Copies an owned library text and frees it.
SignResult owned(char* p) {
    SignResult r = borrowed(p);
    // Must follow the copy above; free accepts null, so a call without text needs no check.
    std::free(p);
    return r;
}

class CGCryptLibrary : public SigningLibrary {
public:
    SignResult PureSign(const std::string& id, const std::string& data, int flag, int alg) override {
        return owned(CGPureSign(id.c_str(), data.c_str(), flag, alg));
    }
    SignResult GetCertInfo(const std::string& id) override { return owned(CGGetCertInfo(id.c_str())); }
    SignResult GetCertSN() override { return borrowed(CGGetCertSN()); }
    int SetCertConfig(const std::string& id, const std::string& path, const std::string& pw) override {
        return CGSetCertConfig(id.c_str(), path.c_str(), pw.c_str());
    }
    SignResult P12Sign(const std::string& pfx, const std::string& pw, const std::string& data, long a,
                       long b, long c) override {
        // Without the leading :: the name would find this member instead of the C function.
        return owned(::P12Sign(pfx.c_str(), pw.c_str(), data.c_str(), a, b, c));
    }
    SignResult P12PureSign(const std::string& pfx, const std::string& pw, const std::string& data,
                           long a, long b, long c) override {
        return owned(::P12PureSign(pfx.c_str(), pw.c_str(), data.c_str(), a, b, c));
    }
    SignResult GetRtnCertificate() override { return borrowed(::GetRtnCertificate()); }
    SignResult CertGetSubject(const std::string& cert, int flag) override {
        return owned(CryptCertGetSubject(cert.c_str(), flag));
    }
    SignResult CertGetSerialNumber(const std::string& cert, int flag) override {
        // Gives the call a writable buffer while the caller's text stays const; &copy[0] is valid
        // even when empty.
        std::string copy = cert;
        return owned(CryptCertGetSerialNumber(&copy[0], flag));
    }
    SignResult CertGetNotAfter(const std::string& cert, int flag) override {
        return owned(CryptCertGetNotAfter(cert.c_str(), flag));
    }
};

}  // namespace

std::shared_ptr<SigningLibrary> MakeCGCryptSigningLibrary() { return std::make_shared<CGCryptLibrary>(); }
