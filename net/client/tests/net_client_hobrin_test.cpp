// Hobrin as a library: its own log file from load on, beside Sprell's.
#include <gtest/gtest.h>

#include <fstream>

#include "client/hobrin.h"
#include "common/packet.h"
#include "platform/module.h"

namespace {

TEST(Hobrin, EachNetworkLibraryWritesItsOwnLog) {
    MemReport_Hobrin();
    g_FreePacket(nullptr);  // Sprell is loaded too
    EXPECT_TRUE(std::ifstream(plat::ExecutableDirectory() + "Log/hobrin.log").good());
    EXPECT_TRUE(std::ifstream(plat::ExecutableDirectory() + "Log/sprell.log").good());
}

}  // namespace
