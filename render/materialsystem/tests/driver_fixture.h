// A shader driver over recording doubles of the shader API and the hardware configuration: snapshot ids are handed
// out in sequence, the snapshot queries answer from sets the test fills, and test shaders draw as many passes as
// they are told per modulation combination. The DropMessage texts are collected.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dropmessage.h"
#include "fakes/empty_texture_manager.h"
#include "fakes/fake_hardwareconfig.h"
#include "fakes/recording_shaderapi.h"
#include "fakes/recording_shadowstate.h"
#include "itexturemanager.h"
#include "materialdict.h"
#include "materialshader.h"
#include "materialvar.h"
#include "matsys_globals.h"
#include "shaderdriver.h"
#include "stub_objects.h"

class SnapshotShaderAPI : public RecordingShaderAPI {
public:
    StateSnapshot_t nextSnapshot = 100;
    std::set<int> translucent, alphaTested, ambientCube;
    VertexFormat vertexUsage = 0x3;   // ComputeVertexFormat's answer
    VertexFormat vertexFormat = 0x7;  // ComputeVertexUsage's answer
    bool deviceActive = true;
    bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int samples) override {
        Record("SetMode", window, mode, flags, samples);
        return true;
    }

    StateSnapshot_t TakeSnapshot() override {
        Record("TakeSnapshot");
        return nextSnapshot++;
    }
    bool IsTranslucent(StateSnapshot_t id) override { return translucent.count(id) != 0; }
    bool IsAlphaTested(StateSnapshot_t id) override { return alphaTested.count(id) != 0; }
    bool UsesAmbientCube(StateSnapshot_t id) override { return ambientCube.count(id) != 0; }
    VertexFormat ComputeVertexFormat(int, const StateSnapshot_t*) override { return vertexUsage; }
    VertexFormat ComputeVertexUsage(int, const StateSnapshot_t*) override { return vertexFormat; }
    bool IsDeviceActive() override { return deviceActive; }
    ShaderDictionary_t CreateShaderDictionary() override {
        Record("CreateShaderDictionary");
        return 7;
    }
};

// A texture manager that knows a few names; everything else is the error texture.
class NamedTextureManager : public EmptyTextureManager {
public:
    StubTexture error{"error"};
    std::vector<std::unique_ptr<StubTexture>> known;
    std::vector<std::string> lookups;

    void Add(const char* name) { known.push_back(std::make_unique<StubTexture>(name)); }
    ITexture* FindOrLoadTexture(const char* name, bool normalMap) override {
        lookups.push_back(std::string(name) + (normalMap ? " (bump)" : ""));
        for (auto& t : known) {
            if (t->name == name) {
                return t.get();
            }
        }
        return &error;
    }
    ITexture* ErrorTexture() override { return &error; }
    void RemoveUnreferencedTextures() override { lookups.push_back("RemoveUnreferencedTextures"); }
};

// A shader whose every combination draws passes(modulation) passes, spewing a warning as it does; it loads its base
// texture in instance initialisation and notes the colour and alpha it saw per combination.
class PassCountShader : public CMaterialShader {
public:
    PassCountShader(const char* name, CShaderParamList& list, std::function<int(int)> passes)
        : CMaterialShader(list), m_Name(name), m_Passes(std::move(passes)) {}
    const char* GetName() override { return m_Name; }
    float seenColor[4][3] = {};
    float seenAlpha[4] = {};

protected:
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override { LoadTexture(BASETEXTURE); }
    void OnDrawElements(IMaterialVariable** params, IShadowState*, IShaderAPI*) override {
        if (IsSnapshotting()) {
            params[COLOR]->GetVecValueN(seenColor[m_Modulation], 3);
            seenAlpha[m_Modulation] = params[ALPHA]->GetFloatValue();
        }
        SpewWarning("%s draws\n", m_Name);
        for (int pass = 0; pass < m_Passes(m_Modulation); ++pass) {
            Draw();
        }
    }

private:
    const char* m_Name;
    std::function<int(int)> m_Passes;
};

