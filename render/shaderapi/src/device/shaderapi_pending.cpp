// The operations of IShaderAPI whose work belongs to the shader API's other parts: the render-state cache, fog and
// shader constants; transforms, lights, viewport and selection; textures, samplers and render targets; the draw-time
// commit and frame synchronisation; the meshes; the vertex declarations and shader programs. Each answers as a stub
// (nothing done, a zero or empty answer) until its part replaces it here. The viewport keeps its rectangle so that
// the frame can present it.
#include "device/shaderapi_dx8.h"

// Nearly every operation here takes its arguments and drops them, so a caller sees neither an
// effect nor an error. Queries answer 0, false or nullptr, and out parameters keep whatever the
// caller had put in them. The one piece of state is the viewport rectangle, four integers that
// Viewport writes and GetViewport reads back. Callers therefore have to test returned pointers
// before use and fill their own buffers before asking.
void CShaderAPIDX8::SetSRGBRead(int, bool) {
}

void CShaderAPIDX8::FogMode(int) {
}

void CShaderAPIDX8::FogColor3f(float, float, float) {
}

void CShaderAPIDX8::FogColor3fv(const float*) {
}

void CShaderAPIDX8::FogColor3ub(unsigned char, unsigned char, unsigned char) {
}

void CShaderAPIDX8::FogColor3ubv(const unsigned char*) {
}

void CShaderAPIDX8::GetSceneFogColor(unsigned char*) {
}

int CShaderAPIDX8::GetSceneFogMode() {
    return 0;
}

float CShaderAPIDX8::GetFogStart() {
    return 0;
}

float CShaderAPIDX8::GetFogEnd() {
    return 0;
}

// No selected stack is remembered, so the matrix calls that follow have no target.
// ResetRenderState calls this before each LoadIdentity and relies on that order.
void CShaderAPIDX8::MatrixMode(int) {
}

void CShaderAPIDX8::PushMatrix() {
}

void CShaderAPIDX8::PopMatrix() {
}

void CShaderAPIDX8::LoadMatrix(const float*) {
}

void CShaderAPIDX8::MultMatrix(const float*) {
}

void CShaderAPIDX8::MultMatrixLocal(const float*) {
}

// The output array is not written, so the caller's floats keep their earlier contents.
void CShaderAPIDX8::GetMatrix(int, float*) {
}

void CShaderAPIDX8::LoadIdentity() {
}

void CShaderAPIDX8::LoadCameraToWorld() {
}

void CShaderAPIDX8::Ortho(double, double, double, double, double, double) {
}

void CShaderAPIDX8::PerspectiveX(double, double, double, double) {
}

void CShaderAPIDX8::PickMatrix(int, int, int, int) {
}

void CShaderAPIDX8::Rotate(float, float, float, float) {
}

void CShaderAPIDX8::Translate(float, float, float) {
}

void CShaderAPIDX8::Scale(float, float, float) {
}

void CShaderAPIDX8::ScaleXY(float, float) {
}

void CShaderAPIDX8::Color3f(float, float, float) {
}

void CShaderAPIDX8::Color3fv(const float*) {
}

void CShaderAPIDX8::Color4f(float, float, float, float) {
}

void CShaderAPIDX8::Color4fv(const float*) {
}

void CShaderAPIDX8::Color3ub(unsigned char, unsigned char, unsigned char) {
}

void CShaderAPIDX8::Color3ubv(const unsigned char*) {
}

void CShaderAPIDX8::Color4ub(unsigned char, unsigned char, unsigned char, unsigned char) {
}

void CShaderAPIDX8::Color4ubv(const unsigned char*) {
}

void CShaderAPIDX8::SetVertexShaderConstant(int, const float*, int, bool) {
}

void CShaderAPIDX8::SetPixelShaderConstant(int, const float*, int, bool) {
}

// Leaves the array as it was. ComputeFogConstants zeroes its eye vector before calling, so it then
// sends an eye at the origin instead of uninitialised floats.
void CShaderAPIDX8::GetWorldSpaceCameraPosition(float*) {
}

// ApplyVertexBlend asks for this count when it is given a negative bone number. With 0 it selects
// no blend weights and leaves normal normalisation off.
int CShaderAPIDX8::GetCurrentNumBones() {
    return 0;
}

int CShaderAPIDX8::ComputeLightCombo() {
    return 0;
}

int CShaderAPIDX8::GetVertexFogMode() {
    return 0;
}

void CShaderAPIDX8::EnableTextureTransform(int, int, bool) {
}

void CShaderAPIDX8::DisableTextureTransform(int) {
}

void CShaderAPIDX8::SetBumpEnvMatrix(int, float, float, float, float) {
}

void CShaderAPIDX8::SetVertexShaderIndex(int) {
}

void CShaderAPIDX8::SetPixelShaderIndex(int) {
}

void CShaderAPIDX8::BindInternalTexture() {
}

