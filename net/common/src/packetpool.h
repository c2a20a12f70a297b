// Sprell's pool of packet records (2072 bytes each, grown 1000 at a time). Thread-safe.
#pragma once

#include "common/packet.h"

// A record with the header initialiser applied; nullptr when the pool cannot grow.
PACKET_COMMAND* AllocPacket();
// Frees every block of the pool (Release of the packet layer); records handed out become invalid.
void ClearPacketPool();
