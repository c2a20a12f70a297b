// The shader base class and library: parameter tables, registration, modulation and alpha, translucency and the two
// blending rules, the fixed-function texture matrices, the draw context routed to the pass helper, and what the
// snapshot phase records on the shadow state.
#include "shaderlib.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_hardwareconfig.h"
#include "fakes/recording_shaderapi.h"
#include "fakes/recording_shadowstate.h"
#include "ishaderdriver.h"
#include "materialshader.h"
#include "materialvar.h"
#include "matsys_globals.h"
#include "stub_objects.h"

namespace {

// Both records start with index 0. The real number is written once the list is used by a shader,
// and the first test below reads it back.
ShaderParamInfo g_FbTexture = {"$FBTEXTURE", "frame buffer", SHADER_PARAM_TYPE_TEXTURE, "", 0};
ShaderParamInfo g_BlurTexture = {"$BLURTEXTURE", "blur", SHADER_PARAM_TYPE_TEXTURE, "", 0};

// This helper stands at the end of a shader's pass. It turns the calls into text, so a test can
// compare a whole sequence with one vector.
class RecordingPassHelper : public IShaderPassHelper, public CallRecord {
public:
    void BindTexture(int stage, ITexture* texture, int frame) override { Record("BindTexture", stage, texture, frame); }
    void TakeSnapshot() override { Record("TakeSnapshot"); }
    void DrawPass() override { Record("DrawPass"); }
    // A constant yes without a record entry: asking for the device must not disturb the sequences
    // under test.
    bool IsDeviceReady() override { return true; }
};

// A shader of two passes, each ending in Draw, that binds its base texture with its frame in the draw phase.
class TwoPassShader : public CMaterialShader {
public:
    // Constructing a CMaterialShader enters it in the shader library, which the registration test
    // relies on.
    explicit TwoPassShader(CShaderParamList& list) : CMaterialShader(list) {}
    const char* GetName() override { return "TwoPass"; }
    using CMaterialShader::Blending;
    using CMaterialShader::m_Modulation;
    using CMaterialShader::m_Params;

protected:
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override {}
    void OnDrawElements(IMaterialVariable**, IShadowState*, IShaderAPI* dynamic) override {
        seenMeshBuilder = m_MeshBuilder;
        for (int pass = 0; pass < 2; ++pass) {
            // In the snapshot phase the dynamic API is null and there is no device state to bind
            // to, so the texture is bound only in the draw phase.
            if (dynamic) {
                BindTexture(0, BASETEXTURE, FRAME);
            }
            // Draw closes a pass in both phases: the pass helper is asked for a snapshot in the
            // first and for drawing in the second.
            Draw();
        }
    }

public:
    CMeshBuilder* seenMeshBuilder = nullptr;
};

// The flag keeps the two records from being added again on a second call, which would give the
// shader duplicate parameters and move their numbers.
CShaderParamList& BloomLikeList() {
    static CShaderParamList list;
    static bool filled = false;
    if (!filled) {
        list.Add(&g_FbTexture);
        list.Add(&g_BlurTexture);
        filled = true;
    }
    return list;
}

// Standard parameters as a material would have them after loading.
struct Params {
    // This vector owns the variables, while the array beside it holds borrowed pointers in the
    // form the shader interface takes. Growth of the vector does not move the variables
    // themselves.
    std::vector<std::unique_ptr<CMaterialVar>> vars;
    std::vector<IMaterialVariable*> array;
    Params() {
        for (int i = 0; i < NUM_STANDARD_SHADER_PARAMS; ++i) {
            vars.emplace_back(new CMaterialVar(nullptr, StandardShaderParam(i).name));
            array.push_back(vars.back().get());
        }
        // The values are neutral: no flags, white and opaque, so a test has modulation or blending
        // only where it asks for it. The base texture stays undefined.
        vars[FLAGS]->SetIntValue(0);
        vars[COLOR]->SetVecValue3(1, 1, 1);
        vars[ALPHA]->SetFloatValue(1.0f);
        vars[FRAME]->SetIntValue(0);
    }
    IMaterialVariable** Get() { return array.data(); }
    // Indexing reaches the standard parameters in vars. Pointers appended to the array by a test
    // have to be read through the array.
    CMaterialVar& operator[](int i) { return *vars[i]; }
};

TEST(ShaderLib, ParameterTablesAnswerByIndex) {
    TwoPassShader shader(BloomLikeList());
    // Nine standard parameters come first and the two from the list follow, so the shader's own
    // begin at 9.
    EXPECT_EQ(shader.GetNumParams(), 11);
    EXPECT_STREQ(shader.GetParamName(8), "$basetexturetransform");
    EXPECT_STREQ(shader.GetParamDefault(8), "center .5 .5 scale 1 1 rotate 0 translate 0 0");
    EXPECT_STREQ(shader.GetParamName(9), "$FBTEXTURE");
    EXPECT_STREQ(shader.GetParamName(10), "$BLURTEXTURE");
    // The index in the record itself is updated to the number in the full table, 9 + 1 = 10, so a
    // shader can use its record to address the parameter.
    EXPECT_EQ(g_BlurTexture.index, 10);
    EXPECT_STREQ(shader.GetParamHelp(6), "Base Texture (albedo)");
    EXPECT_STREQ(shader.GetParamHelp(3), "flags2_defined");
    EXPECT_EQ(shader.GetParamType(4), SHADER_PARAM_TYPE_COLOR);
    EXPECT_EQ(shader.GetParamType(5), SHADER_PARAM_TYPE_FLOAT);
    // Eleven is one past the end. Both this and a negative number give null rather than a read
    // outside the tables.
    EXPECT_EQ(shader.GetParamName(11), nullptr);
    EXPECT_EQ(shader.GetParamName(-1), nullptr);
    EXPECT_EQ(shader.GetFlags(), 0);
    EXPECT_EQ(shader.GetFallbackShader(nullptr), nullptr);
    EXPECT_FALSE(shader.QueryParams(nullptr));
}

TEST(ShaderLib, RegistersShadersAndProgramsInOrder) {
    IShaderLibrary* library = GetShaderLibraryObject();
    // The library is global and already holds shaders from other objects, so the test counts from
    // what it finds instead of from zero.
    int before = library->GetShaderCount();
    CShaderParamList empty;
    TwoPassShader first(empty);
    TwoPassShader second(empty);
    // Construction alone registers a shader, in the order of construction. Sharing one parameter
    // list does not merge the two.
    ASSERT_EQ(library->GetShaderCount(), before + 2);
    EXPECT_EQ(library->GetShader(before), &first);
    EXPECT_EQ(library->GetShader(before + 1), &second);
    EXPECT_EQ(library->GetShader(before + 2), nullptr);

    // The library hands back the very addresses it was given, so the records are static and remain
    // valid after this test.
    static const ShaderProgramRecord vs = {1, 1, nullptr, 64, 0, "vs"};
    static const ShaderProgramRecord ps = {1, 1, nullptr, 64, 0, "ps"};
    // Other code in the program may have added records, hence the remembered counts for both
    // lists.
    int vsBefore = library->GetProgramList(0)->GetCount();
    int psBefore = library->GetProgramList(1)->GetCount();
    GetShaderLibrary()->AddShaderProgram(0, &vs);
    GetShaderLibrary()->AddShaderProgram(1, &ps);
    GetShaderLibrary()->AddShaderProgram(2, &ps);  // no such list: ignored
    GetShaderLibrary()->AddShaderProgram(-1, &ps);
    EXPECT_EQ(library->GetProgramListCount(), 2);
    EXPECT_EQ(library->GetProgramList(2), nullptr);
    EXPECT_EQ(library->GetProgramList(0)->GetType(), 0);
    EXPECT_EQ(library->GetProgramList(1)->GetType(), 1);
    EXPECT_EQ(library->GetProgramList(0)->GetRecord(vsBefore), &vs);
    // One more than before, although three calls used this record: those with type 2 and -1 stored
    // nothing.
    EXPECT_EQ(library->GetProgramList(1)->GetCount(), psBefore + 1);
    // A position past the end answers null, as the shader list does.
    EXPECT_EQ(library->GetProgramList(1)->GetRecord(psBefore + 1), nullptr);
}

TEST(ShaderLib, ConnectNeedsItsThreeObjectsAndDisconnectKeepsRegistrations) {
    IShaderLibrary* library = GetShaderLibraryObject();
    // The global state is copied whole, because the test replaces two of its pointers with objects
    // on its own stack.
    MaterialSystemGlobals saved = MatSysGlobals();
    MatSysGlobals().hardwareConfig = nullptr;
    MatSysGlobals().passHelper = nullptr;
    EXPECT_FALSE(library->Connect());

    FakeHardwareConfig hardware;
    RecordingPassHelper helper;
    MatSysGlobals().hardwareConfig = &hardware;
    // The hardware configuration alone is not sufficient; the pass helper must be present as well
    // before the connection succeeds.
    EXPECT_FALSE(library->Connect());
    MatSysGlobals().passHelper = &helper;
    EXPECT_TRUE(library->Connect());
    // Connecting copies the pointers into the library's own context, which is where the shaders
    // look for them.
    EXPECT_EQ(ShaderContext().hardwareConfig, &hardware);
    EXPECT_EQ(ShaderContext().config, &MatSysGlobals().config);

    int count = library->GetShaderCount();
    library->Disconnect();
    // Disconnecting clears the context, so a shader cannot reach a helper that has gone, while the
    // list of shaders is kept.
    EXPECT_EQ(ShaderContext().passHelper, nullptr);
    // A shader driver started again after a shutdown still finds every shader.
    EXPECT_EQ(GetShaderLibraryObject()->GetShaderCount(), count);
    MatSysGlobals() = saved;
}

// The result is a bit set: 1 for a colour that is not white, 2 for an alpha below 1. Values are
// clamped to the range 0 to 1 before the test, so alpha -2 with green 0.9 gives alpha 0 and flags
// 1 + 2 = 3, while a colour of 2 counts as white.
TEST(ShaderLib, AlphaAndModulationFlags) {
    struct Case {
        float alpha;
        bool noAlphaMod;
        float color[3];
        float gotAlpha;
        int flags;
    } cases[] = {
        {1.0f, false, {1, 1, 1}, 1.0f, 0},
        {1.5f, false, {1, 1, 1}, 1.0f, 0},  // clamped: no alpha modulation
        {0.5f, false, {1, 1, 1}, 0.5f, 2},
        {0.5f, true, {1, 1, 1}, 1.0f, 0},  // "$noalphamod": any alpha counts as 1
        {-2.0f, false, {1, 0.9f, 1}, 0.0f, 3},
        {1.0f, false, {2, 2, 2}, 1.0f, 0},
    };
    CShaderParamList empty;
    TwoPassShader shader(empty);
    // Fresh parameters are made for each row, so a flag or colour cannot carry over into the next.
    for (const Case& c : cases) {
        Params p;
        p[ALPHA].SetFloatValue(c.alpha);
        p[FLAGS].SetIntValue(c.noAlphaMod ? MATERIAL_VAR_NOALPHAMOD : 0);
        p[COLOR].SetVecValue3(c.color[0], c.color[1], c.color[2]);
        EXPECT_FLOAT_EQ(CMaterialShader::GetAlpha(p.Get()), c.gotAlpha);
        EXPECT_EQ(shader.ComputeModulationFlags(p.Get()), c.flags);
    }
    // A float colour counts for all three components.
    Params p;
    p[COLOR].SetFloatValue(0.5f);
    EXPECT_EQ(shader.ComputeModulationFlags(p.Get()), 1);
    // Without parameters the material counts as opaque; the function may be called before there
    // are any.
    EXPECT_EQ(CMaterialShader::GetAlpha(nullptr), 1.0f);
}

TEST(ShaderLib, BlendingFollowsTranslucencyFlagsAndModulation) {
    // The second argument decides whether the stub reports itself as translucent, which is the
    // property the blending rules ask for.
    StubTexture withAlpha("alpha", true);
    StubTexture solid("solid", false);
    // In these rows depth writes are the reverse of blending. The factors are 4 and 5 for ordinary
    // translucency, 1 and 1 for an additive surface without alpha, and 4 and 1 for an additive one
    // with alpha.
    struct Case {
        const char* label;
        ITexture* texture;
        int flags;
        int modulation;
        ShaderBlendingState expected;
    } cases[] = {
        {"solid texture", &solid, 0, 0, {false, 0, 0, true}},
        // A base texture with alpha is translucent only with "$translucent" or "$alphatest".
        {"alpha texture, no flag", &withAlpha, 0, 0, {false, 0, 0, true}},
        {"alpha texture, translucent", &withAlpha, MATERIAL_VAR_TRANSLUCENT, 0, {true, 4, 5, false}},
        {"alpha tested stays opaque", &withAlpha, MATERIAL_VAR_ALPHATEST, 0, {false, 0, 0, true}},
        {"opaque texture flag",
         &withAlpha,
         MATERIAL_VAR_TRANSLUCENT | MATERIAL_VAR_OPAQUETEXTURE,
         0,
         {false, 0, 0, true}},
        {"self-illuminated", &withAlpha, MATERIAL_VAR_TRANSLUCENT | MATERIAL_VAR_SELFILLUM, 0, {false, 0, 0, true}},
        {"vertex alpha", &solid, MATERIAL_VAR_VERTEXALPHA, 0, {true, 4, 5, false}},
        {"alpha modulated", &solid, 0, 2, {true, 4, 5, false}},
        {"colour modulated only", &solid, 0, 1, {false, 0, 0, true}},
        {"additive opaque", &solid, MATERIAL_VAR_ADDITIVE, 0, {true, 1, 1, false}},
        {"additive translucent", &withAlpha, MATERIAL_VAR_ADDITIVE | MATERIAL_VAR_TRANSLUCENT, 0, {true, 4, 1, false}},
    };
    CShaderParamList empty;
    TwoPassShader shader(empty);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Params p;
        p[FLAGS].SetIntValue(c.flags);
        p[BASETEXTURE].SetTextureValue(c.texture);
        // Blending reads the shader's members, which DrawElements fills during a normal draw.
        // Calling it directly means setting them by hand.
        shader.m_Params = p.Get();
        shader.m_Modulation = c.modulation;
        ShaderBlendingState got = shader.Blending(BASETEXTURE, true);
        EXPECT_EQ(got.blending, c.expected.blending);
        // The factors have no effect while blending is off, so they are not part of the contract
        // in that case.
        if (got.blending) {
            EXPECT_EQ(got.srcFactor, c.expected.srcFactor);
            EXPECT_EQ(got.dstFactor, c.expected.dstFactor);
        }
        EXPECT_EQ(got.depthWrites, c.expected.depthWrites);
        // The parameters die at the end of this round, so the shader must not go on holding a
        // pointer to them.
        shader.m_Params = nullptr;
    }
    // Not the base texture: the texture's own translucency decides.
    Params p;
    p[BASETEXTURE].SetTextureValue(&withAlpha);
    shader.m_Params = p.Get();
    // The material has no flags here. Under the base texture rule the same texture would count as
    // opaque, but with false its own alpha is enough.
    EXPECT_TRUE(shader.Blending(BASETEXTURE, false).blending);
    // Parameter -1 means that no texture is given, so nothing makes the surface translucent.
    EXPECT_FALSE(shader.Blending(-1, false).blending);
    shader.m_Params = nullptr;
}

