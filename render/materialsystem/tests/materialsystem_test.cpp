// The material system object against recording doubles of the shader API, its hardware configuration, the texture
// manager and the shader driver: Init and its failure, the UpdateConfig table, Bind, height clip, scene fog bytes,
// texture-stage reset, the standard and lightmap binds, and the release and restore order around a reset.
#include "materialsystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_hardwareconfig.h"
#include "fakes/fake_shaderdriver.h"
#include "fakes/recording_shaderapi.h"
#include "fakes/recording_shadowstate.h"
#include "itexturemanager.h"
#include "matsys_globals.h"
#include "stub_objects.h"

namespace {

// Points at the call list of the running test's shader API. The texture manager and the plain
// callback functions write to it too, so a single list shows the order of calls across objects.
std::vector<std::string>* g_Log = nullptr;

// Adds answers that a test can choose to the recording base class. Init() and SetMode() record the
// call first and then answer, so a refused call is found in the log as well.
class TestShaderAPI : public RecordingShaderAPI {
public:
    bool initResult = true;
    bool deviceActive = false;
    bool setModeResult = true;
    bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int samples) override {
        RecordingShaderAPI::SetMode(window, mode, flags, samples);
        // A mode that was set once keeps the device active, even if a later SetMode() is told to
        // fail. A failure before that leaves it inactive, so the next success is still the first
        // device.
        deviceActive = deviceActive || setModeResult;
        return setModeResult;
    }
    bool Init(IShaderServices* services, IBaseFileSystem* fs, int adapter, int flags) override {
        RecordingShaderAPI::Init(services, fs, adapter, flags);
        return initResult;
    }
    // Answers without an entry in the log, so the exact call lists below do not depend on how
    // often the device is asked about. The window size is answered in the same way.
    bool IsDeviceActive() override { return deviceActive; }
    void GetWindowSize(int* w, int* h) override {
        *w = 640;
        *h = 480;
    }
};

// Logs the calls that make, release or restore textures and answers each look-up with the error
// texture. Queries and clean-up calls are silent, so the expected lists hold just the steps whose
// order matters.
class FakeTextureManager : public ITextureManager {
public:
    StubTexture error{"error"};
    StubTexture normalize{"normalize"};
    void Log(const char* what) { g_Log->push_back(what); }
    void Init() override { Log("textures.Init"); }
    void Shutdown() override { Log("textures.Shutdown"); }
    void ReleaseTextures() override { Log("textures.Release"); }
    void RestoreTextures() override { Log("textures.Restore"); }
    void ReloadTextures() override { Log("textures.Reload"); }
    int GetTextureMemoryUsed() override { return 0; }
    ITexture* FindOrLoadTexture(const char*, bool) override { return &error; }
    ITexture* ErrorTexture() override { return &error; }
    ITexture* NormalizationCubeMap() override { return &normalize; }
    void CreateStandardTextures() override { Log("textures.CreateStandard"); }
    void DeleteStandardTextures() override { Log("textures.DeleteStandard"); }
    void DebugPrintUsedTextures() override {}
    void RemoveUnreferencedTextures() override {}
};

// Puts a real CMaterialSystem between the doubles. Each test first calls Start() or Init(), then
// clears or filters the log and compares what is left with an exact list.
class MaterialSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Log = &m_Api.calls;  // one log for every double, in call order
        // The globals are emptied first and filled after, so no pointer from an earlier test
        // remains. The reset must not come later, or it would wipe the doubles again.
        MatSysGlobals() = MaterialSystemGlobals();
        MatSysGlobals().textureManager = &m_Textures;
        MatSysGlobals().shaderDriver = &m_Driver;
        // Two units decide the length of several expected lists: each step done per texture stage
        // shows up twice.
        m_Hardware.getNumTextureUnits = 2;
        m_Hardware.supportsCubeMaps = true;
        m_Hardware.supportsCompressedTextures = true;
        m_Hardware.supportsPixelShaders = true;
        SetMaterialSystemShaderAPI(&m_Api, &m_Hardware, &m_Shadow);
    }
    // The system lets go of the API and the globals are emptied while the doubles still exist.
    void TearDown() override {
        SetMaterialSystemShaderAPI(nullptr, nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
    }
    // Started, with a device.
    void Start() {
        ASSERT_EQ(m_System.Init(), 1);
        // Switches the device on directly and not through SetMode(), so the work done for a first
        // device does not run. The tests of that work call Init() themselves.
        m_Api.deviceActive = true;
        m_Api.ClearCalls();
    }

    TestShaderAPI m_Api;
    FakeHardwareConfig m_Hardware;
    RecordingShadowState m_Shadow;
    FakeTextureManager m_Textures;
    FakeShaderDriver m_Driver;
    // Declared last and so destroyed first, while the doubles it was given are still there.
    CMaterialSystem m_System;
};

