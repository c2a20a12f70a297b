// The data server front: registrations of the login servers, the links to the scene servers with their keep-alive,
// and the routing by route code.
#include "common/dataserver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/tolvane.h"
#include "engine/logwriter.h"
#include "engine/spew.h"
#include "front_texts.h"
#include "peerallow.h"

namespace {

// Clears socket from every slot of set that holds it (a removed connection's handle may be given to another).
void ForgetSocket(CLinkSockets& set, uint32_t socket) {
    // The scan does not stop at the first match, because Register can file one socket under
    // several slots. Zero is the empty mark: SendDateToLogin sends nothing when NextSocket returns
    // 0.
    for (int slot = 0; slot < CLinkSockets::kSlots; ++slot)
        if (set.GetSocket(slot) == socket) set.PutSocket(slot, 0);
}

}  // namespace

// ---- CDataNetBase ----------------------------------------------------------------------------------------------------

DEFINE_CLASS_RECORD(CDataNetBase, COrvel);

CDataNetBase::CDataNetBase() = default;

CDataNetBase::~CDataNetBase() {
    Release();
}

// The peer check needs m_pOwner, so ServerStar sets the owner before it starts the base. A refused
// peer gives 0.
unsigned long CDataNetBase::OrvelAccetp(uint32_t socket) {
    if (m_pOwner && !CheckPeerAtAccept(m_pOwner->AllowedPeers(), "CDataNetBase", GetSocketIP(socket), socket)) {
        // No receive buffer is attached, so none of its bytes reaches a handler before the close.
        OrvelRemove(socket);
        return 0;
    }
    return COrvel::OrvelAccetp(socket);
}

// The base class takes the bytes in first, then packets are taken until TakePacket returns null,
// so one call may handle none or several. Command 2 files the sending socket as a login server's
// link, command 0 is dropped, and the rest go to the owner under the net id in their header.
unsigned long CDataNetBase::OrvelRecv(uint32_t socket, const char* data, uint32_t length) {
    const unsigned long result = COrvel::OrvelRecv(socket, data, length);
    while (PACKET_COMMAND* packet = TakePacket()) {
        ++m_RecvCount;
        const uint16_t command = packet->m_Header.Command();
        if (command == 2) {
            Register(socket, &packet->m_Header);
        } else if (command != 0 && m_pOwner) {
            m_pOwner->SendMessageA(static_cast<int32_t>(packet->m_Header.NetID()), reinterpret_cast<char*>(packet),
                                   packet->m_Header.PackSize());
        }
        // The packet is freed as soon as the owner returns, so a handler that needs its bytes
        // later must copy them.
        g_FreePacket(packet);
    }
    return result;
}

// One login server may register several sockets under different slot numbers; its set then has
// more than one for NextSocket to hand out. Unreadable parameters leave the sets as they were.
void CDataNetBase::Register(uint32_t socket, const PACK_HEADER* packet) {
    int32_t loginID = -1;
    uint8_t slot = 0;
    if (!GetParam(packet, "%d%b", &loginID, &slot)) return;
    // A net id names its login server in four bits: a larger id could register but never be answered.
    if (loginID < 0 || loginID >= kLoginSets) {
        SpewLog("CDataNetBase: login server id %d cannot be reached by net id, registration refused (socket %u)",
                loginID, socket);
        return;
    }
    m_LoginSets[loginID].PutSocket(slot, socket);
}

unsigned long CDataNetBase::OrvelBreak(uint32_t socket) {
    OrvelRemove(socket);
    return COrvel::OrvelBreak(socket);
}

// The sets are cleared before the base class removes the connection. In the other order, a new
// login server accepted on the same handle could lose its fresh registration.
unsigned long CDataNetBase::OrvelRemove(uint32_t socket) {
    for (CLinkSockets& set : m_LoginSets) ForgetSocket(set, socket);
    return COrvel::OrvelRemove(socket);
}

void CDataNetBase::Release() {
    // CDateServer::Release calls this and the destructor calls it again; the flag turns the second
    // call into a no-op.
    if (m_BaseReleased) return;
    m_BaseReleased = true;
    printf("~CDataNetBase \n");
    COrvel::Release();
}

CLinkSockets* CDataNetBase::GetLoginSet(int loginID) {
    return (loginID >= 0 && loginID < kLoginSets) ? &m_LoginSets[loginID] : nullptr;
}

// ---- CDateServer -----------------------------------------------------------------------------------------------------

DEFINE_CLASS_RECORD(CDateServer, CServerClass);

CDateServer::CDateServer() : m_pAllowed(std::make_unique<CPeerAllowList>()) {}

CDateServer::~CDateServer() {
    Release();
}

int CDateServer::InitSock() {
    // Linux sockets need no start-up; the failure text stays for the programs' logs.
    return 1;
}

int CDateServer::InitServer() {
    SetServerType(1);
    // Release stops the log writer only when this flag is set, so an object that was destroyed
    // without being started leaves the writer alone.
    m_LogStarted = true;
    StartLogWriter("Sprell_dataserver.log");
    return 0;
}

