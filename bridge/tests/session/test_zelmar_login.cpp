// Trade object end to end against the push-server simulator: initialise, connect, login, login reply,
// account tables, report topics, logout, raw dumps and product files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "CGCrypt.h"
#include "DebugLog.h"
#include "ErrMsg.h"
#include "PushSim.h"
#include "Zelmar.h"
#include "trade_support/HttpFake.h"
#include "trade_support/LoginReply.h"
#include "trade_support/ServerStall.h"
#include "trade_support/TradeTestUtil.h"

using namespace std::chrono_literals;
using tradetest::HttpFake;
using tradetest::HttpReply;

namespace {

// Drives the trade object over real sockets against a push-server simulator and an HTTP fake, and
// checks what reaches the listener, the server, the account tables, the log and the working
// directory. The listener stores callbacks under one mutex and wakes the test thread, which waits
// with a time limit for a status or data number. The usual path is Initialize, Connect, wait for
// cs_connected, Login, then wait for cs_logon_ready or cs_logon_fail before looking at the tables.
// Waits look through the whole recorded history, so a test must call Clear before waiting for the
// same event again.
class Recorder : public DataListener {
public:
    void OnData(void* sender, unsigned short data_type, char* data) override {
        {
            std::lock_guard<std::mutex> g(mu_);
            senders_.push_back(sender);
            // The text stops at the first zero byte, so a binary body such as a login reply is
            // recorded only up to there. Tests that need the full bytes look at the dump files.
            data_.emplace_back(data_type, std::string(data));
            sequence_.push_back("data " + std::to_string(data_type));
            cv_.notify_all();
        }
        // Called after the lock is released, so a hook that sleeps does not keep the test thread
        // from reading the record. The hook itself is not guarded: set it before provoking the
        // data it waits for.
        if (data_hook) data_hook(data_type);
    }
    // Runs on the receive thread after each data message is recorded.
    std::function<void(unsigned short)> data_hook;
    void OnStatus(void* sender, EnumStatus status, char* info) override {
        std::lock_guard<std::mutex> g(mu_);
        senders_.push_back(sender);
        statuses_.push_back(status);
        sequence_.push_back("status " + std::to_string(static_cast<int>(status)));
        // The heartbeat info is eight raw bytes, not text, so it is copied by length; reading it
        // as a C string would stop at a zero byte.
        if (status == cs_heartbeat && info) {
            infos_.push_back(std::string(info, 8));
        } else {
            // An entry is added for every status, empty where the info is not of interest, so
            // infos_ and statuses_ keep the same indexes.
            infos_.push_back((status == cs_logon_ready || status == cs_logon_fail) && info ? info : "");
        }
        cv_.notify_all();
    }
    bool WaitStatus(EnumStatus s, std::chrono::milliseconds t = 5s) {
        std::unique_lock<std::mutex> g(mu_);
        // The predicate searches everything recorded so far, so a status that arrived before the
        // wait began is found at once and a notification cannot be missed.
        return cv_.wait_for(g, t, [&] {
            for (EnumStatus x : statuses_) {
                if (x == s) return true;
            }
            return false;
        });
    }
    bool WaitData(uint16_t type, std::chrono::milliseconds t = 5s) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, t, [&] {
            for (auto& d : data_) {
                if (d.first == type) return true;
            }
            return false;
        });
    }
    // The statuses that reach a caller (0 to 5), in order.
    std::vector<EnumStatus> Statuses() {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<EnumStatus> out;
        for (EnumStatus s : statuses_) {
            // Relies on the order of the enum: the statuses up to cs_logon_fail are those meant
            // for a caller, while heartbeat and subscribe lie above it.
            if (s <= cs_logon_fail) out.push_back(s);
        }
        return out;
    }
    int CountStatus(EnumStatus s) {
        std::lock_guard<std::mutex> g(mu_);
        return static_cast<int>(std::count(statuses_.begin(), statuses_.end(), s));
    }
    std::vector<EnumStatus> AllStatuses() {
        std::lock_guard<std::mutex> g(mu_);
        return statuses_;
    }
    // Infos of the login statuses, in order.
    std::vector<std::string> Infos() {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < statuses_.size(); ++i) {
            if (statuses_[i] == cs_logon_ready || statuses_[i] == cs_logon_fail) out.push_back(infos_[i]);
        }
        return out;
    }
    std::vector<std::pair<uint16_t, std::string>> Data() {
        std::lock_guard<std::mutex> g(mu_);
        return data_;
    }
    std::vector<void*> Senders() {
        std::lock_guard<std::mutex> g(mu_);
        return senders_;
    }
    std::string HeartbeatInfo() {
        std::lock_guard<std::mutex> g(mu_);
        // Returns the first heartbeat's bytes, or an empty string if none has arrived.
        for (std::size_t i = 0; i < statuses_.size(); ++i) {
            if (statuses_[i] == cs_heartbeat) return infos_[i];
        }
        return "";
    }
    // Statuses and data messages as they arrived ("status 0", "data 1503").
    std::vector<std::string> Sequence() {
        std::lock_guard<std::mutex> g(mu_);
        return sequence_;
    }
    // Empties what the waits and sequence checks look at; senders_ is kept.
    void Clear() {
        std::lock_guard<std::mutex> g(mu_);
        statuses_.clear();
        infos_.clear();
        data_.clear();
        sequence_.clear();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<EnumStatus> statuses_;
    std::vector<std::string> infos_;
    std::vector<std::pair<uint16_t, std::string>> data_;
    std::vector<void*> senders_;
    std::vector<std::string> sequence_;
};

using Row = tradetest::AccountRow;
using tradetest::LoginReply;

// Five rows that make four accounts, since the fourth repeats the key of the first. The second has
// a blank behind its broker id that must be trimmed, and the third carries an extra "FIX" mark
// that CheckCASIGN can ask for. The X row is listed as an account but gets no report topic, and
// its blank trader is not collected.
const std::vector<Row> kRows = {
    {"K583012", "0001234", 'F', '1', "T01"},
    {"K583012 ", "0005678", 'S', '2', "T02"},
    {"K583099", "0000042", 'O', ' ', "T01", "FIX"},
    {"K583012", "0001234", 'F', '0', ""},  // repeated key: the first row's entries stay
    {"K583777", "0000001", 'X', '1', "  "},
};

