// libMirrolan.so as the game loads it: the load groups take the resource type numbers from the Engine's shared
// counter (after the two this program registers first), StudioEngine() is exported and never null, the log writer
// writes "mirrolan.log", and unloading joins it. The library joins its own parts at load: the studio engine starts on
// the library's material system and shader API over the D3D9-shaped layer, headless.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../../platform/tests/exported_names.h"
#include "d3d9layer/d3d9layer_control.h"
#include "engine/resourcemgr.h"
#include "materialsystem/imaterialsystem.h"
#include "models/istudioengine.h"
#include "platform/module.h"

namespace {

// The library exports the plain functions the game calls and whole the classes it uses and derives from (with their
// virtual tables and type records), and nothing of its internals: no math helpers, file readers, template instances
// or pieces of the shader API and material system.
TEST(MirrolanLibrary, ExportsItsFaceAndNothingElse) {
    const std::vector<std::string> names = ExportedNames(MIRROLAN_PATH);
    ASSERT_GT(names.size(), 100u);
    const char* classes[] = {"IClientRenderable", "C_BaseEntity", "C_BaseAnimating", "CEffectanimating",
                             "C_SpriteRenderer", "C_Sprite", "CParticleEffectBinding", "ParticleDraw", "CCamera",
                             "CDunmereFont", "FONTHEADER", "CWarpPaper", "CSerialImageBase", "CSerialImage",
                             "CSerialImageGroupBase", "CSerialImageGroup", "CVeskAbi", "CVesk_Carton",
                             "IImageDataBuffer", "CVPaper", "CBitImage"};
    const char* functions[] = {"GetGlobalShaderAPI()", "D3DDevice()", "D3D()", "D3DFont()", "D3DYouyuanFont()",
                               "GetGlobalMaterialSystem()", "GetPowerOfTwoFrameBufferTexture()",
                               "GetCameraTexture()", "GetFullFrameFrameBufferTexture()",
                               "GetWaterReflectionTexture()", "GetWaterRefractionTexture()", "GetSmallBufferHDR0()",
                               "GetSmallBufferHDR1()", "DoScreenSpaceBloom()", "StudioEngine()", "DunmereFont()",
                               "MemReport_Mirrolan", "oribane_ask_answer_cursor"};
    auto allowed = [&](const std::string& n) {
        for (const char* f : functions)
            if (n == f) return true;
        if (n.rfind("SetModelDefaultHideMapPos(", 0) == 0) return true;
        for (const char* c : classes) {
            const std::string name(c);
            for (const std::string& prefix : {name + "::", "vtable for " + name, "typeinfo for " + name,
                                              "typeinfo name for " + name}) {
                if (n.rfind(prefix, 0) == 0 && (prefix.back() == ':' || n.size() == prefix.size())) return true;
            }
        }
        return false;
    };
    for (const std::string& n : names) EXPECT_TRUE(allowed(n)) << n;
    auto has = [&](const std::string& name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    };
    for (const char* f : functions) EXPECT_TRUE(has(f)) << f;
    for (const char* name : {"C_BaseAnimating::C_BaseAnimating()", "vtable for C_BaseAnimating",
                             "typeinfo for C_BaseEntity", "CCamera::SetViewParams(Vector&, Vector&, Vector&)",
                             "CVPaper::classCVPaper"})
        EXPECT_TRUE(has(name)) << name;
}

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
    EXPECT_NE(dlsym(library, "MemReport_Mirrolan"), nullptr);
    ASSERT_EQ(dlclose(library), 0);
    EXPECT_TRUE(std::filesystem::exists(plat::ExecutableDirectory() + "Log/mirrolan.log"));
}

// Init reaches the library's own material system, which starts the shader API on the layer's factory (no display, no
// device yet); the exported getters show the same objects. Shutdown lets the factory go again, and a second start on the
// same loaded library works as the first.
TEST(MirrolanLibrary, StudioEngineStartsOnTheLibrarysMaterialSystemAndShaderAPI) {
    void* library = dlopen(MIRROLAN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto studioEngine = reinterpret_cast<IStuidoEngine* (*)()>(dlsym(library, "_Z12StudioEnginev"));
    auto d3d = reinterpret_cast<void* (*)()>(dlsym(library, "_Z3D3Dv"));
    auto device = reinterpret_cast<void* (*)()>(dlsym(library, "_Z9D3DDevicev"));
    ASSERT_NE(studioEngine, nullptr);
    ASSERT_NE(d3d, nullptr);
    ASSERT_NE(device, nullptr);
    IStuidoEngine* engine = studioEngine();

    EXPECT_EQ(d3d(), nullptr);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(engine->Init(nullptr), 1) << "round " << round;
        EXPECT_NE(d3d(), nullptr);  // the shader API made the layer's Direct3D object
        EXPECT_EQ(device(), nullptr);  // no device before SetVideoMode
        engine->Shutdown();
        EXPECT_EQ(d3d(), nullptr);
    }

    EXPECT_NE(dlsym(library, "MemReport_Mirrolan"), nullptr);

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_TRUE(std::filesystem::exists(plat::ExecutableDirectory() + "Log/mirrolan.log"));
}

// SetVideoMode on a layer window (made by this program's own copy of the layer's window code: the window is a plain
// record that the library's copy reads and presents into): the shader API creates the device on the core layer, the
// studio engine clears and swaps, the window shows the clear colour, and Shutdown releases the device with the rest.
TEST(MirrolanLibrary, StudioEngineSetsAVideoModeOnALayerWindow) {
    void* library = dlopen(MIRROLAN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto studioEngine = reinterpret_cast<IStuidoEngine* (*)()>(dlsym(library, "_Z12StudioEnginev"));
    auto device = reinterpret_cast<void* (*)()>(dlsym(library, "_Z9D3DDevicev"));
    auto materials = reinterpret_cast<IMaterialSystem* (*)()>(dlsym(library, "_Z23GetGlobalMaterialSystemv"));
    ASSERT_NE(studioEngine, nullptr);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(materials, nullptr);
    IStuidoEngine* engine = studioEngine();
    HWND window = d3d9layer::CreateWindow(64, 48);

    ASSERT_EQ(engine->Init(nullptr), 1);
    EXPECT_EQ(engine->SetVideoMode(window, true, 64, 48), 1);
    EXPECT_NE(device(), nullptr);
    materials()->ClearColor3ub(40, 120, 200);
    engine->ClearBuffers();
    engine->SwapBuffers();
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(window);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 48);
    EXPECT_EQ(image.presentCount, 1u);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        ASSERT_EQ(image.pixels[i], 40) << "pixel " << i / 4;
        ASSERT_EQ(image.pixels[i + 1], 120) << "pixel " << i / 4;
        ASSERT_EQ(image.pixels[i + 2], 200) << "pixel " << i / 4;
    }
    engine->Shutdown();
    EXPECT_EQ(device(), nullptr);

    d3d9layer::DestroyWindow(window);
    ASSERT_EQ(dlclose(library), 0);
}

}  // namespace
