// Null implementations of the material-system interfaces for the tests: every operation records its name and returns
// zero, false or null. The recording fake of the material system (fake_materialsystem.h) and the fake materials and
// meshes derive from them and give the few operations the studio code relies on a behaviour.
// Generated from the interface headers; regenerate when an interface changes.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/imesh.h"
#include "materialsystem/itexture.h"
#include "mathlib/vector.h"
#include "mathlib/vmatrix.h"

// The names of the calls made, in order.
struct CallRecord {
    // Shared base that gives each null object its own call list. Only names are kept, in call
    // order, never arguments, so a test that must check what was passed needs an override that
    // stores it. No method here empties the list; it is public, so a test can clear it between
    // phases.
    std::vector<std::string> calls;
    // Copies the name into a std::string, so the pointer need not outlive the call. It must not be
    // null, since building a string from null is undefined.
    void Record(const char* name) { calls.push_back(name); }
    // Counts exact, case-sensitive matches by walking the whole list, adding each comparison as 0
    // or 1. With the calls Bind, Flush, Bind, Count("Bind") gives 2 and Count("bind") gives 0.
    int Count(const std::string& name) const {
        int n = 0;
        for (const std::string& c : calls) {
            n += c == name;
        }
        return n;
    }
};

// Stateless apart from the call list: a setter here never changes what a getter returns. An
// override in a derived class replaces the recording along with the result, so it has to call
// Record itself if tests still count that name. The override keyword makes a signature that no
// longer matches the interface a compile error instead of a silent new method.
class NullMaterialSystem : public IMaterialSystem, public CallRecord {
public:
    void NoOperation() override { Record("NoOperation"); }
    // The result is null whatever pointer is passed in; the argument is not handed back.
    void* ReturnNull(void*) override { Record("ReturnNull"); return nullptr; }
    // The braces value-initialise the int, so the result is 0; the other methods returning int{}
    // work the same way.
    int Init() override { Record("Init"); return int{}; }
    void Shutdown() override { Record("Shutdown"); }
    void SetShaderAPIName(const char*) override { Record("SetShaderAPIName"); }
    void SetAdapter(int, int) override { Record("SetAdapter"); }
    int ReturnZero(int, int) override { Record("ReturnZero"); return int{}; }
    int GetDisplayAdapterCount() override { Record("GetDisplayAdapterCount"); return int{}; }
    // The output structure is left untouched, so a caller that reads it afterwards sees whatever
    // it put there before the call.
    void GetDisplayAdapterInfo(int, ShaderAdapterInfo*) override { Record("GetDisplayAdapterInfo"); }
    // Zero modes means that a loop bounded by this count never reaches GetModeInfo, which would
    // fill in nothing.
    int GetModeCount(int) override { Record("GetModeCount"); return int{}; }
    void GetModeInfo(int, int, ShaderDisplayMode*) override { Record("GetModeInfo"); }
    void GetCurrentDisplayMode(ShaderDisplayMode*) override { Record("GetCurrentDisplayMode"); }
    bool SetMode(void*, const ShaderDisplayMode*, int, int) override { Record("SetMode"); return false; }
    bool IsTextureResident(int) override { Record("IsTextureResident"); return false; }
    void NoOperation1(int) override { Record("NoOperation1"); }
    void ChangeVideoMode(void*) override { Record("ChangeVideoMode"); }
    void GetDriverVersionInfo(ShaderDriverInfo*) override { Record("GetDriverVersionInfo"); }
    bool UpdateConfig(MaterialSystemConfig*, bool) override { Record("UpdateConfig"); return false; }
    // First, next and invalid handle are all 0, so a walk that starts here and stops at
    // InvalidMaterial ends before its first step. A derived class that lists materials must
    // override the three together, or the walk ends early or never.
    MaterialHandle_t FirstMaterial() override { Record("FirstMaterial"); return 0; }
    MaterialHandle_t NextMaterial(MaterialHandle_t) override { Record("NextMaterial"); return 0; }
    MaterialHandle_t InvalidMaterial() override { Record("InvalidMaterial"); return 0; }
    IMaterial* GetMaterial(MaterialHandle_t) override { Record("GetMaterial"); return nullptr; }
    // Returns null and leaves the bool output unwritten, so a caller that tests that flag must
    // have set it beforehand. Code that uses the material without a null check needs an override
    // that returns a real object.
    IMaterial* FindMaterial(const char*, bool*, bool) override { Record("FindMaterial"); return nullptr; }
    ITexture* FindTexture(const char*, bool*, bool) override { Record("FindTexture"); return nullptr; }
    void SetLocalTexture(ITexture*) override { Record("SetLocalTexture"); }
    void SetRenderTarget(ITexture*) override { Record("SetRenderTarget"); }
    // Null even after SetRenderTarget, because the setter does not keep its texture. Code that
    // saves the current target and restores it later will therefore pass null back.
    ITexture* GetRenderTarget() override { Record("GetRenderTarget"); return nullptr; }
    // Neither the width nor the height is written. A caller with uninitialised locals would read
    // indeterminate values, so an override is needed wherever the size matters.
    void GetRenderTargetDimensions(int*, int*) override { Record("GetRenderTargetDimensions"); }
    void GetBackBufferDimensions(int*, int*) override { Record("GetBackBufferDimensions"); }
    int GetNumMaterials() override { Record("GetNumMaterials"); return int{}; }
    void UncacheUnusedMaterials() override { Record("UncacheUnusedMaterials"); }
    void UncacheAllMaterials() override { Record("UncacheAllMaterials"); }
    void CacheUsedMaterials() override { Record("CacheUsedMaterials"); }
    void ReloadTextures() override { Record("ReloadTextures"); }
    int GetTextureMemoryUsed() override { Record("GetTextureMemoryUsed"); return int{}; }
    void BeginLightmapAllocation() override { Record("BeginLightmapAllocation"); }
    // Each request gets the same answer, 0, and the int output stays unwritten. No space is
    // tracked, so results cannot be used to tell two allocations apart.
    int AllocateLightmap(int, int, int*, IMaterial*) override { Record("AllocateLightmap"); return int{}; }
    int AllocateWhiteLightmap(IMaterial*) override { Record("AllocateWhiteLightmap"); return int{}; }
    void EndLightmapAllocation() override { Record("EndLightmapAllocation"); }
    void UpdateLightmap(int, int*, int*, float*, float*, float*, float*) override { Record("UpdateLightmap"); }
    void FlushLightmapUpdates() override { Record("FlushLightmapUpdates"); }
    // Agrees with GetSortInfo, which writes no entries: a caller that sizes its array by this
    // count asks for none.
    int GetLightmapSortCount() override { Record("GetLightmapSortCount"); return int{}; }
    void GetSortInfo(MaterialSystemSortInfo*) override { Record("GetSortInfo"); }
    void BeginFrame() override { Record("BeginFrame"); }
    void EndFrame() override { Record("EndFrame"); }
    // Records that a bind took place, not which material was bound. GetCurrentMaterial stays null
    // afterwards, so a test that cares about the material must capture the pointer in an override.
    void Bind(IMaterial*, void*) override { Record("Bind"); }
    void SetCurrentLightmapPage(int) override { Record("SetCurrentLightmapPage"); }
    void SetFullbrightLightmaps(bool) override { Record("SetFullbrightLightmaps"); }
    void DepthRange(float, float) override { Record("DepthRange"); }
    void ClearBuffers(bool, bool) override { Record("ClearBuffers"); }
    // No pixel is written; the destination buffer keeps its former contents.
    void ReadPixels(int, int, int, int, unsigned char*, int) override { Record("ReadPixels"); }
    void SetAmbient(float, float, float) override { Record("SetAmbient"); }
    void SetLight(int, const ShaderLightDesc&) override { Record("SetLight"); }
    void SetAmbientLightCube(const Vector4*) override { Record("SetAmbientLightCube"); }
    void CopyRenderTargetToTexture(ITexture*) override { Record("CopyRenderTargetToTexture"); }
    void CopyFrameBufferToTexture(ITexture*) override { Record("CopyFrameBufferToTexture"); }
    void SetUtilityTexture(ITexture*) override { Record("SetUtilityTexture"); }
    ITexture* GetUtilityTexture() override { Record("GetUtilityTexture"); return nullptr; }
    int GetBackBufferFormat() override { Record("GetBackBufferFormat"); return int{}; }
    void Flush(bool) override { Record("Flush"); }
    void DebugPrintUsedMaterials(const char*, bool) override { Record("DebugPrintUsedMaterials"); }
    void DebugPrintUsedTextures() override { Record("DebugPrintUsedTextures"); }
    void ToggleMaterialNoDraw(const char*) override { Record("ToggleMaterialNoDraw"); }
    void ToggleMaterialDebug(const char*) override { Record("ToggleMaterialDebug"); }
    // The variable arguments are never read, so the format string is not checked against them and
    // no text is produced.
    void DrawDebugText(int, int, int, const char*, ...) override { Record("DrawDebugText"); }
    void MatrixMode(int) override { Record("MatrixMode"); }
    // There is no stack behind push and pop, so an unmatched pop goes unnoticed here. A test can
    // check the balance by comparing Count("PushMatrix") with Count("PopMatrix"), though equal
    // counts do not prove the order was right.
    void PushMatrix() override { Record("PushMatrix"); }
    void PopMatrix() override { Record("PopMatrix"); }
    // The matrix is dropped after the name is recorded. Loading one and reading it back with
    // GetMatrix does not round-trip.
    void LoadMatrix(const VMatrix&) override { Record("LoadMatrix"); }
    void LoadMatrixArray(const float*) override { Record("LoadMatrixArray"); }
    void MultMatrix(const float*) override { Record("MultMatrix"); }
    void MultMatrixLocal(const float*) override { Record("MultMatrixLocal"); }
    // Leaves the caller's matrix as it was. Code that multiplies the result into something else
    // needs an override that fills it, or a matrix initialised before the call.
    void GetMatrix(int, VMatrix*) override { Record("GetMatrix"); }
    void GetMatrixArray(int, float*) override { Record("GetMatrixArray"); }
    void LoadIdentity() override { Record("LoadIdentity"); }
    void Ortho(double, double, double, double, double, double) override { Record("Ortho"); }
    void PerspectiveX(double, double, double, double) override { Record("PerspectiveX"); }
    void PickMatrix(int, int, int, int) override { Record("PickMatrix"); }
    void Rotate(float, float, float, float) override { Record("Rotate"); }
    void Translate(float, float, float) override { Record("Translate"); }
    void Scale(float, float, float) override { Record("Scale"); }
    void Viewport(int, int, int, int) override { Record("Viewport"); }
    // All four outputs stay unwritten, so code that saves the viewport and restores it later would
    // hand back its own initial values.
    void GetViewport(int*, int*, int*, int*) override { Record("GetViewport"); }
    void PointSize(float) override { Record("PointSize"); }
    void CullMode(int) override { Record("CullMode"); }
    void SetHeightClipMode(int) override { Record("SetHeightClipMode"); }
    void SetHeightClipZ(float) override { Record("SetHeightClipZ"); }
    void SceneFogMode(int) override { Record("SceneFogMode"); }
    void FogStart(float) override { Record("FogStart"); }
    void FogEnd(float) override { Record("FogEnd"); }
    void FogMaxDensity(float) override { Record("FogMaxDensity"); }
    int GetSceneFogMode() override { Record("GetSceneFogMode"); return int{}; }
    // The four fog colour setters record four different names. A test that accepts any of them has
    // to add up the counts, since Count compares whole names and does not match a prefix.
    void SceneFogColor3f(float, float, float) override { Record("SceneFogColor3f"); }
    void SceneFogColor3fv(const float*) override { Record("SceneFogColor3fv"); }
    void SceneFogColor3ub(unsigned char, unsigned char, unsigned char) override { Record("SceneFogColor3ub"); }
    void SceneFogColor3ubv(const unsigned char*) override { Record("SceneFogColor3ubv"); }
    void SetNumBoneWeights(int) override { Record("SetNumBoneWeights"); }
    int GetZeroCounter() override { Record("GetZeroCounter"); return int{}; }
    void GetLightmapPageSize(int, int*, int*) override { Record("GetLightmapPageSize"); }
    void SwapBuffers() override { Record("SwapBuffers"); }
    void PrintDriverInfo() override { Record("PrintDriverInfo"); }
    // Returns null, so there is no mesh to own or free. An override that allocates meshes takes on
    // their lifetime as well, because the DestroyStaticMesh below only records and deletes
    // nothing.
    IRenderMesh* CreateStaticMesh(int, bool) override { Record("CreateStaticMesh"); return nullptr; }
    IRenderMesh* CreateStaticMeshForMaterial(IMaterial*, bool) override { Record("CreateStaticMeshForMaterial"); return nullptr; }
    void DestroyStaticMesh(IRenderMesh*) override { Record("DestroyStaticMesh"); }
    // Null here stops any code that locks or draws the returned mesh without a check. Drawing
    // paths therefore need an override that returns a mesh object, and that object keeps its own
    // call list, separate from this one.
    IRenderMesh* GetDynamicMesh(bool, IRenderMesh*, IRenderMesh*, IMaterial*) override { Record("GetDynamicMesh"); return nullptr; }
    int SelectionMode(bool) override { Record("SelectionMode"); return int{}; }
    void SelectionBuffer(unsigned int*, int) override { Record("SelectionBuffer"); }
    void ClearSelectionNames() override { Record("ClearSelectionNames"); }
    void LoadSelectionName(int) override { Record("LoadSelectionName"); }
    void PushSelectionName(int) override { Record("PushSelectionName"); }
    void PopSelectionName() override { Record("PopSelectionName"); }
    // The callback is neither stored nor invoked. A test of what happens on release has to keep
    // the pointer in an override and call it.
    void AddReleaseFunc(MaterialBufferReleaseFunc_t) override { Record("AddReleaseFunc"); }
    void RemoveReleaseFunc(MaterialBufferReleaseFunc_t) override { Record("RemoveReleaseFunc"); }
    // Like the release callback, the restore callback is dropped, so removing one that was never
    // added makes no difference.
    void AddRestoreFunc(MaterialBufferRestoreFunc_t) override { Record("AddRestoreFunc"); }
    void RemoveRestoreFunc(MaterialBufferRestoreFunc_t) override { Record("RemoveRestoreFunc"); }
    void ReloadMaterials(const char*) override { Record("ReloadMaterials"); }
    void ResetMaterialLightmapPageInfo() override { Record("ResetMaterialLightmapPageInfo"); }
    void ClearColor3ub(unsigned char, unsigned char, unsigned char) override { Record("ClearColor3ub"); }
    void ClearColor4ub(unsigned char, unsigned char, unsigned char, unsigned char) override { Record("ClearColor4ub"); }
    void SetDrawingSkipped(bool) override { Record("SetDrawingSkipped"); }
    IMaterial* CreateWireframeMaterial() override { Record("CreateWireframeMaterial"); return nullptr; }
    ITexture* CreateRenderTargetTexture(int, int, int, bool) override { Record("CreateRenderTargetTexture"); return nullptr; }
    ITexture* CreateProceduralTexture(const char*, int, int, int, int) override { Record("CreateProceduralTexture"); return nullptr; }
    void OverrideDepthEnable(bool, bool) override { Record("OverrideDepthEnable"); }
    void DrawScreenSpaceQuad(IMaterial*) override { Record("DrawScreenSpaceQuad"); }
    void ReleaseDynamicBuffers() override { Record("ReleaseDynamicBuffers"); }
    ITexture* CreateNamedRenderTargetTexture(const char*, int, int, int, bool, bool, bool) override { Record("CreateNamedRenderTargetTexture"); return nullptr; }
    // The surface is null, so the caller receives no Direct3D reference that it would have to
    // release.
    IDirect3DSurface9* GetTextureSurface(int) override { Record("GetTextureSurface"); return nullptr; }
    void NoOperation4(int) override { Record("NoOperation4"); }
    // Always false, so code that stops work while the device is deactivated carries on as if it
    // were active.
    bool IsDeviceDeactivated() override { Record("IsDeviceDeactivated"); return false; }
    void ResetTextureStages() override { Record("ResetTextureStages"); }
    IMaterial* GetCurrentMaterial() override { Record("GetCurrentMaterial"); return nullptr; }
    int GetCurrentLightmapPage() override { Record("GetCurrentLightmapPage"); return int{}; }
    // The page width is 0, and so is the height below. Code that turns texel positions into page
    // coordinates by integer division needs an override, since dividing an int by zero is
    // undefined.
    int GetLightmapPageWidth(int) override { Record("GetLightmapPageWidth"); return int{}; }
    int GetLightmapPageHeight(int) override { Record("GetLightmapPageHeight"); return int{}; }
    ITexture* GetLocalTexture() override { Record("GetLocalTexture"); return nullptr; }
    void ForceDepthFuncEquals(bool) override { Record("ForceDepthFuncEquals"); }
    int GetHeightClipMode() override { Record("GetHeightClipMode"); return int{}; }
    // Adds to the call list only: GetNumMaterials stays 0, and the material is neither referenced
    // nor owned.
    void AddMaterial(IMaterial*) override { Record("AddMaterial"); }
    void RemoveMaterial(IMaterial*) override { Record("RemoveMaterial"); }
};