TEST(ShaderLib, TextureMatrices) {
    CMaterialVar scale(nullptr, "$scale");
    scale.SetVecValue2(2, 3);
    VMatrix s = CMaterialShader::TextureScaleMatrix(&scale);
    EXPECT_EQ(s.m[0][0], 2.0f);
    EXPECT_EQ(s.m[1][1], 3.0f);
    EXPECT_EQ(s.m[2][2], 1.0f);
    // A zero scale is replaced by 1. Taken as it stands, it would squeeze the texture to a single
    // point.
    scale.SetVecValue2(0, 0);
    EXPECT_EQ(CMaterialShader::TextureScaleMatrix(&scale).m[0][0], 1.0f);

    VMatrix m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Each element spells its own position, row times ten plus column, so an expected
            // value shows where it came from: 31 is row 3, column 1.
            m.m[r][c] = static_cast<float>(10 * r + c);
        }
    }
    CMaterialVar transform(nullptr, "$transform");
    transform.SetMatrixValue(m);
    VMatrix t = CMaterialShader::TextureTransformMatrix(&transform);
    // The result is the transpose with index 2 left out of the source. Element [0][2] is therefore
    // 30, taken from m[3][0], and the translation column 3 of the source lands in row 2 as 3 and
    // 13.
    const float expected[4][4] = {{0, 10, 30, 0}, {1, 11, 31, 0}, {3, 13, 33, 0}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(t.m[r][c], expected[r][c]) << r << "," << c;
        }
    }
    // Scaling multiplies row 0 by the first component and row 1 by the second: 10 * 2 = 20 and 31
    // * 4 = 124. The translation row stays as it is, so 13 is unchanged.
    scale.SetVecValue2(2, 4);
    VMatrix st = CMaterialShader::TextureScaledTransformMatrix(&transform, &scale);
    EXPECT_EQ(st.m[0][1], 20.0f);
    EXPECT_EQ(st.m[1][2], 124.0f);
    EXPECT_EQ(st.m[2][1], 13.0f);
    scale.SetFloatValue(3);
    // A single number scales both directions: element [1][0] is 1 without a scale and 1 * 3 = 3
    // with it.
    EXPECT_EQ(CMaterialShader::TextureScaledTransformMatrix(&transform, &scale).m[1][0], 3.0f);
    scale.SetUndefined();
    // An undefined scale counts as 1, so the element keeps its unscaled value 11.
    EXPECT_EQ(CMaterialShader::TextureScaledTransformMatrix(&transform, &scale).m[1][1], 11.0f);
    // Without a matrix: the scale form, or identity.
    CMaterialVar notMatrix(nullptr, "$x");
    notMatrix.SetFloatValue(5);
    scale.SetVecValue2(2, 2);
    EXPECT_EQ(CMaterialShader::TextureScaledTransformMatrix(&notMatrix, &scale).m[0][0], 2.0f);
    EXPECT_EQ(CMaterialShader::TextureTransformMatrix(&notMatrix).m[0][0], 1.0f);
}