// Puts a trade object with id "1" between a push simulator and an HTTP fake, with test
// certificates in a folder of their own. Tests connect by themselves, because several need rules
// or replies in place first.
class ZelmarLogin : public ::testing::Test {
protected:
    // Called from SetUp and not from a constructor, so the override of a derived fixture takes
    // effect.
    virtual pushsim::Options SimOptions() { return pushsim::Options(); }
    void SetUp() override {
        cwd_ = std::make_unique<tradetest::CwdGuard>(dir_.path());
        http_port_ = http_.Start();
        settings_ = std::make_unique<tradetest::SettingsGuard>(
            dir_.path(), tradetest::DownloadSettings(http_port_, 5));
        ::setenv("CGCRYPT_CERT_DIR", certs_.path().c_str(), 1);
        // Two certificates valid for a year and one that ended a minute ago, each found by the
        // login id it is made for.
        tradetest::MakeTestCertificate(certs_.path(), "A123456789", time(nullptr) + 86400 * 365);
        tradetest::MakeTestCertificate(certs_.path(), "U1", time(nullptr) + 86400 * 365);
        tradetest::MakeTestCertificate(certs_.path(), "Old", time(nullptr) - 60);
        sim_.SetOptions(SimOptions());
        port_ = sim_.Start();
        ASSERT_NE(port_, 0);
        z_ = std::make_unique<Zelmar>("./", "1");
        // Report subscription is switched on for both groups; a test that wants rows left
        // unsubscribed turns one off again.
        z_->SetAutoSubReport_S(true);
        z_->SetAutoSubReport_F(true);
    }
    // The object goes first, while the simulator, its listener and its folder still exist, since
    // it may still hold a connection and log lines to write.
    void TearDown() override {
        z_.reset();
        sim_.Stop();
        ::unsetenv("CGCRYPT_CERT_DIR");
        settings_.reset();
        http_.Stop();
        cwd_.reset();
    }
    // The application name also decides whether logins go out as DMA. A failed ASSERT here leaves
    // only this helper, so the calling test carries on.
    void ConnectAs(const std::string& app) {
        z_->Initialize("127.0.0.1", port_, app, &rec_);
        z_->Connect();
        ASSERT_TRUE(rec_.WaitStatus(cs_connected));
    }
    // The next login packet at or after index from.
    bool NextLogin(std::size_t from, pushsim::Packet* p, std::chrono::milliseconds t = 3s) {
        // Pass the count of packets received before the login as the start, so that an earlier
        // login is not found again.
        return sim_.WaitForType(1502, t, p, from);
    }
    std::vector<std::string> SubscribedTopics() {
        std::vector<std::string> topics;
        for (const pushsim::Packet& p : sim_.Received()) {
            // Packets of type 4 are subscriptions; they come back in the order in which the
            // simulator received them.
            if (p.data_type == 4) topics.push_back(p.topic);
        }
        return topics;
    }

    tradetest::TempDir dir_;
    tradetest::TempDir certs_;
    std::unique_ptr<tradetest::CwdGuard> cwd_;
    HttpFake http_;
    uint16_t http_port_ = 0;
    std::unique_ptr<tradetest::SettingsGuard> settings_;
    pushsim::Server sim_;
    uint16_t port_ = 0;
    Recorder rec_;
    std::unique_ptr<Zelmar> z_;
};

}  // namespace