// Has its own list, so calls on a material do not show up in the material system's record.
// CallRecord is not a virtual base: a class that derived from two of these null types would hold
// two lists, and a plain Record call in it would be ambiguous.
class NullMaterial : public IMaterial, public CallRecord {
public:
    // The name is null rather than an empty string. Comparing it with strcmp or building a
    // std::string from it is undefined, so a fake whose name gets read must override this.
    const char* GetName() override { Record("GetName"); return nullptr; }
    int GetPreviewImageInfo(int*, int*, int*, bool*) override { Record("GetPreviewImageInfo"); return int{}; }
    int GetPreviewImage(unsigned char*, int, int, int) override { Record("GetPreviewImage"); return int{}; }
    // Width and height are both 0, which matters to callers that divide by the texture size to
    // scale coordinates.
    int GetTextureWidth() override { Record("GetTextureWidth"); return int{}; }
    int GetTextureHeight() override { Record("GetTextureHeight"); return int{}; }
    int GetNumAnimationFrames() override { Record("GetNumAnimationFrames"); return int{}; }
    // Null for each name, including the ones passed to AddVar, and the bool output is not written.
    // A caller must check the pointer, not the flag.
    IMaterialVariable* FindVar(const char*, bool*, bool) override { Record("FindVar"); return nullptr; }
    // No count is kept and ReleaseRef never deletes, so whoever created the object must destroy
    // it. GetReferenceCount stays 0 however many references were taken; leaks can be looked for by
    // comparing the AddRef and ReleaseRef counts.
    void AddRef() override { Record("AddRef"); }
    void ReleaseRef() override { Record("ReleaseRef"); }
    int GetEnumerationIndex() override { Record("GetEnumerationIndex"); return int{}; }
    void SampleLowResColor(float, float, float*) override { Record("SampleLowResColor"); }
    void RebuildRenderStates() override { Record("RebuildRenderStates"); }
    bool IsTranslucent() override { Record("IsTranslucent"); return false; }
    bool IsAlphaTested() override { Record("IsAlphaTested"); return false; }
    bool UsesVertexLighting() override { Record("UsesVertexLighting"); return false; }
    int GetVertexFormat() override { Record("GetVertexFormat"); return int{}; }
    bool HasVertexUsageHighBit() override { Record("HasVertexUsageHighBit"); return false; }
    bool GetExtraFlag() override { Record("GetExtraFlag"); return false; }
    bool ShaderHasFlags() override { Record("ShaderHasFlags"); return false; }
    bool GetFlags2Bit5() override { Record("GetFlags2Bit5"); return false; }
    bool GetFlags2Bit6() override { Record("GetFlags2Bit6"); return false; }
    bool QueryShaderParams() override { Record("QueryShaderParams"); return false; }
    bool IsSoftwareSkinned() override { Record("IsSoftwareSkinned"); return false; }
    void SetAlphaModulation(float) override { Record("SetAlphaModulation"); }
    void SetColorModulation(float, float, float) override { Record("SetColorModulation"); }
    void SetFlag(int, bool) override { Record("SetFlag"); }
    // False even right after SetFlag(flag, true), since the setter keeps neither the flag nor its
    // value.
    bool GetFlag(int) override { Record("GetFlag"); return false; }
    void GetTextureReflectivity(Vector*) override { Record("GetTextureReflectivity"); }
    bool QueryFlags2Property(int) override { Record("QueryFlags2Property"); return false; }
    bool IsDoubleSided() override { Record("IsDoubleSided"); return false; }
    void SetShader(const char*) override { Record("SetShader"); }
    int GetPassCount() override { Record("GetPassCount"); return int{}; }
    int GetTextureMemory() override { Record("GetTextureMemory"); return int{}; }
    void Reload() override { Record("Reload"); }
    bool GetFlags2Bit8() override { Record("GetFlags2Bit8"); return false; }
    bool GetFlags2Bit7() override { Record("GetFlags2Bit7"); return false; }
    int GetVarCount() override { Record("GetVarCount"); return int{}; }
    // The null array fits the zero from GetVarCount: a loop bounded by the count never indexes it.
    // Override both or neither.
    IMaterialVariable** GetVars() override { Record("GetVars"); return nullptr; }
    ITexture* GetBaseTexture() override { Record("GetBaseTexture"); return nullptr; }
    int GetReferenceCount() override { Record("GetReferenceCount"); return int{}; }
    void SetEnumerationIndex(int) override { Record("SetEnumerationIndex"); }
    void SetLightmapMark(bool) override { Record("SetLightmapMark"); }
    bool GetLightmapMark() override { Record("GetLightmapMark"); return false; }
    void Uncache(bool) override { Record("Uncache"); }
    // Reports false each time, and IsPrecached agrees, so a caller that precaches on demand will
    // try again at every use and the count grows accordingly.
    bool Precache() override { Record("Precache"); return false; }
    void SetFirstLightmapPage(int) override { Record("SetFirstLightmapPage"); }
    void SetLastLightmapPage(int) override { Record("SetLastLightmapPage"); }
    int GetFirstLightmapPage() override { Record("GetFirstLightmapPage"); return int{}; }
    int GetLastLightmapPage() override { Record("GetLastLightmapPage"); return int{}; }
    IMaterialShader* GetShader() override { Record("GetShader"); return nullptr; }
    bool IsPrecached() override { Record("IsPrecached"); return false; }
    // Does not touch the mesh, so no Draw appears in the mesh's list. A test that follows a draw
    // from material to mesh needs an override that forwards it.
    void DrawElements(IRenderMesh*) override { Record("DrawElements"); }
    void ReservedNoOp(int) override { Record("ReservedNoOp"); }
    int GetVertexUsage() override { Record("GetVertexUsage"); return int{}; }
    bool HasDebugFlag() override { Record("HasDebugFlag"); return false; }
    bool HasNoFullbrightFlag() override { Record("HasNoFullbrightFlag"); return false; }
    void ToggleNoDraw() override { Record("ToggleNoDraw"); }
    bool IsHidden() override { Record("IsHidden"); return false; }
    void ToggleDebug() override { Record("ToggleDebug"); }
    bool UsesFog() override { Record("UsesFog"); return false; }
    int GetShaderFlags() override { Record("GetShaderFlags"); return int{}; }
    void AddVar(IMaterialVariable*) override { Record("AddVar"); }
    RenderPassRecord* GetRenderStates() override { Record("GetRenderStates"); return nullptr; }
};

