// The weapon-light trail: a weapon in a character's hand samples its two blade attachments at past cycles of the
// character's animation and draws them as one triangle strip; what it refuses to attach, and the material it holds.
#include <gtest/gtest.h>

#include <string>

#include "fakes/studio_builder.h"
#include "fakes/studio_tree.h"
#include "models/baseanimating.h"
#include "studiofile.h"
#include "trail.h"

namespace {

namespace st = studiotest;

constexpr const char* kTrailMaterial = "particle/yunshioa/yunshioa";

// A character whose one bone (with the attachment "hand") moves along x: x = 100 × cycle, looping.
st::ModelDesc Character() {
    st::ModelDesc d = st::QuadModel("character.mdl");
    d.bones[0].positionScale = {10, 10, 10};
    d.animations[0].frames = 11;
    d.animations[0].bones = {st::RampX(11)};
    d.sequences[0].flags = studio::SEQ_LOOPING;
    st::Attachment hand;
    hand.name = "hand";
    d.attachments.push_back(hand);
    return d;
}

// A weapon with the blade attachments "bladea" and "bladeb" 10 and 20 units up its z axis.
st::ModelDesc Weapon() {
    st::ModelDesc d = st::QuadModel("weapon.mdl");
    for (int i = 0; i < 2; ++i) {
        st::Attachment a;
        a.name = i == 0 ? "bladea" : "bladeb";
        a.local[11] = 10.0f * float(i + 1);
        d.attachments.push_back(a);
    }
    return d;
}

class TrailTest : public StudioTreeTest {
protected:
    void AddMaterialFiles() override { m_Services.ms.AddMaterialFile(kTrailMaterial); }
    void SetUp() override {
        StudioTreeTest::SetUp();
        Write("models/character.mdl", st::BuildModel(Character()));
        Write("models/weapon.mdl", st::BuildModel(Weapon()));
        for (const char* mesh : {"models/character.vet", "models/weapon.vet"}) Write(mesh, st::BuildMesh(st::QuadMesh()));
        ASSERT_EQ(m_Character.BuildModel("models/character.mdl"), 1);
        ASSERT_EQ(m_Weapon.BuildModel("models/weapon.mdl"), 1);
        ASSERT_TRUE(m_Weapon.AttachTo("hand", &m_Character));
    }
    void TearDown() override {
        m_Weapon.Release();
        m_Character.Release();
        StudioTreeTest::TearDown();
    }
    bool Attach(int spans, int subdivisions, const char* base = "blade") {
        return m_Weapon.AttachWeaponLight(base, m_Colour, 0.5f, spans, subdivisions, nullptr);
    }
    FakeMaterial* Material() { return m_Services.ms.Material(kTrailMaterial); }

