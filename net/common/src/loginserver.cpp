// The login server front: start-up, dialling and registration, routing by route code, shutdown.
#include "common/loginserver.h"

#include <cstdio>
#include <cstring>

#include "base/tolvane.h"
#include "engine/logwriter.h"
#include "engine/spew.h"
#include "platform/sync.h"

DEFINE_CLASS_RECORD(CCloginSer, CServerClass);

namespace {

// A null source gives an empty string and a long one is cut to room - 1 characters; snprintf
// writes the terminator either way.
void CopyText(char* dst, size_t room, const char* src) {
    snprintf(dst, room, "%s", src != nullptr ? src : "");
}

// A packet of one or two parameters from the login front.
struct SmallPacket {
    PACKET_COMMAND m_Packet;
    SmallPacket(uint8_t route, uint16_t command, int32_t value) {
        InitPackHeader(&m_Packet.m_Header, route);
        SetParam(&m_Packet.m_Header, command, "%d", value);
    }
    SmallPacket(uint8_t route, uint16_t command, int32_t value, int32_t byteValue) {
        InitPackHeader(&m_Packet.m_Header, route);
        SetParam(&m_Packet.m_Header, command, "%d%b", value, byteValue);
    }
    char* Data() { return reinterpret_cast<char*>(&m_Packet); }
    uint32_t Size() const { return m_Packet.m_Header.PackSize(); }
};

}  // namespace

CCloginSer::CCloginSer() = default;

CCloginSer::~CCloginSer() {
    Release();
}

int CCloginSer::InitServer() {
    // Tells Release that there is a log writer to stop; an object destroyed without ServerStar
    // leaves it alone.
    m_LogStarted = true;
    StartLogWriter("Sprell_loginserver.log");
    m_SceneTable.CreateMemory(kSceneTableSize);
    return 0;
}

int CCloginSer::ServerStar() {
    if (InitServer() != 0) {
        printf("Error:InitServer Error of CClogInSer \n");
        return 0;
    }
    // Net ids carry the server id in four bits; a larger one would make clients unreachable.
    if (m_ServerID < 0 || m_ServerID > 15) {
        printf("Error:InitServer Error of CClogInSer \n");
        SpewLog("CCloginSer::ServerStar: server id %d lies outside 0 to 15", m_ServerID);
        return 0;
    }
    SetServerType(2);
    m_NetBase.SetServerID(m_ServerID);
    // A failed dial is only printed: its flag is not set, start-up goes on and ServerStar still
    // returns 1. Only a failed InitServer or a server id outside 0 to 15 ends it early.
    if (ConnectData() != 0) {
        printf("connect to DateServer succeed......\n");
        m_DataFlag = 1;
    } else {
        printf("connect to DateServer failed!.....\n");
    }
    if (ConnectChat() != 0) {
        printf("connect to ChatServer succeed.......\n");
        m_ChatFlag = 1;
    } else {
        printf("conntct to ChatServer failed......\n");
    }
    if (ConnectScene() != 0) {
        printf("connect to SceneServer succeed.......\n");
        m_SceneFlag = 1;
    } else {
        printf("conntct to ScemeServer failed......\n");
    }
    m_Client.SetOwner(this);
    m_Client.Start();
    m_NetBase.InitNetBase();
    m_NetBase.SetOwner(this);
    m_NetBase.ServerStar();
    return 1;
}

// Connects, puts the socket in slot 0 of the set and sends a registration packet carrying
// m_ServerID. Returns the socket, or 0 when the connection fails; then the set stays empty and
// nothing is sent.
int CCloginSer::Dial(const char* host, int port, CLinkSockets* set, uint16_t command, uint8_t route, bool withByte) {
    const int socket = m_Client.ConnectServer(host, port, set);
    if (socket == 0) return 0;
    set->PutSocket(0, static_cast<uint32_t>(socket));
    // The scene front files this connection under the id sent with command 52100 and picks it
    // again by the server id inside a net id, so it must equal the id given to m_NetBase.
    SmallPacket registration = withByte ? SmallPacket(route, command, m_ServerID, 0) : SmallPacket(route, command, m_ServerID);
    m_Client.SendData(static_cast<uint32_t>(socket), registration.Data(), static_cast<int>(registration.Size()));
    m_Client.SaveRegisterPacket(static_cast<uint32_t>(socket), registration.Data(),
                                static_cast<int>(registration.Size()));
    return socket;
}

