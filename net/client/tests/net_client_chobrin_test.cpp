// The game client connection against a small peer on 127.0.0.1 that stands in for the login front: connection and
// version, the connection's own commands, reassembly, sending, disconnection and the threads.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <filesystem>

#include "client/chobrin.h"
#include "client_fixture.h"
#include "test_files.h"

namespace {

class ClientTest : public ::testing::Test {
protected:
    // Both calls come before the first connection, because the version set here goes out in the
    // packet that ClientConnect sends.
    void SetUp() override {
        m_Client.InitClient();
        m_Client.SetVersion("0.9.17");
    }

    // Connects and takes the version packet off the peer.
    void Connect() {
        // The connect can succeed while the connection still sits in the peer's listen queue, so
        // its result does not show that the peer has accepted it.
        ASSERT_EQ(m_Client.ClientConnect("127.0.0.1", m_Peer.Port()), 1);
        ASSERT_TRUE(WaitUntil([&] { return m_Peer.Accepted() > 0; }));
        // Taking the version packet here leaves the peer's queue empty, so a test's next Next()
        // returns what the test itself sent. On a second Connect in one test this is also the real
        // wait, since Accepted() is already above 0.
        m_Version = m_Peer.Next();
        ASSERT_FALSE(m_Version.empty());
    }
    // Waits on the net id and not on a hook. The grant is also passed to OnMsg, so tests that
    // count messages after Grant must count this one too.
    void Grant(int32_t netID) {
        m_Peer.Send(MakePacket(0x48, 5000, netID));
        ASSERT_TRUE(WaitUntil([&] { return m_Client.GetNetID() == netID; }));
    }