TEST_F(ZelmarLogin, AcceptedLoginFillsTablesAndSubscribesReports) {
    // The file is fetched during Initialize, so the merged text is available before a login.
    http_.Set("/Quote/errMsg.ini", HttpReply{200, "993001=merged at initialise\n", -1});
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'S', kRows), 0, false}});
    ConnectAs("API");
    EXPECT_EQ(z_->GetErrorMessage(993001), "merged at initialise");
    EXPECT_EQ(z_->GetDownLoadUrl(), "http://127.0.0.1:" + std::to_string(http_port_) + "/Quote/");
    EXPECT_EQ(z_->GetMyIP(), "127.0.0.1");
    EXPECT_FALSE(z_->IsInternal());
    EXPECT_EQ(z_->GetServerOTP(), "OTP-0123456789-ABCDE");

    std::size_t mark = sim_.ReceivedCount();
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    std::vector<EnumStatus> st = rec_.Statuses();
    ASSERT_GE(st.size(), 3u);
    EXPECT_EQ(st[0], cs_connecting);
    EXPECT_EQ(st.back(), cs_logon_ready);
    EXPECT_EQ(rec_.Infos().back(), "A123456789");
    // A void pointer has lost its type, so it is compared with the interface pointer. The address
    // of the Zelmar object itself could differ from that of its base.
    for (void* s : rec_.Senders()) EXPECT_EQ(s, static_cast<ZelmarInterface*>(z_.get()));

    pushsim::Packet login;
    ASSERT_TRUE(NextLogin(mark, &login));
    EXPECT_EQ(login.topic, "Login.Sv");
    EXPECT_EQ(login.request_id, 0u);
    // The fields add up to the length: 2 + 12 id + 32 password + 1 + 6 application + 15 address +
    // 20 token + 4 + 30 = 122. Text fields are filled with blanks on the right, with no
    // terminating zero.
    ASSERT_EQ(login.body.size(), 122u);
    // The length is given because the second byte is zero and would otherwise end the string.
    EXPECT_EQ(login.body.substr(0, 2), std::string("\x2a\x00", 2));
    EXPECT_EQ(login.body.substr(2, 12), "A123456789  ");
    EXPECT_EQ(login.body.substr(14, 32), "pw" + std::string(30, ' '));
    EXPECT_EQ(login.body[46], 'T');
    EXPECT_EQ(login.body.substr(47, 6), "API   ");
    EXPECT_EQ(login.body.substr(53, 15), "127.0.0.1      ");
    EXPECT_EQ(login.body.substr(68, 20), "OTP-0123456789-ABCDE");
    EXPECT_EQ(login.body.substr(88, 4), "\x69\x64\x48\x78");
    // Blank because this id names no account; with the long id form, broker, account and sub id
    // stand here.
    EXPECT_EQ(login.body.substr(92, 30), std::string(30, ' '));

    std::vector<Account> accounts = z_->GetAccountsCopy();
    ASSERT_EQ(accounts.size(), 4u);
    EXPECT_EQ(accounts[0].broker_id, "K583012");
    EXPECT_EQ(accounts[0].account, "0001234");
    EXPECT_EQ(accounts[0].account_flag, 'F');
    EXPECT_EQ(accounts[0].ibno, "IB1");
    EXPECT_EQ(accounts[1].broker_id, "K583012");  // trailing blank trimmed for the key
    EXPECT_EQ(accounts[3].account_flag, 'X');
    // permission normalises its arguments first, so "12" and "1234" find K583012 and 0001234.
    // GetAccountItem does not, and the short broker id fails there.
    EXPECT_TRUE(z_->permission("12", "1234"));
    EXPECT_TRUE(z_->permission("K583099", "42"));
    EXPECT_FALSE(z_->permission("13", "1234"));
    AccountItem item;
    ASSERT_TRUE(z_->GetAccountItem("K583012", "0001234", item));
    EXPECT_EQ(item.ID, "A123456789");
    EXPECT_EQ(item.p_2.is_casign, '1');  // the first row's item stays
    EXPECT_FALSE(z_->GetAccountItem("12", "0001234", item));
    // Without the third argument the result follows the sign mark of the row: '1' gives 1, '2'
    // gives 2, a blank gives 0. With it set to 1, the row marked "FIX" gives 1 and one without
    // gives 0. An account not in the table gives -4.
    EXPECT_EQ(z_->CheckCASIGN("K583012", "0001234"), 1);
    EXPECT_EQ(z_->CheckCASIGN("K583012", "0005678"), 2);
    EXPECT_EQ(z_->CheckCASIGN("K583099", "0000042"), 0);
    EXPECT_EQ(z_->CheckCASIGN("K583099", "0000042", 1), 1);
    EXPECT_EQ(z_->CheckCASIGN("K583012", "0005678", 1), 0);
    EXPECT_EQ(z_->CheckCASIGN("K583000", "0000000"), -4);
    EXPECT_EQ(z_->GetLoginType(), 'S');
    EXPECT_EQ(z_->GetTraders(), (std::list<std::string>{"T01", "T02"}));
    // Two of the three broker ids are mapped to the login id; that of the X row is left out.
    std::map<std::string, std::string> brokers = z_->GetSecBrokerMap();
    EXPECT_EQ(brokers.size(), 2u);
    EXPECT_EQ(brokers["K583099"], "A123456789");

    // The user topic and one report topic per F/S/O row (the repeated row subscribes again).
    std::vector<std::string> topics = SubscribedTopics();
    // The subscriptions reach the simulator in their own time, so they are polled for up to 300
    // times 10 ms, or three seconds.
    for (int i = 0; i < 300 && topics.size() < 5; ++i) {
        std::this_thread::sleep_for(10ms);
        topics = SubscribedTopics();
    }
    EXPECT_EQ(topics, (std::vector<std::string>{"UN00042", "K583012-0001234", "K583012-0005678", "K583099-0000042",
                                                "K583012-0001234"}));
    ASSERT_TRUE(rec_.WaitData(1503));
    EXPECT_EQ(rec_.Data()[0].first, 1503);
    // Statuses the caller never sees still reach the listener unchanged.
    ASSERT_TRUE(rec_.WaitStatus(cs_subscribe));

    // Logout reports status 0 and empties the tables; a second logout reports nothing.
    rec_.Clear();
    z_->Logout();
    // There is no wait here: status 0 has been reported by the time Logout returns.
    EXPECT_EQ(rec_.Statuses(), (std::vector<EnumStatus>{cs_disconnect}));
    EXPECT_TRUE(z_->GetAccountsCopy().empty());
    EXPECT_FALSE(z_->permission("12", "1234"));
    z_->Logout();
    EXPECT_EQ(rec_.Statuses(), (std::vector<EnumStatus>{cs_disconnect}));
}

TEST_F(ZelmarLogin, ReloginListsEveryAccountOnce) {
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'N', kRows), 0, false}});
    ConnectAs("API");
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    // Without this the wait below would find the first login's status and return before the second
    // reply was handled.
    rec_.Clear();
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    EXPECT_EQ(z_->GetAccountsCopy().size(), 4u);

    // Lost connection, new connection, new login: still one entry per account.
    rec_.Clear();
    // The server ends the connection this time, which must empty the tables just as Logout does.
    sim_.CloseConnection();
    ASSERT_TRUE(rec_.WaitStatus(cs_disconnect));
    EXPECT_TRUE(z_->GetAccountsCopy().empty());
    rec_.Clear();
    z_->Connect();
    ASSERT_TRUE(rec_.WaitStatus(cs_connected));
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    EXPECT_EQ(z_->GetAccountsCopy().size(), 4u);

    // The trader list outlives disconnects: each trader once, in order of first arrival.
    rec_.Clear();
    std::vector<Row> more = {{"K583012", "0000100", 'F', '1', "T03"}, {"K583012", "0000101", 'F', '1', "T01"}};
    // These 800 rows share one account key but carry different traders. The trader list is fed
    // from each row, not from each new account, so it ends at T01, T02, T03 and 800 more, 803 in
    // all.
    for (int i = 0; i < 800; ++i) more.push_back({"K583012", "0000102", 'X', '1', "N" + std::to_string(i)});
    // Sent without a login asking for it; a 1503 packet is taken as a login reply all the same.
    sim_.SendPacket(1503, LoginReply("A123456789", 'N', more));
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    const std::list<std::string> traders = z_->GetTraders();
    ASSERT_EQ(traders.size(), 803u);
    auto it = traders.begin();
    EXPECT_EQ(*it++, "T01");
    EXPECT_EQ(*it++, "T02");
    EXPECT_EQ(*it++, "T03");
    EXPECT_EQ(*it, "N0");
    EXPECT_EQ(traders.back(), "N799");
}

TEST_F(ZelmarLogin, RefusedLoginReportsFiveAndClearsTables) {
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'N', kRows), 0, false}});
    ConnectAs("API");
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    // The accepting rule must go, so that only the refusal answers the next login. The 6 in the
    // new reply is the error code.
    sim_.ClearRules();
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'G', {}, 6), 0, false}});
    rec_.Clear();
    z_->Login("A123456789", "wrong");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_fail));
    EXPECT_EQ(rec_.Statuses(), (std::vector<EnumStatus>{cs_logon_fail}));
    EXPECT_EQ(rec_.Infos()[0], "A123456789");
    EXPECT_TRUE(z_->GetAccountsCopy().empty());
    EXPECT_FALSE(z_->permission("12", "1234"));
    // The login type is taken from a refused reply too, while the accounts of the earlier login
    // are dropped.
    EXPECT_EQ(z_->GetLoginType(), 'G');
    EXPECT_EQ(z_->GetErrorMessage(6), "密碼輸入錯誤!若連續錯誤達3次將無法登入!");
}

