// The standard allocator over the C heap, the allocator lock and the out-of-memory handler.
#include "engine/memalloc.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The C heap behind every container, buffer and pool of this deliverable. File and line of the debug forms are not
// kept; the debugging hooks have fixed results.
class StdAllocator final : public IAllocator {
public:
    void* AllocDbg(size_t size, const char*, int) override { return Alloc(size); }
    void* Alloc(size_t size) override { return malloc(size); }
    void* ReallocDbg(void* mem, size_t size, const char*, int) override { return Realloc(mem, size); }
    void* Realloc(void* mem, size_t size) override {
        // A size of 0 releases the block, as the C library of the original platform did.
        if (mem != nullptr && size == 0) {
            free(mem);
            return nullptr;
        }
        return realloc(mem, size);
    }
    void FreeDbg(void* mem, const char*, int) override { Free(mem); }
    void Free(void* mem) override { free(mem); }
    void* ExpandDbg(void* mem, size_t size, const char*, int) override { return Expand(mem, size); }
    void* Expand(void* mem, size_t size) override {
        // The C heap cannot grow a block in place: the block serves when its usable size already suffices.
        if (mem == nullptr || malloc_usable_size(mem) < size) return nullptr;
        return mem;
    }
    size_t GetSize(void* mem) override { return mem != nullptr ? malloc_usable_size(mem) : 0; }

    void PushAllocDbgInfo(const char*, int) override {}
    void PopAllocDbgInfo() override {}
    int32_t CrtSetBreakAlloc(int32_t) override { return 0; }
    int CrtSetReportMode(int, int) override { return 0; }
    int CrtIsValidHeapPointer(const void*) override { return 1; }
    int CrtCheckMemory() override { return 1; }
    int CrtSetDbgFlag(int) override { return 0; }
    void CrtMemCheckpoint(void*) override {}
    void DumpStats() override {}
    void* CrtSetReportFile(int, void*) override { return nullptr; }
    void* CrtSetReportHook(void*) override { return nullptr; }
    int CrtDbgReport(int, const char*, int, const char*, const char*) override { return 0; }
    int heapchk() override { return -2; }
};

void IgnoreOutOfMemory(size_t) {}

std::atomic<OutOfMemoryHandler> g_OutOfMemoryHandler{&IgnoreOutOfMemory};

// The allocator lock covers only calls into the C heap, which never call back into this code, so it is never taken
// twice by one thread and needs no re-entrant lock. Constant-initialised with a trivial destructor, it stays usable
// from other objects' destructors at unload.
std::mutex g_AllocatorLock;

// A call that can fail: made under the lock, the handler runs after the lock is released.
template <typename Call>
void* LockedCall(size_t size, bool failed_when_null, Call call) {
    void* result;
    {
        std::lock_guard<std::mutex> lock(g_AllocatorLock);
        result = call();
    }
    if (result == nullptr && failed_when_null) CallOutOfMemoryHandler(size);
    return result;
}

}  // namespace

IAllocator* GetStdAllocator() {
    static StdAllocator s_Allocator;
    return &s_Allocator;
}

void CallOutOfMemoryHandler(size_t size) {
    g_OutOfMemoryHandler.load(std::memory_order_acquire)(size);
}

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) {
    if (handler != nullptr) g_OutOfMemoryHandler.store(handler, std::memory_order_release);
}

void* LockedAlloc(size_t size) {
    return LockedCall(size, true, [&] { return GetStdAllocator()->Alloc(size); });
}

void* LockedAllocQuiet(size_t size) {
    return LockedCall(size, false, [&] { return GetStdAllocator()->Alloc(size); });
}

void* LockedAllocDbg(size_t size, const char* file, int line) {
    return LockedCall(size, true, [&] { return GetStdAllocator()->AllocDbg(size, file, line); });
}

// Re-allocating to 0 bytes releases the block; that null result is not a failure.
void* LockedRealloc(void* mem, size_t size) {
    return LockedCall(size, size != 0 || mem == nullptr, [&] { return GetStdAllocator()->Realloc(mem, size); });
}

void* LockedReallocDbg(void* mem, size_t size, const char* file, int line) {
    return LockedCall(size, size != 0 || mem == nullptr,
                      [&] { return GetStdAllocator()->ReallocDbg(mem, size, file, line); });
}

void LockedFree(void* mem) {
    if (mem == nullptr) return;
    std::lock_guard<std::mutex> lock(g_AllocatorLock);
    GetStdAllocator()->Free(mem);
}

void LockedFreeDbg(void* mem, const char* file, int line) {
    if (mem == nullptr) return;
    std::lock_guard<std::mutex> lock(g_AllocatorLock);
    GetStdAllocator()->FreeDbg(mem, file, line);
}
