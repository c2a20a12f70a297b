// The scene server front: registrations of the data and login servers, the scene ping and the routing.
#include "common/sceneserver.h"

#include <cstdio>

#include "engine/spew.h"
#include "front_texts.h"
#include "peerallow.h"

// ---- CSceneNetBase ---------------------------------------------------------------------------------------------------

DEFINE_CLASS_RECORD(CSceneNetBase, COrvel);

CSceneNetBase::CSceneNetBase() = default;

CSceneNetBase::~CSceneNetBase() {
    Release();
}

unsigned long CSceneNetBase::InitNetBase() {
    const unsigned long result = COrvel::InitNetBase();
    m_IDTable.CreateArray(kIDTableSize);
    return result;
}

unsigned long CSceneNetBase::OrvelAccetp(uint32_t socket) {
    // Checked before COrvel::OrvelAccetp, so a refused peer takes no receive buffer.
    if (m_pOwner && !CheckPeerAtAccept(m_pOwner->AllowedPeers(), "CSceneNetBase", GetSocketIP(socket), socket)) {
        OrvelRemove(socket);
        return 0;
    }
    COrvel::OrvelAccetp(socket);
    return 0;
}

unsigned long CSceneNetBase::OrvelRecv(uint32_t socket, const char* data, uint32_t length) {
    const unsigned long result = COrvel::OrvelRecv(socket, data, length);
    // One read may complete several packets or none. Each record taken must reach g_FreePacket
    // below; the breaks leave only the switch, so the record of a refused registration is freed
    // too.
    while (PACKET_COMMAND* packet = TakePacket()) {
        const PACK_HEADER* header = &packet->m_Header;
        int32_t value = 0;
        switch (header->Command()) {
            case 20023:  // the data server: the slot of this connection
                if (GetParam(header, "%d", &value)) m_DataSet.PutSocket(value, socket);
                break;
            case 52100:  // a login server: its id
                if (!GetParam(header, "%d", &value)) break;
                if (value >= 0 && value < kLoginServers) {
                    // The id is the index, so a login server that registers again under the same
                    // id replaces its earlier socket.
                    m_LoginSockets[value] = socket;
                } else {
                    SpewLog("CSceneNetBase: login server id %d cannot be reached by net id, registration refused",
                            value);
                }
                break;
            default:
                ProcessMsg(reinterpret_cast<char*>(packet), header->PackSize());
                break;
        }
        g_FreePacket(packet);
    }
    return result;
}

int CSceneNetBase::ProcessMsg(char* packet, uint32_t size) {
    const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
    switch (header->Command()) {
        case 45101: {
            int32_t netID = 0, kind = 0, stamp = 0;
            if (!GetParam(header, "%d%d%d", &netID, &kind, &stamp)) return 0;
            // The answer goes to the client named by the first parameter: only the asking client may be named.
            if (static_cast<uint32_t>(netID) != header->NetID()) {
                SpewLog("CSceneNetBase: 45101 for net id %u arrived with net id %u, dropped",
                        static_cast<uint32_t>(netID), header->NetID());
                return 0;
            }
            PACKET_COMMAND answer;
            InitPackHeader(&answer.m_Header, 0xFC);
            // The three values go back unchanged; netID is also what SendMessageA uses to choose
            // the login server.
            SetParam(&answer.m_Header, 42001, "%d%d%d", netID, kind, stamp);
            return m_pOwner ? m_pOwner->SendMessageA(netID, reinterpret_cast<char*>(&answer),
                                                     answer.m_Header.PackSize())
                            : 0;
        }
        case 20021:
        case 20022:
            return 0;
        default:
            return m_pOwner ? m_pOwner->SendMessageA(0, packet, size) : 0;
    }
}

unsigned long CSceneNetBase::OrvelBreak(uint32_t socket) {
    COrvel::OrvelBreak(socket);
    // A break removes the connection as well, which clears its registrations through the override
    // below.
    OrvelRemove(socket);
    return 0;
}

