// The shader driver's two faces: IShaderDriver, through which the material system and materials find shaders, run
// their initialisation, record render-state snapshots and draw; and IShaderPassHelper, through which a shader binds
// textures and ends its passes. The operations are virtual and keep this order. Rendering thread only.
#pragma once

class IMaterialShader;
class IMaterialVariable;
class ITexture;
struct RenderPassRecord;

class IShaderDriver {
public:
    // Turns a string variable into a texture variable (the error texture when the file is missing).
    virtual void LoadTexture(IMaterialVariable* var) = 0;
    virtual void LoadBumpMap(IMaterialVariable* var) = 0;
    // "env_cubemap" becomes the current local cube map (and sets "$flags2" bit 0x20 in params).
    virtual void LoadCubeMap(IMaterialVariable** params, IMaterialVariable* var) = 0;
    virtual int Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool AlwaysTrue() = 0;
    virtual void UnloadShaderLibrary(const char* name) = 0;
    // The shader of that name (case ignored), or nullptr.
    virtual IMaterialShader* FindShader(const char* name) = 0;
    virtual int GetModelVertexFormat(int kind) = 0;
    // The name of "$flags" bit n; "" past the last.
    virtual const char* GetFlagName(int bit) = 0;
    virtual void CreateDebugMaterials() = 0;
    virtual void DestroyDebugMaterials() = 0;
    virtual void InitShaderParams(IMaterialShader* shader, IMaterialVariable** params, const char* materialName) = 0;
    virtual void InitShaderInstance(IMaterialShader* shader, IMaterialVariable** params, const char* materialName) = 0;
    // False when the shader records no pass or its passes need what the material's vertex format lacks.
    virtual bool InitRenderStateSnapshots(IMaterialShader* shader, int varCount, IMaterialVariable** params,
                                          RenderPassRecord* record, const char* materialName) = 0;
    virtual void CleanupRenderStateSnapshots(RenderPassRecord* record) = 0;
    virtual void DrawElements(IMaterialShader* shader, IMaterialVariable** params, RenderPassRecord* record) = 0;

protected:
    ~IShaderDriver() = default;
};

class IShaderPassHelper {
public:
    // texture -1: the current local cube map; nullptr: nothing.
    virtual void BindTexture(int stage, ITexture* texture, int frame) = 0;
    // Ends a pass of the snapshot phase / of the draw phase.
    virtual void TakeSnapshot() = 0;
    virtual void DrawPass() = 0;
    virtual bool IsDeviceReady() = 0;

protected:
    ~IShaderPassHelper() = default;
};