int CCloginSer::ConnectData() {
    m_pDataSet = std::make_unique<CLinkSockets>();
    return Dial(m_DataIP, m_DataPort, m_pDataSet.get(), 2, 0x52, true);
}

int CCloginSer::ConnectChat() {
    m_pChatSet = std::make_unique<CLinkSockets>();
    return Dial(m_ChatIP, m_ChatPort, m_pChatSet.get(), 52003, 0x5E, false) != 0 ? 1 : 0;
}

// Dials the listed scene servers in order and stops at the first failure, yet keeps the links
// already made. With three servers and the second down, link 1 stays in the table, the third is
// not tried and 0 is returned. An empty list returns 1.
int CCloginSer::ConnectScene() {
    for (int i = 0; i < m_SceneList.Count(); ++i) {
        SERVER* server = m_SceneList.Get(i);
        auto set = std::make_unique<CLinkSockets>();
        const int socket = Dial(server->szHost, server->Port, set.get(), 52100, 0x50, false);
        server->socket = static_cast<uint32_t>(socket);
        if (socket == 0) return 0;
        // Numbers start at 1 in the order of m_SceneSets; SendMessageA relies on this when it
        // turns a remainder into a link number.
        const int number = static_cast<int>(m_SceneSets.size()) + 1;
        // The table keeps a bare pointer while m_SceneSets owns the set. Moving the unique_ptr or
        // growing the vector does not move the set itself, so the pointer holds until m_SceneSets
        // is cleared.
        m_SceneTable.Insert(number, set.get());
        m_SceneSets.push_back(std::move(set));
    }
    return 1;
}

uint32_t CCloginSer::GameRecv(uint32_t, char*, uint32_t size) {
    return size;
}

uint32_t CCloginSer::OrvelBreak(int32_t) {
    return 0;
}

int32_t CCloginSer::SendMessageA(int32_t id, char* packet, uint32_t size) {
    // Too short to hold a header, so no route can be read; returning size is also the answer for
    // an unknown route.
    if (packet == nullptr || size < static_cast<uint32_t>(kPackHeaderSize)) return static_cast<int32_t>(size);
    auto* header = reinterpret_cast<PACK_HEADER*>(packet);
    switch (header->RouteCode()) {
        case 33:
        case 36:
        case 64:
        case 126:
            return SendDataToClient(static_cast<uint32_t>(id), packet, size);
        case 35: {
            const uint32_t links = static_cast<uint32_t>(m_SceneSets.size());
            // Without links the remainder below would divide by zero.
            if (links == 0) return static_cast<int32_t>(size);
            // A target keeps to one link while the number of links is unchanged: target 5 with 3
            // links gives 5 % 3 + 1 = 3.
            return SendDataToSceneSer(static_cast<int32_t>(header->Target() % links) + 1, packet, size);
        }
        case 37:
        case 45:
            return static_cast<int32_t>(GameRecv(static_cast<uint32_t>(id), packet, size));
        case 41:
        case 44:
            return SendDataToDataSer(id, packet, size);
        case 42:
        case 47:
            // Written into the caller's buffer, because SendDataToChatSer ignores its id argument
            // and sends the packet as it stands.
            header->SetNetID(static_cast<uint32_t>(id));
            return SendDataToChatSer(id, packet, size);
        default:
            return static_cast<int32_t>(size);
    }
}

int CCloginSer::SendDataToClient(uint32_t netID, char* packet, uint32_t size) {
    const uint32_t socket = m_NetBase.SocketOfNetID(netID);
    // A net id without a socket (0 or 0xFFFFFFFF) is skipped and still returns size; only a
    // failing OrvelSend gives 0.
    if (socket != 0 && socket != 0xFFFFFFFFu && m_NetBase.OrvelSend(socket, packet, size) == 0) {
        printf("Error:Send Error!\n");
        return 0;
    }
    return static_cast<int>(size);
}

int CCloginSer::SendDataToDataSer(int32_t, char* packet, uint32_t size) {
    if (!m_pDataSet) return 0;
    return m_Client.SendData(m_pDataSet->NextSocket(), packet, static_cast<int>(size));
}

