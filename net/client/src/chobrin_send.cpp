// CHobrin's send side: the send queue, the send thread and the ping sender.
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/chobrin.h"
#include "client_socket.h"
#include "engine/spew.h"
#include "hobrin_internal.h"
#include "platform/clock.h"

namespace {

// The client whose ping sender runs on this thread, so that a hook releasing the client from there does not wait
// for itself.
thread_local const CHobrin* t_pPingClient = nullptr;

}  // namespace

int CHobrin::SendMsg(void* packet, int size) {
    if (!m_bConnected.load() || size <= 0 || packet == nullptr) return 1;
    auto* header = static_cast<PACK_HEADER*>(packet);
    // The send thread sends packSize bytes of the copy: a copy of any other size would be over-read or cut, and the
    // peer's framing lost.
    if (size < kPackHeaderSize || size > kMaxPacketSize || header->PackSize() != size) {
        SpewLog("SendMsg refused: size %d, packSize %d", size, size >= kPackHeaderSize ? header->PackSize() : -1);
        return 0;
    }
    header->SetTarget(static_cast<uint32_t>(m_SceneIndex.load()));
    header->SetNetID(static_cast<uint32_t>(m_NetID.load()));
    auto* copy = static_cast<PACKET_COMMAND*>(std::malloc(static_cast<size_t>(size)));
    if (copy == nullptr) {
        SpewLog("SendMsg out of memory: size %d", size);
        return 0;
    }
    std::memcpy(copy, packet, static_cast<size_t>(size));
    {
        plat::CriticalSectionLock lock(m_SendLock);
        m_SendQueue.AddToTail(copy);
    }
    hobrin::SendEvent().Set();
    return size;
}

void CHobrin::SendConnectMsg() {
    PACKET_COMMAND packet;
    InitPackHeader(&packet.m_Header, 0x5A);
    SetParam(&packet.m_Header, 15004, GetCmdFormat(15004), m_Version);
    SendMsg(&packet, packet.m_Header.PackSize());
}

PACKET_COMMAND* CHobrin::GetSendHeadMsg() {
    plat::CriticalSectionLock lock(m_SendLock);
    const int head = m_SendQueue.Head();
    if (head == m_SendQueue.InvalidIndex()) return nullptr;
    PACKET_COMMAND* packet = m_SendQueue[head];
    m_SendQueue.Remove(head);
    return packet;
}

uint32_t CHobrin::SendThread(void* client) {
    auto* self = static_cast<CHobrin*>(client);
    self->SendLoop(self->CurrentSocket());
    return 0;
}

void CHobrin::SendLoop(const std::shared_ptr<hobrin::CClientSocket>& socket) {
    if (!socket) return;
    // A packet that went out only in part (or not at all, the socket being full) stays here with its offset and goes
    // out before any other: the peer needs every packet whole and in order.
    PACKET_COMMAND* pending = nullptr;
    int sent = 0;
    while (m_bConnected.load() && !socket->Closed()) {
        if (pending != nullptr) {
            const auto ready = socket->Wait(true, 100 * 1000 * 1000, nullptr);
            if (ready == hobrin::CClientSocket::kClosed) break;
            if (ready == hobrin::CClientSocket::kTimeout) continue;
        } else {
            hobrin::SendEvent().Wait(100);
            hobrin::SendEvent().Reset();
        }
        while (m_bConnected.load()) {
            if (pending == nullptr) {
                pending = GetSendHeadMsg();
                sent = 0;
                if (pending == nullptr) break;
            }
            const int size = GetPacketSize(&pending->m_Header);
            const int fd = socket->Enter();
            if (fd < 0) break;
            const ssize_t n = ::send(fd, reinterpret_cast<const char*>(pending) + sent,
                                     static_cast<size_t>(size - sent), MSG_NOSIGNAL);
            const int error = errno;
            socket->Leave();
            if (n >= 0) {
                sent += static_cast<int>(n);
                if (sent < size) break;  // the rest when the socket can take it
                std::free(pending);
                pending = nullptr;
                continue;
            }
            if (error == EINTR) continue;
            SpewLog("Socket error %d", error);
            if (error == EAGAIN || error == EWOULDBLOCK) break;  // not a failure: sent again once writable
            std::free(pending);
            pending = nullptr;
            if (m_QuietFlag.load() != 1) OrvelBreak();
            break;
        }
    }
    std::free(pending);
}

uint32_t CHobrin::SendPing(void* client) {
    static_cast<CHobrin*>(client)->PingLoop();
    return 0;
}

void CHobrin::PingLoop() {
    m_PingThreads.fetch_add(1);
    t_pPingClient = this;
    while (!m_bReleased.load()) {
        const int32_t netID = m_NetID.load();
        if (m_PingFlag.load() != 0 && netID > 0) {
            const uint32_t stamp = timeGetTime();
            static const struct {
                uint16_t command;
                uint8_t route;
            } kPings[] = {{15100, 0x5A}, {45101, 0x46}, {34000, 0x58}};
            for (const auto& ping : kPings) {
                PACKET_COMMAND packet;
                InitPackHeader(&packet.m_Header, ping.route);
                SetParam(&packet.m_Header, ping.command, GetCmdFormat(ping.command), netID, 1,
                         static_cast<int32_t>(stamp));
                SendMsg(&packet, packet.m_Header.PackSize());
            }
        }
        m_ReleaseEvent.Wait(1000);
    }
    t_pPingClient = nullptr;
    m_PingThreads.fetch_sub(1);
}

void CHobrin::WaitForPingThreads() {
    const int own = t_pPingClient == this ? 1 : 0;
    while (m_PingThreads.load() > own) plat::SleepMs(1);
}
