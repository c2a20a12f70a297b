// One fuzz step for the framing rule, shared by the libFuzzer target and the bounded random-input test: the input is
// cut into reads by its own bytes (the first byte of each read gives its length) and fed through the rule as a
// receiver does. Every packet handed out must be whole, of a valid size, and lie inside the buffer's bytes.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/packetstream.h"

inline int FuzzPacketStreamOnce(const uint8_t* data, size_t size) {
    CUtlBuffer stream(0, 0, false);
    int packets = 0;
    size_t at = 0;
    while (at < size) {
        const size_t chunk = std::min<size_t>(size - at - 1, data[at] * 16u + 1);
        ++at;
        stream.Put(data + at, static_cast<int>(chunk));
        at += chunk;
        for (;;) {
            const PacketFrame frame = PeekPacketFrame(stream);
            if (frame.m_Status == PacketFrame::kNeedMore) break;
            if (frame.m_Status == PacketFrame::kBadSize) {
                if (IsValidPacketSize(frame.m_Size)) abort();
                ResetPacketStream(stream);
                break;
            }
            if (!IsValidPacketSize(frame.m_Size) || stream.TellGet() + frame.m_Size > stream.TellPut()) abort();
            stream.SeekGet(CUtlBuffer::SEEK_CURRENT, frame.m_Size);
            ++packets;
        }
        FinishPackets(stream);
        if (stream.TellGet() < 0 || stream.TellPut() > stream.Size()) abort();
    }
    return packets;
}
