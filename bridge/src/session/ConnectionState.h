// What the trade object knows of its connection: the server's host and channel, and once connected its own
// address, whether that address is an internal one, and the server's one-time token. One lock guards the
// texts.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class ConnectionState {
public:
    void SetServer(const std::string& host, const std::string& channel);
    std::string GetServerHost();
    std::string GetServerChannel();

    void SetMyIP(const std::string& ip);
    void SetInternal(bool internal) { G_isInternal.store(internal); }
    void SetServerOTP(const std::string& otp);
    // Forgets the own address and the token (the connection ended).
    void ClearConnection();

    std::string GetMyIP();
    bool IsInternal() const { return G_isInternal.load(); }
    std::string GetServerOTP();

private:
    std::mutex lock_;
    std::string ServerHost;
    std::string ServerChannel;
    std::string G_MyIP;
    std::string G_OTP;
    std::atomic<bool> G_isInternal{true};
};
