// The shader driver: shader look-up, parameter defaults, the snapshots of the four modulation combinations with their
// usage flags and vertex formats, the vertex-format cover test, pass sequencing in the call record, texture loading,
// and the capture of shader messages.
#include "shaderdriver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver_fixture.h"
#include "materialflags.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "shaderlib.h"

namespace {

// The defaults below are chosen to expose a wrong path. The colour text is black although white is
// expected, the vectors say 3 although the four-component one must come out as zeros, and the
// texture and no-default texts must not be applied.
ShaderParamInfo g_IntParam = {"$count", "", SHADER_PARAM_TYPE_INTEGER, "7", 0};
ShaderParamInfo g_BoolParam = {"$switch", "", SHADER_PARAM_TYPE_BOOL, "1", 0};
ShaderParamInfo g_FloatParam = {"$scale", "", SHADER_PARAM_TYPE_FLOAT, "2.5", 0};
ShaderParamInfo g_ColorParam = {"$tint", "", SHADER_PARAM_TYPE_COLOR, "[0 0 0]", 0};
ShaderParamInfo g_Vec2Param = {"$offset", "", SHADER_PARAM_TYPE_VEC2, "[3 3]", 0};
ShaderParamInfo g_Vec3Param = {"$axis", "", SHADER_PARAM_TYPE_VEC3, "[3 3 3]", 0};
ShaderParamInfo g_Vec4Param = {"$plane", "", SHADER_PARAM_TYPE_VEC4, "[3 3 3 3]", 0};
ShaderParamInfo g_FourCCParam = {"$code", "", SHADER_PARAM_TYPE_FOURCC, "", 0};
ShaderParamInfo g_MatrixParam = {"$xform", "", SHADER_PARAM_TYPE_MATRIX, "", 0};
ShaderParamInfo g_MaterialParam = {"$other", "", SHADER_PARAM_TYPE_MATERIAL, "", 0};
ShaderParamInfo g_TextureParam = {"$detail", "", SHADER_PARAM_TYPE_TEXTURE, "detail/default", 0};
ShaderParamInfo g_NoDefaultParam = {"$raw", "", SHADER_PARAM_TYPE_NO_DEFAULT, "5", 0};

// The list is built on the first call, which comes from the initialiser of g_TypedShader below, so
// it exists before that shader needs it. The flag stops a later call from adding the same records
// twice.
CShaderParamList& TypedList() {
    static CShaderParamList list;
    static bool filled = false;
    if (!filled) {
        // The order here fixes the parameter numbers: the record at place k is read as
        // NUM_STANDARD_SHADER_PARAMS + k in the defaults test. Moving an entry shifts those
        // checks.
        for (ShaderParamInfo* p :
             {&g_IntParam, &g_BoolParam, &g_FloatParam, &g_ColorParam, &g_Vec2Param, &g_Vec3Param, &g_Vec4Param,
              &g_FourCCParam, &g_MatrixParam, &g_MaterialParam, &g_TextureParam, &g_NoDefaultParam}) {
            // The list is given the record's address, so the records have to be objects that live
            // as long as the list does; here both are static.
            list.Add(p);
        }
        filled = true;
    }
    return list;
}

// Objects at namespace scope in one source file are constructed from the top down, so this empty
// list must stand above the shaders that take it.
CShaderParamList g_NoParams;
// Combination i draws i + 1 passes, so the call record tells the combinations apart.
PassCountShader g_CountShader("DriverTest_Count", g_NoParams, [](int m) { return m + 1; });
// With zero passes in each combination, taking the snapshots has to fail.
PassCountShader g_NoPassShader("DriverTest_None", g_NoParams, [](int) { return 0; });
// Six passes are two more than a combination records, which shows where recording stops and that
// the drawing still goes on.
PassCountShader g_ManyPassShader("DriverTest_Many", g_NoParams, [](int) { return 6; });
// This shader exists for its parameter list; the pass count of one plays no part in the defaults
// test.
PassCountShader g_TypedShader("DriverTest_Typed", TypedList(), [](int) { return 1; });

using ShaderDriverTest = ShaderDriverFixture;

// The test walks one driver through start, shutdown, a second start and unloading, because the
// shader look-up gives a different answer after each of these.
TEST_F(ShaderDriverTest, InitLoadsTheLibraryAndShadersAreFoundIgnoringCase) {
    // A separate driver is used so that the fixture's own one stays as it was set up.
    CShaderDriver fresh;
    // Without this the counts below would include calls that the fixture had already recorded.
    api.ClearCalls();
    fresh.Init();
    EXPECT_EQ(api.CountOf("CreateShaderDictionary"), 1u);
    EXPECT_EQ(api.CountOf("LoadShaderDictionary"), 2u);  // the vertex and the pixel program list
    // Init hands the dictionary's handle to the shaders themselves. The recording API answers 7,
    // and the same 7 comes back in the destroy call below.
    EXPECT_EQ(g_CountShader.GetDictionary(), 7);
    EXPECT_EQ(fresh.FindShader("drivertest_count"), &g_CountShader);
    EXPECT_EQ(fresh.FindShader("DRIVERTEST_NONE"), &g_NoPassShader);
    EXPECT_EQ(fresh.FindShader("DriverTest_Missing"), nullptr);
    fresh.Shutdown();
    EXPECT_EQ(api.CallsNamed({"DestroyShaderDictionary"}), std::vector<std::string>{"DestroyShaderDictionary(7)"});
    // After Shutdown the look-up answers null instead of returning a shader whose dictionary has
    // been destroyed.
    EXPECT_EQ(fresh.FindShader("DriverTest_Count"), nullptr);
    // The library keeps its registrations: a driver started again finds its shaders.
    fresh.Init();
    EXPECT_EQ(fresh.FindShader("DriverTest_Count"), &g_CountShader);
    // The built-in library's record is named "".
    api.ClearCalls();
    // A library name that matches no record removes nothing, so the look-up on the next line still
    // succeeds.
    fresh.UnloadShaderLibrary("other");
    EXPECT_EQ(fresh.FindShader("DriverTest_Count"), &g_CountShader);
    fresh.UnloadShaderLibrary("");
    EXPECT_EQ(fresh.FindShader("DriverTest_Count"), nullptr);
    // One destroy call for two unload calls: the unknown name destroyed nothing, and the matching
    // one destroyed its dictionary once.
    EXPECT_EQ(api.CountOf("DestroyShaderDictionary"), 1u);
    fresh.Shutdown();
}

// Loading replaces the variable's string with the texture object in place, so later code reads the
// texture from the same parameter.
TEST_F(ShaderDriverTest, InstanceInitialisationLoadsTexturesWithTheDictionaryActive) {
    textures.Add("walls/brick");
    auto p = MakeParams(&g_CountShader);
    (*p)[BASETEXTURE]->SetStringValue("walls/brick");
    // Creating the parameters may record calls too; from here on the record holds just those of
    // InitShaderInstance.
    api.ClearCalls();
    driver.InitShaderInstance(&g_CountShader, p->Get(), "test");
    EXPECT_EQ((*p)[BASETEXTURE]->GetTextureValue(), textures.known[0].get());
    // The dictionary is selected by its handle 7 and then deselected with -1. The pair has to stay
    // balanced, or the next shader would run with this one's dictionary.
    EXPECT_EQ(api.CallsNamed({"SetActiveShaderDictionary"}),
              (std::vector<std::string>{"SetActiveShaderDictionary(7)", "SetActiveShaderDictionary(-1)"}));
}

TEST_F(ShaderDriverTest, FixedAnswers) {
    // Read with the bit fields of the cover test below, 0x88487 is the flag bits 0x87, two bone
    // weights (2 << 9), one coordinate set (1 << 15) and size 2 for that set (2 << 18).
    EXPECT_EQ(driver.GetModelVertexFormat(0), 0x88487);
    // The capability is read at each query and not kept from Init: the same driver answers
    // differently on the next line. The difference is 0x4000, that is 4 << 12 in the user data
    // field.
    hardware.supportsPixelShaders = true;
    EXPECT_EQ(driver.GetModelVertexFormat(0), 0x8C487);
    EXPECT_EQ(driver.GetModelVertexFormat(1), 8);
    EXPECT_EQ(driver.GetModelVertexFormat(5), 1);
    EXPECT_STREQ(driver.GetFlagName(0), "$debug");
    EXPECT_STREQ(driver.GetFlagName(11), "$model");
    EXPECT_STREQ(driver.GetFlagName(26), "$envmapmode");
    // The index just past the last name gives an empty string and not null, so a caller can
    // compare or print the result without a check.
    EXPECT_STREQ(driver.GetFlagName(27), "");
    EXPECT_TRUE(driver.AlwaysTrue());
}

// MakeParams supplies the variables with their defaults already in place. The checks follow the
// order of TypedList, after three of the standard parameters.
TEST_F(ShaderDriverTest, ParameterDefaultsFollowTheirTypes) {
    auto p = MakeParams(&g_TypedShader);
    float v[4];
    (*p)[COLOR]->GetVecValueN(v, 3);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{1, 1, 1}));
    EXPECT_FLOAT_EQ((*p)[ALPHA]->GetFloatValue(), 1.0f);
    EXPECT_EQ((*p)[FLAGS]->GetIntValue(), 0);
    // A shader's own parameters are numbered directly after the standard ones, so own + 0 is the
    // first entry of TypedList.
    const int own = NUM_STANDARD_SHADER_PARAMS;
    // Integer, bool and float defaults are parsed from their text: "7", "1" and "2.5" come back as
    // numbers.
    EXPECT_EQ((*p)[own + 0]->GetIntValue(), 7);
    EXPECT_EQ((*p)[own + 1]->GetIntValue(), 1);
    EXPECT_FLOAT_EQ((*p)[own + 2]->GetFloatValue(), 2.5f);
    (*p)[own + 3]->GetVecValueN(v, 3);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{1, 1, 1}));  // colour: white whatever the text
    // For vectors the type sets the number of components. A two-component default must not be
    // widened to three or four.
    EXPECT_EQ((*p)[own + 4]->VectorSize(), 2);
    EXPECT_EQ((*p)[own + 5]->VectorSize(), 3);
    EXPECT_EQ((*p)[own + 6]->VectorSize(), 4);
    (*p)[own + 6]->GetVecValueN(v, 4);
    // The text "[3 3 3 3]" is not used: the vector has its four components, but they are zero.
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ((*p)[own + 7]->GetType(), MATERIAL_VAR_TYPE_FOURCC);
    EXPECT_EQ((*p)[own + 8]->GetType(), MATERIAL_VAR_TYPE_MATRIX);
    // A matrix parameter without text starts with 1 on its diagonal, not as a matrix of zeros,
    // which would collapse whatever it transforms.
    EXPECT_FLOAT_EQ((*p)[own + 8]->GetMatrixValue().m[2][2], 1.0f);
    EXPECT_EQ((*p)[own + 9]->GetType(), MATERIAL_VAR_TYPE_MATERIAL);
    EXPECT_FALSE((*p)[BASETEXTURE]->IsDefined());
    // The record gives "detail/default", yet the variable stays undefined at this stage. Code that
    // reads a texture parameter has to test IsDefined first.
    EXPECT_FALSE((*p)[own + 10]->IsDefined());
    // The no-default type keeps its promise even though the record carries the text "5".
    EXPECT_FALSE((*p)[own + 11]->IsDefined());
}

