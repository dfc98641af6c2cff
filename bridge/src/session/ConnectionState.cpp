#include "ConnectionState.h"

void ConnectionState::SetServer(const std::string& host, const std::string& channel) {
    std::lock_guard<std::mutex> g(lock_);
    host_ = host;
    channel_ = channel;
}

std::string ConnectionState::GetServerHost() {
    std::lock_guard<std::mutex> g(lock_);
    return host_;
}

std::string ConnectionState::GetServerChannel() {
    std::lock_guard<std::mutex> g(lock_);
    return channel_;
}

void ConnectionState::SetMyIP(const std::string& ip) {
    std::lock_guard<std::mutex> g(lock_);
    my_ip_ = ip;
}

void ConnectionState::SetServerOTP(const std::string& otp) {
    std::lock_guard<std::mutex> g(lock_);
    otp_ = otp;
}

void ConnectionState::ClearConnection() {
    std::lock_guard<std::mutex> g(lock_);
    my_ip_.clear();
    otp_.clear();
}

std::string ConnectionState::GetMyIP() {
    std::lock_guard<std::mutex> g(lock_);
    return my_ip_;
}

std::string ConnectionState::GetServerOTP() {
    std::lock_guard<std::mutex> g(lock_);
    return otp_;
}
