// Sprites: flat images drawn from a material, each as one textured quad in an orthographic view of the studio
// engine's view rectangle. C_SpriteRenderer holds the placement on screen (offset, scale, source rectangle in texels)
// and draws the quad; C_Sprite is the entity that places a material sprite on the 2-D map view and, through its
// CVPaper face, paints wherever the game paints images.
//
// The sprite record (the model's CEngineSprite) belongs to the model catalog and is shared by every sprite of the same
// model. The two matrix stores that a paint saves the projection and view into, and the render origin, are shared by
// all sprites. Rendering thread only.
#pragma once

#include "dunmere/dunmere.h"
#include "engine/irect.h"
#include "mathlib/vector.h"
#include "models/baseentity.h"
#include "models/mirrolan_api.h"

class CEngineSprite;
class ITexture;
struct IDirect3DSurface9;

class MIRROLAN_API C_SpriteRenderer {
public:
    C_SpriteRenderer() = default;
    C_SpriteRenderer(const C_SpriteRenderer&) = default;
    C_SpriteRenderer& operator=(const C_SpriteRenderer&) = default;

    // The map position of a sprite model's record (also known as SetModelDefaultHideMapPos).
    virtual void SetSpriteMapPos(const model_t* model, const Vector& position);
    void SetModelDefaultHideMapPos(const model_t* model, const Vector& position) { SetSpriteMapPos(model, position); }

    const Vector& GetSpriteOffset() const { return m_SpriteOffset; }
    void SetSpriteOffset(const Vector& offset) { m_SpriteOffset = offset; }
    void SetSpriteScale(float x, float y) {
        m_fScaleX = x;
        m_fScaleY = y;
    }
    void SetSpriteSourOffset(const Vector& offset) { m_SourOffset = offset; }
    void SetSpriteSourSize(const Vector& size) { m_SourSize = size; }
    const Vector& GetSpriteSourOffset() const { return m_SourOffset; }
    const Vector& GetSpriteSourSize() const { return m_SourSize; }
    float GetSpriteScaleX() const { return m_fScaleX; }
    float GetSpriteScaleY() const { return m_fScaleY; }

    // For a material sprite model only; other models give nothing, -1 or an empty result.
    // (map x, map y, width, height); (-10000, -10000, 0, 0) without a sprite.
    IRect GetModelRect(const model_t* model);
    int GetSpriteModelMode(const model_t* model);  // -1 without a sprite
    void SetSpriteModelMode(const model_t* model, int mode);
    // Offset = the map position.
    void SetDefaultSpriteOffset(const model_t* model);
    // In sprite mode 0 only: offset = map position minus the rectangle's corner.
    void SetSpriteViewportOffset(const model_t* model, const IRect* rect);
    // The model rectangle meets rect.
    bool IsImageInViewPort(const model_t* model, const IRect* rect);
    // Default offset, scale 1 × 1, source offset 0, source size = the texture size.
    void SetDefaultSpriteData(const model_t* model);
    float GlowBlend(CEngineSprite* sprite, const Vector& origin, int renderMode, int renderFx, int alpha, float* scale) {
        (void)sprite, (void)origin, (void)renderMode, (void)renderFx, (void)alpha, (void)scale;
        return 0.0f;
    }
    void GetSpriteAxes(const QAngle& angles, int type, Vector& forward, Vector& right, Vector& up) {
        (void)angles, (void)type, (void)forward, (void)right, (void)up;
    }
    // Draws a material sprite model's quad (see DrawSpriteModel); 0 for anything else, else 1. The attached entity,
    // origin, angles, render mode and effect are passed on unused by the quad itself.
    int DrawSprite(C_BaseEntity* entity, const model_t* model, const Vector& origin, const QAngle& angles, float frame,
                   C_BaseEntity* attachedEntity, int attachment, int renderMode, int renderFx, float brightness,
                   float r, float g, float b, float scale, float angle);
    // Writes "$frame", binds the material with the entity as proxy data and draws one quad at the sprite offset,
    // scaled, with the source rectangle's texture coordinates (mirrored by the sprite's mirror mode) and rotated by
    // angle (radians) about the centre of the origin size. 0 when the sprite has no material.
    int DrawSpriteModel(C_BaseEntity* entity, CEngineSprite* sprite, float frame, float brightness, float r, float g,
                        float b, float angle);

protected:
    ~C_SpriteRenderer() = default;

    Vector m_SpriteOffset{0.0f, 0.0f, 0.0f};  // screen position of the quad's corner
    float m_fScaleX = 0.0f;
    float m_fScaleY = 0.0f;
    Vector m_SourOffset{0.0f, 0.0f, 0.0f};  // texel position of the image in the texture
    Vector m_SourSize{0.0f, 0.0f, 0.0f};    // texel size
};

class MIRROLAN_API C_Sprite : public C_BaseEntity, public C_SpriteRenderer, public CVPaper {
    DECLARE_CLASS_RECORD(C_Sprite)

public:
    C_Sprite();
    // A copy of an inited sprite holds its own reference on the model.
    C_Sprite(const C_Sprite& other);
    C_Sprite& operator=(const C_Sprite& other);
    ~C_Sprite() override;

    // ---- C_BaseEntity.
    // The absolute origin, or the attached entity's attachment position; one static vector shared by all sprites.
    const Vector& GetRenderOrigin() override;
    // 0 when not inited or not a sprite model; otherwise draws the quad and gives back the projection and view that a
    // paint saved.
    int DrawModel(int flags) override;
    float GetDrawCycle() override { return 0.0f; }
    bool IsSetupLighting() override { return false; }
    // When inited: the catalog's hold on the model dropped, name emptied, not inited.
    void Release() override;
    // Copies the name and asks the catalog to hold the material sprite model; 1 when it did.
    int BuildModel(const char* name) override;

