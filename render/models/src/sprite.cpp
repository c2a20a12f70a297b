// Sprites: the sprite record of a material model, the sprite renderer's quad and the sprite entity with its paper face.
#include "models/sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/profiler.h"
#include "enginesprite.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/imesh.h"
#include "materialsystem/itexture.h"
#include "mathlib/mathlib.h"
#include "modelstore.h"
#include "sprite_colour.h"
#include "studioengine.h"

// Turns a material name into a textured quad on screen. C_Sprite holds a sprite model by name in
// the ModelCatalog, and SpriteOf leads from that model to the CEngineSprite with the material,
// size and map position. The renderer base keeps the offset, scale and source rectangle of the
// next quad. A paint call sets these, SetViewPort swaps in an orthographic projection and saves
// the old matrices in a store shared by all sprites, and DrawModel draws and puts them back, so a
// SetViewPort must be followed by a DrawModel.
DEFINE_CLASS_RECORD(C_Sprite, CVPaper);

namespace {


// May stay null: ParseVMTAndLoadVTF then skips the call but still marks the texture as inited.
void (*g_TexturePreload)(const char*) = nullptr;

// The projection and view that SetViewPort replaced, shared by all sprites; pending until a DrawModel gives them back.
struct SpriteMatrixStores {
    float projection[16] = {};
    float view[16] = {};
    bool pending = false;
};

SpriteMatrixStores& Stores() {
    static SpriteMatrixStores stores;
    return stores;
}

// The value of a material variable that exists with the given type.
IMaterialVariable* TypedVar(IMaterial* material, const char* name, MaterialVarType type) {
    bool found = false;
    IMaterialVariable* var = material->FindVar(name, &found, false);
    // A variable of another type counts as missing, so IntParam falls back to its default instead
    // of reading a value of the wrong kind.
    return found && var != nullptr && var->GetType() == type ? var : nullptr;
}

int IntParam(IMaterial* material, const char* name, int fallback) {
    IMaterialVariable* var = TypedVar(material, name, MATERIAL_VAR_TYPE_INT);
    return var != nullptr ? var->GetIntValue() : fallback;
}

CEngineSprite* SpriteOf(const model_t* model) {
    // The type test must come before the cast below, which trusts that the model data is a
    // CEngineSprite.
    if (model == nullptr || model->type != MODEL_MATERIAL_SPRITE) {
        return nullptr;
    }
    return static_cast<CEngineSprite*>(ModelStore::GetModelData(const_cast<model_t*>(model), nullptr));
}

// The catalog's hold on the material sprite model of that name; 1 when it took one. Names that do not fit the model
// record are refused.
int HoldSpriteModel(const char* name) {
    const size_t length = std::strlen(name);
    // A name exactly as long as the field is refused too, since the terminator needs a byte. The
    // copy of length + 1 bytes therefore fits.
    if (length >= sizeof(model_t::name)) {
        return 0;
    }
    model_t record;
    std::memcpy(record.name, name, length + 1);
    record.type = MODEL_MATERIAL_SPRITE;
    return ModelCatalog::AddModelRef(&record) != 0 ? 1 : 0;
}

}  // namespace

void SetSpriteTexturePreload(void (*preload)(const char*)) {
    g_TexturePreload = preload;
}

// ---- CEngineSprite

