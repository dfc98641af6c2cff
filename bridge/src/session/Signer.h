// Signs order texts and reads the certificates behind the signatures. The trade object signs only through this
// interface, so each platform supplies its own signer (MakeSystemSigner).
#pragma once

#include <memory>
#include <string>

// The outcome of one signer step: the signer's error code read right after the step, and its text.
struct SignResult {
    int code = 0;           // 0 = success
    bool has_text = false;  // false when the signer gave no text
    std::string text;
};

class Signer {
public:
    // How a certificate file signs: a full signed message, a bare signature, or a bare signature in the
    // form the file check asks for.
    enum class FileSignForm { Message, Bare, BareForCheck };
    // A field of a certificate text.
    enum class CertificateField { Subject, SerialNumber, NotAfter };

    virtual ~Signer() = default;
    // Makes the signer ready to sign (the Windows signing component is created here); false when it cannot
    // be. Steps before a successful Prepare may fail.
    virtual bool Prepare() { return true; }
    // The signature of data by the certificate the login id names.
    virtual SignResult Sign(const std::string& id, const std::string& data) = 0;
    // The serial number of the certificate the last Sign used.
    virtual SignResult Serial() = 0;
    // The certificate of id as "Subject=..;SerialNumber=..;NotAfter=..;Issuer=..".
    virtual SignResult CertificateInfo(const std::string& id) = 0;
    // The not-after date ("<expiry>+<n>") of the certificate the last Sign of id used, read without signing
    // again.
    virtual SignResult NotAfter(const std::string& id) = 0;
    // Points the signer at the certificate folder of id: 0 on success, the signer's code otherwise.
    virtual int Configure(const std::string& id, const std::string& path, const std::string& password) = 0;
    // Signs data with the key of a certificate file.
    virtual SignResult FileSign(const std::string& file, const std::string& password, const std::string& data,
                                FileSignForm form) = 0;
    // The certificate of the last FileSign.
    virtual SignResult FileCertificate() = 0;
    // One field of a certificate (as FileCertificate gives it).
    virtual SignResult ReadCertificate(const std::string& certificate, CertificateField field) = 0;
};

// The system's signer.
std::unique_ptr<Signer> MakeSystemSigner();

// The not-after value of a CertificateInfo text (the value of its third ';' item); false when it has none.
bool NotAfterOfCertificateInfo(const std::string& info, std::string* not_after);
