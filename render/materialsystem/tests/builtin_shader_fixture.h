// The library's built-in shaders run through the shader driver over recording doubles: a material is a shader, its
// parameters (set by name before initialisation) and its pass record; its snapshot phase is recorded on the
// recording shadow state, its draw phase on the recording shader API, which also keeps the values of the shader
// constants it is sent and answers the light, bone and fog questions from fields.
#pragma once

#include <strings.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "material.h"
#include "materialsystem/imaterial.h"

inline const std::string kSnapshotMark = "-- snapshot";

class ConstantShaderAPI : public SnapshotShaderAPI {
public:
    int lightCombo = 0;
    int bones = 0;
    int sceneFogMode = 0;
    int backBufferWidth = 640;
    int backBufferHeight = 480;
    std::map<int, std::array<float, 4>> vertexConstants, pixelConstants;
    // Where a mark goes when a snapshot is taken (the shadow state's calls, so passes can be told apart).
    std::vector<std::string>* snapshotMarks = nullptr;

    StateSnapshot_t TakeSnapshot() override {
        if (snapshotMarks) {
            snapshotMarks->push_back(kSnapshotMark);
        }
        return SnapshotShaderAPI::TakeSnapshot();
    }

    void SetVertexShaderConstant(int first, const float* data, int count, bool force) override {
        RecordingShaderAPI::SetVertexShaderConstant(first, data, count, force);
        Keep(vertexConstants, first, data, count);
    }
    void SetPixelShaderConstant(int first, const float* data, int count, bool force) override {
        RecordingShaderAPI::SetPixelShaderConstant(first, data, count, force);
        Keep(pixelConstants, first, data, count);
    }
    int ComputeLightCombo() override { return lightCombo; }
    int GetCurrentNumBones() override { return bones; }
    int GetSceneFogMode() override { return sceneFogMode; }
    void GetBackBufferDimensions(int* width, int* height) override {
        *width = backBufferWidth;
        *height = backBufferHeight;
    }

private:
    static void Keep(std::map<int, std::array<float, 4>>& into, int first, const float* data, int count) {
        for (int i = 0; i < count; ++i) {
            into[first + i] = {data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
        }
    }
};

// The recording shadow state with program names recorded as text.
class NamedShadowState : public RecordingShadowState {
public:
    void SetVertexShader(const char* name, int staticIndex) override {
        calls.push_back("SetVertexShader(" + std::string(name ? name : "null") + ", " + std::to_string(staticIndex) + ")");
    }
    void SetPixelShader(const char* name, int staticIndex) override {
        calls.push_back("SetPixelShader(" + std::string(name ? name : "null") + ", " + std::to_string(staticIndex) + ")");
    }
};

class BuiltInShaderTest : public ShaderDriverFixture {
protected:
    // Sets a material's parameters by name before it is initialised.
    class Setter {
    public:
        Setter(IMaterialShader* shader, TestParams& params) : m_Shader(shader), m_Params(params) {}
        IMaterialVariable* operator[](const char* name) {
            for (int i = 0; i < m_Shader->GetNumParams(); ++i) {
                if (strcasecmp(m_Shader->GetParamName(i), name) == 0) {
                    return m_Params[i];
                }
            }
            ADD_FAILURE() << "no parameter " << name;
            return m_Params[0];
        }
        // Sets "$flags" bits (as a material file does: also in "$flags_defined").
        void Flags(int bits) {
            m_Params[FLAGS]->SetIntValue(m_Params[FLAGS]->GetIntValue() | bits);
            m_Params[FLAGS_DEFINED]->SetIntValue(m_Params[FLAGS_DEFINED]->GetIntValue() | bits);
        }

        // Marks "$flags" bits as given by the file with the value 0.
        void FlagsOff(int bits) {
            m_Params[FLAGS_DEFINED]->SetIntValue(m_Params[FLAGS_DEFINED]->GetIntValue() | bits);
        }

    private:
        IMaterialShader* m_Shader;
        TestParams& m_Params;
    };

    struct Material {
        IMaterialShader* shader = nullptr;
        std::unique_ptr<TestParams> params;
        RenderPassRecord record{};
        bool recorded = false;
        IMaterialVariable* Var(const char* name) { return Setter(shader, *params)[name]; }
        int Flags() { return (*params)[FLAGS]->GetIntValue(); }
        int Flags2() { return (*params)[FLAGS2]->GetIntValue(); }
    };