TEST_F(MaterialSystemTest, InitRunsInOrderAndStoresTheDefaultConfiguration) {
    // Must come before Init(), which passes both values on to the shader API.
    m_System.SetAdapter(1, 4);
    ASSERT_EQ(m_System.Init(), 1);
    auto calls = m_Api.CallsNamed({"Init", "SetTextureIdRange", "textures.Init"});
    ASSERT_EQ(calls.size(), 3u);
    // The call starts with two pointers whose values differ from run to run, so only its last six
    // characters are compared: adapter 1 and flags 4.
    EXPECT_EQ(calls[0].substr(calls[0].size() - 6), " 1, 4)");
    // The range is inclusive, 20000 to 20255, which gives 256 ids. It is reserved before the
    // texture manager starts.
    EXPECT_EQ(calls[1], "SetTextureIdRange(20000, 20255)");
    EXPECT_EQ(calls[2], "textures.Init");
    const MaterialSystemConfig& c = *m_System.GetConfig();
    EXPECT_EQ(c.displayGamma, 2.2f);
    EXPECT_EQ(c.overbright, 2.0f);
    EXPECT_TRUE(c.filterLightmaps && c.mipmapTextures && c.drawDiffuse && c.compressedTextures && c.bufferPrimitives);
    EXPECT_FALSE(c.drawFlat || c.reverseDepth || c.forceTrilinear);
    EXPECT_EQ(c.carriedInt, 1);
    // A fresh system answers the texture manager's error texture here and not null.
    EXPECT_EQ(m_System.GetLocalTexture(), &m_Textures.error);
}

TEST_F(MaterialSystemTest, DefaultShadowStateIsRecordedInOrderForEveryTextureUnit) {
    Start();
    // Clears what Start() may have recorded in the shadow state, which has a call list of its own
    // apart from the shared log.
    m_Shadow.ClearCalls();
    m_System.SetDefaultShadowState();
    std::vector<std::string> expected = {"DepthFunc(3)",
                                         "EnableDepthWrites(true)",
                                         "EnableDepthTest(true)",
                                         "EnableColorWrites(true)",
                                         "EnableAlphaWrites(false)",
                                         "EnableAlphaTest(false)",
                                         "EnableLighting(false)",
                                         "EnableAmbientLightCube(false)",
                                         "EnableConstantColor(false)",
                                         "EnableBlending(false)",
                                         "BlendFunc(0, 0)",
                                         "BlendOp(0)",
                                         "EnableBlendingSeparateAlpha(false)",
                                         "BlendFuncSeparateAlpha(0, 0)",
                                         "AlphaFunc(6, 0.7)",
                                         "PolyMode(2, 2)",
                                         "EnableCulling(true)",
                                         "EnablePolyOffset(false)",
                                         "EnableExtraPass(false)",
                                         "EnableVertexBlend(false)",
                                         "EnableSpecular(false)",
                                         "EnableSRGBWrite(false)",
                                         "DrawFlags(1)",
                                         "SetPixelShaderFactor(1)",
                                         "EnableCustomPixelPipe(false)",
                                         "CustomTextureStages(0)",
                                         "EnableAlphaCombine(false)",
                                         "EnableAlphaFromConstant(false)",
                                         "EnableAlphaFromVertex(false)",
                                         "SetVertexShader(null, 0)",
                                         "SetPixelShader(null, 0)"};
    for (const char* stage : {"0", "1"}) {  // the hardware's two texture units
        const std::string s = stage;
        // Six calls for each stage follow the 31 general ones, so two units make 43 in all.
        // Another number of units in SetUp would need the loop to follow.
        expected.insert(expected.end(), {"EnableTexture(" + s + ", false)", "EnableTexGen(" + s + ", false)",
                                         "SetStageScale(" + s + ", 1)", "EnableTextureAlpha(" + s + ", false)",
                                         "CustomTextureOperation(" + s + ", 0, 4, 0, 4)",
                                         "CustomTextureOperation(" + s + ", 1, 4, 0, 4)"});
    }
    EXPECT_EQ(m_Shadow.calls, expected);
}

