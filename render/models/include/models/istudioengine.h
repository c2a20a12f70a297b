// IStuidoEngine (spelled so): the renderer's face to the game. One object stands behind it for the life of the library,
// returned by StudioEngine(); the game starts the renderer through it (Init, SetVideoMode, SetResourceMgr), sets up 2-D
// views, turns screen positions into points on the ground and back, and reaches the debug drawing, text and
// capability queries. The route library calls ScreenToGround only.
//
// The operations are virtual and keep this order; a derived class of the game may replace any of them. Every
// operation that forwards to the material system does nothing (or returns 0) while the renderer is not started.
// Not thread-safe: the studio engine and everything it reaches are used from the game's rendering thread.
#pragma once

#include "models/mirrolan_api.h"

struct Vector;
class VMatrix;
class IPoint;
class IRect;
class CResourceMgr;
class IMaterial;
class ITexture;
// The orbit camera of the library (opaque here: callers store and pass it).
class CCamera;
// The text metrics record of the device layer's fonts (d3d9layer/d3dx9.h).
struct TEXTMETRICA;

// One point of the 2-D and 3-D point drawing: position and colour. 2-D operations read x and y (pixels from the
// top-left corner, y downwards) and use z 0.
struct ScreenPoint {
    float x, y, z;
    unsigned char r, g, b, a;
};

class IStuidoEngine {
public:
    virtual ~IStuidoEngine() = default;

