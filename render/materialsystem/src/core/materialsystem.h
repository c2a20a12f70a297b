// CMaterialSystem: the centre of the drawing layer, one static object with two faces. IMaterialSystem is the public
// face (mostly forwarded to the shader API); IShaderServices is what the shader API calls back through: the
// configuration, image-format help, the default pass state, the standard and lightmap texture binds, and the release
// and restore of device objects around a device reset. Rendering thread only.
#pragma once

#include <string>
#include <vector>

#include "lightmap_packer.h"
#include "materialdict.h"
#include "materialsystem/imaterialsystem.h"
#include "shaderapi/ishaderservices.h"

// Holds in one object the state that drawing calls share: the materials, the lightmap pages with
// their packers and dirty list, the chosen textures and the device callbacks. The methods defined
// inline only return a constant or read or store a member, so none of them reaches the shader API
// by itself; the rest are defined outside the class. The shader API objects are handed over by a
// free function and taken by Init, so that hand-over has to come first. Afterwards control runs
// both ways: callers enter through one base class, and the shader API comes back through the other
// to the same members.
class IShaderAPI;
class IHardwareConfig;
class IShadowState;

// One lightmap page: the size of its texture (20000 + page) and whether it has the alpha texture (30000 + page).
// The copies of the page in memory are not kept by this library (both stay null).
struct LightmapPageSize {
    // The first three fields have no default value: a plain local LightmapPageSize leaves them
    // undefined, while LightmapPageSize{} sets them to 0 and false. The page number also fixes the
    // texture ids: page 3 has 20003 and, with an alpha texture, 30003. Page 10000 would get 30000,
    // the alpha id of page 0, so page numbers must stay below 10000.
    int width;
    int height;
    bool hasAlphaTexture;
    // The struct has no destructor and copies bare pointers, so a buffer placed here would have to
    // be freed by its owner, and once only. At 128 by 64 texels it would take 32768 bytes, and
    // alphaBits 8192.
    unsigned char* bits = nullptr;       // 4 bytes a texel
    unsigned char* alphaBits = nullptr;  // 1 byte a texel
    // Whoever takes a page off the dirty list must clear the bit as well, or the page would still
    // claim to be waiting.
    int flags = 0;                       // LIGHTMAP_PAGE_DIRTY: waiting in the dirty page list
};
// A bit mask: set it with | and test it with &, so that other bits in flags are left alone.
constexpr int LIGHTMAP_PAGE_DIRTY = 0x1;

// The shader API objects Init takes (the library's shader API, its capability face and its pass recorder).
void SetMaterialSystemShaderAPI(IShaderAPI* api, IHardwareConfig* hardware, IShadowState* shadow = nullptr);

// With two interface bases, a pointer to one face need not have the same address as a pointer to
// the other. Convert between them through the class type; a void* made from one face must not be
// read back as the other.
class CMaterialSystem final : public IMaterialSystem, public IShaderServices {
public:
    CMaterialSystem();
    ~CMaterialSystem() override;
    // A copy would hold the same raw texture and material pointers and its own lists of the same
    // pages and callbacks, so two objects would act on one set of device objects. Deleting copy
    // and assignment makes that a compile error, for instance when the result of
    // MaterialSystemObject() is stored without the &.
    CMaterialSystem(const CMaterialSystem&) = delete;
    CMaterialSystem& operator=(const CMaterialSystem&) = delete;

