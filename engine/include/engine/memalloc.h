// The allocator behind all container, buffer and pool memory, with its locked entry points. Compiled into every
// deliverable: memory is freed by the deliverable that allocated it. The locked entry points are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

class IAllocator {
public:
    virtual void* AllocDbg(size_t size, const char* file, int line) = 0;
    virtual void* Alloc(size_t size) = 0;
    virtual void* ReallocDbg(void* mem, size_t size, const char* file, int line) = 0;
    virtual void* Realloc(void* mem, size_t size) = 0;
    virtual void FreeDbg(void* mem, const char* file, int line) = 0;
    virtual void Free(void* mem) = 0;
    virtual void* ExpandDbg(void* mem, size_t size, const char* file, int line) = 0;
    virtual void* Expand(void* mem, size_t size) = 0;
    virtual size_t GetSize(void* mem) = 0;
    // Debugging hooks with fixed results.
    virtual void PushAllocDbgInfo(const char* file, int line) = 0;
    virtual void PopAllocDbgInfo() = 0;
    virtual int32_t CrtSetBreakAlloc(int32_t newBreakAlloc) = 0;
    virtual int CrtSetReportMode(int reportType, int reportMode) = 0;
    virtual int CrtIsValidHeapPointer(const void* mem) = 0;
    virtual int CrtCheckMemory() = 0;
    virtual int CrtSetDbgFlag(int newFlag) = 0;
    virtual void CrtMemCheckpoint(void* state) = 0;
    virtual void DumpStats() = 0;
    virtual void* CrtSetReportFile(int rptType, void* file) = 0;
    virtual void* CrtSetReportHook(void* newHook) = 0;
    virtual int CrtDbgReport(int reportType, const char* file, int line, const char* module, const char* format) = 0;
    virtual int heapchk() = 0;

protected:
    ~IAllocator() = default;
};

using OutOfMemoryHandler = void (*)(size_t size);

// The deliverable's one allocator object over the C heap: Alloc/Realloc/Free are malloc/realloc/free (Realloc to 0
// bytes frees the block and returns nullptr); GetSize is the usable size of the block (it can exceed the request);
// Expand returns the block when its usable size already covers the size, else nullptr (the C heap never grows a
// block in place). File and line of the debug forms are ignored; the debugging hooks do nothing and return fixed
// values. The object itself takes no lock: use the Locked* entry points from several threads.
IAllocator* GetStdAllocator();

// The allocator's calls under the allocator lock. On failure the out-of-memory handler is called with the size
// (after the lock is released) and nullptr is returned. Free of nullptr does nothing. Re-allocating to 0 bytes frees
// the block and returns nullptr without calling the handler. Blocks are freed by the deliverable that allocated them.
void* LockedAlloc(size_t size);
void* LockedRealloc(void* mem, size_t size);
void LockedFree(void* mem);
void* LockedAllocDbg(size_t size, const char* file, int line);
void* LockedReallocDbg(void* mem, size_t size, const char* file, int line);
void LockedFreeDbg(void* mem, const char* file, int line);

// Replaces the out-of-memory handler (at start one that does nothing); nullptr leaves it unchanged. Thread-safe.
void SetOutOfMemoryHandler(OutOfMemoryHandler handler);

// LockedAlloc without the out-of-memory handler: returns nullptr on failure and calls nothing. For allocators of the
// base support that hold a lock of their own: they call CallOutOfMemoryHandler once that lock is released, so a
// handler may use them again. Thread-safe.
void* LockedAllocQuiet(size_t size);

// Calls the installed out-of-memory handler with the size that could not be obtained (for the other allocators of the
// base support). Takes no lock; call it with no allocator lock held.
void CallOutOfMemoryHandler(size_t size);
