// CHobrin's receive side: the receive thread, the reassembly of the stream into packets and the commands that the
// connection answers by itself.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "client/chobrin.h"
#include "client_socket.h"
#include "engine/spew.h"
#include "platform/clock.h"

namespace {

// The login server's tick: the drift at the latest tick and the tick itself. Process-wide, as every client of the
// process talks to the same login server.
std::atomic<int32_t> g_TickDrift{0};
std::atomic<uint32_t> g_LastTick{0};

// The socket of the receive thread running on this thread (none on other threads). Once it is closed - a hook called
// DisConnect, perhaps ClientConnect again - the rest of the bytes received belong to a connection that is gone.
thread_local hobrin::CClientSocket* t_pRecvSocket = nullptr;

// now - stamp in milliseconds, less offset, from a stamp we sent ourselves. The wire stamps are the low 32 bits of
// the millisecond clock, so the difference is taken modulo 2^32; a stamp from the future or an answer faster than
// the offset gives 0 rather than a wrapped figure of about 49 days.
uint32_t RoundTrip(int32_t stamp, int32_t offset) {
    const auto elapsed = static_cast<int32_t>(timeGetTime() - static_cast<uint32_t>(stamp));
    const int64_t value = int64_t{elapsed} - offset;
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

bool IsOwnSocketClosed() {
    return t_pRecvSocket != nullptr && t_pRecvSocket->Closed();
}

}  // namespace

extern "C" HOBRIN_API int32_t GetTime1() {
    return g_TickDrift.load();
}

uint32_t CHobrin::recvThread(void* client) {
    auto* self = static_cast<CHobrin*>(client);
    self->RecvLoop(self->CurrentSocket());
    return 0;
}

void CHobrin::RecvLoop(const std::shared_ptr<hobrin::CClientSocket>& socket) {
    if (!socket) return;
    t_pRecvSocket = socket.get();
    char buffer[8192];
    while (m_bReceiving.load() && !socket->Closed()) {
        int error = 0;
        const auto ready = socket->Wait(false, 500 * 1000, &error);
        if (ready == hobrin::CClientSocket::kClosed) break;
        if (ready == hobrin::CClientSocket::kTimeout) continue;
        if (ready == hobrin::CClientSocket::kError) {
            SpewLog("WsaRecv select Error %d", error);
            OrvelBreak();
            t_pRecvSocket = nullptr;
            return;
        }
        const int fd = socket->Enter();
        if (fd < 0) break;
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        error = errno;
        socket->Leave();
        if (received < 0) {
            if (error == EINTR) continue;
            SpewLog("WsaRecv wsarecv Error %d", error);
            if (error == EAGAIN || error == EWOULDBLOCK) continue;
            OrvelBreak();
            break;
        }
        if (received == 0) {
            OrvelBreak();  // the peer closed the connection
            break;
        }
        DisPackSendHead(buffer, static_cast<int>(received));
    }
    t_pRecvSocket = nullptr;
    OnClose();
}

void CHobrin::DisPackSendHead(const char* bytes, int count) {
    CUtlBuffer& stream = m_RecvStream;
    stream.Put(bytes, count);
    while (stream.TellPut() - stream.TellGet() >= kPackHeaderSize) {
        const auto* header = static_cast<const PACK_HEADER*>(stream.PeekGet());
        const int size = header->PackSize();
        // A size outside 24..2072 cannot be a packet: the stream has lost its framing. It is refused as soon as the
        // header is here; waiting for the bytes of a size that is refused anyway would only grow the buffer.
        if (size < kPackHeaderSize || size > kMaxPacketSize) {
            stream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
            stream.SeekPut(CUtlBuffer::SEEK_HEAD, 0);
            SpewLog(" reset buffer Recv error packsize %d bufsize", size);
            return;
        }
        if (stream.TellPut() - stream.TellGet() < size) break;

        PACKET_COMMAND packet;
        InitPackHeader(&packet.m_Header);
        stream.Get(&packet, size);
        m_times.fetch_add(1);
        m_size.fetch_add(static_cast<uint32_t>(size));
        DisPackGameHead(reinterpret_cast<char*>(&packet), size);
        if (IsOwnSocketClosed()) return;  // the stream may already serve a new connection
        if (stream.TellGet() == stream.TellPut()) break;
    }
    if (stream.TellGet() == stream.TellPut()) {
        stream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
        stream.SeekPut(CUtlBuffer::SEEK_HEAD, 0);
    } else if (stream.TellGet() > kMaxPacketSize || stream.TellGet() > stream.Size() / 2) {
        // A stream that always ends inside a packet is never empty; move the partial packet to the front so the
        // buffer does not grow by the whole traffic.
        const int rest = stream.TellPut() - stream.TellGet();
        std::memmove(stream.Base(), stream.PeekGet(), static_cast<size_t>(rest));
        stream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
        stream.SeekPut(CUtlBuffer::SEEK_HEAD, rest);
    }
}

void CHobrin::DisPackGameHead(char* packet, int size) {
    const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
    const int route = header->RouteCode();
    const int command = header->Command();
    const char* format = GetCmdFormat(command);
    // The connection acts on its own commands only when their parameters read cleanly; the packet still reaches
    // OnMsg where it would have.
    if (route == 36 && command == 5000) {
        int32_t netID = 0;
        if (GetParam(header, format, &netID)) {
            m_NetID.store(netID);
            if (netID == 0) {
                ConnectMax();
                DisConnect();
                return;
            }
            if (netID == 1) {
                SystemSever();
                DisConnect();
                return;
            }
        }
    } else if (route == 36 && command == 5004) {
        int32_t tick = 0;
        if (GetParam(header, format, &tick)) {
            const uint32_t last = g_LastTick.load();
            if (last != 0) {
                g_TickDrift.store(static_cast<int32_t>(static_cast<uint32_t>(tick) - last - 1000u));
            }
            g_LastTick.store(static_cast<uint32_t>(tick));
        }
    } else if (route == 36 && command == 5005) {
        uint8_t accepted = 0;
        if (GetParam(header, format, &accepted) && accepted == 0) {
            VersionError();
            DisConnect();
            return;
        }
    } else if (route == 36 && command == 5100) {
        int32_t netID = 0, one = 0, stamp = 0;
        if (GetParam(header, format, &netID, &one, &stamp)) m_TimeOut.store(RoundTrip(stamp, 1000));
    } else if (route == 126 && command == 42001) {
        int32_t netID = 0, one = 0, stamp = 0;
        if (GetParam(header, format, &netID, &one, &stamp)) m_SceneTime.store(RoundTrip(stamp, 0));
        return;
    } else if (route == 64 && command == 25046) {
        DisConnect();
        OrvelBreak();
    } else if (route == 64 && command == 29001) {
        int32_t netID = 0, one = 0, stamp = 0;
        if (GetParam(header, format, &netID, &one, &stamp)) m_DataTime.store(RoundTrip(stamp, 0));
    }
    OnMsg(packet, size);
}
