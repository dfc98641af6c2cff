// Connection status values and the listener through which a trade object reports upwards.
//
// Change log (other code builds against this header; announce every change here):
//   - first version.
#pragma once

#include <cstdint>

// Connection and login status: the value passed to the status notifications.
enum EnumStatus : int32_t {
    cs_disconnect = 0,     // connection closed
    cs_connect_fail = 1,   // the TCP connection failed
    cs_connecting = 2,     // connection attempt begins
    cs_connected = 3,      // the server's key packet has arrived; the connection is ready
    cs_logon_ready = 4,    // login accepted (reported by the trade object)
    cs_logon_fail = 5,     // login refused (reported by the trade object)
    cs_subscribe = 6,      // subscribe answer received
    cs_unsubscribe = 7,    // unsubscribe answer received
    cs_heartbeat = 8,      // heartbeat reply received
    cs_ack_requestid = 9,  // request-id acknowledgement received
    cs_none = 10           // never connected; initial state, never reported
};

// Implemented by the adapter; the trade object keeps one pointer to it and neither owns nor frees it.
// No data members; the destructor is deliberately not virtual (protected so nobody deletes through it).
class DataListener {
public:
    // data: NUL-terminated copy of the packet body, valid only during the call.
    virtual void OnData(void* sender, unsigned short data_type, char* data) = 0;
    // info: null or status-specific bytes, valid only during the call.
    virtual void OnStatus(void* sender, EnumStatus status, char* info) = 0;

protected:
    ~DataListener() = default;
};
