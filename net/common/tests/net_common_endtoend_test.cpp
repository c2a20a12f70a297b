// End to end: a login, a data, a chat and two scene servers and three game clients, each a nethost process on
// 127.0.0.1. Every route code of the four fronts is exercised by a packet that must come back to the client that sent
// it (or show at the server program it is for); killed peer servers are restarted on their ports, registered again,
// and traffic resumes.
//
// The hosts' programs (see net/nethost): login answers 15100 and echoes route 37/45 packets with route 36; data
// answers 34000 with 29001 and echoes with route 64 (20210 with 43, 20211 with 35, 20212 with 126); chat echoes with
// route 33; a scene echoes with route 126 and sends 20200 on to data with route 44, 20201 with route 94.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host_process.h"
#include "platform/clock.h"

namespace {

std::unique_ptr<CHostProcess> StartHost(const std::vector<std::string>& args, uint16_t* port = nullptr,
                                        const char* ready = "ready") {
    auto host = std::make_unique<CHostProcess>(NETHOST_PATH, args);
    const std::string line = host->WaitLine(ready, 10000);
    if (port) *port = static_cast<uint16_t>(atoi(CHostProcess::Field(line, "port").c_str()));
    return host;
}

std::string Loopback(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        m_Scene1 = StartHost({"scene", "--id", "1"}, &m_ScenePort1);
        m_Scene2 = StartHost({"scene", "--id", "2"}, &m_ScenePort2);
        m_Scenes = "1:127.0.0.1:" + std::to_string(m_ScenePort1) + ":0-1;2:127.0.0.1:" + std::to_string(m_ScenePort2) +
                   ":1-1";
        StartData();
        m_Chat = StartHost({"chat", "--id", "1"}, &m_ChatPort);
        m_Login = StartHost({"login", "--id", "3", "--data", Loopback(m_DataPort), "--chat", Loopback(m_ChatPort),
                             "--scenes", m_Scenes, "--version", "1.0"},
                            &m_LoginPort);
        ASSERT_NE(m_LoginPort, 0);
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> args{"client", "--port", std::to_string(m_LoginPort), "--scene",
                                          std::to_string(i % 2)};
            if (i == 2) args.insert(args.end(), {"--ping", "1"});
            m_Clients[i] = StartHost(args, nullptr, "connect result=1");
            const std::string grant = m_Clients[i]->WaitLine("msg cmd=5000");
            ASSERT_NE(grant, "") << "client " << i;
            m_NetIDs[i] = CHostProcess::Field(grant, "net");
            // Login server 3: bits 16 to 19 are 3, bit 20 is set.
            EXPECT_EQ((std::stoul(m_NetIDs[i]) >> 16) & 0x1F, 0x13u);
        }
    }

    void StartData() {
        std::vector<std::string> args{"data", "--scenes", m_Scenes};
        if (m_DataPort) args.insert(args.end(), {"--port", std::to_string(m_DataPort)});
        m_Data = StartHost(args, &m_DataPort);
    }

    // Sends the command from client i on the route code until it comes back to that client on `back` (a link being
    // restarted drops the first tries). True when it came within about ms.
    bool RoundTrip(int i, int route, int command, int back, int ms = 3000) {
        const std::string expect = "msg cmd=" + std::to_string(command) + " route=" + std::to_string(back) +
                                   " net=" + m_NetIDs[i];
        for (int waited = 0; waited < ms; waited += 500) {
            m_Clients[i]->Write("send " + std::to_string(route) + " " + std::to_string(command));
            if (!m_Clients[i]->WaitLine(expect, 500).empty()) return true;
        }
        return false;
    }

    uint16_t m_ScenePort1 = 0, m_ScenePort2 = 0, m_DataPort = 0, m_ChatPort = 0, m_LoginPort = 0;
    std::string m_Scenes;
    std::unique_ptr<CHostProcess> m_Scene1, m_Scene2, m_Data, m_Chat, m_Login, m_Clients[3];
    std::string m_NetIDs[3];
};