bool CEngineSprite::Init(const char* materialName) {
    m_MaterialName = materialName != nullptr ? materialName : "";
    // Cleared before anything can fail, so a failed Init leaves no earlier material behind.
    // DrawSpriteModel tests this pointer and draws nothing when it is null.
    material = nullptr;
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr || materialName == nullptr) {
        return false;
    }
    bool found = false;
    IMaterial* mat = ms->FindMaterial(materialName, &found, true);
    if (!found || mat == nullptr) {
        return false;
    }
    material = mat;
    width = mat->GetTextureWidth();
    height = mat->GetTextureHeight();
    frameCount = mat->GetNumAnimationFrames();
    spriteMode = IntParam(mat, "$spritemode", 0);
    // The default is the texture's centre in whole pixels: a width of 65 gives 32, whereas the
    // extents further down keep the half and give 32.5. A vector $spriteorigin replaces it.
    mapPosition.Set(float(width / 2), float(height / 2), 0.0f);
    if (IMaterialVariable* origin = TypedVar(mat, "$spriteorigin", MATERIAL_VAR_TYPE_VECTOR)) {
        float xy[2] = {0.0f, 0.0f};
        origin->GetVecValueN(xy, 2);
        mapPosition.x = xy[0];
        mapPosition.y = xy[1];
    }
    // Without these variables the origin size is the texture's own size. It sets the pivot of a
    // rotated quad and the paper's cx and cy.
    originWidth = IntParam(mat, "$sOriginWidth", width);
    originHeight = IntParam(mat, "$sOriginHeight", height);
    mirrorMode = IntParam(mat, "$mirrormode", 0);
    // Other modes leave the four extents as they were.
    if (spriteMode == 0 || spriteMode == 1) {
        up = float(height) / 2.0f;
        down = -float(height) / 2.0f;
        left = -float(width) / 2.0f;
        right = float(width) / 2.0f;
    }
    return true;
}

// ---- C_SpriteRenderer

void C_SpriteRenderer::SetSpriteMapPos(const model_t* model, const Vector& position) {
    if (CEngineSprite* sprite = SpriteOf(model)) {
        sprite->mapPosition = position;
    }
}

IRect C_SpriteRenderer::GetModelRect(const model_t* model) {
    CEngineSprite* sprite = SpriteOf(model);
    if (sprite == nullptr) {
        // No sprite gives an empty rectangle far outside ordinary screen coordinates.
        return IRect(-10000, -10000, 0, 0);
    }
    return IRect(int(sprite->mapPosition.x), int(sprite->mapPosition.y), sprite->width, sprite->height);
}

int C_SpriteRenderer::GetSpriteModelMode(const model_t* model) {
    CEngineSprite* sprite = SpriteOf(model);
    return sprite != nullptr ? sprite->spriteMode : -1;
}

void C_SpriteRenderer::SetSpriteModelMode(const model_t* model, int mode) {
    if (CEngineSprite* sprite = SpriteOf(model)) {
        sprite->spriteMode = mode;
    }
}

void C_SpriteRenderer::SetDefaultSpriteOffset(const model_t* model) {
    if (CEngineSprite* sprite = SpriteOf(model)) {
        m_SpriteOffset = sprite->mapPosition;
    }
}

void C_SpriteRenderer::SetSpriteViewportOffset(const model_t* model, const IRect* rect) {
    CEngineSprite* sprite = SpriteOf(model);
    // Only mode 0 is placed relative to a scrolling rectangle; in other modes the offset set
    // earlier stays.
    if (sprite == nullptr || rect == nullptr || sprite->spriteMode != 0) {
        return;
    }
    // Map coordinates become rectangle coordinates: a map position of (300, 200) in a rectangle
    // starting at (100, 50) gives the offset (200, 150).
    m_SpriteOffset = sprite->mapPosition;
    m_SpriteOffset.x -= float(rect->X());
    m_SpriteOffset.y -= float(rect->Y());
}

bool C_SpriteRenderer::IsImageInViewPort(const model_t* model, const IRect* rect) {
    if (SpriteOf(model) == nullptr || rect == nullptr) {
        return false;
    }
    return GetModelRect(model).IsIntersect(*rect) != 0;
}

void C_SpriteRenderer::SetDefaultSpriteData(const model_t* model) {
    CEngineSprite* sprite = SpriteOf(model);
    if (sprite == nullptr) {
        return;
    }
    // Puts back everything a previous paint may have left: the map position as offset, scale 1 and
    // the whole texture as source. Callers that want another source rectangle or offset must set
    // it after this.
    m_SpriteOffset = sprite->mapPosition;
    m_fScaleX = 1.0f;
    m_fScaleY = 1.0f;
    m_SourOffset.Set(0.0f, 0.0f, 0.0f);
    m_SourSize.Set(float(sprite->width), float(sprite->height), 0.0f);
}