// The value setters discard their input and the getters give zero, null or a default whatever was
// set before. Code that writes a variable and reads it back needs a fake with storage.
class NullMaterialVariable : public IMaterialVariable, public CallRecord {
public:
    const char* GetName() override { Record("GetName"); return nullptr; }
    unsigned short GetNameAsSymbol() override { Record("GetNameAsSymbol"); return 0; }
    void SetFloatValue(float) override { Record("SetFloatValue"); }
    float GetFloatValue() override { Record("GetFloatValue"); return float{}; }
    void SetIntValue(int) override { Record("SetIntValue"); }
    int GetIntValue() override { Record("GetIntValue"); return int{}; }
    void SetStringValue(const char*) override { Record("SetStringValue"); }
    const char* GetStringValue() override { Record("GetStringValue"); return nullptr; }
    void SetFourCCValue(FourCC, void*) override { Record("SetFourCCValue"); }
    // Neither the code nor the data pointer is written, so both must be initialised before the
    // call if they are read after it.
    void GetFourCCValue(FourCC*, void**) override { Record("GetFourCCValue"); }
    // Each vector setter records its own name: a value set through SetVecValue3 is not counted
    // under SetVecValue.
    void SetVecValue4(float, float, float, float) override { Record("SetVecValue4"); }
    void SetVecValue3(float, float, float) override { Record("SetVecValue3"); }
    void SetVecValue2(float, float) override { Record("SetVecValue2"); }
    void SetVecValue(const float*, int) override { Record("SetVecValue"); }
    // Null together with a VectorSize of 0, so a loop over the components does not run; reading a
    // fixed number of them would dereference null.
    const float* GetVecValuePtr() override { Record("GetVecValuePtr"); return nullptr; }
    void GetVecValueN(float*, int) override { Record("GetVecValueN"); }
    int VectorSize() override { Record("VectorSize"); return int{}; }
    ITexture* GetTextureValue() override { Record("GetTextureValue"); return nullptr; }
    void SetTextureValue(ITexture*) override { Record("SetTextureValue"); }
    ITexture* GetTextureValue2() override { Record("GetTextureValue2"); return nullptr; }
    IMaterial* GetMaterialValue() override { Record("GetMaterialValue"); return nullptr; }
    void SetMaterialValue(IMaterial*) override { Record("SetMaterialValue"); }
    // A value-initialised enum has the value 0, so the type never follows the setter called last.
    MaterialVarType GetType() override { Record("GetType"); return MaterialVarType{}; }
    bool IsDefined() override { Record("IsDefined"); return false; }
    void SetUndefined() override { Record("SetUndefined"); }
    void SetMatrixValue(const VMatrix&) override { Record("SetMatrixValue"); }
    // A reference needs an object that outlives the call, hence the function-local static.
    // remove_reference_t strips the & and leaves const VMatrix, which is constructed on the first
    // call and then shared by all instances; being const, it cannot be changed through the result.
    const VMatrix& GetMatrixValue() override { Record("GetMatrixValue"); static std::remove_reference_t<const VMatrix&> value{}; return value; }
    void CopyFrom(IMaterialVariable*) override { Record("CopyFrom"); }
};

