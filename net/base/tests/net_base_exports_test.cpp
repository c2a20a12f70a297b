// Tolvane's plain C exports, through the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/tolvane.h"

namespace {

// Binary mode keeps each "\r\n" as written, so callers compare exact bytes; a file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TolvaneExports, ServerTypeIsStoredAndTheUnusedPoolReadsZero) {
    EXPECT_EQ(SetServerType(2), 2);
    EXPECT_EQ(GetServerType(), 2);
    EXPECT_EQ(GetWorkPoolNum(), 0);
    EXPECT_EQ(GetCurPoolNum(), 0);
    EXPECT_EQ(GetTaskListNum(), 0);
}

TEST(TolvaneExports, DebugFileOutAppendsOneTextModeLineCutAt1023Characters) {
    const std::string file = "debugfileout_test.txt";
    // DebugFileOut appends, so lines left by an interrupted run would break the exact comparison
    // below.
    unlink(file.c_str());
    DebugFileOut(file.c_str(), "Error:packsize %d ", 5000);
    DebugFileOut(file.c_str(), "%s", std::string(3000, 'x').c_str());
    // The cut applies to the text before the line end is added: 3000 characters shrink to 1023,
    // then "\r\n" makes 1025 bytes.
    EXPECT_EQ(ReadFile(file), "Error:packsize 5000 \r\n" + std::string(1023, 'x') + "\r\n");
    DebugFileOut("no_such_folder/x.txt", "nothing %d", 1);  // cannot be opened: nothing happens
    unlink(file.c_str());
}

}  // namespace
