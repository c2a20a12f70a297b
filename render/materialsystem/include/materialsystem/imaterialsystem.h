// IMaterialSystem: the public face of the renderer's material system, reached through GetGlobalMaterialSystem(). It
// connects the shader API, owns the configuration record MaterialSystemConfig, the material dictionary, the lightmap
// pages and the current render target, and runs the frame (begin, flush, swap). Most operations forward unchanged to
// the shader API.
//
// The operations are virtual and keep this order. Not thread-safe: the material system is used from the game's
// rendering thread only. Image formats are passed as plain ints holding an ImageFormatCode.
#pragma once

#include <cstdint>

class IMaterial;
class ITexture;
class IRenderMesh;
class VMatrix;
struct Vector4;
struct ShaderLightDesc;
struct ShaderDriverInfo;
struct IDirect3DSurface9;

// A material-dictionary node; 0xFFFF = none.
typedef unsigned short MaterialHandle_t;

// Functions the material system runs around a device reset.
typedef void (*MaterialBufferReleaseFunc_t)();
typedef void (*MaterialBufferRestoreFunc_t)();

// The shader API's display-mode record, passed by callers and returned by the mode queries.
struct ShaderDisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;       // an ImageFormatCode
    int32_t refreshRate = 0;  // Hz; 0 = any
};

// The shader API's adapter record: driver name and description, NUL-terminated.
struct ShaderAdapterInfo {
    char driverName[512];
    char driverDescription[512];
};

// One entry of GetSortInfo: a material and one of its lightmap pages (-1: the white lightmap).
struct MaterialSystemSortInfo {
    IMaterial* material;
    int lightmapPageID;
};

// The renderer's configuration record, copied whole by UpdateConfig. Bool fields are one byte.
struct MaterialSystemConfig {
    float displayGamma = 0.0f;
    float textureGamma = 0.0f;
    float overbright = 0.0f;
    bool allowLowGamma = false;
    bool linearFrameBuffer = false;
    float carriedFloatA = 0.0f;  // carried, not read by the library
    int32_t skipMipLevels = 0;
    float carriedFloatB = 0.0f;  // carried, not read by the library
    bool filterLightmaps = false;
    bool filterTextures = false;
    bool mipmapTextures = false;
    bool useBumpmaps = false;
    bool drawSpecular = false;
    bool drawDiffuse = false;
    bool substituteBumpedMaterials = false;
    bool substituteUnlitMaterials = false;
    bool compressedTextures = false;
    bool showMipLevels = false;
    bool showLowResImage = false;
    bool reverseDepth = false;
    bool bufferPrimitives = false;
    bool drawFlat = false;
    bool measureFillRate = false;
    bool visualizeFillRate = false;
    bool lowestShaderLevel = false;
    bool noTransparency = false;
    int32_t carriedInt = 0;  // carried, not read by the library
    bool editorKeys = false;
    int32_t forcedDxLevel = 0;
    int32_t budgetWorldTexturesMB = 0;
    int32_t budgetOtherTexturesMB = 0;
    int32_t budgetTextureMemoryMB = 0;
    int32_t budgetLightmapMemoryMB = 0;
    int32_t budgetModelMemoryMB = 0;
    int32_t budgetNewTexturesMB = 0;
    int32_t budgetDepthComplexity = 0;
    int32_t textureUnitLimit = 0;
    bool forceTrilinear = false;
    float slopeScaleBiasDecal = 0.0f;
    float slopeScaleBias = 0.0f;
    float depthBiasDecal = 0.0f;
    float depthBias = 0.0f;
    bool noBumpInSubstitutes = false;
    bool syncEveryFrame = false;
    bool skipRendering = false;
    int32_t anisotropicLevel = 0;
    bool forceBilinear = false;
};

