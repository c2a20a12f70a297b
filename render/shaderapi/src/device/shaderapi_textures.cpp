// Textures, samplers and render targets: delegated to the texture table (textures/textures_dx8.h), which reaches
// this object through CShaderAPIPartsHost.
#include "device/shaderapi_dx8.h"
#include "shaderapi/ishadershadow.h"
#include "stats/materialsystem_stats.h"

// ---- The seam.

IDirect3DDevice9* CShaderAPIPartsHost::GetDevice() {
    return m_Api.m_pD3DDevice;
}

// A missing device counts as deactivated too, so one test covers both cases before GetDevice is
// used.
bool CShaderAPIPartsHost::IsDeactivated() {
    return !m_Api.m_pD3DDevice || m_Api.IsDeactivated();
}

void CShaderAPIPartsHost::FlushBufferedPrimitives() {
    m_Api.FlushBufferedPrimitives();
}

// Works in two steps: the requested format is first replaced by the nearest one the device offers
// for the intended use, and that one is then translated to Direct3D. Either step can fail, and
// both failures come back as D3DFMT_UNKNOWN, so the caller has a single value to test.
D3DFORMAT CShaderAPIPartsHost::GetD3DTextureFormat(ImageFormatCode format, bool renderTarget) {
    // Render targets have their own lookup, because a format that can be sampled cannot always be
    // rendered to.
    const ImageFormatCode nearest = renderTarget ? m_Api.m_Formats.FindNearestRenderTargetFormat(format)
                                                 : m_Api.m_Formats.FindNearestSupportedFormat(format);
    if (nearest == IMAGE_FORMAT_NONE) return D3DFMT_UNKNOWN;
    const D3DFORMAT d3d = ImageFormatToD3DFormat(nearest);
    return d3d == NO_D3D_FORMAT ? D3DFMT_UNKNOWN : d3d;
}

// The same lookup as GetD3DTextureFormat makes for a plain texture, so both agree on the format;
// it does not answer for render targets.
ImageFormatCode CShaderAPIPartsHost::GetNearestSupportedFormat(ImageFormatCode format) {
    return m_Api.m_Formats.FindNearestSupportedFormat(format);
}

// A plain translation that does not consult the device's supported formats.
ImageFormatCode CShaderAPIPartsHost::ImageFormatFromD3D(D3DFORMAT format) {
    return D3DFormatToImageFormat(format);
}

// D3DFMT_D24S8 (24 depth bits, 8 stencil bits) is only the preference: callers must work with the
// format returned, which may be another.
D3DFORMAT CShaderAPIPartsHost::GetDepthTextureFormat() {
    return m_Api.m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, NO_D3D_FORMAT);
}

void CShaderAPIPartsHost::IncrementCountedStat(MaterialSystemCountedStat stat, int value, bool force) {
    GetMaterialSystemStats().IncrementCountedStat(stat, value, force);
}

int CShaderAPIPartsHost::GetFrameCount() {
    return m_Api.m_nFrameCount;
}

// Filtering counts as allowed while there are no services or no configuration. The configuration
// is read on each call, so a changed setting shows at the next one.
bool CShaderAPIPartsHost::AllowsFiltering() {
    const MaterialSystemConfig* config = m_Api.m_pServices ? m_Api.m_pServices->GetConfig() : nullptr;
    return !config || config->filterTextures;
}

// Same default as AllowsFiltering: without a configuration the answer is yes.
bool CShaderAPIPartsHost::AllowsMipmapping() {
    const MaterialSystemConfig* config = m_Api.m_pServices ? m_Api.m_pServices->GetConfig() : nullptr;
    return !config || config->mipmapTextures;
}

// The answer is taken from the multitexture capability; no separate capability is consulted.
bool CShaderAPIPartsHost::SupportsMipLevelEdits() {
    return m_Api.m_Caps.multitextureCapable;
}

int CShaderAPIPartsHost::GetTextureUnitCount() {
    return m_Api.GetNumTextureUnits();
}

int CShaderAPIPartsHost::GetMaxAnisotropy() {
    return m_Api.m_Caps.maxAnisotropy;
}

// The caller receives its own reference and must release it, otherwise the surface outlives the
// device's use of it and blocks a reset. Null comes back without a reference.
IDirect3DSurface9* CShaderAPIPartsHost::GetBackBufferSurface() {
    if (m_Api.m_pBackBufferSurface) m_Api.m_pBackBufferSurface->AddRef();
    return m_Api.m_pBackBufferSurface;
}

// Same ownership as GetBackBufferSurface: a surface that is not null must be released by the
// caller.
IDirect3DSurface9* CShaderAPIPartsHost::GetDepthBufferSurface() {
    if (m_Api.m_pDepthSurface) m_Api.m_pDepthSurface->AddRef();
    return m_Api.m_pDepthSurface;
}

// Taken from the present parameters, so it describes the back buffer and not a texture set as
// render target.
bool CShaderAPIPartsHost::IsMultisampled() {
    return m_Api.m_PresentParameters.MultiSampleType != D3DMULTISAMPLE_NONE;
}

// ---- The operations.

void CShaderAPIDX8::SetSRGBRead(int stage, bool enable) {
    m_Textures.SetSRGBRead(stage, enable);
}

void CShaderAPIDX8::EnableTextureTransform(int stage, int coordinateCount, bool projected) {
    m_Textures.EnableTextureTransform(stage, coordinateCount, projected);
}