TEST_F(MaterialSystemTest, InitFailureStopsBeforeAnythingElse) {
    m_Api.initResult = false;
    EXPECT_EQ(m_System.Init(), 0);
    // A refused API must leave no trace: no ids are reserved and no textures are started for a
    // device layer that is not there.
    EXPECT_EQ(m_Api.CountOf("SetTextureIdRange"), 0u);
    EXPECT_EQ(m_Api.CountOf("textures.Init"), 0u);
    // The hardware configuration was taken before the shader API started.
    EXPECT_EQ(GetShaderHardwareConfig(), &m_Hardware);
}

TEST_F(MaterialSystemTest, UpdateConfigBeforeTheDeviceStoresTheRecordAsItIs) {
    ASSERT_EQ(m_System.Init(), 1);
    m_Api.ClearCalls();
    // With a device this would clear forceTrilinear, as a later test shows; here the setting has
    // to survive.
    m_Hardware.supportsPixelShaders = false;
    MaterialSystemConfig c = *m_System.GetConfig();
    c.forceTrilinear = true;
    EXPECT_FALSE(m_System.UpdateConfig(&c, false));
    EXPECT_TRUE(m_System.GetConfig()->forceTrilinear);  // no corrections without a device
    EXPECT_TRUE(m_Api.calls.empty());
}

TEST_F(MaterialSystemTest, UpdateConfigTable) {
    // One row for each changed field. "returns" is the answer of UpdateConfig() and stands apart
    // from the calls: overbright returns true without a texture reload, while anisotropy reloads
    // the textures and returns false.
    struct Case {
        const char* label;
        // Takes the record to change. Lambdas without captures convert to this plain function
        // pointer, so each row can hold its own edit.
        void (*change)(MaterialSystemConfig&);
        bool force;
        bool returns;
        std::vector<const char*> expected;  // the calls after the texture-stage reset
    } cases[] = {
        {"equal record", [](MaterialSystemConfig&) {}, false, false, {}},
        {"display gamma",
         [](MaterialSystemConfig& c) { c.displayGamma = 1.8f; },
         false,
         true,
         {"textures.Reload", "ResetRenderState", "SetAnisotropicLevel"}},
        {"overbright",
         [](MaterialSystemConfig& c) { c.overbright = 4.0f; },
         false,
         true,
         {"ResetRenderState", "SetAnisotropicLevel"}},
        {"reverse depth",
         [](MaterialSystemConfig& c) { c.reverseDepth = true; },
         false,
         false,
         {"ResetRenderState", "SetAnisotropicLevel"}},
        {"forced level",
         [](MaterialSystemConfig& c) { c.forcedDxLevel = 70; },
         false,
         false,
         {"ResetToDefaultState", "SetAnisotropicLevel"}},
        {"lowest shader level", [](MaterialSystemConfig& c) { c.lowestShaderLevel = true; }, false, false, {}},
        {"anisotropy",
         [](MaterialSystemConfig& c) { c.anisotropicLevel = 4; },
         false,
         false,
         {"textures.Reload", "ResetRenderState", "SetAnisotropicLevel"}},
        {"force",
         [](MaterialSystemConfig&) {},
         true,
         true,
         {"textures.Reload", "ResetRenderState", "SetAnisotropicLevel"}},
        {"draw specular only", [](MaterialSystemConfig& c) { c.drawSpecular = false; }, false, false, {}},
    };
    Start();
    // A copy and not a reference, since each row changes the record held by the system.
    const MaterialSystemConfig base = *m_System.GetConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MaterialSystemConfig start = base;
        // Without a device the record is stored as it is and nothing is called. That takes the
        // system back to the base record between rows without the work a live update would do.
        m_Api.deviceActive = false;
        m_System.UpdateConfig(&start, false);  // back to the base record
        m_Api.deviceActive = true;
        m_Api.ClearCalls();
        MaterialSystemConfig next = base;
        c.change(next);
        EXPECT_EQ(m_System.UpdateConfig(&next, c.force), c.returns);
        std::vector<std::string> got =
            m_Api.CallsNamed({"textures.Reload", "ResetRenderState", "SetAnisotropicLevel", "ResetToDefaultState"});
        // Stops the row's comparison when the counts differ, so the loop below cannot run past the
        // shorter list.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Cuts the arguments off at the bracket. Entries such as "textures.Reload" have none;
            // find() then answers npos and substr() keeps the whole text.
            EXPECT_EQ(got[i].substr(0, got[i].find('(')), c.expected[i]);
        }
        // One call for each of the two units. It holds for the row with an equal record too, so
        // the reset does not depend on a change.
        EXPECT_EQ(m_Api.CountOf("DisableTextureTransform"), 2u);  // the reset always runs first
    }
}

