// Order-sized data packets for the send-path tests: each some 300 bytes framed, naming its number, so that a
// test can tell which orders the server got, and in which order.
#pragma once

#include <chrono>
#include <string>

#include "PushClient.h"
#include "PushSim.h"

namespace orderpkt {

inline std::string OrderBody(int i) {
    std::string body = "order " + std::to_string(i) + " ";
    body.resize(280, 'o');
    return body;
}

// Sends order i as a data packet of type 7000 on topic "T": what SendFramed returns.
inline int Place(PushClient& c, int i) {
    const std::string body = OrderBody(i);
    return c.SendFramed("T", 1, 7000, 0, body.data(), body.size());
}

inline int OrderNumber(const pushsim::Packet& p) { return std::stoi(p.body.substr(6)); }

inline std::chrono::milliseconds Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

}  // namespace orderpkt
