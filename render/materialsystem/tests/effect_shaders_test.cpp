// The screen-effect, shadow, effect, sprite, unlit and wireframe shaders through the shader driver over recording
// doubles: fallbacks, the sprite render-mode table and orientation texts, the unlit shader's no-pass case, the
// additive rule of the effect shader, the wireframe state and the screen-effect constants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_shader_fixture.h"

namespace {

using Calls = std::vector<std::string>;

using EffectShaderTest = BuiltInShaderTest;

// Bloom resolves to itself at level 90 but not at 81, while Downsample still does at 80.
// Downsample without pixel shaders falls back even at 90, so the level alone is not enough.
TEST_F(EffectShaderTest, ScreenEffectsFallBackToWireframe) {
    struct Case {
        const char* shader;
        bool pixelShaders;
        int level;
        const char* expected;
    } cases[] = {
        {"Bloom", true, 90, "Bloom"},           {"Bloom", true, 81, "Wireframe"},
        {"Bloom", true, 80, "Wireframe"},       {"Downsample", true, 80, "Downsample"},
        {"Downsample", false, 90, "Wireframe"}, {"Downsample", false, 70, "Wireframe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shader) + " at " + std::to_string(c.level));
        // Both capabilities are set before the shader is resolved, because the fallback depends on
        // them.
        hardware.supportsPixelShaders = c.pixelShaders;
        hardware.getDXSupportLevel = c.level;
        EXPECT_EQ(Resolve(c.shader), c.expected);
    }
}

// The rows cover chosen parameters, not whole tables. Names stand here as $FBTEXTURE or
// $POLYOFFSET, while other tests reach the same parameters in lower case.
TEST_F(EffectShaderTest, ParameterTables) {
    const ParamRow rows[] = {
        {"Bloom", 11, 9, "$FBTEXTURE", SHADER_PARAM_TYPE_TEXTURE, ""},
        {"Bloom", 11, 10, "$BLURTEXTURE", SHADER_PARAM_TYPE_TEXTURE, ""},
        {"Downsample", 10, 9, "$FBTEXTURE", SHADER_PARAM_TYPE_TEXTURE, ""},
        {"Shadow_DX6", 9, 8, "$basetexturetransform", SHADER_PARAM_TYPE_MATRIX,
         "center .5 .5 scale 1 1 rotate 0 translate 0 0"},
        {"ShadowBuild_DX6", 9, 6, "$basetexture", SHADER_PARAM_TYPE_TEXTURE, "shadertest/BaseTexture"},
        {"EffectGeneric_DX7", 20, 18, "$VALIDZBUFFER", SHADER_PARAM_TYPE_INTEGER, "0"},
        {"EffectGeneric_DX7", 20, 19, "$NOADDITIVE", SHADER_PARAM_TYPE_INTEGER, "0"},
        {"Sprite", 14, 9, "$SPRITEORIGIN", SHADER_PARAM_TYPE_VEC3, "[0 0 0]"},
        {"Sprite", 14, 12, "$NEEDVERTEXCOLORS", SHADER_PARAM_TYPE_BOOL, "1"},
        {"Sprite", 14, 13, "$ENVMAP", SHADER_PARAM_TYPE_TEXTURE, "shadertest/shadertest_env"},
        {"UnlitGeneric_DX6", 17, 16, "$ENVMAPTINT", SHADER_PARAM_TYPE_COLOR, "[1 1 1]"},
        {"Wireframe", 10, 9, "$POLYOFFSET", SHADER_PARAM_TYPE_BOOL, "0"},
        {"Wireframe_fill", 10, 9, "$POLYOFFSET", SHADER_PARAM_TYPE_BOOL, "0"},
    };
    for (const ParamRow& row : rows) {
        ExpectParam(row);
    }
    EXPECT_STREQ(driver.FindShader("Wireframe")->GetParamHelp(9), "Enable/disable poly offset");
}

// The state a sprite render mode records, of the operations the table speaks of.
TEST_F(EffectShaderTest, SpriteRenderModes) {
    // Only calls with these names are compared; anything else a mode records goes unseen. The
    // matches stay in the order they were made, so the table fixes their sequence too.
    const std::initializer_list<const char*> names = {
        "EnableCulling",         "EnableDepthWrites",      "EnableDepthTest", "EnableAlphaTest",
        "EnableBlending",        "BlendFunc",              "BlendOp",         "EnableConstantColor",
        "EnableTexture",         "EnableCustomPixelPipe",  "CustomTextureStages", "CustomTextureOperation",
        "DrawFlags"};
    const std::string noDepth = "EnableDepthWrites(false)|EnableDepthTest(false)|";
    const std::string start = "EnableCulling(false)|EnableTexture(0, true)|";
    // One expected run. The snapshot text leaves off its last bar, which is added when the pieces
    // are joined. Modes 7, 11, 12 and 14 also have an after text: they switch on the custom pixel
    // pipe or change the blend operation, and must undo that once the pass is recorded.
    struct Case {
        int mode;
        std::string snapshot;  // after the common start
        std::string after;     // what is reset after the pass
    } cases[] = {
        {0, noDepth + "EnableAlphaTest(true)|DrawFlags(21)", ""},
        {1, noDepth + "EnableBlending(true)|BlendFunc(4, 5)|DrawFlags(21)", ""},
        {2, noDepth + "EnableBlending(true)|BlendFunc(4, 5)|DrawFlags(21)", ""},
        {3, noDepth + "EnableBlending(true)|BlendFunc(4, 1)|DrawFlags(21)", ""},
        {9, noDepth + "EnableBlending(true)|BlendFunc(4, 1)|DrawFlags(21)", ""},
        {4, "EnableDepthWrites(false)|EnableBlending(true)|BlendFunc(4, 5)|DrawFlags(21)", ""},
        {5, "EnableConstantColor(true)|EnableDepthWrites(false)|EnableBlending(true)|BlendFunc(9, 1)|DrawFlags(21)",
         ""},
        {7,
         noDepth +
             "EnableTexture(1, true)|EnableCustomPixelPipe(true)|CustomTextureStages(2)|"
             "CustomTextureOperation(0, 0, 2, 0, 4)|CustomTextureOperation(0, 1, 4, 0, 4)|"
             "CustomTextureOperation(1, 0, 3, 0, 4)|CustomTextureOperation(1, 1, 2, 0, 4)|EnableAlphaTest(true)|"
             "DrawFlags(53)",
         "EnableCustomPixelPipe(false)"},
        {8, "EnableDepthWrites(false)|EnableBlending(true)|BlendFunc(1, 5)|DrawFlags(21)", ""},
        {11,
         "EnableBlending(true)|EnableCustomPixelPipe(true)|CustomTextureStages(1)|"
         "CustomTextureOperation(0, 0, 0, 0, 4)|CustomTextureOperation(0, 1, 2, 0, 4)|BlendFunc(2, 0)|DrawFlags(21)",
         "EnableCustomPixelPipe(false)"},
        {12,
         "EnableBlending(true)|EnableCustomPixelPipe(true)|CustomTextureStages(1)|"
         "CustomTextureOperation(0, 0, 0, 0, 4)|CustomTextureOperation(0, 1, 2, 0, 4)|BlendFunc(2, 9)|DrawFlags(21)",
         "EnableCustomPixelPipe(false)"},
        {13, noDepth + "EnableBlending(true)|BlendFunc(2, 0)|DrawFlags(21)", ""},
        {14, "BlendOp(4)|" + noDepth + "EnableBlending(true)|BlendFunc(4, 5)|DrawFlags(21)", "BlendOp(0)"},
        {15, noDepth + "EnableBlending(true)|BlendFunc(4, 5)|DrawFlags(21)", ""},
        // Every other mode: like mode 0, but depth writes stay on.
        {6, "EnableDepthTest(false)|EnableAlphaTest(true)|DrawFlags(21)", ""},
        {10, "EnableDepthTest(false)|EnableAlphaTest(true)|DrawFlags(21)", ""},
        {20, "EnableDepthTest(false)|EnableAlphaTest(true)|DrawFlags(21)", ""},
        {-1, "EnableDepthTest(false)|EnableAlphaTest(true)|DrawFlags(21)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Vertex colours stay at their default of 1 and $envmap is not set, so even mode 7, which
        // enables a second texture stage, is tried with an undefined environment map.
        auto m = Make("Sprite", [&](Setter& s) {
            s["$basetexture"]->SetStringValue("sprite");
            s["$spriterendermode"]->SetIntValue(c.mode);
        });
        ASSERT_EQ(m->record.combinations[0].passCount, 1);
        std::string got;
        for (const std::string& call : Filter(shadow.calls, names)) {
            got += call + "|";
        }
        // The first run's calls up to its snapshot, then what follows it before the next run begins.
        const std::string expected = start + c.snapshot + "|" + (c.after.empty() ? "" : c.after + "|");
        // The recorded calls hold more than one run of the shader, so only the beginning is
        // compared.
        EXPECT_EQ(got.substr(0, expected.size()), expected);
        // The 44 characters after the expected text must open the next run. This catches a call
        // too many: an unlisted reset after mode 0 would push the start along and fail here. If
        // got were shorter than the expected text, substr would throw, which fails the test as
        // well.
        EXPECT_EQ(got.substr(expected.size(), start.size()), start);  // the next run
    }
}

TEST_F(EffectShaderTest, SpriteDrawPhaseAndVertexColours) {
    auto additive = Make("Sprite", [](Setter& s) {
        s["$basetexture"]->SetStringValue("sprite");
        s["$spriterendermode"]->SetIntValue(5);
        s["$needvertexcolors"]->SetIntValue(0);
    });
    // Turning vertex colours off takes 4 from the draw flags: mode 5 records 21 in the table above
    // and 17 here. In the same way the 53 of mode 7 becomes 49 further down.
    EXPECT_EQ(Passes(*additive, {"DrawFlags"})[0], (Calls{"DrawFlags(17)"}));
    // The sprite shader marks its materials.
    const int flags = MATERIAL_VAR_NO_FULLBRIGHT | MATERIAL_VAR_VERTEXCOLOR | MATERIAL_VAR_VERTEXALPHA |
                      MATERIAL_VAR_ADDITIVE;
    // Comparing with the whole mask requires all four flags; a bare & would be satisfied by one of
    // them.
    EXPECT_EQ(additive->Flags() & flags, flags);
    constants.sceneFogMode = 1;
    DrawMaterial(*additive);
    // The expected list borrows the recorded Color4fv text, so its place and count are checked but
    // not its colour. Fog is black because this mode adds to the frame: any other fog colour would
    // be added on top and brighten the sprite instead of fading it.
    EXPECT_EQ(constants.CallsNamed({"Color4fv", "FogMode", "FogColor3ub", "CommitShaderState"}),
              (Calls{constants.CallsNamed({"Color4fv"}).at(0), "FogMode(1)", "FogColor3ub(0, 0, 0)",
                     "CommitShaderState()"}));

    auto envmapped = Make("Sprite", [](Setter& s) {
        s["$basetexture"]->SetStringValue("sprite");
        s["$envmap"]->SetStringValue("env");
        s["$spriterendermode"]->SetIntValue(7);
        s["$needvertexcolors"]->SetIntValue(0);
    });
    EXPECT_EQ(Passes(*envmapped, {"DrawFlags"})[0], (Calls{"DrawFlags(49)"}));
    // Lookups add up over both materials: the first asks for sprite, the second for sprite and
    // env. The first does not ask for an environment map, as none was set.
    EXPECT_EQ(textures.lookups, (std::vector<std::string>{"sprite", "sprite", "env"}));
}

// Five texts map to 0 to 4 and are matched exactly, including case: oriented is 3, but Oriented is
// unknown. An unknown or empty text becomes 0 with a message, an undefined variable becomes 0
// without one.
TEST_F(EffectShaderTest, SpriteOrientationTexts) {
    struct Case {
        const char* text;  // nullptr: left undefined
        int value;
        bool reported;
    } cases[] = {
        {"parallel_upright", 0, false}, {"facing_upright", 1, false},   {"vp_parallel", 2, false},
        {"oriented", 3, false},         {"vp_parallel_oriented", 4, false}, {"upright", 0, true},
        {"Oriented", 0, true},          {"", 0, true},                 {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(undefined)");
        // Cleared for each case, so that a message from an earlier text is not taken for one about
        // this text.
        DriverMessages().clear();
        auto m = Make("Sprite", [&](Setter& s) {
            // A null text skips the assignment, which is not the same as setting an empty string:
            // that one is reported.
            if (c.text) {
                s["$spriteOrientation"]->SetStringValue(c.text);
            }
        });
        // The variable is set as $spriteOrientation and found as $spriteorientation, so the lookup
        // must ignore case. By now its string has been replaced by a number.
        IMaterialVariable* orientation = m->Var("$spriteorientation");
        EXPECT_EQ(orientation->GetType(), MATERIAL_VAR_TYPE_INT);
        EXPECT_EQ(orientation->GetIntValue(), c.value);
        EXPECT_EQ(Said("error with $spriteOrientation"), c.reported);
    }
    // A number stays as it is.
    auto numbered = Make("Sprite", [](Setter& s) { s["$spriteorientation"]->SetIntValue(2); });
    EXPECT_EQ(numbered->Var("$spriteorientation")->GetIntValue(), 2);
}

// With $envmap set but neither a base texture nor vertex colour, the shader records no pass and
// the driver's messages say so. The cases below show that it takes this exact combination.
TEST_F(EffectShaderTest, UnlitGenericWithOnlyAnEnvironmentMapDrawsNothing) {
    auto envOnly = Make("UnlitGeneric_DX6", [](Setter& s) { s["$envmap"]->SetStringValue("env"); });
    EXPECT_FALSE(envOnly->recorded);
    EXPECT_EQ(envOnly->record.combinations[0].passCount, 0);
    EXPECT_TRUE(Said("No render states in shader \"UnlitGeneric_DX6\""));

    // Vertex colour alone, or nothing at all, still draws one untextured pass.
    auto coloured = Make("UnlitGeneric_DX6", [](Setter& s) {
        s["$envmap"]->SetStringValue("env");
        s.Flags(MATERIAL_VAR_VERTEXCOLOR);
    });
    EXPECT_EQ(coloured->record.combinations[0].passCount, 1);
    // EnableTexture is in the filter to show that it is missing: the pass uses no texture although
    // $envmap is set.
    EXPECT_EQ(Passes(*coloured, {"DrawFlags", "EnableTexture"})[0], (Calls{"DrawFlags(5)"}));
    EXPECT_EQ(Make("UnlitGeneric_DX6")->record.combinations[0].passCount, 1);
}

TEST_F(EffectShaderTest, UnlitGenericPass) {
    Texture("base");
    auto m = Make("UnlitGeneric_DX6", [](Setter& s) {
        s["$basetexture"]->SetStringValue("base");
        s["$color"]->SetVecValue3(1.0f, 0.5f, 0.25f);
        s.Flags(MATERIAL_VAR_ADDITIVE);
    });
    // Element 0 comes from the first combination, which has no colour modulation, hence the
    // constant colour is off even though $color is not white. The additive flag is what leads to
    // BlendFunc(1, 1).
    EXPECT_EQ(Passes(*m, {"EnableConstantColor", "EnableBlending", "BlendFunc", "EnableTexture", "DrawFlags"})[0],
              (Calls{"EnableConstantColor(false)", "EnableBlending(true)", "BlendFunc(1, 1)", "EnableTexture(0, true)",
                     "DrawFlags(17)"}));
    // The colour-modulated combination asks for the constant colour.
    EXPECT_EQ(Filter(shadow.calls, {"EnableConstantColor"}).at(1), "EnableConstantColor(true)");
    EXPECT_EQ(Filter(shadow.calls, {"SetStageScale"}).at(0), "SetStageScale(1, 1)");
    constants.sceneFogMode = 1;
    DrawMaterial(*m);
    // Fog is black here for the same reason as with the additive sprite.
    EXPECT_EQ(constants.CallsNamed({"MatrixMode", "FogMode", "FogColor3ub"}),
              (Calls{"MatrixMode(2)", "FogMode(1)", "FogColor3ub(0, 0, 0)"}));
}

// Only the value 1 turns additive blending off. A value of 2 leaves it on, just like 0 or an
// undefined variable, so the parameter must not be read as a plain true or false.
TEST_F(EffectShaderTest, EffectGenericIsAdditiveUnlessNoAdditiveIsOne) {
    struct Case {
        int noAdditive;  // -1: undefined
        bool additive;
    } cases[] = {{-1, true}, {0, true}, {2, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noAdditive);
        auto m = Make("EffectGeneric_DX7", [&](Setter& s) {
            s["$basetexture"]->SetStringValue("effect");
            if (c.noAdditive >= 0) {
                s["$noadditive"]->SetIntValue(c.noAdditive);
            }
        });
        EXPECT_EQ((m->Flags() & MATERIAL_VAR_ADDITIVE) != 0, c.additive);
        // Without the additive flag a single EnableBlending(false) is expected and no BlendFunc at
        // all.
        EXPECT_EQ(Passes(*m, {"EnableBlending", "BlendFunc"})[0],
                  (c.additive ? Calls{"EnableBlending(true)", "BlendFunc(1, 1)"} : Calls{"EnableBlending(false)"}));
    }
    // Without a base texture there is nothing to draw.
    EXPECT_FALSE(Make("EffectGeneric_DX7")->recorded);
    // A valid depth buffer keeps depth writes on.
    auto depth = Make("EffectGeneric_DX7", [](Setter& s) {
        s["$basetexture"]->SetStringValue("effect");
        s["$validzbuffer"]->SetIntValue(1);
    });
    // Depth writes are first turned off, then on again for the valid buffer. The later call
    // decides the recorded state, so the order matters.
    EXPECT_EQ(Passes(*depth, {"EnableDepthWrites"})[0], (Calls{"EnableDepthWrites(false)", "EnableDepthWrites(true)"}));
}

TEST_F(EffectShaderTest, WireframeState) {
    const std::initializer_list<const char*> names = {"PolyMode", "EnableDepthWrites", "EnableDepthTest",
                                                      "EnablePolyOffset", "DrawFlags"};
    auto lines = Make("Wireframe");
    // Depth writes are set twice: off together with the depth test, then on, so the lines end up
    // writing depth without testing it. No EnablePolyOffset call is expected while $polyoffset
    // keeps its default of 0.
    EXPECT_EQ(Passes(*lines, names)[0], (Calls{"PolyMode(2, 1)", "EnableDepthWrites(false)", "EnableDepthTest(false)",
                                               "EnableDepthWrites(true)", "DrawFlags(1)"}));
    const int flags = MATERIAL_VAR_NO_FULLBRIGHT | MATERIAL_VAR_NOFOG | MATERIAL_VAR_MODEL | MATERIAL_VAR_SOFTWARESKIN;
    // The test sets none of these four flags, so the shader itself has to add them.
    EXPECT_EQ(lines->Flags() & flags, flags);

    auto filled = Make("Wireframe_fill", [](Setter& s) {
        s["$polyoffset"]->SetIntValue(1);
        s.Flags(MATERIAL_VAR_VERTEXALPHA);
    });
    // Compared with the lines, the second PolyMode argument is 2, depth writes stay off and the
    // draw flags gain 4. The poly offset is switched on after DrawFlags, as the last of the
    // filtered calls.
    EXPECT_EQ(Passes(*filled, names)[0], (Calls{"PolyMode(2, 2)", "EnableDepthWrites(false)",
                                                "EnableDepthTest(false)", "EnableDepthWrites(false)", "DrawFlags(5)",
                                                "EnablePolyOffset(true)"}));
    DrawMaterial(*lines);
    EXPECT_EQ(constants.CountOf("Color4fv"), 1u);
}

TEST_F(EffectShaderTest, ShadowShaders) {
    auto shadowMaterial = Make("Shadow_DX6", [](Setter& s) { s["$basetexture"]->SetStringValue("shadow"); });
    EXPECT_EQ(Passes(*shadowMaterial, {"EnableBlending", "BlendFunc", "EnableDepthWrites", "DrawFlags"})[0],
              (Calls{"EnableBlending(true)", "BlendFunc(2, 0)", "EnableDepthWrites(false)", "DrawFlags(17)"}));

    auto build = Make("ShadowBuild_DX6", [](Setter& s) {
        s["$color"]->SetVecValue3(0.25f, 0.5f, 0.75f);
        s["$alpha"]->SetFloatValue(0.5f);
    });
    EXPECT_TRUE(build->Flags() & MATERIAL_VAR_SOFTWARESKIN);
    // The pass only records that colour and alpha come from the constant; the values set above are
    // not checked here.
    EXPECT_EQ(Passes(*build, {"EnableConstantColor", "EnableAlphaFromConstant", "EnableDepthTest", "DrawFlags"})[0],
              (Calls{"EnableConstantColor(true)", "EnableAlphaFromConstant(true)", "EnableDepthTest(false)",
                     "DrawFlags(1)"}));
}

TEST_F(EffectShaderTest, ScreenEffectPasses) {
    // Both are needed before Make: without pixel shaders or at a lower level Bloom would resolve
    // to Wireframe, as the first test shows, and no Bloom pass would be recorded.
    hardware.supportsPixelShaders = true;
    hardware.getDXSupportLevel = 90;
    auto bloom = Make("Bloom", [](Setter& s) {
        s["$fbtexture"]->SetStringValue("frame");
        s["$blurtexture"]->SetStringValue("blur");
    });
    EXPECT_EQ(textures.lookups, (std::vector<std::string>{"frame", "blur"}));
    // The expected calls stand in the order they are recorded, not in that of the filter:
    // textures, vertex format, pixel shader, then vertex shader.
    EXPECT_EQ(Passes(*bloom, {"VertexShaderVertexFormat", "SetVertexShader", "SetPixelShader", "EnableTexture"})[0],
              (Calls{"EnableTexture(0, true)", "EnableTexture(1, true)", "VertexShaderVertexFormat(1, 1, null, 0, 0)",
                     "SetPixelShader(Bloom_ps20, 0)", "SetVertexShader(ScreenSpaceEffect_VS20, 0)"}));

    auto downsample = Make("Downsample", [](Setter& s) { s["$fbtexture"]->SetStringValue("frame"); });
    EXPECT_EQ(Passes(*downsample, {"EnableDepthWrites", "EnableAlphaWrites", "SetVertexShader", "SetPixelShader"})[0],
              (Calls{"EnableDepthWrites(false)", "EnableAlphaWrites(true)", "SetVertexShader(Downsample_vs20, 0)",
                     "SetPixelShader(Downsample_ps20, 0)"}));
    // The size is set after the material is made and before it is drawn, because the constants
    // below are computed in the draw. Width and height differ, so a mix-up of the two axes would
    // show.
    constants.backBufferWidth = 640;
    constants.backBufferHeight = 400;
    DrawMaterial(*downsample);
    using Row = std::array<float, 4>;
    // Registers 90 to 93 hold the four diagonal offsets of one back-buffer pixel, x first: 1 / 640
    // = 0.0015625 and 1 / 400 = 0.0025. The signs run (-, -), (-, +), (+, -), (+, +). Floats are
    // compared exactly, so the expected values are divided in single precision too.
    EXPECT_EQ(constants.vertexConstants[90], (Row{-1 / 640.0f, -1 / 400.0f, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[91], (Row{-1 / 640.0f, 1 / 400.0f, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[92], (Row{1 / 640.0f, -1 / 400.0f, 0, 0}));
    EXPECT_EQ(constants.vertexConstants[93], (Row{1 / 640.0f, 1 / 400.0f, 0, 0}));
    // 0.0625 is 1 / 16, which a float holds exactly.
    EXPECT_EQ(constants.pixelConstants[0], (Row{0.0625f, 0, 0, 0}));
}

}  // namespace