// Combination numbers are bit sets: bit 0 stands for a modulated colour and bit 1 for a modulated
// alpha. The driver changes the material's own colour and alpha to run each combination and then
// restores them.
TEST_F(ShaderDriverTest, SnapshotsOfTheFourCombinations) {
    auto p = MakeParams(&g_CountShader);
    (*p)[COLOR]->SetVecValue3(0.25f, 0.75f, 1.0f);
    (*p)[ALPHA]->SetFloatValue(0.8f);
    RenderPassRecord record{};
    api.ClearCalls();
    ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "test"));
    // The recording API hands out snapshot numbers from 100 upwards. The combinations take 1 + 2 +
    // 3 + 4 = 10 of them in order, so combination 2 must hold 103, 104 and 105.
    uint16_t id = 100;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(record.combinations[i].passCount, i + 1);
        for (int pass = 0; pass <= i; ++pass) {
            EXPECT_EQ(record.combinations[i].snapshots[pass], id++);
        }
        const float c = (i & 1) ? 0.5f : 1.0f;
        EXPECT_EQ(std::vector<float>(g_CountShader.seenColor[i], g_CountShader.seenColor[i] + 3),
                  (std::vector<float>{c, c, c}));
        EXPECT_FLOAT_EQ(g_CountShader.seenAlpha[i], (i & 2) ? 0.5f : 1.0f);
    }
    // The material's own colour and alpha come back.
    float v[3];
    (*p)[COLOR]->GetVecValueN(v, 3);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0.25f, 0.75f, 1.0f}));
    EXPECT_FLOAT_EQ((*p)[ALPHA]->GetFloatValue(), 0.8f);
    // Each combination runs with the shader's dictionary active, and none stays active.
    EXPECT_EQ(api.CountOf("SetActiveShaderDictionary"), 8u);
    EXPECT_EQ(api.calls.back(), "SetActiveShaderDictionary(-1)");
    // 0x20 is the answer for a first snapshot that is neither translucent nor alpha-tested, as the
    // table of the next test shows.
    EXPECT_EQ(record.usageFlags, 0x20);
    // Usage and format are kept apart: the usage is 0x3, while the format on the next line also
    // has the colour bit 0x4.
    EXPECT_EQ(record.vertexUsage, 0x3);
    EXPECT_EQ(record.vertexFormat, 0x7);
}