// The variables of a shader's parameters, undefined.
struct TestParams {
    std::vector<std::unique_ptr<IMaterialVariable>> vars;
    std::vector<IMaterialVariable*> ptrs;
    explicit TestParams(IMaterialShader* shader) {
        for (int i = 0; i < shader->GetNumParams(); ++i) {
            vars.emplace_back(CreateMaterialVarUndefined(nullptr, shader->GetParamName(i)));
            ptrs.push_back(vars.back().get());
        }
    }
    IMaterialVariable** Get() { return ptrs.data(); }
    IMaterialVariable* operator[](int i) { return ptrs[static_cast<size_t>(i)]; }
};

inline std::vector<std::string>& DriverMessages() {
    static std::vector<std::string> messages;
    return messages;
}

class ShaderDriverFixture : public ::testing::Test {
protected:
    SnapshotShaderAPI api;
    FakeHardwareConfig hardware;
    NamedTextureManager textures;
    CShaderDriver driver;
    // A recording shadow state: non-null puts shaders in their snapshot phase, and what they record is kept.
    RecordingShadowState shadowState;

    void SetUp() override {
        MatSysGlobals() = MaterialSystemGlobals();
        MaterialSystemGlobals& g = MatSysGlobals();
        g.shaderAPI = &api;
        g.hardwareConfig = &hardware;
        g.textureManager = &textures;
        g.errorTexture = &textures.error;
        g.shaderDriver = &driver;
        g.passHelper = &driver;
        g.shadowState = &shadowState;
        hardware.supportsCubeMaps = true;
        hardware.getNumTextureUnits = 2;
        DriverMessages().clear();
        SetDropMessageListener([](const char* text) { DriverMessages().push_back(text); });
        driver.Init();
        api.ClearCalls();
    }
    void TearDown() override {
        MaterialDict().DestroyStandardMaterials();
        MaterialDict().DeleteAll();
        MaterialDict().ClearMissingNames();
        driver.Shutdown();
        SetDropMessageListener(nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
    }
    bool Said(const std::string& part) const {
        for (const std::string& m : DriverMessages()) {
            if (m.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Parameters initialised through the driver (defaults applied).
    std::unique_ptr<TestParams> MakeParams(IMaterialShader* shader) {
        auto params = std::make_unique<TestParams>(shader);
        driver.InitShaderParams(shader, params->Get(), "test");
        return params;
    }
};

// The shaders the debug materials and the built-in materials name (none of them is a built-in shader), each with
// one pass and the parameters the shader driver sets or copies.
inline ShaderParamInfo g_DebugParams[] = {
    {"$fixedfunction", "", SHADER_PARAM_TYPE_INTEGER, "0", 0},
    {"$hasselfillum", "", SHADER_PARAM_TYPE_INTEGER, "0", 0},
    {"$passcount", "", SHADER_PARAM_TYPE_INTEGER, "0", 0},
    {"$bumpmap", "", SHADER_PARAM_TYPE_TEXTURE, "", 0},
    {"$bumpframe", "", SHADER_PARAM_TYPE_INTEGER, "0", 0},
    {"$bumptransform", "", SHADER_PARAM_TYPE_MATRIX, "", 0},
    {"$selfillumtint", "", SHADER_PARAM_TYPE_COLOR, "[1 1 1]", 0},
};

inline CShaderParamList& DebugParamList() {
    static CShaderParamList list;
    static bool filled = false;
    if (!filled) {
        for (ShaderParamInfo& p : g_DebugParams) {
            list.Add(&p);
        }
        filled = true;
    }
    return list;
}

inline int OnePass(int) {
    return 1;
}

inline PassCountShader g_FillRateShader("FillRate", DebugParamList(), OnePass);
inline PassCountShader g_FillRateDx6Shader("FillRate_Dx6", DebugParamList(), OnePass);
inline PassCountShader g_DebugNormalMapShader("DebugNormalMap", DebugParamList(), OnePass);
inline PassCountShader g_DebugLightmapShader("DebugLightmap", DebugParamList(), OnePass);
inline PassCountShader g_DebugBumpedLightmapShader("DebugBumpedLightmap", DebugParamList(), OnePass);
inline PassCountShader g_DebugUnlitShader("DebugUnlit", DebugParamList(), OnePass);
inline PassCountShader g_DebugVertexLitShader("DebugVertexLit", DebugParamList(), OnePass);
inline PassCountShader g_DebugBumpedVertexLitShader("DebugBumpedVertexLit", DebugParamList(), OnePass);
inline PassCountShader g_UnlitGenericShader("UnlitGeneric", DebugParamList(), OnePass);