// Owners are set before any link is dialled or accepted, since arriving packets are handed to
// them. The scene links come before the login side, so the scene table is filled when the first
// login packet needs a route. Success is 1 here but 0 from InitServer.
int CDateServer::ServerStar() {
    if (InitServer() != 0) {
        printf("%s", front_text::kDataServerStartFailed);
        return 0;
    }
    m_Client.SetOwner(this);
    m_NetBase.SetOwner(this);
    ConnectServer();
    SetServerType(1);
    m_NetBase.InitNetBase();
    m_NetBase.SetServerPort(static_cast<uint16_t>(m_Port));
    m_NetBase.ServerStar();
    return 1;
}

// Numbers start at 1 because CIDTable refuses id 0. A failed dial still gets a set and a number,
// which keeps later scenes in place: if the second of three dials fails, the third scene is still
// number 3.
int CDateServer::ConnectServer() {
    int number = 1;
    for (int index = 0; index < m_ServerList.Count(); ++index) {
        SERVER* server = m_ServerList.Get(index);
        if (server == nullptr) {
            SpewLog("SERVER *pServer = m_ServerList[index] error.");
            continue;
        }
        auto set = std::make_unique<CLinkSockets>();
        const int socket = m_Client.ConnectServer(server->szHost, server->Port, set.get());
        if (socket != 0) {
            set->PutSocket(0, static_cast<uint32_t>(socket));
            PACKET_COMMAND registration;
            MakeControlPacket(&registration, 20023, 0x56, 0);
            const int size = registration.m_Header.PackSize();
            m_Client.SendData(static_cast<uint32_t>(socket), reinterpret_cast<char*>(&registration), size);
            m_Client.SaveRegisterPacket(static_cast<uint32_t>(socket), reinterpret_cast<char*>(&registration), size);
        } else {
            SpewLog("sock = m_client.ConnectServer( pServer->szHost,pServer->Port,pNet)");
        }
        server->socket = static_cast<uint32_t>(socket);
        // The table holds a bare pointer while m_SceneSets owns the set, so the pointer must be
        // read before the move. Growth of the vector moves only the owners; the sets stay where
        // they are.
        m_SceneTable.SetID(static_cast<uint32_t>(number), set.get());
        m_SceneSets.push_back(std::move(set));
        ++number;
    }
    m_Client.Start();
    // SSLiving tests this flag before each pass and its thread ends on 0, so CreateSSLiving
    // belongs after this step.
    m_LivingReady = 1;
    return 0;
}

uint32_t CDateServer::GameRecv(uint32_t, char*, uint32_t size) {
    return size;
}

// Chooses the way by route code: 35 goes to the scene named by the header's target, 43 to the
// scene derived from the sender's id, 64 and 126 back to a login server. An unknown code gives -1,
// an empty packet 0.
int32_t CDateServer::SendMessageA(int32_t id, char* packet, uint32_t size) {
    if (packet == nullptr || size == 0) return 0;
    const auto* header = reinterpret_cast<PACK_HEADER*>(packet);
    switch (header->RouteCode()) {
        case 35:
            return static_cast<int32_t>(SendDatetoScene(static_cast<int32_t>(header->Target()), packet, size));
        case 41:
        case 44:
        case 94:
            return static_cast<int32_t>(GameRecv(static_cast<uint32_t>(id), packet, size));
        case 43:
            return static_cast<int32_t>(SendDatetoScene(id, packet, size));
        case 64:
        case 126:
            return static_cast<int32_t>(SendDateToLogin(id, packet, size));
        default:
            return -1;
    }
}

// Bits 16 to 19 of the net id pick the login server. The login front makes 0x120005 for server 2,
// index 5; shifted this is 0x12, and the mask leaves 2. The id is written into the caller's own
// buffer, so the packet is changed even if the send fails.
uint32_t CDateServer::SendDateToLogin(int32_t netID, char* packet, uint32_t size) {
    if (netID < 0 || packet == nullptr) return 0;
    CLinkSockets* set = m_NetBase.GetLoginSet((netID >> 16) & 0xF);
    const uint32_t socket = set ? set->NextSocket() : 0;
    if (socket == 0) return 0;
    reinterpret_cast<PACK_HEADER*>(packet)->SetNetID(static_cast<uint32_t>(netID));
    return static_cast<uint32_t>(m_NetBase.OrvelSend(socket, packet, size));
}

// Clients are connected to the login front, so the way to a client is the link of its login
// server.
uint32_t CDateServer::SendDateToClient(int32_t netID, char* packet, uint32_t size) {
    return SendDateToLogin(netID, packet, size);
}

CLinkSockets* CDateServer::GetSceneSet(int number) {
    return number > 0 ? static_cast<CLinkSockets*>(m_SceneTable.GetID(static_cast<uint32_t>(number))) : nullptr;
}