// Translucent gives 0x40 and wins over alpha-tested, as the first row shows. Alpha-tested alone
// gives 0x10 and neither gives 0x20; the ambient cube adds 0x100 to that, for example 0x40 + 0x100
// = 0x140.
TEST_F(ShaderDriverTest, UsageFlagsComeFromTheFirstSnapshot) {
    struct Case {
        bool translucent, alphaTested, ambient;
        int flags;
    };
    for (const Case& c :
         {Case{true, true, false, 0x40}, Case{false, true, false, 0x10}, Case{false, false, false, 0x20},
          Case{true, false, true, 0x140}, Case{false, false, true, 0x120}}) {
        auto p = MakeParams(&g_CountShader);
        RenderPassRecord record{};
        // Stale bits are put in beforehand, so the comparison also proves that the field is
        // overwritten and not merged with its old value.
        record.usageFlags = 0x7;
        // The number is read before the call because the coming snapshots are numbered from it.
        // Combination 0 has a single pass, so first + 1 already belongs to combination 1.
        const int first = api.nextSnapshot;
        // Only the first snapshot of combination 0 counts: the second answers the opposite.
        api.translucent = c.translucent ? std::set<int>{first} : std::set<int>{first + 1};
        api.alphaTested = c.alphaTested ? std::set<int>{first} : std::set<int>{first + 1};
        api.ambientCube = c.ambient ? std::set<int>{first} : std::set<int>{};
        ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "test"));
        EXPECT_EQ(record.usageFlags, c.flags);
    }
}

