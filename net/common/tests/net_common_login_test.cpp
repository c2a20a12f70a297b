// The login front end to end: nethost runs the login server program and plain peer servers stand for the data, chat
// and scene servers (each echoes what it gets back over its link with a reply route code); the tests are game
// clients on real sockets.
#include <gtest/gtest.h>
#include <libgen.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/packet.h"
#include "host_process.h"
#include "silent_crowd.h"
#include "tcp_client.h"

namespace {

// Runs the login server and its peers as child processes and checks it from both ends, through
// packets on client sockets and through the text lines the hosts print. The fixture starts the
// peers first, because their ports go into the login server's arguments, and Connect then turns a
// version packet into a granted net id that later packets must carry. Waiting for a host line
// takes it out of that host's list, so tests first take the lines they expect and then treat what
// is left as stray. The derived fixtures differ only in how they start the login server.
constexpr int kServerID = 3;

// Builds the packet in place and returns just the PackSize() bytes that go on the wire, not the
// whole PACKET_COMMAND. The header stores twice the route code: code 41 goes in as 82, and
// RouteCode() gives back the plain code.
std::string Packet(uint8_t code, uint16_t command, uint32_t netID, int32_t value = 7, uint32_t target = 0xFFFFFFFF) {
    PACKET_COMMAND p;
    InitPackHeader(&p.m_Header, static_cast<uint8_t>(code * 2));
    SetParam(&p.m_Header, command, "%d", value);
    p.m_Header.SetNetID(netID);
    p.m_Header.SetTarget(target);
    return std::string(reinterpret_cast<const char*>(&p), p.m_Header.PackSize());
}

// The start value is one that no test expects, so if GetParam writes nothing the result cannot
// pass for an answer of 0 or 1.
int32_t IntParam(const std::string& p) {
    int32_t v = -12345;
    GetParam(CTcpClient::Header(p), "%d", &v);
    return v;
}

// The packet lines a host reported and no wait has taken yet.
std::vector<std::string> PacketLines(CHostProcess& host) {
    std::vector<std::string> lines;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Lines such as "ready" or "break" are left out.
    for (const std::string& line : host.Lines())
        if (line.rfind("packet", 0) == 0 || line.rfind("gamerecv", 0) == 0) lines.push_back(line);
    return lines;
}

// The port is read from the host's "ready" line, so on return the host has announced itself and
// its port can be handed to another host or to a client.
std::unique_ptr<CHostProcess> StartHost(const std::vector<std::string>& args, std::string* port) {
    auto host = std::make_unique<CHostProcess>(NETHOST_PATH, args);
    const std::string ready = host->WaitLine("ready", 10000);
    *port = CHostProcess::Field(ready, "port");
    return host;
}

// A login server with id 3, a data, a chat and two scene servers.
class LoginFront : public ::testing::Test {
protected:
    void SetUp() override { Start(true, {}); }

