// Sprites through the model catalog on a real resource manager, drawn into the recording fake of the material system:
// the sprite record's defaults from the material parameters, the quad's corners, texture coordinates, mirror modes,
// rotation and colour, painting by sprite mode (where the quad lands on the screen, through the projection the paint
// set up) and the matrices given back afterwards, and the holds on the model.
#include "models/sprite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/resourcemgr.h"
#include "enginesprite.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_started.h"
#include "modelstore.h"
#include "sprite_colour.h"
#include "studioengine.h"

namespace {

constexpr const char* kModel = "materials/sprites/a.vmt";
constexpr const char* kMaterial = "sprites/a";

class SpriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_Tree.Path() + "/materials/sprites");
        std::ofstream(m_Tree.Path() + "/" + kModel) << "\"Sprite\" { }";
        ASSERT_TRUE(StartStudioOnFolder(m_Tree.Path(), "STUDIO_PATH"));
        ASSERT_EQ(TheStudioEngine().SetResourceMgr(&m_Mgr), 1);
    }
    void TearDown() override {
        TheStudioEngine().ReleaseResourceMgr();
        TheStudioEngine().Shutdown();
        FileSystem().Shutdown();
    }
    // The sprite's material, made before the sprite reads it.
    FakeMaterial& Material(int width, int height) {
        ms().AddMaterialFile(kMaterial);
        ms().FindMaterial(kMaterial, nullptr, true);
        FakeMaterial& m = *ms().Material(kMaterial);
        m.textureWidth = width;
        m.textureHeight = height;
        return m;
    }
    static void IntVar(FakeMaterial& m, const char* name, int value) {
        m.vars[name].type = MATERIAL_VAR_TYPE_INT;
        m.vars[name].intValue = value;
    }
    FakeMaterialSystem& ms() { return m_Services.ms; }
    int Refs() {
        ResourceUnit* unit = m_Mgr.GetResourceUnit(kModel, MirrolanResTypes().studioModel);
        return unit != nullptr ? unit->m_nRefCount : -1;
    }
    std::array<float, 2> Uv(int i) const {
        return {m_Services.ms.dynamicMesh.texCoords[size_t(i) * 2], m_Services.ms.dynamicMesh.texCoords[size_t(i) * 2 + 1]};
    }
    uint32_t ColourWord(int i) const {
        const unsigned char* c = &m_Services.ms.dynamicMesh.colors[size_t(i) * 4];  // b, g, r, a
        return (uint32_t(c[3]) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
    }

    FakeStudioServices m_Services;
    TempFolder m_Tree;
    CResourceMgr m_Mgr;
};

TEST_F(SpriteTest, TheSpriteRecordTakesItsDefaultsAndParametersFromTheMaterial) {
    Material(64, 32).animationFrames = 3;
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    const model_t* model = sprite.GetModel();
    ASSERT_NE(model, nullptr);
    const CEngineSprite* s = model->sprite;
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetMaterialName(), kMaterial);
    EXPECT_EQ(s->width, 64);
    EXPECT_EQ(s->height, 32);
    EXPECT_EQ(s->frameCount, 3);
    EXPECT_EQ(s->mapPosition.x, 32.0f);
    EXPECT_EQ(s->mapPosition.y, 16.0f);
    EXPECT_EQ(s->originWidth, 64);
    EXPECT_EQ(s->originHeight, 32);
    EXPECT_EQ(s->spriteMode, 0);
    EXPECT_EQ(s->mirrorMode, 0);
    EXPECT_EQ(s->up, 16.0f);
    EXPECT_EQ(s->down, -16.0f);
    EXPECT_EQ(s->left, -32.0f);
    EXPECT_EQ(s->right, 32.0f);
    // The paper face: position from the map position, size from the origin size.
    EXPECT_EQ(sprite.x, 32);
    EXPECT_EQ(sprite.y, 16);
    EXPECT_EQ(sprite.cx, 64);
    EXPECT_EQ(sprite.cy, 32);
    EXPECT_EQ(sprite.GetSpriteSourSize().x, 64.0f);
    EXPECT_EQ(sprite.GetModColor().x, 1.0f);
    EXPECT_EQ(sprite.GetModAlpha(), 1.0f);
    EXPECT_EQ(sprite.GetImageRect(), IRect(32, 16, 64, 32));
    const IRect inside(90, 40, 10, 10), outside(97, 16, 10, 10);
    EXPECT_TRUE(sprite.IsImageInWindow(&inside));
    EXPECT_FALSE(sprite.IsImageInWindow(&outside));
}