TEST_F(ShaderDriverTest, AShaderWithoutPassesFails) {
    auto p = MakeParams(&g_NoPassShader);
    RenderPassRecord record{};
    // The failure is reported through the return value and through a message naming both material
    // and shader, so the last argument must be the material's name.
    EXPECT_FALSE(driver.InitRenderStateSnapshots(&g_NoPassShader, 9, p->Get(), &record, "walls/brick"));
    EXPECT_TRUE(Said("Material \"walls/brick\":\n   No render states in shader \"DriverTest_None\"\n"));
}

TEST_F(ShaderDriverTest, ExtraPassesBeyondFourAreNotRecorded) {
    auto p = MakeParams(&g_ManyPassShader);
    RenderPassRecord record{};
    ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_ManyPassShader, 9, p->Get(), &record, "test"));
    // The shader draws six passes, but the stored count is cut to four, which keeps the writes
    // inside the record.
    EXPECT_EQ(record.combinations[0].passCount, 4);
    api.ClearCalls();
    driver.DrawElements(&g_ManyPassShader, p->Get(), &record);
    // Passes five and six still commit their state, yet no snapshot is selected for them, hence
    // six commits against four selections.
    EXPECT_EQ(api.CountOf("SetPendingSnapshot"), 4u);
    EXPECT_EQ(api.CountOf("CommitShaderState"), 6u);
}

// A material flagged as a model gets the fixed model format instead of one derived from its
// shader, so the shader's needs must be covered by that format.
TEST_F(ShaderDriverTest, ModelMaterialsTakeTheModelFormat) {
    auto p = MakeParams(&g_CountShader);
    (*p)[FLAGS]->SetIntValue(MATERIAL_VAR_MODEL);
    RenderPassRecord record{};
    api.vertexUsage = 0x107;  // position, normal, colour through a vertex shader
    ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "models/hero"));
    // The vertex-shader bit 0x100 of the usage is carried over into the format, giving 0x88587.
    // The debug views later choose by that bit.
    EXPECT_EQ(record.vertexFormat, 0x88487 | 0x100);
    EXPECT_EQ(record.vertexUsage, 0x107);

    // 0x13 is position, normal and the tangent bit 0x10. The model format's low bits are 0x87, so
    // 0x10 is what remains missing in the message.
    api.vertexUsage = 0x13;  // tangent vectors: the model format has none
    EXPECT_FALSE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "models/hero"));
    EXPECT_TRUE(Said("Material \"models/hero\":\n   Shader \"DriverTest_Count\" can't be used with models!\n"));
    EXPECT_TRUE(
        Said("Format needs: VERTEX_POSITION|VERTEX_NORMAL|VERTEX_TANGENT_S|\n"
             "Format has: VERTEX_POSITION|VERTEX_NORMAL|VERTEX_COLOR|VERTEX_BONE_INDEX|\n"
             "Format missing: VERTEX_TANGENT_S|"));
    // The record was filled by the successful call above. A failure has to reset the four counts,
    // because a zero count is what makes DrawElements draw nothing.
    for (const auto& c : record.combinations) {
        EXPECT_EQ(c.passCount, 0);
    }
}

// The comparison goes field by field, since a plain bit mask would misjudge the counts and sizes
// packed into the format.
TEST_F(ShaderDriverTest, VertexFormatCoverTest) {
    struct Case {
        int needed, has;
        bool covers;
    };
    // Weights sit at bit 9, user data size at 12, the coordinate set count at 15 and one three-bit
    // size per set from 18 on. A need of (1 << 15) | (2 << 18) is one set of size 2, so a format
    // with a second set of size 3 still covers it. Three needed weights pass with two, but two do
    // not pass with one.
    const Case cases[] = {
        {0x7, 0x7, true},
        {0x7, 0x3, false},       // colour missing
        {0x200, 0x0, false},     // a bone weight needed
        {3 << 9, 2 << 9, true},  // three weights served by two
        {2 << 9, 3 << 9, true},
        {2 << 9, 1 << 9, false},
        {1 << 12, 0, false},  // user data size
        {(2 << 15) | (2 << 18) | (2 << 21), (2 << 15) | (2 << 18) | (2 << 21), true},
        {(1 << 15) | (2 << 18), (2 << 15) | (2 << 18) | (3 << 21), true},  // sizes compared for the needed sets only
        {(1 << 15) | (2 << 18), (1 << 15) | (3 << 18), false},
        {2 << 15, 1 << 15, false},  // fewer coordinate sets
        {0x400 << 20, 0, true},     // bits above the fields are not compared
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CShaderDriver::VertexFormatCovers(c.needed, c.has, nullptr), c.covers)
            << std::hex << c.needed << " / " << c.has;
    }
}