TEST_F(EndToEnd, EveryRouteCodeArrivesWhereItMust) {
    // Login 37 and 45: the program, which echoes with 36.
    EXPECT_TRUE(RoundTrip(0, 37, 15300, 36));
    EXPECT_TRUE(RoundTrip(0, 45, 15301, 36));
    // Login 41 and 44 -> data program -> data 64 -> login 64 -> the client.
    EXPECT_TRUE(RoundTrip(0, 41, 30001, 64));
    EXPECT_TRUE(RoundTrip(0, 44, 30002, 64));
    // Data 126 -> login 126.
    EXPECT_TRUE(RoundTrip(0, 44, 20212, 126));
    // Login 42 and 47 -> chat program -> chat 33 -> login 33.
    EXPECT_TRUE(RoundTrip(1, 42, 42200, 33));
    EXPECT_TRUE(RoundTrip(1, 47, 42201, 33));
    // Login 35 -> the scene of the client's index (client 0: scene 1, client 1: scene 2) -> scene 126 -> login 126.
    EXPECT_TRUE(RoundTrip(0, 35, 35100, 126));
    EXPECT_NE(m_Scene1->WaitLine("gamerecv net=" + m_NetIDs[0] + " cmd=35100"), "");
    EXPECT_TRUE(RoundTrip(1, 35, 35101, 126));
    EXPECT_NE(m_Scene2->WaitLine("gamerecv net=" + m_NetIDs[1] + " cmd=35101"), "");
    // Scene "other" codes 44 and 94 -> data program -> 64 back.
    EXPECT_TRUE(RoundTrip(0, 35, 20200, 64));
    EXPECT_TRUE(RoundTrip(0, 35, 20201, 64));
    EXPECT_EQ(CHostProcess::Field(m_Data->WaitLine("gamerecv net=" + m_NetIDs[0] + " cmd=20201 "), "route"), "94");
    // Data 43 (the scene of the net id) and 35 (the scene of the target: client 1's index 1 -> scene 2) -> scene 126.
    EXPECT_TRUE(RoundTrip(0, 44, 20210, 126));
    EXPECT_TRUE(RoundTrip(1, 44, 20211, 126));
    EXPECT_EQ(CHostProcess::Field(m_Scene2->WaitLine("gamerecv net=" + m_NetIDs[1] + " cmd=20211 "), "route"), "35");

    // Client 2's pings (every second): 15100 (login), 45101 (scene, answered by the front itself), 34000 (data).
    EXPECT_NE(m_Clients[2]->WaitLine("msg cmd=5100"), "");
    EXPECT_NE(m_Clients[2]->WaitLine("msg cmd=29001"), "");
    // A 45101 stamped 100000 ms back shows in scene_time until the next ping's answer (the clock is the machine's).
    bool sceneAnswered = false;
    for (int i = 0; i < 3 && !sceneAnswered; ++i) {
        m_Clients[2]->Write("send 35 45101 " + m_NetIDs[2] + " 1 " + std::to_string(timeGetTime() - 100000));
        for (std::string times; !sceneAnswered && !(times = m_Clients[2]->WaitLine("times", 700)).empty();)
            sceneAnswered = std::stoul("0" + CHostProcess::Field(times, "scene_time")) >= 100000;
    }
    EXPECT_TRUE(sceneAnswered);

    // Nothing of clients 0 and 1 reached client 2.
    for (const std::string& line : m_Clients[2]->Lines())
        EXPECT_EQ(line.find("cmd=30001"), std::string::npos) << line;

    // Shutdown: 6 to data (41), 52101 to the scenes (40, 101 and 100 times), 52002 to chat (47).
    m_Login->Write("shutdown");
    EXPECT_NE(m_Login->WaitLine("shutdown done", 8000), "");
    EXPECT_NE(m_Data->WaitLine("gamerecv net=4294967295 cmd=6 "), "");
    EXPECT_NE(m_Chat->WaitLine("gamerecv net=1 cmd=52002"), "");
    EXPECT_NE(m_Scene1->WaitLine("gamerecv net=4294967295 cmd=52101 size=29 route=40"), "");
    EXPECT_NE(m_Scene2->WaitLine("gamerecv net=4294967295 cmd=52101 size=29 route=40"), "");
}

TEST_F(EndToEnd, RestartedPeerServersAreRegisteredAgainAndTrafficResumes) {
    ASSERT_TRUE(RoundTrip(0, 35, 20200, 64));

    // A scene server: the login and data links reconnect and register again (52100, 20023).
    m_Scene1->Kill();
    uint16_t port = 0;
    m_Scene1 = StartHost({"scene", "--id", "1", "--port", std::to_string(m_ScenePort1)}, &port);
    ASSERT_EQ(port, m_ScenePort1);
    EXPECT_TRUE(RoundTrip(0, 35, 35100, 126, 8000));
    EXPECT_TRUE(RoundTrip(0, 35, 20200, 64, 3000));

    // The chat server: the login link registers again (52003).
    m_Chat->Kill();
    m_Chat = StartHost({"chat", "--id", "1", "--port", std::to_string(m_ChatPort)}, &port);
    ASSERT_EQ(port, m_ChatPort);
    EXPECT_TRUE(RoundTrip(1, 42, 42200, 33, 8000));

    // The data server: the login link registers again (2) and the new data server dials both scenes.
    m_Data->Kill();
    StartData();
    EXPECT_TRUE(RoundTrip(0, 41, 30001, 64, 8000));
    EXPECT_TRUE(RoundTrip(1, 35, 20200, 64, 3000));
}

}  // namespace
