// The send side of a push client's current connection as the kernel sees it: a SendLedger fed with what the
// socket accepted and with the kernel's count of what the server's TCP has not taken yet. It is the watch of every
// send (pushnet::send_all_within), so a send gives up, before its first write and while it waits for room, once a
// byte handed earlier has waited longer than the bound plus the link's allowance (SendLedger::Allowance, from the
// kernel's round-trip figures), and a send that waits for room may wait that allowance beyond the bound; the
// receive loop asks it between reads. Used under the client's send lock only, but for Allowance().
//
// The kernel is asked only when the answer could matter: for the count when the oldest byte the ledger holds has
// waited longer than the bound alone, or when the ledger's entries have doubled (64 at least); for the round trip
// then, when a connection starts and while a send waits for room. A send to a server that keeps up costs no call
// beyond the write itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "PushSocket.h"
#include "SendLedger.h"

class SendBacklog final : public pushnet::SendWatch {
public:
    // The connection conn on socket sock, and the bound of what follows; starts over when the connection changed.
    void Use(int sock, uint64_t conn, std::chrono::milliseconds bound);
    // True when a byte handed to the connection has waited longer than the bound plus the link's allowance
    // without the server's TCP taking it. Always false where the system gives no count (pushnet::untaken_bytes;
    // a small send buffer then limits what can wait).
    bool Overdue() { return Overdue(SendLedger::Clock::now()); }
    // The same, at now.
    bool Overdue(SendLedger::Clock::time_point now);

    // The link's allowance as last measured (0 where the system gives no figures); any thread.
    std::chrono::microseconds Allowance() const { return std::chrono::microseconds(allowance_us_.load()); }

    void Written(std::size_t n, Clock::time_point at) override;
    bool GiveUp(Clock::time_point now) override { return Overdue(now); }
    // The link's allowance, measured afresh.
    long GraceMs() override;

    // Ledger entries gathered before the kernel's count is asked for anyway, so that the ledger stays small (then
    // twice what the count left).
    static constexpr std::size_t kRefreshEntries = 64;

private:
    int sock_ = pushnet::kInvalidSocket;
    uint64_t conn_ = 0;
    bool counted_ = false;  // the system counts what the socket holds
    std::chrono::milliseconds bound_{10000};
    SendLedger ledger_;
    std::size_t refresh_at_ = kRefreshEntries;  // entries at which the count is asked for anyway
    std::atomic<int64_t> allowance_us_{0};

    // Asks the kernel for the connection's round trip and keeps the allowance it gives.
    SendLedger::Clock::duration measureAllowance();
};