// One colour component other than 1 is enough to set bit 0, and an alpha other than 1 sets bit 1.
// The last row has green 0.2 and alpha 0.5, so 1 + 2 selects combination 3.
TEST_F(ShaderDriverTest, DrawingPicksTheCombinationOfColourAndAlpha) {
    struct Case {
        float r, g, b, alpha;
        int combination;
    };
    for (const Case& c :
         {Case{1, 1, 1, 1, 0}, Case{0.5f, 1, 1, 1, 1}, Case{1, 1, 1, 0.5f, 2}, Case{1, 0.2f, 1, 0.5f, 3}}) {
        auto p = MakeParams(&g_CountShader);
        RenderPassRecord record{};
        // The snapshots are taken while the material is still white and opaque. The values set
        // afterwards need no new snapshots, because the four combinations were prepared in
        // advance.
        ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "test"));
        (*p)[COLOR]->SetVecValue3(c.r, c.g, c.b);
        (*p)[ALPHA]->SetFloatValue(c.alpha);
        api.ClearCalls();
        driver.DrawElements(&g_CountShader, p->Get(), &record);
        const auto& comb = record.combinations[c.combination];
        // The order matters: stages are reset before the dictionary is selected, a pass selects
        // its snapshot before committing, and the dictionary is released before the depth
        // comparison is set back.
        std::vector<std::string> expected = {"ResetTextureStages", "SetActiveShaderDictionary(7)"};
        for (int pass = 0; pass < comb.passCount; ++pass) {
            expected.push_back("SetPendingSnapshot(" + std::to_string(comb.snapshots[pass]) + ")");
            expected.push_back("CommitShaderState");
        }
        expected.push_back("SetActiveShaderDictionary(-1)");
        expected.push_back("ForceDepthFuncEquals(false)");
        std::vector<std::string> seen;
        for (const std::string& call : api.calls) {
            // Fetching the mesh builder is left out, as the test makes no demand on when it
            // happens.
            if (call == "GetMeshBuilder()") {
                continue;
            }
            // Two of the recorded calls end in "()", while the expected list has the bare names;
            // cutting two characters makes them comparable.
            seen.push_back(call == "ResetTextureStages()" || call == "CommitShaderState()"
                               ? call.substr(0, call.size() - 2)
                               : call);
        }
        EXPECT_EQ(seen, expected) << "combination " << c.combination;
    }
}

// Skinning matrices are set before the stages are reset, and the shade mode before the first
// snapshot is selected. Combination 0 has one pass, so exactly four of the named calls are
// expected.
TEST_F(ShaderDriverTest, ModelAndFlatMaterialsSetSkinningAndShadeMode) {
    auto p = MakeParams(&g_CountShader);
    RenderPassRecord record{};
    ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "test"));
    (*p)[FLAGS]->SetIntValue(MATERIAL_VAR_MODEL | MATERIAL_VAR_FLAT);
    api.ClearCalls();
    driver.DrawElements(&g_CountShader, p->Get(), &record);
    auto calls = api.CallsNamed({"SetSkinningMatrices", "ResetTextureStages", "ShadeMode", "SetPendingSnapshot"});
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "SetSkinningMatrices()");
    EXPECT_EQ(calls[1], "ResetTextureStages()");
    EXPECT_EQ(calls[2], "ShadeMode(0)");

    // A combination without passes draws nothing at all.
    record.combinations[0].passCount = 0;
    api.ClearCalls();
    driver.DrawElements(&g_CountShader, p->Get(), &record);
    // The early exit comes before the stage reset and the dictionary change, so an unusable
    // material leaves the device state untouched.
    EXPECT_TRUE(api.calls.empty());
}

// Loading works on a variable in place: a string is looked up and replaced by a texture, an
// existing texture is kept, and a variable of another type ends with the error texture.
TEST_F(ShaderDriverTest, TexturesLoadByNameAndMissingOnesBecomeTheErrorTexture) {
    textures.Add("walls/brick");
    textures.Add("env_cubemap");
    // The factory returns a raw pointer that the caller owns; wrapping it here frees the variable
    // at the end of the test.
    auto var = [](const char* text) {
        return std::unique_ptr<IMaterialVariable>(CreateMaterialVarString(nullptr, "$basetexture", text));
    };
    auto found = var("walls/brick");
    driver.LoadTexture(found.get());
    EXPECT_EQ(found->GetTextureValue(), textures.known[0].get());

    // A missing texture is reported while the device is inactive. The switch is set so that the
    // message below can appear.
    api.deviceActive = false;
    auto missing = var("walls/none");
    driver.LoadTexture(missing.get());
    EXPECT_EQ(missing->GetTextureValue(), &textures.error);
    // The message adds ".vtf" to the name, although the variable and the look-up use it without an
    // extension.
    EXPECT_TRUE(Said("Shader_t::LoadTexture: texture \"walls/none.vtf\" doesn't exist\n"));

    // With a device nothing is reported; bump maps never report.
    DriverMessages().clear();
    api.deviceActive = true;
    auto missing2 = var("walls/none");
    driver.LoadTexture(missing2.get());
    // The device is made inactive again so that the plain loader would report. The silence that
    // follows is therefore due to the bump loader and not to the device.
    api.deviceActive = false;
    auto bump = var("walls/nobump");
    driver.LoadBumpMap(bump.get());
    EXPECT_EQ(bump->GetTextureValue(), &textures.error);
    EXPECT_TRUE(DriverMessages().empty());
    // The look-up is marked as a bump map, so the request reaches the texture manager as a
    // different kind from a plain one.
    EXPECT_EQ(textures.lookups.back(), "walls/nobump (bump)");

    // "env_cubemap" through the plain loader is an ordinary texture name.
    auto plain = var("env_cubemap");
    driver.LoadTexture(plain.get());
    EXPECT_EQ(plain->GetTextureValue(), textures.known[1].get());

    // A texture variable stays; other types get the error texture.
    driver.LoadTexture(found.get());
    EXPECT_EQ(found->GetTextureValue(), textures.known[0].get());
    std::unique_ptr<IMaterialVariable> number(CreateMaterialVarInt(nullptr, "$basetexture", 3));
    driver.LoadTexture(number.get());
    // An integer cannot name a texture. The error texture takes its place, so later code can bind
    // the result without testing its type.
    EXPECT_EQ(number->GetTextureValue(), &textures.error);
}