TEST_F(SpriteTest, ParametersAreReadOnlyWithTheirType) {
    FakeMaterial& m = Material(65, 33);
    IntVar(m, "$spritemode", 2);
    m.vars["$spriteorigin"].type = MATERIAL_VAR_TYPE_VECTOR;
    m.vars["$spriteorigin"].vec = {5.5f, 7.25f, 99.0f, 0.0f};
    IntVar(m, "$sOriginWidth", 10);
    IntVar(m, "$sOriginHeight", 12);
    // A mirror mode given as a float is not an int parameter: the default stays.
    m.vars["$mirrormode"].type = MATERIAL_VAR_TYPE_FLOAT;
    m.vars["$mirrormode"].intValue = 3;
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    const CEngineSprite* s = sprite.GetModel()->sprite;
    EXPECT_EQ(s->spriteMode, 2);
    EXPECT_EQ(s->mapPosition.x, 5.5f);
    EXPECT_EQ(s->mapPosition.y, 7.25f);
    EXPECT_EQ(s->mapPosition.z, 0.0f);
    EXPECT_EQ(s->originWidth, 10);
    EXPECT_EQ(s->originHeight, 12);
    EXPECT_EQ(s->mirrorMode, 0);
    // Mode 2 leaves the extents unset.
    EXPECT_EQ(s->up, 0.0f);
    EXPECT_EQ(s->right, 0.0f);
    EXPECT_EQ(sprite.GetModelMode(), 2);
}

TEST_F(SpriteTest, TheDefaultOriginUsesIntegerHalves) {
    Material(65, 33);
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    EXPECT_EQ(sprite.GetModel()->sprite->mapPosition.x, 32.0f);
    EXPECT_EQ(sprite.GetModel()->sprite->mapPosition.y, 16.0f);
}

TEST_F(SpriteTest, TheQuadsCornersTextureCoordinatesAndMirrorModes) {
    FakeMaterial& m = Material(64, 32);
    m.vars["$frame"].type = MATERIAL_VAR_TYPE_FLOAT;
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    struct Case {
        int mirror;
        float umin, umax, vmin, vmax;
    };
    // The quad shows source offset (8, 4), size (32, 16) of the 64 × 32 texture.
    for (const Case c : {Case{0, 0.125f, 0.625f, 0.125f, 0.625f}, Case{1, 0.625f, 0.125f, 0.125f, 0.625f},
                         Case{2, 0.125f, 0.625f, 0.625f, 0.125f}, Case{3, 0.625f, 0.125f, 0.625f, 0.125f}}) {
        SCOPED_TRACE(c.mirror);
        sprite.GetModel()->sprite->mirrorMode = c.mirror;
        sprite.SetModelOffset(Vector(10.0f, 20.0f, 3.0f));
        sprite.SetModelScale(2.0f, 0.5f);
        sprite.SetModelSourOffset(Vector(8.0f, 4.0f, 0.0f));
        sprite.SetModelSourSize(Vector(32.0f, 16.0f, 0.0f));
        sprite.Animate(2.0f);
        ms().ClearDrawRecords();
        ASSERT_EQ(sprite.DrawModel(0), 1);
        const FakeDynamicMesh& mesh = ms().dynamicMesh;
        ASSERT_EQ(mesh.draws.size(), 1u);
        EXPECT_EQ(mesh.draws[0].primitive, MATERIAL_TRIANGLES);  // the quad's generated triangle list
        ASSERT_EQ(mesh.vertexCount, 4);
        ASSERT_EQ(ms().binds.size(), 1u);
        EXPECT_EQ(ms().binds[0], &m);
        EXPECT_EQ(m.vars["$frame"].floatValue, 2.0f);
        // x from 10 to 10 + 2 × 32, y from -20 down to -(0.5 × 16 + 20), at z 3.
        const std::array<float, 3> expected[4] = {{10, -28, 3}, {10, -20, 3}, {74, -20, 3}, {74, -28, 3}};
        const std::array<float, 2> uv[4] = {{c.umin, c.vmax}, {c.umin, c.vmin}, {c.umax, c.vmin}, {c.umax, c.vmax}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(mesh.Position(i), expected[i]) << "corner " << i;
            EXPECT_EQ(Uv(i), uv[i]) << "corner " << i;
        }
    }
}