class IMaterialSystem {
public:
    // Does nothing.
    virtual void NoOperation() = 0;
    // Returns null.
    virtual void* ReturnNull(void* p) = 0;
    // Starts the shader API, texture manager, shader driver and standard materials; 1 on success, 0 when the shader API fails.
    virtual int Init() = 0;
    // Releases what Init made.
    virtual void Shutdown() = 0;
    // Keeps a copy of the text.
    virtual void SetShaderAPIName(const char* name) = 0;
    // Stored for Init.
    virtual void SetAdapter(int adapter, int deviceFlags) = 0;
    // Returns 0.
    virtual int ReturnZero(int a, int b) = 0;
    virtual int GetDisplayAdapterCount() = 0;
    virtual void GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) = 0;
    virtual int GetModeCount(int adapter) = 0;
    virtual void GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) = 0;
    virtual void GetCurrentDisplayMode(ShaderDisplayMode* info) = 0;
    // Creates or re-creates the device; false when the shader API refuses.
    virtual bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int sampleCount) = 0;
    // Always true.
    virtual bool IsTextureResident(int textureId) = 0;
    virtual void NoOperation1(int value) = 0;
    virtual void ChangeVideoMode(void* window) = 0;
    virtual void GetDriverVersionInfo(ShaderDriverInfo* info) = 0;
    // Applies config (corrected in place); true when the gamma changed.
    virtual bool UpdateConfig(MaterialSystemConfig* config, bool force) = 0;
    virtual MaterialHandle_t FirstMaterial() = 0;
    virtual MaterialHandle_t NextMaterial(MaterialHandle_t h) = 0;
    // 0xFFFF.
    virtual MaterialHandle_t InvalidMaterial() = 0;
    virtual IMaterial* GetMaterial(MaterialHandle_t h) = 0;
    // The material of that name, loaded on first use; the error material (no reference taken, *found false) when it has no file.
    virtual IMaterial* FindMaterial(const char* name, bool* found, bool complain = true) = 0;
    // The texture of that name; the error texture (*found false) when it cannot be loaded.
    virtual ITexture* FindTexture(const char* name, bool* found, bool complain = true) = 0;
    virtual void SetLocalTexture(ITexture* texture) = 0;
    // Null: the back buffer.
    virtual void SetRenderTarget(ITexture* texture) = 0;
    virtual ITexture* GetRenderTarget() = 0;
    virtual void GetRenderTargetDimensions(int* width, int* height) = 0;
    virtual void GetBackBufferDimensions(int* width, int* height) = 0;
    virtual int GetNumMaterials() = 0;
    virtual void UncacheUnusedMaterials() = 0;
    virtual void UncacheAllMaterials() = 0;
    virtual void CacheUsedMaterials() = 0;
    virtual void ReloadTextures() = 0;
    // Bytes of every texture of the dictionary.
    virtual int GetTextureMemoryUsed() = 0;
    virtual void BeginLightmapAllocation() = 0;
    // The page.
    virtual int AllocateLightmap(int width, int height, int offset[2], IMaterial* material) = 0;
    virtual int AllocateWhiteLightmap(IMaterial* material) = 0;
    virtual void EndLightmapAllocation() = 0;
    virtual void UpdateLightmap(int page, int size[2], int offset[2], float* lightmap, float* bump1, float* bump2, float* bump3) = 0;
    virtual void FlushLightmapUpdates() = 0;
    virtual int GetLightmapSortCount() = 0;
    // The caller's array must be large enough.
    virtual void GetSortInfo(MaterialSystemSortInfo* info) = 0;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    // The material that draws the following meshes (null: the error material).
    virtual void Bind(IMaterial* material, void* proxyData = nullptr) = 0;
    virtual void SetCurrentLightmapPage(int page) = 0;
    virtual void SetFullbrightLightmaps(bool on) = 0;
    virtual void DepthRange(float zNear, float zFar) = 0;
    virtual void ClearBuffers(bool clearColor, bool clearDepth) = 0;
    // DstFormat: an ImageFormatCode.
    virtual void ReadPixels(int x, int y, int width, int height, unsigned char* data, int dstFormat) = 0;
    virtual void SetAmbient(float r, float g, float b) = 0;
    virtual void SetLight(int index, const ShaderLightDesc& light) = 0;
    // +x, -x, +y, -y, +z, -z.
    virtual void SetAmbientLightCube(const Vector4 cube[6]) = 0;
    virtual void CopyRenderTargetToTexture(ITexture* texture) = 0;
    virtual void CopyFrameBufferToTexture(ITexture* texture) = 0;
    virtual void SetUtilityTexture(ITexture* texture) = 0;
    virtual ITexture* GetUtilityTexture() = 0;
    // An ImageFormatCode.
    virtual int GetBackBufferFormat() = 0;
    virtual void Flush(bool flushHardware = false) = 0;
    virtual void DebugPrintUsedMaterials(const char* filter, bool verbose) = 0;
    virtual void DebugPrintUsedTextures() = 0;
    virtual void ToggleMaterialNoDraw(const char* name) = 0;
    virtual void ToggleMaterialDebug(const char* name) = 0;
    virtual void DrawDebugText(int x, int y, int flags, const char* format, ...) = 0;
    // 0 view, 1 projection, 2 + n texture n, 10 model (10 + n: bone matrix n).
    virtual void MatrixMode(int mode) = 0;
    virtual void PushMatrix() = 0;
    virtual void PopMatrix() = 0;
    // M in column-vector form (transposed on the way in).
    virtual void LoadMatrix(const VMatrix& m) = 0;
    // 16 floats in row-vector form, loaded as they are.
    virtual void LoadMatrixArray(const float* m) = 0;
    virtual void MultMatrix(const float* m) = 0;
    virtual void MultMatrixLocal(const float* m) = 0;
    // The matrix of mode in column-vector form.
    virtual void GetMatrix(int mode, VMatrix* out) = 0;
    // 16 floats in row-vector form.
    virtual void GetMatrixArray(int mode, float* out) = 0;
    virtual void LoadIdentity() = 0;
    virtual void Ortho(double left, double bottom, double right, double top, double zNear, double zFar) = 0;
    // Fovx: horizontal field of view in degrees.
    virtual void PerspectiveX(double fovx, double aspect, double zNear, double zFar) = 0;
    virtual void PickMatrix(int x, int y, int width, int height) = 0;
    // Angle in degrees.
    virtual void Rotate(float angle, float x, float y, float z) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    virtual void Scale(float x, float y, float z) = 0;
    virtual void Viewport(int x, int y, int width, int height) = 0;
    virtual void GetViewport(int* x, int* y, int* width, int* height) = 0;
    virtual void PointSize(float size) = 0;
    virtual void CullMode(int mode) = 0;
    virtual void SetHeightClipMode(int mode) = 0;
    virtual void SetHeightClipZ(float z) = 0;
    virtual void SceneFogMode(int mode) = 0;
    virtual void FogStart(float start) = 0;
    virtual void FogEnd(float end) = 0;
    virtual void FogMaxDensity(float density) = 0;
    virtual int GetSceneFogMode() = 0;
    virtual void SceneFogColor3f(float r, float g, float b) = 0;
    virtual void SceneFogColor3fv(const float* rgb) = 0;
    virtual void SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) = 0;
    virtual void SceneFogColor3ubv(const unsigned char* rgb) = 0;
    virtual void SetNumBoneWeights(int count) = 0;
    virtual int GetZeroCounter() = 0;
    virtual void GetLightmapPageSize(int page, int* width, int* height) = 0;
    virtual void SwapBuffers() = 0;
    virtual void PrintDriverInfo() = 0;
    virtual IRenderMesh* CreateStaticMesh(int kind, bool inMemory) = 0;
    virtual IRenderMesh* CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) = 0;
    virtual void DestroyStaticMesh(IRenderMesh* mesh) = 0;
    virtual IRenderMesh* GetDynamicMesh(bool buffered = true, IRenderMesh* vertexOverride = nullptr, IRenderMesh* indexOverride = nullptr, IMaterial* autoBind = nullptr) = 0;
    virtual int SelectionMode(bool on) = 0;
    virtual void SelectionBuffer(unsigned int* buffer, int size) = 0;
    virtual void ClearSelectionNames() = 0;
    virtual void LoadSelectionName(int name) = 0;
    virtual void PushSelectionName(int name) = 0;
    virtual void PopSelectionName() = 0;
    // Run before device objects are released, in the order added.
    virtual void AddReleaseFunc(MaterialBufferReleaseFunc_t func) = 0;
    virtual void RemoveReleaseFunc(MaterialBufferReleaseFunc_t func) = 0;
    // Run after device objects are restored, in the order added.
    virtual void AddRestoreFunc(MaterialBufferRestoreFunc_t func) = 0;
    virtual void RemoveRestoreFunc(MaterialBufferRestoreFunc_t func) = 0;
    // Null: every material.
    virtual void ReloadMaterials(const char* substring = nullptr) = 0;
    virtual void ResetMaterialLightmapPageInfo() = 0;
    virtual void ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) = 0;
    virtual void ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) = 0;
    virtual void SetDrawingSkipped(bool skip) = 0;
    // A new material owned by the caller.
    virtual IMaterial* CreateWireframeMaterial() = 0;
    virtual ITexture* CreateRenderTargetTexture(int width, int height, int format, bool depth) = 0;
    virtual ITexture* CreateProceduralTexture(const char* name, int width, int height, int format, int flags) = 0;
    virtual void OverrideDepthEnable(bool enable, bool depthWrite) = 0;
    virtual void DrawScreenSpaceQuad(IMaterial* material) = 0;
    virtual void ReleaseDynamicBuffers() = 0;
    virtual ITexture* CreateNamedRenderTargetTexture(const char* name, int width, int height, int format, bool depth, bool clamp, bool flag20) = 0;
    // With a reference.
    virtual IDirect3DSurface9* GetTextureSurface(int textureId) = 0;
    virtual void NoOperation4(int value) = 0;
    // True while the device is lost.
    virtual bool IsDeviceDeactivated() = 0;
    virtual void ResetTextureStages() = 0;
    virtual IMaterial* GetCurrentMaterial() = 0;
    virtual int GetCurrentLightmapPage() = 0;
    virtual int GetLightmapPageWidth(int page) = 0;
    virtual int GetLightmapPageHeight(int page) = 0;
    virtual ITexture* GetLocalTexture() = 0;
    virtual void ForceDepthFuncEquals(bool enable) = 0;
    virtual int GetHeightClipMode() = 0;
    virtual void AddMaterial(IMaterial* material) = 0;
    virtual void RemoveMaterial(IMaterial* material) = 0;

    virtual ~IMaterialSystem() = default;
};

// The library's material system. Never null.
__attribute__((visibility("default"))) IMaterialSystem* GetGlobalMaterialSystem();