// The special name is recognised by the cube map loader alone; the plain loader above treats it
// like any other name.
TEST_F(ShaderDriverTest, EnvCubemapIsTheLocalCubeMap) {
    auto p = MakeParams(&g_CountShader);
    std::unique_ptr<IMaterialVariable> envmap(CreateMaterialVarString(nullptr, "$envmap", "env_cubemap"));
    textures.lookups.clear();
    driver.LoadCubeMap(p->Get(), envmap.get());
    // The variable receives a marker and not a real texture. BindTexture swaps it for the current
    // local cube map at the time of drawing.
    EXPECT_EQ(envmap->GetTextureValue(), kLocalCubeMapTexture);
    EXPECT_EQ((*p)[FLAGS2]->GetIntValue(), MATERIAL_VAR2_ENV_CUBEMAP);
    // The special name is handled before any look-up, so no texture of that name has to exist.
    EXPECT_TRUE(textures.lookups.empty());

    textures.Add("sky/cube");
    std::unique_ptr<IMaterialVariable> sky(CreateMaterialVarString(nullptr, "$envmap", "sky/cube"));
    driver.LoadCubeMap(p->Get(), sky.get());
    EXPECT_EQ(sky->GetTextureValue(), textures.known[0].get());

    // Without cube maps nothing is loaded.
    hardware.supportsCubeMaps = false;
    std::unique_ptr<IMaterialVariable> none(CreateMaterialVarString(nullptr, "$envmap", "env_cubemap"));
    driver.LoadCubeMap(p->Get(), none.get());
    // Without cube map support the variable keeps its string, so a reader that expects a texture
    // must check the type first.
    EXPECT_EQ(none->GetType(), MATERIAL_VAR_TYPE_STRING);
}

class BindingTexture : public StubTexture {
public:
    using StubTexture::StubTexture;
    std::vector<std::string> binds;
    // Stage and frame are joined into one text, so a bind to stage 2 with frame 0 reads "2/0".
    void Bind(int stage, int frame) override { binds.push_back(std::to_string(stage) + "/" + std::to_string(frame)); }
};

// The marker is replaced by the material system's local texture and bound with frame 0, whatever
// frame was passed (5 here). An ordinary texture keeps its frame, and a null texture is accepted
// without a bind.
TEST_F(ShaderDriverTest, BindTextureRoutesTheLocalCubeMap) {
    BindingTexture local("local"), base("base");
    GetGlobalMaterialSystem()->SetLocalTexture(&local);
    driver.BindTexture(2, kLocalCubeMapTexture, 5);
    driver.BindTexture(1, &base, 3);
    driver.BindTexture(0, nullptr, 0);
    EXPECT_EQ(local.binds, std::vector<std::string>{"2/0"});
    EXPECT_EQ(base.binds, std::vector<std::string>{"1/3"});
    // The local texture is a stack object, while the material system outlives this test, so the
    // pointer has to be taken back.
    GetGlobalMaterialSystem()->SetLocalTexture(nullptr);
}

SpewResult g_OwnSpewAnswer(SpewType, const char* text) {
    // The prefix tells the two routes apart: a message that bypasses the driver's capture carries
    // "own: ".
    DriverMessages().push_back(std::string("own: ") + text);
    return SPEW_CONTINUE;
}

TEST_F(ShaderDriverTest, ShaderMessagesAreCapturedAndTheSpewFunctionComesBack) {
    // The spew function is global to the process. It is kept here and put back at the end, so
    // later tests get their own one.
    SpewOutputFunc before = GetSpewFunction();
    SetSpewFunction(&g_OwnSpewAnswer);
    auto p = MakeParams(&g_CountShader);
    RenderPassRecord record{};
    ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, p->Get(), &record, "test"));
    // The driver swaps in its capture function for the duration of the shader call and then
    // restores the function it found, not a fixed default.
    EXPECT_EQ(GetSpewFunction(), &g_OwnSpewAnswer);
    EXPECT_FALSE(Said("own: "));
    EXPECT_TRUE(Said("DriverTest_Count draws\n"));  // handed to the message sink, which drops it
    // The captured text stays readable after the call has returned.
    EXPECT_EQ(driver.LastCapturedText(), "DriverTest_Count draws\n");
    // Nothing outside a shader call is captured.
    SpewWarning("after\n");
    EXPECT_TRUE(Said("own: after\n"));
    SetSpewFunction(before);
}

}  // namespace

