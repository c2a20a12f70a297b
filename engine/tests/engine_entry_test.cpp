// The Engine library's entry: loading the library starts its log writer on a fresh "Log/engine.log" beside the
// program; unloading stops it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/module.h"
#include "test_files.h"

extern "C" void MemReport_Engine();

extern char** environ;

namespace {

TEST(EngineEntry, LoadingStartsAFreshEngineLog) {
    const std::string path = plat::ExecutableDirectory() + "Log/engine.log";
    // This program loaded the Engine library at start-up.
    EXPECT_TRUE(Exists(path));
    MemReport_Engine();  // exported; does nothing

    // A stale log from an earlier run is replaced when a program loads the library again.
    { std::ofstream(path, std::ios::app) << "stale line of an earlier run\n"; }
    ASSERT_NE(ReadBytes(path).find("stale line"), std::string::npos);
    const std::string self = plat::ExecutablePath();
    char arg0[] = "engine_entry_child";
    char arg1[] = "--gtest_list_tests";  // loads and unloads the library, runs no test
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(ReadBytes(path).find("stale line"), std::string::npos);
}

// A forked child has a copy of the writer's state but not its thread; ending the child runs the library's detach,
// which must not wait for that thread.
TEST(EngineEntry, ForkedChildEndsWithoutTheWritersThread) {
    GTEST_FLAG_SET(death_test_style, "fast");  // a plain fork of this process, the writer running
    EXPECT_EXIT(std::exit(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
