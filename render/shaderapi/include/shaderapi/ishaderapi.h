// IShaderAPI: the drawing and device interface of the renderer's shader API, the one owner of the device of the
// project's D3D9-shaped layer. The material system, the shaders and the studio renderer call it; the game reaches it
// through GetGlobalShaderAPI(). The same object answers the capability queries through its second face,
// IHardwareConfig (shaderapi/ihardwareconfig.h).
//
// Life: constructed at library load; Init (factory, "dxsupport.cfg", capabilities) → SetMode (device, inside a scene)
// → frames through SwapBuffers → Shutdown. A lost device is never reset in place: it stays deactivated (CanDraw false,
// the cached setters send nothing, SwapBuffers presents and tests the device but opens no scene) until the caller's
// next SetMode re-creates it. An operation marked "→ service" is forwarded unchanged to the operation of the same
// name of the IShaderServices face given to Init (shaderapi/ishaderservices.h).
//
// The operations are virtual and keep this order. Nothing here starts a thread or takes a lock: the caller uses the
// object from one thread. Image formats are ImageFormatCode values; texture ids are int32 (-1: none or the back
// buffer; -2: the shader API's internal ambient-cube texture).
#pragma once

#include <cstdint>

#include "d3d9layer/d3d9.h"
#include "materialsystem/imageformat.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imesh.h"
#include "mathlib/vmatrix.h"

class IHardwareConfig;
class IShaderServices;
class IBaseFileSystem;
class IMaterial;
class CPixelWriter;
class IShaderProgramSource;
struct ShadowStateSnapshot;
struct ID3DXFont;

// A recorded pass state: the 16-bit shadow-state id handed out by TakeSnapshot.
typedef short StateSnapshot_t;
// A shader dictionary (one per shader library); 0xFFFF = none.
typedef unsigned short ShaderDictionary_t;

// Flags of SetMode.
enum ShaderModeFlags : uint32_t {
    SHADER_MODE_WINDOWED = 0x1,            // windowed device; the requested size must fit the desktop
    SHADER_MODE_RESIZING = 0x2,            // with WINDOWED: the viewport is presented stretched into the window
    SHADER_MODE_SOFTWARE_TL = 0x8,         // always software vertex processing
    SHADER_MODE_NO_WAIT_FOR_VSYNC = 0x10,  // full screen: present immediately
    SHADER_MODE_ANTIALIAS = 0x40,          // multisampling with SetMode's sample count (2 to 16)
    SHADER_MODE_QUIT_AFTER_INIT = 0x100,   // the process ends with exit code 0 as soon as the device exists
};

// Flag of Init: the reference device type instead of the hardware one.
constexpr uint32_t SHADER_INIT_REFERENCE_DEVICE = 0x4;

// The driver record of GetDriverVersionInfo. Texts are NUL-terminated.
struct ShaderDriverInfo {
    char driverName[512];
    char driverDescription[512];
    char driverVersion[512];  // "%ld.%ld.%ld.%ld" of the four 16-bit words of the driver version
    int32_t vendorId;
    int32_t deviceId;
    int32_t subSysId;
    int32_t revision;
    int32_t whqlLevel;
};

// A light as the caller gives it to SetLight.
struct ShaderLightDesc {
    int32_t type;  // 0 disabled, 1 point, 2 directional, 3 spot
    float color[3];
    float position[3];
    float direction[3];
    float range;
    float falloff;
    float attenuation0;
    float attenuation1;
    float attenuation2;
    float theta;
    float phi;
    uint32_t reserved[3];  // copied, never read
};

// What GetMatrices fills in for the shaders.
struct ShaderMatrices {
    float model[16];
    float view[16];
    float projection[16];
    int32_t viewportX, viewportY, viewportWidth, viewportHeight;
    float minZ, maxZ;
    int32_t stageTexture[8];  // texture-table position bound on each stage, -1 none
    IDirect3DVertexShader9* vertexShader;
    IDirect3DPixelShader9* pixelShader;
};

