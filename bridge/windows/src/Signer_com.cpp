// The system signer of the Windows build: the signing component over COM. The component is created by
// Prepare (the login's and the certificate checks' first step) and kept; a failed creation is tried again at
// the next Prepare. Every step taken before the component exists fails with code -1 and no text, so an order
// placed before the login's check is refused, never signed by nothing.
// The certificate-file steps have no counterpart in the component and fail with code -1.
#include <mutex>

#include "CASigner.h"
#include "Signer.h"

namespace {

constexpr int kNoComponent = -1;
constexpr const char* kCheckText = "CHECK_CA";  // the certificate checks' test signature

SignResult result(int code, std::string text) {
    SignResult r;
    r.code = code;
    r.has_text = code == 0;
    r.text = code == 0 ? std::move(text) : std::string();
    return r;
}

SignResult no_component() { return result(kNoComponent, ""); }

class ComSigner final : public Signer {
public:
    bool Prepare() override {
        std::lock_guard<std::mutex> g(lock_);
        if (!component_) component_ = CreateCASigner();
        return component_ != nullptr;
    }
    SignResult Sign(const std::string& id, const std::string& data) override {
        return Step([&](CASigner& c, int& code) { return c.SignerSign(id.c_str(), data.c_str(), code); });
    }
    // The component reports the certificate of its last signature.
    SignResult Serial() override {
        return Step([](CASigner& c, int& code) { return c.SignerGetSN(code); });
    }
    SignResult NotAfter(const std::string&) override {
        return Step([](CASigner& c, int& code) { return c.SignerGetNotAfter(code); });
    }
    // The certificate of id as "SUBJECT=id;SN=serial;NOTAFTER=date", read after a signature of its own. The
    // certificate checks do not use it: they read the serial number and the date of their own signature.
    SignResult CertificateInfo(const std::string& id) override {
        std::lock_guard<std::mutex> g(lock_);
        if (!component_) return no_component();
        int code = 0;
        component_->SignerSign(id.c_str(), kCheckText, code);
        if (code != 0) return result(code, "");
        std::string sn = component_->SignerGetSN(code);
        if (code != 0) return result(code, "");
        std::string not_after = component_->SignerGetNotAfter(code);
        if (code != 0) return result(code, "");
        return result(0, "SUBJECT=" + id + ";SN=" + sn + ";NOTAFTER=" + not_after);
    }
    int Configure(const std::string&, const std::string&, const std::string&) override { return kNoComponent; }
    SignResult FileSign(const std::string&, const std::string&, const std::string&, FileSignForm) override {
        return no_component();
    }
    SignResult FileCertificate() override { return no_component(); }
    SignResult ReadCertificate(const std::string&, CertificateField) override { return no_component(); }

private:
    // One call of the component (it stores the component's code in code and returns its text).
    template <typename Call>
    SignResult Step(Call call) {
        std::lock_guard<std::mutex> g(lock_);
        if (!component_) return no_component();
        int code = 0;
        std::string text = call(*component_, code);
        return result(code, std::move(text));
    }

    std::mutex lock_;
    std::unique_ptr<CASigner> component_;
};

}  // namespace

std::unique_ptr<Signer> MakeSystemSigner() { return std::make_unique<ComSigner>(); }
