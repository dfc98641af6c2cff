// The certificate signing library against generated certificates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CGCrypt.h"
#include "TextUtil.h"
#include "Zelmar.h"
#include "trade_support/TradeTestUtil.h"

namespace {

// Takes over a string returned by the library, which the caller has to release with free. A null
// result becomes an empty string, so tests that need to tell the two apart compare the pointer
// itself or look at the error code.
std::string take(char* p) {
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

// Points the library at a fresh folder for each test. The variable belongs to the whole process,
// so it is removed in TearDown, which runs before dir_ is destroyed.
class CGCryptTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("CGCRYPT_CERT_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("CGCRYPT_CERT_DIR"); }
    tradetest::TempDir dir_;
};

}  // namespace

// Runs the same steps for both key kinds, since the caller does not say which kind a certificate
// has.
TEST_F(CGCryptTest, SignsWithRsaAndEcKeys) {
    const time_t not_after = time(nullptr) + 86400 * 30;
    for (auto kind : {tradetest::KeyKind::Rsa, tradetest::KeyKind::Ec}) {
        const std::string id = kind == tradetest::KeyKind::Rsa ? "A123456789" : "B987654321";
        std::string serial = tradetest::MakeTestCertificate(dir_.path(), id, not_after, kind);
        std::string sig = take(CGPureSign(id.c_str(), "CHECK_CA", 0, 65540));
        // The code is read straight after the call, before another library call can replace it.
        ASSERT_EQ(GetErrorCode(), 0);
        ASSERT_FALSE(sig.empty());
        EXPECT_TRUE(tradetest::VerifySignature(dir_.file(id + ".crt"), "CHECK_CA", sig));
        // One changed letter must break the check, which shows that the signature depends on the
        // data and that the verifier can fail.
        EXPECT_FALSE(tradetest::VerifySignature(dir_.file(id + ".crt"), "CHECK_CB", sig));
        // The serial is that of the certificate just used for signing. The returned text is copied
        // here and not freed, unlike the results passed to take.
        EXPECT_EQ(std::string(CGGetCertSN()), serial);
        EXPECT_EQ(GetErrorCode(), 0);
    }
}

// The expiry in the information text is read back by the trade object's own check, so the two must
// agree on the instant in any time zone.
TEST_F(CGCryptTest, CertificateInfoGivesTheLocalExpiryInstant) {
    struct tm na {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 7 June 2031, 20:34:56. timegm reads
    // it as UTC, whatever zone the machine uses.
    na.tm_year = 2031 - 1900;
    na.tm_mon = 5;
    na.tm_mday = 7;
    na.tm_hour = 20;
    na.tm_min = 34;
    na.tm_sec = 56;
    const time_t expiry = timegm(&na);
    tradetest::MakeTestCertificate(dir_.path(), "U1", expiry);
    const char* old_tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv.
    std::string saved = old_tz ? old_tz : "";
    // East of UTC (offset carried in the text), west of UTC (time shifted) and UTC itself.
    for (const char* tz : {"CST-8", "EST5", "UTC0", "IST-5:30"}) {
        ::setenv("TZ", tz, 1);
        ::tzset();
        // tzset has to come before this call so that the new zone is in force. The sign in TZ is
        // reversed: CST-8 lies eight hours east, where the expiry falls on 8 June at 04:34:56.
        std::string info = take(CGGetCertInfo("U1"));
        ASSERT_EQ(GetErrorCode(), 0);
        std::vector<std::string> items = StrSplitText(info, ";");
        ASSERT_EQ(items.size(), 4u) << info;
        EXPECT_EQ(items[1], "SerialNumber=1234ABCD");
        ASSERT_EQ(items[2].rfind("NotAfter=", 0), 0u);
        // Skips the nine characters of "NotAfter=".
        std::string text = items[2].substr(9);
        ASSERT_EQ(text.size(), 19u) << text;
        struct tm before {};
        struct tm at {};
        // The limit is tested to the second: despite its name, the check returns true while the
        // certificate is valid, so true one second before expiry and false at the expiry itself.
        time_t b = expiry - 1;
        localtime_r(&b, &before);
        localtime_r(&expiry, &at);
        EXPECT_TRUE(Zelmar::CheckCA_ExpiredDateAt(text.c_str(), before)) << tz << " " << text;
        EXPECT_FALSE(Zelmar::CheckCA_ExpiredDateAt(text.c_str(), at)) << tz << " " << text;
    }
    // An unset TZ is not the same as an empty one, so it is removed again when there was none
    // before.
    if (old_tz) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(CGCryptTest, SerialOfTheCheckedCertificateIsReadOnAnyThread) {
    // The login's certificate check runs on one caller thread, a later order may read the serial on another.
    const std::string serial = tradetest::MakeTestCertificate(dir_.path(), "T1", time(nullptr) + 3600,
                                                              tradetest::KeyKind::Rsa, "", 0x5A5A01);
    // Both results are freed unread, as the point is the serial these calls leave behind. The join
    // before the next thread starts fixes the order.
    std::thread login([] {
        std::free(CGPureSign("T1", "CHECK_CA", 0, 65540));
        std::free(CGGetCertInfo("T1"));
    });
    login.join();
    std::string sn;
    // Starts at -1 so that the 0 expected below must come from the thread.
    int code = -1;
    std::thread order([&] {
        sn = CGGetCertSN();
        code = GetErrorCode();
    });
    order.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sn, serial);
    // The error code stays the calling thread's own.
    EXPECT_EQ(CGPureSign("NoSuchId", "x", 0, 65540), nullptr);
    std::thread other([&] {
        std::free(CGPureSign("T1", "x", 0, 65540));
        code = GetErrorCode();
    });
    other.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_NO_FILE);
}

// Bad names give the parameter error and not the missing-file one, so a name with a slash, a
// leading dot or no characters is refused before any file is looked for.
TEST_F(CGCryptTest, FailuresSetTheErrorCode) {
    tradetest::MakeTestCertificate(dir_.path(), "U2", time(nullptr) + 3600);
    struct Case {
        const char* id;
        int code;
    };
    const Case cases[] = {{"NoSuchId", CGCRYPT_ERR_NO_FILE},
                          {"../U2", CGCRYPT_ERR_PARAM},
                          {"U2/../U2", CGCRYPT_ERR_PARAM},
                          {"", CGCRYPT_ERR_PARAM},
                          {".hidden", CGCRYPT_ERR_PARAM}};
    for (const Case& c : cases) {
        EXPECT_EQ(CGPureSign(c.id, "x", 0, 65540), nullptr) << c.id;
        EXPECT_EQ(GetErrorCode(), c.code) << c.id;
        // Signing and reading information must apply the same rules to the name.
        EXPECT_EQ(CGGetCertInfo(c.id), nullptr) << c.id;
        EXPECT_EQ(GetErrorCode(), c.code) << c.id;
    }
    // A certificate whose key is missing cannot sign, but its information is readable.
    tradetest::MakeTestCertificate(dir_.path(), "U3", time(nullptr) + 3600);
    std::remove(dir_.file("U3.key").c_str());
    EXPECT_EQ(CGPureSign("U3", "x", 0, 65540), nullptr);
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_NO_KEY);
    EXPECT_FALSE(take(CGGetCertInfo("U3")).empty());
    // A success sets the code back to 0, here after the missing key had set it.
    EXPECT_EQ(GetErrorCode(), 0);
    // A key that does not belong to the certificate is refused.
    tradetest::MakeTestCertificate(dir_.path(), "U4", time(nullptr) + 3600);
    // The file holds a well-formed key, that of U2, so the refusal comes from comparing it with
    // the certificate.
    tradetest::WriteFile(dir_.file("U4.key"), tradetest::ReadFile(dir_.file("U2.key")));
    EXPECT_EQ(CGPureSign("U4", "x", 0, 65540), nullptr);
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_NO_KEY);
}

