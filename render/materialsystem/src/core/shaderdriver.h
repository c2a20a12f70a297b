// CShaderDriver: the one object between materials and shaders. It finds shaders by name in the registered shader
// libraries, runs a shader's parameter and instance initialisation for a material, records the material's render-state
// snapshots for the four colour/alpha modulation combinations, checks the vertex format model materials need, and
// draws a material pass by pass (through its debug materials when the configuration asks for a debug view). Messages
// that shader code spews while the driver calls it are captured and discarded.
// Rendering thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/spew.h"
#include "ishaderdriver.h"

class IMaterial;
class IShaderProgramSource;
class IShaderLibrary;

// The 15 debug materials, by index.
constexpr int kShaderDriverDebugMaterials = 15;

class CShaderDriver final : public IShaderDriver, public IShaderPassHelper {
public:
    CShaderDriver();
    ~CShaderDriver();
    CShaderDriver(const CShaderDriver&) = delete;
    CShaderDriver& operator=(const CShaderDriver&) = delete;

    // ---- IShaderDriver
    void LoadTexture(IMaterialVariable* var) override;
    void LoadBumpMap(IMaterialVariable* var) override;
    void LoadCubeMap(IMaterialVariable** params, IMaterialVariable* var) override;
    int Init() override;
    void Shutdown() override;
    bool AlwaysTrue() override { return true; }
    void UnloadShaderLibrary(const char* name) override;
    IMaterialShader* FindShader(const char* name) override;
    int GetModelVertexFormat(int kind) override;
    const char* GetFlagName(int bit) override;
    void CreateDebugMaterials() override;
    void DestroyDebugMaterials() override;
    void InitShaderParams(IMaterialShader* shader, IMaterialVariable** params, const char* materialName) override;
    void InitShaderInstance(IMaterialShader* shader, IMaterialVariable** params, const char* materialName) override;
    bool InitRenderStateSnapshots(IMaterialShader* shader, int varCount, IMaterialVariable** params,
                                  RenderPassRecord* record, const char* materialName) override;
    void CleanupRenderStateSnapshots(RenderPassRecord* record) override;
    void DrawElements(IMaterialShader* shader, IMaterialVariable** params, RenderPassRecord* record) override;

    // ---- IShaderPassHelper
    void BindTexture(int stage, ITexture* texture, int frame) override;
    void TakeSnapshot() override;
    void DrawPass() override;
    bool IsDeviceReady() override;

    // The debug material of that index (nullptr before CreateDebugMaterials or out of range).
    IMaterial* DebugMaterial(int index) const;
    // The text the last capture held (empty when it held none); the capture itself discards it.
    const std::string& LastCapturedText() const { return m_LastCaptured; }

    // Whether a vertex format (has) covers what passes use (needed); when not and report is given, the
    // "Format needs/has/missing" text goes there.
    static bool VertexFormatCovers(int needed, int has, std::string* report);

private:
    struct ShaderLibraryRecord {
        std::string name;
        IShaderLibrary* library = nullptr;
        unsigned short dictionary = 0xFFFF;
        // Lower-cased name → shader; a name registered twice keeps both, the first found wins.
        std::multimap<std::string, IMaterialShader*> shaders;
    };

    void LoadLibraryShaders(int index);
    void DestroyRecord(ShaderLibraryRecord& record);
    void CaptureOn(IMaterialShader* shader, RenderPassRecord* record, int combination);
    void CaptureOff();
    static SpewResult CaptureSpew(SpewType type, const char* text);
    bool ComputeVertexFormat(IMaterialVariable** params, RenderPassRecord* record);
    void LoadTextureVar(IMaterialVariable* var, bool bumpMap, bool report);
    void DrawPasses(IMaterialShader* shader, IMaterialVariable** params, RenderPassRecord* record, int combination);
    void DrawUsingDebugMaterial(int index);
    void DrawLightmapView(IMaterialVariable** params, RenderPassRecord* record);
    void CopyBumpVars(IMaterialVariable** params, IMaterial* debug);
    void CopyVarToDebugMaterial(IMaterialVariable** params, IMaterial* debug, const char* name);

    std::vector<ShaderLibraryRecord> m_Records;  // newest first
    SpewOutputFunc m_SavedSpew = nullptr;
    std::string m_Capture;
    std::string m_LastCaptured;
    RenderPassRecord* m_Record = nullptr;
    // The shader of the material being drawn (its parameters are copied into debug materials by name).
    IMaterialShader* m_DrawShader = nullptr;
    int m_CaptureDepth = 0;
    unsigned short m_Dictionary = 0xFFFF;
    uint8_t m_Combination = 0;
    uint8_t m_Pass = 0;
    IMaterial* m_DebugMaterials[kShaderDriverDebugMaterials] = {};
    bool m_DebugMaterialsMade = false;
};

// The library's shader driver.
CShaderDriver& ShaderDriverObject();
// Enters the library's shader driver as the material system's driver and pass helper.
void InstallShaderDriver();