TEST_F(ZelmarLogin, MalformedLoginRepliesAreReadSafely) {
    ConnectAs("API");
    // Header cut short: the login is refused.
    sim_.SendPacket(1503, LoginReply("A123456789", 'N', {}).substr(0, 50));
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_fail));
    // Count larger than the rows sent: only complete rows are read.
    rec_.Clear();
    // The 5 is the row count written into the header, although two rows follow. The 30 bytes added
    // below must not be read as a third row.
    std::string body = LoginReply("A123456789", 'N', {kRows[0], kRows[1]}, 0, 5);
    body += std::string(30, 'x');
    sim_.SendPacket(1503, body);
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    EXPECT_EQ(z_->GetAccountsCopy().size(), 2u);
    // Count 0 and a negative count: accepted, and no row is read even where rows follow the header.
    const std::size_t accounts = z_->GetAccountsCopy().size();
    rec_.Clear();
    sim_.SendPacket(1503, LoginReply("B1", 'N', {kRows[2]}, 0, 0));
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    // The number stays at two, so an accepted reply without rows also leaves the accounts of the
    // earlier reply in place.
    EXPECT_EQ(z_->GetAccountsCopy().size(), accounts);
    rec_.Clear();
    std::string negative = LoginReply("B1", 'N', {kRows[2], kRows[4]});
    PB1503 head;
    // The header is copied out, changed and copied back, because the bytes of a string need not be
    // aligned for the struct.
    std::memcpy(&head, negative.data(), sizeof head);
    head.count = -2;
    std::memcpy(&negative[0], &head, sizeof head);
    sim_.SendPacket(1503, negative);
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    EXPECT_EQ(z_->GetAccountsCopy().size(), accounts);
}

TEST_F(ZelmarLogin, LoginArgumentsAndRefusals) {
    ConnectAs("api_dma");
    ASSERT_TRUE(z_->IsDMA());
    // sent tells whether a login packet is expected. The five texts after it are the fields of
    // that packet as they stand on the wire, blanks included, and are ignored for a refused login.
    struct Case {
        std::string id;
        std::string pwd;
        bool sent;
        std::string id_field, pwd_field, broker, account, sub;
    };
    // Exactly fills the password field; one character more is refused and not cut. The long id
    // form is sub id, "@", login id, ".", then seven characters of broker and seven of account, so
    // 11 characters after the dot are refused.
    const std::string p32(32, 'p');
    const Case cases[] = {
        {"A123456789", p32, true, "A123456789  ", p32, "       ", "       ", "      "},
        {"A123456789", p32 + "q", false, "", "", "", "", ""},
        {"S1@U1.K5830120001234", "pw", true, "U1          ", "pw" + std::string(30, ' '), "K583012", "0001234",
         "S1    "},
        {"S1@U1.K58301200012", "pw", false, "", "", "", "", ""},
        {"S1@U1", "pw", false, "", "", "", "", ""},       // taken whole as the id, which has no certificate
        {"A@B", "pw", true, "A@B         ", "pw" + std::string(30, ' '), "       ", "       ", "      "},
        {"TOOLONGID1234", "pw", false, "", "", "", "", ""},
        {"Old", "pw", false, "", "", "", "", ""},         // expired certificate
        {"NoCert", "pw", false, "", "", "", "", ""},      // no certificate at all
    };
    // A@B has no certificate of its own: give it one under that name.
    tradetest::MakeTestCertificate(certs_.path(), "A@B", time(nullptr) + 3600);
    int refused = 0;
    for (const Case& c : cases) {
        // Taken before the login, so that the packets of earlier cases are left out of both
        // searches.
        std::size_t mark = sim_.ReceivedCount();
        const int fails_before = rec_.CountStatus(cs_logon_fail);
        z_->Login(c.id, c.pwd);
        // A login that sends nothing reports status 5 before it returns.
        EXPECT_EQ(rec_.CountStatus(cs_logon_fail) - fails_before, c.sent ? 0 : 1) << c.id;
        if (!c.sent) ++refused;
        // A login refused here sends nothing; a marker packet proves the order of arrival.
        z_->Subscribe("marker");
        pushsim::Packet marker;
        ASSERT_TRUE(sim_.WaitForPacket([](const pushsim::Packet& p) { return p.topic == "marker"; }, 3s, &marker,
                                       mark));
        pushsim::Packet login;
        // The marker was sent after the login and has already arrived, so a login packet would be
        // there by now and 10 ms is enough. The index comparison confirms that it came before the
        // marker.
        bool got = sim_.WaitForType(1502, 10ms, &login, mark) && login.index < marker.index;
        EXPECT_EQ(got, c.sent) << c.id;
        if (!got || !c.sent) continue;
        EXPECT_EQ(login.topic, "LoginDMA.Sv");
        EXPECT_EQ(login.body.substr(2, 12), c.id_field) << c.id;
        EXPECT_EQ(login.body.substr(14, 32), c.pwd_field) << c.id;
        // The application name is cut to its six-character field, yet the full name decided the
        // DMA topic.
        EXPECT_EQ(login.body.substr(47, 6), "api_dm") << c.id;
        EXPECT_EQ(login.body.substr(92, 7), c.broker) << c.id;
        EXPECT_EQ(login.body.substr(99, 7), c.account) << c.id;
        EXPECT_EQ(login.body.substr(106, 6), c.sub) << c.id;
    }
    EXPECT_EQ(rec_.CountStatus(cs_logon_fail), refused);
    EXPECT_EQ(rec_.CountStatus(cs_logon_ready), 0);  // the simulator answers no login here
}