TEST_F(CGCryptTest, EncryptedKeyWithConfiguredFolderAndPassword) {
    tradetest::TempDir other;
    tradetest::MakeTestCertificate(other.path(), "U5", time(nullptr) + 3600, tradetest::KeyKind::Rsa, "s3cret");
    EXPECT_EQ(CGPureSign("U5", "x", 0, 65540), nullptr);  // not in the default folder
    // Setting the folder and password succeeds even when the password is wrong, since it is first
    // used when signing. The later call for the same id replaces these values.
    ASSERT_EQ(CGSetCertConfig("U5", other.path().c_str(), "wrong"), 0);
    EXPECT_EQ(CGPureSign("U5", "x", 0, 65540), nullptr);
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_NO_KEY);
    ASSERT_EQ(CGSetCertConfig("U5", other.path().c_str(), "s3cret"), 0);
    std::string sig = take(CGPureSign("U5", "data", 0, 65540));
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_TRUE(tradetest::VerifySignature(other.file("U5.crt"), "data", sig));
    // The rules for names also apply here, so a bad id cannot be stored.
    EXPECT_EQ(CGSetCertConfig("../x", "/tmp", ""), CGCRYPT_ERR_PARAM);
}

// These functions take the path of a container file and its password instead of an id, so the
// certificate folder plays no part.
TEST_F(CGCryptTest, Pkcs12Operations) {
    const std::string pfx = dir_.file("user.pfx");
    tradetest::MakeTestPkcs12(pfx, "7351", time(nullptr) + 86400);
    std::string sig = take(P12PureSign(pfx.c_str(), "7351", "Create_P12PureSign", 65536, 128, 65540));
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_FALSE(sig.empty());
    // Returns the certificate of the signing just done, so it must follow P12PureSign. The text is
    // PEM and serves as input for the reading functions below.
    std::string cert = GetRtnCertificate();
    EXPECT_EQ(GetErrorCode(), 0);
    ASSERT_NE(cert.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(take(CryptCertGetSubject(cert.c_str(), 0)).find("P12User"), std::string::npos);
    // The serial function takes a writable buffer, so the text is copied into a vector and given
    // its closing NUL by hand.
    std::vector<char> c(cert.begin(), cert.end());
    c.push_back(0);
    EXPECT_EQ(take(CryptCertGetSerialNumber(c.data(), 0)), "4D");
    std::string na = take(CryptCertGetNotAfter(cert.c_str(), 0));
    EXPECT_EQ(na.size(), 19u);
    EXPECT_EQ(P12Sign(pfx.c_str(), "wrong", "x", 65536, 0, 4), nullptr);
    // A wrong password and a missing file are reported as different errors.
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_P12);
    EXPECT_EQ(P12Sign(dir_.file("none.pfx").c_str(), "7351", "x", 65536, 0, 4), nullptr);
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_NO_FILE);
    EXPECT_EQ(CryptCertGetNotAfter("not a certificate", 0), nullptr);
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_CERT);
}

// Does not use the fixture, because that would set the environment variable, which must be absent
// for the folder in the settings to be used.
TEST(CGCryptSettings, CertificateFolderFromTheSettingsFile) {
    tradetest::TempDir certs;
    tradetest::TempDir sdir;
    ::unsetenv("CGCRYPT_CERT_DIR");
    tradetest::MakeTestCertificate(certs.path(), "S7", time(nullptr) + 3600);
    {
        // The inner block ends this guard's life before the next one writes its own settings to
        // the same folder.
        tradetest::SettingsGuard s(sdir.path(), "{\"cgcrypt_cert_dir\": \"" + certs.path() + "\"}");
        std::string sig = take(CGPureSign("S7", "abc", 0, 65540));
        EXPECT_EQ(GetErrorCode(), 0);
        EXPECT_TRUE(tradetest::VerifySignature(certs.file("S7.crt"), "abc", sig));
    }
    tradetest::SettingsGuard none(sdir.path(), "{}");
    EXPECT_EQ(CGPureSign("S7", "abc", 0, 65540), nullptr);  // ./CA/ holds nothing
    EXPECT_EQ(GetErrorCode(), CGCRYPT_ERR_NO_FILE);
}