// The phase follows from which interface is passed: a shadow state records snapshots, a dynamic
// API draws. The same shader code runs both times.
TEST(ShaderLib, DrawPhasesRouteToThePassHelperAndClearTheContext) {
    RecordingPassHelper helper;
    RecordingShaderAPI api;
    StubTexture base("base");
    // Shaders reach the helper through the library's global context, so it has to be in place
    // before the first pass ends.
    ShaderContext().passHelper = &helper;
    CShaderParamList empty;
    TwoPassShader shader(empty);
    Params p;
    p[BASETEXTURE].SetTextureValue(&base);
    p[FRAME].SetIntValue(2);

    RecordingShadowState shadow;
    shader.DrawElements(p.Get(), 3, &shadow, nullptr);
    // One snapshot for each of the two passes and no bind, because the dynamic API was null.
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"TakeSnapshot()", "TakeSnapshot()"}));
    // The defaults are set once before the shader's own code and not again between its passes, so
    // a second pass starts from the state the first one left.
    EXPECT_EQ(shadow.calls, (std::vector<std::string>{"SetDefaultState()"}));
    helper.ClearCalls();
    shader.DrawElements(p.Get(), 0, nullptr, &api);
    // The cast gives the pointer the type the helper receives. The text is then made from the same
    // interface pointer that was recorded.
    std::string bind = "BindTexture(0, " + CallRecord::Text(static_cast<ITexture*>(&base)) + ", 2)";
    EXPECT_EQ(helper.calls, (std::vector<std::string>{bind, "DrawPass()", bind, "DrawPass()"}));
    // The mesh builder is fetched once for the whole draw and shared by both passes.
    EXPECT_EQ(api.CountOf("GetMeshBuilder"), 1u);
    // The context is cleared after the draw. A helper called outside DrawElements finds no
    // parameters instead of stale ones.
    EXPECT_EQ(shader.m_Params, nullptr);
    EXPECT_EQ(shader.m_Modulation, 0);
    // The helper is a local object and the context is not, so the pointer is removed before the
    // test ends.
    ShaderContext().passHelper = nullptr;
}