    // ---- The sprite's own operations.
    virtual void SetModel(const char* name);
    virtual float GetRenderScale() { return 1.0f; }
    virtual float GetRenderBrightness() { return m_fAlpha; }
    // Init with the stored name, then the initial map position.
    virtual int Init();
    // Builds the model and sets the defaults: paper rectangle from the map position and origin size, default sprite
    // data, colour (1, 1, 1), frame 0, angle 0, alpha 1. Returns BuildModel's result.
    virtual int Init(const char* name);
    virtual int IsInited() { return m_bInited; }
    virtual Vector GetModelOffset();  // (0, 0, 0) for a non-sprite model
    virtual void SetModelOffset(const Vector& offset);
    virtual void SetModelDefaultOffset();
    virtual void SetModelScale(float x, float y);
    virtual void SetModelOffsetViewPort(const IRect* rect);
    virtual void SetModelSourOffset(const Vector& offset);
    virtual void SetModelSourSize(const Vector& size);
    virtual void SetModelDefaultData();
    virtual void SetModelHideMapPos(const Vector& position);
    virtual void SetModelMode(int mode);
    virtual int GetModelMode();
    // The sprite's map position (the shared record's) and the paper position.
    virtual void SetMapPos(const Vector& position);
    // Initial map position = position, then SetMapPos.
    virtual void InitMapPos(const Vector& position);
    virtual void ResetMapPos();
    virtual bool IsImageInWindow(const IRect* rect);
    virtual IRect GetImageRect();

    // ---- CVPaper: painting draws the sprite. Sprite mode 1 places the quad at (x, y) of the view rectangle, mode 0
    // puts the map position at (x, y) of the draw rectangle; other modes paint nothing (0). Surface, paint type and
    // clip are not used. The drawn frame is the paper's extra data.
    int Build(void* data) override { return CVPaper::Build(data); }
    // (sx, sy, w, h) are the source size (sx, sy) and, in mode 1, the source offset (w, h).
    int Paint(IImageDataBuffer* surface, int x, int y, int sx, int sy, int w, int h, PAINT_TYPE type,
              const IRect* clip) override;
    int Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip) override;
    int PaintWithStore(IImageDataBuffer*, int, int, int, int, int, int, IImageDataBuffer*, int, int, PAINT_TYPE,
                       const IRect*) override {
        return 0;
    }
    int PaintNoClip(IImageDataBuffer*, int, int, PAINT_TYPE) override { return 0; }
    int RotatePaint(IImageDataBuffer*, int, int, float, float, const IRect*) override { return 0; }
    // Scale (w / sw, h / sh) of the source size (sw, sh); no default data.
    int StretchPaint(IImageDataBuffer* surface, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                     PAINT_TYPE type, const IRect* clip) override;
    int InversePaint(IImageDataBuffer*, int, int, int, int, int, int, PAINT_TYPE, PAINT_DIRECTION,
                     const IRect*) override {
        return 0;
    }

    // ---- Plain members.
    void Animate(float frame) { m_fFrame = frame; }
    void SetAttachment(C_BaseEntity* entity, int attachment);
    float Frames() const { return m_fFrames; }
    void SetModColor(const Vector& colour) { m_Colour = colour; }
    void SetModAlpha(float alpha) { m_fAlpha = alpha; }
    float GetScale() const { return m_fScale; }
    int GetBrightness() const { return m_nBrightness; }
    int IsVTFInited() const { return m_bVTFInited; }
    void ClearInitFlag() { m_bInited = 0; }
    void SetAngle(float radians) { m_fAngle = radians; }
    float GetAngle() const { return m_fAngle; }
    void SetTransparency(int, int, int, int, int, int) {}
    // Material-system viewport over the view rectangle; the projection (saved first) becomes an orthographic view of
    // rect scaled by scale, shifted to its top-left corner; the view (saved first) identity. The next DrawModel gives
    // both back.
    void SetViewPort(const IRect* rect, float scale);
    // Reads "materials/<model name>" under "SPRITE_PATH" and has the sprite texture that its "$basetexture" names read
    // ahead.
    void ParseVMTAndLoadVTF();
    ITexture* GetBaseTexture();
    int GetBaseTextureID();  // frame 0's texture handle; -1 without a texture
    IDirect3DSurface9* GetBaseTextureSurface();
    // Zeroes the absolute origin and draws.
    void PreviewDraw(float, const Vector&);

    float GetFrame() const { return m_fFrame; }
    const Vector& GetModColor() const { return m_Colour; }
    float GetModAlpha() const { return m_fAlpha; }

private:
    CEngineSprite* Sprite();
    // The paper rectangle from the sprite's map position and origin size.
    void SetPaperFromSprite();
    // The rest of a paint after its defaults: placement by sprite mode, view port, draw.
    int PaintAt(int x, int y, const Vector* sourceOffset);
    void CopyFields(const C_Sprite& other);

    Vector m_InitMapPos{0.0f, 0.0f, 0.0f};
    C_BaseEntity* m_pAttachedEntity = nullptr;
    int m_nAttachment = -1;
    float m_fFrames = 0.0f;
    float m_fScale = 0.0f;
    int m_nBrightness = 0;
    float m_fFrame = 0.0f;
    int m_nRenderMode = 0;
    int m_nRenderFx = 0;
    Vector m_Colour{0.0f, 0.0f, 0.0f};
    float m_fAlpha = 1.0f;
    float m_fAngle = 0.0f;
    int m_bInited = 0;
    int m_bVTFInited = 0;
};

// The reader of sprite textures that ParseVMTAndLoadVTF hands "$basetexture" to (the texture manager's preload);
// none until the library sets it.
void SetSpriteTexturePreload(void (*preload)(const char* textureName));