// There is no light description to point at for any index, so the result must be tested before it
// is read.
ShaderLightDesc* CShaderAPIDX8::GetLight(int) {
    return nullptr;
}

void CShaderAPIDX8::CommitAmbientCubeConstants() {
}

// The answer 0 is not the marker for "no snapshot": FogMode treats only -1 that way.
StateSnapshot_t CShaderAPIDX8::TakeSnapshot() {
    return 0;
}

void CShaderAPIDX8::TexMinFilter(int) {
}

void CShaderAPIDX8::TexMagFilter(int) {
}

void CShaderAPIDX8::TexWrap(int, int) {
}

void CShaderAPIDX8::CopyRenderTargetToTexture(int) {
}

void CShaderAPIDX8::BindMaterial(IMaterial*) {
}

// No mesh is made, so the caller gets nullptr and has nothing to hand to DestroyStaticMesh.
IRenderMesh* CShaderAPIDX8::CreateStaticMesh(VertexFormat, bool) {
    return nullptr;
}

IRenderMesh* CShaderAPIDX8::CreateStaticMeshForMaterial(IMaterial*, bool) {
    return nullptr;
}

void CShaderAPIDX8::DestroyStaticMesh(IRenderMesh*) {
}

// Returns nullptr whatever material or override meshes are passed, so a caller must check before
// it starts writing vertices.
IRenderMesh* CShaderAPIDX8::GetDynamicMesh(IMaterial*, bool, IRenderMesh*, IRenderMesh*) {
    return nullptr;
}

bool CShaderAPIDX8::IsTranslucent(StateSnapshot_t) {
    return false;
}

bool CShaderAPIDX8::IsAlphaTested(StateSnapshot_t) {
    return false;
}

// FogMode branches on this answer. False sends it down the fixed-function path, where modes 1 and
// 2 both select linear vertex fog and no fog constants are computed.
bool CShaderAPIDX8::SnapshotUsesShaders(StateSnapshot_t) {
    return false;
}

bool CShaderAPIDX8::UsesAmbientCube(StateSnapshot_t) {
    return false;
}

// The snapshot array is not read, so a null pointer or a count of zero gives the same 0 as a full
// list.
VertexFormat CShaderAPIDX8::ComputeVertexUsage(int, const StateSnapshot_t*) {
    return 0;
}

VertexFormat CShaderAPIDX8::ComputeVertexFormat(int, const StateSnapshot_t*) {
    return 0;
}

void CShaderAPIDX8::SetPendingSnapshot(StateSnapshot_t) {
}

void CShaderAPIDX8::CommitShaderState() {
}

void CShaderAPIDX8::SetNumBoneWeights(int) {
}

void CShaderAPIDX8::SetLight(int, const ShaderLightDesc&) {
}

void CShaderAPIDX8::SetAmbient(float, float, float) {
}

void CShaderAPIDX8::SetAmbientLightCube(const Vector4 /*cube*/[6]) {
}

void CShaderAPIDX8::ShadeMode(int) {
}

void CShaderAPIDX8::CullMode(int) {
}

void CShaderAPIDX8::ForceDepthFuncEquals(bool) {
}

void CShaderAPIDX8::OverrideDepthEnable(bool, bool) {
}

void CShaderAPIDX8::SetHeightClipZ(float) {
}

void CShaderAPIDX8::SetHeightClipMode(int) {
}

// The plane's four floats are not read or kept. ResetRenderState passes a zero plane here for each
// user clip plane and then disables that plane.
void CShaderAPIDX8::SetClipPlane(int, const float*) {
}

void CShaderAPIDX8::EnableClipPlane(int, bool) {
}

void CShaderAPIDX8::SetSkinningMatrices() {
}

void CShaderAPIDX8::PointSize(float) {
}

void CShaderAPIDX8::SetTextureIdRange(int, int) {
}

void CShaderAPIDX8::CreateTexture(int, int, int, ImageFormatCode, int, int, int) {
}

void CShaderAPIDX8::DeleteTexture(int) {
}

void CShaderAPIDX8::CreateDepthTexture(int, ImageFormatCode, int, int) {
}

bool CShaderAPIDX8::IsTexture(int) {
    return false;
}

void CShaderAPIDX8::ModifyTexture(int) {
}

void CShaderAPIDX8::TexImage2D(int, int, ImageFormatCode, int, int, ImageFormatCode, void*) {
}

void CShaderAPIDX8::TexSubImage2D(int, int, int, int, int, int, ImageFormatCode, int, void*) {
}

// False tells the caller that nothing was locked. The pixel writer has not been set up and must
// not be written through.
bool CShaderAPIDX8::TexLock(int, int, int, int, int, int, CPixelWriter&) {
    return false;
}

void CShaderAPIDX8::TexUnlock() {
}

void CShaderAPIDX8::TexSetPriority(int) {
}

void CShaderAPIDX8::BindTexture(int, int) {
}

