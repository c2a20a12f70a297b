// The framing rule shared by every reassembler, and the compaction that keeps a stream's buffer small.
#include "common/packetstream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/packetstream_shared.h"
#include "tcp_peer.h"

namespace {

// Feeds bytes in chunks and collects the packets (or "bad <size>" for a framing error) the rule yields.
std::vector<std::string> Cut(CUtlBuffer& stream, const std::string& bytes, size_t chunk) {
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        stream.Put(bytes.data() + at, static_cast<int>(std::min(chunk, bytes.size() - at)));
        for (;;) {
            const PacketFrame frame = PeekPacketFrame(stream);
            if (frame.m_Status == PacketFrame::kNeedMore) break;
            if (frame.m_Status == PacketFrame::kBadSize) {
                out.push_back("bad " + std::to_string(frame.m_Size));
                ResetPacketStream(stream);
                break;
            }
            out.emplace_back(static_cast<const char*>(stream.PeekGet()), frame.m_Size);
            stream.SeekGet(CUtlBuffer::SEEK_CURRENT, frame.m_Size);
        }
        FinishPackets(stream);
    }
    return out;
}

TEST(PacketStream, TableOfFrames) {
    const std::string p24 = MakePacket(1, 1, 24), p30 = MakePacket(2, 2, 30), p2072 = MakePacket(3, 3, 2072);
    struct Case {
        const char* m_pName;
        std::string m_Bytes;
        size_t m_Chunk;
        std::vector<std::string> m_Out;
    };
    const Case cases[] = {
        {"merged", p24 + p30 + p2072, 10000, {p24, p30, p2072}},
        {"split over three reads", p2072, 700, {p2072}},
        {"byte by byte", p30 + p24, 1, {p30, p24}},
        {"size 0", MakePacket(4, 4, 0) + p24, 24, {"bad 0", p24}},
        {"size 1", MakePacket(4, 4, 1) + p24, 24, {"bad 1", p24}},
        {"size 23", MakePacket(4, 4, 23) + p24, 24, {"bad 23", p24}},
        {"exactly 24", p24, 24, {p24}},
        {"2073 refused at its header", MakePacket(4, 4, 2073).substr(0, 24), 24, {"bad 2073"}},
        {"3000 refused at its header", MakePacket(4, 4, 3000).substr(0, 24), 24, {"bad 3000"}},
    };
    for (const Case& c : cases) {
        CUtlBuffer stream(0, 0, false);
        EXPECT_EQ(Cut(stream, c.m_Bytes, c.m_Chunk), c.m_Out) << c.m_pName;
        if (c.m_Out.size() == 1 && c.m_Out[0] == p24) {
            EXPECT_EQ(stream.TellGet(), 0) << c.m_pName;
            EXPECT_EQ(stream.TellPut(), 0) << c.m_pName;
        }
    }
}

TEST(PacketStream, AStreamThatAlwaysEndsMidPacketKeepsItsBufferSmall) {
    std::string traffic;
    for (int i = 0; i < 2000; ++i) traffic += MakePacket(static_cast<uint16_t>(i), i, 24 + (i * 37) % 2049);
    CUtlBuffer stream(0, 0, false);
    stream.EnsureCapacity(1024);
    // Chunks of 1000 bytes never line up with packet ends, so the buffer is never read to its end.
    size_t packets = 0;
    int largest = 0;
    for (size_t at = 0; at < traffic.size(); at += 1000) {
        const std::vector<std::string> got = Cut(stream, traffic.substr(at, 1000), 1000);
        packets += got.size();
        largest = std::max(largest, stream.Size());
    }
    EXPECT_EQ(packets, 2000u);
    EXPECT_LE(largest, 8192);
    EXPECT_GT(traffic.size(), 1000000u);
}

// The fuzz step on random streams: mostly valid packets with random sizes, damaged now and then, in random reads.
TEST(PacketStream, RandomStreamsNeverYieldAPartOrABadPacket) {
    std::mt19937 random(17);
    int packets = 0;
    for (int round = 0; round < 300; ++round) {
        std::string stream;
        while (stream.size() < 20000) {
            std::string p = MakePacket(1, 2, 24 + static_cast<int>(random() % 2049));
            if (random() % 10 == 0) p[12 + random() % 2] = static_cast<char>(random());
            if (random() % 20 == 0) p.resize(random() % p.size());
            stream += p;
        }
        // Each read: its length byte, then that many bytes of the stream.
        std::string input;
        for (size_t at = 0; at < stream.size();) {
            const uint8_t length = static_cast<uint8_t>(random());
            const size_t chunk = std::min<size_t>(stream.size() - at, length * 16u + 1);
            input += static_cast<char>(length);
            input += stream.substr(at, chunk);
            at += chunk;
        }
        packets += FuzzPacketStreamOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    EXPECT_GT(packets, 1000);
}

}  // namespace
