// The data, chat and two scene servers as separate nethost processes on 127.0.0.1, with the test standing for the
// login server (its connections register as login server 3). Packets go through two and three processes and come
// back; a killed scene server and a killed data server are restarted on their ports, re-registered, and traffic
// resumes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "host_process.h"
#include "packet_conn.h"

namespace {

constexpr uint32_t kLogin = 3;
constexpr uint32_t kNetID = (kLogin << 16) | 0x100000 | 1;

std::unique_ptr<CHostProcess> StartHost(const std::vector<std::string>& args, uint16_t* port) {
    auto host = std::make_unique<CHostProcess>(NETHOST_PATH, args);
    const std::string ready = host->WaitLine("ready", 10000);
    *port = static_cast<uint16_t>(atoi(CHostProcess::Field(ready, "port").c_str()));
    return host;
}

// The test's side of one login-server link: connects and registers, as the login front does.
std::unique_ptr<CPacketConn> Register(uint16_t port, const std::string& registration) {
    auto conn = std::make_unique<CPacketConn>(port);
    conn->Send(registration);
    return conn;
}

// Sends packet on `from` until a packet with command `expect` arrives on `to` (a link being restarted may drop the
// first tries). The packet received, "" when nothing came within about ms.
std::string RoundTrip(CPacketConn& from, CPacketConn& to, const std::string& packet, int expect, int ms = 1500) {
    for (int waited = 0; waited < ms; waited += 500) {
        from.Send(packet);
        std::string got = to.WaitCommand(expect, 500);
        if (!got.empty()) return got;
    }
    return "";
}

class FrontProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        m_Scene1 = StartHost({"scene", "--id", "1"}, &m_ScenePort1);
        m_Scene2 = StartHost({"scene", "--id", "2"}, &m_ScenePort2);
        ASSERT_NE(m_ScenePort1, 0);
        ASSERT_NE(m_ScenePort2, 0);
        StartData();
        m_Chat = StartHost({"chat", "--id", "1"}, &m_ChatPort);
        ASSERT_NE(m_ChatPort, 0);
        m_ToData = Register(m_DataPort, MakeParamPacket(0x52, 2, 0, "%d%b", kLogin, 0));
        m_ToChat = Register(m_ChatPort, MakeParamPacket(0x5E, 52003, 0, "%d", kLogin));
        m_ToScene1 = Register(m_ScenePort1, MakeParamPacket(0x50, 52100, 0, "%d", kLogin));
        m_ToScene2 = Register(m_ScenePort2, MakeParamPacket(0x50, 52100, 0, "%d", kLogin));
    }

    void StartData() {
        const std::string scenes = "1:127.0.0.1:" + std::to_string(m_ScenePort1) + ":0-1;2:127.0.0.1:" +
                                   std::to_string(m_ScenePort2) + ":1-1";
        std::vector<std::string> args{"data", "--scenes", scenes};
        if (m_DataPort != 0) args.insert(args.end(), {"--port", std::to_string(m_DataPort)});
        m_Data = StartHost(args, &m_DataPort);
        ASSERT_NE(m_DataPort, 0);
    }

    // A packet from a client (net id kNetID) sent to scene 1 on route 35 that scene 1 forwards to the data server,
    // whose answer comes back to the login server's data link: scene → data works.
    void ExpectSceneForwardsToData(int ms = 1500) {
        const std::string forwarded =
            RoundTrip(*m_ToScene1, *m_ToData, MakeParamPacket(0x46, 20200, kNetID, "%d", 1), 20200, ms);
        ASSERT_FALSE(forwarded.empty());
        EXPECT_EQ(CPacketConn::Header(forwarded)->NetID(), kNetID);
        EXPECT_EQ(CPacketConn::Header(forwarded)->RouteCode(), 64);
    }

    uint16_t m_ScenePort1 = 0, m_ScenePort2 = 0, m_DataPort = 0, m_ChatPort = 0;
    std::unique_ptr<CHostProcess> m_Scene1, m_Scene2, m_Data, m_Chat;
    std::unique_ptr<CPacketConn> m_ToData, m_ToChat, m_ToScene1, m_ToScene2;
};

