// The outgoing server links against real TCP peers on 127.0.0.1: dialling, reassembly across reads, registration
// first after a reconnection, other links unaffected by an outage, short writes finished without another SendData,
// the send limit, and a close that leaves no thread.
#include "common/conserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/linksockets.h"
#include "common/serverclass.h"
#include "host_process.h"
#include "tcp_peer.h"
#include "thread_count.h"

namespace {

// A front that records every packet its links hand it.
class CRecordingFront : public CServerClass {
public:
    int InitServer() override { return 1; }
    int ServerStar() override { return 1; }
    void ServerClose() override {}
    uint32_t GameRecv(uint32_t, char*, uint32_t size) override { return size; }
    int32_t SendMessageA(int32_t id, char* packet, uint32_t size) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Packets.emplace_back(packet, size);
        m_Ids.push_back(id);
        return static_cast<int32_t>(size);
    }
    std::vector<std::string> Packets() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Packets;
    }
    std::vector<int32_t> Ids() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ids;
    }
    bool WaitForPackets(size_t n, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Packets().size() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Packets;
    std::vector<int32_t> m_Ids;
};

TEST(CConServer, RefusedDialsLeaveNoLink) {
    CConServer links;
    CLinkSockets set;
    CTcpPeer closed;
    const uint16_t port = closed.Port();
    closed.Stop();
    EXPECT_EQ(links.ConnectServer("", port, &set), 0);
    EXPECT_EQ(links.ConnectServer(nullptr, port, &set), 0);
    EXPECT_EQ(links.ConnectServer("127.0.0.1", port, nullptr), 0);
    EXPECT_EQ(links.ConnectServer("localhost", port, &set), 0);  // dotted IPv4 only
    EXPECT_EQ(links.ConnectServer("127.0.0.1", port, &set), 0);  // nothing listens
    EXPECT_EQ(links.GetLinkCount(), 0);
    EXPECT_EQ(links.SendData(12345, "abc", 3), 3);  // no link: dropped
}