TEST_F(MaterialSystemTest, UpdateConfigCorrectsTheCallersRecord) {
    Start();
    // Both features are taken away after Start(), so the record asks for more than the hardware
    // can do.
    m_Hardware.supportsPixelShaders = false;
    m_Hardware.supportsCubeMaps = false;
    MaterialSystemConfig c = *m_System.GetConfig();
    c.forceTrilinear = true;
    c.compressedTextures = true;
    m_System.UpdateConfig(&c, false);
    // The correction is written into the caller's record as well as the stored one, so the caller
    // can see what was really applied.
    EXPECT_FALSE(c.forceTrilinear);
    // The hardware still reports compressed textures, as SetUp left it; this setting is cleared
    // because of one of the two features taken away above.
    EXPECT_FALSE(c.compressedTextures);
    EXPECT_FALSE(m_System.GetConfig()->forceTrilinear);
    EXPECT_FALSE(m_System.GetConfig()->compressedTextures);
}

TEST_F(MaterialSystemTest, ResetTextureStagesSequence) {
    Start();
    m_System.ResetTextureStages();
    std::vector<std::string> expected = {"DisableTextureTransform(0)",
                                         "MatrixMode(2)",
                                         "LoadIdentity()",
                                         "SetSRGBRead(0, false)",
                                         "DisableTextureTransform(1)",
                                         "MatrixMode(3)",
                                         "LoadIdentity()",
                                         "SetSRGBRead(1, false)",
                                         "MatrixMode(10)",
                                         "Color4f(1, 1, 1, 1)",
                                         "ShadeMode(1)",
                                         "PointSize(1)",
                                         "FogMode(0)",
                                         "SetVertexShaderIndex(-1)",
                                         "SetPixelShaderIndex(0)"};
    // Unit n selects matrix mode 2 + n and loads the identity. MatrixMode(10) after the last unit
    // moves the mode off the texture matrices, so that later matrix calls do not land there.
    EXPECT_EQ(m_Api.calls, expected);
}

TEST_F(MaterialSystemTest, BindRules) {
    Start();
    StubMaterial error("error"), flat("flat"), a("a");
    MatSysGlobals().errorMaterial = &error;
    MatSysGlobals().flatMaterial = &flat;
    // Null is allowed and stands for the error material, so the current material is set after
    // either call.
    m_System.Bind(nullptr);
    EXPECT_EQ(m_System.GetCurrentMaterial(), &error);
    m_System.Bind(&a);
    EXPECT_EQ(m_System.GetCurrentMaterial(), &a);
    EXPECT_EQ(m_Api.CountOf("BindMaterial"), 2u);
    // Written straight into the globals, since UpdateConfig() would add calls and corrections that
    // this test is not about.
    MatSysGlobals().config.drawFlat = true;
    m_System.Bind(&a);  // without "$no_fullbright": the flat material
    // The caller's material is replaced at binding, so the current material need not be the one
    // passed in.
    EXPECT_EQ(m_System.GetCurrentMaterial(), &flat);
}

// A stub that starts out uncached and becomes cached by the first Precache(). The base class does
// the counting, so the test can tell how often it was asked.
class UncachedMaterial : public StubMaterial {
public:
    using StubMaterial::StubMaterial;
    bool precached = false;
    bool IsPrecached() override { return precached; }
    bool Precache() override {
        precached = true;
        return StubMaterial::Precache();
    }
};

TEST_F(MaterialSystemTest, BindingAnUncachedMaterialPrecachesItAndKeepsAReference) {
    Start();
    UncachedMaterial m("late");
    m_System.Bind(&m);
    EXPECT_EQ(m.precaches, 1);
    // The reference keeps a material that was cached on demand in use, so it does not count as
    // unused while it may still be drawn.
    EXPECT_EQ(m.refs, 1);
    m_System.Bind(&m);  // already current: nothing more
    EXPECT_EQ(m.precaches, 1);
    EXPECT_EQ(m.refs, 1);
}

