// nethost peer: a plain TCP server standing for a peer server of the links. It reports every connection and every
// framed packet it receives, and with "--echo 1" sends each packet back.
//   --port N   the port on 127.0.0.1 (0 or none: any free port; the ready line names it)
//   --echo 1   echo packets
//   --reply-route R   echo packets with the route code R (a data server answering the login server with 64)
// Events: "ready port=N", "conn id=N", "packet conn=N cmd=C net=X size=S route=R", "framing conn=N size=S",
// "closed conn=N".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "common/packetstream.h"
#include "nethost.h"

namespace nethost {

namespace {

struct PeerConn {
    int m_Id;
    CUtlBuffer m_Stream{0, 0, false};
};

void SendAll(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace

int RunPeer(const CArgs& args) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(args.Number("port")));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 64) != 0) {
        perror("nethost peer: listen");
        return 1;
    }
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int replyRoute = static_cast<int>(args.Number("reply-route"));
    const bool echo = args.Number("echo") != 0 || replyRoute != 0;

    std::atomic<bool> running{true};
    std::thread loop([&] {
        std::map<int, PeerConn> conns;  // by descriptor
        int nextId = 0;
        std::vector<char> buffer(1 << 16);
        while (running) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const auto& [fd, conn] : conns) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    conns[fd].m_Id = nextId++;
                    Emit("conn id=%d", conns[fd].m_Id);
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const int fd = fds[i].fd;
                PeerConn& conn = conns[fd];
                const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    Emit("closed conn=%d", conn.m_Id);
                    close(fd);
                    conns.erase(fd);
                    continue;
                }
                conn.m_Stream.Put(buffer.data(), static_cast<int>(n));
                for (;;) {
                    const PacketFrame frame = PeekPacketFrame(conn.m_Stream);
                    if (frame.m_Status == PacketFrame::kNeedMore) break;
                    if (frame.m_Status == PacketFrame::kBadSize) {
                        Emit("framing conn=%d size=%d", conn.m_Id, frame.m_Size);
                        ResetPacketStream(conn.m_Stream);
                        break;
                    }
                    const auto* header = static_cast<const PACK_HEADER*>(conn.m_Stream.PeekGet());
                    Emit("packet conn=%d cmd=%u net=%u size=%d route=%u", conn.m_Id, header->Command(),
                         header->NetID(), frame.m_Size, header->RouteCode());
                    if (echo) {
                        PACKET_COMMAND reply;
                        memcpy(&reply, header, static_cast<size_t>(frame.m_Size));
                        if (replyRoute != 0) reply.m_Header.SetRoute(static_cast<uint8_t>(replyRoute * 2));
                        SendAll(fd, &reply, static_cast<size_t>(frame.m_Size));
                    }
                    conn.m_Stream.SeekGet(CUtlBuffer::SEEK_CURRENT, frame.m_Size);
                }
                FinishPackets(conn.m_Stream);
            }
        }
        for (const auto& [fd, conn] : conns) close(fd);
    });
    Emit("ready port=%d", ntohs(address.sin_port));
    WaitForStop();
    running = false;
    loop.join();
    close(listener);
    return 0;
}

}  // namespace nethost