class IShaderAPI {
public:
    // Seconds since the first call (monotonic clock).
    virtual double GetRealTime() = 0;
    // Texture binds → service.
    virtual void BindLightmap(int stage) = 0;
    virtual void BindBumpLightmap(int stage) = 0;
    virtual void BindLightmapThreeStages(int firstStage) = 0;
    virtual void BindWhite(int stage) = 0;
    virtual void BindBlack(int stage) = 0;
    virtual void BindGrey(int stage) = 0;
    virtual void BindSpecialTexture(int stage, int textureId) = 0;
    virtual void BindUtilityTexture(int stage) = 0;
    // Sampler sRGB read of a stage, cached.
    virtual void SetSRGBRead(int stage, bool enable) = 0;
    // → service.
    virtual void GetLightmapDimensions(int* width, int* height) = 0;
    // → service BindFlatNormalMap (the service's operation in this slot).
    virtual void BindFullFrameBuffer(int stage) = 0;
    // → service.
    virtual void BindNormalizationCubeMap(int stage) = 0;

    // Fog of the current pass and of the scene.
    virtual void FogMode(int mode) = 0;
    virtual void FogColor3f(float r, float g, float b) = 0;
    virtual void FogColor3fv(const float* rgb) = 0;
    virtual void FogColor3ub(unsigned char r, unsigned char g, unsigned char b) = 0;
    virtual void FogColor3ubv(const unsigned char* rgb) = 0;
    virtual void GetSceneFogColor(unsigned char* rgb) = 0;
    virtual int GetSceneFogMode() = 0;
    virtual float GetFogStart() = 0;
    virtual float GetFogEnd() = 0;

    // Immediate-mode matrices over 26 stacks: mode 0 view, 1 projection, 2..9 texture of stage mode - 2, 10..25
    // world (bone) matrix mode - 10. Matrices are 16 floats, row vectors, translation in row 3.
    virtual void MatrixMode(int mode) = 0;
    virtual void PushMatrix() = 0;
    virtual void PopMatrix() = 0;
    virtual void LoadMatrix(const float* m) = 0;
    // top = top × m.
    virtual void MultMatrix(const float* m) = 0;
    // top = m × top.
    virtual void MultMatrixLocal(const float* m) = 0;
    virtual void GetMatrix(int mode, float* dst) = 0;
    virtual void LoadIdentity() = 0;
    virtual void LoadCameraToWorld() = 0;
    // Right-handed orthographic projection of [left, right] × [bottom, top], multiplied on the local side.
    virtual void Ortho(double left, double bottom, double right, double top, double zNear, double zFar) = 0;
    // fovX: horizontal field of view in degrees.
    virtual void PerspectiveX(double fovX, double aspect, double zNear, double zFar) = 0;
    virtual void PickMatrix(int x, int y, int width, int height) = 0;
    // angle in degrees about (x, y, z).
    virtual void Rotate(float angle, float x, float y, float z) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    virtual void Scale(float x, float y, float z) = 0;
    virtual void ScaleXY(float x, float y) = 0;

