// The vertex-lit generic family through the shader driver over recording doubles: the variant a model material
// ends up with per capability level, the parameter tables, the program combination and index arithmetic of the
// shader-model-2 pass, the pass order of the bump-mapped DX8 path, and the fixed-function DX7 passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_shader_fixture.h"
#include "shader_vertexlit.h"
#include "shaderlib.h"

namespace {

using Calls = std::vector<std::string>;

// Gives each test using this fixture a pixel-shader card at level 90 with four blend matrices; a
// test that needs other hardware changes the fields itself. Make records a material's passes,
// which Passes reads back, and DrawMaterial leaves the calls and registers of a draw in constants.
// Hardware and config that shape the passes therefore have to be set before Make, while bones, fog
// and light combination can wait until just before DrawMaterial.
class VertexLitShaderTest : public BuiltInShaderTest {
protected:
    void SetUp() override {
        // The base class goes first so that the three values below are the ones left standing.
        BuiltInShaderTest::SetUp();
        hardware.supportsPixelShaders = true;
        hardware.getDXSupportLevel = 90;
        hardware.maxBlendMatrices = 4;
    }
};

// Missing pixel shaders outrank the level, so {false, 90} already gives the DX7 variant, and the
// lowest-level switch outranks both, so {true, 90, true} gives Wireframe. Levels 80 and 81 share
// the DX8 variant, as 90 and 95 share the DX9 one.
TEST_F(VertexLitShaderTest, TheVariantFollowsTheHardware) {
    struct Case {
        bool pixelShaders;
        int level;
        bool lowest;
        const char* expected;
    } cases[] = {
        {true, 90, false, "VertexLitGeneric_DX9"},  {true, 95, false, "VertexLitGeneric_DX9"},
        {true, 81, false, "VertexLitGeneric_DX8"},  {true, 80, false, "VertexLitGeneric_DX8"},
        {false, 90, false, "VertexLitGeneric_DX7"}, {false, 70, false, "VertexLitGeneric_DX7"},
        // The lowest level names a shader the library lacks: the material draws as wireframe.
        {true, 90, true, "Wireframe"},              {false, 70, true, "Wireframe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected + std::string(" at level ") + std::to_string(c.level));
        hardware.supportsPixelShaders = c.pixelShaders;
        hardware.getDXSupportLevel = c.level;
        MatSysGlobals().config.lowestShaderLevel = c.lowest;
        // Cleared for each row so that Said below answers for this row's Resolve and not for a
        // message left by an earlier one.
        DriverMessages().clear();
        EXPECT_EQ(Resolve("VertexLitGeneric"), c.expected);
        // The missing shader has to be named in the log exactly when the row sets the lowest
        // level, so both a silent fall to Wireframe and a stray complaint fail the row.
        EXPECT_EQ(Said("VertexLitGeneric_DX6"), c.lowest);
    }
    // The fixed-function variant has no fallback of its own.
    hardware.supportsPixelShaders = false;
    // Asked for by its own name, the DX7 variant stays, although the same switch sends
    // VertexLitGeneric to Wireframe in the rows above.
    MatSysGlobals().config.lowestShaderLevel = true;
    EXPECT_EQ(Resolve("VertexLitGeneric_DX7"), "VertexLitGeneric_DX7");
}

TEST_F(VertexLitShaderTest, ParameterTables) {
    // The two numbers read as the shader's parameter count and the row's position: the highest
    // position is one below the count, as with 8 of 9 or 23 of 24. Positions differ between
    // variants, with $ENVMAPSATURATION at 23 in DX9 and 22 in DX8, so inserting a parameter shifts
    // the rows after it and changes the count.
    const ParamRow rows[] = {
        {"VertexLitGeneric", 9, 8, "$basetexturetransform", SHADER_PARAM_TYPE_MATRIX,
         "center .5 .5 scale 1 1 rotate 0 translate 0 0", "Base Texture Texcoord Transform"},
        {"VertexLitGeneric_DX9", 24, 9, "$SELFILLUMTINT", SHADER_PARAM_TYPE_COLOR, "[1 1 1]", "Self-illumination tint"},
        {"VertexLitGeneric_DX9", 24, 16, "$ENVMAPMASKFRAME", SHADER_PARAM_TYPE_INTEGER, "", ""},
        {"VertexLitGeneric_DX9", 24, 17, "$ENVMAPMASKTRANSFORM", SHADER_PARAM_TYPE_MATRIX, "center .5 .5 scale 1 1 rotate 0 translate 0 0", "$envmapmask texcoord transform"},
        {"VertexLitGeneric_DX9", 24, 23, "$ENVMAPSATURATION", SHADER_PARAM_TYPE_FLOAT, "1.0", "saturation 0 == greyscale 1 == normal"},
        {"VertexLitGeneric_DX8", 23, 11, "$DETAILSCALE", SHADER_PARAM_TYPE_FLOAT, "4", "scale of the detail texture"},
        {"VertexLitGeneric_DX8", 23, 16, "$ENVMAPMASKSCALE", SHADER_PARAM_TYPE_FLOAT, "1", "envmap mask scale"},
        {"VertexLitGeneric_DX8", 23, 22, "$ENVMAPSATURATION", SHADER_PARAM_TYPE_FLOAT, "1.0", "saturation 0 == greyscale 1 == normal"},
        {"VertexLitGeneric_DX7", 18, 9, "$DETAIL", SHADER_PARAM_TYPE_TEXTURE, "shadertest/detail", "detail texture"},
        {"VertexLitGeneric_DX7", 18, 13, "$ENVMAPFRAME", SHADER_PARAM_TYPE_INTEGER, "", ""},
        {"VertexLitGeneric_DX7", 18, 17, "$ENVMAPTINT", SHADER_PARAM_TYPE_COLOR, "[1 1 1]", "envmap tint"},
    };
    for (const ParamRow& row : rows) {
        ExpectParam(row);
    }
}

// Uses no fixture, since it only walks the shader library. VertexLitGeneric is expected three
// times because separate objects carry the same name, so the list can't be turned into a set
// without losing part of the check.
TEST(BuiltInShaderLibrary, FifteenObjectsInRegistrationOrder) {
    const std::vector<std::string> builtIn = {
        "Bloom",          "Downsample",           "Shadow_DX6",       "ShadowBuild_DX6",      "VertexLitGeneric",
        "VertexLitGeneric_DX9", "VertexLitGeneric", "VertexLitGeneric_DX8", "VertexLitGeneric", "EffectGeneric_DX7",
        "Sprite",         "UnlitGeneric_DX6",     "VertexLitGeneric_DX7", "Wireframe",        "Wireframe_fill"};
    std::vector<std::string> found;
    IShaderLibrary* library = GetShaderLibraryObject();
    for (int i = 0; i < library->GetShaderCount(); ++i) {
        const std::string name = library->GetShader(i)->GetName();
        // Names outside the list are passed over, so other registered shaders don't disturb the
        // comparison. A listed name is added each time it turns up, which makes a duplicate or a
        // changed order fail.
        if (std::find(builtIn.begin(), builtIn.end(), name) != builtIn.end()) {
            found.push_back(name);
        }
    }
    EXPECT_EQ(found, builtIn);
}

// Checks what initialisation adds to, and removes from, the values a material file gives, by
// making two materials whose flags conflict with their textures.
TEST_F(VertexLitShaderTest, Dx9ParameterInitialisation) {
    Texture("base");
    // Without a bump map or an environment map the normal-map alpha mask goes.
    auto plain = Make("VertexLitGeneric_DX9", [](Setter& s) {
        s["$basetexture"]->SetStringValue("base");
        s.Flags(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK | MATERIAL_VAR_DECAL);
    });
    // The model and no-fullbright bits weren't among the flags given above, so finding them here
    // shows that initialisation set them.
    EXPECT_TRUE(plain->Flags() & MATERIAL_VAR_MODEL);
    EXPECT_TRUE(plain->Flags() & MATERIAL_VAR_NO_FULLBRIGHT);
    EXPECT_FALSE(plain->Flags() & MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK);
    // Masking with both bits and comparing with one also proves the other clear: with neither a
    // bump map nor an environment map, MATERIAL_VAR2_BIT6 has to stay off.
    EXPECT_EQ(plain->Flags2() & (MATERIAL_VAR2_USES_VERTEX_LIGHTING | MATERIAL_VAR2_BIT6),
              MATERIAL_VAR2_USES_VERTEX_LIGHTING);
    // Neither value is given by the material, so these are the defaults that drawing will read.
    EXPECT_FLOAT_EQ(plain->Var("$DETAILSCALE")->GetFloatValue(), 4.0f);
    EXPECT_FLOAT_EQ(plain->Var("$ENVMAPSATURATION")->GetFloatValue(), 1.0f);

    // With an environment map the tangent bit is set, and the normal-map alpha replaces the mask.
    auto envmapped = Make("VertexLitGeneric_DX9", [](Setter& s) {
        s["$basetexture"]->SetStringValue("base");
        s["$envmap"]->SetStringValue("env");
        s["$envmapmask"]->SetStringValue("mask");
        s.Flags(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK | MATERIAL_VAR_BASEALPHAENVMAPMASK);
    });
    EXPECT_TRUE(envmapped->Flags2() & MATERIAL_VAR2_BIT6);
    // The file gives three competing masks: a mask texture, the base alpha and the normal-map
    // alpha. The texture is undefined and the base-alpha flag cleared, which leaves one source for
    // the mask.
    EXPECT_FALSE(envmapped->Var("$envmapmask")->IsDefined());
    EXPECT_FALSE(envmapped->Flags() & MATERIAL_VAR_BASEALPHAENVMAPMASK);
}

// Each row makes a material from the chosen textures and compares only the bits that
// initialisation decides. A flag the file gives as 0 is kept at 0: the first two rows differ only
// in that, and the second loses the model bit.
TEST_F(VertexLitShaderTest, Dx8AndDx7ParameterInitialisation) {
    // Set ahead of the loop because the rows with a bump map are initialised under this switch.
    MatSysGlobals().config.useBumpmaps = true;
    struct Case {
        const char* shader;
        bool base, bump, envmap;
        int flagsOff;  // given by the file as 0
        int flags;     // expected among model and software skinning
        int flags2;    // expected among 0x1, 0x2 and 0x40
    } cases[] = {
        {"VertexLitGeneric_DX8", false, false, false, 0, MATERIAL_VAR_MODEL, 0x3},
        {"VertexLitGeneric_DX8", false, false, false, MATERIAL_VAR_MODEL, 0, 0x3},
        {"VertexLitGeneric_DX8", true, true, true, 0, MATERIAL_VAR_MODEL | MATERIAL_VAR_SOFTWARESKIN, 0x42},
        {"VertexLitGeneric_DX8", false, true, false, 0, MATERIAL_VAR_MODEL | MATERIAL_VAR_SOFTWARESKIN, 0x42},
        {"VertexLitGeneric_DX8", false, true, true, 0, MATERIAL_VAR_MODEL, 0x42},
        {"VertexLitGeneric_DX7", true, false, false, 0, MATERIAL_VAR_MODEL | MATERIAL_VAR_SOFTWARESKIN, 0x2},
        {"VertexLitGeneric_DX7", true, false, false, MATERIAL_VAR_SOFTWARESKIN, MATERIAL_VAR_MODEL, 0x2},
    };
    for (const Case& c : cases) {
        // Several rows share a shader name, so the row's index, taken from its address, tells them
        // apart in a failure.
        SCOPED_TRACE(std::string(c.shader) + " " + std::to_string(&c - cases));
        auto m = Make(c.shader, [&](Setter& s) {
            if (c.base) {
                s["$basetexture"]->SetStringValue("base");
            }
            if (c.bump) {
                s["$bumpmap"]->SetStringValue("bump");
            }
            if (c.envmap) {
                s["$envmap"]->SetStringValue("env");
            }
            // Flags named here count as given by the file with the value 0, which differs from
            // leaving them unmentioned: the last two DX7 rows differ only in this and in the
            // skinning bit.
            s.FlagsOff(c.flagsOff);
        });
        EXPECT_EQ(m->Flags() & (MATERIAL_VAR_MODEL | MATERIAL_VAR_SOFTWARESKIN), c.flags);
        // 0x43 covers 0x1, 0x2 and 0x40, so other second-word flags may change without failing the
        // row.
        EXPECT_EQ(m->Flags2() & 0x43, c.flags2);
    }
}

// Covers both halves of program selection: the pixel combination is fixed when the pass is
// recorded, whereas the vertex index is worked out at each draw from the state set in constants.
TEST_F(VertexLitShaderTest, Dx9PixelCombinationAndVertexIndex) {
    Texture("alpha_base", true);  // with alpha, so "$selfillum" survives instance initialisation
    auto m = Make("VertexLitGeneric_DX9", [](Setter& s) {
        s["$basetexture"]->SetStringValue("alpha_base");
        s["$envmap"]->SetStringValue("env");
        s.Flags(MATERIAL_VAR_SELFILLUM);
    });
    ASSERT_TRUE(m->recorded);
    ASSERT_EQ(m->record.combinations[0].passCount, 1);
    // Passes keeps the order in which calls were recorded, not the order of the names asked for,
    // which is why SetPixelShaderFactor comes first. The pixel combination 153 is 128 + 16 + 8 +
    // 1, so four switches are on. The vertex program is recorded with index 0, and the real index
    // follows at draw time.
    EXPECT_EQ(Passes(*m, {"SetVertexShader", "SetPixelShader", "VertexShaderVertexFormat", "SetPixelShaderFactor"})[0],
              (Calls{"SetPixelShaderFactor(2)", "VertexShaderVertexFormat(131, 1, null, 3, 4)",
                     "SetVertexShader(vertexlit_and_unlit_generic_vs20, 0)",
                     "SetPixelShader(vertexlit_and_unlit_generic_ps20, 153)"}));
    EXPECT_EQ(Passes(*m, {"EnableTexture"})[0], (Calls{"EnableTexture(0, true)", "EnableTexture(1, true)"}));

    // 2 bones, scene fog mode 2 (one more row of 22), light combination 5, normals: 5 + 22 × 5 + 704.
    constants.lightCombo = 5;
    constants.bones = 2;
    constants.sceneFogMode = 2;
    DrawMaterial(*m);
    EXPECT_EQ(constants.CallsNamed({"SetVertexShaderIndex"}), (Calls{"SetVertexShaderIndex(819)"}));
    // The 5 rows fit two per bone count plus one for fog, 2 × 2 + 1, and eight such rows of 22
    // make 176. The switches then weigh 176, 352 and 704: the call here has only the last one on,
    // and the next call has the other two, at row 0 and light combination 0.
    EXPECT_EQ(CVertexLitGenericDX9Shader::VertexIndex(5, 2, true, false, false, true), 819);
    EXPECT_EQ(CVertexLitGenericDX9Shader::VertexIndex(0, 0, false, true, true, false), 176 + 352);
    // Eleven switches, all on, give 2047 = 1 + 2 + 4 + ... + 1024, as expected when each has a bit
    // of its own. An added switch would need a new bit and a new total here.
    EXPECT_EQ(CVertexLitGenericDX9Shader::PixelCombination(true, true, true, true, true, true, true, true, true, true,
                                                           true),
              2047);
    // Constants: tint (w 0), the modulation colour, contrast and saturation repeated, overbright, self-illum tint.
    using Row = std::array<float, 4>;
    EXPECT_EQ(constants.pixelConstants[0], (Row{1, 1, 1, 0}));
    EXPECT_EQ(constants.pixelConstants[1], (Row{1, 1, 1, 1}));
    EXPECT_EQ(constants.pixelConstants[2], (Row{0, 0, 0, 0}));
    EXPECT_EQ(constants.pixelConstants[3], (Row{1, 1, 1, 1}));
    EXPECT_EQ(constants.pixelConstants[4], (Row{2, 2, 2, 2}));
    EXPECT_EQ(constants.pixelConstants[5], (Row{1, 1, 1, 0}));
    // No texture transform is given, so registers 90 and 91 hold the first two identity rows and
    // leave the coordinates unchanged.
    EXPECT_EQ(constants.vertexConstants[90], (Row{1, 0, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[91], (Row{0, 1, 0, 0}));
    EXPECT_EQ(constants.CountOf("CommitAmbientCubeConstants"), 1u);
    EXPECT_EQ(constants.CountOf("CommitShaderState"), 1u);
}

// The detail and bump transforms share vertex registers 92 and 93, so the test first draws with
// detail alone and then with both.
TEST_F(VertexLitShaderTest, Dx9DetailRowsAreScaledAndTheBumpRowsWin) {
    MatSysGlobals().config.drawSpecular = false;
    auto m = Make("VertexLitGeneric_DX9", [](Setter& s) {
        s["$detail"]->SetStringValue("detail");
        s["$detailscale"]->SetVecValue2(2.0f, 3.0f);
    });
    DrawMaterial(*m);
    using Row = std::array<float, 4>;
    // The identity rows are multiplied by the two scales separately: (1, 0, 0, 0) × 2 and (0, 1,
    // 0, 0) × 3.
    EXPECT_EQ(constants.vertexConstants[92], (Row{2, 0, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[93], (Row{0, 3, 0, 0}));
    EXPECT_EQ(constants.pixelConstants[0], (Row{0, 0, 0, 0}));  // the environment-map switch is off

    VMatrix bumpTransform = IdentityVMatrix();
    // A translation of 0.25 in the first row arrives as that register's fourth component, so the
    // bump rows can be told from any detail rows.
    bumpTransform.m[0][3] = 0.25f;
    auto bumped = Make("VertexLitGeneric_DX9", [&](Setter& s) {
        s["$detail"]->SetStringValue("detail");
        s["$bumpmap"]->SetStringValue("bump");
        s["$bumptransform"]->SetMatrixValue(bumpTransform);
    });
    DrawMaterial(*bumped);
    // A leading 1 shows that the bump row was sent unscaled; the detail row would have started
    // with the default scale of 4.
    EXPECT_EQ(constants.vertexConstants[92], (Row{1, 0, 0, 0.25f}));
    EXPECT_EQ(constants.CountOf("BindFullFrameBuffer"), 0u);
    // With the flat-normal switch the standard flat normal map stands in for the bump map.
    MatSysGlobals().config.noBumpInSubstitutes = true;
    DrawMaterial(*bumped);
    EXPECT_EQ(constants.CallsNamed({"BindFullFrameBuffer"}), (Calls{"BindFullFrameBuffer(3)"}));
}

// Here registers 92 and 93 carry the mask's rows, scaled by 0.5, while the base rows in 90 and 91
// keep their full size.
TEST_F(VertexLitShaderTest, Dx8MaskRowsAreScaledAndSphereMapsSendTheViewRows) {
    Texture("base");
    auto m = Make("VertexLitGeneric_DX8", [](Setter& s) {
        s["$basetexture"]->SetStringValue("base");
        s["$envmap"]->SetStringValue("env");
        s["$envmapmask"]->SetStringValue("mask");
        s["$envmapmaskscale"]->SetFloatValue(0.5f);
        s.Flags(MATERIAL_VAR_ENVMAPSPHERE);
    });
    // Base, environment map and mask take one texture stage each.
    EXPECT_EQ(Passes(*m, {"EnableTexture"})[0],
              (Calls{"EnableTexture(0, true)", "EnableTexture(1, true)", "EnableTexture(2, true)"}));
    DrawMaterial(*m);
    using Row = std::array<float, 4>;
    EXPECT_EQ(constants.vertexConstants[90], (Row{1, 0, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[92], (Row{0.5f, 0, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[93], (Row{0, 0.5f, 0, 0}));
    EXPECT_EQ(constants.CallsNamed({"GetMatrix"}).size(), 1u);
    // Asks whether both registers were written without fixing their values. Each count is 0 or 1,
    // so the sum is 2 only when 17 and 19 are both present.
    EXPECT_EQ(constants.vertexConstants.count(17) + constants.vertexConstants.count(19), 2u);
    EXPECT_EQ(constants.pixelConstants[0], (Row{1, 1, 1, 1}));  // half the overbright factor
}

// Builds the same material without and with self-illumination: the extra pass goes between the
// diffuse and the environment-mapped one, raising the count from 2 to 3.
TEST_F(VertexLitShaderTest, Dx8BumpedPassesInOrder) {
    MatSysGlobals().config.useBumpmaps = true;
    hardware.getDXSupportLevel = 80;
    // The alpha channel is needed by the second build, since self-illumination is dropped from a
    // base texture without one. The first build uses the same texture and shows that alpha alone
    // adds no pass.
    Texture("alpha_base", true);
    const auto build = [&](bool selfIllum) {
        return Make("VertexLitGeneric_DX8", [&](Setter& s) {
            s["$basetexture"]->SetStringValue("alpha_base");
            s["$bumpmap"]->SetStringValue("bump");
            s["$envmap"]->SetStringValue("env");
            if (selfIllum) {
                s.Flags(MATERIAL_VAR_SELFILLUM);
            }
        });
    };
    auto m = build(false);
    ASSERT_EQ(m->record.combinations[0].passCount, 2);
    auto passes = Passes(*m, {"SetVertexShader", "SetPixelShader", "EnableBlending", "BlendFunc"});
    // The first pass is opaque, replacing what lies behind the model, so the later passes have a
    // diffuse result to add to.
    EXPECT_EQ(passes[0], (Calls{"EnableBlending(false)", "SetVertexShader(VertexLitGeneric_DiffBumpTimesBase, 0)",
                                "SetPixelShader(VertexLitGeneric_DiffBumpTimesBase_Overbright2, 0)"}));
    // The environment-mapped pass adds to the diffuse one.
    EXPECT_EQ(passes[1], (Calls{"EnableBlending(true)", "BlendFunc(1, 1)",
                                "EnableBlending(true)", "BlendFunc(1, 1)",
                                "SetVertexShader(VertexLitGeneric_EnvmappedBumpmap_NoLighting, 0)",
                                "SetPixelShader(VertexLitGeneric_EnvmappedBumpmapV2, 0)"}));
    EXPECT_TRUE(m->Flags2() & MATERIAL_VAR2_DIFFUSE_BUMPED_MODEL);

    auto lit = build(true);
    ASSERT_EQ(lit->record.combinations[0].passCount, 3);
    passes = Passes(*lit, {"SetVertexShader"});
    EXPECT_EQ(passes[0], (Calls{"SetVertexShader(VertexLitGeneric_DiffBumpTimesBase, 0)"}));
    EXPECT_EQ(passes[1], (Calls{"SetVertexShader(VertexLitGeneric_SelfIllumOnly, 0)"}));
    EXPECT_EQ(passes[2], (Calls{"SetVertexShader(VertexLitGeneric_EnvmappedBumpmap_NoLighting, 0)"}));
    // Each later pass starts again from the default state.
    EXPECT_EQ(Passes(*lit, {"SetDefaultState"})[1], (Calls{"SetDefaultState()"}));

    DrawMaterial(*lit);
    // One commit and one snapshot per pass, so both counts have to follow the pass count of 3.
    EXPECT_EQ(constants.CountOf("CommitShaderState"), 3u);
    EXPECT_EQ(constants.CallsNamed({"SetPendingSnapshot"}).size(), 3u);
    using Row = std::array<float, 4>;
    // The env-mapped pass's constants: contrast and saturation as 0.992 x + 0.0078, the luminance weights.
    EXPECT_EQ(constants.pixelConstants[1], (Row{0.0078f, 0.0078f, 0.0078f, 0.0078f}));
    // The default saturation of 1 gives 0.992 × 1 + 0.0078 = 0.9998, whereas the default contrast
    // of 0 leaves just the 0.0078 above. The environment-mapped pass is drawn last, so its values
    // are the ones left in the registers.
    EXPECT_FLOAT_EQ(constants.pixelConstants[2][0], 0.992f + 0.0078f);
    EXPECT_EQ(constants.pixelConstants[3], (Row{0.299f, 0.587f, 0.114f, 0}));
}

// Without a base texture there is no diffuse pass to add to, so the environment-mapped pass
// becomes the only one and has to be drawn with blending off.
TEST_F(VertexLitShaderTest, Dx8EnvMappedBumpAloneIsNotAdditive) {
    MatSysGlobals().config.useBumpmaps = true;
    // Selects the _ps14 programs, which also use stage 4 for the normalisation cube map. The
    // material's normal-map alpha flag accounts for MultByAlpha in the pixel program's name.
    hardware.supportsPixelShaders_1_4 = true;
    auto m = Make("VertexLitGeneric_DX8", [](Setter& s) {
        s["$bumpmap"]->SetStringValue("bump");
        s["$envmap"]->SetStringValue("env");
        s["$envmaptint"]->SetVecValue3(0.5f, 0.25f, 1.0f);
        s.Flags(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK);
    });
    ASSERT_EQ(m->record.combinations[0].passCount, 1);
    EXPECT_EQ(Passes(*m, {"SetVertexShader", "SetPixelShader", "EnableBlending", "EnableTexture"})[0],
              (Calls{"EnableTexture(0, true)", "EnableTexture(3, true)", "EnableTexture(4, true)",
                     "EnableBlending(false)", "EnableBlending(false)",
                     "SetVertexShader(VertexLitGeneric_EnvmappedBumpmap_NoLighting_ps14, 0)",
                     "SetPixelShader(VertexLitGeneric_EnvmappedBumpmapV2_MultByAlpha_ps14, 0)"}));
    DrawMaterial(*m);
    EXPECT_EQ(constants.CallsNamed({"BindNormalizationCubeMap"}), (Calls{"BindNormalizationCubeMap(4)"}));
    // Drawn alone, c0.w is the tint's first component.
    EXPECT_EQ(constants.pixelConstants[0], (std::array<float, 4>{0.5f, 0.25f, 1.0f, 0.5f}));
}

// The vertex program follows the detail texture, the environment map and the way it is mapped,
// while the pixel program also follows the base texture, the masks and self-illumination.
// VertexLitTexture thus serves three rows with three different pixel programs.
TEST_F(VertexLitShaderTest, Dx8SinglePassProgramNames) {
    hardware.getDXSupportLevel = 80;
    // Only this texture is registered with alpha, so the rows that take self-illumination or the
    // mask from the base alpha name it instead of "b".
    Texture("alpha_base", true);
    struct Case {
        const char* base;
        const char* detail;
        const char* envmap;
        const char* mask;
        int flags;
        const char* vertexShader;
        const char* pixelShader;
    } cases[] = {
        {"b", nullptr, nullptr, nullptr, 0, "VertexLitTexture", "VertexLitGeneric"},
        {"b", "d", nullptr, nullptr, 0, "VertexLitGeneric_Detail", "VertexLitGeneric_Detail"},
        {"alpha_base", nullptr, nullptr, nullptr, MATERIAL_VAR_SELFILLUM, "VertexLitTexture",
         "VertexLitGeneric_SelfIlluminated"},
        {"b", nullptr, "e", nullptr, MATERIAL_VAR_ENVMAPSPHERE, "VertexLitEnvMappedTexture_Spheremap",
         "VertexLitGeneric_EnvmapV2"},
        {"alpha_base", "d", "e", "m", MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_ENVMAPCAMERASPACE,
         "VertexLitGeneric_DetailEnvMapCameraSpace", "VertexLitGeneric_DetailSelfIlluminatedMaskedEnvmapV2"},
        {"alpha_base", nullptr, "e", nullptr, MATERIAL_VAR_BASEALPHAENVMAPMASK, "VertexLitEnvMappedTexture",
         "VertexLitGeneric_BaseAlphaMaskedEnvmapV2"},
        {nullptr, nullptr, "e", "m", 0, "VertexLitEnvMappedTexture", "VertexLitGeneric_MaskedEnvmapNoTexture"},
        {nullptr, "d", nullptr, nullptr, 0, "VertexLitGeneric_Detail", "VertexLitGeneric_DetailNoTexture"},
        {nullptr, nullptr, nullptr, nullptr, 0, "VertexLitTexture", "VertexLitGeneric_NoTexture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelShader);
        auto m = Make("VertexLitGeneric_DX8", [&](Setter& s) {
            const std::pair<const char*, const char*> values[] = {
                {"$basetexture", c.base}, {"$detail", c.detail}, {"$envmap", c.envmap}, {"$envmapmask", c.mask}};
            for (const auto& [name, value] : values) {
                // A null entry leaves the parameter undefined, which isn't the same as giving it
                // an empty name.
                if (value) {
                    s[name]->SetStringValue(value);
                }
            }
            s.Flags(c.flags);
        });
        EXPECT_EQ(Passes(*m, {"SetVertexShader", "SetPixelShader"})[0],
                  (Calls{std::string("SetVertexShader(") + c.vertexShader + ", 0)",
                         std::string("SetPixelShader(") + c.pixelShader + ", 0)"}));
    }
}

// With cube maps the ambient light cube takes stage 0 and pushes the base texture, with its scale
// of 2, to stage 1; without them the base texture moves back to stage 0.
TEST_F(VertexLitShaderTest, Dx7BasePassWithAndWithoutCubeMaps) {
    hardware.supportsPixelShaders = false;
    hardware.getDXSupportLevel = 70;
    Texture("base");
    const auto build = [&] {
        return Make("VertexLitGeneric_DX7", [](Setter& s) {
            s["$basetexture"]->SetStringValue("base");
            s.Flags(MATERIAL_VAR_VERTEXCOLOR);
        });
    };
    auto m = build();
    ASSERT_EQ(m->record.combinations[0].passCount, 1);
    const std::initializer_list<const char*> names = {
        "EnableLighting", "EnableAmbientLightCube", "SetStageScale", "EnableTexture", "EnableTextureAlpha",
        "EnableAlphaCombine", "EnableAlphaFromConstant", "EnableAlphaFromVertex", "AlphaFunc", "DrawFlags"};
    // Stage 0 has its texture alpha turned off and stage 1 has it on, so alpha comes from the base
    // texture and not from the light cube.
    EXPECT_EQ(Passes(*m, names)[0],
              (Calls{"EnableLighting(true)", "EnableAmbientLightCube(true)", "SetStageScale(1, 2)",
                     "EnableTexture(1, true)", "EnableTextureAlpha(0, false)", "EnableTextureAlpha(1, true)",
                     "EnableAlphaCombine(true)", "EnableAlphaFromConstant(false)", "EnableAlphaFromVertex(false)",
                     "AlphaFunc(6, 0.3)", "DrawFlags(37)"}));
    DrawMaterial(*m);
    EXPECT_EQ(constants.CallsNamed({"BindInternalTexture", "MatrixMode", "LoadCameraToWorld", "LoadMatrix"}).size(), 5u);
    // One matrix mode per stage in use: 2 and 3 here, and only 2 for the material drawn without
    // cube maps.
    EXPECT_EQ(constants.CallsNamed({"MatrixMode"}), (Calls{"MatrixMode(2)", "MatrixMode(3)"}));

    // The stage layout is recorded by Make, so the material has to be built again after this
    // change; drawing the earlier one would still use its recorded passes.
    hardware.supportsCubeMaps = false;
    auto plain = build();
    EXPECT_EQ(Passes(*plain, {"EnableAmbientLightCube", "SetStageScale", "EnableTexture", "EnableTextureAlpha"})[0],
              (Calls{"SetStageScale(0, 2)", "EnableTexture(0, true)", "EnableTextureAlpha(0, true)"}));
    DrawMaterial(*plain);
    // MatrixMode(3) from the first draw is no longer listed, so the calls read here belong to the
    // second draw alone.
    EXPECT_EQ(constants.CallsNamed({"MatrixMode"}), (Calls{"MatrixMode(2)"}));
    EXPECT_EQ(constants.CountOf("BindInternalTexture"), 0u);
}

// The environment map needs the multipass flag: build(0) names the same textures but keeps the
// base pass alone.
TEST_F(VertexLitShaderTest, Dx7EnvironmentMapPassOnlyWithMultipass) {
    hardware.supportsPixelShaders = false;
    Texture("base");
    const auto build = [&](int flags) {
        return Make("VertexLitGeneric_DX7", [&](Setter& s) {
            s["$basetexture"]->SetStringValue("base");
            s["$envmap"]->SetStringValue("env");
            s.Flags(flags);
        });
    };
    EXPECT_EQ(build(0)->record.combinations[0].passCount, 1);
    auto m = build(MATERIAL_VAR_MULTIPASS);
    ASSERT_EQ(m->record.combinations[0].passCount, 2);
    // The second pass adds the environment map, texture coordinates generated from the reflection vector.
    EXPECT_EQ(Passes(*m, {"BlendFunc", "TexGen", "DrawFlags"})[1],
              (Calls{"BlendFunc(1, 1)", "TexGen(0, 3)", "DrawFlags(3)"}));
    // No base texture: nothing but the environment-map pass.
    auto envOnly = Make("VertexLitGeneric_DX7", [](Setter& s) {
        s["$envmap"]->SetStringValue("env");
        s.Flags(MATERIAL_VAR_MULTIPASS);
    });
    // The count equals that of build(0), but for the opposite reason: there the environment-map
    // pass is left out, here the base pass is.
    EXPECT_EQ(envOnly->record.combinations[0].passCount, 1);
}

}  // namespace
