// The packet layer over the real server core: clients on 127.0.0.1 send byte streams cut every way, and the records
// that come out of the packet list are compared with what was sent. Framing errors go to "Packet.txt" in the current
// folder, at most one line a second.
#include "common/orvel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/utlbuffer.h"
#include "tcp_client.h"
#include "tcp_peer.h"

namespace {

// Sends byte streams to a packet layer and compares the records it cuts out of them, byte for
// byte, with what went in. CTestOrvel lets the base class do the work, then copies finished
// records and accepted sockets into lists behind a mutex, where the test thread waits for them.
// The fixture shares one running server among its tests and moves the process into a temporary
// folder, because the error file goes to the current one. The last two tests start no server and
// call the layer directly with made-up socket numbers.
class CTestOrvel : public COrvel {
public:
    unsigned long OrvelAccetp(uint32_t socket) override {
        // The base call comes first, so a socket seen through LastAccepted has already been given
        // its buffer.
        const unsigned long result = COrvel::OrvelAccetp(socket);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Accepted.push_back(socket);
        return result;
    }
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override {
        const unsigned long result = COrvel::OrvelRecv(socket, data, length);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Empties the whole packet list, since one read can finish several packets. The bytes are
        // copied before g_FreePacket gives the record back.
        while (PACKET_COMMAND* record = TakePacket()) {
            m_Records.emplace_back(reinterpret_cast<const char*>(record), record->m_Header.PackSize());
            g_FreePacket(record);
        }
        return result;
    }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }
    // The loop polls through Records(), which locks for itself; the lock is taken here only
    // afterwards, as std::mutex cannot be locked twice by one thread. The swap leaves the list
    // empty for the next case.
    std::vector<std::string> WaitRecords(size_t n, int ms = 3000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Records().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // anything beyond n would show now
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> taken;
        taken.swap(m_Records);
        return taken;
    }
    uint32_t LastAccepted() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Accepted.empty() ? 0 : m_Accepted.back();
    }
    // Counts by taking every free buffer and putting them all back. The list is empty in between,
    // so this is only right while no socket is being accepted.
    int FreeCount() {
        std::vector<CUtlBuffer*> taken;
        while (CUtlBuffer* b = GetFreeList()) taken.push_back(b);
        for (CUtlBuffer* b : taken) SetList(b);
        return static_cast<int>(taken.size());
    }
    using COrvel::GetBuffer;

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Records;
    std::vector<uint32_t> m_Accepted;
};

