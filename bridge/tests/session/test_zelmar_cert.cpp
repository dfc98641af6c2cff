// Certificate checks of the trade object: expiry arithmetic and the login check.
#include <gtest/gtest.h>

#include "Zelmar.h"
#include "trade_support/TradeTestUtil.h"

using tradetest::FakeSigner;
using tradetest::LocalTm;

namespace {

// Checks how the trade object judges a user's certificate, first through the pure expiry
// comparison and then through the login check and the printed report. A fake signing library,
// shared between the test and the object, returns whatever signature and certificate text a test
// puts in it and records the ids and flags it was called with. A check trims the login id, asks
// for a signature, asks for the certificate text and compares the expiry found there with the
// current time. The last test covers where the certificate path comes from.
class ZelmarCert : public ::testing::Test {
protected:
    // The working directory is switched before the object is built, because "./" is resolved
    // against it. The test keeps its own pointer to the signer, so changes made later are seen by
    // the object.
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        z_ = std::make_unique<Zelmar>("./", "");
        signer_ = std::make_shared<FakeSigner>();
        z_->SetSigningLibrary(signer_);
    }
    // The object goes first, while its folder is still the working directory.
    void TearDown() override {
        z_.reset();
        cwd_.reset();
    }
    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<Zelmar> z_;
    std::shared_ptr<FakeSigner> signer_;
};

}  // namespace