TEST_F(ZelmarLogin, LoginReplyOfAnEndedConnectionReportsNothingAfterStatusZero) {
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'S', kRows), 0, false}});
    ConnectAs("API");
    // The login reply is being delivered when the caller logs out.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool delivering = false;
    };
    // Shared with the hook, which lives in the fixture's recorder and so outlasts the local
    // variables of this test.
    auto gate = std::make_shared<Gate>();
    // The listener gets the data message before the reply is taken into the tables. Sleeping here
    // holds the receive thread in that gap, and the logout below falls into it.
    rec_.data_hook = [gate](unsigned short type) {
        if (type != 1503) return;
        {
            std::lock_guard<std::mutex> g(gate->mu);
            gate->delivering = true;
        }
        gate->cv.notify_all();
        std::this_thread::sleep_for(300ms);
    };
    z_->Login("A123456789", "pw");
    {
        std::unique_lock<std::mutex> g(gate->mu);
        // Waits on a flag and not on the bare notification, so it does not matter whether the hook
        // ran before this line was reached.
        ASSERT_TRUE(gate->cv.wait_for(g, 3s, [&] { return gate->delivering; }));
    }
    z_->Logout();
    EXPECT_TRUE(z_->GetAccountsCopy().empty()) << "the login reply refilled the tables after the logout";
    std::this_thread::sleep_for(300ms);  // whatever the receive thread still does
    const std::vector<EnumStatus> st = rec_.Statuses();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back(), cs_disconnect) << ::testing::PrintToString(st);
    EXPECT_EQ(rec_.CountStatus(cs_disconnect), 1);
    // The receive thread wakes up after the logout with a reply in hand; it must notice that its
    // connection has ended and drop it.
    EXPECT_EQ(rec_.CountStatus(cs_logon_ready), 0) << "a reply read on an ended connection was taken";
    EXPECT_TRUE(z_->GetAccountsCopy().empty());

    // A login without a connection cannot send its record: status 5 at once.
    rec_.Clear();
    // The certificate is valid here, so the missing connection is what makes this login fail.
    z_->Login("A123456789", "pw");
    EXPECT_EQ(rec_.Statuses(), (std::vector<EnumStatus>{cs_logon_fail}));
    EXPECT_EQ(rec_.Infos().back(), "A123456789");
}

// ---- a server that stops reading while it sends large login replies ----

// Distinct accounts, each making the receive thread subscribe its report topic.
std::vector<Row> ManyRows(int count, int first) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        char account[16];
        // Seven digits, the full width of an account, so each number gives its own key and its own
        // topic.
        std::snprintf(account, sizeof account, "%07d", first + i);
        // F and S alternate, and both lead to a subscription, so every row makes the receive
        // thread send. The blank trader keeps the rows out of the trader list.
        rows.push_back(Row{"K583012", account, i % 2 ? 'S' : 'F', '0', ""});
    }
    return rows;
}

// Sets up a deadlock-prone situation: the server stops reading, while the receive thread must send
// one subscription per row of the reply it is working on. With small buffers at both ends that
// send soon blocks.
class StalledLogin : public ZelmarLogin {
protected:
    pushsim::Options SimOptions() override {
        pushsim::Options o;
        // A small receive buffer in the simulator, so that little data is absorbed once it stops
        // reading.
        o.receive_buffer_bytes = 4096;
        return o;
    }
    // Three replies of 900 rows and ten reports behind them.
    static tradetest::ServerStall::Packets Replies() {
        tradetest::ServerStall::Packets packets;
        // The first numbers are 1000, 2000 and 3000 with 900 rows each, so the replies do not
        // overlap and make 2700 distinct accounts.
        for (int r = 0; r < 3; ++r)
            packets.emplace_back(1503, LoginReply("A123456789", 'S', ManyRows(900, 1000 * (r + 1))));
        // Reports queued behind the replies. If the receive thread went on after the end of the
        // connection, they would appear behind status 0 in the recorded sequence.
        for (int i = 0; i < 10; ++i) packets.emplace_back(2010, "report " + std::to_string(i));
        return packets;
    }
    void Connect(std::chrono::milliseconds send_timeout) {
        z_->IsUseLog(false);  // thousands of report lines otherwise
        PushClient::Limits l = z_->GetLimits();
        // How long a blocked send may last before the connection is given up; the two tests choose
        // it below and above the moment of the logout.
        l.send_timeout = send_timeout;
        l.close_wait = 300ms;
        z_->SetLimits(l);
        ConnectAs("API");
        // Needs an open socket, so it comes after the connection is made.
        ASSERT_TRUE(tradetest::ShrinkSendBuffer(*z_));
    }
    // Once the server may read again, the receive thread closes the connection (and can report nothing more):
    // status 0 once and last, no login accepted, no account left.
    void ExpectEndedOnce(tradetest::ServerStall& stall) {
        stall.Release();
        EXPECT_TRUE(sim_.WaitForClose(-1, 2s)) << "the receive thread did not close the connection";
        // The sequence holds statuses and data together, so checking its last entry also rules out
        // a data message after status 0.
        const std::vector<std::string> seq = rec_.Sequence();
        ASSERT_FALSE(seq.empty());
        EXPECT_EQ(seq.back(), "status 0") << ::testing::PrintToString(seq);
        EXPECT_EQ(rec_.CountStatus(cs_disconnect), 1) << ::testing::PrintToString(seq);
        EXPECT_EQ(rec_.CountStatus(cs_logon_ready), 0) << "a reply of an ended connection was finished";
        EXPECT_TRUE(z_->GetAccountsCopy().empty());
        // The first row of the first reply, which would be the first to slip into the tables.
        EXPECT_FALSE(z_->permission("K583012", "0001000"));
    }
};

TEST_F(StalledLogin, SubscriptionThatTimesOutInsideTheReplyEndsTheConnectionOnce) {
    // Set up before the login, because the login packet 1502 is what starts the stall.
    tradetest::ServerStall stall(sim_, 1502, Replies());
    Connect(200ms);
    z_->Login("A123456789", "pw");
    // A subscription of the receive thread times out inside the first reply; the reply is dropped and status
    // 0 follows. (Before the send that times out, the server's kernel may still take a few small packets at
    // its probe intervals, hence more than the send bound from the login.)
    ASSERT_TRUE(rec_.WaitStatus(cs_disconnect, 4s)) << ::testing::PrintToString(rec_.Sequence());
    ExpectEndedOnce(stall);
    z_->Logout();  // nothing more to report
    EXPECT_EQ(rec_.CountStatus(cs_disconnect), 1);
}

