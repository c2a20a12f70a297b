// Small stand-ins for textures and materials that count their references and precaches.
#pragma once

#include <string>

#include "materialsystem/imaterial.h"
#include "materialsystem/itexture.h"

class StubTexture : public ITexture {
public:
    explicit StubTexture(const char* name, bool translucent = false) : name(name), translucent(translucent) {}
    std::string name;
    bool translucent;
    int refs = 0;
    int width = 32;
    int height = 32;

    const char* GetName() override { return name.c_str(); }
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    int GetActualWidth() override { return width; }
    int GetActualHeight() override { return height; }
    int GetFrameCount() override { return 1; }
    bool IsTranslucent() override { return translucent; }
    bool IsMipmapped() override { return false; }
    void SampleLowResColor(float, float, Vector&) override {}
    void AddRef() override { ++refs; }
    void ReleaseRef() override { --refs; }
    void SetTextureRegenerator(ITextureRebuilder*) override {}
    void Download(const TexRect*) override {}
    int GetMemoryBytes() override { return width * height * 4; }
    int GetTextureHandle(int) override { return 0; }
    void Bind(int, int) override {}
    int GetRefCount() override { return refs; }
    void GetReflectivity(Vector&) override {}
    bool SetAsRenderTarget() override { return false; }
    bool IsRenderTarget() override { return false; }
    bool IsCubeMap() override { return false; }
    bool IsNormalMap() override { return false; }
    bool IsProcedural() override { return false; }
    bool IsError() override { return false; }
    void ReleaseDeviceTextures() override {}
    void ApplySamplerState() override {}
    void PrecacheHeader() override {}
    void CopyFrameBufferToTexture() override {}
    int GetImageFormat() override { return 0; }
};

class StubMaterial : public IMaterial {
public:
    explicit StubMaterial(const char* name) : name(name) {}
    std::string name;
    int refs = 0;
    int precaches = 0;

    const char* GetName() override { return name.c_str(); }
    int GetPreviewImageInfo(int*, int*, int*, bool*) override { return 0; }
    int GetPreviewImage(unsigned char*, int, int, int) override { return 0; }
    int GetTextureWidth() override { return 0; }
    int GetTextureHeight() override { return 0; }
    int GetNumAnimationFrames() override { return 1; }
    IMaterialVariable* FindVar(const char*, bool*, bool) override { return nullptr; }
    void AddRef() override { ++refs; }
    void ReleaseRef() override { --refs; }
    int GetEnumerationIndex() override { return 0; }
    void SampleLowResColor(float, float, float*) override {}
    void RebuildRenderStates() override {}
    bool IsTranslucent() override { return false; }
    bool IsAlphaTested() override { return false; }
    bool UsesVertexLighting() override { return false; }
    int GetVertexFormat() override { return 0; }
    bool HasVertexUsageHighBit() override { return false; }
    bool GetExtraFlag() override { return false; }
    bool ShaderHasFlags() override { return false; }
    bool GetFlags2Bit5() override { return false; }
    bool GetFlags2Bit6() override { return false; }
    bool QueryShaderParams() override { return false; }
    bool IsSoftwareSkinned() override { return false; }
    void SetAlphaModulation(float) override {}
    void SetColorModulation(float, float, float) override {}
    void SetFlag(int, bool) override {}
    bool GetFlag(int) override { return false; }
    void GetTextureReflectivity(Vector*) override {}
    bool QueryFlags2Property(int) override { return false; }
    bool IsDoubleSided() override { return false; }
    void SetShader(const char*) override {}
    int GetPassCount() override { return 0; }
    int GetTextureMemory() override { return 0; }
    void Reload() override {}
    bool GetFlags2Bit8() override { return false; }
    bool GetFlags2Bit7() override { return false; }
    int GetVarCount() override { return 0; }
    IMaterialVariable** GetVars() override { return nullptr; }
    ITexture* GetBaseTexture() override { return nullptr; }
    int GetReferenceCount() override { return refs; }
    void SetEnumerationIndex(int) override {}
    void SetLightmapMark(bool) override {}
    bool GetLightmapMark() override { return false; }
    void Uncache(bool) override {}
    bool Precache() override {
        ++precaches;
        return true;
    }
    void SetFirstLightmapPage(int) override {}
    void SetLastLightmapPage(int) override {}
    int GetFirstLightmapPage() override { return 0; }
    int GetLastLightmapPage() override { return 0; }
    IMaterialShader* GetShader() override { return nullptr; }
    bool IsPrecached() override { return true; }
    void DrawElements(IRenderMesh*) override {}
    void ReservedNoOp(int) override {}
    int GetVertexUsage() override { return 0; }
    bool HasDebugFlag() override { return false; }
    bool HasNoFullbrightFlag() override { return false; }
    void ToggleNoDraw() override {}
    bool IsHidden() override { return false; }
    void ToggleDebug() override {}
    bool UsesFog() override { return false; }
    int GetShaderFlags() override { return 0; }
    void AddVar(IMaterialVariable*) override {}
    RenderPassRecord* GetRenderStates() override { return nullptr; }
};
