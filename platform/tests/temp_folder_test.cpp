// The tests' temporary folder: removed when it goes out of scope, and also when its process ends through exit()
// before that (a death test's child, which runs the test again and exits in the middle), but never by another
// process, such as a forked child that exits while its parent still uses the folder.
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, AFolderOfAProcessThatExitsIsRemovedAndAForkedChildKeepsItsParentsFolder) {
    TempFolder mine;
    mine.Write("a/b.txt", "b");
    // A forked child (the fast death-test style) that exits leaves the parent's folder alone.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(mine.Read("a/b.txt"), "b");

    // A child that runs the test again (the threadsafe style) makes a folder of its own and exits: the folder goes.
    // The child finds the record file through the environment the parent set first.
    setenv("TEMP_FOLDER_TEST_RECORD", (mine / "record.txt").c_str(), 0);
    const std::string record = getenv("TEMP_FOLDER_TEST_RECORD");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempFolder child;
            child.Write("x/y.txt", "y");
            std::ofstream(record) << child.Path();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(record);
    std::string childPath;
    std::getline(in, childPath);
    ASSERT_FALSE(childPath.empty());
    EXPECT_NE(childPath, mine.Path());
    EXPECT_FALSE(fs::exists(childPath)) << childPath << " is left behind";
}

}  // namespace
