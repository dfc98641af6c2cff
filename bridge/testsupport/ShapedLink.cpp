#include "ShapedLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace shapedlink {

namespace {

// The paced flow of a distant link: its rate, and the size of its datagrams.
constexpr long long kFillerBytesPerSecond = 20'000'000 / 8;  // the htb class's rate, 20 Mbit/s
constexpr std::size_t kDatagram = 1400;
// What one datagram counts in the class: its bytes and the UDP, IP and link headers.
constexpr long long kDatagramOnLink = static_cast<long long>(kDatagram) + 8 + 20 + 14;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string Run(const std::vector<std::string>& argv) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return errno_text("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    std::string cmd;
    for (const std::string& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    if (rc != 0) return cmd + ": " + std::strerror(rc);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return cmd + " failed" + (out.empty() ? std::string() : ": " + out);
}

std::string EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return errno_text("unshare(CLONE_NEWNET)");
    std::string why = Run({"ip", "link", "set", "lo", "up"});
    if (why.empty()) why = Run({"tc", "qdisc", "show", "dev", "lo"});
    return why;
}

Loopback::~Loopback() { Bare(); }

void Loopback::stopFiller() {
    stop_.store(true);
    if (filler_.joinable()) filler_.join();
    stop_.store(false);
    if (udp_out_ >= 0) ::close(udp_out_);
    if (udp_sink_ >= 0) ::close(udp_sink_);
    udp_out_ = udp_sink_ = -1;
}

std::string Loopback::reset(int mtu) {
    stopFiller();
    // Deleting a root qdisc that is not there fails; that is the bare state asked for.
    Run({"tc", "qdisc", "del", "dev", "lo", "root"});
    return Run({"ip", "link", "set", "lo", "mtu", std::to_string(mtu)});
}

std::string Loopback::Bare() { return reset(65536); }

std::string Loopback::TokenBucket(const std::string& rate, const std::string& burst, const std::string& latency) {
    std::string why = reset(1500);
    if (why.empty())
        why = Run({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", burst, "latency", latency});
    return why;
}

std::string Loopback::Distant(std::chrono::milliseconds delay, const std::vector<uint16_t>& delayed_ports) {
    std::string why = reset(1500);
    if (!why.empty()) return why;

    // The paced flow goes from one UDP socket to another that never reads (what it cannot hold is dropped).
    udp_sink_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    udp_out_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp_sink_ < 0 || udp_out_ < 0) return errno_text("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(udp_sink_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(udp_sink_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::connect(udp_out_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        return errno_text("udp");
    const uint16_t sink_port = ntohs(a.sin_port);
    const long long fill = kFillerBytesPerSecond * delay.count() / 1000;
    // The datagrams waiting in the FIFO count against the sending socket's buffer.
    const int sndbuf = static_cast<int>(4 * fill + (1 << 20));
    if (::setsockopt(udp_out_, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof(sndbuf)) != 0)
        ::setsockopt(udp_out_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));

    const std::string rate = std::to_string(kFillerBytesPerSecond * 8) + "bit";
    // Room for twice the fill and what the delayed connections add: the FIFO never drops.
    const std::string limit = std::to_string(2 * fill + (1 << 20));
    for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
             {"tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10", "r2q", "1000"},
             {"tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", "10gbit"},
             {"tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", rate, "ceil", rate},
             {"tc", "qdisc", "add", "dev", "lo", "parent", "1:20", "handle", "20:", "bfifo", "limit", limit},
             {"tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip",
              "dport", std::to_string(sink_port), "0xffff", "flowid", "1:20"}}) {
        why = Run(cmd);
        if (!why.empty()) return why;
    }
    for (uint16_t port : delayed_ports) {
        why = Run({"tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match",
                   "ip", "sport", std::to_string(port), "0xffff", "flowid", "1:20"});
        if (!why.empty()) return why;
    }

    // fill bytes at once, then exactly the class's rate: the FIFO holds about fill bytes all along.
    filler_ = std::thread([this, fill] {
        using clock = std::chrono::steady_clock;
        const std::string datagram(kDatagram, 'u');
        const auto start = clock::now();
        long long sent = 0;
        while (!stop_.load()) {
            const long long us =
                std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
            const long long due = fill + kFillerBytesPerSecond * us / 1'000'000;
            while (sent < due && !stop_.load()) {
                if (::send(udp_out_, datagram.data(), datagram.size(), MSG_DONTWAIT) < 0) break;
                sent += kDatagramOnLink;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The delay is there once the FIFO has filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::string();
}

}  // namespace shapedlink