    // The constant colour (texture factor).
    virtual void Color3f(float r, float g, float b) = 0;
    virtual void Color3fv(const float* rgb) = 0;
    virtual void Color4f(float r, float g, float b, float a) = 0;
    virtual void Color4fv(const float* rgba) = 0;
    virtual void Color3ub(unsigned char r, unsigned char g, unsigned char b) = 0;
    virtual void Color3ubv(const unsigned char* rgb) = 0;
    virtual void Color4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) = 0;
    virtual void Color4ubv(const unsigned char* rgba) = 0;
    // count float4 registers from first; unless force, nothing is sent when they equal the cached values.
    virtual void SetVertexShaderConstant(int first, const float* data, int count, bool force = false) = 0;
    virtual void SetPixelShaderConstant(int first, const float* data, int count, bool force = false) = 0;
    // → service.
    virtual void ResetTextureStages() = 0;
    virtual void GetWorldSpaceCameraPosition(float* position) = 0;
    virtual int GetCurrentNumBones() = 0;
    virtual int ComputeLightCombo() = 0;
    virtual int GetVertexFogMode() = 0;
    virtual void EnableTextureTransform(int stage, int coordinateCount, bool projected) = 0;
    virtual void DisableTextureTransform(int stage) = 0;
    virtual void SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) = 0;
    // Forwarded to the shader program manager.
    virtual void SetVertexShaderIndex(int index) = 0;
    virtual void SetPixelShaderIndex(int index) = 0;
    // The back-buffer size as last taken from the window's client area.
    virtual void GetBackBufferDimensions(int* width, int* height) = 0;
    // Binds the internal 8 × 8 ambient-cube texture on stage 0.
    virtual void BindInternalTexture() = 0;
    // Returns 2.
    virtual int ReturnTwo() = 0;
    // The stored light record of a slot (0 or 1); nullptr for another index.
    virtual ShaderLightDesc* GetLight(int index) = 0;
    virtual void CommitAmbientCubeConstants() = 0;
    // The shader API's own mesh builder.
    virtual CMeshBuilder* GetMeshBuilder() = 0;

    // Sets up the math library, reads "dxsupport.cfg", makes the factory and reads the capabilities of adapter (an
    // ordinal at or past the adapter count becomes 0). flags: SHADER_INIT_REFERENCE_DEVICE. services is kept for the
    // call-backs (it must outlive the shader API's use); fileSystem is not used: "dxsupport.cfg" and "vidmem.cfg" are
    // read and written under "EXECUTABLE_PATH" through the Engine's FileSystem(). False when the factory cannot be
    // made, the capabilities cannot be read, or the capability level is below 60. A second Init shuts the first down.
    virtual bool Init(IShaderServices* services, IBaseFileSystem* fileSystem, int adapter, int flags) = 0;
    // Releases the device and the factory; nothing without Init.
    virtual void Shutdown() = 0;
    virtual int GetDisplayAdapterCount() = 0;
    virtual void GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) = 0;
    // The display modes of one mode list (the R5G6B5 modes) and the index-th of them.
    virtual int GetModeCount(int adapter) = 0;
    virtual void GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) = 0;
    // The desktop mode of the chosen adapter.
    virtual void GetCurrentDisplayMode(ShaderDisplayMode* info) = 0;
    // Validates the mode and creates (or re-creates) the device for window (a window of the layer); true when a device
    // exists afterwards and is not lost. mode width and height 0 in full screen: the desktop mode. flags: the
    // SHADER_MODE_* bits; samples: the multisample count for SHADER_MODE_ANTIALIAS.
    virtual bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int samples) = 0;
    // Client area of the device window.
    virtual void GetWindowSize(int* width, int* height) = 0;
    virtual void GetDriverVersionInfo(ShaderDriverInfo* info) = 0;
    // Always true.
    virtual bool IsResident(int textureId) = 0;
    virtual void NoOperation1(int value) = 0;
    // New present window; the back-buffer size from its client area.
    virtual void ChangeVideoMode(void* window) = 0;
    // Records the current shadow state; returns its id.
    virtual StateSnapshot_t TakeSnapshot() = 0;
    // Filters and addressing of the texture selected by ModifyTexture.
    virtual void TexMinFilter(int mode) = 0;
    virtual void TexMagFilter(int mode) = 0;
    virtual void TexWrap(int coordinate, int mode) = 0;
    virtual void CopyRenderTargetToTexture(int textureId) = 0;
    // The material whose shader draws the following meshes; buffered primitives are flushed when it changes.
    virtual void BindMaterial(IMaterial* material) = 0;
    virtual void FlushBufferedPrimitives() = 0;
    // Forwarded to the mesh manager.
    virtual IRenderMesh* CreateStaticMesh(VertexFormat format, bool inMemory) = 0;
    virtual IRenderMesh* CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) = 0;
    virtual void DestroyStaticMesh(IRenderMesh* mesh) = 0;
    virtual IRenderMesh* GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                        IRenderMesh* indexOverride) = 0;
    // Ends the frame (flush, end scene, present, device-loss test) and begins the next (clear when the configuration
    // asks, begin scene). Allocates nothing.
    virtual void SwapBuffers() = 0;
    // Questions about a recorded snapshot.
    virtual bool IsTranslucent(StateSnapshot_t id) = 0;
    virtual bool IsAlphaTested(StateSnapshot_t id) = 0;
    virtual bool SnapshotUsesShaders(StateSnapshot_t id) = 0;
    virtual bool UsesAmbientCube(StateSnapshot_t id) = 0;
    virtual VertexFormat ComputeVertexUsage(int count, const StateSnapshot_t* ids) = 0;
    virtual VertexFormat ComputeVertexFormat(int count, const StateSnapshot_t* ids) = 0;
    // The snapshot applied at the next draw.
    virtual void SetPendingSnapshot(StateSnapshot_t id) = 0;
    virtual void CommitShaderState() = 0;
    virtual void SetNumBoneWeights(int count) = 0;
    virtual void SetLight(int index, const ShaderLightDesc& light) = 0;
    virtual void SetAmbient(float r, float g, float b) = 0;
    // +x, -x, +y, -y, +z, -z.
    virtual void SetAmbientLightCube(const Vector4 cube[6]) = 0;
    virtual void ShadeMode(int smooth) = 0;
    // 0 counter-clockwise, 1 clockwise.
    virtual void CullMode(int mode) = 0;
    virtual void ForceDepthFuncEquals(bool enable) = 0;
    virtual void OverrideDepthEnable(bool enable, bool depthWrite) = 0;
    virtual void SetHeightClipZ(float z) = 0;
    virtual void SetHeightClipMode(int mode) = 0;
    // plane (a, b, c, d) for user clip plane index.
    virtual void SetClipPlane(int index, const float* plane) = 0;
    virtual void EnableClipPlane(int index, bool enable) = 0;
    virtual void SetSkinningMatrices() = 0;
    virtual void Viewport(int x, int y, int width, int height) = 0;
    virtual void GetViewport(int* x, int* y, int* width, int* height) = 0;
    virtual void PointSize(float size) = 0;
    // The best device texture / render-target format for an image format; IMAGE_FORMAT_NONE when there is none.
    virtual ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) = 0;
    virtual ImageFormatCode GetNearestRenderTargetFormat(ImageFormatCode format) = 0;
    // The lightmap texture id range (bounds included).
    virtual void SetTextureIdRange(int first, int last) = 0;
    // Textures under ids. flags: cube 0x1, render target 0x2, managed 0x4, dynamic 0x10, autogen mips 0x20.
    virtual void CreateTexture(int textureId, int width, int height, ImageFormatCode format, int mipCount, int copies,
                               int flags) = 0;
    virtual void DeleteTexture(int textureId) = 0;
    virtual void CreateDepthTexture(int textureId, ImageFormatCode format, int width, int height) = 0;
    virtual bool IsTexture(int textureId) = 0;
    // Always true.
    virtual bool IsTextureResident(int textureId) = 0;
    // Selects the texture for the following texture edits (an unknown id selects nothing).
    virtual void ModifyTexture(int textureId) = 0;
    virtual void TexImage2D(int level, int cubeFace, ImageFormatCode dstFormat, int width, int height,
                            ImageFormatCode srcFormat, void* data) = 0;
    virtual void TexSubImage2D(int level, int cubeFace, int x, int y, int width, int height, ImageFormatCode srcFormat,
                               int srcStride, void* data) = 0;
    virtual bool TexLock(int level, int cubeFace, int x, int y, int width, int height, CPixelWriter& writer) = 0;
    virtual void TexUnlock() = 0;
    virtual void TexSetPriority(int priority) = 0;
    virtual void BindTexture(int stage, int textureId) = 0;
    // -1: the back buffer / its depth surface.
    virtual void SetRenderTarget(int colorTextureId = -1, int depthTextureId = -1) = 0;
    virtual ImageFormatCode GetBackBufferFormat() = 0;
    // A system-memory copy of render target 0 (the caller releases it) and its format; nullptr on failure.
    virtual IDirect3DSurface9* GetRenderTargetSurface(ImageFormatCode* format) = 0;
    virtual void DepthRange(float zNear, float zFar) = 0;
    // Clears the viewport; width and height choose the call form only.
    virtual void ClearBuffers(bool clearColor, bool clearDepth, int width, int height) = 0;
    virtual void ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) = 0;
    virtual void ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) = 0;
    virtual void ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode dstFormat) = 0;
    // Flush, end and begin the scene, wait for the device.
    virtual void FlushHardware() = 0;
    // Composes the driver report (dropped).
    virtual void GetDriverInfoText() = 0;
    // Frame counter + 1.
    virtual void BeginFrame() = 0;
    virtual void NoOperation2() = 0;
    // Selection (pick buffer).
    virtual int SelectionMode(bool on) = 0;
    virtual void SelectionBuffer(unsigned int* buffer, int size) = 0;
    virtual void ClearSelectionNames() = 0;
    virtual void LoadSelectionName(int name) = 0;
    virtual void PushSelectionName(int name) = 0;
    virtual void PopSelectionName() = 0;
    // Waits until the device has finished its work.
    virtual void ForceHardwareSync() = 0;
    virtual void ResetToDefaultState() = 0;
    // The display format has 2 bytes per pixel.
    virtual bool IsDisplay16Bit() = 0;
    virtual void NoOperation3(int a, int b, int c, int d) = 0;
    virtual void FogStart(float start) = 0;
    virtual void FogEnd(float end) = 0;
    virtual void FogMaxDensity(float density) = 0;
    // A device exists and is not lost.
    virtual bool CanDraw() = 0;
    // A device exists.
    virtual bool IsDeviceActive() = 0;
    virtual void ResetRenderState() = 0;
    virtual void ReleaseDynamicBuffers() = 0;
    virtual void EvictManagedResources() = 0;
    virtual void SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) = 0;
    virtual void SceneFogMode(int mode) = 0;
    // Forwarded to the shader program manager.
    virtual ShaderDictionary_t CreateShaderDictionary() = 0;
    virtual void DestroyShaderDictionary(ShaderDictionary_t id) = 0;
    virtual bool LoadShaderDictionary(ShaderDictionary_t id, IShaderProgramSource* source) = 0;
    virtual void SetActiveShaderDictionary(int id) = 0;
    // Maximum anisotropy of every stage, lowered to the device's.
    virtual void SetAnisotropicLevel(int level) = 0;
    // Level-0 surface of a texture with a reference the caller releases; nullptr when there is none.
    virtual IDirect3DSurface9* GetTextureSurface(int textureId) = 0;
    virtual void NoOperation4(int value) = 0;
    // The device is lost.
    virtual bool IsDeactivated() = 0;
    // Commits the draw-time state and lets the bound material draw the mesh.
    virtual void DrawMesh(IRenderMesh* mesh) = 0;
    // Software fallbacks of the current snapshot on the mesh builder's vertices.
    virtual void ApplyPendingTransition() = 0;
    virtual void GetMatrices(ShaderMatrices* matrices) = 0;
    virtual int GetCurrentCullMode() = 0;
    // Adds the back buffer's brightness to the statistics.
    virtual void ReadBackBufferForStats() = 0;
    virtual bool IsInSelectionMode() = 0;
    virtual void RegisterSelectionHit(float minZ, float maxZ) = 0;
    virtual IMaterial* GetBoundMaterial() = 0;
    // Steps of the state transitions.
    virtual void ApplyConfigConstants(const ShadowStateSnapshot& state) = 0;
    virtual void ApplyTextureEnable(const ShadowStateSnapshot& state, int stage) = 0;
    virtual void ApplyCullEnable(bool enable) = 0;
    virtual void ApplyVertexBlend(int boneCount) = 0;
    virtual void ApplyScaleConstant(float scale) = 0;
    // Texture units as clamped from the capabilities, without the configuration's limits.
    virtual int GetMaxTextureUnits() = 0;
    // A mesh is being drawn.
    virtual bool IsRenderingMesh() = 0;
    virtual ~IShaderAPI() = default;
};

// The library's shader API object (its first face); never null.
__attribute__((visibility("default"))) IShaderAPI* GetGlobalShaderAPI();
// The current device (nullptr when none) and the factory (nullptr before Init).
__attribute__((visibility("default"))) IDirect3DDevice9* D3DDevice();
__attribute__((visibility("default"))) IDirect3D9* D3D();
// The two text fonts made with every device (nullptr while there is none).
__attribute__((visibility("default"))) ID3DXFont* D3DFont();
__attribute__((visibility("default"))) ID3DXFont* D3DYouyuanFont();

// The capability face of the same object (inside the renderer library).
IHardwareConfig* GetHardwareConfig();