// ResetRenderState makes this its last call, with -1 for both arguments, after it has fetched the
// back buffer and depth surfaces.
void CShaderAPIDX8::SetRenderTarget(int, int) {
}

// Returns nullptr and also leaves the format behind the pointer unset, so the format means nothing
// unless a surface came back.
IDirect3DSurface9* CShaderAPIDX8::GetRenderTargetSurface(ImageFormatCode*) {
    return nullptr;
}

void CShaderAPIDX8::DepthRange(float, float) {
}

void CShaderAPIDX8::ClearBuffers(bool, bool, int, int) {
}

void CShaderAPIDX8::ClearColor3ub(unsigned char, unsigned char, unsigned char) {
}

void CShaderAPIDX8::ClearColor4ub(unsigned char, unsigned char, unsigned char, unsigned char) {
}

// The destination buffer is not touched, so it still holds whatever the caller placed there.
void CShaderAPIDX8::ReadPixels(int, int, int, int, unsigned char*, ImageFormatCode) {
}

void CShaderAPIDX8::FlushHardware() {
}

int CShaderAPIDX8::SelectionMode(bool) {
    return 0;
}

void CShaderAPIDX8::SelectionBuffer(unsigned int*, int) {
}

void CShaderAPIDX8::ClearSelectionNames() {
}

void CShaderAPIDX8::LoadSelectionName(int) {
}

void CShaderAPIDX8::PushSelectionName(int) {
}

void CShaderAPIDX8::PopSelectionName() {
}

void CShaderAPIDX8::ForceHardwareSync() {
}

void CShaderAPIDX8::ResetToDefaultState() {
}

void CShaderAPIDX8::FogStart(float) {
}

void CShaderAPIDX8::FogEnd(float) {
}

void CShaderAPIDX8::FogMaxDensity(float) {
}

void CShaderAPIDX8::ResetRenderState() {
}

void CShaderAPIDX8::ReleaseDynamicBuffers() {
}

void CShaderAPIDX8::SceneFogColor3ub(unsigned char, unsigned char, unsigned char) {
}

void CShaderAPIDX8::SceneFogMode(int) {
}

ShaderDictionary_t CShaderAPIDX8::CreateShaderDictionary() {
    return 0;
}

void CShaderAPIDX8::DestroyShaderDictionary(ShaderDictionary_t) {
}

bool CShaderAPIDX8::LoadShaderDictionary(ShaderDictionary_t, IShaderProgramSource*) {
    return false;
}

void CShaderAPIDX8::SetActiveShaderDictionary(int) {
}

void CShaderAPIDX8::SetAnisotropicLevel(int) {
}

// Gives no surface and takes no reference, so there is nothing for the caller to release.
IDirect3DSurface9* CShaderAPIDX8::GetTextureSurface(int) {
    return nullptr;
}

void CShaderAPIDX8::DrawMesh(IRenderMesh*) {
}

void CShaderAPIDX8::ApplyPendingTransition() {
}

// The structure is not filled in, so a caller that reads it afterwards sees its own initial
// values.
void CShaderAPIDX8::GetMatrices(ShaderMatrices*) {
}

int CShaderAPIDX8::GetCurrentCullMode() {
    return 0;
}

void CShaderAPIDX8::ReadBackBufferForStats() {
}

// With false, callers take their ordinary drawing path and have no reason to report selection
// hits.
bool CShaderAPIDX8::IsInSelectionMode() {
    return false;
}

void CShaderAPIDX8::RegisterSelectionHit(float, float) {
}

IMaterial* CShaderAPIDX8::GetBoundMaterial() {
    return nullptr;
}

void CShaderAPIDX8::ApplyConfigConstants(const ShadowStateSnapshot&) {
}

void CShaderAPIDX8::ApplyTextureEnable(const ShadowStateSnapshot&, int) {
}

void CShaderAPIDX8::ApplyCullEnable(bool) {
}

void CShaderAPIDX8::ApplyVertexBlend(int) {
}

void CShaderAPIDX8::ApplyScaleConstant(float) {
}

// ForceDepthFuncEquals skips its flush while a mesh is being rendered. With false it flushes on
// every real change.
bool CShaderAPIDX8::IsRenderingMesh() {
    return false;
}

// Only remembers the rectangle; no device call is made and no value is checked or clamped.
// ResetRenderState sets it to the whole window, so a window of 640 by 480 is kept as 0, 0, 640,
// 480.
void CShaderAPIDX8::Viewport(int x, int y, int width, int height) {
    // The order x, y, width, height is shared with GetViewport, so both must change together.
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
}

// Hands back the last rectangle given to Viewport. All four pointers are written without a test,
// so none may be null.
void CShaderAPIDX8::GetViewport(int* x, int* y, int* width, int* height) {
    *x = m_Viewport[0];
    *y = m_Viewport[1];
    *width = m_Viewport[2];
    *height = m_Viewport[3];
}

// The texture table's share of a device release: every texture goes.
void CShaderAPIDX8::DeleteAllTextures() {
}

