// The studio engine: start-up and shutdown of the renderer, 2-D views, screen and world conversions, and the small
// state the game keeps in it.
#include "studioengine.h"

#include <cstring>

namespace {

CStudioEngine g_StudioEngine;

}  // namespace

CStudioEngine& TheStudioEngine() {
    return g_StudioEngine;
}

IStuidoEngine* StudioEngine() {
    return &g_StudioEngine;
}

CStudioEngine::CStudioEngine() {
    std::memset(m_UserMatrix.m, 0, sizeof(m_UserMatrix.m));
}

CStudioEngine::~CStudioEngine() = default;

int CStudioEngine::Init(void*) {
    return 0;
}

void CStudioEngine::Shutdown() {}

int CStudioEngine::SetResourceMgr(CResourceMgr*) {
    return 0;
}

void CStudioEngine::ReleaseResourceMgr() {}
void CStudioEngine::ClearBuffers() {}
void CStudioEngine::ClearDepth() {}
void CStudioEngine::SwapBuffers() {}

int CStudioEngine::SetVideoMode(void*, bool, int, int) {
    return 0;
}

void CStudioEngine::Set2DViewAt(const IRect*, const IPoint*, float, float) {}
void CStudioEngine::Set2DViewRect(const IRect*, const IPoint*, float, float) {}
void CStudioEngine::DrawPoints2D(const ScreenPoint*, int) {}
void CStudioEngine::DrawPoints3D(const ScreenPoint*, int) {}
void CStudioEngine::DrawLine3D(const Vector&, const Vector&, int, int, int, float) {}
void CStudioEngine::DrawQuadFrame3D(const Vector&, const Vector&, const Vector&, const Vector&, int, int, int, float) {}
void CStudioEngine::DrawLine2D(const float*, const float*, int, int, int) {}
void CStudioEngine::DrawTexturedTriangles2D(const float*, const float*, int, IMaterial*) {}
void CStudioEngine::DrawTexturedTriangles2DByName(const float*, const float*, int, const char*) {}
void CStudioEngine::DrawTriangle2D(const float*, const float*, const float*, int, int, int) {}

void CStudioEngine::SetViewRect(const IRect& rect) {
    m_ViewRect.Set(rect.X(), rect.Y(), rect.CX(), rect.CY());
    m_DrawRect.Set(rect.X(), rect.Y(), rect.CX(), rect.CY());
}

void CStudioEngine::SetDrawRect(const IRect& rect) {
    m_DrawRect.Set(rect.X(), rect.Y(), rect.CX(), rect.CY());
}

void CStudioEngine::SetViewOrigin(const IPoint& origin) {
    m_ViewOrigin.Set(origin.X(), origin.Y());
}

void CStudioEngine::ClearLines() {
    m_Lines.RemoveAll();
}

void CStudioEngine::AddLine(const Vector& a, const Vector& b) {
    m_Lines.AddToTail(a);
    m_Lines.AddToTail(b);
}

void CStudioEngine::DrawLines(int, int, int) {}

IMaterial* CStudioEngine::FindMaterial(const char*) {
    return nullptr;
}

void CStudioEngine::PurgeUnusedResources() {}
void CStudioEngine::Set2DViewCentred(float, float) {}
void CStudioEngine::LoadClothMaterials(const char16_t*, const char16_t*) {}

IMaterial* CStudioEngine::GetClothMaterial(int) {
    return nullptr;
}

int CStudioEngine::GetTextureMemoryUsed() {
    return 0;
}

void CStudioEngine::DrawEllipse(float, float, int, float, float) {}
void CStudioEngine::DrawBeam(const Vector&, const Vector&, float, int, float, float, float, float, IMaterial*) {}
void CStudioEngine::DrawQuad2D(const float*, const float*, const float*, const float*, int, int, int, bool) {}
void CStudioEngine::DrawRect2D(const float*, int, int, int, int, int, bool) {}

int CStudioEngine::ScreenToGround(Vector*, float, float, CCamera*) {
    return 0;
}

float* CStudioEngine::WorldToScreen(const Vector&, float* out) {
    return out;
}

void CStudioEngine::DrawBox3D(const Vector*, const float*) {}
void CStudioEngine::CopyFrameBufferToTexture(ITexture*) {}

bool CStudioEngine::SupportsRGBA16161616() {
    return false;
}

bool CStudioEngine::SupportsPixelShaders() {
    return false;
}

bool CStudioEngine::IsNotRage128() {
    return false;
}

void CStudioEngine::BeginPoints2D() {}
void CStudioEngine::EndPoints2D() {}
void CStudioEngine::AddPoint2D(const ScreenPoint&) {}

int CStudioEngine::GetDisplayCardText(char* out) {
    if (out != nullptr) {
        out[0] = '\0';
    }
    return 0;
}

int CStudioEngine::DrawText(const char16_t*, const IRect*, float, float, float, float, int) {
    return 0;
}

void CStudioEngine::SetCubeMapsDisabled(bool) {}

bool CStudioEngine::IsDeviceDeactivated() {
    return false;
}

tagTEXTMETRICA* CStudioEngine::GetFontMetrics(tagTEXTMETRICA* out, int) {
    return out;
}