class NullRenderMesh : public IRenderMesh, public CallRecord {
public:
    // Returns 0 and leaves the lock description as the caller passed it, so it supplies no vertex
    // or index storage. A fake that is to be filled with geometry must point the description at
    // memory that stays valid until UnlockMesh.
    int LockMesh(int, int, MeshLockDesc&) override { Record("LockMesh"); return int{}; }
    void UnlockMesh(int, int, MeshLockDesc&) override { Record("UnlockMesh"); }
    void ModifyBegin(int, int, int, int, MeshLockDesc&) override { Record("ModifyBegin"); }
    void ModifyEnd() override { Record("ModifyEnd"); }
    // The index generators write nothing to the buffer. A test that checks the order of indices
    // needs an override that produces them.
    void GenerateSequentialIndexBuffer(unsigned short*, int, int) override { Record("GenerateSequentialIndexBuffer"); }
    void GenerateQuadIndexBuffer(unsigned short*, int, int) override { Record("GenerateQuadIndexBuffer"); }
    void GeneratePolygonIndexBuffer(unsigned short*, int, int) override { Record("GeneratePolygonIndexBuffer"); }
    void GenerateLineStripIndexBuffer(unsigned short*, int, int) override { Record("GenerateLineStripIndexBuffer"); }
    void GenerateLineLoopIndexBuffer(unsigned short*, int, int) override { Record("GenerateLineLoopIndexBuffer"); }
    int NumVertices() override { Record("NumVertices"); return int{}; }
    void SetPrimitiveType(int) override { Record("SetPrimitiveType"); }
    void DrawPrimitiveList(const MeshIndexRange*, int) override { Record("DrawPrimitiveList"); }
    // Records neither the first index nor the count, and is listed separately from
    // DrawPrimitiveList, so a test for "anything drawn" has to look at both names.
    void Draw(int, int) override { Record("Draw"); }
    void SetColorMesh(IRenderMesh*) override { Record("SetColorMesh"); }
    void CopyToMeshBuilder(int, int, int, int, int, CMeshBuilder&) override { Record("CopyToMeshBuilder"); }
    void Spew(int, int, const MeshLockDesc&) override { Record("Spew"); }
    void CheckLockedData(int, int, int) override { Record("CheckLockedData"); }
    void MeshBuilderDone(CMeshBuilder&) override { Record("MeshBuilderDone"); }
    void BeginPass() override { Record("BeginPass"); }
    void RenderPass() override { Record("RenderPass"); }
    // A value-initialised format, unaffected by SetVertexFormat.
    VertexFormat GetVertexFormat() override { Record("GetVertexFormat"); return VertexFormat{}; }
    bool HasColorMesh() override { Record("HasColorMesh"); return false; }
    void SetVertexFormat(VertexFormat) override { Record("SetVertexFormat"); }
    void SetMaterial(IMaterial*) override { Record("SetMaterial"); }
    int GetPrimitiveType() override { Record("GetPrimitiveType"); return int{}; }
};

