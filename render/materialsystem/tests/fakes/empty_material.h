// A material that answers every question with nothing (0, false, null) and does nothing: the base of the test
// doubles that need a material and care about a few of its answers. Header-only (no test framework).
#pragma once

#include "materialsystem/imaterial.h"

// Gives a derived test double a full set of do-nothing answers, so that it overrides just the
// calls its test depends on. There is no state behind the methods: setters drop their arguments,
// and getters return the same constant whatever was set before. Methods that take output pointers
// leave the pointed-to memory as it was, so a caller sees whatever it put there beforehand.
class EmptyMaterial : public IMaterial {
public:
    const char* GetName() override { return ""; }
    int GetVertexFormat() override { return 0; }
    int GetVertexUsage() override { return 0; }
    // Null goes together with the 0 from GetVarCount, so a loop bounded by the count does not
    // touch the array. A double that overrides one of the two needs a matching override of the
    // other.
    IMaterialVariable** GetVars() override { return nullptr; }
    int GetPreviewImageInfo(int*, int*, int*, bool*) override { return 0; }
    int GetPreviewImage(unsigned char*, int, int, int) override { return 0; }
    int GetTextureWidth() override { return 0; }
    int GetTextureHeight() override { return 0; }
    int GetNumAnimationFrames() override { return 0; }
    IMaterialVariable* FindVar(const char*, bool*, bool) override { return nullptr; }
    // No count is kept and ReleaseRef does not destroy the object, so its lifetime belongs to
    // whoever created it, and GetReferenceCount stays 0 after any number of calls.
    void AddRef() override {}
    void ReleaseRef() override {}
    int GetEnumerationIndex() override { return 0; }
    void SampleLowResColor(float, float, float*) override {}
    void RebuildRenderStates() override {}
    bool IsTranslucent() override { return false; }
    bool IsAlphaTested() override { return false; }
    bool UsesVertexLighting() override { return false; }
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
    ITexture* GetBaseTexture() override { return nullptr; }
    int GetReferenceCount() override { return 0; }
    void SetEnumerationIndex(int) override {}
    // The mark is not stored: SetLightmapMark(true) followed by GetLightmapMark() still gives
    // false. A test of code that marks materials has to override both.
    void SetLightmapMark(bool) override {}
    bool GetLightmapMark() override { return false; }
    void Uncache(bool) override {}
    bool Precache() override { return false; }
    void SetFirstLightmapPage(int) override {}
    void SetLastLightmapPage(int) override {}
    int GetFirstLightmapPage() override { return 0; }
    int GetLastLightmapPage() override { return 0; }
    IMaterialShader* GetShader() override { return nullptr; }
    bool IsPrecached() override { return false; }
    void DrawElements(IRenderMesh*) override {}
    void ReservedNoOp(int) override {}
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