namespace {

// The debug views: which debug material draws for which switches and material flags, seen by the snapshot the
// driver selects first.
class ShaderDriverDebugViewTest : public ShaderDriverFixture {
protected:
    // These parameters belong to an ordinary material drawn with g_CountShader. Tests change its
    // flags and colour between draws without taking new snapshots.
    std::unique_ptr<TestParams> params;
    RenderPassRecord record{};

    void SetUp() override {
        // The base set-up comes first, because the steps below already use the driver and the
        // recording API it prepares.
        ShaderDriverFixture::SetUp();
        MaterialDict().CreateStandardMaterials();
        params = MakeParams(&g_CountShader);
        ASSERT_TRUE(driver.InitRenderStateSnapshots(&g_CountShader, 9, params->Get(), &record, "test"));
    }
    // The debug material that drew (-1: the material itself, -2: nothing).
    int DrawnBy() {
        api.ClearCalls();
        driver.DrawElements(&g_CountShader, params->Get(), &record);
        // The first selected snapshot is enough to identify who drew, since the recording API
        // gives every snapshot a number of its own.
        auto pending = api.CallsNamed({"SetPendingSnapshot"});
        if (pending.empty()) {
            return -2;
        }
        for (int i = 0; i < kShaderDriverDebugMaterials; ++i) {
            RenderPassRecord* states = driver.DebugMaterial(i)->GetRenderStates();
            if (pending[0] == "SetPendingSnapshot(" + std::to_string(states->combinations[0].snapshots[0]) + ")") {
                return i;
            }
        }
        // The material is recognised by the first snapshot of combination 0, so -1 can be returned
        // only while its colour and alpha are unmodulated. A snapshot matching nobody gives -3.
        return pending[0] == "SetPendingSnapshot(" + std::to_string(record.combinations[0].snapshots[0]) + ")" ? -1
                                                                                                               : -3;
    }
    void Flags(int flags, int flags2) {
        (*params)[FLAGS]->SetIntValue(flags);
        (*params)[FLAGS2]->SetIntValue(flags2);
    }
};

TEST_F(ShaderDriverDebugViewTest, DebugMaterialsAreMadeOnceAndNamedByShader) {
    ASSERT_NE(driver.DebugMaterial(0), nullptr);
    // The name is built from the shader's name in lower case and the index, which keeps materials
    // that share a shader apart.
    EXPECT_STREQ(driver.DebugMaterial(0)->GetName(), "___fillrate_0");
    EXPECT_STREQ(driver.DebugMaterial(14)->GetName(), "___debugbumpedvertexlit_14");
    EXPECT_EQ(driver.DebugMaterial(7)->GetShader(), &g_DebugUnlitShader);
    EXPECT_EQ(driver.DebugMaterial(7)->GetReferenceCount(), 1);
    EXPECT_TRUE(driver.DebugMaterial(8)->GetFlag(MATERIAL_VAR_MODEL));
    EXPECT_FALSE(driver.DebugMaterial(9)->GetFlag(MATERIAL_VAR_MODEL));
    // Two materials can share a view and differ in one variable: 5 takes the fixed-function path
    // and 4 the vertex-shader path.
    EXPECT_EQ(driver.DebugMaterial(5)->FindVar("$fixedfunction", nullptr)->GetIntValue(), 1);
    EXPECT_EQ(driver.DebugMaterial(4)->FindVar("$fixedfunction", nullptr)->GetIntValue(), 0);
    EXPECT_EQ(driver.DebugMaterial(14)->FindVar("$hasselfillum", nullptr)->GetIntValue(), 1);
    EXPECT_TRUE(driver.DebugMaterial(3)->IsPrecached());
    IMaterial* first = driver.DebugMaterial(0);
    // A repeated call keeps the existing materials. Replacing them would lose the old ones along
    // with their references.
    driver.CreateDebugMaterials();
    EXPECT_EQ(driver.DebugMaterial(0), first);
    driver.DestroyDebugMaterials();
    EXPECT_EQ(driver.DebugMaterial(0), nullptr);
    driver.DestroyDebugMaterials();  // a second time is harmless
}

// Rows with the same switches differ in flags, flags2 or format. The format bit 0x100 selects a
// vertex-shader view, such as 12 in place of 11, unless the lowest shader level is configured. A
// bumped lightmap without the bump switch falls back to plain unlit, 7.
TEST_F(ShaderDriverDebugViewTest, Routing) {
    MaterialSystemConfig& config = MatSysGlobals().config;
    struct Case {
        const char* what;
        bool fillRate, bumped, unlit, bumpSwitch, lowest;
        int flags, flags2, vertexFormat, expected;
    };
    const int model = MATERIAL_VAR_MODEL;
    const Case cases[] = {
        {"plain", false, false, false, false, false, 0, 0, 0, -1},
        {"fill rate, fixed function", true, false, false, false, false, 0, 0, 0, 1},
        {"fill rate, vertex shader", true, false, false, false, false, 0, 0, 0x100, 0},
        {"fill rate ignored", true, false, false, false, false, MATERIAL_VAR_USE_IN_FILLRATE_MODE, 0, 0, -1},
        {"normal map", false, true, false, false, false, 0, 0x8, 0, 2},
        {"normal map, model", false, true, false, false, false, model, 0x8, 0, 3},
        {"normal map, not bumped", false, true, false, false, false, 0, 0, 0, -1},
        {"unlit, no fullbright", false, false, true, true, false, MATERIAL_VAR_NO_FULLBRIGHT, 0x8, 0, -1},
        {"unlit, bumped lightmap", false, false, true, true, false, 0, 0x8, 0, 6},
        {"unlit, bumped without bump switch", false, false, true, false, false, 0, 0x8, 0, 7},
        {"unlit, lightmap ff", false, false, true, false, false, 0, 0x4, 0, 5},
        {"unlit, lightmap vs", false, false, true, false, false, 0, 0x4, 0x100, 4},
        {"unlit, bumped vertex lit", false, false, true, true, false, model, 0x10, 0, 13},
        {"unlit, bumped vertex lit selfillum", false, false, true, true, false, model | MATERIAL_VAR_SELFILLUM, 0x10, 0,
         14},
        {"unlit, vertex lit ff", false, false, true, false, false, model, 0x2, 0, 11},
        {"unlit, vertex lit vs", false, false, true, false, false, model, 0x2, 0x100, 12},
        {"unlit, vertex lit vs lowest", false, false, true, false, true, model, 0x2, 0x100, 11},
        {"unlit ff", false, false, true, false, false, 0, 0, 0, 7},
        {"unlit ff model", false, false, true, false, false, model, 0, 0, 8},
        {"unlit vs", false, false, true, false, false, 0, 0, 0x100, 9},
        {"unlit vs model", false, false, true, false, false, model, 0, 0x100, 10},
    };
    // Each round writes the five switches, both flag words and the format, so no row inherits a
    // setting from the one before it.
    for (const Case& c : cases) {
        config.measureFillRate = c.fillRate;
        config.substituteBumpedMaterials = c.bumped;
        config.substituteUnlitMaterials = c.unlit;
        config.useBumpmaps = c.bumpSwitch;
        config.lowestShaderLevel = c.lowest;
        Flags(c.flags, c.flags2);
        // The format is written straight into the record, which steers the choice between the two
        // paths without another round of snapshots.
        record.vertexFormat = c.vertexFormat;
        EXPECT_EQ(DrawnBy(), c.expected) << c.what;
    }
}

TEST_F(ShaderDriverDebugViewTest, VariablesCopiedIntoDebugMaterials) {
    MaterialSystemConfig& config = MatSysGlobals().config;
    // The fill-rate view shows the pass count of the combination drawn (alpha 0.5: combination 2, three passes).
    config.measureFillRate = true;
    (*params)[ALPHA]->SetFloatValue(0.5f);
    DrawnBy();
    // Material 1 is the fixed-function fill-rate view; it is chosen because this record's format
    // lacks the bit 0x100.
    EXPECT_EQ(driver.DebugMaterial(1)->FindVar("$passcount", nullptr)->GetIntValue(), 3);
    config.measureFillRate = false;

    // The material's shader has no "$bumpmap": the debug material's becomes undefined; its "$hasselfillum" follows
    // the material's "$selfillum".
    config.substituteUnlitMaterials = true;
    config.useBumpmaps = true;
    IMaterialVariable* bump = driver.DebugMaterial(14)->FindVar("$bumpmap", nullptr);
    // The variable is given a value first. Otherwise it might already be undefined, and the check
    // below would prove nothing.
    bump->SetIntValue(5);
    Flags(MATERIAL_VAR_MODEL | MATERIAL_VAR_SELFILLUM, 0x10);
    EXPECT_EQ(DrawnBy(), 14);
    EXPECT_FALSE(bump->IsDefined());
    EXPECT_EQ(driver.DebugMaterial(14)->FindVar("$hasselfillum", nullptr)->GetIntValue(), 1);

    // The flat-normal switch makes the normal-map view's bump map undefined.
    config.substituteUnlitMaterials = false;
    config.substituteBumpedMaterials = true;
    config.noBumpInSubstitutes = true;
    IMaterialVariable* normal = driver.DebugMaterial(2)->FindVar("$bumpmap", nullptr);
    // As above, a defined value makes the change visible when the driver clears the variable
    // during the draw.
    normal->SetIntValue(5);
    Flags(0, 0x8);
    EXPECT_EQ(DrawnBy(), 2);
    EXPECT_FALSE(normal->IsDefined());
}

}  // namespace