// Some names, such as Bind, AddRef and CopyFrameBufferToTexture, also exist in the other null
// classes. The lists are per object, so a count tells only about the object it is asked of.
class NullTexture : public ITexture, public CallRecord {
public:
    const char* GetName() override { Record("GetName"); return nullptr; }
    // The four size getters return 0. Texel size computed as 1.0f / width becomes infinity, while
    // an integer division by it is undefined, so give a fake real sizes where they enter a
    // calculation.
    int GetWidth() override { Record("GetWidth"); return int{}; }
    int GetHeight() override { Record("GetHeight"); return int{}; }
    int GetActualWidth() override { Record("GetActualWidth"); return int{}; }
    int GetActualHeight() override { Record("GetActualHeight"); return int{}; }
    int GetFrameCount() override { Record("GetFrameCount"); return int{}; }
    bool IsTranslucent() override { Record("IsTranslucent"); return false; }
    bool IsMipmapped() override { Record("IsMipmapped"); return false; }
    // The colour reference is left unchanged, as is the vector passed to GetReflectivity.
    void SampleLowResColor(float, float, Vector&) override { Record("SampleLowResColor"); }
    void AddRef() override { Record("AddRef"); }
    void ReleaseRef() override { Record("ReleaseRef"); }
    // The regenerator is neither kept, called nor freed, so it stays with the caller, and a later
    // Download does not run it.
    void SetTextureRegenerator(ITextureRebuilder*) override { Record("SetTextureRegenerator"); }
    void Download(const TexRect*) override { Record("Download"); }
    int GetMemoryBytes() override { Record("GetMemoryBytes"); return int{}; }
    int GetTextureHandle(int) override { Record("GetTextureHandle"); return int{}; }
    void Bind(int, int) override { Record("Bind"); }
    int GetRefCount() override { Record("GetRefCount"); return int{}; }
    void GetReflectivity(Vector&) override { Record("GetReflectivity"); }
    // False, and IsRenderTarget stays false afterwards too, so the attempt leaves no trace except
    // in the call list.
    bool SetAsRenderTarget() override { Record("SetAsRenderTarget"); return false; }
    bool IsRenderTarget() override { Record("IsRenderTarget"); return false; }
    bool IsCubeMap() override { Record("IsCubeMap"); return false; }
    bool IsNormalMap() override { Record("IsNormalMap"); return false; }
    bool IsProcedural() override { Record("IsProcedural"); return false; }
    // False, so code that swaps in a fallback for an error texture accepts this one, even though
    // its sizes are 0.
    bool IsError() override { Record("IsError"); return false; }
    void ReleaseDeviceTextures() override { Record("ReleaseDeviceTextures"); }
    void ApplySamplerState() override { Record("ApplySamplerState"); }
    void PrecacheHeader() override { Record("PrecacheHeader"); }
    void CopyFrameBufferToTexture() override { Record("CopyFrameBufferToTexture"); }
    int GetImageFormat() override { Record("GetImageFormat"); return int{}; }
};
