// The chat server front: registrations of the login servers and users, and the routing by route code.
#include "common/chatserver.h"

#include <cstdio>
#include <cstring>

#include "crashreport.h"
#include "engine/logwriter.h"
#include "engine/spew.h"
#include "front_texts.h"
#include "peerallow.h"

namespace {

constexpr int kUserTables = 5;
constexpr int kUserTableSize = 20000;

// The table entry is the socket number itself, widened to pointer size, and is not an address to
// follow. OrvelRemove finds entries by comparing this value, so storing and searching must both go
// through this helper.
void* SocketValue(uint32_t socket) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(socket));
}

}  // namespace

// ---- CChatNetBase ----------------------------------------------------------------------------------------------------

DEFINE_CLASS_RECORD(CChatNetBase, COrvel);

CChatNetBase::CChatNetBase() = default;

CChatNetBase::~CChatNetBase() {
    Release();
}

unsigned long CChatNetBase::InitNetBase() {
    const unsigned long result = COrvel::InitNetBase();
    m_UserTable.InitArray(kUserTables, kUserTableSize);
    m_UserTable2.InitArray(kUserTables, kUserTableSize);
    return result;
}

// The peer's address is checked before the base class sees the connection, and a refused one
// leaves by OrvelRemove. Both outcomes return 0, so the caller cannot tell them apart.
unsigned long CChatNetBase::OrvelAccetp(uint32_t socket) {
    if (m_pMainModel && !CheckPeerAtAccept(m_pMainModel->AllowedPeers(), "CChatNetBase", GetSocketIP(socket), socket)) {
        OrvelRemove(socket);
        return 0;
    }
    COrvel::OrvelAccetp(socket);
    return 0;
}

// One read can complete several packets or none, so the queue is drained until TakePacket gives
// null. Each packet is freed right after ProcessMsg, which therefore must not keep the pointer.
unsigned long CChatNetBase::OrvelRecv(uint32_t socket, const char* data, uint32_t length) {
    const unsigned long result = COrvel::OrvelRecv(socket, data, length);
    while (PACKET_COMMAND* packet = TakePacket()) {
        ProcessMsg(packet->m_Header.NetID(), reinterpret_cast<char*>(packet), packet->m_Header.PackSize(), socket);
        g_FreePacket(packet);
    }
    return result;
}

// Registrations are noted here and then still forwarded to the main model like other packets. A
// 52000 whose parameters do not parse stops here with 0, while a 52003 is forwarded even when its
// index was not accepted.
int CChatNetBase::ProcessMsg(uint32_t netID, char* packet, uint32_t size, uint32_t socket) {
    const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
    switch (header->Command()) {
        case 52000: {
            int32_t a = 0, b = 0, chatID = 0, d = 0, e = 0;
            uint16_t w = 0;
            char s1[kMaxPacketParams] = {}, s2[kMaxPacketParams] = {};
            if (!GetParam(header, "%d%d%d%d%d%w%s%s", &a, &b, &chatID, &d, &e, &w, s1, s2)) return 0;
            // Files the id under the connection it arrived on, which is how OrvelRemove later
            // finds it again.
            m_UserTable.SetID(static_cast<uint32_t>(chatID), SocketValue(socket));
            break;
        }
        case 52003: {
            int32_t index = -1;
            if (GetParam(header, "%d", &index)) {
                // A net id names its login server in four bits: a larger index could never be answered.
                if (index >= 0 && index < kLoginServers) {
                    // The latest registration wins: a login server that comes back on a new socket
                    // overwrites its old entry.
                    m_LoginSockets[index] = socket;
                } else if (index >= 0 && index < 256) {
                    SpewLog("CChatNetBase: login server index %d cannot be reached by net id, registration refused",
                            index);
                }
            }
            break;
        }
        default:
            if (size == 0) {
                printf("CMainServer::ProcessMsg size = 0;\n");
                return 0;
            }
            break;
    }
    return m_pMainModel ? m_pMainModel->SendMessageA(static_cast<int32_t>(netID), packet, size) : 0;
}

// Stamps the net id into the caller's packet, then picks the login server from bits 16 to 19:
// 0x00120007 shifts to 0x12, and the mask leaves index 2. A socket of 0 means nobody is registered
// there, and nothing is sent.
int CChatNetBase::UpSendPack(uint32_t netID, char* packet, uint32_t size) {
    if (size == 0 || packet == nullptr) return 0;
    reinterpret_cast<PACK_HEADER*>(packet)->SetNetID(netID);
    const uint32_t socket = m_LoginSockets[(netID >> 16) & 0xF].load();
    if (socket == 0) return 0;
    return static_cast<int>(OrvelSend(socket, packet, size));
}