TEST_F(MaterialSystemTest, HeightClipUsesClipPlaneZeroOrTheShaderAPI) {
    Start();
    // One user clip plane is enough for height clipping to use plane 0.
    m_Hardware.maxUserClipPlanes = 1;
    m_System.SetHeightClipZ(16.0f);
    // Setting the height may make calls of its own; they are dropped, so that the list holds the
    // change of mode alone.
    m_Api.ClearCalls();
    m_System.SetHeightClipMode(1);
    ASSERT_EQ(m_Api.calls.size(), 2u);
    // The plane's values are set first and the plane is switched on after, so it does not clip
    // with old values in between.
    EXPECT_EQ(m_Api.calls[1], "EnableClipPlane(0, true)");
    EXPECT_EQ(m_Api.CountOf("SetClipPlane"), 1u);
    m_Api.ClearCalls();
    m_System.SetHeightClipMode(1);  // unchanged: nothing
    EXPECT_TRUE(m_Api.calls.empty());
    m_System.SetHeightClipMode(0);
    EXPECT_EQ(m_Api.calls, (std::vector<std::string>{"EnableClipPlane(0, false)"}));

    // With fast clipping the shader API does the work, and the mode and height are passed on
    // instead of a plane. The 16 was set earlier, so the height is kept from mode to mode.
    m_Hardware.useFastClipping = true;
    m_Api.ClearCalls();
    m_System.SetHeightClipMode(2);
    EXPECT_EQ(m_Api.calls, (std::vector<std::string>{"SetHeightClipMode(2)", "SetHeightClipZ(16)"}));
}

// The recorded text does not serve to compare the plane's values, so this double copies the four
// numbers. The pointer it is given need not stay valid after the call.
class PlaneShaderAPI : public TestShaderAPI {
public:
    float plane[4] = {};
    void SetClipPlane(int, const float* p) override { std::copy(p, p + 4, plane); }
};

TEST(MaterialSystemClip, PlaneValues) {
    PlaneShaderAPI api;
    FakeHardwareConfig hw;
    hw.maxUserClipPlanes = 2;
    // Two globals are all that height clipping needs, so this test does without Init() and the
    // fixture.
    MatSysGlobals().shaderAPI = &api;
    MatSysGlobals().hardwareConfig = &hw;
    CMaterialSystem system;
    system.SetHeightClipZ(16.0f);
    system.SetHeightClipMode(1);
    EXPECT_EQ(std::vector<float>(api.plane, api.plane + 4), (std::vector<float>{0, 0, 1, 16}));
    system.SetHeightClipMode(2);
    // Mode 2 is the plane of mode 1 with all four values negated, which keeps the other side. The
    // zeros may come out as -0, which compares equal to 0.
    EXPECT_EQ(std::vector<float>(api.plane, api.plane + 4), (std::vector<float>{0, 0, -1, -16}));
    // There is no TearDown here, so the test itself takes its local doubles out of the globals.
    MatSysGlobals() = MaterialSystemGlobals();
}

TEST_F(MaterialSystemTest, SceneFogColourBytes) {
    Start();
    // Values are limited to 0..1 and then scaled by 255 with the fraction cut off: 1.5 gives 255,
    // -0.2 gives 0, and 0.5 gives 127.5 and so 127.
    m_System.SceneFogColor3f(1.5f, -0.2f, 0.5f);
    const float v[3] = {0.999f, 0.0f, 1.0f};
    // The array form follows the same rule: 0.999 * 255 is 254.745, which becomes 254 and is not
    // rounded up to 255.
    m_System.SceneFogColor3fv(v);
    EXPECT_EQ(m_Api.calls,
              (std::vector<std::string>{"SceneFogColor3ub(255, 0, 127)", "SceneFogColor3ub(254, 0, 255)"}));
}