    // Declared before the client, so destroyed after it: the client's Release runs while its peer
    // is still there.
    CStandInServer m_Peer;
    CRecordingClient m_Client;
    Bytes m_Version;
};

// Checks the packet's header and text as the peer got them, then the client's own state. The peer
// has sent nothing yet, so OrvelConnect is the one hook on record.
TEST_F(ClientTest, ConnectSendsTheVersionThenCallsOrvelConnect) {
    Connect();
    const PACK_HEADER& h = Header(m_Version);
    EXPECT_EQ(h.Command(), 15004);
    EXPECT_EQ(h.Route(), 0x5A);
    EXPECT_EQ(h.NetID(), 0u);  // no net id yet
    EXPECT_EQ(h.Target(), 0xFFFFFFFFu);
    char version[20] = {};
    EXPECT_EQ(GetParam(&h, "%s", version), 1);
    EXPECT_STREQ(version, "0.9.17");
    EXPECT_EQ(m_Client.Sequence(), std::vector<std::string>{"OrvelConnect"});
    EXPECT_EQ(m_Client.IsConnect(), 1);

    // The local address is the machine name's IPv4 address; a machine whose name does not resolve (a bare container)
    // has none, and the text stays empty.
    char name[80] = {};
    // The test looks the machine's name up itself and picks the expected result from that, so it
    // holds on machines with and without a resolvable name.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const bool resolves = gethostname(name, sizeof name - 1) == 0 && getaddrinfo(name, nullptr, &hints, &found) == 0;
    if (found != nullptr) freeaddrinfo(found);
    in_addr parsed;
    if (resolves) {
        EXPECT_EQ(inet_pton(AF_INET, m_Client.GetLocalIp(), &parsed), 1) << m_Client.GetLocalIp();
    } else {
        EXPECT_STREQ(m_Client.GetLocalIp(), "");
    }
}

// Covers two ways to fail, a port without a listener and a text that is no address. Neither may
// leave the client connected or call OrvelConnect.
TEST_F(ClientTest, AFailedConnectReturnsZero) {
    // A port nobody listens on: bound, then closed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 stays in the zeroed address, so the system picks a free port and getsockname reads
    // back which one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    const uint16_t closedPort = ntohs(address.sin_port);
    EXPECT_EQ(m_Client.ClientConnect("127.0.0.1", closedPort), 0);
    EXPECT_EQ(m_Client.ClientConnect("not an address", m_Peer.Port()), 0);
    EXPECT_EQ(m_Client.IsConnect(), 0);
    EXPECT_EQ(m_Client.Count("OrvelConnect"), 0);
}

// SendMsg has three kinds of result here: 1 when there is nothing to do (not connected, or size
// 0), 0 for a refused packet, and the size for a queued one.
TEST_F(ClientTest, SendMsgQueuesOnlyWholeConsistentPacketsWhileConnected) {
    Bytes packet = MakePacket(0x46, 45101, 7, 1, 99);
    const int size = static_cast<int>(packet.size());
    // Not connected: 1 and nothing queued.
    EXPECT_EQ(m_Client.SendMsg(packet.data(), size), 1);
    Connect();
    Grant(0x100005);
    m_Client.SetSceneIndex(3);
    EXPECT_EQ(m_Client.SendMsg(packet.data(), 0), 1);

    // The size goes to SendMsg as its argument and packSize into the header; the first two cases
    // make them disagree, the last two agree on a length that is out of range.
    struct Case {
        const char* what;
        int size;
        uint16_t packSize;
    };
    const Case refused[] = {
        {"size below packSize", size - 1, static_cast<uint16_t>(size)},
        {"size above packSize", size + 1, static_cast<uint16_t>(size)},
        {"shorter than a header", 10, 10},
        {"longer than a packet", 2073, 2073},
    };
    for (const Case& c : refused) {
        // The buffer is larger than the largest size tried, 2073, so a read of the full claimed
        // size stays inside it.
        Bytes bad(2100, 0);
        std::copy(packet.begin(), packet.end(), bad.begin());
        // packSize lies at bytes 12 and 13, low byte first: 2073 is 0x0819, so 0x19 goes to byte
        // 12 and 0x08 to byte 13.
        bad[12] = static_cast<uint8_t>(c.packSize);
        bad[13] = static_cast<uint8_t>(c.packSize >> 8);
        EXPECT_EQ(m_Client.SendMsg(bad.data(), c.size), 0) << c.what;
    }

    EXPECT_EQ(m_Client.SendMsg(packet.data(), size), size);
    // The caller's packet was stamped too.
    EXPECT_EQ(Header(packet).Target(), 3u);
    // The target is the scene index set above and the net id is the granted one; MakePacket had
    // set neither from the client.
    EXPECT_EQ(Header(packet).NetID(), 0x100005u);
    const Bytes sent = m_Peer.Next();
    // Equal byte for byte, because the caller's packet already carries the stamps by now.
    EXPECT_EQ(sent, packet);
    EXPECT_EQ(m_Peer.Next(200ms), Bytes{});  // nothing refused went out

    m_Client.DisConnect();
    EXPECT_EQ(m_Client.SendMsg(packet.data(), size), 1);
    EXPECT_TRUE(HobrinLogHas("SendMsg refused: size 2073"));
}

// The granted value decides: 0 and 1 are refusals that call their hook and disconnect, other
// values such as 2 become the net id.
TEST_F(ClientTest, TheNetIdGrant) {
    struct Case {
        int32_t netID;
        const char* hook;  // called, then disconnected; nullptr: kept and passed on
    };
    const Case cases[] = {{0x100002, nullptr}, {2, nullptr}, {0, "ConnectMax"}, {1, "SystemSever"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.netID);
        m_Client.Clear();
        Connect();
        m_Peer.Send(MakePacket(0x48, 5000, c.netID));
        if (c.hook == nullptr) {
            ASSERT_TRUE(m_Client.WaitFor("OnMsg"));
            EXPECT_EQ(m_Client.GetNetID(), c.netID);
            EXPECT_EQ(m_Client.IsConnect(), 1);
        } else {
            ASSERT_TRUE(m_Client.WaitFor("OnClose"));
            // No OnMsg in this list: a refused grant is not passed on.
            EXPECT_EQ(m_Client.Sequence(), (std::vector<std::string>{"OrvelConnect", c.hook, "OnClose"}));
            EXPECT_EQ(m_Client.IsConnect(), 0);
            EXPECT_TRUE(WaitUntil([&] { return m_Peer.PeerEnd() == "reset"; }));
            // The refusal value itself is stored as the net id, so GetNetID still tells the reason
            // after the connection is gone.
            EXPECT_EQ(m_Client.GetNetID(), c.netID);  // survives the disconnection
        }
        m_Client.DisConnect();
        ASSERT_TRUE(m_Client.WaitFor("OnClose"));
        // Frees the peer for the next case, since it accepts a new connection once it holds none.
        // It does nothing if the peer has already closed its side after the client's reset.
        m_Peer.CloseConnection();
    }
}

// The connection acts on its own commands when the parameters fill the packet exactly. One packet
// here is a byte too long and one a byte too short, and both carry the value 0 that would
// otherwise end the connection.
TEST_F(ClientTest, OwnCommandsActOnlyOnACleanRead) {
    Connect();
    Grant(0x100009);
    // A grant of 0 whose packSize claims one byte more than its parameters: not acted on, passed on.
    Bytes grant = MakePacket(0x48, 5000, 0);
    grant.push_back(0);
    // Setting the low byte is enough, as both packets are far shorter than 256 bytes. The size
    // must match the bytes sent, or the client would cut the stream at the wrong place.
    grant[12] = static_cast<uint8_t>(grant.size());
    Bytes refusal = MakePacket(0x48, 5005, 0);
    refusal.pop_back();  // the value cut off after its type byte
    refusal[12] = static_cast<uint8_t>(refusal.size());
    m_Peer.Send(grant);
    m_Peer.Send(refusal);
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 2));
    EXPECT_EQ(m_Client.GetNetID(), 0x100009);
    EXPECT_EQ(m_Client.IsConnect(), 1);
    EXPECT_EQ(m_Client.Count("ConnectMax") + m_Client.Count("VersionError"), 0);
}

