// libMirrolan.so as the game loads it: the load groups take the resource type numbers from the Engine's shared
// counter (after the two this program registers first), StudioEngine() is exported and never null, the log writer
// writes "mirrolan.log", and unloading joins it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/resourcemgr.h"
#include "models/istudioengine.h"
#include "platform/module.h"

namespace {

TEST(MirrolanLibrary, LoadsNumbersItsTypesAndExportsTheStudioEngine) {
    // Two types of another module first: the library's vesk, studio model and paper types become 6, 7 and 8.
    const int first = CResourceMgr::m_nResTypeCount;
    ASSERT_EQ(first, 4);
    CResourceMgr::IncreaseResType();
    CResourceMgr::IncreaseResType();

    void* library = dlopen(MIRROLAN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(CResourceMgr::m_nResTypeCount, 9);

    using StudioEngineFn = IStuidoEngine* (*)();
    auto studioEngine = reinterpret_cast<StudioEngineFn>(dlsym(library, "_Z12StudioEnginev"));
    ASSERT_NE(studioEngine, nullptr);
    IStuidoEngine* engine = studioEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine, studioEngine());
    EXPECT_EQ(engine->GetFarZ(), 60000.0);
    // The renderer's material system is not part of this library yet: Init reports the failure.
    EXPECT_EQ(engine->Init(nullptr), 0);
    EXPECT_NE(dlsym(library, "MemReport_Mirrolan"), nullptr);

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_TRUE(std::filesystem::exists(plat::ExecutableDirectory() + "Log/mirrolan.log"));
}

}  // namespace