    // Peers come up before the login server because its command line needs their ports. The extra
    // arguments let a derived fixture shrink a table or a pool without repeating the rest.
    void Start(bool withLinks, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"login", "--id", std::to_string(kServerID), "--version", "v1.2"};
        if (withLinks) {
            // Each reply route is a code that the login server passes back to the client (64, 33
            // and 126 are kSelf rows in the routing test), so what a peer echoes ends up at the
            // client that sent it.
            m_Data = StartHost({"peer", "--reply-route", "64"}, &m_DataPort);
            m_Chat = StartHost({"peer", "--reply-route", "33"}, &m_ChatPort);
            m_Scene1 = StartHost({"peer", "--reply-route", "126"}, &m_Scene1Port);
            m_Scene2 = StartHost({"peer", "--reply-route", "126"}, &m_Scene2Port);
            args.insert(args.end(), {"--data", "127.0.0.1:" + m_DataPort, "--chat", "127.0.0.1:" + m_ChatPort,
                                     "--scenes", "1:127.0.0.1:" + m_Scene1Port + ":1;2:127.0.0.1:" + m_Scene2Port +
                                                     ":2"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        m_Login = StartHost(args, &m_LoginPort);
        // ASSERT needs a function returning void. When Start runs from SetUp, a failure here also
        // keeps the test body from running.
        ASSERT_FALSE(m_LoginPort.empty());
    }

    // Connects a client, which must send bytes before the server sees it; returns its net id (or the 5000 value).
    std::unique_ptr<CTcpClient> Connect(int32_t* grant) {
        // The caller has to keep the returned client, since the connection ends with the object.
        // The answer in grant is the net id, 0 when there is no room, 1 when the server is busy,
        // or -99 when no 5000 packet came.
        auto client = std::make_unique<CTcpClient>(static_cast<uint16_t>(std::stoi(m_LoginPort)));
        PACKET_COMMAND version;
        // 0x5A is 90, twice route code 45, which the routing test lists as going to the login
        // program itself.
        InitPackHeader(&version.m_Header, 0x5A);
        SetParam(&version.m_Header, 15004, "%s", "v1.2");
        client->Send(std::string(reinterpret_cast<const char*>(&version), version.m_Header.PackSize()));
        const std::string answer = client->WaitCommand(5000);
        *grant = answer.empty() ? -99 : IntParam(answer);
        // Keeps the 24 header bytes, because the answer itself is gone when Connect returns.
        if (!answer.empty()) m_GrantHeader = answer.substr(0, 24);
        return client;
    }

    // The net id is the server id from bit 16, a set bit 20 and the table index in the low bits.
    // For server 3 and index 1 that is 0x30000 + 0x100000 + 1 = 0x130001, or 1245185.
    uint32_t Own(int index) const { return (kServerID << 16) | 0x100000u | static_cast<uint32_t>(index); }

    // Members are destroyed in reverse order, so the login server's process object goes before
    // those of the peers it is linked to.
    std::unique_ptr<CHostProcess> m_Data, m_Chat, m_Scene1, m_Scene2, m_Login;
    std::string m_DataPort, m_ChatPort, m_Scene1Port, m_Scene2Port, m_LoginPort;
    // Header of the latest answered grant; the next answered Connect overwrites it.
    std::string m_GrantHeader;
};

TEST_F(LoginFront, RegistersWithEveryServerAndGrantsNetIds) {
    // 4294967295 is -1 as an unsigned number: these registrations carry no client's net id, and
    // they arrive before any client has connected.
    EXPECT_NE(m_Data->WaitLine("packet conn=0 cmd=2 net=4294967295 size=31 route=41"), "");
    EXPECT_NE(m_Chat->WaitLine("packet conn=0 cmd=52003 net=4294967295 size=29 route=47"), "");
    EXPECT_NE(m_Scene1->WaitLine("packet conn=0 cmd=52100 net=4294967295 size=29 route=40"), "");
    EXPECT_NE(m_Scene2->WaitLine("packet conn=0 cmd=52100 net=4294967295 size=29 route=40"), "");

    int32_t grant = 0;
    auto client = Connect(&grant);
    EXPECT_EQ(static_cast<uint32_t>(grant), Own(1));
    // Spells the value out once, so that a wrong formula in Own would not go unnoticed.
    EXPECT_EQ(static_cast<uint32_t>(grant), (3u << 16) | 0x100000u | 1u);
    // Read before the second Connect below, which replaces the bytes in m_GrantHeader.
    const PACK_HEADER* header = CTcpClient::Header(m_GrantHeader);
    EXPECT_EQ(header->NetID(), Own(1));
    EXPECT_EQ(header->Reserved4(), 0);
    // 0x48 is 72, twice route code 36, the code of packets the login program sends itself.
    EXPECT_EQ(header->Route(), 0x48);
    int32_t second = 0;
    auto other = Connect(&second);
    EXPECT_EQ(static_cast<uint32_t>(second), Own(2));

    // The version check of the login program, and the peer address of a connection.
    PACKET_COMMAND version;
    InitPackHeader(&version.m_Header, 0x5A);
    for (const char* text : {"v1.2", "v1.3"}) {
        SetParam(&version.m_Header, 15004, "%s", text);
        // From here on the client has a net id, and a packet stamped with another one would be
        // dropped before the program sees it.
        version.m_Header.SetNetID(Own(1));
        client->Send(std::string(reinterpret_cast<const char*>(&version), version.m_Header.PackSize()));
        const std::string answer = client->WaitCommand(5005);
        // 9 is neither answer, so an untouched value fails both passes. The fourth character tells
        // the versions apart: '2' expects 1 and '3' expects 0.
        uint8_t ok = 9;
        ASSERT_TRUE(GetParam(CTcpClient::Header(answer), "%b", &ok));
        EXPECT_EQ(ok, text[3] == '2' ? 1 : 0) << text;
    }
    m_Login->Write("ip " + std::to_string(Own(1)));
    EXPECT_EQ(CHostProcess::Field(m_Login->WaitLine("ip"), "addr"), "127.0.0.1");
    // No client holds index 9, so the address comes back empty instead of being that of some other
    // connection.
    m_Login->Write("ip " + std::to_string(Own(9)));
    EXPECT_EQ(CHostProcess::Field(m_Login->WaitLine("ip"), "addr"), "");

    // dirname may write into its argument, so it gets a temporary copy of the path, which lives
    // until the end of the full expression. The log is expected in a Log folder beside the nethost
    // program.
    std::ifstream log(std::string(dirname(std::string(NETHOST_PATH).data())) + "/Log/Sprell_loginserver.log");
    EXPECT_TRUE(log.good());
}

TEST_F(LoginFront, RoutesEveryCodeWhereTheTableSays) {
    int32_t grant = 0;
    auto client = Connect(&grant);
    ASSERT_EQ(static_cast<uint32_t>(grant), Own(1));
    const uint32_t own = Own(1);

    // The order matters: kData to kScene2 index peers and replies below, and the test for "goes to
    // a peer" is m_Where <= kScene2.
    enum Where { kData, kChat, kScene1, kScene2, kHost, kSelf, kNowhere };
    struct Case {
        uint8_t m_Code;
        uint32_t m_Target;
        Where m_Where;
    };
    // For code 35 the target picks the scene: 1 reaches the second scene server, while 0 and the
    // unlisted 6 both reach the first.
    const Case cases[] = {
        {33, 0, kSelf},    {36, 0, kSelf},    {64, 0, kSelf},   {126, 0, kSelf},    {35, 0, kScene1},
        {35, 1, kScene2},  {35, 6, kScene1},  {37, 0, kHost},   {45, 0, kHost},     {41, 0, kData},
        {44, 0, kData},    {42, 0, kChat},    {47, 0, kChat},   {40, 0, kNowhere},  {32, 0, kNowhere},
        {127, 0, kNowhere}, {50, 0, kNowhere}, {0, 0, kNowhere},
    };
    CHostProcess* peers[] = {m_Data.get(), m_Chat.get(), m_Scene1.get(), m_Scene2.get()};
    const uint8_t replies[] = {64, 33, 126, 126};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Each row has a command of its own, 30100 to 30117, so a late packet cannot be taken for
        // another row's. The final check relies on the shared prefix "301" to tell these rows from
        // the registrations still in the peers' lists.
        const uint16_t command = static_cast<uint16_t>(30100 + i);
        client->Send(Packet(c.m_Code, command, own, 7, c.m_Target));
        // The trailing space ends the number, so a command cannot match a longer one that starts
        // with the same digits.
        const std::string cmd = "cmd=" + std::to_string(command) + " ";
        const std::string label = "code " + std::to_string(c.m_Code) + " target " + std::to_string(c.m_Target);
        if (c.m_Where <= kScene2) {
            const std::string line = peers[c.m_Where]->WaitLine("packet conn=0 " + cmd);
            EXPECT_NE(line, "") << label;
            // The chat server hears the client's net id; every peer's echo finds its way back to the client.
            EXPECT_EQ(CHostProcess::Field(line, "net"), std::to_string(own)) << label;
            const std::string echo = client->WaitCommand(command);
            ASSERT_FALSE(echo.empty()) << label;
            EXPECT_EQ(CTcpClient::Header(echo)->RouteCode(), replies[c.m_Where]) << label;
        } else if (c.m_Where == kHost) {
            // The program reports the packet and also answers it, so both the line and the echo
            // with the program's own code 36 are expected.
            EXPECT_NE(m_Login->WaitLine("gamerecv net=" + std::to_string(own) + " " + cmd), "") << label;
            const std::string echo = client->WaitCommand(command);
            ASSERT_FALSE(echo.empty()) << label;
            EXPECT_EQ(CTcpClient::Header(echo)->RouteCode(), 36) << label;
        } else if (c.m_Where == kSelf) {
            const std::string back = client->WaitCommand(command);
            ASSERT_FALSE(back.empty()) << label;
            EXPECT_EQ(CTcpClient::Header(back)->RouteCode(), c.m_Code) << label;
        } else {
            // Absence can only be shown by waiting, so each of these rows costs the full 300 ms
            // when it passes.
            EXPECT_EQ(client->WaitCommand(command, 300), "") << label;
        }
    }
    // Nothing went anywhere else.
    for (size_t p = 0; p < std::size(peers); ++p)
        for (const std::string& line : PacketLines(*peers[p]))
            if (line.find(" cmd=301") != std::string::npos) ADD_FAILURE() << "peer " << p << " also got: " << line;
    // The kHost rows took their own lines above, so any packet line left here was routed to the
    // program by mistake.
    for (const std::string& line : PacketLines(*m_Login)) ADD_FAILURE() << "the login program also got: " << line;
}

TEST_F(LoginFront, DropsForeignNetIdsAndServerCommandsFromClients) {
    int32_t grant = 0;
    auto client = Connect(&grant);
    const uint32_t own = static_cast<uint32_t>(grant);
    ASSERT_EQ(own, Own(1));
    // Takes the registrations out of the lists, so that the comparisons with an empty list at the
    // end see only what this client caused.
    ASSERT_NE(m_Data->WaitLine("packet conn=0 cmd=2 "), "");
    ASSERT_NE(m_Chat->WaitLine("packet conn=0 cmd=52003 "), "");
    ASSERT_NE(m_Scene1->WaitLine("packet conn=0 cmd=52100 "), "");

    client->Send(Packet(41, 30001, 0));         // stamped 0
    client->Send(Packet(41, 30002, own + 1));   // another client's net id
    client->Send(Packet(41, 6, own, 1));        // the data server's shutdown
    client->Send(Packet(41, 2, own, 9));        // a login registration
    client->Send(Packet(47, 52002, own, 1));    // the chat server's shutdown
    client->Send(Packet(35, 52101, own, 1, 0)); // a scene's shutdown
    client->Send(Packet(41, 30003, own));       // this one passes
    // The passing packet was sent last on the same connection, so TCP has delivered the six before
    // it by the time it shows up at the data server.
    EXPECT_NE(m_Data->WaitLine("packet conn=0 cmd=30003 "), "");
    // The chat and scene servers get no such last packet, so a wrongly forwarded one is given time
    // to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(PacketLines(*m_Data), std::vector<std::string>{});
    EXPECT_EQ(PacketLines(*m_Chat), std::vector<std::string>{});
    EXPECT_EQ(PacketLines(*m_Scene1), std::vector<std::string>{});
}

TEST_F(LoginFront, TicksEveryFiveSeconds) {
    int32_t grant = 0;
    auto client = Connect(&grant);
    // The first tick only sets the starting point, as the client connects somewhere inside an
    // interval. The wait of 6000 ms is longer than one full interval.
    const std::string first = client->WaitCommand(5004, 6000);
    ASSERT_FALSE(first.empty());
    const auto at = std::chrono::steady_clock::now();
    const std::string second = client->WaitCommand(5004, 6000);
    ASSERT_FALSE(second.empty());
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at);
    // The tick sleeps 5000 ms after each pass, so a loaded machine can only make it later.
    EXPECT_NEAR(gap.count(), 5000, 300);
    // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967000 to 4704
    // it still gives 5000.
    const uint32_t stamps = static_cast<uint32_t>(IntParam(second)) - static_cast<uint32_t>(IntParam(first));
    EXPECT_GE(stamps, 4995u);
    EXPECT_LE(stamps, 5200u);
    EXPECT_EQ(CTcpClient::Header(second)->RouteCode(), 36);
}

TEST_F(LoginFront, ABrokenClientReachesTheProgramAndIsRemoved) {
    int32_t grant = 0;
    auto client = Connect(&grant);
    ASSERT_EQ(static_cast<uint32_t>(grant), Own(1));
    client->Close();
    // Waiting for the break line first keeps the "ip" query from being answered while the client
    // is still registered.
    EXPECT_NE(m_Login->WaitLine("break net=" + std::to_string(Own(1))), "");
    m_Login->Write("ip " + std::to_string(Own(1)));
    EXPECT_EQ(CHostProcess::Field(m_Login->WaitLine("ip"), "addr"), "");
    auto next = Connect(&grant);
    EXPECT_EQ(static_cast<uint32_t>(grant), Own(2));  // ids rotate
}

TEST_F(LoginFront, AClientThatLeavesAtOnceIsNotLeftRegistered) {
    // Each client sends its version and leaves at once, so its close meets the front while it gives out the net id.
    for (uint32_t i = 0; i < 300; ++i) {
        // From 127.0.0.2, 127.0.0.3, ..., ten each: no address connects often enough to be refused.
        CTcpClient client(static_cast<uint16_t>(std::stoi(m_LoginPort)), (127u << 24) + 2 + i / 10);
        PACKET_COMMAND version;
        InitPackHeader(&version.m_Header, 0x5A);
        SetParam(&version.m_Header, 15004, "%s", "v1.2");
        client.Send(std::string(reinterpret_cast<const char*>(&version), version.m_Header.PackSize()));
    }
    // None of them waits for a failed tick (every 5 s) to be found gone.
    std::string count;
    // The limit of one second is well below the tick interval, so clients found only by a failed
    // tick would mostly still be counted.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (count != "0" && std::chrono::steady_clock::now() < until) {
        m_Login->Write("count");
        count = CHostProcess::Field(m_Login->WaitLine("count"), "n");
        if (count != "0") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count, "0");
}