// The quad is placed by m_SpriteOffset and the renderer's own scale, not by the origin, angles and
// scale passed in. A result of 1 means that the model led to a sprite.
int C_SpriteRenderer::DrawSprite(C_BaseEntity* entity, const model_t* model, const Vector&, const QAngle&, float frame,
                                 C_BaseEntity* attachedEntity, int attachment, int, int, float brightness, float r,
                                 float g, float b, float, float angle) {
    ProfileScope scope("C_SpriteRenderer::DrawSprite", 0, "Particle/Effect Rendering");
    CEngineSprite* sprite = SpriteOf(model);
    if (sprite == nullptr) {
        return 0;
    }
    if (sprite->material != nullptr) {
        // Read before each draw; the quad does not use it.
        (void)IntParam(sprite->material, "$spriteorientation", 0);
    }
    if (attachedEntity != nullptr) {
        Vector origin(0.0f, 0.0f, 0.0f);
        QAngle angles(0.0f, 0.0f, 0.0f);
        attachedEntity->GetBaseEntity()->GetAttachment(attachment, origin, angles);
    }
    DrawSpriteModel(entity, sprite, frame, brightness, r, g, b, angle);
    return 1;
}

int C_SpriteRenderer::DrawSpriteModel(C_BaseEntity* entity, CEngineSprite* sprite, float frame, float brightness,
                                      float r, float g, float b, float angle) {
    IMaterialSystem* ms = StudioMaterials();
    if (sprite == nullptr || sprite->material == nullptr || ms == nullptr) {
        return 0;
    }
    IMaterial* material = sprite->material;
    bool found = false;
    IMaterialVariable* frameVar = material->FindVar("$frame", &found, false);
    if (found && frameVar != nullptr) {
        // The frame variable belongs to the material, which other sprites may share, so it is
        // written before each draw.
        frameVar->SetFloatValue(frame);
    }
    ms->Bind(material, entity);

    const SpriteColour colour = PackSpriteColour(r, g, b, brightness);
    const float W = float(sprite->width);
    const float H = float(sprite->height);
    // Source pixels become texture coordinates: on a 256 wide texture, an offset of 64 and a size
    // of 128 give u from 0.25 to 0.75.
    float umin = m_SourOffset.x / W;
    float vmin = m_SourOffset.y / H;
    float umax = (m_SourOffset.x + m_SourSize.x) / W;
    float vmax = (m_SourOffset.y + m_SourSize.y) / H;
    // Mode 1 mirrors left to right, 2 top to bottom and 3 both. Only the texture coordinates swap,
    // so the quad keeps its place.
    if (sprite->mirrorMode == 1 || sprite->mirrorMode == 3) {
        std::swap(umin, umax);
    }
    if (sprite->mirrorMode == 2 || sprite->mirrorMode == 3) {
        std::swap(vmin, vmax);
    }
    const float ox = m_SpriteOffset.x;
    const float oy = m_SpriteOffset.y;
    const float oz = m_SpriteOffset.z;
    const float right = m_fScaleX * m_SourSize.x + ox;
    // Offsets count downwards as on paper while the projection has y upwards, hence the minus
    // signs. With oy 10, a source height of 20 and scale 1, the quad runs from -10 down to -30.
    const float bottom = -(m_fScaleY * m_SourSize.y + oy);
    // The corners go round the edge: bottom left, top left, top right, bottom right. Another order
    // would make the quad cross itself.
    float corners[4][4] = {
        {ox, bottom, umin, vmax},
        {ox, -oy, umin, vmin},
        {right, -oy, umax, vmin},
        {right, bottom, umax, vmax},
    };
    if (angle != 0.0f) {
        float s = 0.0f;
        float c = 1.0f;
        MathFunctionTable::SinCos(angle, &s, &c);
        // The pivot is half the origin size in from the top left corner, whatever the scale or
        // source rectangle: an origin width of 100 at ox 20 turns about x 70.
        const float cx = float(sprite->originWidth / 2) + ox;
        const float cy = -(float(sprite->originHeight / 2) + oy);
        for (auto& corner : corners) {
            // Both differences are taken before either coordinate is written, because each new
            // coordinate needs both old ones.
            const float dx = corner[0] - cx;
            const float dy = corner[1] - cy;
            corner[0] = cx + dx * c - dy * s;
            corner[1] = cy + dx * s + dy * c;
        }
    }

    IRenderMesh* mesh = ms->GetDynamicMesh();
    CMeshBuilder builder;
    const int indexCount = builder.SetCountsForPrimitive(MATERIAL_QUADS, 1);
    builder.Begin(mesh, MATERIAL_QUADS, 4, indexCount);
    builder.SetGenerateIndices(true);
    for (const auto& corner : corners) {
        builder.Position3f(corner[0], corner[1], oz);
        builder.Color4ub(colour.r, colour.g, colour.b, colour.a);
        builder.TexCoord2f(0, corner[2], corner[3]);
        builder.NextVertex();
    }
    builder.End(false, true);
    return 1;
}

