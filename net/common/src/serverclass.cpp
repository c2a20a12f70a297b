// The fronts' abstract base and the socket sets of the server links.
#include "common/serverclass.h"

#include "common/linksockets.h"

// Keeps the sockets of a group of server links in numbered slots and hands them out in rotation,
// with 0 standing for an empty slot or a slot number out of range.
DEFINE_CLASS_RECORD(CServerClass, IBaseObj);
DEFINE_CLASS_RECORD(CLinkSockets, IBaseObj);

CServerClass::~CServerClass() = default;

CLinkSockets::~CLinkSockets() = default;

void CLinkSockets::PutSocket(int slot, uint32_t socket) {
    if (slot < 0 || slot >= kSlots) return;
    m_Sockets[slot] = socket;
    // Counts stores, not filled slots: replacing a slot's socket raises it too, and NextSocket
    // wraps its cursor by this count.
    ++m_Count;
}

uint32_t CLinkSockets::NextSocket() {
    const int count = m_Count.load();
    for (int tries = 0; tries < count; ++tries) {
        const int cursor = m_Cursor.load();
        const uint32_t socket = (cursor >= 0 && cursor < kSlots) ? m_Sockets[cursor].load() : 0;
        m_Cursor = (cursor + 1 >= count) ? 0 : cursor + 1;
        if (socket != 0) return socket;
    }
    return 0;
}

uint32_t CLinkSockets::GetSocket(int slot) const {
    return (slot >= 0 && slot < kSlots) ? m_Sockets[slot].load() : 0;
}