TEST_F(StalledLogin, LogoutWhileTheReceiveThreadIsBlockedInsideTheReply) {
    tradetest::ServerStall stall(sim_, 1502, Replies());
    Connect(5s);  // the logout comes long before a send would give up
    // Held by both the test and the hook, because the hook outlives this function's locals.
    auto delivering = std::make_shared<std::atomic<bool>>(false);
    rec_.data_hook = [delivering](unsigned short type) {
        if (type == 1503) *delivering = true;
    };
    z_->Login("A123456789", "pw");
    // Polls for at most three seconds until the first reply has been handed to the listener.
    for (int i = 0; i < 300 && !*delivering; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(*delivering);
    std::this_thread::sleep_for(200ms);  // the rows fill the buffers; a subscription is blocked
    const auto t0 = std::chrono::steady_clock::now();
    z_->Logout();
    // One second is far below the send limit of five, so a Logout that waited for the blocked send
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "Logout waited for the blocked subscription";
    EXPECT_TRUE(z_->GetAccountsCopy().empty()) << "accounts listed after Logout returned";
    ExpectEndedOnce(stall);
}

TEST_F(ZelmarLogin, ConnectFailureAndStatusPassThrough) {
    z_->Initialize("127.0.0.1", HttpFake::UnusedPort(), "API", &rec_);
    z_->Connect();
    ASSERT_TRUE(rec_.WaitStatus(cs_connect_fail));
    // The exact list: a refused connection gives connecting and then the failure, with no
    // disconnect behind it.
    EXPECT_EQ(rec_.Statuses(), (std::vector<EnumStatus>{cs_connecting, cs_connect_fail}));
    z_.reset();  // writes the session log
    std::string log = tradetest::ReadFile(dir_.file("Zelmar." + Zelmar::GetSystemTime(1) + "-1.log"));
    EXPECT_NE(log.find("* [OnStatus] cs_connect_fail"), std::string::npos);
    EXPECT_NE(log.find("* gethostbyname： 127.0.0.1 >> 127.0.0.1"), std::string::npos);
}

TEST_F(ZelmarLogin, RawDumpsAreOwnerOnlyAndHoldTheBody) {
    ConnectAs("API");
    z_->KeepPushClientData(1);
    // The length keeps the zero byte and what follows. The dump must hold all five bytes, although
    // the listener's text ends after "AB".
    const std::string body("AB\0CD", 5);
    sim_.SendPacket(4010, body);
    ASSERT_TRUE(rec_.WaitData(4010));
    // Dumps are named after the packet type and the id of the object and go to the working
    // directory.
    const std::string file = dir_.file("4010-1.bin");
    // Checked without polling, so the dump has to be written before the listener is called.
    ASSERT_TRUE(tradetest::FileExists(file));
    EXPECT_EQ(tradetest::ReadFile(file), body);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The next packet of the type replaces the file; with dumping off nothing changes.
    sim_.SendPacket(4010, "XY");
    // WaitData would return at once on the first 4010 packet, so the file itself is polled, for
    // about a second at most.
    for (int i = 0; i < 100 && tradetest::ReadFile(file) != "XY"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(tradetest::ReadFile(file), "XY");
    z_->KeepPushClientData(0);
    rec_.Clear();
    // A type not used before, so a dump written despite the switch would show as a new file.
    sim_.SendPacket(4011, "Z");
    ASSERT_TRUE(rec_.WaitData(4011));
    EXPECT_FALSE(tradetest::FileExists(dir_.file("4011-1.bin")));
    // The listener got the body as text, NUL-terminated, and 2110 too.
    sim_.SendPacket(2110, std::string("txt\0", 4));
    ASSERT_TRUE(rec_.WaitData(2110));
    EXPECT_EQ(rec_.Data().back().second, "txt");
}

// What sits at a dump's path beforehand: a longer file readable by others is emptied and made owner-only; a link
// is not followed (its target keeps its content) and a FIFO does not hold up the receive thread; either way the
// packet still reaches the listener.
TEST_F(ZelmarLogin, RawDumpsOverWhatSitsAtTheirPath) {
    const std::string target = dir_.file("elsewhere.txt");
    tradetest::WriteFile(target, "not to be touched");
    const std::string older = dir_.file("4010-1.bin");
    tradetest::WriteFile(older, "an older and longer dump");
    // Opening an existing file leaves its mode alone, so the 0600 expected below shows that the
    // dump sets the mode itself.
    ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir_.file("4011-1.bin").c_str()), 0);
    const std::string fifo = dir_.file("4110-1.bin");
    // Opening a FIFO for writing normally blocks until somebody opens it for reading, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    ConnectAs("API");
    z_->KeepPushClientData(1);
    ASSERT_TRUE(sim_.SendPacket(4010, "AB"));
    ASSERT_TRUE(rec_.WaitData(4010));
    // Shorter than the old content, so bytes left over from it would show if the file were not
    // emptied.
    EXPECT_EQ(tradetest::ReadFile(older), "AB");
    struct stat st {};
    ASSERT_EQ(::stat(older.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    ASSERT_TRUE(sim_.SendPacket(4011, "CD"));
    ASSERT_TRUE(rec_.WaitData(4011));
    EXPECT_EQ(tradetest::ReadFile(target), "not to be touched");

    ASSERT_TRUE(sim_.SendPacket(4110, "EF"));
    // The result is kept and not asserted at once, because a stuck receive thread has to be
    // released before the test can end.
    const bool delivered = rec_.WaitData(4110);
    if (!delivered) {
        // Releases a receive thread stuck opening the FIFO, so that the test ends.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        std::this_thread::sleep_for(200ms);
        if (reader >= 0) ::close(reader);
    }
    EXPECT_TRUE(delivered) << "the receive thread waited on the FIFO at the dump's path";
}

TEST_F(ZelmarLogin, ProductFiles) {
    testing::internal::CaptureStdout();
    z_->RetriveSecProduct();  // before Initialize: no address, nothing fetched
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ok!"), std::string::npos);
    EXPECT_TRUE(http_.Requests().empty());

    http_.Set("/Quote/ProListRc.txt.zip", HttpReply{200, std::string("PK\x03\x04zipdata", 11), -1});
    http_.Set("/Quote/ProductBaseSv1805.xml", HttpReply{200, "<xml/>", -1});
    // Sets the download address; the product files need no connection to the push server.
    z_->Initialize("127.0.0.1", port_, "API", &rec_);
    testing::internal::CaptureStdout();
    z_->RetriveSecProduct();
    z_->RetrieveFProduct();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tradetest::ReadFile(dir_.file("ProListRc.txt.zip")), std::string("PK\x03\x04zipdata", 11));
    EXPECT_EQ(tradetest::ReadFile(dir_.file("ProductBaseSv1805.xml")), "<xml/>");
    EXPECT_NE(out.find("* DownLoadZIPFile...ok!"), std::string::npos);

    // A missing file and a cut body keep the earlier download; no "ok!".
    http_.Set("/Quote/ProductBaseSv1805.xml", HttpReply{404, "gone", -1});
    // The body has 10 bytes against the 4000 given, so this transfer ends short, while the other
    // file fails with an error status.
    http_.Set("/Quote/ProListRc.txt.zip", HttpReply{200, "PK-partial", 4000});
    testing::internal::CaptureStdout();
    z_->RetrieveFProduct();
    z_->RetriveSecProduct();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ok!"), std::string::npos) << out;
    EXPECT_EQ(tradetest::ReadFile(dir_.file("ProductBaseSv1805.xml")), "<xml/>");
    EXPECT_EQ(tradetest::ReadFile(dir_.file("ProListRc.txt.zip")), std::string("PK\x03\x04zipdata", 11));
    // The caller chooses the local name; the cut reply is still being served, so this download
    // fails as well.
    EXPECT_TRUE(z_->DownLoadZIPFile(z_->GetDownLoadUrl() + "ProListRc.txt.zip", "copy.zip") == false);

    // The working directory at the time of the call decides where the file goes.
    http_.Set("/Quote/ProductBaseSv1805.xml", HttpReply{200, "<v2/>", -1});
    tradetest::TempDir other;
    {
        // The same object now downloads into another folder, while the copy in the first keeps its
        // older content.
        tradetest::CwdGuard g(other.path());
        z_->RetrieveFProduct();
    }
    EXPECT_EQ(tradetest::ReadFile(other.file("ProductBaseSv1805.xml")), "<v2/>");
    EXPECT_EQ(tradetest::ReadFile(dir_.file("ProductBaseSv1805.xml")), "<xml/>");

    // A server that refuses the connection leaves the file as it was.
    settings_.reset();
    settings_ = std::make_unique<tradetest::SettingsGuard>(
        dir_.path(), "{\"bridge_download_port\": " + std::to_string(HttpFake::UnusedPort()) + "}");
    // The address holds the port, so a changed setting takes effect only after Initialize has
    // built it again.
    z_->Initialize("127.0.0.1", port_, "API", &rec_);
    EXPECT_FALSE(z_->DownLoadZIPFile(z_->GetDownLoadUrl() + "ProductBaseSv1805.xml", "ProductBaseSv1805.xml"));
    EXPECT_EQ(tradetest::ReadFile(dir_.file("ProductBaseSv1805.xml")), "<xml/>");
}

TEST_F(ZelmarLogin, PasswordNeverReachesLogsOrDumps) {
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'N', kRows), 0, false}});
    ConnectAs("API");
    // Dumps and debug trace are both switched on, to draw out as much output as the object can
    // produce around a login.
    z_->KeepPushClientData(1);
    EnableDebugTrace(true);
    testing::internal::CaptureStdout();
    z_->Login("A123456789", "Secret#Pw99");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    std::string out = testing::internal::GetCapturedStdout();
    // Destroying the object writes out the rest of its log before the files in the folder are
    // searched.
    z_.reset();
    EnableDebugTrace(false);
    EXPECT_EQ(out.find("Secret#Pw99"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(tradetest::ReadFile(e.path().string()).find("Secret#Pw99"), std::string::npos) << e.path();
    }
}

