// The send side of a push client's current connection as the kernel sees it: a SendLedger fed with what the
// socket accepted and with the kernel's count of what the server's TCP has not taken yet. It is the watch of every
// send (pushnet::send_all_within), so a send gives up, before its first write and while it waits for room, once a
// byte handed earlier has waited longer than the bound; the receive loop asks it between reads. Used under the
// client's send lock only.
#pragma once

#include <chrono>
#include <cstdint>

#include "PushSocket.h"
#include "SendLedger.h"

class SendBacklog final : public pushnet::SendWatch {
public:
    // The connection conn on socket sock, and the bound of what follows; starts over when the connection changed.
    void Use(int sock, uint64_t conn, std::chrono::milliseconds bound);
    // True when a byte handed to the connection has waited longer than the bound without the server's TCP taking
    // it. Always false where the system gives no count (pushnet::untaken_bytes; a small send buffer then limits
    // what can wait).
    bool Overdue();

    void Written(std::size_t n) override;
    bool GiveUp() override { return Overdue(); }

private:
    int sock_ = pushnet::kInvalidSocket;
    uint64_t conn_ = 0;
    bool counted_ = false;  // the system counts what the socket holds
    std::chrono::milliseconds bound_{10000};
    SendLedger ledger_;
};
