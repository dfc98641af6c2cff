// Report subscription at login and by hand, and the report recovery records, against the push-server
// simulator.
#include <gtest/gtest.h>

#include <set>

#include "order_fixture.h"

using namespace std::chrono_literals;

using namespace ordertest;

namespace {

std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

class Reports : public ConnectedOrders {
protected:
    // Topics of the packets of data_type received since from, up to a stock recovery request for the
    // marker account (sent last, so that everything before it has arrived).
    std::vector<pushsim::Packet> UpToMarker(std::size_t from) {
        z_->ReceiveSReport("MARK", "9");
        pushsim::Packet m;
        EXPECT_TRUE(sim_->WaitForPacket(
            [](const pushsim::Packet& p) { return p.data_type == 4020 && p.body.find("MARK") != std::string::npos; },
            3s, &m, from));
        std::vector<pushsim::Packet> out;
        for (const pushsim::Packet& p : sim_->Received(from)) {
            if (p.index >= m.index) break;
            out.push_back(p);
        }
        return out;
    }
    static std::set<std::string> Topics(const std::vector<pushsim::Packet>& ps, uint16_t type) {
        std::set<std::string> t;
        for (const auto& p : ps)
            if (p.data_type == type && p.topic.compare(0, 2, "UN") != 0) t.insert(p.topic);  // not the user topic
        return t;
    }
};

}  // namespace

TEST_F(Reports, SubscriptionAtLoginAndByHand) {
    const std::size_t from = sim_->ReceivedCount();
    Row f;  // futures: follows the foreign switch
    Row s;
    s.account = "0000345";
    s.flag = 'S';
    Row o;
    o.broker = "K583099";
    o.account = "0000777";
    o.flag = 'O';
    Row c;  // another kind: never subscribed
    c.account = "0000888";
    c.flag = 'C';
    LogIn("A123456789", 'C', {f, s, o, c});
    // By hand: a short broker id is normalised for the topic as for the permission check.
    z_->SubscribeReport("12", "345");
    z_->SubscribeReport("K583012", "999");  // not an account of the login: nothing
    z_->UnsubscribeReport("99", "777");
    std::vector<pushsim::Packet> sent = UpToMarker(from);
    EXPECT_EQ(Topics(sent, 4), (std::set<std::string>{"K583012-1234567", "K583012-0000345", "K583099-0000777"}));
    int subscribe_345 = 0;
    for (const auto& p : sent) subscribe_345 += p.data_type == 4 && p.topic == "K583012-0000345";
    EXPECT_EQ(subscribe_345, 2);  // at login and by hand
    EXPECT_EQ(Topics(sent, 5), (std::set<std::string>{"K583099-0000777"}));
}

TEST_F(Reports, SwitchedOffKindsAreNotSubscribed) {
    z_->SetAutoSubReport_F(false);
    EXPECT_TRUE(z_->SetAutoSubReport_S(true));
    const std::size_t from = sim_->ReceivedCount();
    Row f;
    Row s;
    s.account = "0000345";
    s.flag = 'S';
    LogIn("A123456789", 'C', {f, s});
    EXPECT_EQ(Topics(UpToMarker(from), 4), (std::set<std::string>{"K583012-0000345"}));
}

TEST_F(Reports, RecoveryRecords) {
    const std::size_t from = sim_->ReceivedCount();
    z_->ReceiveReport("12", "345");
    z_->ReceiveFReport("K583012", "1234567", false);
    z_->ReceiveFReport("K583012", "1234567", true);
    z_->ReceiveFReport("12", "345", "TR1", false);
    z_->ReceiveFReport("12", "345", "TR1", true);
    z_->ReceiveSReport("K583012", "345");
    z_->RecoverReport("K583012", "345");
    // Texts that do not fit their fields are not sent.
    z_->ReceiveReport("1234", "345");
    z_->ReceiveReport("12", "12345678");
    z_->ReceiveFReport("K58301234", "1", false);
    z_->ReceiveFReport("12", "345", "TRADER7", false);
    z_->ReceiveSReport("K58", "345");
    z_->ReceiveSReport("K583012", "12345678");
    std::vector<pushsim::Packet> sent = UpToMarker(from);
    struct Want {
        uint16_t type;
        std::string topic, body;
    };
    const Want want[] = {
        {2020, "Report.Sv", le16(42) + "K583012" + "345    "},
        {3320, "ForeignFuturesReport.Sv", le16(42) + "K583012" + "1234567"},
        {3326, "ForeignFuturesReport.Sv", le16(42) + "K583012" + "1234567"},
        {3322, "ForeignFuturesReport.Sv", le16(42) + "K583012" + "345    " + "TR1   "},
        {3328, "ForeignFuturesReport.Sv", le16(42) + "K583012" + "345    " + "TR1   "},
        {4020, "TSEReport.Sv", le16(42) + "K583" + "345    "},
    };
    std::vector<pushsim::Packet> data;
    for (const auto& p : sent)
        if (p.data_type >= 1024) data.push_back(p);
    ASSERT_EQ(data.size(), sizeof want / sizeof want[0]);
    for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(want[i].type);
        EXPECT_EQ(data[i].data_type, want[i].type);
        EXPECT_EQ(data[i].topic, want[i].topic);
        EXPECT_EQ(data[i].body, want[i].body);
        EXPECT_EQ(data[i].request_id, 0u);
    }
    EXPECT_TRUE(z_->Logged(" > Send > 2020 > K583012-345    "));
    EXPECT_TRUE(z_->Logged(" > Send 4020 > K583012-345    "));
}