// A shader whose draw phase runs the dynamic helpers.
class HelperShader : public CMaterialShader {
public:
    explicit HelperShader(CShaderParamList& list) : CMaterialShader(list) {}
    const char* GetName() override { return "Helper"; }

protected:
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override {}
    // There is no Draw call at the end, so this shader needs no pass helper; the test that uses it
    // sets just the configuration.
    void OnDrawElements(IMaterialVariable**, IShadowState*, IShaderAPI*) override {
        SetModulationDynamicState();
        DefaultFog();
        // The -1 stands for no scale parameter, so the transform is loaded unscaled.
        SetFixedFunctionTextureScaledTransform(3, BASETEXTURETRANSFORM, -1);
        SetAmbientCubeTextureMatrix();
        ComputeModulationColor(modulationColor);
    }

public:
    float modulationColor[4] = {};
};

class ValueShaderAPI : public RecordingShaderAPI {
public:
    // The call record has only the names of the calls that take pointers, so the values are kept
    // here. A later call overwrites them, which means a test sees the last matrix loaded.
    float color[4] = {};
    float matrix[16] = {};
    void Color4fv(const float* rgba) override {
        // The four values are copied because the pointer belongs to the caller and may refer to a
        // temporary.
        std::copy(rgba, rgba + 4, color);
        Record("Color4fv");
    }
    void LoadMatrix(const float* m) override {
        std::copy(m, m + 16, matrix);
        Record("LoadMatrix");
    }
    // A fixed fog mode and colour make it possible to tell the scene's fog from the black fog of
    // additive surfaces.
    int GetSceneFogMode() override { return 1; }
    void GetSceneFogColor(unsigned char* rgb) override {
        rgb[0] = 10;
        rgb[1] = 20;
        rgb[2] = 30;
    }
};