int CCloginSer::SendDataToChatSer(int32_t, char* packet, uint32_t size) {
    // ServerStar sets m_ChatFlag only after a successful dial, so the set left behind by a failed
    // one is not used.
    if (m_ChatFlag == 0 || !m_pChatSet) return 0;
    return m_Client.SendData(m_pChatSet->NextSocket(), packet, static_cast<int>(size));
}

int CCloginSer::SendDataToSceneSer(int32_t id, char* packet, uint32_t size) {
    auto* set = static_cast<CLinkSockets*>(m_SceneTable.Get(id));
    if (set == nullptr) return -1;
    return m_Client.SendData(set->NextSocket(), packet, static_cast<int>(size));
}

void CCloginSer::ShutDownDataServer() {
    SmallPacket packet(0x52, 6, 1);
    SendDataToDataSer(0, packet.Data(), packet.Size());
    printf("Shutdown Data Server...OK\n");
}

void CCloginSer::ShutDownSceneServer() {
    SmallPacket packet(0x50, 52101, 1);
    const int links = static_cast<int>(m_SceneSets.size());
    // The 201 copies go round the links in turn: with 3 links each gets 67, with 2 the first gets
    // 101 and the second 100.
    if (links > 0)
        for (int i = 0; i <= 200; ++i) SendDataToSceneSer(i % links + 1, packet.Data(), packet.Size());
    printf("Shutdown Data Server...OK\n");
}

void CCloginSer::ShutDownChatServer() {
    if (m_ChatFlag != 0) {
        SmallPacket packet(0x5E, 52002, 1);
        // This packet bypasses SendMessageA, which would otherwise write the net id.
        packet.m_Packet.m_Header.SetNetID(1);
        SendDataToChatSer(0, packet.Data(), packet.Size());
    }
    printf("Shutdown Data Server...OK\n");
}

void CCloginSer::ShutDownServers() {
    ShutDownDataServer();
    ShutDownSceneServer();
    ShutDownChatServer();
    plat::SleepMs(2000);
}

int CCloginSer::VerisonCheck(const char* text) const {
    if (text == nullptr) return 0;
    // While no version is set, any non-null text passes; otherwise the match must be exact, case
    // included.
    return (m_Version[0] == '\0' || strcmp(m_Version, text) == 0) ? 1 : 0;
}

void CCloginSer::SetVerison(const char* text) {
    CopyText(m_Version, sizeof(m_Version), text);
}

const char* CCloginSer::GetPlayerIP(uint32_t netID) {
    const uint32_t socket = m_NetBase.SocketOfNetID(netID);
    return socket != 0 ? m_NetBase.GetSocketIP(socket) : "";
}

void CCloginSer::SockClose(uint32_t netID) {
    m_NetBase.CloseNetID(netID);
}

// ConnectScene reads this list during ServerStar, so entries must be in place before that call.
void CCloginSer::ParmseString(const char* text) {
    m_SceneList.Parse(text);
}

void CCloginSer::ParmseString(int32_t id, const char* host, int32_t port, const char* text) {
    m_SceneList.Add(id, host, port, text);
}

void CCloginSer::SetChatIp(const char* ip) {
    CopyText(m_ChatIP, sizeof(m_ChatIP), ip);
}

void CCloginSer::SetDataIp(const char* ip) {
    CopyText(m_DataIP, sizeof(m_DataIP), ip);
}

void CCloginSer::SetAccountName(const char* name) {
    CopyText(m_AccountName, sizeof(m_AccountName), name);
}

int CCloginSer::GetCurPool() const {
    return GetCurPoolNum();
}

int CCloginSer::GetWorkPool() const {
    return GetWorkPoolNum();
}

int CCloginSer::GetTaskNum() const {
    return GetTaskListNum();
}

void CCloginSer::Release() {
    if (m_Released) return;
    m_Released = true;
    // The links first (their receive thread routes into the base), then the base and the core.
    m_Client.Close();
    m_NetBase.Release();
    m_SceneList.Clear();
    // Dial gave m_Client bare pointers to these sets, so they may be destroyed only after Close.
    m_pDataSet.reset();
    m_pChatSet.reset();
    m_SceneSets.clear();
    if (m_LogStarted) StopLogWriter();
}
