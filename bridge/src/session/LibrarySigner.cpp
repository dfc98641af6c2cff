// A signer over a signing library: each step is the library call with that step's flag, option and algorithm
// values. The Linux system signer is the one over the CGCrypt library; tests put in their own libraries.
#include "SigningLibrary.h"

namespace {

// The library's flag, option and algorithm values of each step.
constexpr int kPureFlag = 0;
constexpr int kPureAlg = 65540;
constexpr long kFileFlag = 65536;

class LibrarySigner final : public Signer {
public:
    explicit LibrarySigner(std::shared_ptr<SigningLibrary> lib) : lib_(std::move(lib)) {}

    bool Prepare() override { return lib_->Prepare(); }
    SignResult Sign(const std::string& id, const std::string& data) override {
        return lib_->PureSign(id, data, kPureFlag, kPureAlg);
    }
    SignResult Serial() override { return lib_->GetCertSN(); }
    SignResult CertificateInfo(const std::string& id) override { return lib_->GetCertInfo(id); }
    // The library has no query of its last signature's certificate: the date comes from the certificate
    // information of id.
    SignResult NotAfter(const std::string& id) override {
        SignResult info = lib_->GetCertInfo(id);
        SignResult r;
        r.code = info.code;
        if (info.code == 0) r.has_text = NotAfterOfCertificateInfo(info.text, &r.text);
        return r;
    }
    int Configure(const std::string& id, const std::string& path, const std::string& password) override {
        return lib_->SetCertConfig(id, path, password);
    }
    SignResult FileSign(const std::string& file, const std::string& password, const std::string& data,
                        FileSignForm form) override {
        switch (form) {
            case FileSignForm::Message:
                return lib_->P12Sign(file, password, data, kFileFlag, 0, 4);
            case FileSignForm::BareForCheck:
                return lib_->P12PureSign(file, password, data, kFileFlag, 128, 65540);
            case FileSignForm::Bare:
            default:
                return lib_->P12PureSign(file, password, data, kFileFlag, 128, 65536);
        }
    }
    SignResult FileCertificate() override { return lib_->GetRtnCertificate(); }
    SignResult ReadCertificate(const std::string& certificate, CertificateField field) override {
        switch (field) {
            case CertificateField::Subject:
                return lib_->CertGetSubject(certificate, 0);
            case CertificateField::SerialNumber:
                return lib_->CertGetSerialNumber(certificate, 0);
            case CertificateField::NotAfter:
            default:
                return lib_->CertGetNotAfter(certificate, 0);
        }
    }

private:
    std::shared_ptr<SigningLibrary> lib_;
};

}  // namespace

std::unique_ptr<Signer> MakeLibrarySigner(std::shared_ptr<SigningLibrary> lib) {
    return std::make_unique<LibrarySigner>(std::move(lib));
}