unsigned long CSceneNetBase::OrvelRemove(uint32_t socket) {
    // The handle may be given to another connection later: it must not inherit this one's registrations.
    for (int slot = 0; slot < CLinkSockets::kSlots; ++slot)
        if (m_DataSet.GetSocket(slot) == socket) m_DataSet.PutSocket(slot, 0);
    for (std::atomic<uint32_t>& entry : m_LoginSockets) {
        // A failed exchange overwrites expected with the value it found, so each entry needs a
        // fresh copy. The exchange clears an entry only while it still holds this socket: if login
        // server 3 has registered again on socket 12, removing its old socket 9 leaves 12 in
        // place.
        uint32_t expected = socket;
        entry.compare_exchange_strong(expected, 0);
    }
    // Comes last, so that the registrations are gone before the base lets go of the connection.
    return COrvel::OrvelRemove(socket);
}

void CSceneNetBase::Release() {
    if (m_BaseReleased) return;
    // Kept apart from the flag COrvel::Release tests, so that a call by the owner and the later
    // one from the destructor delete the table once.
    m_BaseReleased = true;
    COrvel::Release();
    // Deleted only after COrvel::Release has joined the core's threads.
    m_IDTable.DeleteArray();
}

// Returns 0 both for an id out of range and for a login server that is not registered;
// SendMessageA sends nothing then.
uint32_t CSceneNetBase::GetLoginSocket(int loginID) const {
    return (loginID >= 0 && loginID < kLoginServers) ? m_LoginSockets[loginID].load() : 0;
}

// ---- CSceneClass -----------------------------------------------------------------------------------------------------

DEFINE_CLASS_RECORD(CSceneClass, CServerClass);

CSceneClass::CSceneClass() : m_pAllowed(std::make_unique<CPeerAllowList>()) {}

CSceneClass::~CSceneClass() {
    Release();
}

int CSceneClass::InitSock() {
    // Linux sockets need no start-up; "Error:Inition WSAStarup!\n" is what a failure would print.
    return 1;
}

int CSceneClass::InitServer() {
    return 0;
}

int CSceneClass::ServerStar() {
    if (InitServer() != 0) {
        printf("Error: Inition Server!\n");
        return 0;
    }
    // The owner must be set before ServerStar lets connections in: OrvelAccetp takes the peer list
    // from it and ProcessMsg routes through it.
    m_NetBase.SetOwner(this);
    m_NetBase.InitNetBase();
    m_NetBase.SetServerPort(static_cast<uint16_t>(m_Port));
    m_NetBase.ServerStar();
    printf("Scene Beging...\n");
    return 1;
}

uint32_t CSceneClass::GameRecv(uint32_t, char*, uint32_t) {
    return 0;
}

int32_t CSceneClass::SendMessageA(int32_t id, char* packet, uint32_t size) {
    if (packet == nullptr || size == 0) return -1;
    auto* header = reinterpret_cast<PACK_HEADER*>(packet);
    switch (header->RouteCode()) {
        case 35:
        case 40:
        case 43:
            return static_cast<int32_t>(GameRecv(static_cast<uint32_t>(id), packet, size));
        case 126: {
            header->SetNetID(static_cast<uint32_t>(id));
            // Bits 16 to 19 of the net id name the login server holding the client: 0x00030007
            // gives 3, so the packet goes to the socket registered under id 3.
            const uint32_t socket = m_NetBase.GetLoginSocket((id >> 16) & 0xF);
            return socket ? static_cast<int32_t>(m_NetBase.OrvelSend(socket, packet, size)) : 0;
        }
        default: {
            header->SetNetID(static_cast<uint32_t>(id));
            // With no data server registered the packet is dropped, and the result is 1 all the
            // same.
            if (const uint32_t socket = m_NetBase.GetDataSet()->NextSocket()) m_NetBase.OrvelSend(socket, packet, size);
            return 1;
        }
    }
}

void CSceneClass::Release() {
    if (m_Released) return;
    m_Released = true;
    printf("CScene Class Reaease ...\n");
    m_NetBase.Release();
}

// Replaces the whole list. Until the first call it is empty, which admits loopback peers only.
void CSceneClass::SetAllowedPeers(const char* serverListText) {
    m_pAllowed->Set(serverListText);
}