// Answer 1 is passed on and the connection stays; answer 0 calls VersionError and disconnects with
// a reset, without reaching OnMsg.
TEST_F(ClientTest, TheVersionAnswer) {
    Connect();
    m_Peer.Send(MakePacket(0x48, 5005, 1));
    ASSERT_TRUE(m_Client.WaitFor("OnMsg"));
    m_Peer.Send(MakePacket(0x48, 5005, 0));
    ASSERT_TRUE(m_Client.WaitFor("OnClose"));
    EXPECT_EQ(m_Client.Sequence(), (std::vector<std::string>{"OrvelConnect", "OnMsg:5005", "VersionError", "OnClose"}));
    EXPECT_TRUE(WaitUntil([&] { return m_Peer.PeerEnd() == "reset"; }));
}

// The only test that sends ticks: the drift is process-wide.
TEST_F(ClientTest, TheTickDrift) {
    Connect();
    EXPECT_EQ(GetTime1(), 0);
    m_Peer.Send(MakePacket(0x48, 5004, 1000000));
    ASSERT_TRUE(m_Client.WaitFor("OnMsg"));
    EXPECT_EQ(GetTime1(), 0);  // the first tick only sets the last tick
    m_Peer.Send(MakePacket(0x48, 5004, 1005000));
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 2));
    // The ticks lie 5000 apart and the drift is 1000 less than that: 1005000 - 1000000 - 1000 =
    // 4000.
    EXPECT_EQ(GetTime1(), 4000);
    m_Client.DisConnect();
    // Survives a disconnection; a tick across the 32-bit wrap is taken modulo 2^32.
    Connect();
    // Values above the signed range travel as negative numbers in the int parameter.
    m_Peer.Send(MakePacket(0x48, 5004, static_cast<int32_t>(0x80000000u + 1004000)));
    m_Peer.Send(MakePacket(0x48, 5004, static_cast<int32_t>(0x80000000u + 1008000)));
    // The record was not cleared, so the two messages of the first connection count towards the
    // four.
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 4));
    // 1008000 - 1004000 - 1000 = 3000. The drift is taken from the latest two ticks and not summed
    // up, which would give more than the 4000 from before.
    EXPECT_EQ(GetTime1(), 3000);
}

