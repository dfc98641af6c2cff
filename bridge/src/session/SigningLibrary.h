// The certificate signing library behind the system's signer. The default implementation calls the CGCrypt C
// functions; tests may put in their own. Each call returns the library's text (copied; the library's buffer is
// released) and the error code read right after the call.
#ifndef ZELMAR_SIGNINGLIBRARY_H
#define ZELMAR_SIGNINGLIBRARY_H

#include <memory>
#include <string>

#include "Signer.h"

class SigningLibrary {
public:
    virtual ~SigningLibrary() = default;
    // Makes the library ready to sign; false when it cannot be. Signing calls before a successful Prepare may
    // fail.
    virtual bool Prepare() { return true; }
    virtual SignResult PureSign(const std::string& id, const std::string& data, int flag, int alg) = 0;
    virtual SignResult GetCertInfo(const std::string& id) = 0;
    virtual SignResult GetCertSN() = 0;
    virtual int SetCertConfig(const std::string& id, const std::string& path, const std::string& pw) = 0;
    virtual SignResult P12Sign(const std::string& pfx, const std::string& pw, const std::string& data,
                               long a, long b, long c) = 0;
    virtual SignResult P12PureSign(const std::string& pfx, const std::string& pw,
                                   const std::string& data, long a, long b, long c) = 0;
    virtual SignResult GetRtnCertificate() = 0;
    virtual SignResult CertGetSubject(const std::string& cert, int flag) = 0;
    virtual SignResult CertGetSerialNumber(const std::string& cert, int flag) = 0;
    virtual SignResult CertGetNotAfter(const std::string& cert, int flag) = 0;
};

// The CGCrypt library.
std::shared_ptr<SigningLibrary> MakeCGCryptSigningLibrary();

// A signer over lib (the system's signer is the one over the CGCrypt library).
std::unique_ptr<Signer> MakeLibrarySigner(std::shared_ptr<SigningLibrary> lib);

#endif