// ---- C_Sprite

C_Sprite::C_Sprite() = default;

// The bases are copied first, because CopyFields takes its hold by m_szModelName and does not copy
// that name itself.
C_Sprite::C_Sprite(const C_Sprite& other) : C_BaseEntity(other), C_SpriteRenderer(other), CVPaper(other) {
    CopyFields(other);
}

C_Sprite& C_Sprite::operator=(const C_Sprite& other) {
    if (this != &other) {
        // The old hold is dropped while m_szModelName still names it; the base assignments come
        // after. On self-assignment this would wipe the very name to be copied, hence the test
        // above.
        Release();
        C_BaseEntity::operator=(other);
        C_SpriteRenderer::operator=(other);
        CVPaper::operator=(other);
        CopyFields(other);
    }
    return *this;
}

void C_Sprite::CopyFields(const C_Sprite& other) {
    m_InitMapPos = other.m_InitMapPos;
    m_pAttachedEntity = other.m_pAttachedEntity;
    m_nAttachment = other.m_nAttachment;
    m_fFrames = other.m_fFrames;
    m_fScale = other.m_fScale;
    m_nBrightness = other.m_nBrightness;
    m_fFrame = other.m_fFrame;
    m_nRenderMode = other.m_nRenderMode;
    m_nRenderFx = other.m_nRenderFx;
    m_Colour = other.m_Colour;
    m_fAlpha = other.m_fAlpha;
    m_fAngle = other.m_fAngle;
    m_bInited = other.m_bInited;
    m_bVTFInited = other.m_bVTFInited;
    // The copy's own hold on the model, released by its own Release.
    if (m_bInited) {
        HoldSpriteModel(m_szModelName);
    }
}

C_Sprite::~C_Sprite() {
    C_Sprite::Release();
}

CEngineSprite* C_Sprite::Sprite() {
    return SpriteOf(GetModel());
}

const Vector& C_Sprite::GetRenderOrigin() {
    // One static serves all sprites, so the returned reference keeps its value only until the next
    // call on any of them. Callers that need it longer must copy it.
    static Vector origin(0.0f, 0.0f, 0.0f);
    origin = GetAbsOrigin();
    if (m_pAttachedEntity != nullptr) {
        QAngle angles(0.0f, 0.0f, 0.0f);
        // The attachment point overwrites the entity's own origin; the angles are fetched only
        // because the call asks for them.
        m_pAttachedEntity->GetBaseEntity()->GetAttachment(m_nAttachment, origin, angles);
    }
    return origin;
}

int C_Sprite::DrawModel(int) {
    int result = 0;
    const model_t* model = GetModel();
    if (m_bInited && SpriteOf(model) != nullptr) {
        result = DrawSprite(this, model, GetAbsOrigin(), GetAbsAngles(), m_fFrame, m_pAttachedEntity, m_nAttachment,
                            m_nRenderMode, m_nRenderFx, GetRenderBrightness(), m_Colour.x, m_Colour.y, m_Colour.z,
                            GetRenderScale(), m_fAngle);
    }
    // Only matrices that a view port of this paint saved are given back.
    SpriteMatrixStores& stores = Stores();
    // This runs even when nothing was drawn, so that a sprite without a model cannot leave its
    // view port's matrices in force for later drawing.
    if (stores.pending) {
        if (IMaterialSystem* ms = StudioMaterials()) {
            ms->MatrixMode(kMatrixProjection);
            ms->LoadMatrixArray(stores.projection);
            ms->MatrixMode(kMatrixView);
            ms->LoadMatrixArray(stores.view);
        }
        stores.pending = false;
    }
    return result;
}