TEST_F(ClientTest, TheThreeRoundTrips) {
    Connect();
    Grant(0x100003);
    // Makes a send time that lies ms in the past, so an answer carrying it looks like a round trip
    // of about ms.
    const auto ago = [](uint32_t ms) { return static_cast<int32_t>(timeGetTime() - ms); };
    m_Peer.Send(MakePacket(0x48, 5100, 0x100003, 1, ago(1250)));
    m_Peer.Send(MakePacket(0xFC, 42001, 0x100003, 1, ago(40)));
    m_Peer.Send(MakePacket(0x80, 29001, 0x100003, 1, ago(60)));
    // Three messages are the grant, 5100 and 29001. As 42001 was sent before 29001, it has been
    // handled by then as well.
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 3));
    // 1250 - 1000 = 250; the margin of 100 allows for the time the packet takes to arrive and be
    // handled.
    EXPECT_NEAR(m_Client.time_out(), 250, 100);  // the login server's answer counts 1000 ms less
    EXPECT_NEAR(m_Client.scene_time(), 40, 100);
    EXPECT_NEAR(m_Client.data_time(), 60, 100);
    // 42001 never reaches OnMsg.
    EXPECT_EQ(m_Client.Sequence(),
              (std::vector<std::string>{"OrvelConnect", "OnMsg:5000", "OnMsg:5100", "OnMsg:29001"}));

    // An answer within a second does not wrap the login figure.
    m_Peer.Send(MakePacket(0x48, 5100, 0x100003, 1, ago(5)));
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 4));
    // About 5 ms less 1000 would be negative, and in an unsigned figure a huge number; it stops at
    // 0 instead.
    EXPECT_EQ(m_Client.time_out(), 0u);
}

// Unlike a refused grant, the kick still reaches OnMsg, after OrvelBreak and before OnClose.
TEST_F(ClientTest, TheKickDisconnectsCallsOrvelBreakAndIsPassedOn) {
    Connect();
    m_Peer.Send(MakePacket(0x80, 25046, 0));
    ASSERT_TRUE(m_Client.WaitFor("OnClose"));
    EXPECT_EQ(m_Client.Sequence(), (std::vector<std::string>{"OrvelConnect", "OrvelBreak", "OnMsg:25046", "OnClose"}));
    EXPECT_EQ(m_Client.IsConnect(), 0);
}

TEST_F(ClientTest, PacketsAreCutOutOfTheStream) {
    Connect();
    // The message count is read through the class and not through one client, so what earlier
    // tests received must be cleared first.
    m_Client.ResetNetMsgStatistic();
    const Bytes a = MakePacket(0x48, 20017, 1, 2);  // not one of the connection's own: passed on
    const Bytes b = MakePacket(0x80, 20000);
    const Bytes c = MakePacket(0x48, 29005, std::string(300, 'x'));
    Bytes two = a;
    two.insert(two.end(), b.begin(), b.end());
    m_Peer.Send(two);
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 2));
    // One packet in two pieces reaches OnMsg once, after the second.
    m_Peer.Send(Bytes(c.begin(), c.begin() + 100));
    // The first 100 bytes hold the whole header, so the client knows the size but must wait for
    // the rest. The pause lets it read this piece by itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_Client.Count("OnMsg"), 2);
    m_Peer.Send(Bytes(c.begin() + 100, c.end()));
    ASSERT_TRUE(m_Client.WaitFor("OnMsg", 3));

    const auto records = m_Client.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].packet, a);
    EXPECT_EQ(records[2].packet, b);
    EXPECT_EQ(records[3].packet, c);
    EXPECT_EQ(CHobrin::GetNetMsgTimes(), 3u);
    EXPECT_EQ(m_Client.GetNetMsgSize(), a.size() + b.size() + c.size());
}