TEST_F(MaterialSystemTest, StandardAndLightmapBinds) {
    Start();
    // No lightmap page exists yet, so both lightmap binds take the standard texture 19999. The
    // first of them also creates the standard textures, which happens once for all five calls.
    m_System.BindLightmap(0);
    m_System.BindBumpLightmap(1);
    m_System.BindBlack(2);
    m_System.BindGrey(2);
    m_System.BindFlatNormalMap(3);
    EXPECT_EQ(m_Api.calls,
              (std::vector<std::string>{"textures.CreateStandard", "BindTexture(0, 19999)", "BindTexture(1, 19999)",
                                        "BindTexture(2, 19998)", "BindTexture(2, 19993)", "BindTexture(3, 19997)"}));
    // A page is its width, its height and whether it has an alpha texture. Page n uses the id
    // 20000 + n and its alpha texture 30000 + n.
    m_System.LightmapPages().push_back({512, 256, false});
    m_System.LightmapPages().push_back({128, 64, true});
    m_Api.ClearCalls();
    m_System.BindLightmap(0);
    m_System.BindBumpLightmap(0);  // page 0 has no alpha texture
    // Changing the page flushes first, so primitives already buffered are drawn with the old page.
    m_System.SetCurrentLightmapPage(1);
    m_System.BindBumpLightmap(0);
    // Starting at stage 1, the page is bound to stages 1, 2 and 3.
    m_System.BindLightmapThreeStages(1);
    // Fullbright replaces the page by 19999 at binding; the current page itself stays 1, as the
    // dimensions below show.
    m_System.SetFullbrightLightmaps(true);
    m_System.BindLightmap(0);
    EXPECT_EQ(m_Api.calls,
              (std::vector<std::string>{"BindTexture(0, 20000)", "BindTexture(0, 19999)", "FlushBufferedPrimitives()",
                                        "BindTexture(0, 30001)", "BindTexture(1, 20001)", "BindTexture(2, 20001)",
                                        "BindTexture(3, 20001)", "BindTexture(0, 19999)"}));
    int w = 0, h = 0;
    m_System.GetLightmapDimensions(&w, &h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);
    // A page number below zero answers 1 x 1, so a caller who divides by the size does not divide
    // by zero.
    EXPECT_EQ(m_System.GetLightmapPageWidth(-1), 1);
    EXPECT_EQ(m_System.GetLightmapPageHeight(-1), 1);
}

// The four callbacks differ in the name they log, so that the lists show both that they ran and in
// what order.
void Release1() {
    g_Log->push_back("release1");
}
void Release2() {
    g_Log->push_back("release2");
}
void Restore1() {
    g_Log->push_back("restore1");
}
void Restore2() {
    g_Log->push_back("restore2");
}

TEST_F(MaterialSystemTest, ReleaseAndRestoreOrder) {
    Start();
    // The standard textures are made at their first use. Without this bind there would be none to
    // delete or to make again.
    m_System.BindWhite(0);  // the standard textures exist
    m_System.LightmapPages().push_back({256, 256, false});
    m_System.AddReleaseFunc(Release1);
    m_System.AddReleaseFunc(Release2);
    m_System.AddRestoreFunc(Restore1);
    m_System.AddRestoreFunc(Restore2);
    // Release1 is in the release list and not in this one; it must still run below.
    m_System.RemoveRestoreFunc(Release1);  // never added: nothing changes
    m_Api.ClearCalls();
    m_System.ReleaseDeviceObjects();
    m_System.RestoreDeviceObjects();
    std::vector<std::string> names;
    for (const std::string& call : m_Api.calls) {
        // Keeps the name and drops the arguments, since the order is the point here and not the
        // ids.
        names.push_back(call.substr(0, call.find('(')));
    }
    // The page's texture is filled after it is made (its own tests show how).
    std::erase_if(names, [](const std::string& n) {
        return n == "ModifyTexture" || n == "TexMinFilter" || n == "TexMagFilter" || n == "TexSetPriority" ||
               n == "TexLock";
    });
    // The owner's textures go first and the callbacks last, in both directions. Callbacks run in
    // the order they were added, on restoring too, so a restore function can count on textures
    // that exist again.
    EXPECT_EQ(names, (std::vector<std::string>{"textures.Release", "textures.DeleteStandard", "DeleteTexture",
                                               "release1", "release2", "textures.Restore", "textures.CreateStandard",
                                               "CreateTexture", "restore1", "restore2"}));
    // Removal takes out this one function and leaves its neighbour registered.
    m_System.RemoveReleaseFunc(Release1);
    m_Api.ClearCalls();
    m_System.ReleaseDeviceObjects();
    EXPECT_EQ(m_Api.CountOf("release1"), 0u);
    EXPECT_EQ(m_Api.CountOf("release2"), 1u);
}