TEST_F(ZelmarLogin, TwoTradeObjectsInitialiseConcurrently) {
    http_.Set("/Quote/errMsg.ini", HttpReply{200, "994001=shared text\n994002=second\n", -1});
    Recorder other_rec;
    // Declared after its recorder, so the object is gone before the listener it calls.
    Zelmar other("./", "2");
    std::thread a([&] { z_->Initialize("127.0.0.1", port_, "API", &rec_); });
    std::thread b([&] { other.Initialize("127.0.0.1", port_, "API", &other_rec); });
    a.join();
    b.join();
    EXPECT_EQ(z_->GetErrorMessage(994001), "shared text");
    EXPECT_EQ(other.GetErrorMessage(994002), "second");
    // Both objects write the same file at the same time; what remains must be one whole copy, not
    // a mixture.
    EXPECT_EQ(tradetest::ReadFile(dir_.file("errMsg.ini")), "994001=shared text\n994002=second\n");
    // One fetch per Initialize: the second object does not rely on the file that the first has
    // stored.
    EXPECT_EQ(http_.Requests().size(), 2u);
    // A text merged by one object is what every object reads.
    std::istringstream later("994001=replaced\n");
    ErrMsgTable::Instance().Merge(later);
    EXPECT_EQ(z_->GetErrorMessage(994001), "replaced");
    EXPECT_EQ(other.GetErrorMessage(994001), "replaced");
}

TEST_F(ZelmarLogin, HeartbeatStatusReachesTheListenerWithTheServerTime) {
    PushClient::HeartbeatTiming fast;
    fast.interval = std::chrono::milliseconds(100);
    fast.poll = std::chrono::milliseconds(50);
    // The timing belongs to the class, not to an object, and is picked up at construction. It is
    // therefore set just before the object is made and restored right after, so that later objects
    // use the normal pace.
    PushClient::SetHeartbeatTimingForTesting(fast);
    Recorder hb_rec;
    auto z = std::make_unique<Zelmar>("./", "hb");
    PushClient::SetHeartbeatTimingForTesting(PushClient::DefaultHeartbeatTiming());
    z->Initialize("127.0.0.1", port_, "API", &hb_rec);
    z->Connect();
    ASSERT_TRUE(hb_rec.WaitStatus(cs_heartbeat, 5s));
    std::string info = hb_rec.HeartbeatInfo();
    // Checked before the copy below reads eight bytes. They hold the server's time as nanoseconds
    // since the Unix epoch.
    ASSERT_EQ(info.size(), 8u);
    int64_t server_ns = 0;
    std::memcpy(&server_ns, info.data(), 8);
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    // The simulator runs on the same machine, so a minute is a wide margin; bytes in the wrong
    // order or of another unit would miss it by far.
    EXPECT_LT(std::llabs(now_ns - server_ns), 60LL * 1000000000LL);  // the simulator's clock, not garbage
    // The caller-visible statuses are unchanged by heartbeats.
    EXPECT_EQ(hb_rec.Statuses(), (std::vector<EnumStatus>{cs_connecting, cs_connected}));
}

