// What the push client's own sources share (PushClient.cpp, PushClientReceive.cpp); not part of its interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "PushClient.h"

namespace pushclient_detail {

// Largest read of the receive thread.
constexpr std::size_t kReadChunk = 2048;

// A console line of the transport: the text and a line end, flushed at once.
void console(const std::string& text);
// The same with the local time ("%02d:%02d:%02d.%03d") first.
void console_t(const char* text);

}  // namespace pushclient_detail

// The receive thread of one connection.
struct PushClient::ReceiveWorker {
    std::string host;  // the server of this connection, as Init last gave it before Connect
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> done{false};
};
