/*
 * Wraps Direct3D vertex and index buffers that are filled piece by piece. A dynamic buffer is used
 * as a ring: each Lock appends at the current position, Unlock moves the position past what was
 * written, and a lock that no longer fits discards the contents and starts again at 0. Only one
 * lock can be open at a time; a second one gets null. Creation and release both report the
 * buffer's bytes to the model-memory statistic.
 */
#include "meshes/meshbuffers.h"

#include "engine/spew.h"
#include "meshes/meshstate.h"

namespace {

DWORD UsageFor(bool dynamic) {
    // The discard and no-overwrite lock flags are valid only for buffers created as dynamic.
    // Write-only means that the locked memory must not be read back.
    return dynamic ? (D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY) : D3DUSAGE_WRITEONLY;
}

// The lock flags of the dynamic policy; a discard rewinds the position.
template <typename Buffer>
DWORD LockFlags(Buffer& buffer, bool dynamic, bool& discardPending, uint16_t& position, int count) {
    if (!dynamic) {
        // A static buffer gets neither a discard nor a rewind.
        return D3DLOCK_NOSYSLOCK;
    }
    // With a capacity of 1000 and the position at 900, a lock of 100 just fits, while one of 101
    // discards and starts at 0.
    if (discardPending || position + count > buffer.Capacity()) {
        discardPending = false;
        position = 0;
        return D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
    }
    // No-overwrite promises the driver that data already in use stays untouched, so it need not
    // wait for the device. The promise rests on Unlock having moved the position past everything
    // written.
    return D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
}

// Unlocks a buffer still locked, takes its bytes off the model-memory statistic and releases it.
template <typename D3DBuffer>
void ReleaseBuffer(D3DBuffer*& buffer, bool& locked, int bytes) {
    // An open lock is closed before the release, and the reference parameter is set to null so
    // that a second call finds nothing to release.
    if (locked && buffer) {
        buffer->Unlock();
    }
    locked = false;
    if (buffer) {
        CountMeshStat(MESH_STAT_MODEL_BYTES_ALLOCATED, -bytes, true);
        buffer->Release();
        buffer = nullptr;
    }
}

}  // namespace

CVertexBufferDX8::CVertexBufferDX8(IDirect3DDevice9* device, DWORD fvf, int vertexSize, int vertexCount, bool dynamic)
    : m_nVertexSize(static_cast<uint8_t>(vertexSize)), m_bDynamic(dynamic) {
    // The vertex size is kept in 8 bits, hence the limit of 255: a size of 256 would be stored as
    // 0. A refused buffer returns before anything is created or counted.
    if (vertexCount <= 0 || vertexCount > MAX_BUFFER_ENTRIES || vertexSize <= 0 || vertexSize > 255 ||
        device == nullptr) {
        if (vertexCount > MAX_BUFFER_ENTRIES) {
            DropMessage("Vertex buffer of %d vertices refused: at most %d fit.\n", vertexCount, MAX_BUFFER_ENTRIES);
        }
        return;
    }
    m_nCapacity = static_cast<uint16_t>(vertexCount);
    const UINT bytes = static_cast<UINT>(vertexSize) * static_cast<UINT>(vertexCount);
    HRESULT hr = device->CreateVertexBuffer(bytes, UsageFor(dynamic), fvf, D3DPOOL_DEFAULT, &m_pBuffer, nullptr);
    // Managed textures and buffers may fill the video memory; evicting them frees room for one
    // more attempt.
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
        device->EvictManagedResources();
        device->CreateVertexBuffer(bytes, UsageFor(dynamic), fvf, D3DPOOL_DEFAULT, &m_pBuffer, nullptr);
    }
    CountMeshStat(MESH_STAT_MODEL_BYTES_ALLOCATED, static_cast<int>(bytes), true);
}

CVertexBufferDX8::~CVertexBufferDX8() {
    ReleaseBuffer(m_pBuffer, m_bLocked, m_nVertexSize * m_nCapacity);
}

void* CVertexBufferDX8::Lock(int count, int* firstVertex) {
    *firstVertex = 0;
    if (count < 0 || count > m_nCapacity || m_pBuffer == nullptr || m_bLocked) {
        return nullptr;
    }
    const DWORD flags = LockFlags(*this, m_bDynamic, m_bDiscardPending, m_nPosition, count);
    void* data = nullptr;
    // Read after LockFlags, which may just have rewound the position to 0.
    const UINT start = m_nPosition;
    if (FAILED(m_pBuffer->Lock(start * m_nVertexSize, static_cast<UINT>(count) * m_nVertexSize, &data, flags))) {
        return nullptr;
    }
    m_bLocked = true;
    m_bRangeLock = false;
    // Remembered so that Unlock can limit how far the position advances.
    m_nLockedCount = count;
    *firstVertex = static_cast<int>(start);
    return data;
}