void C_Sprite::Release() {
    // The flag makes a repeated call harmless: the destructor after an explicit Release does not
    // give up the hold twice. The name is cleared only after it has served to release the model.
    if (m_bInited) {
        ModelCatalog::ReleaseModel(m_szModelName);
        m_szModelName[0] = '\0';
        m_bInited = 0;
        m_bVTFInited = 0;
    }
}

int C_Sprite::BuildModel(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    std::strncpy(m_szModelName, name, sizeof m_szModelName - 1);
    // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
    // hand.
    m_szModelName[sizeof m_szModelName - 1] = '\0';
    return HoldSpriteModel(name);
}

// Only stores the name and takes no hold; Init() without arguments reads the name from here and
// takes it.
void C_Sprite::SetModel(const char* name) {
    if (name == nullptr) {
        m_szModelName[0] = '\0';
        return;
    }
    std::strncpy(m_szModelName, name, sizeof m_szModelName - 1);
    m_szModelName[sizeof m_szModelName - 1] = '\0';
}

void C_Sprite::SetPaperFromSprite() {
    if (CEngineSprite* sprite = Sprite()) {
        x = int(sprite->mapPosition.x);
        y = int(sprite->mapPosition.y);
        cx = sprite->originWidth;
        cy = sprite->originHeight;
    }
}

int C_Sprite::Init(const char* name) {
    // A second Init gives up the first hold (the name may be this sprite's own, so it is copied first).
    char copy[sizeof m_szModelName] = {};
    if (name != nullptr) {
        std::strncpy(copy, name, sizeof copy - 1);
    }
    // Release also empties m_szModelName, which is the argument itself when Init() calls this, so
    // from here on only the copy is used.
    Release();
    const int built = BuildModel(name != nullptr ? copy : nullptr);
    m_pAttachedEntity = nullptr;
    // Must follow BuildModel, since the map position, origin size and source size are read through
    // the model. Without a sprite, this call and the next change nothing.
    SetPaperFromSprite();
    SetModelDefaultData();
    m_Colour.Set(1.0f, 1.0f, 1.0f);
    m_fFrame = 0.0f;
    m_fFrames = 0.0f;
    m_fAngle = 0.0f;
    m_fAlpha = 1.0f;
    // A sprite whose model could not be held is not inited, so its Release drops no one else's hold.
    m_bInited = built;
    return built;
}

int C_Sprite::Init() {
    const int built = Init(m_szModelName);
    // Init(name) has just taken the position from the sprite record, so the remembered one is put
    // back over it. The paper face is then read again to match.
    SetMapPos(m_InitMapPos);
    SetPaperFromSprite();
    return built;
}

Vector C_Sprite::GetModelOffset() {
    return Sprite() != nullptr ? GetSpriteOffset() : Vector(0.0f, 0.0f, 0.0f);
}

void C_Sprite::SetModelOffset(const Vector& offset) {
    if (Sprite() != nullptr) {
        SetSpriteOffset(offset);
    }
}

void C_Sprite::SetModelDefaultOffset() {
    SetDefaultSpriteOffset(GetModel());
}

void C_Sprite::SetModelScale(float sx, float sy) {
    if (Sprite() != nullptr) {
        SetSpriteScale(sx, sy);
    }
}

void C_Sprite::SetModelOffsetViewPort(const IRect* rect) {
    SetSpriteViewportOffset(GetModel(), rect);
}

void C_Sprite::SetModelSourOffset(const Vector& offset) {
    if (Sprite() != nullptr) {
        SetSpriteSourOffset(offset);
    }
}

void C_Sprite::SetModelSourSize(const Vector& size) {
    if (Sprite() != nullptr) {
        SetSpriteSourSize(size);
    }
}

