// Connection and session status values that the push client and the objects built on it report.
#pragma once

#include <cstdint>

// Connection and login status: the value passed to the status notifications.
enum EnumStatus : int32_t {
    cs_disconnect = 0,     // connection closed
    cs_connect_fail = 1,   // the TCP connection failed
    cs_connecting = 2,     // connection attempt begins
    cs_connected = 3,      // the server's key packet has arrived; the connection is ready
    cs_logon_ready = 4,    // login accepted (reported by a client built on the push client)
    cs_logon_fail = 5,     // login refused (reported by a client built on the push client)
    cs_subscribe = 6,      // subscribe answer received
    cs_unsubscribe = 7,    // unsubscribe answer received
    cs_heartbeat = 8,      // heartbeat reply received
    cs_ack_requestid = 9,  // request-id acknowledgement received
    cs_none = 10           // never connected; initial state, never reported
};