TEST_F(LoginFront, ShutdownReachesEveryServer) {
    ASSERT_NE(m_Scene1->WaitLine("packet conn=0 cmd=52100 "), "");
    ASSERT_NE(m_Scene2->WaitLine("packet conn=0 cmd=52100 "), "");
    m_Login->Write("shutdown");
    // Waits until the program says it is done, so the packets counted below have been handed over
    // and are at most still on their way.
    ASSERT_NE(m_Login->WaitLine("shutdown done", 10000), "");
    EXPECT_NE(m_Data->WaitLine("packet conn=0 cmd=6 "), "");
    EXPECT_NE(m_Chat->WaitLine("packet conn=0 cmd=52002 net=1 "), "");
    // Each scene is counted until no further line comes within the wait. The second wait can be
    // shorter because its packets had the whole first count to arrive. Together the scenes get 201
    // packets, the odd one going to the first.
    int scene1 = 0, scene2 = 0;
    while (!m_Scene1->WaitLine("packet conn=0 cmd=52101 ", 1000).empty()) ++scene1;
    while (!m_Scene2->WaitLine("packet conn=0 cmd=52101 ", 200).empty()) ++scene2;
    EXPECT_EQ(scene1, 101);
    EXPECT_EQ(scene2, 100);
}

TEST_F(LoginFront, SilentConnectionsDoNotHoldUpALogin) {
    CSilentCrowd crowd(static_cast<uint16_t>(std::stoi(m_LoginPort)));
    for (int i = 0; i < 10; ++i) {
        // Ten rounds of 20 make 200 connections that never send a byte.
        crowd.Add(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the connects land
    }
    const auto start = std::chrono::steady_clock::now();
    int32_t grant = 0;
    auto client = Connect(&grant);
    // Index 1 is still free, so the silent connections have not used up any net id.
    EXPECT_EQ(static_cast<uint32_t>(grant), Own(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

class LoginWithoutLinks : public LoginFront {
protected:
    // Starts nothing, so that the test can call Start without the peer arguments.
    void SetUp() override {}
};

TEST_F(LoginWithoutLinks, AnswersBusyAndClosesAboutASecondLater) {
    Start(false, {});
    int32_t grant = 0;
    const auto at = std::chrono::steady_clock::now();
    auto client = Connect(&grant);
    // 1 is the busy answer, not a net id; the smallest net id this server gives is Own(1).
    EXPECT_EQ(grant, 1);
    EXPECT_TRUE(client->WaitClosed(3000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at);
    EXPECT_GE(took.count(), 900);
}

class LoginWithSmallTable : public LoginFront {
protected:
    // Three slots hold two clients, because indexes start at 1 and slot 0 is not given out.
    void SetUp() override { Start(true, {"--slots", "3"}); }
};

TEST_F(LoginWithSmallTable, AFullTableAnswersZeroAndCloses) {
    int32_t a = 0, b = 0, c = 0;
    auto first = Connect(&a);
    auto second = Connect(&b);
    EXPECT_EQ(static_cast<uint32_t>(a), Own(1));
    EXPECT_EQ(static_cast<uint32_t>(b), Own(2));
    auto third = Connect(&c);
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(third->WaitClosed(3000));
    // Its packets stamped -1 are not heard.
    EXPECT_FALSE(first->WaitClosed(100));
}

class LoginWithFewContexts : public LoginFront {
protected:
    void SetUp() override { Start(true, {"--contexts", "15"}); }
};

TEST_F(LoginWithFewContexts, PastItsContextsEveryClientIsAnsweredZeroAndClosed) {
    // 15 contexts: the listener's and 14 for clients.
    std::vector<std::unique_ptr<CTcpClient>> held;
    // The clients stay in held, since letting one go would free its context and spoil the refusals
    // below.
    for (int i = 1; i <= 14; ++i) {
        int32_t grant = 0;
        held.push_back(Connect(&grant));
        ASSERT_EQ(static_cast<uint32_t>(grant), Own(i));
    }
    // Five refusals in a row show that a refused client does not keep a context or a net id.
    for (int i = 0; i < 5; ++i) {
        int32_t answer = -1;
        auto extra = Connect(&answer);
        EXPECT_EQ(answer, 0) << i;
        EXPECT_TRUE(extra->WaitClosed(3000)) << i;
    }
    // A client that leaves makes room for the next, as soon as its context is back.
    held.front()->Close();
    EXPECT_NE(m_Login->WaitLine("break net=" + std::to_string(Own(1))), "");
    // Must start at 0, because the loop below retries as long as the answer is the refusal. The
    // break line can come before the context is back.
    int32_t grant = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (grant == 0 && std::chrono::steady_clock::now() < until) auto next = Connect(&grant);
    // Index 15 follows the 14 granted ones: the refused clients used none, and the freed index 1
    // is not taken again yet.
    EXPECT_EQ(static_cast<uint32_t>(grant), Own(15));
}

}  // namespace