void C_Sprite::SetModelDefaultData() {
    SetDefaultSpriteData(GetModel());
}

void C_Sprite::SetModelHideMapPos(const Vector& position) {
    // The position goes into the CEngineSprite that the model leads to, not into this object, and
    // the paper's x and y stay as they are. PaintAt relies on this to draw elsewhere without
    // moving the paper.
    SetSpriteMapPos(GetModel(), position);
}

void C_Sprite::SetModelMode(int mode) {
    // The mode, too, is kept in the CEngineSprite, so setting it has no effect while the model
    // leads to no sprite.
    SetSpriteModelMode(GetModel(), mode);
}

int C_Sprite::GetModelMode() {
    return GetSpriteModelMode(GetModel());
}

void C_Sprite::SetMapPos(const Vector& position) {
    // The sprite record and the paper's x and y move together here; x and y drop the fraction, so
    // 10.7 becomes 10.
    SetModelHideMapPos(position);
    if (Sprite() != nullptr) {
        x = int(position.x);
        y = int(position.y);
    }
}

void C_Sprite::InitMapPos(const Vector& position) {
    // Remembered even when there is no sprite yet, so that a later Init() or ResetMapPos can apply
    // it.
    m_InitMapPos = position;
    SetMapPos(position);
}

void C_Sprite::ResetMapPos() {
    SetMapPos(m_InitMapPos);
}

bool C_Sprite::IsImageInWindow(const IRect* rect) {
    return IsImageInViewPort(GetModel(), rect);
}

IRect C_Sprite::GetImageRect() {
    return GetModelRect(GetModel());
}

void C_Sprite::SetAttachment(C_BaseEntity* entity, int attachment) {
    // Null is ignored rather than taken as a request to detach; Init(name) is what clears the
    // attachment.
    if (entity == nullptr) {
        return;
    }
    m_pAttachedEntity = entity;
    m_nAttachment = attachment;
}

int C_Sprite::PaintAt(int px, int py, const Vector* sourceOffset) {
    const IRect* rect = nullptr;
    switch (GetModelMode()) {
        case 1:
            // In mode 1 the point is already a screen position and becomes the offset directly.
            // SetViewPort does not alter it, as only mode 0 is shifted by the rectangle.
            SetModelOffset(Vector(float(px), float(py), 0.0f));
            if (sourceOffset != nullptr) {
                SetModelSourOffset(*sourceOffset);
            }
            rect = StudioEngine()->GetViewRect();
            break;
        case 0:
            // In mode 0 the point is a map position. SetViewPort later subtracts the draw
            // rectangle's corner from it to get the offset.
            SetModelHideMapPos(Vector(float(px), float(py), 0.0f));
            rect = StudioEngine()->GetDrawRect();
            break;
        default:
            // Also taken when there is no sprite, whose mode is -1. It returns before SetViewPort,
            // so no matrices are left waiting for a draw.
            return 0;
    }
    SetViewPort(rect, 1.0f);
    DrawModel(0);
    return 1;
}

int C_Sprite::Paint(IImageDataBuffer*, int px, int py, PAINT_TYPE, const IRect*) {
    m_fFrame = float(extraData);
    // Clears the scale and source rectangle that an earlier stretched or partial paint left on
    // this sprite.
    SetModelDefaultData();
    return PaintAt(px, py, nullptr);
}

int C_Sprite::Paint(IImageDataBuffer*, int px, int py, int sx, int sy, int w, int h, PAINT_TYPE, const IRect*) {
    m_fFrame = float(extraData);
    // Comes before the source size and offset are set, since it would overwrite them with the
    // whole texture.
    SetModelDefaultData();
    SetModelSourSize(Vector(float(sx), float(sy), 0.0f));
    const Vector sourceOffset(float(w), float(h), 0.0f);
    return PaintAt(px, py, &sourceOffset);
}

int C_Sprite::StretchPaint(IImageDataBuffer*, int px, int py, int w, int h, int, int, int sw, int sh, PAINT_TYPE,
                           const IRect*) {
    m_fFrame = float(extraData);
    // The scale is target size over source size: 200 wide from 100 gives 2. Both sw and sh must be
    // nonzero. The source rectangle is not reset here, so the one set last still applies.
    SetModelScale(float(w) / float(sw), float(h) / float(sh));
    return PaintAt(px, py, nullptr);
}

