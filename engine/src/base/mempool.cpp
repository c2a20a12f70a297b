// CMemoryPool: blobs from the locked allocator carved into blocks; a block on the free list holds the link to the next.
#include "engine/mempool.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "engine/memalloc.h"
#include "engine/spew.h"

namespace {

std::atomic<MemoryPoolReportFunc> g_MemoryPoolReportFunc{nullptr};

constexpr int32_t kMinBlockSize = 8;

// At least 8 bytes and a multiple of 8, so every block holds the free link and keeps pointers aligned.
int32_t RoundBlockSize(int blockSize) {
    if (blockSize < kMinBlockSize) return kMinBlockSize;
    const int64_t rounded = (int64_t(blockSize) + 7) / 8 * 8;
    return rounded > INT32_MAX ? INT32_MAX / 8 * 8 : int32_t(rounded);
}

}  // namespace

// The 24-byte header in front of every blob's blocks.
struct CMemoryPool::Blob {
    Blob* m_pNext;
    Blob* m_pPrev;
    size_t m_NumBytes;  // bytes of blocks that follow the header
};

void SetMemoryPoolReportFunc(MemoryPoolReportFunc func) {
    g_MemoryPoolReportFunc.store(func, std::memory_order_release);
}

CMemoryPool::CMemoryPool(int blockSize, int blocksPerBlob, int growMode)
    : m_BlockSize(RoundBlockSize(blockSize)), m_BlocksPerBlob(blocksPerBlob), m_GrowMode(growMode) {
    AddNewBlob();
}

CMemoryPool::~CMemoryPool() {
    if (m_BlocksAllocated > 0) ReportLeaks();
    FreeAllBlobs();
}

void CMemoryPool::AddNewBlob() {
    BlobFailure failure;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        AddNewBlobLocked(failure);
    }
    ReportBlobFailure(failure);
}

// Adds the blob with the pool's lock held. Nothing in here calls code outside the pool and the C heap: a refusal is
// only recorded, and the caller reports it (out-of-memory handler, then the overflow line) once the lock is released,
// so neither callback can meet the pool's lock held and the lock need not be re-entrant.
void CMemoryPool::AddNewBlobLocked(BlobFailure& failure) {
    static_assert(sizeof(void*) != 8 || sizeof(Blob) == 24);
    if (m_GrowMode == GROW_NONE && m_NumBlobs > 0) return;

    // Sizes are computed in size_t; a blob without blocks, a blob whose bytes do not fit a signed 32-bit count, or a
    // blob count that would wrap, is refused instead of being laid out past its allocation.
    size_t numBlocks = 0;
    size_t blobBytes = 0;
    bool fits = m_BlocksPerBlob > 0 && m_NumBlobs < INT32_MAX;
    if (fits) {
        const size_t multiplier = (m_GrowMode == GROW_NONE || m_GrowMode == GROW_FAST) ? size_t(m_NumBlobs) + 1 : 1;
        numBlocks = size_t(m_BlocksPerBlob) * multiplier;
        const size_t blockBytes = numBlocks * size_t(m_BlockSize);
        fits = numBlocks <= INT32_MAX && blockBytes / size_t(m_BlockSize) == numBlocks &&
               blockBytes + sizeof(Blob) <= size_t(INT32_MAX);
        blobBytes = blockBytes;
    }
    Blob* blob = fits ? static_cast<Blob*>(LockedAllocQuiet(sizeof(Blob) + blobBytes)) : nullptr;
    if (blob == nullptr) {
        failure = {true, fits ? sizeof(Blob) + blobBytes : 0, m_BlocksAllocated, m_PeakAlloc, m_NumBlobs};
        return;
    }

    blob->m_pNext = m_pBlobHead;
    blob->m_pPrev = nullptr;
    blob->m_NumBytes = blobBytes;
    if (m_pBlobHead != nullptr) m_pBlobHead->m_pPrev = blob;
    m_pBlobHead = blob;
    ++m_NumBlobs;

    // The blocks, in address order, become the free list. Blocks still free (a blob added by a direct call) follow
    // them, so none is lost.
    char* first = reinterpret_cast<char*>(blob + 1);
    void* next = m_pHeadOfFreeList;
    for (size_t i = numBlocks; i-- > 0;) {
        char* block = first + i * size_t(m_BlockSize);
        std::memcpy(block, &next, sizeof(next));
        next = block;
    }
    m_pHeadOfFreeList = next;
}

void CMemoryPool::ReportBlobFailure(const BlobFailure& failure) const {
    if (!failure.m_Failed) return;
    if (failure.m_HeapBytes != 0) CallOutOfMemoryHandler(failure.m_HeapBytes);
    SpewLog(
        "CMemoryPool::AddNewBlob( ) overflow m_BlocksAllocated : %d m_PeakAlloc : %d m_NumBlobs : %d "
        "m_BlockSize : %d m_BlocksPerBlob : %d",
        failure.m_BlocksAllocated, failure.m_PeakAlloc, failure.m_NumBlobs, m_BlockSize, m_BlocksPerBlob);
}

void* CMemoryPool::Alloc() {
    return Alloc(size_t(m_BlockSize));
}

void* CMemoryPool::Alloc(size_t size) {
    if (size > size_t(m_BlockSize)) return nullptr;
    BlobFailure failure;
    void* block;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_pHeadOfFreeList == nullptr && m_GrowMode != GROW_NONE) AddNewBlobLocked(failure);
        block = m_pHeadOfFreeList;
        if (block != nullptr) {
            std::memcpy(&m_pHeadOfFreeList, block, sizeof(void*));
            if (++m_BlocksAllocated > m_PeakAlloc) m_PeakAlloc = m_BlocksAllocated;
        }
    }
    ReportBlobFailure(failure);
    return block;
}

void CMemoryPool::Free(void* block) {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    std::memcpy(block, &m_pHeadOfFreeList, sizeof(void*));
    m_pHeadOfFreeList = block;
    --m_BlocksAllocated;
}

int CMemoryPool::Count() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_BlocksAllocated;
}

void CMemoryPool::Clear() {
    FreeAllBlobs();
}

void CMemoryPool::FreeAllBlobs() {
    for (Blob* blob = m_pBlobHead; blob != nullptr;) {
        Blob* next = blob->m_pNext;
        LockedFree(blob);
        blob = next;
    }
    m_pBlobHead = nullptr;
    m_pHeadOfFreeList = nullptr;
    m_BlocksAllocated = 0;
    m_NumBlobs = 0;
}

void CMemoryPool::ReportLeaks() {
    if (MemoryPoolReportFunc report = g_MemoryPoolReportFunc.load(std::memory_order_acquire))
        report("Memory leak: mempool blocks left in memory: %d\n", m_BlocksAllocated);
}