    // Starts the renderer (material system, studio renderer, line list, configuration, engine materials). The argument
    // is ignored. 1 on success, 0 when the material system fails to start.
    virtual int Init(void* reserved) = 0;
    // Releases everything Init made.
    virtual void Shutdown() = 0;
    // Takes mgr as the resource manager for models: mgr->Release(), then mgr->Build(u"STUDIO_PATH", 10000000), whose
    // result is returned. The caller keeps ownership of mgr.
    virtual int SetResourceMgr(CResourceMgr* mgr) = 0;
    // Releases the held manager (its Release) and forgets it.
    virtual void ReleaseResourceMgr() = 0;
    virtual void ClearBuffers() = 0;  // colour and depth
    virtual void ClearDepth() = 0;
    virtual void SwapBuffers() = 0;
    // Creates the device (or changes the mode) for window, then applies the configuration and loads the cloth
    // materials. 1 on success, 0 when the material system cannot set the mode.
    virtual int SetVideoMode(void* window, bool windowed, int width, int height) = 0;
    // A 2-D view centred on point of rect; nothing while 2-D mode is off or rect is null. angle in degrees about z.
    virtual void Set2DViewAt(const IRect* rect, const IPoint* point, float scale, float angle) = 0;
    // A 2-D view of rect shifted by offset; nothing when rect is null.
    virtual void Set2DViewRect(const IRect* rect, const IPoint* offset, float scale, float angle) = 0;
    // The debug drawing below does nothing before Init, for null pointers and for counts below 1. 2-D operations take
    // screen pixels of the view rect (points, quads, rects) or of the draw rect (lines, triangles), drawn over the view
    // rect's size; 3-D operations use the current matrices. Integer colours are opaque r, g, b (0 ... 255).
    virtual void DrawPoints2D(const ScreenPoint* points, int count) = 0;
    virtual void DrawPoints3D(const ScreenPoint* points, int count) = 0;
    virtual void DrawLine3D(const Vector& a, const Vector& b, int r, int g, int bl, float angle) = 0;
    virtual void DrawQuadFrame3D(const Vector& a, const Vector& b, const Vector& c, const Vector& d, int r, int g,
                                 int bl, float angle) = 0;
    virtual void DrawLine2D(const float* a, const float* b, int r, int g, int bl) = 0;
    // positions and texcoords hold 9 floats per triangle.
    virtual void DrawTexturedTriangles2D(const float* positions, const float* texcoords, int count,
                                         IMaterial* material) = 0;
    virtual void DrawTexturedTriangles2DByName(const float* positions, const float* texcoords, int count,
                                               const char* material) = 0;
    virtual void DrawTriangle2D(const float* a, const float* b, const float* c, int r, int g, int bl) = 0;
    // The game window's client area; also sets the draw rect.
    virtual void SetViewRect(const IRect& rect) = 0;
    virtual void SetDrawRect(const IRect& rect) = 0;
    virtual IRect* GetViewRect() = 0;
    virtual IRect* GetDrawRect() = 0;
    virtual void SetViewOrigin(const IPoint& origin) = 0;
    virtual IPoint* GetViewOrigin() = 0;
    // The line list: pairs of points drawn by DrawLines.
    virtual void ClearLines() = 0;
    virtual void AddLine(const Vector& a, const Vector& b) = 0;
    virtual void DrawLines(int r, int g, int bl) = 0;
    virtual void Reserved1(void* a, void* b) = 0;
    // The material system's material of that name (no reference taken).
    virtual IMaterial* FindMaterial(const char* name) = 0;
    // Releases the data of every model nobody references, then the unused materials.
    virtual void PurgeUnusedResources() = 0;
    virtual void SetUserMatrix(const VMatrix& m) = 0;
    virtual VMatrix* GetUserMatrix() = 0;
    // A 2-D view centred on the origin over the view rect.
    virtual void Set2DViewCentred(float scale, float angle) = 0;
    // Fills the cloth material table (100 entries) from the sheet "Cloth" of a workbook file.
    virtual void LoadClothMaterials(const char16_t* file, const char16_t* pathID) = 0;
    // Entry index of the cloth material table for 0 <= index <= 99, else null.
    virtual IMaterial* GetClothMaterial(int index) = 0;
    virtual int GetTextureMemoryUsed() = 0;
    virtual void Reserved2() = 0;
    // Points of the outline of an axis-aligned ellipse (colour 0xRRGGBB); nothing below 8 × 4.
    virtual void DrawEllipse(float cx, float cy, int colour, float width, float height) = 0;
    virtual void DrawBeam(const Vector& start, const Vector& end, float width, int segments, float r, float g,
                          float bl, float a, IMaterial* material) = 0;
    virtual double GetFarZ() = 0;   // 60000.0, the far depth of the 2-D views
    virtual double GetNearZ() = 0;  // -60000.0
    virtual void DrawQuad2D(const float* a, const float* b, const float* c, const float* d, int r, int g, int bl,
                            bool fill) = 0;
    virtual void DrawRect2D(const float* pos, int width, int height, int r, int g, int bl, bool fill) = 0;
    // The point where the view ray through the screen point (x, y) (pixels of the current viewport) meets the ground
    // plane z = 0, from the camera's eye and matrices. 1 with *out set; 0 with *out untouched when camera or out is
    // null or the ray or matrices are degenerate (see models/viewmath.h).
    virtual int ScreenToGround(Vector* out, float x, float y, CCamera* camera) = 0;
    virtual void Set2DMode(int on) = 0;
    virtual int Is2DMode() = 0;
    // Stores the pointer (not a copy); the caller keeps the vector alive.
    virtual void SetViewVector(const Vector* v) = 0;
    virtual const Vector* GetViewVector() = 0;
    // The screen position (out[0], out[1]) of a world point with the current view, projection and viewport; returns
    // out.
    virtual float* WorldToScreen(const Vector& world, float* out) = 0;
    virtual void DrawBox3D(const Vector corners[8], const float colour[4]) = 0;
    virtual void CopyFrameBufferToTexture(ITexture* texture) = 0;
    virtual bool SupportsRGBA16161616() = 0;
    virtual bool SupportsPixelShaders() = 0;
    virtual bool IsNotRage128() = 0;
    // A batch of 2-D points: Begin, any number of AddPoint2D, End. Every 2048 points are drawn as they fill.
    virtual void BeginPoints2D() = 0;
    virtual void EndPoints2D() = 0;
    virtual void AddPoint2D(const ScreenPoint& p) = 0;
    // Writes "Display Card = %s" with adapter 0's description into out (at least 528 bytes); returns the length.
    virtual int GetDisplayCardText(char* out) = 0;
    // Draws text centred and word-broken into rect with font 0 or 1 of the device; colour components 0 ... 1. Returns
    // the height of the drawn text in pixels, 0 for another font number or without a device.
    virtual int DrawText(const char16_t* text, const IRect* rect, float r, float g, float bl, float a, int font) = 0;
    virtual void SetCubeMapsDisabled(bool off) = 0;
    virtual bool IsDeviceDeactivated() = 0;
    // out zeroed, then filled with the metrics of font 0 or 1 (left zero for another number or without a device).
    virtual TEXTMETRICA* GetFontMetrics(TEXTMETRICA* out, int font) = 0;
};

// The library's studio engine. Never null.
MIRROLAN_API IStuidoEngine* StudioEngine();