void C_Sprite::SetViewPort(const IRect* rect, float scale) {
    IMaterialSystem* ms = StudioMaterials();
    // Nothing has been saved at this point, so a DrawModel that follows uses the current matrices
    // and restores none.
    if (ms == nullptr || rect == nullptr) {
        return;
    }
    const IRect* view = StudioEngine()->GetViewRect();
    ms->Viewport(0, 0, view->CX(), view->CY());
    SpriteMatrixStores& stores = Stores();
    ms->MatrixMode(kMatrixProjection);
    // A second view port before the draw keeps the matrices of before the first.
    if (!stores.pending) {
        ms->GetMatrixArray(kMatrixProjection, stores.projection);
    }
    ms->LoadIdentity();
    // Whole halves: a rectangle 801 wide gives 400, so the projection spans 800 units.
    const int halfWidth = rect->CX() / 2;
    const int halfHeight = rect->CY() / 2;
    ms->Ortho(-halfWidth, -halfHeight, halfWidth, halfHeight, -60000.0, 60000.0);
    ms->Scale(scale, scale, scale);
    SetModelOffsetViewPort(rect);
    // Moves the zero point from the centre to the top left corner. In an 800 by 600 rectangle at
    // scale 1, the offset (10, 20) reaches the quad as (10, -20) and lands at (-390, 280), which
    // is 10 right of and 20 below that corner.
    ms->Translate(float(-halfWidth), float(halfHeight), 0.0f);
    ms->MatrixMode(kMatrixView);
    if (!stores.pending) {
        ms->GetMatrixArray(kMatrixView, stores.view);
    }
    ms->LoadIdentity();
    // Set only after both matrices are stored, because both tests above read it; set any earlier,
    // the view matrix would not be saved.
    stores.pending = true;
}

void C_Sprite::ParseVMTAndLoadVTF() {
    char path[300];
    std::snprintf(path, sizeof path, "materials/%s", m_szModelName);
    KeyValues* tree = new KeyValues("Sprite");
    if (tree->LoadFromFile(&FileSystem(), path, "SPRITE_PATH")) {
        const char* texture = tree->GetString("$basetexture", "");
        // A material file without a base texture leaves m_bVTFInited as it was.
        if (texture != nullptr && texture[0] != '\0') {
            if (g_TexturePreload != nullptr) {
                g_TexturePreload(texture);
            }
            m_bVTFInited = 1;
        }
    }
    // Reached whether or not the file loaded, so the tree is freed on every path; KeyValues frees
    // itself through deleteThis rather than delete.
    tree->deleteThis();
}

ITexture* C_Sprite::GetBaseTexture() {
    CEngineSprite* sprite = Sprite();
    if (sprite == nullptr || sprite->material == nullptr) {
        return nullptr;
    }
    IMaterialVariable* var = TypedVar(sprite->material, "$basetexture", MATERIAL_VAR_TYPE_TEXTURE);
    return var != nullptr ? var->GetTextureValue() : nullptr;
}

int C_Sprite::GetBaseTextureID() {
    ITexture* texture = GetBaseTexture();
    // Handle of the first frame. -1 stands for no texture, and GetBaseTextureSurface tests for it
    // before asking for a surface.
    return texture != nullptr ? texture->GetTextureHandle(0) : -1;
}

IDirect3DSurface9* C_Sprite::GetBaseTextureSurface() {
    const int id = GetBaseTextureID();
    IMaterialSystem* ms = StudioMaterials();
    return id != -1 && ms != nullptr ? ms->GetTextureSurface(id) : nullptr;
}

void C_Sprite::PreviewDraw(float, const Vector&) {
    SetAbsOrigin(Vector(0.0f, 0.0f, 0.0f));
    // No SetViewPort comes first, so the quad is drawn with the matrices in force and the offset,
    // scale and source rectangle last set.
    DrawModel(0);
}
