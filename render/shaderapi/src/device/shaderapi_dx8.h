// CShaderAPIDX8: the renderer's one owner of the device of the project's D3D9-shaped layer. It makes the factory,
// reads "dxsupport.cfg" and the capabilities, creates and re-creates the device, runs the frame, and releases and
// restores every device object around a re-creation, calling back into the material system (IShaderServices) for
// the objects the material system owns.
//
// Two faces: IShaderAPI (first base) and IHardwareConfig (second base). One static instance serves the library
// (GetGlobalShaderAPI); tests make their own. Not thread-safe: one thread uses the object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "d3d9layer/d3d9.h"
#include "d3d9layer/d3dx9.h"
#include "device/device_formats.h"
#include "device/device_seams.h"
#include "device/hardware_caps.h"
#include "device/shaderapi_parts.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishaderservices.h"
#include "textures/textures_dx8.h"
#include "transforms/selection.h"
#include "transforms/transforms_dx8.h"

// Matrix stacks made with every device: view, projection, 8 texture transforms, 16 world (bone) matrices.
constexpr int NUM_MATRIX_STACKS = 26;

class CShaderAPIDX8;

// The device object as the texture table, the transforms and the pick buffer see it (textures/itexturehost.h,
// transforms/itransformhost.h, transforms/iselectionhost.h); defined with the texture and transform operations.
class CShaderAPIPartsHost final : public ITextureHost, public ITransformHost {
public:
    explicit CShaderAPIPartsHost(CShaderAPIDX8& api) : m_Api(api) {}
    IDirect3DDevice9* GetDevice() override;
    bool IsDeactivated() override;
    void FlushBufferedPrimitives() override;
    D3DFORMAT GetD3DTextureFormat(ImageFormatCode format, bool renderTarget) override;
    ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) override;
    ImageFormatCode ImageFormatFromD3D(D3DFORMAT format) override;
    D3DFORMAT GetDepthTextureFormat() override;
    void IncrementCountedStat(MaterialSystemCountedStat stat, int value, bool force) override;
    int GetFrameCount() override;
    bool AllowsFiltering() override;
    bool AllowsMipmapping() override;
    bool SupportsMipLevelEdits() override;
    int GetTextureUnitCount() override;
    int GetMaxAnisotropy() override;
    IDirect3DSurface9* GetBackBufferSurface() override;
    IDirect3DSurface9* GetDepthBufferSurface() override;
    bool IsMultisampled() override;
    void SetRenderStateCached(D3DRENDERSTATETYPE state, DWORD value) override;
    void SetTextureTransformFlags(int stage, DWORD value) override;
    void SetVertexShaderConstant(int first, const float* data, int count, bool force) override;
    void RecomputeFogConstants() override;
    void CountDynamicState() override;
    void CountVertexTransforms(int count) override;
    bool LacksFullDepthBias() override;
    bool SnapshotWantsDepthBias() override;
    bool HasPixelShaders() override;
    int MaxNumLights() override;
    int MaxUserClipPlanes() override;
    int MaxBlendMatrices() override;
    int MaxVertexShaderBlendMatrices() override;
    bool GetViewportLimit(int* width, int* height) override;

private:
    CShaderAPIDX8& m_Api;
};

class CShaderAPIDX8 final : public IShaderAPI, public IHardwareConfig {
public:
    CShaderAPIDX8();
    ~CShaderAPIDX8() override;
    CShaderAPIDX8(const CShaderAPIDX8&) = delete;
    CShaderAPIDX8& operator=(const CShaderAPIDX8&) = delete;

