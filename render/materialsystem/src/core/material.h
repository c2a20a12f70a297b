// CMaterial: the one implementation of IMaterial. A material is a name, a shader and the shader's variables; it reads
// "materials/<name>.mat" (scrambled) or "materials/<name>.vmt" on first use, follows the shader's fallbacks for the
// hardware, and has the shader driver record its render-state snapshots when precached.
// Rendering thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/utlsymbol.h"
#include "materialsystem/imaterial.h"

class KeyValues;

// Material state bits.
enum MaterialStateBits : uint8_t {
    MATERIAL_LIGHTMAP_MARK = 0x01,
    MATERIAL_PRECACHED = 0x02,
    MATERIAL_VARS_LOADED = 0x04,
    MATERIAL_RENDER_STATES_BUILT = 0x08,
    MATERIAL_MADE_IN_CODE = 0x10,
};

// The most variables a material holds (shader parameters and extra keys together).
constexpr int kMaxMaterialVars = 255;

class CMaterial final : public IMaterial {
public:
    // name: the material name with the four-character extension callers append (".vmt"), which is dropped.
    // fromFile false: a material made in code (its variables survive an uncache).
    CMaterial(const char* name, bool fromFile);
    ~CMaterial() override;
    CMaterial(const CMaterial&) = delete;
    CMaterial& operator=(const CMaterial&) = delete;

    const char* GetName() override;
    int GetPreviewImageInfo(int* width, int* height, int* format, bool* translucent) override;
    int GetPreviewImage(unsigned char* data, int width, int height, int format) override;
    int GetTextureWidth() override;
    int GetTextureHeight() override;
    int GetNumAnimationFrames() override;
    IMaterialVariable* FindVar(const char* name, bool* found, bool complain = true) override;
    void AddRef() override { ++m_RefCount; }
    void ReleaseRef() override { --m_RefCount; }
    int GetEnumerationIndex() override { return m_EnumerationIndex; }
    void SampleLowResColor(float s, float t, float* rgb) override;
    void RebuildRenderStates() override;
    bool IsTranslucent() override;
    bool IsAlphaTested() override;
    bool UsesVertexLighting() override;
    int GetVertexFormat() override { return m_RenderStates.vertexFormat; }
    bool HasVertexUsageHighBit() override { return m_RenderStates.vertexUsage < 0; }
    bool GetExtraFlag() override { return m_ExtraFlag != 0; }
    bool ShaderHasFlags() override;
    bool GetFlags2Bit5() override;
    bool GetFlags2Bit6() override;
    bool QueryShaderParams() override;
    bool IsSoftwareSkinned() override;
    void SetAlphaModulation(float alpha) override;
    void SetColorModulation(float r, float g, float b) override;
    void SetFlag(int bit, bool on) override;
    bool GetFlag(int bit) override { return (Flags() & bit) != 0; }
    void GetTextureReflectivity(Vector* out) override;
    bool QueryFlags2Property(int which) override;
    bool IsDoubleSided() override;
    void SetShader(const char* shaderName) override;
    int GetPassCount() override;
    int GetTextureMemory() override;
    void Reload() override;
    bool GetFlags2Bit8() override;
    bool GetFlags2Bit7() override;
    int GetVarCount() override { return m_VarCount; }
    IMaterialVariable** GetVars() override { return m_Vars; }
    ITexture* GetBaseTexture() override;
    int GetReferenceCount() override { return m_RefCount; }
    void SetEnumerationIndex(int index) override { m_EnumerationIndex = index; }
    void SetLightmapMark(bool on) override;
    bool GetLightmapMark() override { return (m_State & MATERIAL_LIGHTMAP_MARK) != 0; }
    void Uncache(bool force) override;
    bool Precache() override;
    void SetFirstLightmapPage(int page) override { m_FirstLightmapPage = page; }
    void SetLastLightmapPage(int page) override { m_LastLightmapPage = page; }
    int GetFirstLightmapPage() override { return m_FirstLightmapPage; }
    int GetLastLightmapPage() override { return m_LastLightmapPage; }
    IMaterialShader* GetShader() override { return m_Shader; }
    bool IsPrecached() override { return (m_State & MATERIAL_PRECACHED) != 0; }
    void DrawElements(IRenderMesh* mesh) override;
    void ReservedNoOp(int) override {}
    int GetVertexUsage() override { return m_RenderStates.vertexUsage; }
    bool HasDebugFlag() override;
    bool HasNoFullbrightFlag() override;
    void ToggleNoDraw() override;
    bool IsHidden() override;
    void ToggleDebug() override;
    bool UsesFog() override;
    int GetShaderFlags() override;
    void AddVar(IMaterialVariable* var) override;
    RenderPassRecord* GetRenderStates() override;

    // Reads the variables (file and shader) unless they are loaded; true when a shader is bound.
    bool PrecacheVars();
    uint8_t GetState() const { return m_State; }
    // Reads this material's file into kv (created by the caller), following patches; false when neither file loads.
    bool LoadVMTFile(KeyValues* kv);
    // The two files to read (scrambled first), when they are not "materials/<name>.mat" and ".vmt": the dictionary
    // sets the files it found for a name that carries its own extension.
    void SetSourceFiles(std::string matPath, std::string vmtPath);

private:
    int Flags();
    int Flags2();
    bool RenderStatesBuilt() const { return (m_State & MATERIAL_RENDER_STATES_BUILT) != 0; }
    void WriteFlag(int bit, bool on);
    void InitializeShader(KeyValues* root);
    int ParseVars(IMaterialShader* shader, KeyValues* root, KeyValues* fallbackSection, bool keepModel,
                  std::vector<IMaterialVariable*>& vars);
    void StoreVars(IMaterialShader* shader, const std::vector<IMaterialVariable*>& vars, int count);
    void FreeVars();
    void FindRepresentativeTexture();
    void SetUpErrorShader();
    bool PreviewTexturePath(std::string& path);

    int m_EnumerationIndex = 0;
    int m_FirstLightmapPage = 0;
    int m_LastLightmapPage = 0;
    uint16_t m_TextureWidth = 0;
    uint16_t m_TextureHeight = 0;
    IMaterialShader* m_Shader = nullptr;
    CUtlSymbol m_Name;
    uint16_t m_RefCount = 0;
    // Wider than a byte: a material may hold up to kMaxMaterialVars variables.
    int m_VarCount = 0;
    uint8_t m_ExtraFlag = 0;
    uint8_t m_State = 0;
    IMaterialVariable** m_Vars = nullptr;
    RenderPassRecord m_RenderStates{};
    ITexture* m_RepresentativeTexture = nullptr;
    std::string m_SourceFiles[2];
};

IMaterial* CreateMaterial(const char* name, bool fromFile);
void DeleteMaterial(IMaterial* material);

// The shared "$dummyVar" integer variable that failed look-ups return; it lives until the library unloads, so that
// callers may keep it.
IMaterialVariable* DummyMaterialVar();

// Expands a "patch" root in place (at most 10 expansions).
void ExpandMaterialPatch(KeyValues*& kv);