// Locks a given range for rewriting, apart from the append position. It neither discards nor
// promises no overwrite, so the other contents survive but the lock may wait for the device.
void* CVertexBufferDX8::LockRange(int firstVertex, int count) {
    if (count <= 0 || firstVertex < 0 || firstVertex + count > m_nCapacity || m_pBuffer == nullptr || m_bLocked) {
        return nullptr;
    }
    void* data = nullptr;
    if (FAILED(m_pBuffer->Lock(static_cast<UINT>(firstVertex) * m_nVertexSize, static_cast<UINT>(count) * m_nVertexSize,
                               &data, D3DLOCK_NOSYSLOCK))) {
        return nullptr;
    }
    m_bLocked = true;
    m_bRangeLock = true;
    m_nLockedCount = 0;
    return data;
}

void CVertexBufferDX8::Unlock(int written) {
    if (!m_bLocked) {
        return;
    }
    if (!m_bRangeLock && written > 0) {
        // Locking 100 vertices and writing 60 advances by 60, so the unused 40 are available to
        // the next lock; a claim of 150 advances by 100. A range lock leaves the position alone.
        m_nPosition = static_cast<uint16_t>(m_nPosition + (written < m_nLockedCount ? written : m_nLockedCount));
    }
    m_pBuffer->Unlock();
    m_bLocked = false;
    m_bRangeLock = false;
}

CIndexBufferDX8::CIndexBufferDX8(IDirect3DDevice9* device, int indexCount, bool dynamic) : m_bDynamic(dynamic) {
    if (indexCount <= 0 || indexCount > MAX_BUFFER_ENTRIES || device == nullptr) {
        if (indexCount > MAX_BUFFER_ENTRIES) {
            DropMessage("Index buffer of %d indices refused: at most %d fit.\n", indexCount, MAX_BUFFER_ENTRIES);
        }
        return;
    }
    m_nCapacity = static_cast<uint16_t>(indexCount);
    // D3DFMT_INDEX16 indices take 2 bytes each.
    const UINT bytes = static_cast<UINT>(indexCount) * 2u;
    if (SUCCEEDED(device->CreateIndexBuffer(bytes, UsageFor(dynamic), D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_pBuffer,
                                            nullptr)) &&
        m_pBuffer) {
        D3DINDEXBUFFER_DESC desc;
        m_pBuffer->GetDesc(&desc);
    }
    CountMeshStat(MESH_STAT_MODEL_BYTES_ALLOCATED, static_cast<int>(bytes), true);
}

CIndexBufferDX8::~CIndexBufferDX8() {
    ReleaseBuffer(m_pBuffer, m_bLocked, m_nCapacity * 2);
}

uint16_t* CIndexBufferDX8::Lock(int count, int* firstIndex, int offset) {
    // Only this case is reported as an error; the other refusals below just return null.
    if (count > m_nCapacity) {
        SpewError("too many indices for index buffer. . tell a programmer (%d>%d)\n", count, m_nCapacity);
        return nullptr;
    }
    if (count < 0 || m_pBuffer == nullptr || m_bLocked) {
        return nullptr;
    }
    // An explicit offset must leave room for the whole lock.
    if (offset >= 0 && offset + count > m_nCapacity) {
        return nullptr;
    }
    const DWORD flags = LockFlags(*this, m_bDynamic, m_bDiscardPending, m_nPosition, count);
    // A negative offset means appending at the current position, read after LockFlags may have
    // rewound it.
    const int start = offset >= 0 ? offset : m_nPosition;
    void* data = nullptr;
    if (FAILED(m_pBuffer->Lock(static_cast<UINT>(start) * 2u, static_cast<UINT>(count) * 2u, &data, flags))) {
        return nullptr;
    }
    m_bLocked = true;
    m_nLockedCount = count;
    *firstIndex = start;
    return static_cast<uint16_t*>(data);
}

void CIndexBufferDX8::Unlock(int written) {
    if (!m_bLocked) {
        return;
    }
    if (written > 0) {
        const int advanced = m_nPosition + (written < m_nLockedCount ? written : m_nLockedCount);
        // A static buffer does not rewind, so locks at explicit offsets could add up past the end.
        // With a capacity of 1000, position 900 and 200 written, the position stops at 1000.
        m_nPosition = static_cast<uint16_t>(advanced < m_nCapacity ? advanced : m_nCapacity);
    }
    m_pBuffer->Unlock();
    m_bLocked = false;
}
