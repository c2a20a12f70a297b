// The kit's demo (launcher/tools/demo.sh) run headless: it updates its sample installation from 1.03.1224 to 1.03.1226
// over its own nginx on 127.0.0.1, says what it updated, and leaves neither the server nor its folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "test_util.h"

namespace {

TEST(KitDemo, HeadlessRunUpdatesTheSampleInstallationAndCleansUp) {
    CommandResult run = RunCommand("timeout 180 " ORIBANE_SOURCE_DIR "/launcher/tools/demo.sh " BRACKWIND_PATH
                                   " --headless 2>&1");
    const std::string& out = run.output;
    ASSERT_EQ(run.status, 0) << out;
    for (const char* line : {"click: Enter", "status: Succeed!Now Version1.03.1226.", "installed version now 1.03.1226",
                             "updated bin/PatchNotes.txt", "art\\textures\\sky.txt"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // The packages come slowly enough that the speed and the bytes done show several times on the way.
    // ("speed: 1024KB/S(2.03MB/4.00MB)": a line of a package on its way has bytes done below a total above 0).
    int onTheWay = 0;
    for (const std::string& line : Lines(out)) {
        double speed = 0, done = 0, total = 0;
        if (std::sscanf(line.c_str(), "speed: %lfKB/S(%lfMB/%lfMB)", &speed, &done, &total) == 3 && total > 0 &&
            done < total && speed > 0) {
            ++onTheWay;
        }
    }
    EXPECT_GE(onTheWay, 3) << out;
    // The art pack lists its folder entry once.
    size_t folderEntries = 0;
    for (const std::string& line : Lines(out)) folderEntries += line == "  art";
    EXPECT_EQ(folderEntries, 1u) << out;
    // The server it started is gone, and so is its folder.
    const size_t pidAt = out.find("nginx pid ");
    ASSERT_NE(pidAt, std::string::npos) << out;
    const int pid = std::stoi(out.substr(pidAt + 10));
    EXPECT_NE(kill(pid, 0), 0) << "nginx " << pid << " still runs";
    const size_t folderAt = out.find("installation ");
    ASSERT_NE(folderAt, std::string::npos);
    const std::string folder = out.substr(folderAt + 13, out.find("/Oribane", folderAt) - folderAt - 13);
    struct stat st {};
    EXPECT_NE(stat(folder.c_str(), &st), 0) << folder << " is left behind";
}

}  // namespace
