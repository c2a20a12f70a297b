// The data, chat and scene fronts over real loopback sockets: registrations, the route tables, the keep-alive, the
// scene ping, and the peer allow-list. The peers (login servers, scene servers, the data server) are plain sockets of
// the test.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/chatserver.h"
#include "common/dataserver.h"
#include "common/sceneserver.h"
#include "loopback.h"
#include "packet_conn.h"
#include "peerallow.h"
#include "tcp_peer.h"

namespace {

// Example: NetID(3, 1) is 0x30000 | 0x100000 | 1 = 0x130001. The login id is not masked, so it has
// to stay within 0 to 15: 16 << 16 is bit 20 itself, and NetID(16, n) would equal NetID(0, n).
constexpr uint32_t NetID(uint32_t login, uint32_t index) {
    return (login << 16) | 0x100000 | index;
}

// Waits until the core's main thread has made the listener.
bool WaitListening(CMainServer* server) {
    // Polls 300 times, 10 ms apart, so a listener that does not come up fails the caller after
    // about 3 s instead of hanging the run. Port 0 stands for "not listening yet".
    for (int i = 0; i < 300; ++i) {
        if (server->GetListenPort(0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What a host's GameRecv saw.
struct CRecorded {
    // Guards m_Calls: packets are added from the server's side while the test's thread reads. Code
    // that walks m_Calls directly has to take it too.
    std::mutex m_Mutex;
    std::vector<std::pair<uint32_t, std::string>> m_Calls;  // id, packet
    void Add(uint32_t id, const char* packet, uint32_t size) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Stores a copy of the bytes, so the record does not depend on how long the caller's
        // buffer lives.
        m_Calls.emplace_back(id, std::string(packet, size));
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls.size();
    }
    // Waits for a call with that command; its id, or -1.
    int64_t WaitCommand(uint16_t command, int ms = 3000) {
        // The bound is inclusive, so ms = 0 still looks once; the tests use that to check that
        // something has not arrived. The result is 64 bits wide so that -1 stays apart from every
        // 32-bit id, 4294967295 included.
        for (int waited = 0; waited <= ms; waited += 10) {
            {
                // The lock ends with this inner block, before the sleep, so Add is not held up
                // while this waits.
                std::lock_guard<std::mutex> lock(m_Mutex);
                for (auto& [id, p] : m_Calls)
                    if (CPacketConn::Header(p)->Command() == command) return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

// The framed packets a CTcpPeer connection received.
std::vector<std::string> Packets(const std::string& stream) {
    // Splits the byte stream by the size in each header. A packet still incomplete at the end is
    // left out; a caller that polls sees it once the rest has arrived.
    std::vector<std::string> out;
    for (size_t at = 0; at + kPackHeaderSize <= stream.size();) {
        const size_t size = reinterpret_cast<const PACK_HEADER*>(stream.data() + at)->PackSize();
        // A size below the header's would be no real frame, and a size of 0 would keep `at` in
        // place for ever.
        if (size < kPackHeaderSize || at + size > stream.size()) break;
        out.push_back(stream.substr(at, size));
        at += size;
    }
    return out;
}
int CountCommand(const std::string& stream, uint16_t command) {
    int n = 0;
    for (const std::string& p : Packets(stream)) n += CPacketConn::Header(p)->Command() == command;
    return n;
}

// ---- Data front ------------------------------------------------------------------------------------------------------

class CDataHost : public CDateServer {
public:
    // Release runs here, while m_Recorded and the GameRecv override still exist. By the time the
    // base destructor runs, both are gone.
    ~CDataHost() override { Release(); }
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        m_Recorded.Add(id, packet, size);
        return size;
    }
    CRecorded m_Recorded;
};

// The test plays both scene servers with listening peers, which the data server dials, and plays
// login servers by connecting to m_Port. Each test calls Start itself because the allow-list has
// to be chosen before the server starts.
class DataFront : public ::testing::Test {
protected:
    void Start(const char* allowed = nullptr) {
        m_Data.InitSock();
        // Texts "0-1" and "1-1": the keep-alive goes to scene (0 mod 2) + 1 and scene (1 mod 2) + 1.
        m_Data.ParseSceneString(1, "127.0.0.1", m_Scene1.Port(), "0-1");
        m_Data.ParseSceneString(2, "127.0.0.1", m_Scene2.Port(), "1-1");
        m_Data.SetPortA(FreeLoopbackPort());
        // Without a list the server keeps its default, which admits loopback addresses alone.
        if (allowed) m_Data.SetAllowedPeers(allowed);
        ASSERT_EQ(m_Data.ServerStar(), 1);
        m_Data.CreateSSLiving();
        ASSERT_TRUE(WaitListening(m_Data.GetDataNetBase()));
        // Read back from the listener, so the tests connect to the port really in use.
        m_Port = m_Data.GetDataNetBase()->GetListenPort(0);
    }

    // Declared before m_Data, so they are destroyed after it: the scene peers outlive the server
    // that is connected to them.
    CTcpPeer m_Scene1, m_Scene2;
    CDataHost m_Data;
    uint16_t m_Port = 0;
};

TEST_F(DataFront, RegistersWithEverySceneFirstAndKeepsThemAliveEverySecond) {
    Start();
    for (CTcpPeer* scene : {&m_Scene1, &m_Scene2}) {
        // Waiting for two keep-alives also guarantees that packets[0] and packets[1] below exist.
        ASSERT_TRUE(scene->WaitFor([&] { return CountCommand(scene->Received(0), 20048) >= 2; }, 4000));
        const std::vector<std::string> packets = Packets(scene->Received(0));
        const PACK_HEADER* first = CPacketConn::Header(packets[0]);
        // The registration has to come before any keep-alive on the link. The route byte is twice
        // the route code: 0x56 is code 43, and the keep-alive's 0x5E is code 47.
        EXPECT_EQ(first->Command(), 20023);
        EXPECT_EQ(first->Route(), 0x56);
        EXPECT_EQ(first->PackSize(), 29);
        EXPECT_EQ(CPacketConn::Header(packets[1])->Route(), 0x5E);
    }
    // One keep-alive a second per entry: about three in 2.5 s, never a burst.
    const int before = CountCommand(m_Scene1.Received(0), 20048);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Counts only what came during the sleep. With one a second, 2.5 s holds two or three
    // depending on the phase: ticks at 0.1, 1.1 and 2.1 s make three, ticks at 0.9 and 1.9 s make
    // two.
    const int ticks = CountCommand(m_Scene1.Received(0), 20048) - before;
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 3);
}

TEST_F(DataFront, RoutesByRouteCodeAndRepliesToTheLoginServerOfTheNetID) {
    Start();
    CPacketConn login3(m_Port), login5(m_Port);
    ASSERT_TRUE(login3.Connected() && login5.Connected());
    login3.Send(MakeParamPacket(0x52, 2, 0, "%d%b", 3, 0));
    login5.Send(MakeParamPacket(0x52, 2, 0, "%d%b", 5, 0));
    CDataNetBase* base = m_Data.GetDataNetBase();
    // The two registrations travel on separate connections, so nothing orders them against each
    // other. Without this wait a reply for login server 5 could be routed before 5 is known, and
    // be lost.
    for (int i = 0; i < 300 && (base->GetLoginSet(3)->GetCount() == 0 || base->GetLoginSet(5)->GetCount() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Route 64: back to the login server named by bits 16 to 19 of the net id.
    login3.Send(MakeParamPacket(0x80, 29001, NetID(5, 9), "%d%d%d", 1, 2, 3));
    // Sent by login3 but received by login5: the net id 0x150009 has 5 in bits 16 to 19, and the
    // sending connection plays no part.
    const std::string reply = login5.WaitCommand(29001);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(CPacketConn::Header(reply)->NetID(), NetID(5, 9));
    // The same rule in the other direction with code 126 (0xFC): the data front treats it as it
    // does 64.
    login5.Send(MakeParamPacket(0xFC, 42001, NetID(3, 1), "%d%d%d", 1, 2, 3));
    EXPECT_FALSE(login3.WaitCommand(42001).empty());

    // Route 43 with net id 5 in a list of two: scene 2. Route 35 with target 2: scene (2 mod 2) + 1 = 1.
    login3.Send(MakeParamPacket(0x56, 20100, 5, "%d", 7));
    std::string to35 = MakeParamPacket(0x46, 20101, NetID(3, 1), "%d", 7);
    // The target is a header field apart from the net id. The net id here, 0x130001, is odd and
    // would lead to scene 2 by the rule of route 43, so arrival at scene 1 shows that the target
    // decides.
    reinterpret_cast<PACK_HEADER*>(to35.data())->SetTarget(2);
    login3.Send(to35);
    ASSERT_TRUE(m_Scene2.WaitFor([&] { return CountCommand(m_Scene2.Received(0), 20100) == 1; }));
    ASSERT_TRUE(m_Scene1.WaitFor([&] { return CountCommand(m_Scene1.Received(0), 20101) == 1; }));
    // Checked after both packets have arrived where they belong, so a zero here does not just mean
    // "too early".
    EXPECT_EQ(CountCommand(m_Scene1.Received(0), 20100), 0);
    EXPECT_EQ(CountCommand(m_Scene2.Received(0), 20101), 0);

    // Routes 41, 44, 94: the program, with the packet's net id.
    login3.Send(MakeParamPacket(0x52, 30001, NetID(3, 4), "%d", 1));
    login3.Send(MakeParamPacket(0x58, 34000, NetID(3, 4), "%d%d%d", NetID(3, 4), 1, 5));
    login3.Send(MakeParamPacket(0xBC, 30002, NetID(3, 4), "%d", 1));
    for (uint16_t command : {30001, 34000, 30002}) EXPECT_EQ(m_Data.m_Recorded.WaitCommand(command), NetID(3, 4));

    // Codes outside the table: -1, nowhere. A negative net id or an unregistered login server: 0.
    std::string odd = MakeParamPacket(0x20, 30003, NetID(3, 4), "%d", 1);
    // Called directly to see the return value, which a packet sent over a socket would not show.
    // 0x20 is code 16.
    EXPECT_EQ(m_Data.SendMessageA(NetID(3, 4), odd.data(), odd.size()), -1);
    // The route is the packet's first byte, so patching it changes the code and leaves the rest
    // alone.
    odd[0] = static_cast<char>(0x70);  // code 56
    EXPECT_EQ(m_Data.SendMessageA(NetID(3, 4), odd.data(), odd.size()), -1);
    EXPECT_EQ(m_Data.SendMessageA(0, nullptr, 0), 0);
    std::string back = MakeParamPacket(0x80, 29001, 0, "%d%d%d", 1, 2, 3);
    EXPECT_EQ(m_Data.SendDateToLogin(-1, back.data(), back.size()), 0u);
    EXPECT_EQ(m_Data.SendDateToLogin(NetID(7, 1), back.data(), back.size()), 0u);
}

TEST_F(DataFront, RefusesUnreachableLoginIdsAndForgetsARemovedLoginServer) {
    Start();
    std::string reply = MakeParamPacket(0x80, 29001, 0, "%d%d%d", 1, 2, 3);
    {
        // The block bounds the connection's life: leaving it destroys `login`, which is the
        // disconnect the second half of the test needs.
        CPacketConn login(m_Port);
        login.Send(MakeParamPacket(0x52, 2, 0, "%d%b", 16, 0));  // bits 16 to 19 can never name 16
        login.Send(MakeParamPacket(0x52, 2, 0, "%d%b", 2, 0));
        login.Send(MakeParamPacket(0x52, 30001, NetID(2, 1), "%d", 1));
        // 30001 follows both registrations on the same connection, so once the program has it,
        // they have been dealt with. It also shows that the refused id 16 did not cost the
        // connection.
        ASSERT_GE(m_Data.m_Recorded.WaitCommand(30001), 0);
        EXPECT_EQ(m_Data.GetDataNetBase()->GetLoginSet(2)->GetCount(), 1);
        EXPECT_EQ(m_Data.GetDataNetBase()->GetLoginSet(16), nullptr);
        EXPECT_EQ(m_Data.SendDateToLogin(NetID(2, 1), reply.data(), reply.size()), reply.size());
    }
    // The login server's connection closes: its handle leaves the set, so no later connection inherits its replies.
    for (int i = 0; i < 300 && m_Data.SendDateToLogin(NetID(2, 1), reply.data(), reply.size()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more because the loop also ends when its 3 s run out.
    EXPECT_EQ(m_Data.SendDateToLogin(NetID(2, 1), reply.data(), reply.size()), 0u);
}

TEST_F(DataFront, LetsInOnlyThePeersOnItsList) {
    Start("1:127.0.0.2:0:login");
    CPacketConn stranger(m_Port, "127.0.0.1");
    stranger.Send(MakeParamPacket(0x52, 2, 0, "%d%b", 4, 0));
    stranger.Send(MakeParamPacket(0x52, 30001, NetID(4, 1), "%d", 1));
    EXPECT_TRUE(stranger.WaitClosed(3000));
    CPacketConn login(m_Port, "127.0.0.2");
    login.Send(MakeParamPacket(0x52, 2, 0, "%d%b", 4, 0));
    login.Send(MakeParamPacket(0x52, 30002, NetID(4, 1), "%d", 1));
    EXPECT_GE(m_Data.m_Recorded.WaitCommand(30002), 0);
    // A wait of 0 ms is enough: the stranger's connection was already seen closed, and the later
    // 30002 has come through.
    EXPECT_EQ(m_Data.m_Recorded.WaitCommand(30001, 0), -1);
    EXPECT_FALSE(login.WaitClosed(200));
}

TEST(PeerAllowList, LoopbackOnlyWithoutAList) {
    CDateServer data;
    EXPECT_TRUE(data.AllowedPeers().Allowed("127.0.0.1"));
    EXPECT_TRUE(data.AllowedPeers().Allowed("127.3.4.5"));
    EXPECT_FALSE(data.AllowedPeers().Allowed("10.0.0.5"));
    EXPECT_FALSE(data.AllowedPeers().Allowed(""));
    // Covers untidy lists: the empty entry between the two semicolons does not stop the one after
    // it from counting, and an entry whose address does not parse admits nobody, not even a peer
    // giving the same text.
    data.SetAllowedPeers("1:10.0.0.5:7000:a;;2:10.0.0.6:7000:b;3:not-an-address:1:c");
    EXPECT_TRUE(data.AllowedPeers().Allowed("10.0.0.6"));
    EXPECT_FALSE(data.AllowedPeers().Allowed("127.0.0.1"));
    EXPECT_FALSE(data.AllowedPeers().Allowed("not-an-address"));
}

// ---- Chat front ------------------------------------------------------------------------------------------------------

class CChatHost : public CChatSer {
public:
    ~CChatHost() override { Release(); }
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        m_Recorded.Add(id, packet, size);
        return size;
    }
    uint32_t OrvelBreak(int32_t id) override {
        // Adds 1 + id so that one total checks both count and argument: a single call with id 0
        // gives 1, two such calls give 2, one call with id 3 gives 4.
        m_Breaks += 1 + id;
        return 0;
    }
    CRecorded m_Recorded;
    std::atomic<int> m_Breaks{0};
};

// The server is started in SetUp; a fatal failure there keeps the test body from running against a
// server that is not listening.
class ChatFront : public ::testing::Test {
protected:
    void SetUp() override {
        m_Chat.SetPortA(FreeLoopbackPort());
        ASSERT_EQ(m_Chat.ServerStar(), 1);
        ASSERT_TRUE(WaitListening(m_Chat.GetChatNetBase()));
        m_Port = m_Chat.GetChatNetBase()->GetListenPort(0);
    }
    CChatHost m_Chat;
    uint16_t m_Port = 0;
};

TEST_F(ChatFront, RegistersLoginServersAndRoutesRepliesByNetID) {
    CPacketConn login2(m_Port), other(m_Port);
    login2.Send(MakeParamPacket(0x5E, 52003, 0, "%d", 2));
    other.Send(MakeParamPacket(0x5E, 52003, 0, "%d", 300));  // registers nothing, still reaches the program
    ASSERT_GE(m_Chat.m_Recorded.WaitCommand(52003), 0);
    // WaitCommand returns at the first 52003, which may be from either connection, so the second
    // has to be waited for by count.
    for (int i = 0; i < 300 && m_Chat.m_Recorded.Count() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_Chat.m_Recorded.Count(), 2u);
    EXPECT_NE(m_Chat.GetChatNetBase()->GetLoginSocket(2), 0u);

    // Route 33: to the login server of the packet's net id, whoever sent it.
    other.Send(MakeParamPacket(0x42, 42100, NetID(2, 5), "%d", 1));
    // `other` holds no registration, yet its packet is passed on: the choice rests on the 2 in
    // bits 16 to 19 of 0x120005.
    const std::string reply = login2.WaitCommand(42100);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(CPacketConn::Header(reply)->NetID(), NetID(2, 5));
    // Routes 42 and 47: the program, with the packet's net id (the id argument is not used).
    other.Send(MakeParamPacket(0x54, 42101, NetID(2, 6), "%d", 1));
    EXPECT_EQ(m_Chat.m_Recorded.WaitCommand(42101), NetID(2, 6));
    // Any other code: its size, nowhere. An unregistered login server: 0.
    std::string odd = MakeParamPacket(0x50, 42102, NetID(2, 6), "%d", 1);
    // Code 40 is not in the chat front's table, yet the full size comes back, where the data front
    // returns -1. A positive result here is therefore no proof of delivery.
    EXPECT_EQ(m_Chat.SendMessageA(0, odd.data(), odd.size()), static_cast<int32_t>(odd.size()));
    std::string lost = MakeParamPacket(0x42, 42103, NetID(3, 6), "%d", 1);
    EXPECT_EQ(m_Chat.SendMessageToC(NetID(3, 6), lost.data(), lost.size()), 0);
    EXPECT_EQ(m_Chat.SendMessageA(0, nullptr, 0), 0);
}

TEST_F(ChatFront, StoresAUserOnlyFromAWholeRegistration) {
    CPacketConn login(m_Port);
    login.Send(MakeParamPacket(0x5E, 52003, 0, "%d", 1));
    std::string whole = MakeParamPacket(0x5E, 52000, NetID(1, 3), "%d%d%d%d%d%w%s%s", 1, 2, 0x20007, 4, 5, 6, "a", "b");
    std::string cut = whole.substr(0, whole.size() - 1);
    // The header has to state the shortened size. With the old one the framing would take the
    // first byte of the next packet as the end of this one, and the packets after it would be
    // misread.
    reinterpret_cast<PACK_HEADER*>(cut.data())->SetPackSize(static_cast<uint16_t>(cut.size()));
    reinterpret_cast<PACK_HEADER*>(cut.data())->SetCommand(52000);
    // Carries an extra number at the end and a user id of its own, 0x10009, so that storing it by
    // mistake would show in the table. The cut packet shares 0x20007 with the whole one and can be
    // told apart only by the count of registrations.
    std::string longer = MakeParamPacket(0x5E, 52000, NetID(1, 3), "%d%d%d%d%d%w%s%s%d", 1, 2, 0x10009, 4, 5, 6, "a",
                                         "b", 9);
    // The malformed packets go first on the same connection, so they have been handled by the time
    // the whole one reaches the program.
    login.Send(cut);
    login.Send(longer);
    login.Send(whole);
    ASSERT_GE(m_Chat.m_Recorded.WaitCommand(52000), 0);
    // Leaves time for a surplus 52000 to arrive before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int registrations = 0;
    {
        std::lock_guard<std::mutex> lock(m_Chat.m_Recorded.m_Mutex);
        for (auto& [id, p] : m_Chat.m_Recorded.m_Calls) registrations += CPacketConn::Header(p)->Command() == 52000;
    }
    // One, not three: the malformed registrations are kept from the program as well as from the
    // user table.
    EXPECT_EQ(registrations, 1);
    CUserIDTable* users = m_Chat.GetChatNetBase()->GetUserTable();
    EXPECT_NE(users->GetID(0x20007), nullptr);
    EXPECT_EQ(users->GetID(0x10009), nullptr);

    // The login server goes: the host hears OrvelBreak(0), its registrations are forgotten.
    login.Close();
    // The socket's registration goes first, its users right after: wait for both.
    for (int i = 0; i < 300 && (m_Chat.GetChatNetBase()->GetLoginSocket(1) != 0 || users->GetID(0x20007) != nullptr);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_Chat.GetChatNetBase()->GetLoginSocket(1), 0u);
    EXPECT_EQ(users->GetID(0x20007), nullptr);
    EXPECT_EQ(m_Chat.m_Breaks.load(), 1);
}

// ---- Scene front -----------------------------------------------------------------------------------------------------

class CSceneHost : public CSceneClass {
public:
    ~CSceneHost() override { Release(); }
    void ServerClose() override {}
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        m_Recorded.Add(id, packet, size);
        return 0;
    }
    CRecorded m_Recorded;
};

// The test connects to the scene server in both roles, as login server and as data server; the
// registration a connection sends (52100 or 20023) decides which it is.
class SceneFront : public ::testing::Test {
protected:
    void SetUp() override {
        m_Scene.InitSock();
        m_Scene.SetPortA(FreeLoopbackPort());
        ASSERT_EQ(m_Scene.ServerStar(), 1);
        ASSERT_TRUE(WaitListening(m_Scene.GetSceneNetBase()));
        m_Port = m_Scene.GetSceneNetBase()->GetListenPort(0);
    }
    CSceneHost m_Scene;
    uint16_t m_Port = 0;
};

TEST_F(SceneFront, AnswersThePingOnlyToTheClientThatAsked) {
    CPacketConn login(m_Port);
    login.Send(MakeParamPacket(0x50, 52100, 0, "%d", 2));
    const uint32_t client = NetID(2, 7);
    // The client's net id stands both in the header and as the first parameter. The front answers
    // when the two agree, and returns the three values unchanged.
    login.Send(MakeParamPacket(0x46, 45101, client, "%d%d%d", client, 1, 5000));
    const std::string answer = login.WaitCommand(42001);
    ASSERT_FALSE(answer.empty());
    const PACK_HEADER* header = CPacketConn::Header(answer);
    EXPECT_EQ(header->Route(), 0xFC);
    EXPECT_EQ(header->NetID(), client);
    int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(GetParam(header, "%d%d%d", &a, &b, &c), 1);
    // "%d" writes a signed number, so the net id is cast back before comparing.
    EXPECT_EQ(static_cast<uint32_t>(a), client);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 5000);
    // A ping naming another client is dropped.
    login.Send(MakeParamPacket(0x46, 45101, client, "%d%d%d", NetID(2, 8), 1, 5001));
    EXPECT_TRUE(login.WaitCommand(42001, 300).empty());
    // Holds for both pings: neither the answered one nor the dropped one is passed to the program.
    EXPECT_EQ(m_Scene.m_Recorded.WaitCommand(45101, 0), -1);
}

TEST_F(SceneFront, SendsOtherTrafficToTheDataServerInTurnAndKeepsSceneTrafficForTheProgram) {
    CPacketConn data0(m_Port), data1(m_Port), login(m_Port);
    data0.Send(MakeParamPacket(0x56, 20023, 0, "%d", 0));
    data1.Send(MakeParamPacket(0x56, 20023, 0, "%d", 1));
    login.Send(MakeParamPacket(0x50, 52100, 0, "%d", 12));  // ids 10 to 15 have slots too
    // Three connections register independently. Both data servers have to be in the set before the
    // first packet, or the even split checked below would not come out.
    for (int i = 0; i < 300 && (m_Scene.GetSceneNetBase()->GetDataSet()->GetCount() < 2 ||
                                m_Scene.GetSceneNetBase()->GetLoginSocket(12) == 0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Code 41 goes to the data servers by turns, so four packets make two for each.
    for (int i = 0; i < 4; ++i) login.Send(MakeParamPacket(0x52, 30100, NetID(12, 1), "%d", i));
    login.Send(MakeParamPacket(0x50, 40100, NetID(12, 1), "%d", 1));  // 40: the program
    login.Send(MakeParamPacket(0x50, 20022, NetID(12, 1), "%d", 1));  // dropped
    // Unlike the data and chat fronts, which hand over the packet's net id, the scene front passes
    // 0 for traffic that comes in on code 40.
    EXPECT_EQ(m_Scene.m_Recorded.WaitCommand(40100), 0);  // arrives with id 0
    const std::vector<std::string> got0 = data0.Drain(300), got1 = data1.Drain(100);
    EXPECT_EQ(got0.size(), 2u);
    EXPECT_EQ(got1.size(), 2u);
    // The login server sent these with NetID(12, 1); they reach the data server with the net id
    // set to 0.
    for (const std::string& p : got0) EXPECT_EQ(CPacketConn::Header(p)->NetID(), 0u);
    // 20022 has the same route as 40100, which did arrive, so it is the command that gets it
    // dropped. The two drains above gave it time to show up.
    EXPECT_EQ(m_Scene.m_Recorded.WaitCommand(20022, 0), -1);

    // The program's own sends: 40 reaches GameRecv with the id given; 126 goes to the login server of the id.
    std::string mine = MakeParamPacket(0x50, 40101, 0, "%d", 1);
    m_Scene.SendMessageA(77, mine.data(), mine.size());
    EXPECT_EQ(m_Scene.m_Recorded.WaitCommand(40101), 77);
    std::string reply = MakeParamPacket(0xFC, 40102, 0, "%d", 1);
    // The packet is built with net id 0 and arrives with NetID(12, 3): the id argument both picks
    // login server 12 and is written into the header.
    EXPECT_EQ(m_Scene.SendMessageA(static_cast<int32_t>(NetID(12, 3)), reply.data(), reply.size()),
              static_cast<int32_t>(reply.size()));
    const std::string back = login.WaitCommand(40102);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(CPacketConn::Header(back)->NetID(), NetID(12, 3));
    // The two failures differ: 0 when no login server 4 is registered, -1 for a null packet, for
    // which the data and chat fronts return 0.
    EXPECT_EQ(m_Scene.SendMessageA(static_cast<int32_t>(NetID(4, 3)), reply.data(), reply.size()), 0);
    EXPECT_EQ(m_Scene.SendMessageA(0, nullptr, 0), -1);
}

}  // namespace
