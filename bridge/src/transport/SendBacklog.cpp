#include "SendBacklog.h"

void SendBacklog::Use(int sock, uint64_t conn, std::chrono::milliseconds bound) {
    bound_ = bound;
    if (sock == sock_ && conn == conn_) return;
    sock_ = sock;
    conn_ = conn;
    ledger_.Reset();
    uint64_t untaken = 0;
    counted_ = pushnet::untaken_bytes(sock, &untaken);
}

void SendBacklog::Written(std::size_t n) {
    if (counted_) ledger_.Handed(n, SendLedger::Clock::now());
}

bool SendBacklog::Overdue() {
    if (!counted_ || ledger_.Entries() == 0) return false;
    uint64_t untaken = 0;
    if (!pushnet::untaken_bytes(sock_, &untaken)) return false;
    ledger_.Untaken(untaken);
    return ledger_.Overdue(SendLedger::Clock::now(), bound_);
}
