/*
 * Keeps the server's host and channel, the own address and the one-time token behind one lock. The
 * getters return copies made under that lock, so a text stays usable while another thread sets a
 * new one.
 */
#include "ConnectionState.h"

void ConnectionState::SetServer(const std::string& host, const std::string& channel) {
    std::lock_guard<std::mutex> g(lock_);
    ServerHost = host;
    ServerChannel = channel;
}

std::string ConnectionState::GetServerHost() {
    std::lock_guard<std::mutex> g(lock_);
    return ServerHost;
}

std::string ConnectionState::GetServerChannel() {
    std::lock_guard<std::mutex> g(lock_);
    return ServerChannel;
}

void ConnectionState::SetMyIP(const std::string& ip) {
    std::lock_guard<std::mutex> g(lock_);
    G_MyIP = ip;
}

void ConnectionState::SetServerOTP(const std::string& otp) {
    std::lock_guard<std::mutex> g(lock_);
    G_OTP = otp;
}

// Clears both texts under one lock; host, channel and the internal flag keep their values.
void ConnectionState::ClearConnection() {
    std::lock_guard<std::mutex> g(lock_);
    G_MyIP.clear();
    G_OTP.clear();
}

std::string ConnectionState::GetMyIP() {
    std::lock_guard<std::mutex> g(lock_);
    return G_MyIP;
}

std::string ConnectionState::GetServerOTP() {
    std::lock_guard<std::mutex> g(lock_);
    return G_OTP;
}