    // ---- IMaterialSystem
    void NoOperation() override {}
    void* ReturnNull(void*) override { return nullptr; }
    int Init() override;
    void Shutdown() override;
    // std::string must not be assigned from a null char pointer, hence the test. The text is
    // copied, so the caller's buffer may go away after the call; PrintDriverInfo prints the stored
    // copy.
    void SetShaderAPIName(const char* name) override { m_ShaderAPIName = name ? name : ""; }
    void SetAdapter(int adapter, int deviceFlags) override;
    int ReturnZero(int, int) override { return 0; }
    int GetDisplayAdapterCount() override;
    void GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) override;
    int GetModeCount(int adapter) override;
    void GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) override;
    void GetCurrentDisplayMode(ShaderDisplayMode* info) override;
    bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int sampleCount) override;
    bool IsTextureResident(int textureId) override;
    void NoOperation1(int value) override;
    void ChangeVideoMode(void* window) override;
    void GetDriverVersionInfo(ShaderDriverInfo* info) override;
    bool UpdateConfig(MaterialSystemConfig* config, bool force) override;
    MaterialHandle_t FirstMaterial() override;
    MaterialHandle_t NextMaterial(MaterialHandle_t handle) override;
    // The handle for no material is 65535, not 0, so a zero handle must not be read as a missing
    // material. Compare with this call instead.
    MaterialHandle_t InvalidMaterial() override { return 0xFFFF; }
    IMaterial* GetMaterial(MaterialHandle_t handle) override;
    // Default arguments of a virtual method come from the static type used for the call, not from
    // the object. The defaults written in this class must therefore match those in
    // IMaterialSystem, or one call would behave differently through the two types.
    IMaterial* FindMaterial(const char* name, bool* found, bool complain = true) override;
    ITexture* FindTexture(const char* name, bool* found, bool complain = true) override;
    void SetLocalTexture(ITexture* texture) override;
    void SetRenderTarget(ITexture* texture) override;
    // Null means that no texture is set as the target; GetRenderTargetDimensions then reports the
    // size of the window.
    ITexture* GetRenderTarget() override { return m_RenderTarget; }
    void GetRenderTargetDimensions(int* width, int* height) override;
    void GetBackBufferDimensions(int* width, int* height) override;
    int GetNumMaterials() override;
    void UncacheUnusedMaterials() override;
    void UncacheAllMaterials() override;
    void CacheUsedMaterials() override;
    void ReloadTextures() override;
    int GetTextureMemoryUsed() override;
    void BeginLightmapAllocation() override;
    int AllocateLightmap(int, int, int offset[2], IMaterial*) override;
    int AllocateWhiteLightmap(IMaterial* material) override;
    void EndLightmapAllocation() override;
    // Array sizes in a parameter list are not checked by C++: size and offset arrive as plain
    // pointers, and the caller must supply two ints for each.
    void UpdateLightmap(int page, int size[2], int offset[2], float* samples, float* bump1, float* bump2,
                        float* bump3) override;
    void FlushLightmapUpdates() override;
    // A copy of the counter as it stands at the call; a number fetched earlier does not follow
    // later changes.
    int GetLightmapSortCount() override { return m_LightmapSortCounter; }
    void GetSortInfo(MaterialSystemSortInfo* info) override;
    void BeginFrame() override;
    void EndFrame() override;
    void Bind(IMaterial* material, void* proxyData = nullptr) override;
    void SetCurrentLightmapPage(int page) override;
    // Stores the choice and binds nothing, so a lightmap already bound to a stage stays there
    // until something binds that stage again.
    void SetFullbrightLightmaps(bool on) override { m_FullbrightLightmaps = on; }
    void DepthRange(float zNear, float zFar) override;
    void ClearBuffers(bool clearColor, bool clearDepth) override;
    void ReadPixels(int x, int y, int width, int height, unsigned char* data, int dstFormat) override;
    void SetAmbient(float r, float g, float b) override;
    void SetLight(int index, const ShaderLightDesc& light) override;
    // As with UpdateLightmap, the 6 is not enforced: a shorter array compiles and would be read
    // past its end.
    void SetAmbientLightCube(const Vector4 cube[6]) override;
    void CopyRenderTargetToTexture(ITexture* texture) override;
    void CopyFrameBufferToTexture(ITexture* texture) override;
    void SetUtilityTexture(ITexture* texture) override;
    ITexture* GetUtilityTexture() override { return m_UtilityTexture; }
    int GetBackBufferFormat() override;
    void Flush(bool flushHardware = false) override;
    void DebugPrintUsedMaterials(const char* filter, bool verbose) override;
    void DebugPrintUsedTextures() override;
    void ToggleMaterialNoDraw(const char* name) override;
    void ToggleMaterialDebug(const char* name) override;
    void DrawDebugText(int x, int y, int flags, const char* format, ...) override;
    void MatrixMode(int mode) override;
    void PushMatrix() override;
    void PopMatrix() override;
    void LoadMatrix(const VMatrix& m) override;
    void LoadMatrixArray(const float* m) override;
    void MultMatrix(const float* m) override;
    void MultMatrixLocal(const float* m) override;
    void GetMatrix(int mode, VMatrix* out) override;
    void GetMatrixArray(int mode, float* out) override;
    void LoadIdentity() override;
    void Ortho(double left, double bottom, double right, double top, double zNear, double zFar) override;
    void PerspectiveX(double fovx, double aspect, double zNear, double zFar) override;
    void PickMatrix(int x, int y, int width, int height) override;
    void Rotate(float angle, float x, float y, float z) override;
    void Translate(float x, float y, float z) override;
    void Scale(float x, float y, float z) override;
    void Viewport(int x, int y, int width, int height) override;
    void GetViewport(int* x, int* y, int* width, int* height) override;
    void PointSize(float size) override;
    void CullMode(int mode) override;
    void SetHeightClipMode(int mode) override;
    void SetHeightClipZ(float z) override;
    void SceneFogMode(int mode) override;
    void FogStart(float start) override;
    void FogEnd(float end) override;
    void FogMaxDensity(float density) override;
    int GetSceneFogMode() override;
    void SceneFogColor3f(float r, float g, float b) override;
    void SceneFogColor3fv(const float* rgb) override;
    void SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) override;
    void SceneFogColor3ubv(const unsigned char* rgb) override;
    void SetNumBoneWeights(int count) override;
    int GetZeroCounter() override { return m_ZeroCounter; }
    void GetLightmapPageSize(int page, int* width, int* height) override;
    void SwapBuffers() override;
    void PrintDriverInfo() override;
    IRenderMesh* CreateStaticMesh(int kind, bool inMemory) override;
    IRenderMesh* CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) override;
    void DestroyStaticMesh(IRenderMesh* mesh) override;
    IRenderMesh* GetDynamicMesh(bool buffered = true, IRenderMesh* vertexOverride = nullptr,
                                IRenderMesh* indexOverride = nullptr, IMaterial* autoBind = nullptr) override;
    int SelectionMode(bool on) override;
    void SelectionBuffer(unsigned int* buffer, int size) override;
    void ClearSelectionNames() override;
    void LoadSelectionName(int name) override;
    void PushSelectionName(int name) override;
    void PopSelectionName() override;
    // Appends without looking for duplicates, so a function added twice stands in the list twice.
    // The list keeps the order of registration.
    void AddReleaseFunc(MaterialBufferReleaseFunc_t func) override { m_ReleaseFuncs.push_back(func); }
    void RemoveReleaseFunc(MaterialBufferReleaseFunc_t func) override;
    // The restore list is separate from the release list. An owner that must both drop and rebuild
    // its buffers has to register in each, and adding to one says nothing about the other.
    void AddRestoreFunc(MaterialBufferRestoreFunc_t func) override { m_RestoreFuncs.push_back(func); }
    void RemoveRestoreFunc(MaterialBufferRestoreFunc_t func) override;
    void ReloadMaterials(const char* substring) override;
    void ResetMaterialLightmapPageInfo() override;
    void ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) override;
    void ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) override;
    // The flag crosses the two faces: it is set here through IMaterialSystem and read by the
    // shader API through IsDrawingSkipped. It stays as set until the next call, so whoever turns
    // it on must turn it off again.
    void SetDrawingSkipped(bool skip) override { m_DrawingSkipped = skip; }
    IMaterial* CreateWireframeMaterial() override;
    ITexture* CreateRenderTargetTexture(int width, int height, int format, bool depth) override;
    ITexture* CreateProceduralTexture(const char* name, int width, int height, int format, int flags) override;
    void OverrideDepthEnable(bool enable, bool depthWrite) override;
    void DrawScreenSpaceQuad(IMaterial* material) override;
    void ReleaseDynamicBuffers() override;
    ITexture* CreateNamedRenderTargetTexture(const char* name, int width, int height, int format, bool depth,
                                             bool clamp, bool flag20) override;
    IDirect3DSurface9* GetTextureSurface(int textureId) override;
    void NoOperation4(int value) override;
    bool IsDeviceDeactivated() override;
    void ResetTextureStages() override;
    IMaterial* GetCurrentMaterial() override;
    int GetCurrentLightmapPage() override { return m_CurrentLightmapPage; }
    int GetLightmapPageWidth(int page) override;
    int GetLightmapPageHeight(int page) override;
    ITexture* GetLocalTexture() override { return m_LocalTexture; }
    void ForceDepthFuncEquals(bool enable) override;
    // Answers from the stored member and does not ask the device.
    int GetHeightClipMode() override { return m_HeightClipMode; }
    void AddMaterial(IMaterial* material) override;
    void RemoveMaterial(IMaterial* material) override;

    // ---- IShaderServices
    MaterialSystemConfig* GetConfig() override;
    bool ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst, ImageFormatCode dstFormat,
                            int width, int height, int srcStride, int dstStride) override;
    int GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool mipmaps) override;
    ImageFormatInfo GetImageFormatInfo(ImageFormatCode format) override;
    void SetDefaultShadowState() override;
    void BindLightmap(int stage) override;
    void BindBumpLightmap(int stage) override;
    void BindLightmapThreeStages(int firstStage) override;
    void BindWhite(int stage) override;
    void BindBlack(int stage) override;
    void BindGrey(int stage) override;
    void BindSpecialTexture(int stage, int textureId) override;
    void BindUtilityTexture(int stage) override;
    void GetLightmapDimensions(int* width, int* height) override;
    void BindFlatNormalMap(int stage) override;
    void BindNormalizationCubeMap(int stage) override;
    void ReleaseDeviceObjects() override;
    void RestoreDeviceObjects() override;
    bool IsDrawingSkipped() override { return m_DrawingSkipped; }

    // The lightmap pages (filled by the lightmap allocation).
    std::vector<LightmapPageSize>& LightmapPages() { return m_LightmapPages; }
    // Every material object, by name.
    CMaterialDict& Materials() { return m_Materials; }

