// IMaterial: a named set of typed variables bound to one shader, read from "materials/" files and turned into render
// states on first use (precache). The studio renderer, entities, sprites and particles hold materials through it and
// count their use with AddRef/ReleaseRef.
// The operations are virtual and keep this order. Not thread-safe (rendering thread only).
#pragma once

#include <cstdint>

class IMaterialVariable;
class IMaterialShader;
class ITexture;
class IRenderMesh;
struct Vector;

// The snapshots a shader recorded for a material: one entry per modulation combination (bit 0 colour modulation, bit 1
// alpha modulation), each with up to four passes; then the usage flags (0x10 alpha-tested, 0x20 opaque, 0x40
// translucent, 0x100 ambient cube), the vertex format and the vertex usage.
struct RenderPassRecord {
    struct Combination {
        int32_t passCount;
        uint16_t snapshots[4];
    };
    Combination combinations[4];
    int32_t usageFlags;
    int32_t vertexFormat;
    int32_t vertexUsage;
};

class IMaterial {
public:
    virtual const char* GetName() = 0;
    // format: an ImageFormatCode.
    virtual int GetPreviewImageInfo(int* width, int* height, int* format, bool* translucent) = 0;
    virtual int GetPreviewImage(unsigned char* data, int width, int height, int format) = 0;
    virtual int GetTextureWidth() = 0;
    virtual int GetTextureHeight() = 0;
    virtual int GetNumAnimationFrames() = 0;
    // The variable of that name; the shared "$dummyVar" (and *found false) when the material has none.
    virtual IMaterialVariable* FindVar(const char* name, bool* found, bool complain = true) = 0;
    virtual void AddRef() = 0;
    virtual void ReleaseRef() = 0;
    virtual int GetEnumerationIndex() = 0;
    virtual void SampleLowResColor(float s, float t, float* rgb) = 0;
    virtual void RebuildRenderStates() = 0;
    virtual bool IsTranslucent() = 0;
    virtual bool IsAlphaTested() = 0;
    virtual bool UsesVertexLighting() = 0;
    virtual int GetVertexFormat() = 0;
    virtual bool HasVertexUsageHighBit() = 0;
    virtual bool GetExtraFlag() = 0;
    virtual bool ShaderHasFlags() = 0;
    virtual bool GetFlags2Bit5() = 0;
    virtual bool GetFlags2Bit6() = 0;
    virtual bool QueryShaderParams() = 0;
    virtual bool IsSoftwareSkinned() = 0;
    virtual void SetAlphaModulation(float alpha) = 0;
    virtual void SetColorModulation(float r, float g, float b) = 0;
    virtual void SetFlag(int bit, bool on) = 0;
    virtual bool GetFlag(int bit) = 0;
    virtual void GetTextureReflectivity(Vector* out) = 0;
    virtual bool QueryFlags2Property(int which) = 0;
    virtual bool IsDoubleSided() = 0;
    virtual void SetShader(const char* shaderName) = 0;
    virtual int GetPassCount() = 0;
    virtual int GetTextureMemory() = 0;
    virtual void Reload() = 0;
    virtual bool GetFlags2Bit8() = 0;
    virtual bool GetFlags2Bit7() = 0;
    virtual int GetVarCount() = 0;
    virtual IMaterialVariable** GetVars() = 0;
    virtual ITexture* GetBaseTexture() = 0;
    virtual int GetReferenceCount() = 0;
    virtual void SetEnumerationIndex(int index) = 0;
    virtual void SetLightmapMark(bool on) = 0;
    virtual bool GetLightmapMark() = 0;
    virtual void Uncache(bool force) = 0;
    virtual bool Precache() = 0;
    virtual void SetFirstLightmapPage(int page) = 0;
    virtual void SetLastLightmapPage(int page) = 0;
    virtual int GetFirstLightmapPage() = 0;
    virtual int GetLastLightmapPage() = 0;
    virtual IMaterialShader* GetShader() = 0;
    virtual bool IsPrecached() = 0;
    virtual void DrawElements(IRenderMesh* mesh) = 0;
    virtual void ReservedNoOp(int value) = 0;
    virtual int GetVertexUsage() = 0;
    virtual bool HasDebugFlag() = 0;
    virtual bool HasNoFullbrightFlag() = 0;
    virtual void ToggleNoDraw() = 0;
    virtual bool IsHidden() = 0;
    virtual void ToggleDebug() = 0;
    virtual bool UsesFog() = 0;
    virtual int GetShaderFlags() = 0;
    virtual void AddVar(IMaterialVariable* var) = 0;
    virtual RenderPassRecord* GetRenderStates() = 0;
    virtual ~IMaterial() = default;
};