TEST_F(MaterialSystemTest, ShutdownOrder) {
    Start();
    m_System.BindWhite(0);
    // The page has an alpha texture, so two ids have to be deleted for it, 20000 and 30000.
    m_System.LightmapPages().push_back({256, 256, true});
    m_Api.ClearCalls();
    m_System.Shutdown();
    std::vector<std::string> names;
    for (const std::string& call : m_Api.calls) {
        names.push_back(call.substr(0, call.find('(')));
    }
    EXPECT_EQ(m_Api.calls[0], "DeleteTexture(20000)");
    EXPECT_EQ(m_Api.calls[1], "DeleteTexture(30000)");
    // The shader API is shut down last, since everything before it still needs the API to delete
    // textures.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"textures.DeleteStandard", "textures.Shutdown", "Shutdown"}));
}

TEST_F(MaterialSystemTest, SetModeAndTheLightmapFilter) {
    ASSERT_EQ(m_System.Init(), 1);
    // A failed mode must not count as the first device: the reload is expected from the next call,
    // which succeeds.
    m_Api.setModeResult = false;
    EXPECT_FALSE(m_System.SetMode(nullptr, nullptr, 0, 0));
    m_Api.setModeResult = true;
    m_Api.ClearCalls();
    EXPECT_TRUE(m_System.SetMode(nullptr, nullptr, 1, 0));
    EXPECT_EQ(m_Api.CountOf("textures.Reload"), 1u);  // the first device
    m_Api.ClearCalls();
    EXPECT_TRUE(m_System.SetMode(nullptr, nullptr, 1, 0));
    // The device was already active, so a further mode change leaves the textures as they are.
    EXPECT_EQ(m_Api.CountOf("textures.Reload"), 0u);

    m_System.LightmapPages().push_back({256, 256, false});
    m_System.LightmapPages().push_back({256, 256, false});
    MaterialSystemConfig c = *m_System.GetConfig();
    c.filterLightmaps = false;
    m_Api.ClearCalls();
    // Each existing page is selected by id and gets both filters set again. Pages already made
    // would otherwise keep the filter they were made with.
    m_System.UpdateConfig(&c, false);
    EXPECT_EQ(m_Api.CallsNamed({"ModifyTexture", "TexMinFilter", "TexMagFilter"}),
              (std::vector<std::string>{"ModifyTexture(20000)", "TexMinFilter(0)", "TexMagFilter(0)",
                                        "ModifyTexture(20001)", "TexMinFilter(0)", "TexMagFilter(0)"}));
}

// A name that is not found answers the error material, and the caller may hold a reference to it; the first device
// rebuilds the standard materials in place, so the held object and the one FindMaterial answers stay the same.
TEST_F(MaterialSystemTest, FirstDeviceKeepsTheStandardMaterialsThatCallersHold) {
    // Uses Init() and not Start(), so that SetMode() below really brings the first device.
    ASSERT_EQ(m_System.Init(), 1);
    bool found = true;
    IMaterial* held = m_System.FindMaterial("engine/notthere", &found, false);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(found);
    // The caller's own reference, so the object is in use while the standard materials are
    // rebuilt.
    held->AddRef();
    const int before = m_System.GetNumMaterials();

    m_Api.setModeResult = true;
    ASSERT_TRUE(m_System.SetMode(nullptr, nullptr, 1, 0));
    EXPECT_EQ(m_System.FindMaterial("engine/notthere", &found, false), held);
    // The rebuild neither drops entries nor adds second copies of them.
    EXPECT_EQ(m_System.GetNumMaterials(), before);
    EXPECT_STREQ(held->GetName(), "___error");
    // Given back while the system is still running; the pointer is not used after Shutdown().
    held->ReleaseRef();
    m_System.Shutdown();
}

TEST_F(MaterialSystemTest, FrameAndFlush) {
    Start();
    // Adds the hardware sync, which has to come ahead of the shader API's own BeginFrame().
    MatSysGlobals().config.syncEveryFrame = true;
    m_System.BeginFrame();
    m_System.Flush(true);
    m_System.EndFrame();
    m_System.SwapBuffers();
    // The whole frame is compared, so buffered primitives are known to be flushed before the
    // buffers are swapped, and a call added or lost anywhere in between fails the test.
    EXPECT_EQ(m_Api.calls, (std::vector<std::string>{"ForceHardwareSync()", "BeginFrame()", "FlushBufferedPrimitives()",
                                                     "FlushBufferedPrimitives()", "NoOperation2()", "SwapBuffers()"}));
}

}  // namespace