TEST_F(ZelmarLogin, DestroyingAConnectedObjectKeepsEveryQueuedLogLine) {
    ConnectAs("API");
    // Far more lines than are likely to be written at once, so many are still waiting when the
    // object is destroyed.
    for (int i = 0; i < 2000; ++i) z_->WLog("queued line " + std::to_string(i));
    z_.reset();  // stops the transport, then the writer
    std::string log = tradetest::ReadFile(dir_.file("Zelmar." + Zelmar::GetSystemTime(1) + "-1.log"));
    EXPECT_NE(log.find("queued line 0\n"), std::string::npos);
    EXPECT_NE(log.find("queued line 1999\n"), std::string::npos);
    std::size_t count = 0;
    // Each search starts one past the last hit, and reaching exactly 2000 rules out both lost and
    // doubled lines.
    for (std::size_t pos = log.find("queued line "); pos != std::string::npos; pos = log.find("queued line ", pos + 1))
        ++count;
    EXPECT_EQ(count, 2000u);
    // Nothing reaches the listener once the object is gone: the simulator can still talk.
    rec_.Clear();
    sim_.SendPacket(4010, "late");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(rec_.Data().empty());
}

TEST_F(ZelmarLogin, LoginReplyReportAndDataLinesInTheSessionLogAndOnTheConsole) {
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'N', kRows), 0, false}});
    // This switch covers the O row as well as the S row: both appear as "Not subscribe" below,
    // while the F rows are still subscribed.
    z_->SetAutoSubReport_S(false);
    ConnectAs("API");
    testing::internal::CaptureStdout();
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    // Packets are handled in arrival order: once 4010 reached the listener the login reply is done.
    sim_.SendPacket(4010, "r");
    ASSERT_TRUE(rec_.WaitData(4010));
    std::string out = testing::internal::GetCapturedStdout();
    // One line per F, S or O row, so the repeated F row appears twice and the X row not at all.
    const std::string report =
        "> OnData > 1503\n* Login OK!\n*   > Subscribe [F](K583012-0001234)\n*   > Not subscribe (K583012-0005678)\n"
        "*   > Not subscribe (K583099-0000042)\n*   > Subscribe [F](K583012-0001234)\n";
    const char* console[] = {
        "[Login][CheckCAInfo]...(A123456789  )\n",
        "[CheckCA_CG][CheckCA_ExpiredDate] ok!\n",
        "* [Login][CheckCAInfo] ok ... (0)\n",
        "* Topic = Login.Sv\n",
        "* Account : 0001234 ... Trader : T01\n",
        "* Account : 0005678 ... Trader : T02\n",
        "* [SetSecuBrokerIDMap][MapSecBrkID] insert ... (K583012-A123456789)\n",
        "* [SetSecuBrokerIDMap][MapSecBrkID] insert ... (K583099-A123456789)\n",
    };
    for (const char* line : console) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find(report + "\n"), std::string::npos) << out;  // the report, echoed with a line end
    // Two rows name T01, but its line is printed only when the trader is new; the second search
    // starts just behind the first hit.
    EXPECT_EQ(out.find("Trader : T01\n", out.find("Trader : T01\n") + 1), std::string::npos);  // once per trader

    // A second login finds the broker ids already mapped to the first login id.
    rec_.Clear();
    testing::internal::CaptureStdout();
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_ready));
    sim_.SendPacket(4010, "r");
    ASSERT_TRUE(rec_.WaitData(4010));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("* [SetSecuBrokerIDMap][MapSecBrkID] find ... (K583012-A123456789)\n"), std::string::npos)
        << out;
    // The traders are known from the first login, so no account line is printed again.
    EXPECT_EQ(out.find("* Account : "), std::string::npos) << out;

    // A refused login, data lines of known and unknown numbers, and the logout.
    sim_.ClearRules();
    sim_.AddRule(1502, "Login.Sv", {pushsim::Reply{1503, LoginReply("A123456789", 'N', {}, 6), 0, false}});
    rec_.Clear();
    z_->Login("A123456789", "pw");
    ASSERT_TRUE(rec_.WaitStatus(cs_logon_fail));
    rec_.Clear();
    sim_.SendPacket(2021, "a");
    sim_.SendPacket(2110, "b");
    sim_.SendPacket(1234, "c");
    sim_.SendPacket(6002, "d");
    // The last of the four packets; once it has arrived, the three before it have been handled
    // too.
    ASSERT_TRUE(rec_.WaitData(6002));
    z_->Logout();
    z_.reset();
    const std::string log = tradetest::ReadFile(dir_.file("Zelmar." + Zelmar::GetSystemTime(1) + "-1.log"));
    EXPECT_NE(log.find(" " + report + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" > OnData > 1503\n* Login Failed ... (6)\n\n"), std::string::npos) << log;
    for (const char* line : {" > OnData > 4010\n", " > OnData > 2021\n", " > OnData > 6002\n", " * Do Logout ...\n",
                             " * [OnStatus] cs_disconnect\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // These two numbers reach the listener but leave no line in the log, unlike 2021, 4010 and
    // 6002.
    for (const char* line : {"> OnData > 2110", "> OnData > 1234"}) EXPECT_EQ(log.find(line), std::string::npos) << line;
}

TEST_F(ZelmarLogin, TokenWithZeroBytesReachesTheLoginRecordWhole) {
    pushsim::Options opts;
    // Twenty bytes with two zeros among them, given with their length. A token handled as a C
    // string anywhere on the way would end after "OT".
    opts.token = std::string("OT\0P-0123456789-AB\0E", 20);
    // A second simulator with its own token; the one started by the fixture is not used here.
    pushsim::Server sim(opts);
    const uint16_t port = sim.Start();
    ASSERT_NE(port, 0);
    z_->Initialize("127.0.0.1", port, "API", &rec_);
    z_->Connect();
    ASSERT_TRUE(rec_.WaitStatus(cs_connected));
    z_->Login("A123456789", "pw");
    pushsim::Packet login;
    ASSERT_TRUE(sim.WaitForType(1502, 3s, &login, 0));
    ASSERT_EQ(login.body.size(), 122u);
    EXPECT_EQ(login.body.substr(68, 20), opts.token);
    // This simulator is local to the test, so the object must be gone before it stops and not only
    // in TearDown.
    z_.reset();
    sim.Stop();
}
