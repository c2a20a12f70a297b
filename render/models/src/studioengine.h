// CStudioEngine: the library's one studio engine behind StudioEngine() (see models/istudioengine.h).
#pragma once

#include "engine/ipoint.h"
#include "engine/irect.h"
#include "engine/utlvector.h"
#include "mathlib/vector.h"
#include "mathlib/vmatrix.h"
#include "materialsystem/imaterialsystem.h"
#include "models/istudioengine.h"
#include "studioservices.h"

class CStudioEngine : public IStuidoEngine {
public:
    CStudioEngine();
    ~CStudioEngine() override;

    int Init(void* reserved) override;
    void Shutdown() override;
    int SetResourceMgr(CResourceMgr* mgr) override;
    void ReleaseResourceMgr() override;
    void ClearBuffers() override;
    void ClearDepth() override;
    void SwapBuffers() override;
    int SetVideoMode(void* window, bool windowed, int width, int height) override;
    void Set2DViewAt(const IRect* rect, const IPoint* point, float scale, float angle) override;
    void Set2DViewRect(const IRect* rect, const IPoint* offset, float scale, float angle) override;
    void DrawPoints2D(const ScreenPoint* points, int count) override;
    void DrawPoints3D(const ScreenPoint* points, int count) override;
    void DrawLine3D(const Vector& a, const Vector& b, int r, int g, int bl, float angle) override;
    void DrawQuadFrame3D(const Vector& a, const Vector& b, const Vector& c, const Vector& d, int r, int g, int bl,
                         float angle) override;
    void DrawLine2D(const float* a, const float* b, int r, int g, int bl) override;
    void DrawTexturedTriangles2D(const float* positions, const float* texcoords, int count,
                                 IMaterial* material) override;
    void DrawTexturedTriangles2DByName(const float* positions, const float* texcoords, int count,
                                       const char* material) override;
    void DrawTriangle2D(const float* a, const float* b, const float* c, int r, int g, int bl) override;
    void SetViewRect(const IRect& rect) override;
    void SetDrawRect(const IRect& rect) override;
    IRect* GetViewRect() override { return &m_ViewRect; }
    IRect* GetDrawRect() override { return &m_DrawRect; }
    void SetViewOrigin(const IPoint& origin) override;
    IPoint* GetViewOrigin() override { return &m_ViewOrigin; }
    void ClearLines() override;
    void AddLine(const Vector& a, const Vector& b) override;
    void DrawLines(int r, int g, int bl) override;
    void Reserved1(void*, void*) override {}
    IMaterial* FindMaterial(const char* name) override;
    void PurgeUnusedResources() override;
    void SetUserMatrix(const VMatrix& m) override { m_UserMatrix = m; }
    VMatrix* GetUserMatrix() override { return &m_UserMatrix; }
    void Set2DViewCentred(float scale, float angle) override;
    void LoadClothMaterials(const char16_t* file, const char16_t* pathID) override;
    IMaterial* GetClothMaterial(int index) override;
    int GetTextureMemoryUsed() override;
    void Reserved2() override {}
    void DrawEllipse(float cx, float cy, int colour, float width, float height) override;
    void DrawBeam(const Vector& start, const Vector& end, float width, int segments, float r, float g, float bl,
                  float a, IMaterial* material) override;
    double GetFarZ() override { return 60000.0; }
    double GetNearZ() override { return -60000.0; }
    void DrawQuad2D(const float* a, const float* b, const float* c, const float* d, int r, int g, int bl,
                    bool fill) override;
    void DrawRect2D(const float* pos, int width, int height, int r, int g, int bl, bool fill) override;
    int ScreenToGround(Vector* out, float x, float y, CCamera* camera) override;
    void Set2DMode(int on) override { m_b2DMode = on; }
    int Is2DMode() override { return m_b2DMode; }
    void SetViewVector(const Vector* v) override { m_pViewVector = v; }
    const Vector* GetViewVector() override { return m_pViewVector; }
    float* WorldToScreen(const Vector& world, float* out) override;
    void DrawBox3D(const Vector corners[8], const float colour[4]) override;
    void CopyFrameBufferToTexture(ITexture* texture) override;
    bool SupportsRGBA16161616() override;
    bool SupportsPixelShaders() override;
    bool IsNotRage128() override;
    void BeginPoints2D() override;
    void EndPoints2D() override;
    void AddPoint2D(const ScreenPoint& p) override;
    int GetDisplayCardText(char* out) override;
    int DrawText(const char16_t* text, const IRect* rect, float r, float g, float bl, float a, int font) override;
    void SetCubeMapsDisabled(bool off) override;
    bool IsDeviceDeactivated() override;
    TEXTMETRICA* GetFontMetrics(TEXTMETRICA* out, int font) override;

    // The line list (pairs of points), for the drawing and the tests.
    const CUtlVector<Vector>& Lines() const { return m_Lines; }

private:
    // The 2-D projection (Ortho over w × h, Scale) and view (identity, Translate, Rotate about z) of the 2-D views.
    void Set2DView(int width, int height, float scale, float tx, float ty, float angle);
    void ClearClothTable();
    // A line (c and d null) or a quad frame with the model matrix rotated by angle about z.
    void DrawQuadFrameOrLine(const Vector* a, const Vector* b, const Vector* c, const Vector* d, int r, int g, int bl,
                             float angle);
    // One primitive of count screen-pixel corners, mapped over the view rect or the draw rect.
    void Draw2DPolygon(int primitive, const float* const* corners, int count, int materialIndex, bool overViewRect,
                       int r, int g, int bl);

    int m_b2DMode = 0;
    const Vector* m_pViewVector = nullptr;
    IRect m_ViewRect;
    IPoint m_ViewOrigin;
    IRect m_DrawRect;
    CUtlVector<Vector> m_Lines;
    VMatrix m_UserMatrix;
};

// The library's studio engine object.
CStudioEngine& TheStudioEngine();

// The material system's matrix modes that the studio engine selects.
constexpr int kMatrixView = 0;
constexpr int kMatrixProjection = 1;
constexpr int kMatrixModel = 10;

// ---- Module state beside the studio engine (one of each for the library).

// The material system that Init took (null before Init, after Shutdown or after a failed Init).
IMaterialSystem* StudioMaterials();
// The hardware configuration that Init took (may be null).
IStudioHardware* StudioHardware();
// The caller's resource manager for models (null until SetResourceMgr, after ReleaseResourceMgr).
CResourceMgr* StudioResourceMgr();

// The engine materials, each holding one reference from Init until Shutdown.
enum EngineMaterialIndex {
    ShadowBuildMaterial = 0,     // "engine/shadowbuild"
    RenderShadowMaterial = 1,    // "engine/rendershadow2"
    WireframeMaterial = 2,       // "debug/debugwireframevertexcolor"
    WireframeAlphaMaterial = 3,  // "debug/debugwireframevertexcoloralpha"
    WireframeFillMaterial = 4,   // "debug/debugwireframefillvertexcolor"
    GammaMaterial = 5,           // "screen/gamma"
    EngineMaterialCount = 6,
};
IMaterial* GetEngineMaterial(int index);

// The material system's FindMaterial(name, found flag, complain) with one reference added to a non-null result; the
// holder drops it with ReleaseRef. Null when the renderer is not started.
IMaterial* FindMaterialWithRef(const char* name);

// The studio defaults that Init and SetVideoMode apply.
MaterialSystemConfig StudioDefaultConfig();

// Hooks that the material system runs around a device reset.
void PurgeModelsCallback();