TEST_F(SpriteTest, ARotatedQuadTurnsAboutTheCentreOfItsOriginSize) {
    Material(64, 64);
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    sprite.SetModelOffset(Vector(0.0f, 0.0f, 0.0f));
    sprite.SetAngle(std::numbers::pi_v<float> / 2);
    ASSERT_EQ(sprite.DrawModel(0), 1);
    // Corner 1 is (0, 0): about (32, -32) it goes to (0, -64); corner 3, (64, -64), goes to (64, 0).
    const FakeDynamicMesh& mesh = ms().dynamicMesh;
    const auto near = [](std::array<float, 3> p, float x, float y) {
        return std::fabs(p[0] - x) < 1e-4f && std::fabs(p[1] - y) < 1e-4f;
    };
    EXPECT_TRUE(near(mesh.Position(1), 0, -64));
    EXPECT_TRUE(near(mesh.Position(3), 64, 0));
    EXPECT_TRUE(near(mesh.Position(0), 64, -64));
    EXPECT_TRUE(near(mesh.Position(2), 0, 0));
}

TEST_F(SpriteTest, ColoursArePackedAt254Point9) {
    Material(16, 16);
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    struct Case {
        float r, g, b, a;
        uint32_t word;
    };
    // 254.9 rounds to 255; 0.5 × 254.9 = 127.45 to 127; values past 1 stay at 255 instead of spilling over.
    for (const Case c : {Case{1, 1, 1, 1, 0xFFFFFFFFu}, Case{0.5f, 0, 1, 0.5f, 0x7F7F00FFu},
                         Case{2.0f, -1.0f, 0, 1, 0xFFFF0000u}}) {
        sprite.SetModColor(Vector(c.r, c.g, c.b));
        sprite.SetModAlpha(c.a);
        ASSERT_EQ(sprite.DrawModel(0), 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ColourWord(i), c.word) << std::hex << c.word;
        EXPECT_EQ(SpriteColourWord(PackSpriteColour(c.r, c.g, c.b, c.a)), c.word);
    }
}

// Where a corner lands on the screen: through the projection the paint set up and the viewport.
std::array<float, 2> ToScreen(const matrix4_t& projection, const ViewportRect& vp, std::array<float, 3> p) {
    const float* m = &projection.m[0][0];
    float clip[4];
    for (int j = 0; j < 4; ++j) clip[j] = p[0] * m[0 * 4 + j] + p[1] * m[1 * 4 + j] + p[2] * m[2 * 4 + j] + m[12 + j];
    return {float(vp.x) + (clip[0] / clip[3] + 1) * float(vp.width) / 2,
            float(vp.y) + (1 - clip[1] / clip[3]) * float(vp.height) / 2};
}

TEST_F(SpriteTest, PaintPlacesTheQuadBySpriteModeAndGivesTheMatricesBack) {
    Material(64, 32);
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    TheStudioEngine().SetViewRect(IRect(0, 0, 800, 600));
    TheStudioEngine().SetDrawRect(IRect(100, 50, 800, 600));
    // Matrices of the scene before the paint.
    ms().MatrixMode(1);
    ms().Translate(1, 2, 3);
    ms().MatrixMode(0);
    ms().Translate(4, 5, 6);
    const matrix4_t projection = ms().Matrix(1), view = ms().Matrix(0);

    struct Case {
        int mode;
        IRect rect;  // the rectangle the paint views
        float screenX, screenY;  // where the quad's top-left corner lands
    };
    // Mode 1: the quad's corner at (x, y) of the view rect. Mode 0: the map position at (x, y), shown in the draw
    // rect's view, so the corner lands at (x, y) minus the draw rect's corner.
    for (const Case& c : {Case{1, IRect(0, 0, 800, 600), 300, 200}, Case{0, IRect(100, 50, 800, 600), 200, 150}}) {
        SCOPED_TRACE(c.mode);
        sprite.SetModelMode(c.mode);
        sprite.SetExtraData(2);
        // The same paint in pieces, so the projection can be read before the draw gives it back.
        ASSERT_EQ(sprite.Paint(nullptr, 300, 200, PAINT_ALPHA, nullptr), 1);
        EXPECT_EQ(sprite.GetFrame(), 2.0f);
        EXPECT_EQ(ms().viewport.width, 800);
        EXPECT_EQ(ms().viewport.height, 600);
        EXPECT_EQ(0, std::memcmp(&ms().Matrix(1), &projection, sizeof projection));
        EXPECT_EQ(0, std::memcmp(&ms().Matrix(0), &view, sizeof view));
        sprite.SetViewPort(&c.rect, 1.0f);
        const matrix4_t paintProjection = ms().Matrix(1);
        ms().ClearDrawRecords();
        ASSERT_EQ(sprite.DrawModel(0), 1);
        const auto corner = ToScreen(paintProjection, ms().viewport, ms().dynamicMesh.Position(1));
        EXPECT_NEAR(corner[0], c.screenX, 1e-3);
        EXPECT_NEAR(corner[1], c.screenY, 1e-3);
        const auto far = ToScreen(paintProjection, ms().viewport, ms().dynamicMesh.Position(3));
        EXPECT_NEAR(far[0], c.screenX + 64, 1e-3);
        EXPECT_NEAR(far[1], c.screenY + 32, 1e-3);
        EXPECT_EQ(0, std::memcmp(&ms().Matrix(1), &projection, sizeof projection));
        EXPECT_EQ(0, std::memcmp(&ms().Matrix(0), &view, sizeof view));
    }
    EXPECT_EQ(sprite.GetModel()->sprite->mapPosition.x, 300.0f);

    // Other modes paint nothing; a draw without a view port loads no matrix.
    sprite.SetModelMode(2);
    ms().ClearDrawRecords();
    EXPECT_EQ(sprite.Paint(nullptr, 1, 2, PAINT_COPY, nullptr), 0);
    EXPECT_EQ(sprite.Paint(nullptr, 1, 2, 3, 4, 5, 6, PAINT_COPY, nullptr), 0);
    EXPECT_TRUE(ms().dynamicMesh.draws.empty());
    ASSERT_EQ(sprite.DrawModel(0), 1);
    EXPECT_TRUE(ms().matrixLoads.empty());
}

