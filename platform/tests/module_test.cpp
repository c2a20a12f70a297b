/*
 * Checks that the running program's path splits into a directory ending in a slash plus a bare
 * file name, and that a library entry object runs one hook when constructed and the other when
 * destroyed.
 */
#include "platform/module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

TEST(Module, PathIsTheRunningTestProgram) {
    char real[PATH_MAX];
    // Symbolic links are resolved first, since the comparison below is textual.
    ASSERT_NE(realpath(ORIBANE_TEST_BINARY_DIR, real), nullptr);
    const std::string dir = plat::ExecutableDirectory();
    EXPECT_EQ(dir, std::string(real) + "/");
    const std::string path = plat::ExecutablePath();
    ASSERT_GT(path.size(), dir.size());
    EXPECT_EQ(path.compare(0, dir.size(), dir), 0);
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
    EXPECT_NE(path.find("module"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// At namespace scope, so the hooks reach them without captures.
int g_attached = 0;
int g_detached = 0;

TEST(Module, LibraryEntryRunsAttachThenDetach) {
    {
        // The inner block's end triggers the detach hook.
        plat::CLibraryEntry entry([] { ++g_attached; }, [] { ++g_detached; });
        EXPECT_EQ(g_attached, 1);
        EXPECT_EQ(g_detached, 0);
    }
    EXPECT_EQ(g_detached, 1);
    { plat::CLibraryEntry noHooks(nullptr, nullptr); }  // no hook: nothing runs, nothing crashes
    EXPECT_EQ(g_attached, 1);
}

}  // namespace