// Runs the tests in a folder of their own, where "Packet.txt" is written, and removes it afterwards.
class OrvelFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string folder = (std::filesystem::temp_directory_path() / "orvel_test_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the string must be writable and holds the real
        // name afterwards.
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        s_Previous = std::filesystem::current_path();
        s_Folder = folder;
        std::filesystem::current_path(s_Folder);
        s_Server = new CTestOrvel;
        s_Server->SetServerPort(FreeLoopbackPort());
        s_Server->InitNetBase();
        ASSERT_EQ(s_Server->ServerStar(), 1);
        // The port reads 0 until the server listens; 500 rounds of 10 ms give it five seconds.
        for (int i = 0; i < 500 && s_Server->GetListenPort(0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(s_Server->GetListenPort(0), 0);
    }
    static void TearDownTestSuite() {
        s_Server->Release();
        delete s_Server;
        // Leaves the folder before deleting it, after the server that writes there is gone.
        std::filesystem::current_path(s_Previous);
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing.
        std::filesystem::remove_all(s_Folder, ignored);
    }
    static std::vector<std::string> PacketTxt() {
        std::ifstream in("Packet.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // getline drops only the '\n', so a line ending in "\r\n" still carries the '\r'.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    static inline CTestOrvel* s_Server = nullptr;
    static inline std::filesystem::path s_Folder, s_Previous;
};

TEST_F(OrvelFixture, CutsEveryStreamIntoWholePackets) {
    const std::string p24 = MakePacket(1, 1, 24), p30 = MakePacket(2, 2, 30), p2072 = MakePacket(3, 3, 2072);
    const std::string good = MakePacket(9, 9, 60);
    struct Case {
        const char* m_pName;
        std::vector<std::string> m_Reads;  // each sent after a pause, so each arrives as a read of its own
        std::vector<std::string> m_Records;
    };
    // The split case cuts 2072 bytes into 5, 1500 and 567, the first cut falling inside the
    // header. In the size 0 case the ten bytes after the bad header are dropped with it, and the
    // packet in the next read is found again. Sizes 1 and 23 are smaller than the 24-byte header.
    const Case cases[] = {
        {"merged", {p24 + p30 + p2072}, {p24, p30, p2072}},
        {"split over three reads", {p2072.substr(0, 5), p2072.substr(5, 1500), p2072.substr(1505)}, {p2072}},
        {"exactly 24", {p24}, {p24}},
        {"2072", {p2072}, {p2072}},
        {"size 0", {MakePacket(4, 4, 0) + p24.substr(0, 10), good}, {good}},
        {"size 1", {MakePacket(4, 4, 1), good}, {good}},
        {"size 23", {MakePacket(4, 4, 23), good}, {good}},
        {"3000 refused at its header", {MakePacket(4, 4, 3000).substr(0, 24), good}, {good}},
    };
    for (const Case& c : cases) {
        // Each case has a connection of its own, so no leftover bytes reach the next one.
        CTcpClient client(s_Server->GetListenPort(0));
        for (const std::string& read : c.m_Reads) {
            client.Send(read);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        EXPECT_EQ(s_Server->WaitRecords(c.m_Records.size()), c.m_Records) << c.m_pName;
        // A stream read to its end goes back to the start of its buffer.
        const CUtlBuffer* buffer = s_Server->GetBuffer(s_Server->LastAccepted());
        ASSERT_NE(buffer, nullptr) << c.m_pName;
        EXPECT_EQ(buffer->TellPut(), 0) << c.m_pName;
    }
    // Four framing errors within a second: one line.
    EXPECT_EQ(PacketTxt(), (std::vector<std::string>{"Error:packsize 0 "}));
    // Passes the limit of one line a second, so the next error is written again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    CTcpClient client(s_Server->GetListenPort(0));
    // Here the good packet shares a read with the bad header and is lost with it, unlike above,
    // where it came in a later read.
    client.Send(MakePacket(4, 4, 5000).substr(0, 24) + good);
    EXPECT_EQ(s_Server->WaitRecords(0, 300), std::vector<std::string>{});
    EXPECT_EQ(PacketTxt(), (std::vector<std::string>{"Error:packsize 0 ", "Error:packsize 5000 "}));
}

TEST_F(OrvelFixture, AStreamEndingMidPacketDoesNotGrowItsBuffer) {
    std::string traffic;
    // Sizes run from 24 to 2072, the smallest and largest accepted above: i = 1 gives 61, and i =
    // 56 gives 24 + 2072 % 2049 = 47.
    for (int i = 0; i < 600; ++i) traffic += MakePacket(static_cast<uint16_t>(i), i, 24 + (i * 37) % 2049);
    CTcpClient client(s_Server->GetListenPort(0));
    // Cuts of 1000 bytes ignore packet borders, so most reads end inside a packet and the buffer
    // is rarely read to its end.
    for (size_t at = 0; at < traffic.size(); at += 1000) {
        client.Send(traffic.substr(at, 1000));
        if (at % 50000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s_Server->WaitRecords(600).size(), 600u);
    const CUtlBuffer* buffer = s_Server->GetBuffer(s_Server->LastAccepted());
    ASSERT_NE(buffer, nullptr);
    // The stream is many times this size, so the bound holds only if bytes already read make room
    // for new ones.
    EXPECT_LE(buffer->Size(), 16384);
}

TEST(Orvel, DuplicateAcceptKeepsTheOldBufferAndARemovedSocketStartsEmpty) {
    CTestOrvel layer;
    layer.InitNetBase();
    EXPECT_EQ(layer.FreeCount(), COrvel::kRecvBuffers);
    layer.OrvelAccetp(500);
    CUtlBuffer* first = layer.GetBuffer(500);
    ASSERT_NE(first, nullptr);
    layer.OrvelAccetp(500);
    EXPECT_EQ(layer.GetBuffer(500), first);
    // One buffer less, not two: the second accept took none.
    EXPECT_EQ(layer.FreeCount(), COrvel::kRecvBuffers - 1);
    layer.OrvelAccetp(70000);  // out of range: no buffer taken
    EXPECT_EQ(layer.FreeCount(), COrvel::kRecvBuffers - 1);

    const std::string half = MakePacket(1, 1, 100).substr(0, 50);
    layer.OrvelRecv(500, half.data(), 50);
    // Half a packet stays in the buffer, waiting for the rest.
    EXPECT_EQ(first->TellPut(), 50);
    layer.OrvelRemove(500);
    EXPECT_EQ(layer.GetBuffer(500), nullptr);
    layer.OrvelRecv(500, half.data(), 50);  // a late read of the removed socket is ignored
    layer.OrvelAccetp(500);
    ASSERT_NE(layer.GetBuffer(500), nullptr);
    // The old half must be gone, or it would be joined to the first bytes of the next connection
    // with this socket number.
    EXPECT_EQ(layer.GetBuffer(500)->TellPut(), 0);
    EXPECT_EQ(layer.GetBuffer(500)->TellGet(), 0);
    EXPECT_EQ(layer.FreeCount(), COrvel::kRecvBuffers - 1);
    layer.Release();
    // A second Release has to find nothing left to free.
    layer.Release();
}

TEST(Orvel, AServerWithMoreContextsThanBuffersGetsABufferForEach) {
    CTestOrvel layer;
    layer.SetBufferSize(128);
    // Set before InitNetBase, which creates the buffers. With only kRecvBuffers of them, 500
    // contexts would have none.
    layer.SetWsaOverLappedNum(COrvel::kRecvBuffers + 500);
    layer.InitNetBase();
    EXPECT_EQ(layer.FreeCount(), COrvel::kRecvBuffers + 500);
    layer.Release();
}

}  // namespace
