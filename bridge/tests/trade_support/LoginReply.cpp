/*
 * Builds a login reply as a PB1503 header followed by one PB1503_Account for each row, copying the
 * raw bytes of the structs, so the body has their memory layout.
 */
#include "LoginReply.h"

#include <algorithm>
#include <cstring>

#include "Packet.h"
#include "RecordLayout.h"

namespace tradetest {

std::string LoginReply(const std::string& id, char login_type, const std::vector<AccountRow>& rows,
                       uint16_t code, int count) {
    PB1503 h;
    // Header bytes that are not set below go out as blanks instead of leftover stack content.
    std::memset(&h, ' ', sizeof h);
    h.code = code;
    ZlPutText(h.id, sizeof h.id, id);
    h.login_type = login_type;
    // The count may contradict the rows on purpose: count 5 with two rows announces 5 but appends
    // 2.
    h.count = static_cast<int16_t>(count >= 0 ? count : static_cast<int>(rows.size()));
    std::string body(reinterpret_cast<const char*>(&h), sizeof h);
    for (const AccountRow& r : rows) {
        PB1503_Account a;
        ZlPutText(a.broker_id, sizeof a.broker_id, r.broker);
        ZlPutText(a.account, sizeof a.account, r.account);
        a.account_flag = r.flag;
        a.ac_class = r.ac_class;
        a.is_casign = r.is_casign;
        a.internal_order = r.internal_order;
        std::memset(a.internal_ip, 0, sizeof a.internal_ip);
        // Longer patterns are cut to the field's size.
        std::memcpy(a.internal_ip, r.internal_ip.data(), std::min(r.internal_ip.size(), sizeof a.internal_ip));
        ZlPutText(a.ib, sizeof a.ib, r.ib);
        ZlPutText(a.trader, sizeof a.trader, r.trader);
        ZlPutText(a.order_route, sizeof a.order_route, r.order_route);
        body.append(reinterpret_cast<const char*>(&a), sizeof a);
    }
    return body;
}

}  // namespace tradetest
