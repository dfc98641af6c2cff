// The simulator's control channel, in-process and through the standalone program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PushPacket.h"
#include "client_fixture.h"

using namespace std::chrono_literals;

using nlohmann::json;

namespace {

// Passes the command and the answer through text, so the in-process test uses the same JSON form
// as a peer on the control socket.
json Ask(pushsim::ControlServer& ctl, const json& cmd) { return json::parse(ctl.Handle(cmd.dump())); }

TEST(PushSimControl, RulesRecordsAndErrors) {
    pushsim::Server sim;
    ASSERT_NE(sim.Start(), 0);
    pushsim::ControlServer ctl(sim);

    EXPECT_FALSE(Ask(ctl, {{"cmd", "nope"}})["ok"].get<bool>());
    EXPECT_FALSE(Ask(ctl, {{"cmd", "send"}, {"type", 2000}})["ok"].get<bool>());  // nobody connected
    EXPECT_FALSE(json::parse(ctl.Handle("not json"))["ok"].get<bool>());
    // Set before the client connects, because the login is expected to hand over these values:
    // user 9 becomes the topic UN00009, padded to five digits.
    ASSERT_TRUE(Ask(ctl, {{"cmd", "set"}, {"user_no", 9}, {"client_ip", "192.0.2.1"}})["ok"].get<bool>());
    ASSERT_TRUE(Ask(ctl, {{"cmd", "rule"},
                          {"on_type", 6001},
                          {"replies", {{{"type", 6002}, {"body", "accepted"}, {"echo_request_id", true}}}}})["ok"]
                    .get<bool>());

    RecordingClient c;
    c.Init("127.0.0.1", sim.port(), "unit-test");
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    EXPECT_EQ(c.GetUserTopic(), "UN00009");
    EXPECT_EQ(c.MyIP(), "192.0.2.1");

    char body[] = "order";
    c.Publish("SecOrder.Sv", 11, 6001, body, 5, static_cast<uint64_t>(4242));
    // Data arrives asynchronously, so the test waits for the count before it indexes Data().
    ASSERT_TRUE(c.WaitData(1));
    EXPECT_EQ(c.Data()[0].data_type, 6002);
    EXPECT_EQ(c.Data()[0].body, "accepted");
    EXPECT_EQ(c.Data()[0].request_id, 4242);

    // The reply to this packet has already come back, so the simulator received it earlier; wait
    // must also find packets that arrived before the command.
    json w = Ask(ctl, {{"cmd", "wait"}, {"type", 6001}, {"timeout_ms", 1000}});
    ASSERT_TRUE(w["ok"].get<bool>());
    EXPECT_EQ(w["packet"]["topic"], "SecOrder.Sv");
    EXPECT_EQ(w["packet"]["body"], "order");
    EXPECT_EQ(w["packet"]["request_id"], 4242);
    // 0x40 for the request id plus 11, the length of the topic.
    EXPECT_EQ(w["packet"]["flags"], 0x4b);

    // body_hex carries bytes that JSON text cannot hold as they are, here a zero and 0xff.
    ASSERT_TRUE(Ask(ctl, {{"cmd", "send_many"},
                          {"packets", {{{"type", 3000}, {"body_hex", "00ff"}}, {{"type", 3001}, {"body", "b"}}}}})["ok"]
                    .get<bool>());
    // The count covers the whole connection: the one reply from the rule plus these two packets.
    ASSERT_TRUE(c.WaitData(3));
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise give an empty string.
    EXPECT_EQ(c.Data()[1].body, std::string("\x00\xff", 2));
    EXPECT_EQ(c.Data()[2].data_type, 3001);

    json rec = Ask(ctl, {{"cmd", "received"}});
    ASSERT_GE(rec["packets"].size(), 2u);
    EXPECT_EQ(rec["packets"][0]["type"], 2);  // key-back first
    // The key-back body begins with the token, whose 20 bytes are 40 hex digits; what follows it
    // is not compared.
    EXPECT_EQ(rec["packets"][0]["body_hex"].get<std::string>().substr(0, 40), pushsim::ToHex(sim.options().token));

    ASSERT_TRUE(Ask(ctl, {{"cmd", "disconnect_command"}})["ok"].get<bool>());
    ASSERT_TRUE(c.WaitStatus(ps_disconnect));
    EXPECT_TRUE(Ask(ctl, {{"cmd", "wait_close"}, {"timeout_ms", 2000}})["ok"].get<bool>());
}

// Starts the standalone program and talks to it like a Python test would.
class PushSimProcess : public ::testing::Test {
protected:
    // Connects the program's input and output to two pipes, reads its ports from the first output
    // line, then opens the control connection. A failed ASSERT leaves early, and TearDown still
    // runs on whatever was opened by then.
    void SetUp() override {
        int in_pipe[2], out_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        ASSERT_EQ(pipe(out_pipe), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        // The child must not keep the write end of its own input pipe, or that input would never
        // reach end of file and the program would not exit.
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
        char* argv[] = {const_cast<char*>(PUSHSIM_PATH), const_cast<char*>("--exit-on-stdin-eof"), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, PUSHSIM_PATH, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        stdout_ = fdopen(out_pipe[0], "r");
        char line[256];
        // Blocks until the program has printed its ports. The parent has closed its copy of the
        // write end, so if the program dies first this returns null instead of hanging.
        ASSERT_NE(fgets(line, sizeof(line), stdout_), nullptr);
        json ports = json::parse(line);
        push_port_ = ports["push_port"].get<uint16_t>();
        control_port_ = ports["control_port"].get<uint16_t>();

        ctl_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(control_port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(ctl_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }

    // The input has to be closed before waitpid, since its end of file is what makes the program
    // exit; in the other order the wait could last forever.
    void TearDown() override {
        if (ctl_fd_ >= 0) ::close(ctl_fd_);
        if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the program ends when its input closes
        if (stdout_) fclose(stdout_);
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }

    // One command per line and one answer line back. The answer is read byte by byte, so nothing
    // after its newline is taken from the socket. If the connection closes without an answer,
    // json::parse throws on the empty text.
    json Ask(const json& cmd) {
        std::string line = cmd.dump() + "\n";
        EXPECT_EQ(::send(ctl_fd_, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
        std::string answer;
        char c;
        while (::recv(ctl_fd_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return json::parse(answer);
    }

    // The starting values mark what has not been opened yet, so that TearDown skips it after a
    // partial SetUp.
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    FILE* stdout_ = nullptr;
    int ctl_fd_ = -1;
    uint16_t push_port_ = 0, control_port_ = 0;
};

TEST_F(PushSimProcess, DrivesAClientThroughTheControlChannel) {
    RecordingClient c;
    c.Init("127.0.0.1", push_port_, "unit-test");
    c.Connect();
    ASSERT_TRUE(c.WaitStatus(ps_connected));
    json info = Ask({{"cmd", "info"}});
    EXPECT_EQ(info["connections"], 1);
    EXPECT_EQ(info["push_port"], push_port_);

    // However the packet is split on its way, the client must report it as one message with its
    // body and id intact.
    ASSERT_TRUE(Ask({{"cmd", "send"}, {"type", 2010}, {"body", "pushed"}, {"request_id", 17}, {"split", {5, 9}}})["ok"]
                    .get<bool>());
    ASSERT_TRUE(c.WaitData(1));
    EXPECT_EQ(c.Data()[0].data_type, 2010);
    EXPECT_EQ(c.Data()[0].body, "pushed");
    EXPECT_EQ(c.Data()[0].request_id, 17);

    c.Subscribe("UN00042");
    // Subscribe uses the push connection and this command the control connection, so their order
    // of arrival is not fixed; the timeout gives the packet time to come in.
    json w = Ask({{"cmd", "wait"}, {"type", 4}, {"topic", "UN00042"}, {"timeout_ms", 2000}});
    EXPECT_TRUE(w["ok"].get<bool>()) << w.dump();

    // Wrong markers from the control channel end the connection.
    json m = info["markers"];
    // Flipping the lowest bit makes the first marker differ from the one in use whatever its value
    // is, for example 27 becomes 26. The other two stay right.
    ASSERT_TRUE(Ask({{"cmd", "send"}, {"type", 2000}, {"markers", {m[0].get<int>() ^ 1, m[1], m[2]}}})["ok"].get<bool>());
    ASSERT_TRUE(c.WaitStatus(ps_disconnect));
    EXPECT_TRUE(Ask({{"cmd", "quit"}})["ok"].get<bool>());
}

}  // namespace