private:
    // The forwarding methods use the result at once without a null test, so a shader API object
    // has to be in place before they run.
    IShaderAPI* Api() const;
    // Takes no arguments, so a setter must store the new m_HeightClipMode or m_HeightClipZ before
    // calling it for the change to count.
    void ApplyHeightClip();
    void ApplyLightmapFilter(bool linear);
    void MakeStandardTextures();
    void BindStandardTexture(int stage, int textureId);
    // The lightmap pages' textures and their release (lightmap_pages.cpp).
    void CreateLightmapPageTextures(int page);
    void ReleaseLightmapPages();
    void UpdatePlainLightmap(int page, const int size[2], const int offset[2], const float* samples);
    void UpdateBumpedLightmap(int page, const int size[2], const int offset[2], const float* samples,
                              const float* bump1, const float* bump2, const float* bump3);

    // Members are built in the order of declaration and destroyed in reverse. Being first, the
    // dictionary outlives the members below, so nothing that runs in its destruction may use them.
    CMaterialDict m_Materials;
    // Texture ids are derived from page numbers, so taking a page out of the middle would shift
    // the later ones away from their textures: the old page 5 would become 4 and look for 20004
    // instead of 20005.
    std::vector<LightmapPageSize> m_LightmapPages;
    // One packer per open page during the allocation; the last is the newest page's.
    std::vector<LightmapPagePacker> m_LightmapPackers;
    // Starts at -1 because 0 is a valid page number and could not be told apart from having no
    // page.
    int m_NewestLightmapPage = -1;
    IMaterial* m_WhiteLightmapMaterial = nullptr;
    int m_LightmapSortCounter = 0;
    // Numbers of the pages whose flags carry LIGHTMAP_PAGE_DIRTY. The bit answers whether a page
    // is listed without a search, so list and bit must change together.
    std::vector<int> m_DirtyLightmapPages;
    bool m_StandardTexturesMade = false;
    int m_ZeroCounter = 0;
    int m_CurrentLightmapPage = 0;
    std::vector<MaterialBufferReleaseFunc_t> m_ReleaseFuncs;
    std::vector<MaterialBufferRestoreFunc_t> m_RestoreFuncs;
    // This and the two pointers below are raw: overwriting one neither takes nor drops a
    // reference, so the code that sets them has to care for the lifetime of the texture.
    ITexture* m_LocalTexture = nullptr;
    ITexture* m_RenderTarget = nullptr;
    ITexture* m_UtilityTexture = nullptr;
    bool m_DrawingSkipped = false;
    bool m_FullbrightLightmaps = false;
    int m_HeightClipMode = 0;
    float m_HeightClipZ = 0.0f;
    std::string m_ShaderAPIName;
    int m_Adapter = 0;
    int m_DeviceFlags = 0;
    // While this is false, NoOperation4 returns without asking for the shader API. The other
    // forwarding calls do not test it.
    bool m_ShaderAPITaken = false;
};

// The library's material system object.
CMaterialSystem& MaterialSystemObject();
// Gives the callback face alone: through this pointer the caller cannot reach the IMaterialSystem
// operations without a cast.
IShaderServices* GetShaderServices();
