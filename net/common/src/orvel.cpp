// The packet layer over the server core: receive buffers per socket, reassembly into pooled packet records.
#include "common/orvel.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/tolvane.h"
#include "common/packetstream.h"
#include "engine/mempool.h"
#include "engine/spew.h"
#include "packetpool.h"
#include "platform/clock.h"
#include "ratelimit.h"
#include "sprell_texts.h"

DEFINE_CLASS_RECORD(COrvel, CMainServer);

namespace {

// The blocks receive buffers live in, shared by every packet layer of the process.
CMemoryPool& BufferPool() {
    static CMemoryPool pool(sizeof(CUtlBuffer), COrvel::kRecvBuffers, CMemoryPool::GROW_SLOW);
    return pool;
}

}  // namespace

COrvel::COrvel()
    : m_pBuffers(new std::atomic<CUtlBuffer*>[kBufferTableSize]),
      m_pFramingLog(std::make_unique<CRateLimit>(1000, 60000)) {
    for (uint32_t i = 0; i < kBufferTableSize; ++i) m_pBuffers[i] = nullptr;
}

COrvel::~COrvel() {
    // The core's threads must be gone before the buffers they fill.
    Release();
}

unsigned long COrvel::InitNetBase() {
    const unsigned long result = CMainServer::InitNetBase();
    InitRecvBufferList();
    return result;
}

void COrvel::InitRecvBufferList() {
    // One buffer for each context the server holds connections with, and at least 3000.
    const int count = std::max(kRecvBuffers, GetWsaOverLappedNum());
    for (int i = 0; i < count; ++i) {
        void* block = BufferPool().Alloc(sizeof(CUtlBuffer));
        if (block == nullptr) continue;
        auto* buffer = new (block) CUtlBuffer(0, 0, false);
        buffer->EnsureCapacity(1024);
        plat::CriticalSectionLock lock(m_ListLock);
        m_AllBuffers.push_back(buffer);
        m_FreeBuffers.push_back(buffer);
    }
}

CUtlBuffer* COrvel::GetFreeList() {
    plat::CriticalSectionLock lock(m_ListLock);
    if (m_FreeBuffers.empty()) return nullptr;
    CUtlBuffer* buffer = m_FreeBuffers.back();
    m_FreeBuffers.pop_back();
    return buffer;
}

void COrvel::SetList(CUtlBuffer* buffer) {
    if (buffer == nullptr) return;
    plat::CriticalSectionLock lock(m_ListLock);
    m_FreeBuffers.push_back(buffer);
}

void COrvel::SetBuffer(uint32_t socket, CUtlBuffer* buffer) {
    Attach(socket, buffer);
}

bool COrvel::Attach(uint32_t socket, CUtlBuffer* buffer) {
    if (socket >= kBufferTableSize || buffer == nullptr) return false;
    CUtlBuffer* expected = nullptr;
    if (m_pBuffers[socket].compare_exchange_strong(expected, buffer)) return true;
    SpewLog(sprell_text::kDuplicateSocket, static_cast<int>(socket),
            static_cast<int>(reinterpret_cast<uintptr_t>(expected)));
    return false;
}

void COrvel::ClearBuffer(uint32_t socket) {
    if (socket < kBufferTableSize) m_pBuffers[socket] = nullptr;
}

CUtlBuffer* COrvel::GetBuffer(uint32_t socket) const {
    return socket < kBufferTableSize ? m_pBuffers[socket].load() : nullptr;
}

void COrvel::RecycleRetired() {
    plat::CriticalSectionLock lock(m_ListLock);
    for (CUtlBuffer* buffer : m_RetiredBuffers) {
        ResetPacketStream(*buffer);
        m_FreeBuffers.push_back(buffer);
    }
    m_RetiredBuffers.clear();
}

unsigned long COrvel::OrvelAccetp(uint32_t socket) {
    // Accepts run outside the read lock; taking it here (the core's order: accept lock, then read lock) makes sure
    // no read still uses a retired buffer when it is handed out again.
    Lock();
    RecycleRetired();
    UnLock();
    // A socket that already has a buffer keeps it (logged); the one taken goes back.
    CUtlBuffer* buffer = GetFreeList();
    if (buffer != nullptr && !Attach(socket, buffer)) SetList(buffer);
    return CMainServer::OrvelAccetp(socket);
}

void COrvel::FramingError(int size) {
    const uint64_t now = plat::TimeMs64();
    // Outside input causes these, so they are rate-limited: a client cannot fill the disk.
    if (m_pFramingLog->Allow(now)) {
        printf("Error:packsize %d \n", size);
        DebugFileOut("Packet.txt", "Error:packsize %d ", size);
    }
    if (const uint64_t held = m_pFramingLog->TakeSuppressed(now))
        SpewLog("Error:packsize: %llu more framing errors not reported", static_cast<unsigned long long>(held));
}

unsigned long COrvel::OrvelRecv(uint32_t socket, const char* data, uint32_t length) {
    CUtlBuffer* stream = GetBuffer(socket);
    if (stream != nullptr && length > 0) {
        stream->Put(data, static_cast<int>(length));
        for (;;) {
            const PacketFrame frame = PeekPacketFrame(*stream);
            if (frame.m_Status == PacketFrame::kNeedMore) break;
            PACKET_COMMAND* record = frame.m_Status == PacketFrame::kPacket ? AllocPacket() : nullptr;
            if (record == nullptr) {
                // A bad size, or no record to be had: the socket's buffered bytes are dropped.
                ResetPacketStream(*stream);
                FramingError(frame.m_Size);
                break;
            }
            stream->Get(record, frame.m_Size);
            m_PackList.push_back(record);
        }
        FinishPackets(*stream);
    }
    return CMainServer::OrvelRecv(socket, data, length);
}

PACKET_COMMAND* COrvel::TakePacket() {
    if (m_PackList.empty()) return nullptr;
    PACKET_COMMAND* record = m_PackList.front();
    m_PackList.pop_front();
    return record;
}

unsigned long COrvel::OrvelSend(uint32_t socket, const char* data, uint32_t length) {
    return CMainServer::OrvelSend(socket, data, length);
}

unsigned long COrvel::OrvelBreak(uint32_t socket) {
    return CMainServer::OrvelBreak(socket);
}

unsigned long COrvel::OrvelRemove(uint32_t socket) {
    if (socket < kBufferTableSize) {
        // Detached now; a read of this socket already running may still append to it, so it rejoins the free list
        // only at the next accept, under the read lock.
        if (CUtlBuffer* buffer = m_pBuffers[socket].exchange(nullptr)) {
            plat::CriticalSectionLock lock(m_ListLock);
            m_RetiredBuffers.push_back(buffer);
        }
    }
    return CMainServer::OrvelRemove(socket);
}

void COrvel::Release() {
    if (m_Released) return;
    m_Released = true;
    printf("Release m_PackList..\n");
    // The core first: once its threads are joined nothing reads or fills the buffers.
    CMainServer::Release();
    while (PACKET_COMMAND* record = TakePacket()) g_FreePacket(record);
    plat::CriticalSectionLock lock(m_ListLock);
    for (uint32_t i = 0; i < kBufferTableSize; ++i) m_pBuffers[i] = nullptr;
    for (CUtlBuffer* buffer : m_AllBuffers) {
        buffer->~CUtlBuffer();
        BufferPool().Free(buffer);
    }
    m_AllBuffers.clear();
    m_FreeBuffers.clear();
    m_RetiredBuffers.clear();
}