unsigned long CChatNetBase::OrvelBreak(uint32_t socket) {
    if (m_pMainModel) m_pMainModel->OrvelBreak(0);
    OrvelRemove(socket);
    return COrvel::OrvelBreak(socket);
}

unsigned long CChatNetBase::OrvelRemove(uint32_t socket) {
    // The handle may be given to another connection later: it must not inherit this one's registrations.
    for (std::atomic<uint32_t>& entry : m_LoginSockets) {
        // The entry is cleared only if it still holds this socket, so a newer registration
        // survives the old connection's end. A failed exchange overwrites expected with the
        // entry's value, hence a fresh copy for each entry.
        uint32_t expected = socket;
        entry.compare_exchange_strong(expected, 0);
    }
    if (m_UserTable.GetTableSize() > 0) {
        // One connection may have registered several ids, so the search repeats until Find returns
        // a negative value.
        for (long id; (id = m_UserTable.Find(SocketValue(socket))) >= 0;)
            m_UserTable.DeleteID(static_cast<uint32_t>(id), SocketValue(socket));
    }
    return COrvel::OrvelRemove(socket);
}

// CChatSer::Release and the destructor both come here; the flag turns the second call into a
// no-op.
void CChatNetBase::Release() {
    if (m_BaseReleased) return;
    m_BaseReleased = true;
    m_UserTable.Release();
    COrvel::Release();
}

uint32_t CChatNetBase::GetLoginSocket(int index) const {
    return (index >= 0 && index < kLoginServers) ? m_LoginSockets[index].load() : 0;
}

// ---- CChatSer --------------------------------------------------------------------------------------------------------

DEFINE_CLASS_RECORD(CChatSer, CServerClass);

CChatSer::CChatSer() : m_pAllowed(std::make_unique<CPeerAllowList>()) {}

CChatSer::~CChatSer() {
    Release();
}

// m_LogStarted lets Release stop the log writer only if it was started here.
int CChatSer::InitServer() {
    // Linux sockets need no start-up (front_text::kSocketStartFailed is what a failure would print).
    m_LogStarted = true;
    StartLogWriter("Sprell_CS.log");
    return 0;
}

// The main model is set before the server starts, because accepting needs its peer list and
// ProcessMsg needs it as the target for packets.
int CChatSer::ServerStar() {
    InitServer();
    m_NetBase.SetMainModel(this);
    m_NetBase.InitNetBase();
    m_NetBase.SetServerPort(static_cast<uint16_t>(m_Port));
    m_NetBase.ServerStar();
    return 1;
}

uint32_t CChatSer::GameRecv(uint32_t, char*, uint32_t size) {
    return size;
}

// Route 33 returns what UpSendPack returns, which is 0 if no login server is registered. The other
// routes do nothing with the packet and return its full size. The net id is taken from the header,
// not from the first argument.
int32_t CChatSer::SendMessageA(int32_t, char* packet, uint32_t size) {
    if (packet == nullptr || size == 0) return 0;
    // The routing names itself in a crash report. The thread's first routing sets up Sprell's signal stack for the
    // thread's life under no name, so each call only swaps names instead of mapping a stack.
    static thread_local netcrash::CCrashGuard t_ThreadGuard(nullptr);
    netcrash::CCrashGuard guard("chatser SendMessage");
    const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
    const uint32_t netID = header->NetID();
    switch (header->RouteCode()) {
        case 33:
            return m_NetBase.UpSendPack(netID, packet, size);
        case 42:
        case 47:
            return static_cast<int32_t>(GameRecv(netID, packet, size));
        default:
            return static_cast<int32_t>(size);
    }
}

uint32_t CChatSer::OrvelBreak(int32_t) {
    return 0;
}

int CChatSer::SendMessageToC(uint32_t netID, char* packet, uint32_t size) {
    return m_NetBase.UpSendPack(netID, packet, size);
}

// The net base is released before the log writer stops, so whatever it logs while closing comes
// before the stop.
void CChatSer::Release() {
    if (m_Released) return;
    m_Released = true;
    m_NetBase.Release();
    if (m_LogStarted) StopLogWriter();
}

// The port is only stored; ServerStar hands it to the net base, so it must be set before that
// call.
void CChatSer::SetPortA(int port) {
    m_Port = port;
}

// A null address is stored as an empty text, and one too long for the field is cut but still
// terminated.
void CChatSer::SetDBIp(const char* address) {
    snprintf(m_DBAddress, sizeof(m_DBAddress), "%s", address ? address : "");
}

void CChatSer::SetAllowedPeers(const char* serverListText) {
    m_pAllowed->Set(serverListText);
}
