#include "SendBacklog.h"

#include <algorithm>

void SendBacklog::Use(int sock, uint64_t conn, std::chrono::milliseconds bound) {
    bound_ = bound;
    if (sock == sock_ && conn == conn_) return;
    sock_ = sock;
    conn_ = conn;
    ledger_.Reset();
    refresh_at_ = kRefreshEntries;
    uint64_t untaken = 0;
    counted_ = pushnet::untaken_bytes(sock, &untaken);
    allowance_us_.store(0);
    if (counted_) measureAllowance();
}

void SendBacklog::Written(std::size_t n, Clock::time_point at) {
    if (counted_) ledger_.Handed(n, at);
}

SendLedger::Clock::duration SendBacklog::measureAllowance() {
    pushnet::RoundTrip rt;
    if (!pushnet::round_trip(sock_, &rt)) rt = pushnet::RoundTrip{};
    const SendLedger::Clock::duration allowance = SendLedger::Allowance(rt.smoothed, rt.variance);
    allowance_us_.store(std::chrono::duration_cast<std::chrono::microseconds>(allowance).count());
    return allowance;
}

bool SendBacklog::Overdue(SendLedger::Clock::time_point now) {
    if (!counted_ || ledger_.Entries() == 0) return false;
    // No byte has waited longer than the bound: not overdue, whatever the kernel would say.
    if (!ledger_.Overdue(now, bound_) && ledger_.Entries() < refresh_at_) return false;
    uint64_t untaken = 0;
    if (!pushnet::untaken_bytes(sock_, &untaken)) return false;
    ledger_.Untaken(untaken);
    // A link that keeps bytes a while holds many entries taken or not: asked again once they have doubled.
    refresh_at_ = std::max(kRefreshEntries, 2 * ledger_.Entries());
    if (!ledger_.Overdue(now, bound_)) return false;
    return ledger_.Overdue(now, bound_, measureAllowance());
}

long SendBacklog::GraceMs() {
    if (!counted_) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(measureAllowance());
    return static_cast<long>(ms.count()) + 1;
}