// The offset is added to the time in the text and the sum is compared with the given local time,
// so 20250228233000+0100 ends at 00:30 on 1 March. Passing the time in keeps the result
// independent of the clock.
TEST(CertExpiry, AroundTheExpiryInstant) {
    struct Case {
        const char* not_after;
        struct tm now;
        bool valid;
    };
    // The refused texts are tried at a moment in 2000, long before the dates in them, so false can
    // come only from the reading of the text. An offset of "+0" is accepted as zero, while 0860 is
    // refused for its 60 minutes.
    const Case cases[] = {
        // 1 January 2025 00:00:00 with offset 0800 expires at 08:00:00 local; equality counts as expired.
        {"20250101000000+0800", LocalTm(2025, 1, 1, 7, 59, 59), true},
        {"20250101000000+0800", LocalTm(2025, 1, 1, 8, 0, 0), false},
        // The offset carries into the next day (and month, and year).
        {"20251231200000+0800", LocalTm(2025, 12, 31, 23, 0, 0), true},
        {"20251231200000+0800", LocalTm(2026, 1, 1, 3, 59, 59), true},
        {"20251231200000+0800", LocalTm(2026, 1, 1, 4, 0, 0), false},
        {"20250228233000+0100", LocalTm(2025, 3, 1, 0, 29, 59), true},
        {"20250228233000+0100", LocalTm(2025, 3, 1, 0, 30, 0), false},
        // Half-hour offsets.
        {"20250101000000+0530", LocalTm(2025, 1, 1, 5, 29, 59), true},
        {"20250101000000+0530", LocalTm(2025, 1, 1, 5, 30, 0), false},
        {"20250101000000+0", LocalTm(2024, 12, 31, 23, 59, 59), true},
        // Texts that give no expiry are refused.
        {"20250101000000", LocalTm(2000, 1, 1, 0, 0, 0), false},
        {"2025010100000+0800", LocalTm(2000, 1, 1, 0, 0, 0), false},
        {"20251301000000+0800", LocalTm(2000, 1, 1, 0, 0, 0), false},
        {"2025010100000x+0800", LocalTm(2000, 1, 1, 0, 0, 0), false},
        {"20250101000000+08x0", LocalTm(2000, 1, 1, 0, 0, 0), false},
        {"20250101000000+0860", LocalTm(2000, 1, 1, 0, 0, 0), false},
        {"", LocalTm(2000, 1, 1, 0, 0, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Zelmar::CheckCA_ExpiredDateAt(c.not_after, c.now), c.valid)
            << c.not_after << " at " << c.now.tm_hour << ":" << c.now.tm_min << ":" << c.now.tm_sec;
    }
    // A null text is treated like one without an expiry.
    EXPECT_FALSE(Zelmar::CheckCA_ExpiredDateAt(nullptr, LocalTm(2000, 1, 1, 0, 0, 0)));
}

// Whatever goes wrong, the login check answers -1: the library's own codes 5204 and 5902 are not
// passed on here, unlike in ShowCA_CGInfo. A call that reports success but returns an empty text
// also counts as failed.
TEST_F(ZelmarCert, LoginCheckOutcomes) {
    struct Case {
        const char* name;
        SignResult sign;
        SignResult info;
        int result;
    };
    const SignResult good_sig{0, true, "U0lH"};
    const SignResult good_info{0, true, "Subject=CN = U1;SerialNumber=1A;NotAfter=20991231235959+0800;Issuer=x"};
    const Case cases[] = {
        {"usable", good_sig, good_info, 0},
        {"signature fails", SignResult{5204, false, ""}, good_info, -1},
        {"signature empty", SignResult{0, true, ""}, good_info, -1},
        {"info fails", good_sig, SignResult{5902, false, ""}, -1},
        {"info empty", good_sig, SignResult{0, true, ""}, -1},
        {"expired", good_sig, SignResult{0, true, "S=x;N=1;NotAfter=20000101000000+0800;I=x"}, -1},
        {"two items", good_sig, SignResult{0, true, "S=x;N=1"}, -1},
        {"no value", good_sig, SignResult{0, true, "S=x;N=1;NotAfter;I"}, -1},
    };
    for (const Case& c : cases) {
        // Both results are set for every case, so no case depends on the one before it.
        signer_->sign = c.sign;
        signer_->info = c.info;
        EXPECT_EQ(z_->CheckCA_CG("U1"), c.result) << c.name;
    }
}

TEST_F(ZelmarCert, LoginIdIsTrimmedAndArgumentsPassedUnchanged) {
    // Cleared so that the size below counts the calls of this one check.
    signer_->sign_ids.clear();
    EXPECT_EQ(z_->CheckCA_CG("  A123456789  "), 0);
    ASSERT_EQ(signer_->sign_ids.size(), 1u);
    EXPECT_EQ(signer_->sign_ids[0], "A123456789");
    EXPECT_EQ(signer_->info_ids[0], "A123456789");
    // One check makes two calls to the library; their flags are recorded in call order and must
    // arrive exactly so.
    EXPECT_EQ(signer_->flags, (std::vector<int>{0, 65540}));
}

// The return value has three sources: 0 when nothing speaks against the certificate, -1 for an
// expired one, and the library's own code when signing fails.
TEST_F(ZelmarCert, CertificateReport) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(z_->ShowCA_CGInfo("U1 "), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* CA Info ... U1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*   > NotAfter=20991231235959+0800\n"), std::string::npos) << out;

    // An empty certificate text prints a failure line, yet the result stays 0 because the
    // library's code was 0.
    signer_->info = SignResult{0, true, ""};
    testing::internal::CaptureStdout();
    EXPECT_EQ(z_->ShowCA_CGInfo("U1"), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* 取得憑證失敗(CGGetCertInfo) ... (0)"), std::string::npos) << out;

    signer_->info = SignResult{0, true, "S=x;N=1;NotAfter=20000101000000+0800;I=x"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(z_->ShowCA_CGInfo("U1"), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* 憑證已過期."), std::string::npos) << out;

    // The expired certificate text of the previous step is still set. The result is 5204 and not
    // -1, so the signature is judged before the expiry.
    signer_->sign = SignResult{5204, false, ""};
    testing::internal::CaptureStdout();
    EXPECT_EQ(z_->ShowCA_CGInfo("U1"), 5204);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* 取得憑證失敗(CGPureSign) ... (5204)"), std::string::npos) << out;
}

TEST_F(ZelmarCert, CertificateSettingsComeFromTheSettingsFile) {
    tradetest::TempDir sdir;
    {
        // The inner block ends this guard before the next one writes settings into the same
        // folder.
        tradetest::SettingsGuard s(sdir.path(), "{\"cert_path_default\": \"/opt/ca/\", \"cert_password_default\": \"x1\"}");
        Zelmar z("./", "");
        EXPECT_EQ(z.GetCA_PFX(), "/opt/ca/");
    }
    // With no entry in the settings the path falls back to "../CA/", and a path set by the caller
    // replaces either.
    tradetest::SettingsGuard none(sdir.path(), "{}");
    Zelmar z("./", "");
    EXPECT_EQ(z.GetCA_PFX(), "../CA/");
    z.SetCA_PFX("/x/user.pfx");
    EXPECT_EQ(z.GetCA_PFX(), "/x/user.pfx");
}