    void SetUp() override {
        ShaderDriverFixture::SetUp();
        MatSysGlobals().shaderAPI = &constants;
        MatSysGlobals().shadowState = &shadow;
        constants.snapshotMarks = &shadow.calls;
        driver.Shutdown();
        driver.Init();
        hardware.getNumTextureUnits = 8;
        MatSysGlobals().config.overbright = 2.0f;
        MatSysGlobals().config.drawSpecular = true;
        MatSysGlobals().config.drawDiffuse = true;
    }

    // A material of the named shader: parameters set, initialised through the driver and its snapshots recorded
    // (the recorded shadow-state calls are the snapshot phase's only).
    std::unique_ptr<Material> Make(const char* shaderName, const std::function<void(Setter&)>& setup = {}) {
        auto m = std::make_unique<Material>();
        m->shader = driver.FindShader(shaderName);
        EXPECT_NE(m->shader, nullptr) << shaderName;
        if (!m->shader) {
            return m;
        }
        m->params = std::make_unique<TestParams>(m->shader);
        Setter setter(m->shader, *m->params);
        if (setup) {
            setup(setter);
        }
        driver.InitShaderParams(m->shader, m->params->Get(), "test");
        driver.InitShaderInstance(m->shader, m->params->Get(), "test");
        shadow.ClearCalls();
        constants.ClearCalls();
        m->recorded = driver.InitRenderStateSnapshots(m->shader, m->shader->GetNumParams(), m->params->Get(),
                                                      &m->record, "test");
        return m;
    }

    // The draw phase of a recorded material (the shader API's calls are the draw's only).
    void DrawMaterial(Material& m) {
        constants.ClearCalls();
        constants.vertexConstants.clear();
        constants.pixelConstants.clear();
        driver.DrawElements(m.shader, m.params->Get(), &m.record);
    }

    // The shadow-state calls of each pass of combination 0 (no modulation), optionally only those of some names.
    std::vector<std::vector<std::string>> Passes(const Material& m, std::initializer_list<const char*> names = {}) {
        std::vector<std::vector<std::string>> passes(1);
        for (const std::string& call : shadow.calls) {
            if (call == kSnapshotMark) {
                passes.emplace_back();
            } else {
                passes.back().push_back(call);
            }
        }
        passes.resize(static_cast<size_t>(std::max(0, m.record.combinations[0].passCount)));
        for (auto& pass : passes) {
            pass = Filter(pass, names);
        }
        return passes;
    }

    static std::vector<std::string> Filter(const std::vector<std::string>& calls,
                                           std::initializer_list<const char*> names) {
        if (names.size() == 0) {
            return calls;
        }
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            const std::string name = call.substr(0, call.find('('));
            for (const char* n : names) {
                if (name == n) {
                    out.push_back(call);
                }
            }
        }
        return out;
    }

    // The shader a code-made material of shader name ends up with, after its fallbacks.
    std::string Resolve(const char* name) {
        CMaterial material("resolve.vmt", false);
        material.SetShader(name);
        return material.GetShader() ? material.GetShader()->GetName() : "(none)";
    }

    // One row of a shader's parameter table.
    struct ParamRow {
        const char* shader;
        int count;
        int index;
        const char* name;
        ShaderParamType type;
        const char* defaultValue;
        const char* help = nullptr;  // nullptr: not checked
    };
    void ExpectParam(const ParamRow& row) {
        SCOPED_TRACE(std::string(row.shader) + " " + row.name);
        IMaterialShader* shader = driver.FindShader(row.shader);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetNumParams(), row.count);
        EXPECT_STREQ(shader->GetParamName(row.index), row.name);
        EXPECT_EQ(shader->GetParamType(row.index), row.type);
        EXPECT_STREQ(shader->GetParamDefault(row.index), row.defaultValue);
        if (row.help) {
            EXPECT_STREQ(shader->GetParamHelp(row.index), row.help);
        }
        EXPECT_EQ(shader->GetParamName(row.count), nullptr);
    }

    // A texture the texture manager knows; translucent ones have alpha.
    StubTexture* Texture(const char* name, bool translucent = false) {
        textures.Add(name);
        textures.known.back()->translucent = translucent;
        return textures.known.back().get();
    }

    ConstantShaderAPI constants;
    NamedShadowState shadow;

};
