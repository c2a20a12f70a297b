// RecordingShaderAPI: a double of IShaderAPI that records every call (name and arguments as text) and answers with
// zeros. Tests derive from it to give the answers they need. Generated from shaderapi/ishaderapi.h (one override per
// operation, in slot order); regenerate it when that interface changes.
#pragma once

#include "call_record.h"
#include "shaderapi/ishaderapi.h"

// Captures the stream of rendering calls so that a test can compare it, in order, with what it
// expects. Each method passes its own name and arguments to Record, which appends one line of text
// to the inherited list; methods with a result then return a value-initialised one. No rendering
// state is kept, so a getter does not reflect an earlier setter, and output pointers are logged
// but not written through. An override in a derived class replaces the logging as well, so it has
// to call the base method or Record if the call should still be listed.
class RecordingShaderAPI : public IShaderAPI, public CallRecord {
public:
    // The empty braces give 0.0 here, so time stands still: the difference between two readings is
    // 0. Code that waits for time to pass needs an override that advances.
    double GetRealTime() override {
        Record("GetRealTime");
        return {};
    }
    void BindLightmap(int stage) override { Record("BindLightmap", stage); }
    void BindBumpLightmap(int stage) override { Record("BindBumpLightmap", stage); }
    void BindLightmapThreeStages(int firstStage) override { Record("BindLightmapThreeStages", firstStage); }
    void BindWhite(int stage) override { Record("BindWhite", stage); }
    void BindBlack(int stage) override { Record("BindBlack", stage); }
    void BindGrey(int stage) override { Record("BindGrey", stage); }
    void BindSpecialTexture(int stage, int textureId) override { Record("BindSpecialTexture", stage, textureId); }
    void BindUtilityTexture(int stage) override { Record("BindUtilityTexture", stage); }
    void SetSRGBRead(int stage, bool enable) override { Record("SetSRGBRead", stage, enable); }
    // Logs the two addresses and leaves both integers alone. A caller that has not initialised
    // them would go on with indeterminate sizes, so tests of such code override this and fill them
    // in.
    void GetLightmapDimensions(int* width, int* height) override { Record("GetLightmapDimensions", width, height); }
    void BindFullFrameBuffer(int stage) override { Record("BindFullFrameBuffer", stage); }
    void BindNormalizationCubeMap(int stage) override { Record("BindNormalizationCubeMap", stage); }
    void FogMode(int mode) override { Record("FogMode", mode); }
    // Floats go through %g, which keeps six significant digits: (0.5, 1, 0) becomes
    // "FogColor3f(0.5, 1, 0)", and a third is logged as 0.333333. Expected strings have to be
    // written in that form.
    void FogColor3f(float r, float g, float b) override { Record("FogColor3f", r, g, b); }
    // Only the address of the colour is logged, not its three components. The address can differ
    // between runs, so a test counts these calls by name or overrides the method to read the
    // values.
    void FogColor3fv(const float* rgb) override { Record("FogColor3fv", rgb); }
    // The bytes are widened to long long before printing, so they appear as numbers and not as
    // characters: 255, 128, 0 gives "FogColor3ub(255, 128, 0)".
    void FogColor3ub(unsigned char r, unsigned char g, unsigned char b) override { Record("FogColor3ub", r, g, b); }
    void FogColor3ubv(const unsigned char* rgb) override { Record("FogColor3ubv", rgb); }
    void GetSceneFogColor(unsigned char* rgb) override { Record("GetSceneFogColor", rgb); }
    // Stays at the value-initialised answer even after SceneFogMode(1), since that call is merely
    // logged. A test that needs the pair to agree has to store the mode in its own override.
    int GetSceneFogMode() override {
        Record("GetSceneFogMode");
        return {};
    }
    float GetFogStart() override {
        Record("GetFogStart");
        return {};
    }
    float GetFogEnd() override {
        Record("GetFogEnd");
        return {};
    }
    void MatrixMode(int mode) override { Record("MatrixMode", mode); }
    // There is no matrix stack behind this. An unbalanced push or pop raises no error and can be
    // found just by comparing the counts of PushMatrix and PopMatrix in the list.
    void PushMatrix() override { Record("PushMatrix"); }
    void PopMatrix() override { Record("PopMatrix"); }
    void LoadMatrix(const float* m) override { Record("LoadMatrix", m); }
    void MultMatrix(const float* m) override { Record("MultMatrix", m); }
    void MultMatrixLocal(const float* m) override { Record("MultMatrixLocal", m); }
    // The destination is not filled, so the caller's matrix keeps its former contents; an identity
    // or other test matrix has to come from an override.
    void GetMatrix(int mode, float* dst) override { Record("GetMatrix", mode, dst); }
    void LoadIdentity() override { Record("LoadIdentity"); }
    void LoadCameraToWorld() override { Record("LoadCameraToWorld"); }
    // The log follows the parameter order, with bottom before right: left 0, bottom 480, right
    // 640, top 0, near -1, far 1 gives "Ortho(0, 480, 640, 0, -1, 1)".
    void Ortho(double left, double bottom, double right, double top, double zNear, double zFar) override {
        Record("Ortho", left, bottom, right, top, zNear, zFar);
    }
    void PerspectiveX(double fovX, double aspect, double zNear, double zFar) override {
        Record("PerspectiveX", fovX, aspect, zNear, zFar);
    }
    void PickMatrix(int x, int y, int width, int height) override { Record("PickMatrix", x, y, width, height); }
    void Rotate(float angle, float x, float y, float z) override { Record("Rotate", angle, x, y, z); }
    void Translate(float x, float y, float z) override { Record("Translate", x, y, z); }
    void Scale(float x, float y, float z) override { Record("Scale", x, y, z); }
    void ScaleXY(float x, float y) override { Record("ScaleXY", x, y); }
    void Color3f(float r, float g, float b) override { Record("Color3f", r, g, b); }
    void Color3fv(const float* rgb) override { Record("Color3fv", rgb); }
    void Color4f(float r, float g, float b, float a) override { Record("Color4f", r, g, b, a); }
    void Color4fv(const float* rgba) override { Record("Color4fv", rgba); }
    void Color3ub(unsigned char r, unsigned char g, unsigned char b) override { Record("Color3ub", r, g, b); }
    void Color3ubv(const unsigned char* rgb) override { Record("Color3ubv", rgb); }
    // Alpha comes last in the text, as in the signature. This and Color4f have separate names in
    // the list, so a test can tell which form the code used.
    void Color4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) override {
        Record("Color4ub", r, g, b, a);
    }
    void Color4ubv(const unsigned char* rgba) override { Record("Color4ubv", rgba); }
    // The constants themselves are not copied into the log; data shows as an address, or as
    // "null". With first 4, null data, count 2 and force set, the entry reads
    // "SetVertexShaderConstant(4, null, 2, true)". To check values, override this and read data
    // during the call, while the caller's array is still alive.
    void SetVertexShaderConstant(int first, const float* data, int count, bool force) override {
        Record("SetVertexShaderConstant", first, data, count, force);
    }
    void SetPixelShaderConstant(int first, const float* data, int count, bool force) override {
        Record("SetPixelShaderConstant", first, data, count, force);
    }
    void ResetTextureStages() override { Record("ResetTextureStages"); }
    void GetWorldSpaceCameraPosition(float* position) override { Record("GetWorldSpaceCameraPosition", position); }
    int GetCurrentNumBones() override {
        Record("GetCurrentNumBones");
        return {};
    }
    int ComputeLightCombo() override {
        Record("ComputeLightCombo");
        return {};
    }
    int GetVertexFogMode() override {
        Record("GetVertexFogMode");
        return {};
    }
    // The bool prints as a word and the integers as digits: stage 1 with 2 coordinates and no
    // projection gives "EnableTextureTransform(1, 2, false)".
    void EnableTextureTransform(int stage, int coordinateCount, bool projected) override {
        Record("EnableTextureTransform", stage, coordinateCount, projected);
    }
    void DisableTextureTransform(int stage) override { Record("DisableTextureTransform", stage); }
    void SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) override {
        Record("SetBumpEnvMatrix", stage, m00, m01, m10, m11);
    }
    void SetVertexShaderIndex(int index) override { Record("SetVertexShaderIndex", index); }
    void SetPixelShaderIndex(int index) override { Record("SetPixelShaderIndex", index); }
    void GetBackBufferDimensions(int* width, int* height) override { Record("GetBackBufferDimensions", width, height); }
    void BindInternalTexture() override { Record("BindInternalTexture"); }
    // Gives 0 here, whatever the name says. A derived double has to override it when the code
    // under test depends on the result.
    int ReturnTwo() override {
        Record("ReturnTwo");
        return {};
    }
    // Null for any index, including one that was just passed to SetLight. Code that dereferences
    // the light needs an override returning a real description.
    ShaderLightDesc* GetLight(int index) override {
        Record("GetLight", index);
        return {};
    }
    void CommitAmbientCubeConstants() override { Record("CommitAmbientCubeConstants"); }
    CMeshBuilder* GetMeshBuilder() override {
        Record("GetMeshBuilder");
        return {};
    }
    // Answers false, so a caller that takes the result as success needs an override returning true
    // before it will go further.
    bool Init(IShaderServices* services, IBaseFileSystem* fileSystem, int adapter, int flags) override {
        Record("Init", services, fileSystem, adapter, flags);
        return {};
    }
    void Shutdown() override { Record("Shutdown"); }
    // With a count of 0, a loop over the adapters runs no iterations, and GetDisplayAdapterInfo is
    // not reached from it. Override the count together with the info call to present an adapter.
    int GetDisplayAdapterCount() override {
        Record("GetDisplayAdapterCount");
        return {};
    }
    void GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) override {
        Record("GetDisplayAdapterInfo", adapter, info);
    }
    int GetModeCount(int adapter) override {
        Record("GetModeCount", adapter);
        return {};
    }
    // The mode description is not written. A double that reports a non-zero GetModeCount should
    // fill info here too, or its callers read their own old contents.
    void GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) override {
        Record("GetModeInfo", adapter, mode, info);
    }
    void GetCurrentDisplayMode(ShaderDisplayMode* info) override { Record("GetCurrentDisplayMode", info); }
    // The window handle and the mode are both logged as addresses, so the requested width and
    // height are not visible in the text; an override can read them from mode.
    bool SetMode(void* window, const ShaderDisplayMode* mode, int flags, int samples) override {
        Record("SetMode", window, mode, flags, samples);
        return {};
    }
    void GetWindowSize(int* width, int* height) override { Record("GetWindowSize", width, height); }
    void GetDriverVersionInfo(ShaderDriverInfo* info) override { Record("GetDriverVersionInfo", info); }
    bool IsResident(int textureId) override {
        Record("IsResident", textureId);
        return {};
    }
    void NoOperation1(int value) override { Record("NoOperation1", value); }
    void ChangeVideoMode(void* window) override { Record("ChangeVideoMode", window); }
    // Returns the same value-initialised id each time, so two different states cannot be told
    // apart by their snapshots. A test that relies on distinct ids has to hand out its own, for
    // example from a counter.
    StateSnapshot_t TakeSnapshot() override {
        Record("TakeSnapshot");
        return {};
    }
    void TexMinFilter(int mode) override { Record("TexMinFilter", mode); }
    void TexMagFilter(int mode) override { Record("TexMagFilter", mode); }
    void TexWrap(int coordinate, int mode) override { Record("TexWrap", coordinate, mode); }
    void CopyRenderTargetToTexture(int textureId) override { Record("CopyRenderTargetToTexture", textureId); }
    void BindMaterial(IMaterial* material) override { Record("BindMaterial", material); }
    void FlushBufferedPrimitives() override { Record("FlushBufferedPrimitives"); }
    // No mesh is created: the result is null, and code that goes on to lock or draw it needs an
    // override that supplies one.
    IRenderMesh* CreateStaticMesh(VertexFormat format, bool inMemory) override {
        Record("CreateStaticMesh", format, inMemory);
        return {};
    }
    IRenderMesh* CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) override {
        Record("CreateStaticMeshForMaterial", material, inMemory);
        return {};
    }
    void DestroyStaticMesh(IRenderMesh* mesh) override { Record("DestroyStaticMesh", mesh); }
    // Optional meshes that are absent show up as "null". A call with all three pointers null and
    // buffering on is logged as "GetDynamicMesh(null, true, null, null)", which makes the
    // defaulted arguments easy to check.
    IRenderMesh* GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                IRenderMesh* indexOverride) override {
        Record("GetDynamicMesh", material, buffered, vertexOverride, indexOverride);
        return {};
    }
    void SwapBuffers() override { Record("SwapBuffers"); }
    // Like the other questions about a snapshot below, this answers false for any id; the id
    // serves just to show which snapshot was asked about.
    bool IsTranslucent(StateSnapshot_t id) override {
        Record("IsTranslucent", id);
        return {};
    }
    bool IsAlphaTested(StateSnapshot_t id) override {
        Record("IsAlphaTested", id);
        return {};
    }
    bool SnapshotUsesShaders(StateSnapshot_t id) override {
        Record("SnapshotUsesShaders", id);
        return {};
    }
    bool UsesAmbientCube(StateSnapshot_t id) override {
        Record("UsesAmbientCube", id);
        return {};
    }
    // Of the id list, the log keeps the count and the address alone. The ids are not examined, so
    // the result is the same for any set of snapshots.
    VertexFormat ComputeVertexUsage(int count, const StateSnapshot_t* ids) override {
        Record("ComputeVertexUsage", count, ids);
        return {};
    }
    VertexFormat ComputeVertexFormat(int count, const StateSnapshot_t* ids) override {
        Record("ComputeVertexFormat", count, ids);
        return {};
    }
    void SetPendingSnapshot(StateSnapshot_t id) override { Record("SetPendingSnapshot", id); }
    void CommitShaderState() override { Record("CommitShaderState"); }
    void SetNumBoneWeights(int count) override { Record("SetNumBoneWeights", count); }
    // The light is passed by reference and is not a pointer or number, so it is logged as "&":
    // index 0 gives "SetLight(0, &)". Its fields must be checked in an override.
    void SetLight(int index, const ShaderLightDesc& light) override { Record("SetLight", index, light); }
    void SetAmbient(float r, float g, float b) override { Record("SetAmbient", r, g, b); }
    // An array parameter is really a pointer to its first element, so Record receives a Vector4
    // pointer and logs an address; the six entries are not printed.
    void SetAmbientLightCube(const Vector4 cube[6]) override { Record("SetAmbientLightCube", cube); }
    // Declared as int, so it is logged as 0 or 1 and not as false or true, unlike the bool
    // switches further down.
    void ShadeMode(int smooth) override { Record("ShadeMode", smooth); }
    void CullMode(int mode) override { Record("CullMode", mode); }
    void ForceDepthFuncEquals(bool enable) override { Record("ForceDepthFuncEquals", enable); }
    void OverrideDepthEnable(bool enable, bool depthWrite) override {
        Record("OverrideDepthEnable", enable, depthWrite);
    }
    void SetHeightClipZ(float z) override { Record("SetHeightClipZ", z); }
    void SetHeightClipMode(int mode) override { Record("SetHeightClipMode", mode); }
    void SetClipPlane(int index, const float* plane) override { Record("SetClipPlane", index, plane); }
    void EnableClipPlane(int index, bool enable) override { Record("EnableClipPlane", index, enable); }
    void SetSkinningMatrices() override { Record("SetSkinningMatrices"); }
    void Viewport(int x, int y, int width, int height) override { Record("Viewport", x, y, width, height); }
    // Does not give back what Viewport was told; the four integers stay as the caller left them.
    void GetViewport(int* x, int* y, int* width, int* height) override { Record("GetViewport", x, y, width, height); }
    void PointSize(float size) override { Record("PointSize", size); }
    // Returns the value-initialised code and not the requested format. Code that picks a format
    // through this call will carry on with that code unless an override echoes its argument.
    ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) override {
        Record("GetNearestSupportedFormat", format);
        return {};
    }
    ImageFormatCode GetNearestRenderTargetFormat(ImageFormatCode format) override {
        Record("GetNearestRenderTargetFormat", format);
        return {};
    }
    void SetTextureIdRange(int first, int last) override { Record("SetTextureIdRange", first, last); }
    // Width and height come before the format here, while CreateDepthTexture takes the format
    // first. The logged text follows each signature, so expected strings for the two differ in
    // order.
    void CreateTexture(int textureId, int width, int height, ImageFormatCode format, int mipCount, int copies,
                       int flags) override {
        Record("CreateTexture", textureId, width, height, format, mipCount, copies, flags);
    }
    void DeleteTexture(int textureId) override { Record("DeleteTexture", textureId); }
    void CreateDepthTexture(int textureId, ImageFormatCode format, int width, int height) override {
        Record("CreateDepthTexture", textureId, format, width, height);
    }
    // Textures are not tracked: this is false even for an id that CreateTexture has just received.
    // Code that creates a texture only when it is missing will therefore create it again each
    // time.
    bool IsTexture(int textureId) override {
        Record("IsTexture", textureId);
        return {};
    }
    bool IsTextureResident(int textureId) override {
        Record("IsTextureResident", textureId);
        return {};
    }
    void ModifyTexture(int textureId) override { Record("ModifyTexture", textureId); }
    // The pixels are not read or copied. A null data pointer is logged as "null", so an upload
    // without initial contents can be told from one with them.
    void TexImage2D(int level, int cubeFace, ImageFormatCode dstFormat, int width, int height,
                    ImageFormatCode srcFormat, void* data) override {
        Record("TexImage2D", level, cubeFace, dstFormat, width, height, srcFormat, data);
    }
    void TexSubImage2D(int level, int cubeFace, int x, int y, int width, int height, ImageFormatCode srcFormat,
                       int srcStride, void* data) override {
        Record("TexSubImage2D", level, cubeFace, x, y, width, height, srcFormat, srcStride, data);
    }
    // The writer is logged as "&" and is not pointed at any memory, in keeping with the false
    // result. An override that returns true has to set the writer up first, since the caller will
    // then write through it.
    bool TexLock(int level, int cubeFace, int x, int y, int width, int height, CPixelWriter& writer) override {
        Record("TexLock", level, cubeFace, x, y, width, height, writer);
        return {};
    }
    // Logged whether or not a lock was granted, so a test can verify that the code under test does
    // not unlock after TexLock has answered false.
    void TexUnlock() override { Record("TexUnlock"); }
    void TexSetPriority(int priority) override { Record("TexSetPriority", priority); }
    void BindTexture(int stage, int textureId) override { Record("BindTexture", stage, textureId); }
    void SetRenderTarget(int colorTextureId, int depthTextureId) override {
        Record("SetRenderTarget", colorTextureId, depthTextureId);
    }
    ImageFormatCode GetBackBufferFormat() override {
        Record("GetBackBufferFormat");
        return {};
    }
    // Returns null and leaves format unwritten, so there is no surface to release and no format to
    // rely on.
    IDirect3DSurface9* GetRenderTargetSurface(ImageFormatCode* format) override {
        Record("GetRenderTargetSurface", format);
        return {};
    }
    void DepthRange(float zNear, float zFar) override { Record("DepthRange", zNear, zFar); }
    // Flags print as words and sizes as digits: clearing colour but not depth at 640 by 480 gives
    // "ClearBuffers(true, false, 640, 480)".
    void ClearBuffers(bool clearColor, bool clearDepth, int width, int height) override {
        Record("ClearBuffers", clearColor, clearDepth, width, height);
    }
    void ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) override { Record("ClearColor3ub", r, g, b); }
    void ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) override {
        Record("ClearColor4ub", r, g, b, a);
    }
    // Nothing is written to data. A test that inspects the buffer afterwards sees what was in it
    // before the call.
    void ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode dstFormat) override {
        Record("ReadPixels", x, y, width, height, data, dstFormat);
    }
    void FlushHardware() override { Record("FlushHardware"); }
    void GetDriverInfoText() override { Record("GetDriverInfoText"); }
    void BeginFrame() override { Record("BeginFrame"); }
    void NoOperation2() override { Record("NoOperation2"); }
    // Returns 0 both on entering and on leaving the mode, and does not remember which was asked
    // for, so IsInSelectionMode below stays false.
    int SelectionMode(bool on) override {
        Record("SelectionMode", on);
        return {};
    }
    // The buffer is not kept, so hits reported through RegisterSelectionHit reach the call list
    // and not this memory.
    void SelectionBuffer(unsigned int* buffer, int size) override { Record("SelectionBuffer", buffer, size); }
    void ClearSelectionNames() override { Record("ClearSelectionNames"); }
    void LoadSelectionName(int name) override { Record("LoadSelectionName", name); }
    void PushSelectionName(int name) override { Record("PushSelectionName", name); }
    void PopSelectionName() override { Record("PopSelectionName"); }
    void ForceHardwareSync() override { Record("ForceHardwareSync"); }
    void ResetToDefaultState() override { Record("ResetToDefaultState"); }
    bool IsDisplay16Bit() override {
        Record("IsDisplay16Bit");
        return {};
    }
    void NoOperation3(int a, int b, int c, int d) override { Record("NoOperation3", a, b, c, d); }
    void FogStart(float start) override { Record("FogStart", start); }
    void FogEnd(float end) override { Record("FogEnd", end); }
    void FogMaxDensity(float density) override { Record("FogMaxDensity", density); }
    // The false answer sends code that asks first down its path for not drawing. Tests that expect
    // draw calls from such code need an override that returns true.
    bool CanDraw() override {
        Record("CanDraw");
        return {};
    }
    bool IsDeviceActive() override {
        Record("IsDeviceActive");
        return {};
    }
    void ResetRenderState() override { Record("ResetRenderState"); }
    void ReleaseDynamicBuffers() override { Record("ReleaseDynamicBuffers"); }
    void EvictManagedResources() override { Record("EvictManagedResources"); }
    void SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) override {
        Record("SceneFogColor3ub", r, g, b);
    }
    void SceneFogMode(int mode) override { Record("SceneFogMode", mode); }
    // Hands out the same value-initialised id for each dictionary, so several dictionaries cannot
    // be told apart in later calls unless an override numbers them.
    ShaderDictionary_t CreateShaderDictionary() override {
        Record("CreateShaderDictionary");
        return {};
    }
    void DestroyShaderDictionary(ShaderDictionary_t id) override { Record("DestroyShaderDictionary", id); }
    // The source is logged by address and not read; the answer is false, so a caller that checks
    // it sees a load that did not succeed.
    bool LoadShaderDictionary(ShaderDictionary_t id, IShaderProgramSource* source) override {
        Record("LoadShaderDictionary", id, source);
        return {};
    }
    void SetActiveShaderDictionary(int id) override { Record("SetActiveShaderDictionary", id); }
    void SetAnisotropicLevel(int level) override { Record("SetAnisotropicLevel", level); }
    IDirect3DSurface9* GetTextureSurface(int textureId) override {
        Record("GetTextureSurface", textureId);
        return {};
    }
    void NoOperation4(int value) override { Record("NoOperation4", value); }
    bool IsDeactivated() override {
        Record("IsDeactivated");
        return {};
    }
    // The mesh gets no call back from here. What it would draw has to be observed on the mesh
    // double itself.
    void DrawMesh(IRenderMesh* mesh) override { Record("DrawMesh", mesh); }
    void ApplyPendingTransition() override { Record("ApplyPendingTransition"); }
    // The structure is left as the caller passed it, so code that computes with the matrices needs
    // an override that fills them.
    void GetMatrices(ShaderMatrices* matrices) override { Record("GetMatrices", matrices); }
    int GetCurrentCullMode() override {
        Record("GetCurrentCullMode");
        return {};
    }
    void ReadBackBufferForStats() override { Record("ReadBackBufferForStats"); }
    bool IsInSelectionMode() override {
        Record("IsInSelectionMode");
        return {};
    }
    void RegisterSelectionHit(float minZ, float maxZ) override { Record("RegisterSelectionHit", minZ, maxZ); }
    // Null even directly after BindMaterial, which does not store its argument. Code that compares
    // the bound material with its own will see a difference each time.
    IMaterial* GetBoundMaterial() override {
        Record("GetBoundMaterial");
        return {};
    }
    // The snapshot shows up as "&", so the list proves that the call happened and in which place,
    // but not which state was applied.
    void ApplyConfigConstants(const ShadowStateSnapshot& state) override { Record("ApplyConfigConstants", state); }
    // The stage is still readable beside the opaque state: stage 2 gives "ApplyTextureEnable(&,
    // 2)", which is enough to check which stages were visited and in what order.
    void ApplyTextureEnable(const ShadowStateSnapshot& state, int stage) override {
        Record("ApplyTextureEnable", state, stage);
    }
    void ApplyCullEnable(bool enable) override { Record("ApplyCullEnable", enable); }
    void ApplyVertexBlend(int boneCount) override { Record("ApplyVertexBlend", boneCount); }
    void ApplyScaleConstant(float scale) override { Record("ApplyScaleConstant", scale); }
    // With 0 units, a loop over the texture units does nothing; a test of per-unit work has to
    // return a positive count.
    int GetMaxTextureUnits() override {
        Record("GetMaxTextureUnits");
        return {};
    }
    bool IsRenderingMesh() override {
        Record("IsRenderingMesh");
        return {};
    }
};