    // ---- IShaderAPI: the device, the frame, the formats and the service forwards.
    double GetRealTime() override;
    void BindLightmap(int stage) override;
    void BindBumpLightmap(int stage) override;
    void BindLightmapThreeStages(int firstStage) override;
    void BindWhite(int stage) override;
    void BindBlack(int stage) override;
    void BindGrey(int stage) override;
    void BindSpecialTexture(int stage, int textureId) override;
    void BindUtilityTexture(int stage) override;
    void GetLightmapDimensions(int* width, int* height) override;
    void BindFullFrameBuffer(int stage) override;
    void BindNormalizationCubeMap(int stage) override;
    void ResetTextureStages() override;
    void GetBackBufferDimensions(int* width, int* height) override;
    int ReturnTwo() override;
    CMeshBuilder* GetMeshBuilder() override;
    bool Init(IShaderServices* services, IBaseFileSystem* fileSystem, int adapter, int flags) override;
    void Shutdown() override;
    int GetDisplayAdapterCount() override;
    void GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) override;
    int GetModeCount(int adapter) override;
    void GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) override;
    void GetCurrentDisplayMode(ShaderDisplayMode* info) override;
    bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int samples) override;
    void GetWindowSize(int* width, int* height) override;
    void GetDriverVersionInfo(ShaderDriverInfo* info) override;
    bool IsResident(int textureId) override;
    void NoOperation1(int value) override;
    void ChangeVideoMode(void* window) override;
    void FlushBufferedPrimitives() override;
    void SwapBuffers() override;
    void Viewport(int x, int y, int width, int height) override;
    void GetViewport(int* x, int* y, int* width, int* height) override;
    ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) override;
    ImageFormatCode GetNearestRenderTargetFormat(ImageFormatCode format) override;
    bool IsTextureResident(int textureId) override;
    ImageFormatCode GetBackBufferFormat() override;
    void GetDriverInfoText() override;
    void BeginFrame() override;
    void NoOperation2() override;
    bool IsDisplay16Bit() override;
    void NoOperation3(int a, int b, int c, int d) override;
    bool CanDraw() override;
    bool IsDeviceActive() override;
    void EvictManagedResources() override;
    void NoOperation4(int value) override;
    bool IsDeactivated() override;
    int GetMaxTextureUnits() override;

    // ---- IShaderAPI: the operations of the shader API's other parts, one block and one source file each
    // (shaderapi_<part>.cpp). Until a part is built they answer as stubs.

    // The render-state cache, fog and shader constants. (shaderapi_renderstate.cpp)
    void FogMode(int mode) override;
    void FogColor3f(float r, float g, float b) override;
    void FogColor3fv(const float* rgb) override;
    void FogColor3ub(unsigned char r, unsigned char g, unsigned char b) override;
    void FogColor3ubv(const unsigned char* rgb) override;
    void GetSceneFogColor(unsigned char* rgb) override;
    int GetSceneFogMode() override;
    float GetFogStart() override;
    float GetFogEnd() override;
    void Color3f(float r, float g, float b) override;
    void Color3fv(const float* rgb) override;
    void Color4f(float r, float g, float b, float a) override;
    void Color4fv(const float* rgba) override;
    void Color3ub(unsigned char r, unsigned char g, unsigned char b) override;
    void Color3ubv(const unsigned char* rgb) override;
    void Color4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) override;
    void Color4ubv(const unsigned char* rgba) override;
    void SetVertexShaderConstant(int first, const float* data, int count, bool force) override;
    void SetPixelShaderConstant(int first, const float* data, int count, bool force) override;
    int GetVertexFogMode() override;
    void ShadeMode(int smooth) override;
    void CullMode(int mode) override;
    void ForceDepthFuncEquals(bool enable) override;
    void OverrideDepthEnable(bool enable, bool depthWrite) override;
    void SetHeightClipZ(float z) override;
    void SetHeightClipMode(int mode) override;
    void PointSize(float size) override;
    void ResetToDefaultState() override;
    void FogStart(float start) override;
    void FogEnd(float end) override;
    void FogMaxDensity(float density) override;
    void ResetRenderState() override;
    void SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) override;
    void SceneFogMode(int mode) override;
    int GetCurrentCullMode() override;
    void ApplyConfigConstants(const ShadowStateSnapshot& state) override;
    void ApplyCullEnable(bool enable) override;
    void ApplyVertexBlend(int boneCount) override;
    void ApplyScaleConstant(float scale) override;

    // Transforms, lights, clip planes, viewport and selection. (shaderapi_transforms.cpp)
    void MatrixMode(int mode) override;
    void PushMatrix() override;
    void PopMatrix() override;
    void LoadMatrix(const float* m) override;
    void MultMatrix(const float* m) override;
    void MultMatrixLocal(const float* m) override;
    void GetMatrix(int mode, float* dst) override;
    void LoadIdentity() override;
    void LoadCameraToWorld() override;
    void Ortho(double left, double bottom, double right, double top, double zNear, double zFar) override;
    void PerspectiveX(double fovX, double aspect, double zNear, double zFar) override;
    void PickMatrix(int x, int y, int width, int height) override;
    void Rotate(float angle, float x, float y, float z) override;
    void Translate(float x, float y, float z) override;
    void Scale(float x, float y, float z) override;
    void ScaleXY(float x, float y) override;
    void GetWorldSpaceCameraPosition(float* position) override;
    int GetCurrentNumBones() override;
    int ComputeLightCombo() override;
    ShaderLightDesc* GetLight(int index) override;
    void CommitAmbientCubeConstants() override;
    void SetNumBoneWeights(int count) override;
    void SetLight(int index, const ShaderLightDesc& light) override;
    void SetAmbient(float r, float g, float b) override;
    void SetAmbientLightCube(const Vector4 cube[6]) override;
    void SetClipPlane(int index, const float* plane) override;
    void EnableClipPlane(int index, bool enable) override;
    void SetSkinningMatrices() override;
    void DepthRange(float zNear, float zFar) override;
    int SelectionMode(bool on) override;
    void SelectionBuffer(unsigned int* buffer, int size) override;
    void ClearSelectionNames() override;
    void LoadSelectionName(int name) override;
    void PushSelectionName(int name) override;
    void PopSelectionName() override;
    void GetMatrices(ShaderMatrices* matrices) override;
    bool IsInSelectionMode() override;
    void RegisterSelectionHit(float minZ, float maxZ) override;

    // Textures, samplers and render targets. (shaderapi_textures.cpp)
    void SetSRGBRead(int stage, bool enable) override;
    void EnableTextureTransform(int stage, int coordinateCount, bool projected) override;
    void DisableTextureTransform(int stage) override;
    void SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) override;
    void BindInternalTexture() override;
    void TexMinFilter(int mode) override;
    void TexMagFilter(int mode) override;
    void TexWrap(int coordinate, int mode) override;
    void CopyRenderTargetToTexture(int textureId) override;
    void SetTextureIdRange(int first, int last) override;
    void CreateTexture(int textureId, int width, int height, ImageFormatCode format, int mipCount, int copies,
                       int flags) override;
    void DeleteTexture(int textureId) override;
    void CreateDepthTexture(int textureId, ImageFormatCode format, int width, int height) override;
    bool IsTexture(int textureId) override;
    void ModifyTexture(int textureId) override;
    void TexImage2D(int level, int cubeFace, ImageFormatCode dstFormat, int width, int height,
                    ImageFormatCode srcFormat, void* data) override;
    void TexSubImage2D(int level, int cubeFace, int x, int y, int width, int height, ImageFormatCode srcFormat,
                       int srcStride, void* data) override;
    bool TexLock(int level, int cubeFace, int x, int y, int width, int height, CPixelWriter& writer) override;
    void TexUnlock() override;
    void TexSetPriority(int priority) override;
    void BindTexture(int stage, int textureId) override;
    void SetRenderTarget(int colorTextureId, int depthTextureId) override;
    IDirect3DSurface9* GetRenderTargetSurface(ImageFormatCode* format) override;
    void ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode dstFormat) override;
    void SetAnisotropicLevel(int level) override;
    IDirect3DSurface9* GetTextureSurface(int textureId) override;
    void ApplyTextureEnable(const ShadowStateSnapshot& state, int stage) override;

    // The draw-time commit, the snapshot questions, clears and frame synchronisation. (shaderapi_draw.cpp)
    void BindMaterial(IMaterial* material) override;
    bool IsTranslucent(StateSnapshot_t id) override;
    bool IsAlphaTested(StateSnapshot_t id) override;
    bool SnapshotUsesShaders(StateSnapshot_t id) override;
    bool UsesAmbientCube(StateSnapshot_t id) override;
    VertexFormat ComputeVertexUsage(int count, const StateSnapshot_t* ids) override;
    VertexFormat ComputeVertexFormat(int count, const StateSnapshot_t* ids) override;
    void SetPendingSnapshot(StateSnapshot_t id) override;
    void CommitShaderState() override;
    void ClearBuffers(bool clearColor, bool clearDepth, int width, int height) override;
    void ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) override;
    void ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) override;
    void FlushHardware() override;
    void ForceHardwareSync() override;
    void DrawMesh(IRenderMesh* mesh) override;
    void ApplyPendingTransition() override;
    void ReadBackBufferForStats() override;
    IMaterial* GetBoundMaterial() override;
    bool IsRenderingMesh() override;

    // The mesh manager's forwards. (shaderapi_meshes.cpp)
    IRenderMesh* CreateStaticMesh(VertexFormat format, bool inMemory) override;
    IRenderMesh* CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) override;
    void DestroyStaticMesh(IRenderMesh* mesh) override;
    IRenderMesh* GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                IRenderMesh* indexOverride) override;
    void ReleaseDynamicBuffers() override;

    // The state transition table. (shaderapi_snapshots.cpp)
    StateSnapshot_t TakeSnapshot() override;

    // Vertex declarations and shader programs. (shaderapi_programs.cpp)
    void SetVertexShaderIndex(int index) override;
    void SetPixelShaderIndex(int index) override;
    ShaderDictionary_t CreateShaderDictionary() override;
    void DestroyShaderDictionary(ShaderDictionary_t id) override;
    bool LoadShaderDictionary(ShaderDictionary_t id, IShaderProgramSource* source) override;
    void SetActiveShaderDictionary(int id) override;

    // ---- IHardwareConfig.
    bool HasDestAlphaBuffer() override;
    bool ReturnFalse1() override { return false; }
    bool SupportsMultitexture() override;
    bool ReturnFalse2() override { return false; }
    bool ReturnTrue1() override { return true; }
    int GetFrameBufferColorDepth() override;
    int GetNumTextureUnits() override;
    bool ReturnTrue2() override { return true; }
    bool SupportsCalibratedGamma() override { return m_Caps.calibratedGamma; }
    bool SupportsCompressedTextures() override { return m_Caps.noCompressedTextures == 0; }
    bool SupportsPixelShaders() override;
    bool SupportsPixelShaders_1_4() override;
    bool SupportsPixelShaders_2_0() override;
    bool SupportsVertexShaders_2_0() override;
    bool ReturnTrue3() override { return true; }
    bool ReturnTrue4() override { return true; }
    int MaximumAnisotropicLevel() override { return m_Caps.maxAnisotropy; }
    int MaxTextureWidth() override { return m_Caps.maxTextureWidth; }
    int MaxTextureHeight() override { return m_Caps.maxTextureHeight; }
    int TextureMemorySize() override { return m_Caps.textureMemory; }
    bool SupportsModulate2X() override { return m_Caps.modulate2X; }
    bool SupportsCubeMaps() override;
    bool SupportsMipmappedCubemaps() override;
    bool SupportsNonPow2Textures() override { return m_Caps.nonPow2Textures; }
    bool SupportsRGBA16161616() override;
    bool IsNotRage128() override { return m_Caps.notRage128; }
    int GetNumTextureStages() override;
    int NumVertexShaderConstants() override { return m_Caps.numVertexShaderConstants; }
    int NumPixelShaderConstants() override { return m_Caps.numPixelShaderConstants; }
    int MaxNumLights() override { return m_Caps.maxLights; }
    bool SupportsHardwareLighting() override;
    int MaxBlendMatrices() override;
    int MaxBlendMatrixIndices() override;
    int MaxTextureAspectRatio() override { return m_Caps.maxTextureAspectRatio; }
    int MaxVertexShaderBlendMatrices() override;
    int MaxUserClipPlanes() override { return m_Caps.maxUserClipPlanes; }
    bool UseFastClipping() override { return m_Caps.fastClipping; }
    bool UseFastZReject() override { return m_Caps.fastZReject; }
    int GetDXSupportLevel() override;
    const char* GetShaderDLLName() override { return m_Caps.shaderDllName.c_str(); }
    bool ReturnFalse3() override { return false; }
    bool ReturnFalse4() override { return false; }
    bool SupportsHDR() override;
    bool SupportsProjectedBumpEnv() override { return m_Caps.projectedBumpEnv; }
    bool SupportsSpheremapping() override { return m_Caps.sphereMapping; }
    bool ReturnFalse5() override { return false; }
    bool UseFastZReject2() override { return m_Caps.fastZReject; }
    bool NeedsCentroidHack() override { return m_Caps.centroidHack; }
    void SetCubeMapsDisabled(bool disabled) override { m_bCubeMapsDisabled = disabled; }
    const char* GetShaderDLLNameOrNull() override;

    // ---- Inside the renderer.
    IHardwareConfig* GetHardwareConfig() { return this; }
    IDirect3D9* Direct3D() const { return m_pD3D; }
    IDirect3DDevice9* Device() const { return m_pD3DDevice; }
    ID3DXFont* SystemFont() const { return m_pSystemFont; }
    ID3DXFont* RoundFont() const { return m_pRoundFont; }
    const ShaderHardwareCaps& Caps() const { return m_Caps; }
    const CDeviceFormats& Formats() const { return m_Formats; }
    const D3DPRESENT_PARAMETERS& PresentParameters() const { return m_PresentParameters; }
    ID3DXMatrixStack* MatrixStack(int mode) const { return m_pMatrixStacks[mode]; }
    int CreateQueryState() const { return m_nCreateQuery; }
    IDirect3DQuery9* EventQuery() const { return m_pEventQuery; }
    D3DFORMAT FindNearestDepthFormat(D3DFORMAT requested, D3DFORMAT renderTarget) const {
        return m_Formats.FindNearestDepthFormat(requested, renderTarget);
    }

    // The parts that the device's life drives (device_seams.h); nullptr puts the do-nothing part back.
    void SetMeshManager(IDeviceMeshManager* manager);
    void SetProgramManager(IDeviceProgramManager* manager);
    void SetStateTables(IDeviceStateTables* tables);
    void SetFonts(IDeviceFonts* fonts);

    // Puts the part objects behind the device seams and installs the shader API as the host of each (a second call
    // replaces the first); DisconnectParts takes it all back, as destroying the object does. Both belong before the
    // device is made or after Shutdown: the parts give their device objects back only through the device's release.
    void ConnectParts(const ShaderAPIPartObjects& objects);
    void DisconnectParts();
    // nullptr until ConnectParts.
    CShaderAPIParts* Parts() const { return m_pParts.get(); }
    IShaderServices* Services() const { return m_pServices; }
    // The material system's configuration (nullptr while there is none).
    const MaterialSystemConfig* Config() const { return m_pServices ? m_pServices->GetConfig() : nullptr; }

    // The pause between device-creation attempts (1000 ms); tests replace it so that they never wait. nullptr puts
    // the real one back.
    using SleepFunction = void (*)(unsigned milliseconds);
    static void SetSleepFunction(SleepFunction sleep);