// One connection serves all the cases: a bad packSize costs the bytes already read, not the
// connection.
TEST_F(ClientTest, AFramingErrorDiscardsTheStreamAtOnce) {
    Connect();
    struct Case {
        const char* what;
        uint16_t packSize;
    };
    const Case cases[] = {{"size 0", 0}, {"shorter than its header", 23}, {"longer than a packet", 2073}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Client.Clear();
        Bytes bad = MakePacket(0x48, 20000);
        bad[12] = static_cast<uint8_t>(c.packSize);
        bad[13] = static_cast<uint8_t>(c.packSize >> 8);
        // The rest of the bytes of the same read go with it; the next read starts afresh.
        Bytes burst = bad;
        const Bytes lost = MakePacket(0x48, 25012);
        burst.insert(burst.end(), lost.begin(), lost.end());
        const std::string line = " reset buffer Recv error packsize " + std::to_string(c.packSize) + " bufsize";
        // The log keeps lines from earlier runs and cases, so the test waits for a count above
        // this one.
        const int before = HobrinLogCount(line);
        m_Peer.Send(burst);
        // The wait keeps the two sends apart. If the good packet came in the same read as the
        // burst, it would be thrown away with it.
        EXPECT_TRUE(HobrinLogHas(line, before));
        m_Peer.Send(MakePacket(0x48, 25023));
        ASSERT_TRUE(m_Client.WaitFor("OnMsg"));
        // 25012 is missing although it was well formed, because it followed the bad header in the
        // same read.
        EXPECT_EQ(m_Client.Sequence(), std::vector<std::string>{"OnMsg:25023"});
    }
}

TEST_F(ClientTest, DisConnectEndsBothThreadsAtOnce) {
    const int before = ThreadCount();
    Connect();
    // One thread receives and one sends. The peer's own thread was started with the fixture and is
    // already in the count before.
    EXPECT_EQ(ThreadCount(), before + 2);
    m_Client.DisConnect();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, 90ms));  // not the send wait's 100 ms
    // Disconnecting from the client's own side calls OnClose but not OrvelBreak.
    EXPECT_EQ(m_Client.Sequence(), (std::vector<std::string>{"OrvelConnect", "OnClose"}));
    EXPECT_EQ(m_Client.IsConnect(), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_Peer.PeerEnd() == "reset"; }));
}

TEST_F(ClientTest, ThePeerClosingTheConnection) {
    const int before = ThreadCount();
    Connect();
    m_Peer.CloseConnection();
    ASSERT_TRUE(m_Client.WaitFor("OnClose"));
    // Gives a wrongly repeated hook time to show up in the record.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_Client.Sequence(), (std::vector<std::string>{"OrvelConnect", "OrvelBreak", "OnClose"}));
    EXPECT_EQ(ThreadCountSettledAt(before + 1), before + 1);  // the send thread runs until DisConnect
    m_Client.DisConnect();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, 200ms));
}

TEST_F(ClientTest, AFailedSendCallsOrvelBreakUnlessQuiet) {
    for (int quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        m_Client.Clear();
        m_Client.SetQuietFlag(quiet);
        Connect();
        m_Peer.CloseConnection(true);
        ASSERT_TRUE(m_Client.WaitFor("OnClose"));  // the receive side has seen the reset and ended
        // The receive side may already have called OrvelBreak for the reset, so the check below
        // looks for one more than this.
        const int breaks = m_Client.Count("OrvelBreak");
        Bytes packet = MakePacket(0x46, 45101, 1, 1, 1);
        // The packet is still accepted with its full size: SendMsg just queues it, and the failure
        // shows later in the send thread.
        EXPECT_EQ(m_Client.SendMsg(packet.data(), static_cast<int>(packet.size())), static_cast<int>(packet.size()));
        if (quiet == 0) {
            EXPECT_TRUE(m_Client.WaitFor("OrvelBreak", breaks + 1));
        } else {
            // Three times the send wait of 100 ms, so the failed send has happened before the
            // count is checked.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(m_Client.Count("OrvelBreak"), breaks);
        }
        EXPECT_TRUE(HobrinLogHas("Socket error "));
        m_Client.DisConnect();
    }
}

