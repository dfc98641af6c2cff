// Standalone push-server simulator with a JSON-lines control channel, for tests in other languages and demos.
//
//   pushsim [--port N] [--control-port N] [--seed N] [--exit-on-stdin-eof]
//
// Both sockets listen on 127.0.0.1 (port 0 / omitted: any free port). The first line written to standard output
// is {"push_port": P, "control_port": C}. The program ends on {"cmd":"quit"}, on SIGINT/SIGTERM, or, with
// --exit-on-stdin-eof, when its standard input closes (so it never outlives the process that started it).
//
// Control commands (one JSON object per line; every answer has "ok" and, on failure, "error"). "conn" selects a
// connection (ids from 1; default: the latest open one):
//   {"cmd":"info"}                               push_port, connections, current, markers, received, heartbeats
//   {"cmd":"set", ...}                           answer_heartbeats, answer_subscribe, send_welcome, send_key,
//                                                close_after_client, user_no, token, key, client_ip "a.b.c.d",
//                                                clock_offset_ns, markers [h,e1,e2] (fixed for new connections)
//                                                or null (random), read_chunk_bytes and read_pause_ms (a
//                                                server that drains slowly)
//   {"cmd":"send","type":T,"body":"text"|"body_hex":"..","request_id":N,"markers":[h,e1,e2],
//    "split":[cut offsets],"gap_ms":20}          frame and send one packet (or "raw_hex" to send bytes as given)
//   {"cmd":"send_many","packets":[{"type":..,"body"..}, ...]}   several packets in one write
//   {"cmd":"disconnect_command"}                 data type 0
//   {"cmd":"close"}                              close the connection
//   {"cmd":"rule","on_type":T,"topic":"..","replies":[{"type":..,"body"..,"echo_request_id":true}]}
//   {"cmd":"clear_rules"}
//   {"cmd":"received","since":I}                 packets recorded from index I: index, conn, type, flags,
//                                                request_id, topic, body, body_hex; and "next"
//   {"cmd":"wait","type":T,"topic":"..","since":I,"timeout_ms":5000}   first matching packet
//   {"cmd":"wait_connection","count":N,"timeout_ms":5000}
//   {"cmd":"wait_close","conn":C,"timeout_ms":5000}
//   {"cmd":"clear"}                              forget recorded packets (indices keep counting)
//   {"cmd":"messages"}                           "messages": [{"type", "callback"}] of the message table
//   {"cmd":"quit"}
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "PushSim.h"

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }
}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0, control_port = 0;
    bool exit_on_eof = false;
    pushsim::Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--port")
            port = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--control-port")
            control_port = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--seed")
            opt.seed = static_cast<uint32_t>(std::strtoul(next(), nullptr, 10));
        else if (a == "--exit-on-stdin-eof")
            exit_on_eof = true;
        else {
            std::fprintf(stderr, "usage: pushsim [--port N] [--control-port N] [--seed N] [--exit-on-stdin-eof]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    pushsim::Server sim(opt);
    if (sim.Start(port) == 0) {
        std::fprintf(stderr, "pushsim: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    pushsim::ControlServer control(sim);
    if (control.Start(control_port) == 0) {
        std::fprintf(stderr, "pushsim: cannot listen on control port 127.0.0.1:%u\n", control_port);
        return 1;
    }
    std::printf("{\"push_port\": %u, \"control_port\": %u}\n", sim.port(), control.port());
    std::fflush(stdout);

    if (exit_on_eof) {
        std::thread([] {
            char c[256];
            while (::read(0, c, sizeof(c)) > 0) {
            }
            g_stop = true;
        }).detach();
    }
    while (!g_stop && !control.WaitForQuit(std::chrono::milliseconds(100))) {
    }
    control.Stop();
    sim.Stop();
    return 0;
}
