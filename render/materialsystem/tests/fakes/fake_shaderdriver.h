// FakeShaderDriver: a shader driver over a few test shaders. It finds shaders by name (case ignored), runs their
// initialisation, turns string texture variables into stub textures, and "records" one pass per material unless the
// shader is listed as failing. Calls are recorded.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "call_record.h"
#include "imaterialshader.h"
#include "ishaderdriver.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialvar.h"
#include "materialvar.h"
#include "name_fold.h"
#include "stub_objects.h"

// Stands in for the shader driver while materials are set up and drawn, without a device. A test
// registers shaders with Add and may list some in failing; the code under test then finds them by
// name, and the initialisation calls are logged and forwarded to the shader itself. The driver
// also acts as the pass helper it hands to the shader, so both sides of a material's set-up end up
// in one call list.
class FakeShaderDriver : public IShaderDriver, public IShaderPassHelper, public CallRecord {
public:
    std::map<std::string, IMaterialShader*> shaders;
    // Compared with the lower-cased shader name, so entries must be in lower case; "Water" would
    // not match a shader called Water.
    std::set<std::string> failing;
    std::map<std::string, std::unique_ptr<StubTexture>> textures;
    StubTexture errorTexture{"error"};

    void Add(IMaterialShader* shader) { shaders[LowerCaseName(shader->GetName())] = shader; }

    // Creates the stub on first request and returns the same object for that name afterwards.
    // Names are matched exactly here, unlike shader names. The driver keeps ownership.
    StubTexture* Texture(const std::string& name) {
        // The reference matters: operator[] inserts an empty pointer for a new name, and the
        // assignment below must fill that map entry rather than a copy.
        auto& slot = textures[name];
        if (!slot) {
            slot = std::make_unique<StubTexture>(name.c_str());
        }
        return slot.get();
    }

    void LoadTexture(IMaterialVariable* var) override {
        if (var->GetType() == MATERIAL_VAR_TYPE_STRING) {
            var->SetTextureValue(Texture(var->GetStringValue()));
        } else if (var->GetType() != MATERIAL_VAR_TYPE_TEXTURE) {
            // Neither a name nor a texture, so there is nothing to look up. A variable that
            // already holds a texture falls through both branches unchanged, which makes a
            // repeated load harmless.
            var->SetTextureValue(&errorTexture);
        }
    }
    void LoadBumpMap(IMaterialVariable* var) override { LoadTexture(var); }
    void LoadCubeMap(IMaterialVariable**, IMaterialVariable* var) override { LoadTexture(var); }
    int Init() override { return 1; }
    void Shutdown() override {}
    bool AlwaysTrue() override { return true; }
    void UnloadShaderLibrary(const char*) override {}
    IMaterialShader* FindShader(const char* name) override {
        auto it = shaders.find(LowerCaseName(name));
        return it == shaders.end() ? nullptr : it->second;
    }
    int GetModelVertexFormat(int) override { return 0; }
    const char* GetFlagName(int) override { return ""; }
    void CreateDebugMaterials() override {}
    void DestroyDebugMaterials() override {}
    void InitShaderParams(IMaterialShader* shader, IMaterialVariable** params, const char* name) override {
        RecordNames("InitShaderParams", shader->GetName(), name);
        shader->InitShaderParams(params, name);
    }
    void InitShaderInstance(IMaterialShader* shader, IMaterialVariable** params, const char* name) override {
        RecordNames("InitShaderInstance", shader->GetName(), name);
        // Passing this routes the shader's helper calls back to this object.
        shader->InitShaderInstance(params, this, name);
    }
    bool InitRenderStateSnapshots(IMaterialShader* shader, int, IMaterialVariable**, RenderPassRecord* record,
                                  const char* name) override {
        // Logged before the failure check, so a refused attempt appears in the list too; on
        // refusal the record is left untouched.
        RecordNames("InitRenderStateSnapshots", shader->GetName(), name);
        if (failing.count(LowerCaseName(shader->GetName()))) {
            return false;
        }
        record->combinations[0].passCount = 1;
        record->usageFlags = 0x20;
        return true;
    }
    void CleanupRenderStateSnapshots(RenderPassRecord* record) override {
        RecordNames("CleanupRenderStateSnapshots");
        // Taken by reference so that the record's own counts are cleared; usageFlags keeps its
        // value.
        for (auto& c : record->combinations) {
            c.passCount = 0;
        }
    }
    void DrawElements(IMaterialShader* shader, IMaterialVariable**, RenderPassRecord*) override {
        RecordNames("DrawElements", shader->GetName());
    }

    void BindTexture(int stage, ITexture* texture, int frame) override { Record("BindTexture", stage, texture, frame); }
    void TakeSnapshot() override { Record("TakeSnapshot"); }
    void DrawPass() override { Record("DrawPass"); }
    bool IsDeviceReady() override { return true; }

    // A call whose arguments are texts, recorded without quotes.
    template <typename... Args>
    void RecordNames(const char* name, const Args&... args) {
        // Built here because Record would print a C string as an address.
        // RecordNames("DrawElements", "Water") yields "DrawElements(Water)". Arguments must not be
        // null.
        std::string call = name;
        call += '(';
        bool first = true;
        ((call += std::string(first ? "" : ", ") + args, first = false), ...);
        call += ')';
        calls.push_back(call);
    }
};
