// Slow, busy and distant links on the loopback of a private network namespace, for the tests and benchmarks of
// the push client's send path (Linux; needs `unshare` rights and the `tc` program: root, or a user namespace).
//
//   std::string why = shapedlink::EnterPrivateNetwork();   // "" once this process has a loopback of its own
//   shapedlink::Loopback lo;
//   lo.TokenBucket("1mbit", "4kb", "400ms");                // every packet through one token bucket
//   lo.Distant(std::chrono::milliseconds(300), {port});     // the packets from port wait some 300 ms
//
// A distant link has no delay line (the kernels here have no netem): the packets of the given source ports go
// through a byte FIFO of an htb class of fixed rate that a paced UDP flow keeps filled with delay x rate bytes,
// so they wait about the delay behind it; every other packet passes at once. So a connection to a server on one
// of those ports sees a round trip of about the delay, and only the server's packets wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace shapedlink {

// Moves the process into a network namespace of its own with its loopback up. Call it before the process
// starts any thread: it moves the calling thread, and the threads and programs started after it follow.
// Returns "" on success, else why not (no right to make a namespace, no `tc` or `ip` program).
std::string EnterPrivateNetwork();

// Runs a program with its arguments and waits for it: "" when it exited with 0, else what went wrong with its
// error output.
std::string Run(const std::vector<std::string>& argv);

// The loopback of the private namespace and what shapes it; each setting replaces the one before, and the
// destructor leaves the loopback bare.
class Loopback {
public:
    Loopback() = default;
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // No shaping, the loopback's own MTU (64 KiB).
    std::string Bare();
    // One token bucket for every packet (tc tbf: rate, burst and latency in tc's units), MTU 1500.
    std::string TokenBucket(const std::string& rate, const std::string& burst, const std::string& latency);
    // The packets sent from the given local ports wait about `delay` (see above), MTU 1500.
    std::string Distant(std::chrono::milliseconds delay, const std::vector<uint16_t>& delayed_ports);

private:
    void stopFiller();
    std::string reset(int mtu);

    std::atomic<bool> stop_{false};
    std::thread filler_;
    int udp_out_ = -1, udp_sink_ = -1;
};

}  // namespace shapedlink
