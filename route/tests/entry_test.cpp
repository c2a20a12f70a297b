// Wendrake's entry, as the game sees it: loading libWendrake.so starts a fresh "Log/wendrake.log" beside the program,
// the library's log lines go there (not into the Engine's log), and MemReport_Wendrake does nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/module.h"
#include "route/house_info.h"
#include "test_files.h"

extern "C" void MemReport_Wendrake();

namespace {

const std::string kLog = plat::ExecutableDirectory() + "Log/wendrake.log";

TEST(WendrakeEntry, LoadingStartsAFreshLog) {
    EXPECT_TRUE(Exists(kLog));
    MemReport_Wendrake();
    { std::ofstream(kLog, std::ios::app) << "stale line of an earlier run\n"; }
    ASSERT_NE(ReadBytes(kLog).find("stale line"), std::string::npos);
    // A second program run loads and unloads the library (listing the tests runs none).
    const std::string again = "'" + plat::ExecutablePath() + "' --gtest_list_tests >/dev/null";
    ASSERT_EQ(std::system(again.c_str()), 0);
    EXPECT_TRUE(Exists(kLog));
    EXPECT_EQ(ReadBytes(kLog).find("stale line"), std::string::npos);
}

TEST(WendrakeEntry, TheLibraryLogsIntoItsOwnFile) {
    auto map = std::make_unique<CHouse_info>();
    map->Init("");
    EXPECT_EQ(map->GetSectorp(42), nullptr);
    const std::string line = "[Log] Error sectorindex=42 of scene";
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        found = ReadBytes(kLog).find(line) != std::string::npos;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadBytes(plat::ExecutableDirectory() + "Log/engine.log").find(line), std::string::npos);
}

}  // namespace