TEST_F(FrontProcesses, EveryRouteArrivesWhereItMust) {
    ExpectSceneForwardsToData();

    // Scene: its own answer to the ping, and the program's echo (route 126) through the login link.
    const std::string pong =
        RoundTrip(*m_ToScene2, *m_ToScene2, MakeParamPacket(0x46, 45101, kNetID, "%d%d%d", kNetID, 1, 77), 42001);
    ASSERT_FALSE(pong.empty());
    EXPECT_EQ(CPacketConn::Header(pong)->Route(), 0xFC);
    const std::string echo =
        RoundTrip(*m_ToScene2, *m_ToScene2, MakeParamPacket(0x50, 35300, kNetID, "%d", 1), 35300);
    ASSERT_FALSE(echo.empty());
    EXPECT_EQ(CPacketConn::Header(echo)->NetID(), kNetID);

    // Data: 34000 answered by the program with 29001 (route 64 back to login server 3).
    const std::string dataAnswer =
        RoundTrip(*m_ToData, *m_ToData, MakeParamPacket(0x58, 34000, kNetID, "%d%d%d", kNetID, 1, 5), 29001);
    ASSERT_FALSE(dataAnswer.empty());
    EXPECT_EQ(CPacketConn::Header(dataAnswer)->RouteCode(), 64);
    // Data route 43 with net id 1: scene (1 mod 2) + 1 = 2; route 35 with target 0: scene 1.
    m_ToData->Send(MakeParamPacket(0x56, 20300, 1, "%d", 1));
    EXPECT_NE(m_Scene2->WaitLine("gamerecv net=1 cmd=20300"), "");
    std::string toScene1 = MakeParamPacket(0x46, 20301, kNetID, "%d", 1);
    reinterpret_cast<PACK_HEADER*>(toScene1.data())->SetTarget(0);
    m_ToData->Send(toScene1);
    EXPECT_NE(m_Scene1->WaitLine("gamerecv net=" + std::to_string(kNetID) + " cmd=20301"), "");

    // Chat: route 42 to the program, whose echo (route 33) reaches the login server of the net id.
    const std::string chat =
        RoundTrip(*m_ToChat, *m_ToChat, MakeParamPacket(0x54, 42200, kNetID, "%s", "hello"), 42200);
    ASSERT_FALSE(chat.empty());
    EXPECT_EQ(CPacketConn::Header(chat)->RouteCode(), 33);
    EXPECT_EQ(CPacketConn::Header(chat)->NetID(), kNetID);
}

TEST_F(FrontProcesses, TheDataAndChatFrontsWriteTheirOwnLogFiles) {
    const std::string program = NETHOST_PATH;
    const std::string folder = program.substr(0, program.rfind('/')) + "/Log/";
    // Every host process starts its log afresh (deleted, then made again) in this shared folder: a test running beside
    // this one may be starting one right now, so a file is given a moment to be there again.
    for (const char* name : {"Sprell_dataserver.log", "Sprell_CS.log", "sprell.log"}) {
        bool present = false;
        for (int i = 0; i < 100 && !(present = access((folder + name).c_str(), F_OK) == 0); ++i) usleep(20000);
        EXPECT_TRUE(present) << name;
    }
}

TEST_F(FrontProcesses, RestartedPeersAreRegisteredAgainAndTrafficResumes) {
    ExpectSceneForwardsToData();

    // A scene server dies and comes back on its port: the data server's link reconnects and registers (20023) first.
    m_Scene1->Kill();
    m_ToScene1.reset();
    uint16_t port = 0;
    m_Scene1 = StartHost({"scene", "--id", "1", "--port", std::to_string(m_ScenePort1)}, &port);
    ASSERT_EQ(port, m_ScenePort1);
    m_ToScene1 = Register(m_ScenePort1, MakeParamPacket(0x50, 52100, 0, "%d", kLogin));
    ExpectSceneForwardsToData(8000);

    // The data server dies and comes back: it dials the scenes again and the login link registers again.
    m_Data->Kill();
    m_ToData.reset();
    StartData();
    m_ToData = Register(m_DataPort, MakeParamPacket(0x52, 2, 0, "%d%b", kLogin, 0));
    ExpectSceneForwardsToData(5000);
}

}  // namespace
