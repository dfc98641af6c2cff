// Connection status values that the push client reports through its status notification.
#pragma once

#include <cstdint>

// The push client's connection status: the value passed to PushClient::OnStatus. Values 4 and 5 are left
// free for the statuses of the objects built on the push client.
enum PushStatus : int32_t {
    ps_disconnect = 0,     // connection closed
    ps_connect_fail = 1,   // the TCP connection failed
    ps_connecting = 2,     // connection attempt begins
    ps_connected = 3,      // the server's key packet has arrived; the connection is ready
    ps_subscribe = 6,      // subscribe answer received
    ps_unsubscribe = 7,    // unsubscribe answer received
    ps_heartbeat = 8,      // heartbeat reply received
    ps_ack_requestid = 9,  // request-id acknowledgement received
    ps_none = 10           // never connected; initial state, never reported
};
