// The status values the trade object reports to its listener: the push client's connection statuses and the
// login's own two.
#pragma once

#include <cstdint>

#include "PushInterface.h"

enum EnumStatus : int32_t {
    cs_disconnect = ps_disconnect,        // connection closed
    cs_connect_fail = ps_connect_fail,    // the TCP connection failed
    cs_connecting = ps_connecting,        // connection attempt begins
    cs_connected = ps_connected,          // the server's key packet has arrived; the connection is ready
    cs_logon_ready = 4,                   // login accepted
    cs_logon_fail = 5,                    // login refused, or a login that could not be sent
    cs_subscribe = ps_subscribe,          // subscribe answer received
    cs_unsubscribe = ps_unsubscribe,      // unsubscribe answer received
    cs_heartbeat = ps_heartbeat,          // heartbeat reply received
    cs_ack_requestid = ps_ack_requestid,  // request-id acknowledgement received
    cs_none = ps_none                     // never connected; initial state, never reported
};

// The listener's status for a connection status of the push client (the same number).
inline EnumStatus SessionStatusOf(PushStatus status) { return static_cast<EnumStatus>(status); }
