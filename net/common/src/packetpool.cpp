/*
 * Hands out PACKET_COMMAND records from one shared memory pool, each with its header initialised
 * on allocation, and takes them back through g_FreePacket, which ignores null.
 */
#include "packetpool.h"

#include "engine/mempool.h"

namespace {

CMemoryPool& PacketPool() {
    static CMemoryPool pool(sizeof(PACKET_COMMAND), 1000, CMemoryPool::GROW_SLOW);
    return pool;
}

}  // namespace

PACKET_COMMAND* AllocPacket() {
    auto* packet = static_cast<PACKET_COMMAND*>(PacketPool().Alloc());
    if (packet != nullptr) InitPackHeader(&packet->m_Header);
    return packet;
}

void ClearPacketPool() {
    PacketPool().Clear();
}

SPRELL_API void g_FreePacket(PACKET_COMMAND* packet) {
    if (packet != nullptr) PacketPool().Free(packet);
}