TEST(CConServer, PacketsArriveWholeAndInOrderAcrossReads) {
    CTcpPeer peer;
    CRecordingFront front;
    CConServer links;
    CLinkSockets set;
    links.SetOwner(&front);
    const int socket = links.ConnectServer("127.0.0.1", peer.Port(), &set);
    ASSERT_GE(socket, 0x10000);
    EXPECT_EQ(GetBackendLinkFlag(), 1);
    ASSERT_EQ(links.Start(), 1);
    ASSERT_TRUE(peer.WaitFor([&] { return peer.Connections() == 1; }));

    const std::string a = MakePacket(100, 0x110001, 24), b = MakePacket(101, 0x110002, 30),
                      c = MakePacket(102, 0x110003, 2072);
    peer.Send(0, a + b + c.substr(0, 1000));
    ASSERT_TRUE(front.WaitForPackets(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(front.Packets().size(), 2u);
    peer.Send(0, c.substr(1000));
    ASSERT_TRUE(front.WaitForPackets(3));
    EXPECT_EQ(front.Packets(), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(front.Ids(), (std::vector<int32_t>{0x110001, 0x110002, 0x110003}));

    // Framing errors drop what is buffered; the stream starts again with the next bytes. A bad size is refused as
    // soon as its header is there, whatever follows.
    for (int bad : {0, 1, 23, 2073, 3000}) {
        const size_t before = front.Packets().size();
        peer.Send(0, MakePacket(200, 1, bad));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string good = MakePacket(201, 2, 40);
        peer.Send(0, good);
        ASSERT_TRUE(front.WaitForPackets(before + 1)) << bad;
        EXPECT_EQ(front.Packets().back(), good) << bad;
        EXPECT_EQ(front.Packets().size(), before + 1) << bad;
    }

    // A held half packet completed by a read that then brings a bad header: the packet is handed on whole, the bad
    // bytes dropped, and the next packet read normally.
    const std::string d = MakePacket(202, 3, 300), e = MakePacket(203, 4, 40);
    const size_t before = front.Packets().size();
    peer.Send(0, d.substr(0, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.Send(0, d.substr(100) + MakePacket(200, 1, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.Send(0, e);
    ASSERT_TRUE(front.WaitForPackets(before + 2));
    const std::vector<std::string> packets = front.Packets();
    EXPECT_EQ(std::vector<std::string>(packets.begin() + static_cast<std::ptrdiff_t>(before), packets.end()),
              (std::vector<std::string>{d, e}));
    links.Close();
}

TEST(CConServer, AReconnectedLinkSendsItsRegistrationFirst) {
    CTcpPeer peer;
    CRecordingFront front;
    CConServer links;
    links.SetReconnectBackoff(50, 200);
    CLinkSockets set;
    links.SetOwner(&front);
    const int socket = links.ConnectServer("127.0.0.1", peer.Port(), &set);
    ASSERT_NE(socket, 0);
    set.PutSocket(0, socket);
    const std::string registration = MakePacket(52003, 0xFFFFFFFF, 29, 0x5E);
    links.SendData(socket, registration.data(), 29);
    ASSERT_EQ(links.SaveRegisterPacket(socket, registration.data(), 29), 1);
    EXPECT_EQ(links.SaveRegisterPacket(socket, registration.data(), 257), 0);
    ASSERT_EQ(links.Start(), 1);
    ASSERT_TRUE(peer.WaitForBytes(0, 29));
    EXPECT_EQ(peer.Received(0), registration);

    // The peer closes the link; the manager dials again and the registration leads the new stream.
    peer.CloseConnection(0);
    ASSERT_TRUE(peer.WaitForBytes(1, 29));
    EXPECT_EQ(peer.Received(1).substr(0, 29), registration);
    const uint32_t fresh = set.GetSocket(0);
    EXPECT_NE(fresh, static_cast<uint32_t>(socket));
    EXPECT_EQ(set.GetCount(), 2);
    const std::string data = MakePacket(7, 1, 50);
    links.SendData(fresh, data.data(), 50);
    links.SendData(socket, data.data(), 50);  // the old socket has no link any more: dropped
    ASSERT_TRUE(peer.WaitForBytes(1, 79));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.Received(1), registration + data);

    // A peer that goes away for a while: the dial is retried with back-off until it listens again.
    peer.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    peer.Restart();
    ASSERT_TRUE(peer.WaitForBytes(0, 29, 5000));
    EXPECT_EQ(peer.Received(0).substr(0, 29), registration);
    links.Close();
}

TEST(CConServer, AnOutageDoesNotHoldUpOtherLinks) {
    CTcpPeer down, up;
    CConServer links;
    links.SetReconnectBackoff(1000, 1000);
    CLinkSockets downSet, upSet;
    const int downSocket = links.ConnectServer("127.0.0.1", down.Port(), &downSet);
    const int upSocket = links.ConnectServer("127.0.0.1", up.Port(), &upSet);
    ASSERT_NE(downSocket, 0);
    ASSERT_NE(upSocket, 0);
    ASSERT_EQ(links.Start(), 1);
    ASSERT_TRUE(down.WaitFor([&] { return down.Connections() == 1; }));
    down.Stop();  // the listener and the link are gone; reconnecting keeps failing

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string sent;
    for (int i = 0; i < 20; ++i) {
        const std::string p = MakePacket(static_cast<uint16_t>(i), 1, 100);
        const auto before = std::chrono::steady_clock::now();
        links.SendData(downSocket, p.data(), 100);
        links.SendData(upSocket, p.data(), 100);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));  // never a dial's wait
        sent += p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up.WaitForBytes(0, sent.size(), 2000));
    EXPECT_EQ(up.Received(0), sent);
    const auto closing = std::chrono::steady_clock::now();
    links.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
}

// Dials peer with a send limit, starts the manager and waits for the connection; the link's socket, 0 on failure.
int StartLink(CTcpPeer& peer, CConServer& links, CLinkSockets& set, int sendLimit) {
    links.SetSendBufferLimit(sendLimit);
    const int socket = links.ConnectServer("127.0.0.1", peer.Port(), &set);
    if (socket == 0 || links.Start() != 1 || !peer.WaitFor([&] { return peer.Connections() == 1; })) return 0;
    return socket;
}

TEST(CConServer, AShortWriteFinishesWithoutAnotherSendData) {
    CTcpPeer peer;
    CConServer links;
    CLinkSockets set;
    const int socket = StartLink(peer, links, set, 32 << 20);
    ASSERT_NE(socket, 0);
    peer.SetReading(false);
    // More than the kernel's send and receive buffers of a loopback connection can hold.
    std::string block;
    for (int i = 0; block.size() < (16u << 20); ++i) block += MakePacket(static_cast<uint16_t>(i), i, 2072);
    links.SendData(socket, block.data(), static_cast<int>(block.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the kernel buffers are full by now
    peer.SetReading(true);
    ASSERT_TRUE(peer.WaitForBytes(0, block.size(), 10000));
    EXPECT_TRUE(peer.Received(0) == block);
    links.Close();
}

TEST(CConServer, SendDataPastTheLimitIsDroppedWhole) {
    CTcpPeer peer;
    CConServer links;
    links.SetSendBufferLimit(1000);
    CLinkSockets set;
    const int socket = links.ConnectServer("127.0.0.1", peer.Port(), &set);
    ASSERT_NE(socket, 0);
    const std::string a(600, 'a'), b(600, 'b'), c(400, 'c');
    EXPECT_EQ(links.SendData(socket, a.data(), 600), 600);
    EXPECT_EQ(links.SendData(socket, b.data(), 600), 600);  // would take the buffer past 1000 bytes: dropped
    EXPECT_EQ(links.SendData(socket, c.data(), 400), 400);
    ASSERT_EQ(links.Start(), 1);  // nothing is sent before the threads run
    ASSERT_TRUE(peer.WaitForBytes(0, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.Received(0), a + c);
    links.Close();
}

// Senders on several threads share one link while its peer stops reading now and then, so some packets go straight
// from the caller and others wait for the send thread: every packet must arrive whole, once, and in the order its
// sender gave it. Interleaved bytes, a packet sent ahead of bytes already waiting, or a queue overtaken by a direct
// write all show up here.
TEST(CConServer, ConcurrentSendersKeepEachPacketWholeAndInOrder) {
    CTcpPeer peer;
    CConServer links;
    CLinkSockets set;
    const int socket = StartLink(peer, links, set, 64 << 20);
    ASSERT_NE(socket, 0);

    constexpr int kSenders = 6, kPackets = 3000;
    std::atomic<bool> sending{true};
    std::thread pauser([&] {
        for (int i = 0; sending; ++i) {
            peer.SetReading(i % 2 == 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        peer.SetReading(true);
    });
    std::vector<std::thread> senders;
    size_t total = 0;
    for (int s = 0; s < kSenders; ++s) {
        for (int n = 0; n < kPackets; ++n) total += static_cast<size_t>(24 + (n * 37 + s * 11) % 1000);
        senders.emplace_back([&, s] {
            for (int n = 0; n < kPackets; ++n) {
                // The sender in the command, its sequence number in the net id; sizes vary so reads split packets.
                const std::string p = MakePacket(static_cast<uint16_t>(s), static_cast<uint32_t>(n),
                                                 24 + (n * 37 + s * 11) % 1000);
                links.SendData(socket, p.data(), static_cast<int>(p.size()));
            }
        });
    }
    for (std::thread& t : senders) t.join();
    sending = false;
    pauser.join();
    ASSERT_TRUE(peer.WaitForBytes(0, total, 20000));

    const std::string stream = peer.Received(0);
    EXPECT_EQ(stream.size(), total);
    std::vector<uint32_t> next(kSenders, 0);
    for (size_t at = 0; at + kPackHeaderSize <= stream.size();) {
        const auto* header = reinterpret_cast<const PACK_HEADER*>(stream.data() + at);
        const int s = header->Command();
        ASSERT_LT(s, kSenders) << "at byte " << at;
        ASSERT_EQ(header->NetID(), next[s]) << "sender " << s << " at byte " << at;
        ASSERT_EQ(stream.substr(at, header->PackSize()), MakePacket(static_cast<uint16_t>(s), next[s],
                                                                    24 + (static_cast<int>(next[s]) * 37 + s * 11) % 1000));
        ++next[s];
        at += header->PackSize();
    }
    EXPECT_EQ(next, std::vector<uint32_t>(kSenders, kPackets));
    links.Close();
}

TEST(CConServer, CloseJoinsEveryThread) {
    const int before = ThreadCount();
    {
        CTcpPeer peer;
        CConServer links;
        CLinkSockets set;
        ASSERT_NE(links.ConnectServer("127.0.0.1", peer.Port(), &set), 0);
        ASSERT_EQ(links.Start(), 1);
        peer.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        links.Close();
        links.Close();
        EXPECT_EQ(links.Start(), 0);
        EXPECT_EQ(links.GetLinkCount(), 0);
    }
    EXPECT_EQ(ThreadCountSettledAt(before), before);
}

}  // namespace

namespace {

// The peer is a separate process that is killed and started again on the same port, as a crashed server would be.
TEST(CConServer, ReconnectsToARestartedPeerProcessRegistrationFirst) {
    auto peer = std::make_unique<CHostProcess>(NETHOST_PATH, std::vector<std::string>{"peer"});
    const std::string ready = peer->WaitLine("ready");
    ASSERT_FALSE(ready.empty());
    const std::string port = CHostProcess::Field(ready, "port");

    CConServer links;
    links.SetReconnectBackoff(100, 400);
    CLinkSockets set;
    const int socket = links.ConnectServer("127.0.0.1", std::stoi(port), &set);
    ASSERT_NE(socket, 0);
    set.PutSocket(0, socket);
    const std::string registration = MakePacket(52100, 0xFFFFFFFF, 29, 0x50);
    links.SendData(socket, registration.data(), 29);
    links.SaveRegisterPacket(socket, registration.data(), 29);
    ASSERT_EQ(links.Start(), 1);
    EXPECT_NE(peer->WaitLine("packet conn=0 cmd=52100"), "");

    peer->Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer = std::make_unique<CHostProcess>(NETHOST_PATH, std::vector<std::string>{"peer", "--port", port});
    ASSERT_FALSE(peer->WaitLine("ready").empty());
    const std::string first = peer->WaitLine("packet", 5000);
    EXPECT_EQ(CHostProcess::Field(first, "cmd"), "52100") << first;
    const std::string data = MakePacket(41000, 0x130001, 40);
    links.SendData(set.GetSocket(0), data.data(), 40);
    EXPECT_NE(peer->WaitLine("packet conn=0 cmd=41000 net=1245185 size=40"), "");
    links.Close();
    EXPECT_EQ(peer->Stop(), 0);
}

}  // namespace
