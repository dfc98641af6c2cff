// Shared helpers of the order tests: a trade object whose session-log lines are kept in memory, login
// replies with full account rows, a signing library that records what it signs, and a fixture connected
// to the push-server simulator on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "OrderRecords.h"
#include "PushSim.h"
#include "Zelmar.h"
#include "trade_support/HttpFake.h"
#include "trade_support/LoginReply.h"
#include "trade_support/StatusListener.h"
#include "trade_support/TradeTestUtil.h"

namespace ordertest {

// Account rows and login replies of the shared test support.
using Row = tradetest::AccountRow;
using tradetest::LoginReply;

// Records the texts it signs.
class RecordingSigner : public tradetest::FakeSigner {
public:
    SignResult PureSign(const std::string& id, const std::string& data, int flag, int alg) override {
        std::lock_guard<std::mutex> g(mu);
        signed_texts.push_back(data);
        return FakeSigner::PureSign(id, data, flag, alg);
    }
    std::mutex mu;
    std::vector<std::string> signed_texts;
};

// A trade object whose session-log lines are kept in memory, with access to the settings the order
// checks read.
class OrderZelmar : public Zelmar {
public:
    using Zelmar::Zelmar;
    ~OrderZelmar() override { Stop(); }
    void WLog(std::string m) override {
        std::lock_guard<std::mutex> g(log_mu_);
        log_.push_back(m);
    }
    void WLogMsg(std::string m) override {
        std::lock_guard<std::mutex> g(log_mu_);
        log_.push_back(m);
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(log_mu_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> g(log_mu_);
        log_.clear();
    }
    // True when a session-log entry holds text.
    bool Logged(const std::string& text) {
        for (const std::string& l : Log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Hands a login reply over as the push client hands a received packet.
    void TakeLogin(const std::string& body) {
        PACKAGE_REC rec(static_cast<uint16_t>(body.size()));
        rec.data_type = 1503;
        std::memcpy(rec.p_body, body.data(), body.size());
        OnData(this, &rec);
    }
    void SetConnection(bool internal, const std::string& my_ip) {
        Connection().SetInternal(internal);
        Connection().SetMyIP(my_ip);
    }
    // Registers an id as if it had been issued (to show how a chosen id is written).
    void RegisterId(uint64_t id) { RequestIds().Register(id); }
    void SetChannel(const std::string& channel) { Connection().SetServer(GetServerHost(), channel); }

private:
    std::mutex log_mu_;
    std::vector<std::string> log_;
};

// Replaces the 17-digit send time after key (e.g. "DateTime=") by "<time>", checking its form.
inline std::string MaskTime(const std::string& text, const std::string& key) {
    const std::regex re(key + "\\d{17}\\|");
    EXPECT_TRUE(std::regex_search(text, re)) << key << " in " << text;
    return std::regex_replace(text, re, key + "<time>|");
}

// Collects the data notifications that reach the listener, parsing the order reports through the
// trade interface as the adapter does.
class OrderListener : public tradetest::StatusListener {
public:
    struct Seen {
        uint16_t type;
        SPT4010 r4010;
        SPT2002 r2002;
        SPT4110 r4110;
    };
    void OnData(void* sender, unsigned short data_type, char* data) override {
        auto* zi = static_cast<ZelmarInterface*>(sender);
        Seen s{data_type, {}, {}, {}};
        if (data_type == 4010) s.r4010 = zi->Proc_4010(data);
        if (data_type == 2002) s.r2002 = zi->Proc_2002(data);
        if (data_type == 4110) s.r4110 = zi->Proc_4110(data);
        std::lock_guard<std::mutex> g(mu_);
        seen_.push_back(s);
        cv_.notify_all();
    }
    bool WaitData(uint16_t type, Seen* out, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] {
            for (const Seen& s : seen_)
                if (s.type == type) {
                    *out = s;
                    return true;
                }
            return false;
        });
    }

private:
    std::vector<Seen> seen_;
};

// A trade object in a temporary folder, connected to the simulator (own address 127.0.0.1, so not an
// internal connection), with a recording signing library.
class ConnectedOrders : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        settings_ = std::make_unique<tradetest::SettingsGuard>(
            dir_.path(), tradetest::DownloadSettings(tradetest::HttpFake::UnusedPort(), 2));
        pushsim::Options o = sim_options_;
        o.user_no = 42;
        sim_ = std::make_unique<pushsim::Server>(o);
        port_ = sim_->Start();
        ASSERT_NE(port_, 0);
        z_ = std::make_unique<OrderZelmar>("./", "o");
        signer_ = std::make_shared<RecordingSigner>();
        z_->SetSigningLibrary(signer_);
        z_->SetAutoSubReport_F(true);
        z_->SetAutoSubReport_S(true);
        z_->Initialize("127.0.0.1", port_, "APPX", listen_);
        z_->Connect();
        ASSERT_TRUE(listen_->WaitStatus(cs_connected));
    }
    void TearDown() override {
        z_.reset();
        sim_->Stop();
        settings_.reset();
        cwd_.reset();
    }
    void LogIn(const std::string& id, char login_type, const std::vector<Row>& rows) {
        ASSERT_TRUE(sim_->SendPacket(1503, LoginReply(id, login_type, rows)));
        ASSERT_TRUE(listen_->WaitStatus(cs_logon_ready));
    }
    pushsim::Packet Next(uint16_t data_type, std::size_t from = 0) {
        pushsim::Packet p;
        EXPECT_TRUE(sim_->WaitForType(data_type, std::chrono::seconds(3), &p, from)) << "no packet " << data_type;
        return p;
    }

    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<tradetest::SettingsGuard> settings_;
    std::unique_ptr<pushsim::Server> sim_;
    uint16_t port_ = 0;
    OrderListener listener_;
    // Derived fixtures may set these in their constructor: the simulator's options and another listener.
    pushsim::Options sim_options_;
    tradetest::StatusListener* listen_ = &listener_;
    std::shared_ptr<RecordingSigner> signer_;
    std::unique_ptr<OrderZelmar> z_;
};

}  // namespace ordertest