private:
    friend class CShaderAPIPartsHost;
    // Whether the bound material's vertex format asks for vertex shaders (false without a material).
    bool BoundMaterialUsesVertexShader() const;
    bool DetermineHardwareCaps();
    int ForcedDxLevel();
    bool ValidateMode(const ShaderDisplayMode& mode, int flags);
    bool OnDeviceInit(HWND window, const ShaderDisplayMode& mode, int flags, int samples);
    bool CreateDeviceWithRetry(HWND window, const ShaderDisplayMode& mode, int flags, int samples);
    void SetPresentParameters(const ShaderDisplayMode& mode, int flags, int samples);
    void CreateEventQuery();
    void CheckDeviceLost();
    void ReleaseResources();
    void ReacquireResources();
    void ReleaseDevice();
    void ReleaseFonts();
    void MakeAmbientCubeTexture();
    void DeleteAllTextures();
    // The render-state cache: a state reaches the device only when it is active and the word differs.
    void SetRenderStateCached(D3DRENDERSTATETYPE state, DWORD value);
    void SetAllRenderStateDefaults();
    void ResetShaderConstants();
    void SetColorState(D3DRENDERSTATETYPE state, std::optional<D3DCOLOR>& stored, D3DCOLOR color);
    void SetConstantColor(D3DCOLOR color);
    void SetFogColor(D3DCOLOR color);
    void ComputeFogConstants();
    // The transforms follow the stored height-clip mode and z (their clipped projection is sent again).
    void UpdateHeightClip();
    // A fog input changed: flush first, store, recompute the shader fog constants.
    void SetFogDistance(D3DRENDERSTATETYPE state, float value, float& stored, float& shaderValue);
    template <typename T>
    void SetFogInput(T& stored, T value);
    static void CountDynamicState();
    // The recorded pass of a snapshot id, nullptr for an id the transition table does not hold.
    const ShadowStateSnapshot* SnapshotOf(StateSnapshot_t id) const;
    const ShadowStateSnapshot* CurrentSnapshot() const;
    template <typename T>
    static void SafeRelease(T*& object) {
        if (object) {
            object->Release();
            object = nullptr;
        }
    }

    // The device and the frame.
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pD3DDevice = nullptr;
    HWND m_hDeviceWindow = nullptr;
    int m_nBackBufferWidth = 0;
    int m_nBackBufferHeight = 0;
    IDirect3DSurface9* m_pBackBufferSurface = nullptr;
    IDirect3DSurface9* m_pDepthSurface = nullptr;
    ID3DXMatrixStack* m_pMatrixStacks[NUM_MATRIX_STACKS] = {};
    ShaderDisplayMode m_DisplayMode{0, 0, IMAGE_FORMAT_NONE, 0};
    D3DPRESENT_PARAMETERS m_PresentParameters{};
    int m_nCreateQuery = -1;  // -1 not yet known, 0 event queries unusable, 1 usable
    uint32_t m_ModeFlags = 0;
    bool m_bDeviceLost = false;
    bool m_bPresentScaled = false;
    HWND m_hPresentWindow = nullptr;
    UINT m_nAdapter = 0;
    D3DDEVTYPE m_DeviceType = D3DDEVTYPE_HAL;
    int m_nFrameCount = 0;
    ID3DXFont* m_pSystemFont = nullptr;
    ID3DXFont* m_pRoundFont = nullptr;
    IDirect3DQuery9* m_pEventQuery = nullptr;
    bool m_bCubeMapsDisabled = false;
    // The material system's device objects are released and wait for a restore. Set by the release at loss or
    // before a re-creation, cleared by the restore, so that each release is matched by exactly one restore.
    bool m_bResourcesReleased = false;

    // The capability record, the "dxsupport.cfg" records and the device's format tables.
    ShaderHardwareCaps m_Caps;
    std::vector<DxSupportRecord> m_DxSupportRecords;
    CDeviceFormats m_Formats;

    IShaderServices* m_pServices = nullptr;
    CMeshBuilder m_MeshBuilder;

    // The viewport as last set (the transforms part clamps and sends it).
    int m_Viewport[4] = {0, 0, 0, 0};

    // The render-state cache: the requested values (kept while the device is lost; nullopt: forgotten, the next set
    // goes through) and the device's words of every render state.
    static constexpr int NUM_RENDER_STATES = 210;
    DWORD m_DeviceRenderStates[NUM_RENDER_STATES] = {};
    std::optional<D3DCOLOR> m_ConstantColor;
    std::optional<float> m_PointSize;
    std::optional<int> m_ShadeMode;
    int m_CullMode = D3DCULL_CCW;
    int m_VertexBlend = 0;
    bool m_bNormalizeNormals = false;
    float m_ScaleConstant = 0.0f;
    std::optional<D3DCOLOR> m_FogColor = 0xFFFFFFFF;
    bool m_bFogEnable = false;
    bool m_bPixelFogEnabled = false;
    int m_VertexFogMode = D3DFOG_NONE;
    float m_FogStart = -1.0f;
    float m_FogEnd = -1.0f;
    float m_FogMaxDensity = 0.0f;
    float m_HeightClipZ = 0.0f;
    int m_HeightClipMode = 0;
    unsigned char m_SceneFogColor[3] = {0, 0, 0};
    int m_SceneFogMode = 0;
    float m_ShaderFogStart = 0.0f;
    float m_ShaderFogEnd = 0.0f;
    float m_FogScale = 1.0f;
    float m_FogDensityCopy = 0.0f;
    // Four floats per register; empty on devices without pixel shaders.
    std::vector<float> m_VertexConstants;
    std::vector<float> m_PixelConstants;

    // The draw in progress: the bound material, the mesh inside DrawMesh, the declaration on the device and the
    // snapshot of the pass being set up (-1 none).
    IMaterial* m_pBoundMaterial = nullptr;
    IRenderMesh* m_pRenderingMesh = nullptr;
    IDirect3DVertexDeclaration9* m_pCurrentVertexDecl = nullptr;
    StateSnapshot_t m_PendingSnapshot = -1;
    D3DCOLOR m_ClearColor = 0xFF000000;
    // The frame read-back of the statistics, sized for the window of the last read.
    std::vector<unsigned char> m_StatsReadBack;

    // The other parts.
    IDeviceMeshManager* m_pMeshManager;
    IDeviceProgramManager* m_pProgramManager;
    IDeviceStateTables* m_pStateTables;
    IDeviceFonts* m_pFonts;
    std::unique_ptr<CShaderAPIParts> m_pParts;

    // The texture table, the transforms and the pick buffer, with the seam they reach this object by.
    CShaderAPIPartsHost m_PartsHost{*this};
    CTransformsDX8 m_Transforms{&m_PartsHost};
    CTexturesDX8 m_Textures{&m_PartsHost};
    CSelectionDX8 m_Selection{&m_PartsHost};
};

// The library's object.
CShaderAPIDX8& ShaderAPIDX8();
