// Textures, samplers and render targets.
// These operations answer as stubs (nothing done, a zero or empty answer) until their part of the shader API is built
// here.
#include "device/shaderapi_dx8.h"

void CShaderAPIDX8::SetSRGBRead(int, bool) {}

void CShaderAPIDX8::EnableTextureTransform(int, int, bool) {}

void CShaderAPIDX8::DisableTextureTransform(int) {}

void CShaderAPIDX8::SetBumpEnvMatrix(int, float, float, float, float) {}

void CShaderAPIDX8::BindInternalTexture() {}

void CShaderAPIDX8::TexMinFilter(int) {}

void CShaderAPIDX8::TexMagFilter(int) {}

void CShaderAPIDX8::TexWrap(int, int) {}

void CShaderAPIDX8::CopyRenderTargetToTexture(int) {}

void CShaderAPIDX8::SetTextureIdRange(int, int) {}

void CShaderAPIDX8::CreateTexture(int, int, int, ImageFormatCode, int, int, int) {}

void CShaderAPIDX8::DeleteTexture(int) {}

void CShaderAPIDX8::CreateDepthTexture(int, ImageFormatCode, int, int) {}

bool CShaderAPIDX8::IsTexture(int) {
    return false;
}

void CShaderAPIDX8::ModifyTexture(int) {}

void CShaderAPIDX8::TexImage2D(int, int, ImageFormatCode, int, int, ImageFormatCode, void*) {}

void CShaderAPIDX8::TexSubImage2D(int, int, int, int, int, int, ImageFormatCode, int, void*) {}

bool CShaderAPIDX8::TexLock(int, int, int, int, int, int, CPixelWriter&) {
    return false;
}

void CShaderAPIDX8::TexUnlock() {}

void CShaderAPIDX8::TexSetPriority(int) {}

void CShaderAPIDX8::BindTexture(int, int) {}

void CShaderAPIDX8::SetRenderTarget(int, int) {}

IDirect3DSurface9* CShaderAPIDX8::GetRenderTargetSurface(ImageFormatCode*) {
    return nullptr;
}

void CShaderAPIDX8::ReadPixels(int, int, int, int, unsigned char*, ImageFormatCode) {}

void CShaderAPIDX8::SetAnisotropicLevel(int) {}

IDirect3DSurface9* CShaderAPIDX8::GetTextureSurface(int) {
    return nullptr;
}

void CShaderAPIDX8::ApplyTextureEnable(const ShadowStateSnapshot&, int) {}

// The texture table's share of a device release: every texture goes.
void CShaderAPIDX8::DeleteAllTextures() {}
