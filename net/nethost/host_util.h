// Small helpers of the nethost modes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/mainserver.h"
#include "loopback.h"
#include "nethost.h"

namespace nethost {

// Waits until the server core's main thread has made the listener, then writes "ready port=N". False when it never
// came.
inline bool EmitReadyWhenListening(CMainServer* server) {
    for (int i = 0; i < 500; ++i) {
        if (const uint16_t port = server->GetListenPort(0)) {
            Emit("ready port=%u", port);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The --port of a server mode, or a free loopback port.
inline int ServerPort(const CArgs& args) {
    return static_cast<int>(args.Has("port") ? args.Number("port") : FreeLoopbackPort());
}

}  // namespace nethost