TEST(ShaderLib, DynamicHelpersSendColourFogAndMatrices) {
    ValueShaderAPI api;
    MaterialSystemConfig config;
    // Diffuse light is switched off to separate two results: the colour sent to the device ignores
    // the switch, while the computed modulation colour becomes black.
    config.drawDiffuse = false;
    ShaderContext().config = &config;
    CShaderParamList empty;
    HelperShader shader(empty);
    Params p;
    // Two components lie outside the range on purpose. What reaches the device is clamped: 2
    // becomes 1 and -1 becomes 0.
    p[COLOR].SetVecValue3(2.0f, 0.5f, -1.0f);
    p[ALPHA].SetFloatValue(0.25f);
    VMatrix t = IdentityVMatrix();
    t.m[0][3] = 0.5f;  // a translation
    p[BASETEXTURETRANSFORM].SetMatrixValue(t);

    shader.DrawElements(p.Get(), 0, nullptr, &api);
    EXPECT_EQ(std::vector<float>(api.color, api.color + 4), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.25f}));
    // Not additive: the scene fog mode and colour.
    EXPECT_EQ(api.CallsNamed({"FogMode", "FogColor3ubv", "FogColor3ub"}).size(), 2u);
    // The scene colour is sent through the pointer form, and the constant black of additive
    // materials through the form with three numbers; the names in the record show which rule was
    // applied.
    EXPECT_EQ(api.CountOf("FogColor3ubv"), 1u);
    // Index 8 is row 2, column 0 of the sixteen values, matching the layout of the texture matrix
    // test.
    EXPECT_EQ(api.matrix[8], 0.5f);  // the translation moves to the third row
    EXPECT_EQ(
        api.CallsNamed({"BindInternalTexture", "MatrixMode", "LoadCameraToWorld"}),
        (std::vector<std::string>{"MatrixMode(3)", "BindInternalTexture()", "MatrixMode(2)", "LoadCameraToWorld()"}));
    // The diffuse switch off blackens the modulation colour, not its alpha.
    EXPECT_EQ(std::vector<float>(shader.modulationColor, shader.modulationColor + 4),
              (std::vector<float>{0, 0, 0, 0.25f}));

    api.ClearCalls();
    p[FLAGS].SetIntValue(MATERIAL_VAR_ADDITIVE);
    shader.DrawElements(p.Get(), 0, nullptr, &api);
    // Additive light must fade to nothing with distance. Fog in the scene's colour would be added
    // on top of what is already drawn, so black is used.
    EXPECT_EQ(api.CallsNamed({"FogMode", "FogColor3ub"}),
              (std::vector<std::string>{"FogMode(1)", "FogColor3ub(0, 0, 0)"}));
    api.ClearCalls();
    p[FLAGS].SetIntValue(MATERIAL_VAR_ADDITIVE | MATERIAL_VAR_NOFOG);
    shader.DrawElements(p.Get(), 0, nullptr, &api);
    // The no-fog flag comes before the additive rule: fog is switched off and no colour is sent.
    EXPECT_EQ(api.CallsNamed({"FogMode", "FogColor3ub"}), (std::vector<std::string>{"FogMode(0)"}));
    ShaderContext().config = nullptr;
}

// A shader that runs one snapshot helper, chosen by the test, and ends its pass.
class ShadowShader : public CMaterialShader {
public:
    explicit ShadowShader(CShaderParamList& list) : CMaterialShader(list) {}
    const char* GetName() override { return "ShadowTest"; }
    // The helpers are protected in the base class. The using-declarations below open them up, so a
    // test can pass in a small function that calls one on this shader.
    std::function<void(ShadowShader&)> pass;
    using CMaterialShader::DrawFixedFunctionEnvmapPass;
    using CMaterialShader::EnableAlphaBlending;
    using CMaterialShader::SetBlendingShadowState;
    using CMaterialShader::SetConstantColorShadowState;
    using CMaterialShader::SetDefaultBlendingShadowState;

protected:
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override {}
    void OnDrawElements(IMaterialVariable**, IShadowState*, IShaderAPI*) override {
        // The function is empty unless a test sets it; calling an empty std::function would throw.
        if (pass) {
            pass(*this);
        }
        // The closing Draw makes this a complete pass and also triggers whatever the base class
        // adds at the end of one.
        Draw();
    }
};

class ShaderShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShaderContext().passHelper = &m_Helper;
        ShaderContext().hardwareConfig = &m_Hardware;
        ShaderContext().config = &m_Config;
    }
    // The whole context is replaced, because its pointers refer to members of this fixture that
    // are about to be destroyed.
    void TearDown() override { ShaderContext() = ShaderLibraryContext(); }

    // The shadow-state calls of one snapshot phase, SetDefaultState left out.
    std::vector<std::string> Snapshot(int modulation = 0) {
        m_Shadow.ClearCalls();
        // Leaving out the dynamic API selects the snapshot phase; the modulation value is handed
        // through to the shader unchanged.
        m_Shader.DrawElements(m_Params.Get(), modulation, &m_Shadow, nullptr);
        std::vector<std::string> calls = m_Shadow.calls;
        EXPECT_FALSE(calls.empty());
        // The expectation above does not stop the test, so the check is needed before the first
        // element is read and removed.
        if (!calls.empty()) {
            EXPECT_EQ(calls.front(), "SetDefaultState()");
            calls.erase(calls.begin());
        }
        return calls;
    }

    RecordingPassHelper m_Helper;
    FakeHardwareConfig m_Hardware;
    MaterialSystemConfig m_Config;
    RecordingShadowState m_Shadow;
    // Members are constructed in the order of their declaration, so the list has to come before
    // the shader that takes it.
    CShaderParamList m_List;
    ShadowShader m_Shader{m_List};
    // The textures outlive the variables that hold references to them.
    StubTexture m_WithAlpha{"alpha", true};
    StubTexture m_Envmap{"envmap"};
    StubTexture m_Mask{"mask"};
    StubTexture m_Base{"base"};
    Params m_Params;
};

using Calls = std::vector<std::string>;

