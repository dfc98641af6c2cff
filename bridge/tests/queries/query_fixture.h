// Shared fixture of the account query tests: a trade object connected to the push-server simulator on
// 127.0.0.1, a listener that parses the futures replies through the trade interface as the adapter does,
// a login that fills the account tables, and readers of the sent packets and the session log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PushSim.h"
#include "Zelmar.h"
#include "trade_support/HttpFake.h"
#include "trade_support/LoginReply.h"
#include "trade_support/StatusListener.h"
#include "trade_support/TradeTestUtil.h"

namespace querytest {

// Parses every futures reply through the interface (as the adapter does) and counts the rows.
class ReplyListener : public tradetest::StatusListener {
public:
    void OnData(void* sender, unsigned short data_type, char* data) override {
        auto* zi = static_cast<ZelmarInterface*>(sender);
        std::size_t rows = 0;
        switch (data_type) {
            case 1614: rows = zi->Proc_1614(data).size(); break;
            case 1616: rows = zi->Proc_1616(data).size(); break;
            case 1618: rows = zi->Proc_1618(data).size(); break;
            case 1624: rows = zi->Proc_1624(data).size(); break;
            case 1626: rows = zi->Proc_1626(data).size(); break;
            case 1639: rows = zi->Proc_1639(data).size(); break;
            case 4310: rows = zi->Proc_4310(data).Detail.size(); break;
            default: break;
        }
        std::lock_guard<std::mutex> g(mu_);
        rows_.emplace_back(data_type, rows);
        cv_.notify_all();
    }
    // Waits for the n-th reply (from 1) of data_type and returns the rows its parser gave, -1 on time-out.
    long WaitReply(uint16_t data_type, int n = 1, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> g(mu_);
        long rows = -1;
        cv_.wait_for(g, t, [&] {
            int seen = 0;
            for (auto& r : rows_) {
                if (r.first == data_type && ++seen == n) {
                    rows = static_cast<long>(r.second);
                    return true;
                }
            }
            return false;
        });
        return rows;
    }

private:
    std::vector<std::pair<uint16_t, std::size_t>> rows_;
};

// "<prefix>1|<prefix>2|...|<prefix>n": n distinct field values for a reply row.
inline std::string fields(const std::string& prefix, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "|" : "") + prefix + std::to_string(i);
    return out;
}

// A trade object in a temporary folder (session log there), connected to the simulator.
class QueryFixture : public ::testing::Test {
protected:
    // Simulator options before SetUp connects; tests override.
    virtual pushsim::Options SimOptions() {
        pushsim::Options o;
        o.user_no = 15;
        o.client_ip = {{10, 0, 0, 5}};
        return o;
    }
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        settings_ = std::make_unique<tradetest::SettingsGuard>(
            dir_.path(), tradetest::DownloadSettings(tradetest::HttpFake::UnusedPort(), 2));
        sim_ = std::make_unique<pushsim::Server>(SimOptions());
        port_ = sim_->Start();
        ASSERT_NE(port_, 0);
        z_ = std::make_unique<Zelmar>("./", "q");
        z_->Initialize("127.0.0.1", port_, "API", &listener_);
        z_->Connect();
        ASSERT_TRUE(listener_.WaitStatus(cs_connected));
    }
    void TearDown() override {
        z_.reset();
        sim_->Stop();
        settings_.reset();
        cwd_.reset();
    }
    // Pushes a login reply and waits until the trade object has taken it.
    void LogIn(const std::string& id, const std::vector<tradetest::AccountRow>& rows) {
        ASSERT_TRUE(sim_->SendPacket(1503, tradetest::LoginReply(id, 'C', rows)));
        ASSERT_TRUE(listener_.WaitStatus(cs_logon_ready));
    }
    // Packets of data_type received since index from.
    std::vector<pushsim::Packet> Sent(uint16_t data_type, std::size_t from = 0) {
        std::vector<pushsim::Packet> out;
        for (const pushsim::Packet& p : sim_->Received(from)) {
            if (p.data_type == data_type) out.push_back(p);
        }
        return out;
    }
    // The next packet of data_type at or after index from.
    pushsim::Packet Next(uint16_t data_type, std::size_t from = 0) {
        pushsim::Packet p;
        EXPECT_TRUE(sim_->WaitForType(data_type, std::chrono::seconds(3), &p, from)) << "no packet " << data_type;
        return p;
    }
    // Sends a marker packet through the same connection and waits for it: everything sent before it has
    // arrived. Then returns the packets of data_type sent since index from.
    std::vector<pushsim::Packet> SentBeforeMarker(uint16_t data_type, std::size_t from = 0) {
        char marker[] = "marker";
        EXPECT_EQ(z_->PublishQuery("Marker.Sv", 9999, marker, 6), 0);
        pushsim::Packet p;
        EXPECT_TRUE(sim_->WaitForType(9999, std::chrono::seconds(3), &p, from));
        std::vector<pushsim::Packet> out;
        for (const pushsim::Packet& q : sim_->Received(from)) {
            if (q.index >= p.index) break;
            if (q.data_type == data_type) out.push_back(q);
        }
        return out;
    }
    // The whole session log; ends the trade object so that every queued line is written.
    std::string SessionLog() {
        z_.reset();
        return tradetest::ReadFile(dir_.file("Zelmar." + Zelmar::GetSystemTime(1) + "-q.log"));
    }

    tradetest::TempDir dir_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    std::unique_ptr<tradetest::SettingsGuard> settings_;
    std::unique_ptr<pushsim::Server> sim_;
    uint16_t port_ = 0;
    ReplyListener listener_;
    std::unique_ptr<Zelmar> z_;
};

}  // namespace querytest
