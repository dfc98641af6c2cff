// The trade object's certificates: the signer, the certificate file and its password, the login's
// certificate check and the expiry arithmetic. One lock serialises the signer's steps (a step and the
// error code that belongs to it).
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "Signer.h"

class Certificates {
public:
    // The file and password start from the settings (cert_path_default, cert_password_default).
    Certificates();

    void SetSigner(std::unique_ptr<Signer> signer);
    void SetCA_PFX(std::string apfx);
    void SetCA_PW(std::string apw);
    std::string GetCA_PFX();
    // Makes the signer ready; a signer that cannot be is tried again at the next call.
    bool Prepare();

    // The login check of id: 0 when its certificate signs and has not expired, -1 otherwise.
    int CheckCA_CG(std::string aID);
    // Shows the certificate of id: 0, -1 when expired, or the signer's code.
    int ShowCA_CGInfo(std::string aID);
    int SetCA(std::string aID, std::string aPW, std::string aCAPath);
    bool CheckCA(std::string aID);
    void CreateCA();
    int CheckCA_PFX();
    std::string GetCA_P12PureSign(std::string aData);
    std::string GetCA_SN();

    // The signature of aData by id's certificate and that certificate's serial as one signer step, the serial
    // read first when serial_first is set; each with the signer's code.
    void SignWithSerial(const std::string& aID, const std::string& aData, bool serial_first, std::string* sig,
                        int* sign_code, std::string* serial, int* serial_code);

    static bool CheckCA_ExpiredDate(const char* aNotafter);
    // The expiry check against a given local time.
    static bool CheckCA_ExpiredDateAt(const char* aNotafter, const struct tm& localNow);

    // The signature text of aData ("" when the signer gave none), and the signer's code.
    std::string GetCA_CGPureSign(const std::string& aID, const std::string& aData, int* aCode = nullptr);
    // The serial of the certificate the last signature used, and the signer's code.
    std::string GetCA_CGSN(int* aCode = nullptr);

private:
    // True unless the flavour prepares the signer first and that fails (then a console line names step).
    bool ComponentReady(const char* step);
    // The same with the lock held.
    std::string PureSignLocked(const std::string& aID, const std::string& aData, int* aCode);
    std::string SerialLocked(int* aCode);

    std::mutex ca_lock_;
    std::unique_ptr<Signer> signer_;
    std::string G_CA_PATH_DEFAULT;
    std::string G_CA_PFX;
    std::string G_CA_PW;
};