// No pass function is set, so the calls seen here come from the base class, which translates the
// material flags before the shader's own code runs.
TEST_F(ShaderShadowTest, InitialStateFollowsTheMaterialFlags) {
    // Vertex blending needs both the model flag and more than one blend matrix: four matrices
    // without the flag record nothing, and neither does the flag with one matrix.
    struct Case {
        int flags;
        int blendMatrices;
        Calls expected;
    } cases[] = {
        {0, 4, {}},
        {MATERIAL_VAR_IGNOREZ, 0, {"EnableDepthTest(false)", "EnableDepthWrites(false)"}},
        {MATERIAL_VAR_DECAL, 0, {"EnablePolyOffset(true)", "EnableDepthWrites(false)"}},
        {MATERIAL_VAR_MODEL, 2, {"EnableVertexBlend(true)"}},
        {MATERIAL_VAR_MODEL, 1, {}},  // one blend matrix is no blending
        {MATERIAL_VAR_NOCULL, 0, {"EnableCulling(false)"}},
        {MATERIAL_VAR_ZNEARER, 0, {"DepthFunc(1)"}},
        {MATERIAL_VAR_IGNOREZ | MATERIAL_VAR_NOCULL | MATERIAL_VAR_ZNEARER,
         0,
         {"EnableDepthTest(false)", "EnableDepthWrites(false)", "EnableCulling(false)", "DepthFunc(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        m_Hardware.maxBlendMatrices = c.blendMatrices;
        m_Params[FLAGS].SetIntValue(c.flags);
        // The comparison includes order. The combined row lists depth test, depth writes, culling
        // and depth comparison in the sequence in which they are set.
        EXPECT_EQ(Snapshot(), c.expected);
    }
    // The draw phase records nothing.
    m_Shadow.ClearCalls();
    RecordingShaderAPI api;
    m_Shader.DrawElements(m_Params.Get(), 0, nullptr, &api);
    EXPECT_TRUE(m_Shadow.calls.empty());
}

// Where the blending test above checks the computed answer, this one checks the calls it turns
// into. Depth writes are set explicitly in both directions, so a pass does not depend on what was
// set before.
TEST_F(ShaderShadowTest, BlendingRulesAreRecorded) {
    m_Params[BASETEXTURE].SetTextureValue(&m_WithAlpha);
    struct Case {
        const char* label;
        int flags;
        std::function<void(ShadowShader&)> pass;
        Calls expected;
    } cases[] = {
        {"default, opaque",
         0,
         [](ShadowShader& s) { s.SetDefaultBlendingShadowState(BASETEXTURE, true); },
         {"EnableBlending(false)", "EnableDepthWrites(true)"}},
        {"default, translucent",
         MATERIAL_VAR_TRANSLUCENT,
         [](ShadowShader& s) { s.SetDefaultBlendingShadowState(BASETEXTURE, true); },
         {"EnableBlending(true)", "BlendFunc(4, 5)", "EnableDepthWrites(false)"}},
        {"additive, opaque",
         MATERIAL_VAR_ADDITIVE,
         [](ShadowShader& s) { s.SetBlendingShadowState(BASETEXTURE, true); },
         {"EnableBlending(true)", "BlendFunc(1, 1)", "EnableDepthWrites(false)"}},
        {"additive, translucent",
         MATERIAL_VAR_ADDITIVE | MATERIAL_VAR_TRANSLUCENT,
         [](ShadowShader& s) { s.SetBlendingShadowState(BASETEXTURE, true); },
         {"EnableBlending(true)", "BlendFunc(4, 1)", "EnableDepthWrites(false)"}},
        {"alpha blending",
         0,
         [](ShadowShader& s) { s.EnableAlphaBlending(2, 0); },
         {"EnableBlending(true)", "BlendFunc(2, 0)", "EnableDepthWrites(false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_Params[FLAGS].SetIntValue(c.flags);
        // The pass is stored in the shader and runs inside Snapshot, once the parameters and
        // shadow state are in place.
        m_Shader.pass = c.pass;
        EXPECT_EQ(Snapshot(), c.expected);
    }
}

// Constant colour is needed for a given colour parameter or for any modulation, be it colour (1)
// or alpha (2). Otherwise it is switched off explicitly.
TEST_F(ShaderShadowTest, ConstantColourWhenGivenOrModulated) {
    struct Case {
        int colorParam;
        int modulation;
        bool expected;
    } cases[] = {{-1, 0, false}, {-1, 1, true}, {-1, 2, true}, {COLOR, 0, true}};
    for (const Case& c : cases) {
        // The row is captured by reference, which holds because Snapshot runs the function before
        // the loop moves on.
        m_Shader.pass = [&](ShadowShader& s) { s.SetConstantColorShadowState(c.colorParam); };
        EXPECT_EQ(Snapshot(c.modulation),
                  (Calls{std::string("EnableConstantColor(") + (c.expected ? "true" : "false") + ")"}));
    }
}

TEST_F(ShaderShadowTest, NoTransparencyMakesPassesOpaqueUnlessNoFullbright) {
    m_Config.noTransparency = true;
    m_Shader.pass = [](ShadowShader& s) { s.EnableAlphaBlending(4, 5); };
    const Calls blend = {"EnableBlending(true)", "BlendFunc(4, 5)", "EnableDepthWrites(false)"};
    Calls opaque = blend;
    // The override is appended at the end of the pass and does not suppress the earlier calls. It
    // works because the last setting wins, so it has to come after the shader's own state.
    opaque.insert(opaque.end(), {"EnableDepthWrites(true)", "EnableBlending(false)"});
    EXPECT_EQ(Snapshot(), opaque);
    // The override changes the state of the same pass; it does not add one.
    EXPECT_EQ(m_Helper.CountOf("TakeSnapshot"), 1u);
    // Materials exempt from the fullbright view are exempt here too, so their blending is left
    // alone.
    m_Params[FLAGS].SetIntValue(MATERIAL_VAR_NO_FULLBRIGHT);
    EXPECT_EQ(Snapshot(), blend);
    m_Config.noTransparency = false;
    m_Params[FLAGS].SetIntValue(0);
    EXPECT_EQ(Snapshot(), blend);
}

// The envmap pass with the parameters: 9 envmap, 10 envmap frame, 11 mask, 12 mask frame, 13 mask scale, 14 tint.
class EnvmapPassTest : public ShaderShadowTest {
protected:
    void SetUp() override {
        // The base set-up installs the context, without which the pass could not reach the helper
        // or the configuration.
        ShaderShadowTest::SetUp();
        for (const char* name :
             {"$envmap", "$envmapframe", "$envmapmask", "$envmapmaskframe", "$envmapmaskscale", "$envmaptint"}) {
            m_Extra.emplace_back(new CMaterialVar(nullptr, name));
            // Appending to the array after the nine standard entries gives the new variables the
            // numbers 9 to 14 used by the pass. Their order in the list of names is therefore
            // fixed.
            m_Params.array.push_back(m_Extra.back().get());
        }
        m_Params.array[9]->SetTextureValue(&m_Envmap);
        // The frames are all different, 3 for the envmap, 1 for the mask and 5 for the base
        // texture, so a recorded bind shows which frame parameter was read.
        m_Params.array[10]->SetIntValue(3);
        m_Params.array[12]->SetIntValue(1);
        m_Params.array[13]->SetVecValue2(2, 2);
        m_Params[BASETEXTURE].SetTextureValue(&m_Base);
        m_Params[FRAME].SetIntValue(5);
        // Capturing this means the tint is read when the pass runs, so a test can change m_Tint
        // after the set-up.
        m_Shader.pass = [this](ShadowShader& s) {
            s.DrawFixedFunctionEnvmapPass(9, 10, BASETEXTURE, 11, 12, FRAME, BASETEXTURETRANSFORM, 13, m_Tint);
        };
    }

    // This builds the text the recording helper produces for a bind, so expected and seen calls
    // compare as plain strings.
    std::string Bind(int stage, ITexture* texture, int frame) {
        return "BindTexture(" + std::to_string(stage) + ", " + CallRecord::Text(texture) + ", " +
               std::to_string(frame) + ")";
    }

    std::vector<std::unique_ptr<CMaterialVar>> m_Extra;
    // A test sets this to -1 to run the pass without a tint parameter.
    int m_Tint = 14;
};

// The modulation value 2 makes the alpha count, which gives the factors (4, 1) and takes alpha
// from the constant colour. With the mask undefined, stage 1 is left without a texture.
TEST_F(EnvmapPassTest, SnapshotWithoutMask) {
    const Calls expected = {// Additive and alpha-modulated: (source alpha, one).
                            "EnableBlending(true)",
                            "BlendFunc(4, 1)",
                            "EnableDepthWrites(false)",
                            "SetStageScale(0, 1)",
                            "SetStageScale(1, 1)",
                            "EnableDepthWrites(false)",
                            "EnableAlphaTest(false)",
                            "EnableTexture(0, true)",
                            "EnableTexGen(0, true)",
                            "TexGen(0, 3)",
                            "EnableAlphaCombine(true)",
                            "EnableConstantColor(true)",
                            "EnableAlphaFromConstant(true)",
                            "EnableAlphaFromVertex(false)",
                            "EnableTextureAlpha(0, true)",
                            "EnableTextureAlpha(1, false)",
                            "DrawFlags(3)",
                            "EnableCustomPixelPipe(false)",
                            "EnableAlphaCombine(false)"};
    EXPECT_EQ(Snapshot(2), expected);
    // The pass's own Draw and the shader's closing one.
    EXPECT_EQ(m_Helper.CountOf("TakeSnapshot"), 2u);
}

TEST_F(EnvmapPassTest, SnapshotWithMaskOrBaseAlphaMask) {
    // With a mask, stage 1 is enabled and the draw flags grow from 3 to 35, that is by 32. The
    // sphere flag changes the generated coordinates from TexGen(0, 3) to TexGen(0, 2).
    m_Params.array[11]->SetTextureValue(&m_Mask);
    m_Params[FLAGS].SetIntValue(MATERIAL_VAR_ENVMAPSPHERE | MATERIAL_VAR_VERTEXALPHA);
    // With neither tint nor modulation the constant colour must be off; alpha then comes from the
    // vertices, as the flag asks.
    m_Tint = -1;
    Calls calls = Snapshot();
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 3),
              (Calls{"EnableBlending(true)", "BlendFunc(4, 1)", "EnableDepthWrites(false)"}));
    // Entries 3 to 6 are the stage scales, the depth writes and the alpha test, which the test
    // without a mask already covers, so the comparison resumes at 7.
    EXPECT_EQ(Calls(calls.begin() + 7, calls.end()),
              (Calls{"EnableTexture(0, true)", "EnableTexGen(0, true)", "TexGen(0, 2)", "EnableTexture(1, true)",
                     "EnableAlphaCombine(true)", "EnableConstantColor(false)", "EnableAlphaFromConstant(false)",
                     "EnableAlphaFromVertex(true)", "EnableTextureAlpha(0, true)", "EnableTextureAlpha(1, true)",
                     "DrawFlags(35)", "EnableCustomPixelPipe(false)", "EnableAlphaCombine(false)"}));

    m_Params.array[11]->SetUndefined();
    // The base texture's alpha now serves as the mask. The ordinary combine is replaced by custom
    // stages, which are switched off again after the pass so that later passes do not inherit
    // them.
    m_Params[FLAGS].SetIntValue(MATERIAL_VAR_BASEALPHAENVMAPMASK);
    calls = Snapshot();
    EXPECT_EQ(Calls(calls.begin() + 10, calls.end()),
              (Calls{"EnableTexture(1, true)", "EnableCustomPixelPipe(true)", "CustomTextureStages(2)",
                     "CustomTextureOperation(0, 0, 0, 0, 3)", "CustomTextureOperation(1, 0, 0, 4, 8)",
                     "CustomTextureOperation(0, 1, 0, 1, 0)", "CustomTextureOperation(1, 1, 2, 4, 3)", "DrawFlags(35)",
                     "EnableCustomPixelPipe(false)", "EnableAlphaCombine(false)"}));
}

// MatrixMode(2) carries the envmap's matrix and MatrixMode(3) the mask's. The second is loaded
// only when something is bound to stage 1, be it the mask or the base texture.
TEST_F(EnvmapPassTest, DrawPhaseMatricesAndBinds) {
    ValueShaderAPI api;
    // The envmap is bound first to stage 0 in all three rows, whatever the flags say.
    const std::string envmap = Bind(0, &m_Envmap, 3);
    struct Case {
        const char* label;
        int flags;
        bool mask;
        Calls matrix;
        Calls binds;
    } cases[] = {
        {"camera to world", 0, false, {"MatrixMode(2)", "LoadCameraToWorld()"}, {envmap, "DrawPass()", "DrawPass()"}},
        {"camera space",
         MATERIAL_VAR_ENVMAPCAMERASPACE,
         true,
         {"MatrixMode(2)", "LoadIdentity()", "MatrixMode(3)", "LoadMatrix()"},
         {envmap, Bind(1, &m_Mask, 1), "DrawPass()", "DrawPass()"}},
        {"sphere, base alpha",
         MATERIAL_VAR_ENVMAPSPHERE | MATERIAL_VAR_BASEALPHAENVMAPMASK,
         false,
         {"MatrixMode(2)", "LoadMatrix()", "MatrixMode(3)", "LoadMatrix()"},
         {envmap, Bind(1, &m_Base, 5), "DrawPass()", "DrawPass()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_Params[FLAGS].SetIntValue(c.flags);
        if (c.mask) {
            m_Params.array[11]->SetTextureValue(&m_Mask);
        } else {
            // The mask has to be cleared explicitly, since the parameters are shared by the rows
            // and the previous one may have set it.
            m_Params.array[11]->SetUndefined();
        }
        api.ClearCalls();
        m_Helper.ClearCalls();
        m_Shader.DrawElements(m_Params.Get(), 0, nullptr, &api);
        EXPECT_EQ(api.CallsNamed({"MatrixMode", "LoadMatrix", "LoadIdentity", "LoadCameraToWorld"}), c.matrix);
        // Two DrawPass calls follow the binds: one from the envmap pass and one from the Draw that
        // closes the shader.
        EXPECT_EQ(m_Helper.calls, c.binds);
        // The reflection is added to what is already drawn, so its fog colour must be black.
        EXPECT_EQ(api.CallsNamed({"FogColor3ub"}), (Calls{"FogColor3ub(0, 0, 0)"}));
    }
    // The sphere map as texture matrix 0.
    m_Params[FLAGS].SetIntValue(MATERIAL_VAR_ENVMAPSPHERE);
    // Without a mask no matrix is loaded for stage 1, so the last matrix kept by the API is that
    // of stage 0.
    m_Params.array[11]->SetUndefined();
    m_Shader.DrawElements(m_Params.Get(), 0, nullptr, &api);
    // Read with row vectors, this maps x to 0.5x + 0.5 and y to -0.5y - 0.5: x from -1 to 1
    // becomes 0 to 1, and y from -1 to 1 becomes 0 to -1. The z row is zero, so depth has no
    // influence.
    EXPECT_EQ(std::vector<float>(api.matrix, api.matrix + 16),
              (std::vector<float>{0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, -0.5f, 0, 1}));
}

}  // namespace