// SendMsg must go on queueing while the socket is full, and the send thread must resume a partly
// sent packet where it stopped. Otherwise the peer would cut the stream wrongly or see numbers
// missing.
TEST_F(ClientTest, APeerThatDoesNotReadGetsEveryPacketWholeAndInOrder) {
    Connect();
    m_Peer.Pause(true);
    const int count = 1500;  // about 3 MB: far more than the socket buffers hold
    for (int i = 0; i < count; ++i) {
        Bytes packet = MakePacket(0x46, 29005, std::string(2000, static_cast<char>('a' + i % 26)));
        // The number is split over two text bytes: 1000 is 0x3E8, so 0xE8 goes here and 0x03 |
        // 0x80 = 0x83 into the next. The check masks the 0x80 off again and gets 0xE8 | 0x03 << 8
        // = 1000.
        packet[24 + 1] = static_cast<uint8_t>(i);  // the text's first byte numbers the packet
        packet[24 + 2] = static_cast<uint8_t>(i >> 8 | 0x80);
        ASSERT_EQ(m_Client.SendMsg(packet.data(), static_cast<int>(packet.size())), static_cast<int>(packet.size()));
    }
    std::this_thread::sleep_for(200ms);
    m_Peer.Pause(false);
    for (int i = 0; i < count; ++i) {
        const Bytes packet = m_Peer.Next();
        ASSERT_EQ(packet.size(), 24u + 2u + 2000u) << i;
        ASSERT_EQ(packet[25] | (packet[26] & 0x7F) << 8, i);
        // A byte deep in the text must show the same packet's letter, so a body mixed with another
        // packet's is noticed.
        ASSERT_EQ(packet[100], static_cast<uint8_t>('a' + i % 26));
    }
}

TEST_F(ClientTest, TheThreePingsEverySecondWhileTheFlagIsSet) {
    Connect();
    m_Client.SetPingFlag(1);
    // SendPing loops until the client is released, so it needs a thread of its own.
    std::thread pinger([&] { CHobrin::SendPing(&m_Client); });
    // No net id yet: nothing.
    EXPECT_EQ(m_Peer.Next(1300ms), Bytes{});
    Grant(0x100004);
    struct Expect {
        uint16_t command;
        uint8_t route;
    };
    const Expect order[] = {{15100, 0x5A}, {45101, 0x46}, {34000, 0x58}};
    int32_t firstStamp = 0;
    for (const Expect& e : order) {
        const Bytes packet = m_Peer.Next(1500ms);
        ASSERT_FALSE(packet.empty());
        EXPECT_EQ(Header(packet).Command(), e.command);
        EXPECT_EQ(Header(packet).Route(), e.route);
        EXPECT_EQ(Header(packet).NetID(), 0x100004u);
        int32_t netID = 0, one = 0, stamp = 0;
        EXPECT_EQ(GetParam(&Header(packet), "%d%d%d", &netID, &one, &stamp), 1);
        EXPECT_EQ(netID, 0x100004);
        EXPECT_EQ(one, 1);
        if (e.command == 15100) firstStamp = stamp;
        // The first ping, 15100, sets the stamp that the other two must repeat.
        EXPECT_EQ(stamp, firstStamp);  // one stamp for the three
    }
    const auto start = std::chrono::steady_clock::now();
    const Bytes next = m_Peer.Next(1500ms);
    EXPECT_EQ(Header(next).Command(), 15100);
    // The next round starts about a second later; 800 ms leaves room for the time already spent
    // reading the three pings.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 800ms);

    // Release ends the ping sender too.
    m_Client.Release();
    // Returns because Release ended the loop; without it the join would wait forever.
    pinger.join();
}