TEST_F(SpriteTest, TheNineArgumentPaintSetsTheSourceRectangleAndStretchPaintTheScale) {
    Material(64, 32);
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    sprite.SetModelMode(1);
    ASSERT_EQ(sprite.Paint(nullptr, 5, 6, 16, 8, 32, 24, PAINT_COPY, nullptr), 1);
    EXPECT_EQ(sprite.GetSpriteSourSize().x, 16.0f);
    EXPECT_EQ(sprite.GetSpriteSourSize().y, 8.0f);
    EXPECT_EQ(sprite.GetSpriteSourOffset().x, 32.0f);
    EXPECT_EQ(sprite.GetSpriteSourOffset().y, 24.0f);
    EXPECT_EQ(Uv(1), (std::array<float, 2>{0.5f, 0.75f}));
    ASSERT_EQ(sprite.StretchPaint(nullptr, 5, 6, 128, 16, 0, 0, 64, 32, PAINT_COPY, nullptr), 1);
    EXPECT_EQ(sprite.GetSpriteScaleX(), 2.0f);
    EXPECT_EQ(sprite.GetSpriteScaleY(), 0.5f);
    EXPECT_EQ(sprite.RotatePaint(nullptr, 0, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(sprite.PaintNoClip(nullptr, 0, 0, PAINT_COPY), 0);
}

TEST_F(SpriteTest, ASpriteWithoutItsModelOrMaterialDrawsNothing) {
    C_Sprite none;
    none.Init("materials/sprites/missing.tga");  // held by name, but no model loads for it
    EXPECT_EQ(none.GetModel(), nullptr);
    EXPECT_EQ(none.DrawModel(0), 0);
    EXPECT_EQ(none.GetModelMode(), -1);
    EXPECT_EQ(none.GetImageRect(), IRect(-10000, -10000, 0, 0));
    EXPECT_EQ(none.Paint(nullptr, 0, 0, PAINT_COPY, nullptr), 0);
    EXPECT_EQ(none.GetModelOffset().x, 0.0f);

    // The model exists but the material system has no material of the name: the record keeps no material.
    C_Sprite bare;
    ASSERT_EQ(bare.Init(kModel), 1);
    ASSERT_NE(bare.GetModel(), nullptr);
    EXPECT_EQ(bare.GetModel()->sprite->material, nullptr);
    EXPECT_EQ(bare.DrawModel(0), 1);
    EXPECT_TRUE(ms().dynamicMesh.draws.empty());
}

TEST_F(SpriteTest, EveryInitedCopyHoldsItsOwnReference) {
    Material(16, 16);
    {
        C_Sprite a;
        ASSERT_EQ(a.Init(kModel), 1);
        EXPECT_EQ(Refs(), 1);
        ASSERT_EQ(a.Init(), 1);  // again: the first hold goes
        EXPECT_EQ(Refs(), 1);
        C_Sprite b(a);
        EXPECT_EQ(Refs(), 2);
        C_Sprite c;
        c = b;
        EXPECT_EQ(Refs(), 3);
        c = a;  // the old hold goes, a new one comes
        EXPECT_EQ(Refs(), 3);
        b.Release();
        b.Release();
        EXPECT_EQ(Refs(), 2);
        EXPECT_FALSE(b.IsInited());
    }
    EXPECT_EQ(Refs(), 0);
}

TEST_F(SpriteTest, TheRenderOriginFollowsTheAttachedEntity) {
    struct Carrier : C_BaseEntity {
        float GetDrawCycle() override { return 0; }
        bool IsSetupLighting() override { return false; }
        bool GetAttachment(int n, Vector& origin, QAngle&) override {
            origin = Vector(float(n), 2, 3);
            return true;
        }
    } carrier;
    Material(16, 16);
    C_Sprite sprite;
    ASSERT_EQ(sprite.Init(kModel), 1);
    sprite.SetLocalOrigin(Vector(7, 8, 9));
    EXPECT_EQ(sprite.GetRenderOrigin().x, 7.0f);
    sprite.SetAttachment(nullptr, 4);  // ignored
    EXPECT_EQ(sprite.GetRenderOrigin().x, 7.0f);
    sprite.SetAttachment(&carrier, 5);
    EXPECT_EQ(sprite.GetRenderOrigin().x, 5.0f);
    EXPECT_EQ(sprite.GetRenderOrigin().z, 3.0f);
}

TEST_F(SpriteTest, TheInitialMapPositionComesBackWithInitAndReset) {
    Material(64, 32);
    C_Sprite sprite;
    sprite.SetModel(kModel);
    sprite.InitMapPos(Vector(200.5f, 100.0f, 0.0f));  // no model held yet: nothing but the stored position
    ASSERT_EQ(sprite.Init(), 1);
    EXPECT_EQ(sprite.GetModel()->sprite->mapPosition.x, 200.5f);
    EXPECT_EQ(sprite.x, 200);
    EXPECT_EQ(sprite.y, 100);
    sprite.SetMapPos(Vector(7, 8, 0));
    EXPECT_EQ(sprite.GetImageRect(), IRect(7, 8, 64, 32));
    sprite.ResetMapPos();
    EXPECT_EQ(sprite.GetImageRect(), IRect(200, 100, 64, 32));
    EXPECT_EQ(Refs(), 1);
}

std::string g_Preloaded;
void RecordPreload(const char* name) {
    g_Preloaded = name;
}

TEST_F(SpriteTest, TheMaterialFilesBaseTextureIsReadAhead) {
    ASSERT_TRUE(FileSystem().AddSearchPath(m_Tree.Path().c_str(), "SPRITE_PATH", 1));
    // "materials/" + the model name, under "SPRITE_PATH".
    std::ofstream(m_Tree.Path() + "/materials/sprites/c.vmt") << "\"Sprite\"\n{\n\t\"$basetexture\" \"sprites/a_tex\"\n}\n";
    SetSpriteTexturePreload(RecordPreload);
    C_Sprite sprite;
    sprite.SetModel("sprites/c.vmt");
    sprite.ParseVMTAndLoadVTF();
    EXPECT_EQ(g_Preloaded, "sprites/a_tex");
    EXPECT_EQ(sprite.IsVTFInited(), 1);
    // A material file without a base texture reads nothing ahead.
    g_Preloaded.clear();
    std::ofstream(m_Tree.Path() + "/materials/sprites/b.vmt") << "\"Sprite\" { \"$frame\" \"0\" }";
    C_Sprite other;
    other.SetModel("sprites/b.vmt");
    other.ParseVMTAndLoadVTF();
    EXPECT_TRUE(g_Preloaded.empty());
    EXPECT_EQ(other.IsVTFInited(), 0);
    SetSpriteTexturePreload(nullptr);
}

TEST_F(SpriteTest, TheClassRecordDerivesFromThePapers) {
    C_Sprite sprite;
    const CVPaper& paper = sprite;
    EXPECT_STREQ(paper.GetClass()->m_pName, "C_Sprite");
    EXPECT_EQ(paper.GetClass()->m_pBaseClass, &CVPaper::classCVPaper);
    EXPECT_TRUE(paper.IsKindOf(&CVPaper::classCVPaper));
}

}  // namespace
