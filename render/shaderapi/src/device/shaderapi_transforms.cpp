// Transforms, lights, clip planes, viewport and selection: delegated to the transforms (transforms/transforms_dx8.h)
// and the pick buffer (transforms/selection.h), which reach this object through CShaderAPIPartsHost: render states go
// through this object's cache, a view change recomputes the fog constants and the current snapshot decides the depth
// bias, the bound material picks the skinning path and the mesh being drawn tells whether a colour stream comes with
// it. The viewport keeps its rectangle so that the frame can present it.
#include <algorithm>

#include "device/shaderapi_dx8.h"
#include "shaderapi/ishadershadow.h"
#include "stats/materialsystem_stats.h"

// ---- The seam.

void CShaderAPIPartsHost::SetRenderStateCached(D3DRENDERSTATETYPE state, DWORD value) {
    // A state written straight to the device would leave the cache with an old value, and a later
    // request for that value could then be dropped as redundant.
    m_Api.SetRenderStateCached(state, value);
}

// The flags belong to a texture stage, so the write goes through the texture table and the
// transforms keep no second copy in step.
void CShaderAPIPartsHost::SetTextureTransformFlags(int stage, DWORD value) {
    m_Api.m_Textures.SetTextureTransformFlags(stage, value);
}

void CShaderAPIPartsHost::SetVertexShaderConstant(int first, const float* data, int count, bool force) {
    m_Api.SetVertexShaderConstant(first, data, count, force);
}

void CShaderAPIPartsHost::RecomputeFogConstants() {
    m_Api.ComputeFogConstants();
}

void CShaderAPIPartsHost::CountDynamicState() {
    GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE, 1);
}

void CShaderAPIPartsHost::CountVertexTransforms(int count) {
    GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_VERTEX_TRANSFORM, count);
}

// Both capabilities are needed: a device with a constant depth bias but no slope-scaled one still
// answers true.
bool CShaderAPIPartsHost::LacksFullDepthBias() {
    return !m_Api.m_Caps.depthBias || !m_Api.m_Caps.slopeScaleDepthBias;
}

// Without a current snapshot no bias is wanted.
bool CShaderAPIPartsHost::SnapshotWantsDepthBias() {
    const ShadowStateSnapshot* current = m_Api.CurrentSnapshot();
    return current && current->polyOffset != 0;
}

bool CShaderAPIPartsHost::HasPixelShaders() {
    return m_Api.SupportsPixelShaders();
}

int CShaderAPIPartsHost::MaxNumLights() {
    return m_Api.m_Caps.maxLights;
}

int CShaderAPIPartsHost::MaxUserClipPlanes() {
    return m_Api.m_Caps.maxUserClipPlanes;
}

int CShaderAPIPartsHost::MaxBlendMatrices() {
    return m_Api.MaxBlendMatrices();
}

int CShaderAPIPartsHost::MaxVertexShaderBlendMatrices() {
    return m_Api.MaxVertexShaderBlendMatrices();
}

// A render target's size takes precedence over the back buffer's. False means that there is no
// usable size, for example 0 × 0, and that the outputs must not be used as a limit.
bool CShaderAPIPartsHost::GetViewportLimit(int* width, int* height) {
    if (m_Api.m_Textures.GetRenderTargetSize(width, height)) return true;
    // With scaled presentation the size follows the window, so it is refreshed before it is read.
    // This query therefore also changes the stored back buffer size.
    if (m_Api.m_bPresentScaled) m_Api.GetWindowSize(&m_Api.m_nBackBufferWidth, &m_Api.m_nBackBufferHeight);
    *width = m_Api.m_nBackBufferWidth;
    *height = m_Api.m_nBackBufferHeight;
    return *width > 0 && *height > 0;
}

// ---- The operations.

void CShaderAPIDX8::MatrixMode(int mode) {
    // The matrix calls that take no mode depend on state kept in m_Transforms, so this call has to
    // come before them. GetMatrix names its mode itself.
    m_Transforms.MatrixMode(mode);
}

void CShaderAPIDX8::PushMatrix() {
    m_Transforms.PushMatrix();
}

void CShaderAPIDX8::PopMatrix() {
    m_Transforms.PopMatrix();
}