TEST_F(ClientTest, AHookMayReconnect) {
    Connect();
    m_Client.SetAction([&](const std::string& hook) {
        // A hook is recorded before its action runs, so the count is 1 during the first break. A
        // later break does not reconnect.
        if (hook == "OrvelBreak" && m_Client.Count("OrvelBreak") == 1) {
            m_Client.ClientConnect("127.0.0.1", m_Peer.Port());
        }
    });
    m_Peer.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return m_Peer.Accepted() == 2; }));
    const Bytes version = m_Peer.Next();
    EXPECT_EQ(Header(version).Command(), 15004);
    ASSERT_TRUE(m_Client.WaitFor("OnClose"));  // the first receive thread has ended
    m_Peer.Send(MakePacket(0x48, 5000, 0x100006));
    ASSERT_TRUE(m_Client.WaitFor("OnMsg"));
    // The new connection's OrvelConnect comes before the old one's OnClose, because the reconnect
    // runs inside the old connection's OrvelBreak. That late OnClose must not harm the new
    // connection, which still receives the grant.
    EXPECT_EQ(m_Client.Sequence(),
              (std::vector<std::string>{"OrvelConnect", "OrvelBreak", "OrvelConnect", "OnClose", "OnMsg:5000"}));
    m_Client.SetAction(nullptr);
    m_Client.Release();
}

TEST(ClientStatistics, PackTypesAreWrittenInAscendingOrder) {
    const std::string folder = (std::filesystem::temp_directory_path() / "hobrin_packtypeXXXXXX").string();
    std::string path = folder;
    // mkdtemp writes the real name over the X's in place, so it needs the changeable copy.
    ASSERT_NE(mkdtemp(path.data()), nullptr);
    const auto previous = std::filesystem::current_path();
    // PackType.txt is written to the current directory, so the test moves into a folder of its own
    // and back before removing it.
    std::filesystem::current_path(path);
    {
        std::ofstream("PackType.txt") << "an old file, longer than the new one ..........................\n";
        CRecordingClient client;
        client.OutPutPackType();
        // With no types counted the file is still written, and the longer old text must be gone
        // entirely.
        EXPECT_EQ(ReadBytes("PackType.txt"), "");
        for (int type : {7, 3, 7}) client.SetPackType(type);
        client.OutPutPackType();
        // Type 7 was set twice and 3 once; the lines follow the type's number, not the order of
        // the calls.
        EXPECT_EQ(ReadBytes("PackType.txt"), "type : 3\t\t1\r\ntype : 7\t\t2\r\n");
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(path);
}

TEST(ClientRelease, ReleaseWaitsForTheThreadsAndMayRunInAHook) {
    CStandInServer peer;
    // Taken after the peer has started, so its thread is part of the count.
    const int before = ThreadCount();
    {
        CRecordingClient client;
        client.InitClient();
        ASSERT_EQ(client.ClientConnect("127.0.0.1", peer.Port()), 1);
        client.Release();
        EXPECT_EQ(ThreadCountSettledAt(before), before);
        EXPECT_EQ(client.ClientConnect("127.0.0.1", peer.Port()), 0);  // released
    }
    {
        CRecordingClient client;
        client.InitClient();
        client.SetAction([&](const std::string& hook) {
            // This runs on one of the client's own threads, which Release therefore cannot wait
            // for without blocking forever.
            if (hook == "OrvelBreak") client.Release();
        });
        ASSERT_EQ(client.ClientConnect("127.0.0.1", peer.Port()), 1);
        // The second connection of the same peer, after the first client's. Closing before it is
        // accepted would close nothing, and OrvelBreak would not come.
        ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 2; }));
        peer.CloseConnection();
        // OnClose is still called after a Release from inside a hook.
        ASSERT_TRUE(client.WaitFor("OnClose"));
        client.SetAction(nullptr);
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, 200ms));
}

}  // namespace
