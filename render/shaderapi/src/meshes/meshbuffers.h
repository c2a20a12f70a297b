// CVertexBufferDX8 and CIndexBufferDX8: the owners of every vertex and index buffer the renderer draws from. A
// dynamic buffer is filled front to back with no-overwrite locks until a lock does not fit (or the owner asks for a
// discard); that lock discards and starts again at 0. The byte size of every buffer is counted in the model-memory
// statistic. Buffers live in the default pool: they go with the device.
#pragma once

#include <cstdint>

#include "d3d9layer/d3d9.h"

// Entries a buffer can hold by the width of its counters.
constexpr int MAX_BUFFER_ENTRIES = 65535;

class CVertexBufferDX8 {
public:
    // fvf is always 0 (layouts come from vertex declarations). A count outside 1..65535 makes no buffer.
    CVertexBufferDX8(IDirect3DDevice9* device, DWORD fvf, int vertexSize, int vertexCount, bool dynamic);
    ~CVertexBufferDX8();
    CVertexBufferDX8(const CVertexBufferDX8&) = delete;
    CVertexBufferDX8& operator=(const CVertexBufferDX8&) = delete;

    // Locks count vertices at the append position (discarding as the dynamic policy says); *firstVertex gets the
    // start (0 on failure). nullptr when count exceeds the capacity, there is no buffer or the device refuses.
    void* Lock(int count, int* firstVertex);
    // Locks an existing range to modify it; nullptr for an empty range or one past the capacity.
    void* LockRange(int firstVertex, int count);
    // Ends the lock; written (clamped to what was locked) advances the append position, except after LockRange.
    void Unlock(int written);

    IDirect3DVertexBuffer9* Buffer() const { return m_pBuffer; }
    int Capacity() const { return m_nCapacity; }
    int Position() const { return m_nPosition; }
    int VertexSize() const { return m_nVertexSize; }
    bool IsDynamic() const { return m_bDynamic; }
    bool IsLocked() const { return m_bLocked; }
    // The next lock discards.
    void SetDiscardPending() { m_bDiscardPending = true; }

private:
    IDirect3DVertexBuffer9* m_pBuffer = nullptr;
    uint16_t m_nCapacity = 0;
    uint16_t m_nPosition = 0;
    uint8_t m_nVertexSize = 0;
    bool m_bDynamic = false;
    bool m_bLocked = false;
    bool m_bDiscardPending = true;
    bool m_bRangeLock = false;
    int m_nLockedCount = 0;
};

class CIndexBufferDX8 {
public:
    // 16-bit indices. A count outside 1..65535 makes no buffer.
    CIndexBufferDX8(IDirect3DDevice9* device, int indexCount, bool dynamic);
    ~CIndexBufferDX8();
    CIndexBufferDX8(const CIndexBufferDX8&) = delete;
    CIndexBufferDX8& operator=(const CIndexBufferDX8&) = delete;

    // Locks count indices at offset (below 0: at the append position); *firstIndex gets the start (untouched on
    // failure). A count above the capacity is reported through SpewError; a range past the end at an explicit
    // offset is refused.
    uint16_t* Lock(int count, int* firstIndex, int offset = -1);
    // Ends the lock; written (clamped to what was locked) advances the append position.
    void Unlock(int written);

    IDirect3DIndexBuffer9* Buffer() const { return m_pBuffer; }
    int Capacity() const { return m_nCapacity; }
    int Position() const { return m_nPosition; }
    bool IsDynamic() const { return m_bDynamic; }
    bool IsLocked() const { return m_bLocked; }
    void SetDiscardPending() { m_bDiscardPending = true; }

private:
    IDirect3DIndexBuffer9* m_pBuffer = nullptr;
    uint16_t m_nCapacity = 0;
    uint16_t m_nPosition = 0;
    bool m_bLocked = false;
    bool m_bDiscardPending = true;
    bool m_bDynamic = false;
    int m_nLockedCount = 0;
};