void CShaderAPIDX8::LoadMatrix(const float* m) {
    m_Transforms.LoadMatrix(m);
}

void CShaderAPIDX8::MultMatrix(const float* m) {
    m_Transforms.MultMatrix(m);
}

void CShaderAPIDX8::MultMatrixLocal(const float* m) {
    m_Transforms.MultMatrixLocal(m);
}

void CShaderAPIDX8::GetMatrix(int mode, float* dst) {
    m_Transforms.GetMatrix(mode, dst);
}

void CShaderAPIDX8::LoadIdentity() {
    m_Transforms.LoadIdentity();
}

void CShaderAPIDX8::LoadCameraToWorld() {
    m_Transforms.LoadCameraToWorld();
}

// The order is left, bottom, right, top, unlike glOrtho's left, right, bottom, top. All are
// doubles, so the compiler does not catch a swap.
void CShaderAPIDX8::Ortho(double left, double bottom, double right, double top, double zNear, double zFar) {
    m_Transforms.Ortho(left, bottom, right, top, zNear, zFar);
}

void CShaderAPIDX8::PerspectiveX(double fovX, double aspect, double zNear, double zFar) {
    m_Transforms.PerspectiveX(fovX, aspect, zNear, zFar);
}

void CShaderAPIDX8::PickMatrix(int x, int y, int width, int height) {
    m_Transforms.PickMatrix(x, y, width, height);
}

void CShaderAPIDX8::Rotate(float angle, float x, float y, float z) {
    m_Transforms.Rotate(angle, x, y, z);
}

void CShaderAPIDX8::Translate(float x, float y, float z) {
    m_Transforms.Translate(x, y, z);
}

void CShaderAPIDX8::Scale(float x, float y, float z) {
    m_Transforms.Scale(x, y, z);
}

void CShaderAPIDX8::ScaleXY(float x, float y) {
    m_Transforms.ScaleXY(x, y);
}

void CShaderAPIDX8::GetWorldSpaceCameraPosition(float* position) {
    m_Transforms.GetWorldSpaceCameraPosition(position);
}

int CShaderAPIDX8::GetCurrentNumBones() {
    return m_Transforms.GetCurrentNumBones();
}

// The colour stream is that of the mesh being drawn; outside a draw there is none.
int CShaderAPIDX8::ComputeLightCombo() {
    // The null test comes first, so outside a draw HasColorMesh is not called and the combination
    // is computed without a colour stream.
    return m_Transforms.ComputeLightCombo(m_pRenderingMesh && m_pRenderingMesh->HasColorMesh());
}

ShaderLightDesc* CShaderAPIDX8::GetLight(int index) {
    return m_Transforms.GetLight(index);
}

void CShaderAPIDX8::CommitAmbientCubeConstants() {
    m_Transforms.CommitAmbientCubeConstants();
}

// A new bone count changes the fixed-function vertex blend of a snapshot that blends; other snapshots keep it off.
void CShaderAPIDX8::SetNumBoneWeights(int count) {
    // False means that there is nothing to apply, and the vertex blend set earlier stays as it is.
    if (!m_Transforms.SetNumBoneWeights(count)) {
        return;
    }
    const ShadowStateSnapshot* current = CurrentSnapshot();
    // With a count of 3, a blending snapshot gets 3, while a snapshot that does not blend, or no
    // snapshot at all, gets 0.
    ApplyVertexBlend(current && current->vertexBlend ? count : 0);
}

void CShaderAPIDX8::SetLight(int index, const ShaderLightDesc& light) {
    m_Transforms.SetLight(index, light);
}

void CShaderAPIDX8::SetAmbient(float r, float g, float b) {
    m_Transforms.SetAmbient(r, g, b);
}

// An array parameter is only a pointer in C++, so the 6 is not enforced: the caller must supply
// six vectors.
void CShaderAPIDX8::SetAmbientLightCube(const Vector4 cube[6]) {
    m_Transforms.SetAmbientLightCube(cube);
}

void CShaderAPIDX8::SetClipPlane(int index, const float* plane) {
    m_Transforms.SetClipPlane(index, plane);
}

