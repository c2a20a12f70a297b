// Cutting whole packets out of a received byte stream held in a CUtlBuffer (bytes from the get to the put position).
// One rule for every reassembler of the kit (the servers' packet layer, the server links, the client):
//   - fewer than 24 bytes: wait for more;
//   - a declared packSize below 24 or above 2072 is a framing error as soon as the header has arrived (a shorter
//     "packet" would have no whole header, a larger one can never be valid, so neither is buffered);
//   - otherwise the packet is whole once packSize bytes are buffered.
// After the packets of a read have been taken, FinishPackets rewinds an empty buffer and moves a remainder to the
// front once the get position has passed 2072 bytes or half the capacity, so a stream that always ends in the middle
// of a packet does not grow its buffer.
//
// Not thread-safe: one thread at a time per buffer (as the buffer itself).
#pragma once

#include <cstdint>
#include <cstring>

#include "common/packet.h"
#include "engine/utlbuffer.h"

struct PacketFrame {
    enum Status { kNeedMore, kPacket, kBadSize };
    Status m_Status;
    int m_Size;  // packSize of the next header (kPacket, kBadSize); 0 for kNeedMore
};

inline bool IsValidPacketSize(int size) {
    return size >= kPackHeaderSize && size <= kMaxPacketSize;
}

// Looks at the next packet of the stream without taking it.
inline PacketFrame PeekPacketFrame(const CUtlBuffer& stream) {
    const int available = stream.TellPut() - stream.TellGet();
    if (available < kPackHeaderSize) return {PacketFrame::kNeedMore, 0};
    const auto* header = static_cast<const PACK_HEADER*>(stream.PeekGet());
    const int size = header->PackSize();
    if (!IsValidPacketSize(size)) return {PacketFrame::kBadSize, size};
    if (size > available) return {PacketFrame::kNeedMore, 0};
    return {PacketFrame::kPacket, size};
}

// Drops every buffered byte (after a framing error): both positions back to 0.
inline void ResetPacketStream(CUtlBuffer& stream) {
    stream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
    stream.SeekPut(CUtlBuffer::SEEK_HEAD, 0);
}

// Rewinds an empty stream, or moves the unread rest to the front when the get position has gone far enough.
inline void FinishPackets(CUtlBuffer& stream) {
    const int get = stream.TellGet();
    const int rest = stream.TellPut() - get;
    if (rest <= 0) {
        ResetPacketStream(stream);
    } else if (get > kMaxPacketSize || get > stream.Size() / 2) {
        auto* base = static_cast<uint8_t*>(stream.Base());
        memmove(base, base + get, static_cast<size_t>(rest));
        stream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
        stream.SeekPut(CUtlBuffer::SEEK_HEAD, rest);
    }
}