// A negative index means all scenes. Others wrap around the list: with three entries, index 7
// gives 7 % 3 + 1 = scene 2. A given net id therefore keeps its scene as long as the entry count
// stays the same.
uint32_t CDateServer::SendDatetoScene(int32_t index, char* packet, uint32_t size) {
    if (index < 0) return SendDateToAllScene(packet, size);
    const int entries = m_ServerList.Count();
    if (entries == 0) return 0;  // no scene to number
    CLinkSockets* set = GetSceneSet(index % entries + 1);
    if (set == nullptr) return 0;
    return static_cast<uint32_t>(m_Client.SendData(set->NextSocket(), packet, static_cast<int>(size)));
}

uint32_t CDateServer::SendDateToAllScene(char* packet, uint32_t size) {
    // Through each scene's set rather than the socket of its first dial: a reconnected link has a new socket.
    for (const std::unique_ptr<CLinkSockets>& set : m_SceneSets) {
        const uint32_t socket = set->NextSocket();
        if (socket != 0) m_Client.SendData(socket, packet, static_cast<int>(size));
    }
    // The size is returned even if no scene had a live socket, so it does not prove delivery.
    return size;
}

// Entries must be added before ConnectServer, which dials and numbers only what the list holds at
// that time.
void CDateServer::ParseSceneString(int32_t id, const char* host, int32_t port, const char* text) {
    // The table is made once: making it per entry would drop the earlier entries' numbers.
    if (m_SceneTable.MemorySize() == 0) m_SceneTable.CreateArray(kSceneTableSize);
    m_ServerList.Add(id, host, port, text);
}

void CDateServer::KeepAlivePass() {
    PACKET_COMMAND keepAlive;
    MakeControlPacket(&keepAlive, 20048, 0x5E, 0);
    char* bytes = reinterpret_cast<char*>(&keepAlive);
    const uint32_t size = keepAlive.m_Header.PackSize();
    const int entries = m_ServerList.Count();
    for (int index = 0; index < entries; ++index) {
        const SERVER* server = m_ServerList.Get(index);
        // The scene index is the number before the first '-' of the entry's text.
        char field[50] = {};
        const char* dash = strchr(server->text, '-');
        const size_t length = dash ? static_cast<size_t>(dash - server->text) : strlen(server->text);
        // At most 49 bytes are copied, so the last byte of the zeroed field stays as the
        // terminator strtoul needs.
        memcpy(field, server->text, length < 49 ? length : 49);
        // Text without leading digits gives 0, which leads to scene 1. The cut at the dash rules
        // out a minus sign, so a negative number comes only from a large value: 4294967295 turns
        // into -1 and addresses all scenes.
        const auto number = static_cast<int32_t>(strtoul(field, nullptr, 10));
        if (number < 0) {
            SendDateToAllScene(bytes, size);
        } else if (CLinkSockets* set = GetSceneSet(number % entries + 1)) {
            m_Client.SendData(set->NextSocket(), bytes, static_cast<int>(size));
        }
    }
}

// The mutex is released during a pass, so Release can clear the running flag without waiting for
// the sends. The timed wait ends early once that flag is 0.
void CDateServer::SSLiving(CDateServer* self) {
    std::unique_lock<std::mutex> lock(self->m_LivingMutex);
    while (self->m_LivingRunning && self->m_LivingReady) {
        lock.unlock();
        self->KeepAlivePass();
        lock.lock();
        self->m_LivingWake.wait_for(lock, std::chrono::milliseconds(1000), [self] { return !self->m_LivingRunning; });
    }
}

void CDateServer::CreateSSLiving() {
    // Assigning to a std::thread that is still joinable would terminate the program. After a
    // failed start m_Living is not joinable, so a later call may try again.
    if (m_Living.joinable()) return;
    try {
        m_Living = std::thread(SSLiving, this);
    } catch (const std::system_error&) {
        printf("Error:create accept thread!\n");
    }
}

void CDateServer::Release() {
    if (m_Released) return;
    m_Released = true;
    {
        // The flag changes under the mutex; otherwise the thread could test it, miss the
        // notification and sleep out its full second.
        std::lock_guard<std::mutex> lock(m_LivingMutex);
        m_LivingRunning = 0;
    }
    m_LivingWake.notify_all();
    // The join comes before any teardown, because KeepAlivePass uses the client, the server list
    // and the scene sets.
    if (m_Living.joinable()) m_Living.join();
    printf(" CDateServer Release() ... \n");
    // The links first (their receive thread routes into the network base), then the base and the core.
    m_Client.Close();
    m_NetBase.Release();
    m_ServerList.Clear();
    // The table goes before the sets, since its entries point into them.
    m_SceneTable.DeleteArray();
    m_SceneSets.clear();
    if (m_LogStarted) StopLogWriter();
}

void CDateServer::ReportMemory() {
    m_NetBase.ReportMemory();
    ReportNetBaseMemory();
}

void CDateServer::ResetPackCount() {
    m_NetBase.ResetRecvCount();
    m_PacketCount = 0;
}

void CDateServer::SetPortA(int port) {
    // ServerStar reads the port once and narrows it to 16 bits, so it must be set before the
    // start.
    m_Port = port;
}

void CDateServer::SetAllowedPeers(const char* serverListText) {
    m_pAllowed->Set(serverListText);
}