void CShaderAPIDX8::DisableTextureTransform(int stage) {
    m_Textures.DisableTextureTransform(stage);
}

void CShaderAPIDX8::SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) {
    m_Textures.SetBumpEnvMatrix(stage, m00, m01, m10, m11);
}

// The internal texture is regenerated when the ambient cube changed since it was last bound.
void CShaderAPIDX8::BindInternalTexture() {
    // The ambient cube lives in the transforms and its texture in the texture table, so the two
    // meet here. The update has to precede the bind for the next draw to sample the new cube.
    if (m_Transforms.TakeAmbientTextureDirty()) {
        m_Textures.UpdateAmbientCubeTexture(m_Transforms.AmbientCube());
    }
    m_Textures.BindAmbientCubeTexture();
}

void CShaderAPIDX8::TexMinFilter(int mode) {
    m_Textures.TexMinFilter(mode);
}

void CShaderAPIDX8::TexMagFilter(int mode) {
    m_Textures.TexMagFilter(mode);
}

void CShaderAPIDX8::TexWrap(int coordinate, int mode) {
    m_Textures.TexWrap(coordinate, mode);
}

void CShaderAPIDX8::CopyRenderTargetToTexture(int textureId) {
    m_Textures.CopyRenderTargetToTexture(textureId);
}

void CShaderAPIDX8::SetTextureIdRange(int first, int last) {
    m_Textures.SetTextureIdRange(first, last);
}

void CShaderAPIDX8::CreateTexture(int textureId, int width, int height, ImageFormatCode format, int mipCount,
                                  int copies, int flags) {
    m_Textures.CreateTexture(textureId, width, height, format, mipCount, copies, flags);
}

void CShaderAPIDX8::DeleteTexture(int textureId) {
    m_Textures.DeleteTexture(textureId);
}

// The format comes before the size here, while CreateTexture takes it after the size.
void CShaderAPIDX8::CreateDepthTexture(int textureId, ImageFormatCode format, int width, int height) {
    m_Textures.CreateDepthTexture(textureId, format, width, height);
}

bool CShaderAPIDX8::IsTexture(int textureId) {
    return m_Textures.IsTexture(textureId);
}

// TexImage2D, TexSubImage2D, TexLock and the filter and wrap calls carry no texture id. Which
// texture they act on is state kept in m_Textures, so the order of calls matters.
void CShaderAPIDX8::ModifyTexture(int textureId) {
    m_Textures.ModifyTexture(textureId);
}

// No stride is passed, unlike in TexSubImage2D, so the layout of data has to follow from the width
// and srcFormat alone.
void CShaderAPIDX8::TexImage2D(int level, int cubeFace, ImageFormatCode dstFormat, int width, int height,
                               ImageFormatCode srcFormat, void* data) {
    m_Textures.TexImage2D(level, cubeFace, dstFormat, width, height, srcFormat, data);
}

void CShaderAPIDX8::TexSubImage2D(int level, int cubeFace, int x, int y, int width, int height,
                                  ImageFormatCode srcFormat, int srcStride, void* data) {
    m_Textures.TexSubImage2D(level, cubeFace, x, y, width, height, srcFormat, srcStride, data);
}

// Test the result before using writer. TexUnlock takes no arguments, so the texture table itself
// has to remember what is locked.
bool CShaderAPIDX8::TexLock(int level, int cubeFace, int x, int y, int width, int height, CPixelWriter& writer) {
    return m_Textures.TexLock(level, cubeFace, x, y, width, height, writer);
}

void CShaderAPIDX8::TexUnlock() {
    m_Textures.TexUnlock();
}

void CShaderAPIDX8::TexSetPriority(int priority) {
    m_Textures.TexSetPriority(priority);
}

void CShaderAPIDX8::BindTexture(int stage, int textureId) {
    m_Textures.BindTexture(stage, textureId);
}

void CShaderAPIDX8::SetRenderTarget(int colorTextureId, int depthTextureId) {
    m_Textures.SetRenderTarget(colorTextureId, depthTextureId);
}

IDirect3DSurface9* CShaderAPIDX8::GetRenderTargetSurface(ImageFormatCode* format) {
    return m_Textures.GetRenderTargetSurface(format);
}

// No buffer size is passed, so nothing here can check it: data must have room for width × height
// pixels in dstFormat.
void CShaderAPIDX8::ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode dstFormat) {
    m_Textures.ReadPixels(x, y, width, height, data, dstFormat);
}

void CShaderAPIDX8::SetAnisotropicLevel(int level) {
    m_Textures.SetAnisotropicLevel(level);
}

IDirect3DSurface9* CShaderAPIDX8::GetTextureSurface(int textureId) {
    return m_Textures.GetTextureSurface(textureId);
}

void CShaderAPIDX8::ApplyTextureEnable(const ShadowStateSnapshot& state, int stage) {
    // The stage indexes a fixed array in the snapshot, so it is checked first. Stage -1 or
    // SHADOW_STATE_STAGES is ignored without touching the texture table.
    if (stage < 0 || stage >= SHADOW_STATE_STAGES) return;
    m_Textures.ApplyTextureEnable(state.stages[stage].textureEnable != 0, stage);
}

// The texture table's share of a device release: every texture goes.
void CShaderAPIDX8::DeleteAllTextures() {
    // Direct3D 9 refuses to reset a device while resources in the default pool are still alive.
    m_Textures.DeleteAll();
}
