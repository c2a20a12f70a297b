// SetCollectionActive with a control library beside the program: each call reaches the matching entry point.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/profiler.h"
#include "platform/module.h"

namespace {

TEST(ProfilerControl, CallsTheLibrarysEntryPoints) {
    EXPECT_TRUE(SetCollectionActive(true));
    EXPECT_TRUE(SetCollectionActive(false));
    EXPECT_TRUE(SetCollectionActive(false));

    // The library SetCollectionActive loaded, found again without loading it a second time.
    const std::string path = plat::ExecutableDirectory() + "libprofctl.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(*static_cast<int*>(dlsym(library, "g_ProfilerResumes")), 1);
    EXPECT_EQ(*static_cast<int*>(dlsym(library, "g_ProfilerPauses")), 2);
    dlclose(library);
}

}  // namespace
