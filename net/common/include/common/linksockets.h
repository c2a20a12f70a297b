// CLinkSockets: the sockets (up to 10) that stand for one target server, with a round-robin choice among them.
// The count counts stores, not distinct slots: storing slot 0 again after a reconnection raises it. Thread-safe
// (links are stored from a link thread while workers pick sockets).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/sprell_api.h"
#include "engine/baseobj.h"

class SPRELL_API CLinkSockets : public IBaseObj {
    DECLARE_CLASS_RECORD(CLinkSockets)

public:
    static constexpr int kSlots = 10;

    CLinkSockets() = default;
    ~CLinkSockets() override;
    CLinkSockets(const CLinkSockets&) = delete;
    CLinkSockets& operator=(const CLinkSockets&) = delete;

    // Stores socket in slot (below 10; larger slots are ignored) and adds one to the count.
    void PutSocket(int slot, uint32_t socket);
    // The next non-zero socket, starting at the cursor and trying at most count slots (the cursor wraps at the
    // count); 0 when the count is 0 or none was found.
    uint32_t NextSocket();
    // The socket in slot (0 out of range).
    uint32_t GetSocket(int slot) const;
    int GetCount() const { return m_Count.load(); }

private:
    std::atomic<int32_t> m_Cursor{0};
    std::atomic<int32_t> m_Count{0};
    std::atomic<uint32_t> m_Sockets[kSlots] = {};
};
