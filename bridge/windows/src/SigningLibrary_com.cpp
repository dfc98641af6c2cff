// The trade object's signing library in the Windows build: the signing component over COM. The component is
// created by Prepare (the login's and the certificate checks' first step) and kept; a failed creation is tried
// again at the next Prepare. Every call made before the component exists fails with code -1 and no text, so
// an order placed before the login's check is refused, never signed by nothing.
// The certificate-file operations have no counterpart in the component and fail with code -1.
#include <mutex>

#include "CASigner.h"
#include "SigningLibrary.h"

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

class ComSigningLibrary final : public SigningLibrary {
public:
    SignResult PureSign(const std::string& id, const std::string& data, int, int) override {
        CASigner* c = Component(false);
        if (!c) return result(kNoComponent, "");
        int code = 0;
        std::string text = c->SignerSign(id.c_str(), data.c_str(), code);
        return result(code, std::move(text));
    }
    // The certificate of id as "SUBJECT=id;SN=serial;NOTAFTER=date", read after a test signature (the
    // component reports the certificate of its last signature).
    SignResult GetCertInfo(const std::string& id) override {
        CASigner* c = Component(false);
        if (!c) return result(kNoComponent, "");
        int code = 0;
        c->SignerSign(id.c_str(), kCheckText, code);
        if (code != 0) return result(code, "");
        std::string sn = c->SignerGetSN(code);
        if (code != 0) return result(code, "");
        std::string not_after = c->SignerGetNotAfter(code);
        if (code != 0) return result(code, "");
        return result(0, "SUBJECT=" + id + ";SN=" + sn + ";NOTAFTER=" + not_after);
    }
    bool Prepare() override { return Component(true) != nullptr; }
    SignResult GetCertSN() override {
        CASigner* c = Component(false);
        if (!c) return result(kNoComponent, "");
        int code = 0;
        std::string text = c->SignerGetSN(code);
        return result(code, std::move(text));
    }
    int SetCertConfig(const std::string&, const std::string&, const std::string&) override { return kNoComponent; }
    SignResult P12Sign(const std::string&, const std::string&, const std::string&, long, long, long) override {
        return result(kNoComponent, "");
    }
    SignResult P12PureSign(const std::string&, const std::string&, const std::string&, long, long, long) override {
        return result(kNoComponent, "");
    }
    SignResult GetRtnCertificate() override { return result(kNoComponent, ""); }
    SignResult CertGetSubject(const std::string&, int) override { return result(kNoComponent, ""); }
    SignResult CertGetSerialNumber(const std::string&, int) override { return result(kNoComponent, ""); }
    SignResult CertGetNotAfter(const std::string&, int) override { return result(kNoComponent, ""); }

private:
    CASigner* Component(bool create) {
        std::lock_guard<std::mutex> g(lock_);
        if (!signer_ && create) signer_ = CreateCASigner();
        return signer_.get();
    }
    std::mutex lock_;
    std::unique_ptr<CASigner> signer_;
};

}  // namespace

// The Windows build's signing library takes the place of the Linux one under the same factory.
std::shared_ptr<SigningLibrary> MakeCGCryptSigningLibrary() { return std::make_shared<ComSigningLibrary>(); }
