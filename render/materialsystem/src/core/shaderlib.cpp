#include "shaderlib.h"

#include "materialshader.h"
#include "matsys_globals.h"
#include "shaderapi/ishaderapi.h"

namespace {

class CShaderProgramList final : public IShaderProgramSource {
public:
    explicit CShaderProgramList(int kind) : m_Kind(kind) {}
    int GetType() override { return m_Kind; }
    int GetCount() override { return m_Records.Count(); }
    const ShaderProgramRecord* GetRecord(int index) override {
        return index >= 0 && index < m_Records.Count() ? m_Records[index] : nullptr;
    }
    void Add(const ShaderProgramRecord* record) { m_Records.AddToTail(record); }

private:
    int m_Kind;
    CUtlVector<const ShaderProgramRecord*> m_Records;
};

class CShaderLibrary final : public IShaderLibrary, public IShaderLibraryRegistry {
public:
    bool Connect() override {
        ShaderLibraryContext& context = ShaderContext();
        context.hardwareConfig = GetShaderHardwareConfig();
        context.config = &MatSysGlobals().config;
        context.passHelper = GetShaderPassHelper();
        return context.hardwareConfig && context.config && context.passHelper;
    }
    // The registrations stay: they were made once, at library start, and a later Init must find them again.
    void Disconnect() override { ShaderContext() = ShaderLibraryContext(); }
    int GetShaderCount() override { return m_Shaders.Count(); }
    IMaterialShader* GetShader(int index) override {
        return index >= 0 && index < m_Shaders.Count() ? m_Shaders[index] : nullptr;
    }
    int GetProgramListCount() override { return 2; }
    IShaderProgramSource* GetProgramList(int n) override { return n >= 0 && n < 2 ? &m_Lists[n] : nullptr; }

    void AddShader(IMaterialShader* shader) override { m_Shaders.AddToTail(shader); }
    void AddShaderProgram(int list, const ShaderProgramRecord* record) override {
        if (list >= 0 && list < 2) {
            m_Lists[list].Add(record);
        }
    }

private:
    CUtlVector<IMaterialShader*> m_Shaders;
    CShaderProgramList m_Lists[2] = {CShaderProgramList(0), CShaderProgramList(1)};
};

CShaderLibrary* g_ShaderLibrary = nullptr;

CShaderLibrary* Library() {
    // The library is made by the first registration, during the renderer's static set-up. The guard, made with it,
    // deletes it when the renderer is unloaded, after everything constructed later is gone.
    static const struct Guard {
        ~Guard() { DestroyShaderLibrary(); }
    } s_Guard;
    if (!g_ShaderLibrary) {
        g_ShaderLibrary = new CShaderLibrary;
    }
    return g_ShaderLibrary;
}

}  // namespace

IShaderLibraryRegistry* GetShaderLibrary() {
    return Library();
}

IShaderLibrary* GetShaderLibraryObject() {
    return Library();
}

void DestroyShaderLibrary() {
    delete g_ShaderLibrary;
    g_ShaderLibrary = nullptr;
}
