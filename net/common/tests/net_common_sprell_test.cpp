// Sprell as a library: it logs to its own file from load on, and its exports behave.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/packet.h"
#include "common/sprell.h"
#include "platform/module.h"

namespace {

TEST(Sprell, StartsItsOwnLogAtLoadAndIgnoresANullPacket) {
    std::ifstream log(plat::ExecutableDirectory() + "Log/sprell.log");
    EXPECT_TRUE(log.good());
    g_FreePacket(nullptr);
    MemReport_Sprell();
    SetSprellCrashStackDump(1);
}

}  // namespace