void CShaderAPIDX8::EnableClipPlane(int index, bool enable) {
    m_Transforms.EnableClipPlane(index, enable);
}

// A material drawn with vertex shaders takes its bone matrices as registers, any other as device world matrices.
void CShaderAPIDX8::SetSkinningMatrices() {
    // The material is looked up at the moment of the call, so it must be bound before the matrices
    // are set; binding one of the other kind afterwards leaves them in the wrong place.
    m_Transforms.SetSkinningMatrices(BoundMaterialUsesVertexShader());
}

void CShaderAPIDX8::DepthRange(float zNear, float zFar) {
    m_Transforms.DepthRange(zNear, zFar);
}

int CShaderAPIDX8::SelectionMode(bool on) {
    return m_Selection.SelectionMode(on);
}

void CShaderAPIDX8::SelectionBuffer(unsigned int* buffer, int size) {
    m_Selection.SelectionBuffer(buffer, size);
}

void CShaderAPIDX8::ClearSelectionNames() {
    m_Selection.ClearSelectionNames();
}

void CShaderAPIDX8::LoadSelectionName(int name) {
    m_Selection.LoadSelectionName(name);
}

void CShaderAPIDX8::PushSelectionName(int name) {
    m_Selection.PushSelectionName(name);
}

void CShaderAPIDX8::PopSelectionName() {
    m_Selection.PopSelectionName();
}

// Fills a snapshot of the transform state for the caller. The structure is zeroed first, so a
// field not assigned below reads as zero. The viewport comes from the transforms' own record, not
// from m_Viewport, because the depth range is needed as well.
void CShaderAPIDX8::GetMatrices(ShaderMatrices* matrices) {
    *matrices = ShaderMatrices{};
    m_Transforms.GetMatrix(CTransformsDX8::kModeModel, matrices->model);
    m_Transforms.GetMatrix(CTransformsDX8::kModeView, matrices->view);
    m_Transforms.GetMatrix(CTransformsDX8::kModeProjection, matrices->projection);
    const D3DVIEWPORT9& viewport = m_Transforms.GetViewportRecord();
    matrices->viewportX = static_cast<int32_t>(viewport.X);
    matrices->viewportY = static_cast<int32_t>(viewport.Y);
    matrices->viewportWidth = static_cast<int32_t>(viewport.Width);
    matrices->viewportHeight = static_cast<int32_t>(viewport.Height);
    matrices->minZ = viewport.MinZ;
    matrices->maxZ = viewport.MaxZ;
    // The smaller of the two limits keeps Stage(i) within the stages the texture table has, even
    // on a device that reports more units.
    const int units = std::min(GetNumTextureUnits(), CTexturesDX8::kMaxStages);
    // Entries without a unit get -1, since 0 could be taken for a texture index. With 4 units,
    // entries 0 to 3 hold the bound indices and 4 to 7 hold -1.
    for (int i = 0; i < 8; ++i) matrices->stageTexture[i] = i < units ? m_Textures.Stage(i).boundIndex : -1;
}

bool CShaderAPIDX8::IsInSelectionMode() {
    return m_Selection.IsInSelectionMode();
}

void CShaderAPIDX8::RegisterSelectionHit(float minZ, float maxZ) {
    m_Selection.RegisterSelectionHit(minZ, maxZ);
}

// Sets the viewport, then keeps the rectangle for GetViewport and the frame. While drawing is
// possible the kept values are those the transforms report back, which may differ from the
// request; otherwise the request itself is kept.
void CShaderAPIDX8::Viewport(int x, int y, int width, int height) {
    m_Transforms.Viewport(x, y, width, height);
    if (CanDraw()) {
        // The parameters are reused as outputs, so from here on they hold the rectangle in effect
        // and no longer the requested one.
        m_Transforms.GetViewport(&x, &y, &width, &height);
    }
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
}

// Answers from the kept rectangle without asking the transforms, so it also works while drawing is
// impossible. None of the pointers may be null.
void CShaderAPIDX8::GetViewport(int* x, int* y, int* width, int* height) {
    *x = m_Viewport[0];
    *y = m_Viewport[1];
    *width = m_Viewport[2];
    *height = m_Viewport[3];
}