    Vector m_Colour{1.0f, 0.5f, 0.25f};
    C_BaseAnimating m_Character;
    C_BaseAnimating m_Weapon;
};

TEST_F(TrailTest, OnlyATrailThatFitsTheSamplesOnTwoBladeAttachmentsIsAttached) {
    struct Case {
        int spans, subdivisions;
        const char* base;
        bool attached;
    };
    const Case cases[] = {
        {4, 5, "blade", true},   {9, 11, "blade", true},  // 100 samples: the most kept
        {10, 10, "blade", false}, {0, 5, "blade", false}, {4, 0, "blade", false}, {-2, -3, "blade", false},
        {65536, 65536, "blade", false},  // a product beyond int
        {4, 5, "sword", false},  // no such attachments
    };
    for (const Case& c : cases) {
        m_Weapon.DeAttachWeaponLight();
        EXPECT_EQ(Attach(c.spans, c.subdivisions, c.base), c.attached) << c.spans << " × " << c.subdivisions;
        EXPECT_EQ(m_Weapon.IsHaveWeaponLight(), c.attached);
    }
    // The default material is held while attached, once per holder.
    ASSERT_TRUE(Attach(4, 5));
    ASSERT_NE(Material(), nullptr);
    EXPECT_EQ(Material()->refs(), 1);
    ASSERT_TRUE(Attach(2, 2));  // attaching again gives the first hold back
    EXPECT_EQ(Material()->refs(), 1);
    {
        C_BaseAnimating copy(m_Weapon);
        EXPECT_EQ(Material()->refs(), 2);
    }
    EXPECT_EQ(Material()->refs(), 1);
    m_Weapon.DeAttachWeaponLight();
    EXPECT_EQ(Material()->refs(), 0);
    EXPECT_FALSE(m_Weapon.IsHaveWeaponLight());
    ASSERT_TRUE(Attach(1, 1));
    m_Weapon.Release();
    EXPECT_EQ(Material()->refs(), 0);
}

TEST_F(TrailTest, SamplesStepBackThroughTheCharactersCycle) {
    ASSERT_TRUE(Attach(4, 5));
    EXPECT_EQ(m_Weapon.TrailSampleCount(), 21);
    m_Character.SetCycle(0.5f);
    m_Weapon.CalcWeaponLightPos();
    // Sample i is taken at cycle 0.5 − 0.008 i: the hand at x = 100 × that cycle, the blade 10 and 20 above it.
    for (int i = 0; i <= 20; ++i) {
        const float x = 100.0f * TrailSampleCycle(0.5f, kTrailSpanLength, 5, i);
        EXPECT_NEAR(x, 50.0f - 0.8f * float(i), 1e-3f);
        const auto& s = m_Weapon.GetTrailSample(i);
        EXPECT_NEAR(s.a.x, x, 1e-3f) << i;
        EXPECT_NEAR(s.a.z, 10.0f, 1e-4f) << i;
        EXPECT_NEAR(s.b.x, x, 1e-3f) << i;
        EXPECT_NEAR(s.b.z, 20.0f, 1e-4f) << i;
    }
    EXPECT_EQ(m_Weapon.GetTrailSample(21).a.z, 0.0f);
    // The weapon is back where it was and the character at its own cycle.
    EXPECT_FLOAT_EQ(m_Character.GetCycle(), 0.5f);

    // Near the start of the cycle the samples stop at cycle 0.
    m_Character.SetCycle(0.05f);
    m_Weapon.CalcWeaponLightPos();
    EXPECT_NEAR(m_Weapon.GetTrailSample(6).a.x, 100.0f * (0.05f - 0.048f), 1e-3f);
    for (int i = 7; i <= 20; ++i) EXPECT_NEAR(m_Weapon.GetTrailSample(i).a.x, 0.0f, 1e-4f) << i;

    // At cycle 0 nothing is sampled.
    m_Character.SetCycle(0.0f);
    m_Weapon.CalcWeaponLightPos();
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(m_Weapon.GetTrailSample(i).b.z, 0.0f) << i;
}

TEST_F(TrailTest, TheTrailIsOneStripOfTwoVerticesPerSample) {
    FakeMaterialSystem& ms = m_Services.ms;
    m_Weapon.DrawWeaponLight();  // nothing attached: nothing drawn
    EXPECT_TRUE(ms.binds.empty());
    ASSERT_TRUE(Attach(4, 5));
    m_Character.SetCycle(0.5f);
    m_Weapon.DrawWeaponLight();
    ASSERT_EQ(ms.binds.size(), 1u);
    EXPECT_EQ(ms.binds[0], Material());
    const FakeDynamicMesh& mesh = ms.dynamicMesh;
    EXPECT_EQ(mesh.vertexCount, 42);
    ASSERT_EQ(mesh.draws.size(), 1u);
    EXPECT_EQ(mesh.draws[0].primitive, MATERIAL_TRIANGLE_STRIP);
    for (int k = 0; k <= 20; ++k) {
        for (int side = 0; side < 2; ++side) {
            const int v = 2 * k + side;
            const auto& s = m_Weapon.GetTrailSample(k);
            const Vector& p = side == 0 ? s.a : s.b;
            EXPECT_EQ(mesh.Position(v)[0], p.x) << v;
            EXPECT_EQ(mesh.Position(v)[2], p.z) << v;
            EXPECT_FLOAT_EQ(mesh.texCoords[size_t(v) * 2], float(k) / 20.0f) << v;
            EXPECT_EQ(mesh.texCoords[size_t(v) * 2 + 1], float(side)) << v;
            // The colour packed as the mesh builder packs it: b, g, r, a.
            const unsigned char* c = &mesh.colors[size_t(v) * 4];
            EXPECT_EQ(c[0], 64);
            EXPECT_EQ(c[1], 128);
            EXPECT_EQ(c[2], 255);
            EXPECT_EQ(c[3], 128);
        }
    }
    m_Weapon.SetHaveWeaponLightFlag(false);
    ms.ClearDrawRecords();
    m_Weapon.DrawWeaponLight();
    EXPECT_TRUE(ms.binds.empty());
}

}  // namespace
