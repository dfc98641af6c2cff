// A push-server simulator that stops reading: at the first packet of a given data type its reader sends the
// given packets (in order, until one cannot be written) and then reads nothing more until released, so the
// client's sends fill the socket buffers and block. The gate is shared with the hook: the simulator's reader
// may still run it after a test body ends.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PushClient.h"
#include "PushSim.h"

namespace tradetest {

class ServerStall {
public:
    using Packets = std::vector<std::pair<uint16_t, std::string>>;

    ServerStall(pushsim::Server& sim, uint16_t on_type, Packets packets = Packets())
        : gate_(std::make_shared<Gate>()) {
        auto gate = gate_;
        sim.SetHook([gate, on_type, packets](pushsim::Server& srv, const pushsim::Packet& p) {
            if (p.data_type != on_type) return;
            for (const auto& pk : packets) {
                if (!srv.SendPacket(pk.first, pk.second, 0, p.conn)) break;  // the client has closed
            }
            std::unique_lock<std::mutex> lk(gate->mu);
            gate->stalled = true;
            gate->cv.notify_all();
            gate->cv.wait(lk, [&] { return gate->release; });
        });
    }
    ~ServerStall() { Release(); }
    ServerStall(const ServerStall&) = delete;
    ServerStall& operator=(const ServerStall&) = delete;

    void Release() {
        {
            std::lock_guard<std::mutex> lk(gate_->mu);
            gate_->release = true;
        }
        gate_->cv.notify_all();
    }
    bool WaitStalled(std::chrono::milliseconds t = std::chrono::milliseconds(3000)) {
        std::unique_lock<std::mutex> lk(gate_->mu);
        return gate_->cv.wait_for(lk, t, [&] { return gate_->stalled; });
    }

private:
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool stalled = false;
        bool release = false;
    };
    std::shared_ptr<Gate> gate_;
};

// Shrinks the send buffer of a connected client's socket, so that a server that stops reading blocks the
// client's sends after a few packets instead of megabytes. True when the socket took it.
inline bool ShrinkSendBuffer(PushClient& client, int bytes = 4096) {
    struct SocketOf : PushClient {
        static int Get(PushClient& c) { return c.*(&SocketOf::_sock_num); }
    };
    return ::setsockopt(SocketOf::Get(client), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

}  // namespace tradetest
