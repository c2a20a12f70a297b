// The frame path allocates nothing: SwapBuffers on a live device, with the call record off, makes no heap
// allocation (counted by replacing the global allocation functions of this test program, or through the address
// sanitizer's allocator hooks in the sanitizer build).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "shaderapi_fixture.h"

namespace {
std::atomic<long> g_Allocations{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns the allocation functions: its allocator hooks count instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
namespace {
void CountAllocation(const volatile void*, size_t) {
    ++g_Allocations;
}
void IgnoreFree(const volatile void*) {}
const int g_HooksInstalled = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
}  // namespace
#else
void* operator new(std::size_t size) {
    ++g_Allocations;
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace {

using FrameAllocationTest = CShaderAPITest;

TEST_F(FrameAllocationTest, SwapBuffersMakesNoAllocation) {
    const long atStart = g_Allocations.load();
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode(64, 32));
    ASSERT_GT(g_Allocations.load(), atStart);  // the counter sees the device's set-up
    d3d9layer::SetWindowClientSize(m_Window, 64, 32);
    m_pAPI->SwapBuffers();  // the window image takes its size once
    d3d9layer::CallRecord().SetEnabled(false);
    m_pAPI->SetMeshManager(nullptr);  // the recording stand-in logs; the frame's own path is what is counted
    const long before = g_Allocations.load();
    for (int i = 0; i < 10; ++i) {
        m_pAPI->SwapBuffers();
    }
    EXPECT_EQ(g_Allocations.load() - before, 0);
    EXPECT_EQ(d3d9layer::GetWindowImage(m_Window).presentCount, 11u);
}

}  // namespace
