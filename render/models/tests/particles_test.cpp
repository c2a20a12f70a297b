// The particle batch drawn into the recording fake of the material system: the 800-particle cap, the alpha cut and
// colour bytes, the 2-D extents, the corner turn and the billboard turn checked against Eigen (with its degenerate
// directions), the materials, deep copies, and no allocation per steady batch.
#include "models/particles.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "fakes/allocation_hook.h"
#include "fakes/fake_materialsystem.h"
#include "mathlib/mathlib.h"
#include "studioengine.h"

namespace {

constexpr const char* kMaterial = "particle/spark";

// White, opaque, unrotated and at scale 1, so the quad is exactly as large as the material's
// texture and a test changes only what it examines.
Particle_t Plain(float x, float y, float z) {
    Particle_t p{};
    p.position = Vector(x, y, z);
    p.colour = Vector(1, 1, 1);
    p.alpha = 1.0f;
    p.anglesA = QAngle(0, 0, 0);
    p.anglesB = QAngle(0, 0, 0);
    p.scaleX = p.scaleY = p.size = 1.0f;
    return p;
}

// The same corners computed with Eigen: angles (pitch, yaw, roll) as Rz(yaw) Ry(pitch) Rx(roll); B after A; outside
// the 2-D mode the turn about d × n by the angle between them, d towards the view vector, n 55° above the horizontal.
std::array<Eigen::Vector3f, 4> EigenCorners(const Particle_t& p, float width, float height, const Vector* view) {
    const auto rotation = [](const QAngle& a) {
        const float k = float(M_PI / 180.0);
        return (Eigen::AngleAxisf(a.y * k, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(a.x * k, Eigen::Vector3f::UnitY()) *
                Eigen::AngleAxisf(a.z * k, Eigen::Vector3f::UnitX()))
            .toRotationMatrix();
    };
    // Eigen multiplies column vectors, so the rightmost factor acts first: A, then B, and the view
    // turn below is put in front of both.
    Eigen::Matrix3f t = rotation(p.anglesB) * rotation(p.anglesA);
    const Eigen::Vector3f pos(p.position.x, p.position.y, p.position.z);
    if (view != nullptr) {
        // 0.9599311 radians is 55°, which makes n about (0, -0.574, 0.819).
        const Eigen::Vector3f n(0.0f, -std::cos(0.9599311f), std::sin(0.9599311f));
        const Eigen::Vector3f d = (Eigen::Vector3f(view->x, view->y, view->z) - pos).normalized();
        // Turning about d × n by the angle between them carries d onto n. The axis has no length
        // when the two are parallel, so this reference holds only for other directions; the
        // parallel ones have their own test.
        t = Eigen::AngleAxisf(std::acos(d.dot(n)), d.cross(n).normalized()).toRotationMatrix() * t;
    }
    const float w = width * p.scaleX * p.size, h = height * p.scaleY * p.size;
    std::array<Eigen::Vector3f, 4> out;
    // The order matters because corners are compared index by index with the batch's vertices:
    // both corners at -w/2 first, then the two at +w/2 from high y to low.
    const float local[4][2] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
    for (int i = 0; i < 4; ++i) out[size_t(i)] = pos + t * Eigen::Vector3f(local[i][0], local[i][1], 0.0f);
    return out;
}

class ParticlesTest : public ::testing::Test {
protected:
    // The material has to exist before Material() dereferences it, hence the look-up before the
    // size is set. At 16 × 16 texels, a plain particle reaches 8 units to each side.
    void SetUp() override {
        ASSERT_EQ(TheStudioEngine().Init(nullptr), 1);
        ms().AddMaterialFile(kMaterial);
        ms().FindMaterial(kMaterial, nullptr, true);
        Material().textureWidth = 16;
        Material().textureHeight = 16;
    }
    FakeMaterialSystem& ms() { return m_Services.ms; }
    FakeMaterial& Material() { return *ms().Material(kMaterial); }
    const FakeDynamicMesh& Mesh() { return ms().dynamicMesh; }
    // Assembles the stored b, g, r, a bytes into 0xAARRGGBB by shifting, so the result does not
    // depend on the byte order of the machine.
    uint32_t ColourWord(int i) {
        const unsigned char* c = &ms().dynamicMesh.colors[size_t(i) * 4];  // b, g, r, a
        return (uint32_t(c[3]) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
    }
    // One whole frame in the order the batch expects. StartDraw empties the batch, so the same one
    // can be flushed repeatedly without old particles returning.
    void Flush(CParticleEffectBinding& batch, const std::vector<Particle_t>& particles) {
        batch.StartDraw(&Material());
        for (const Particle_t& p : particles) batch.AddParticle(p);
        batch.EndAddParticle();
        batch.FlushDraw();
    }

    FakeStudioServices m_Services;
};

TEST_F(ParticlesTest, ABatchHoldsAtMost800Particles) {
    CParticleEffectBinding batch;
    // The 801st particle is dropped without an error. The 800 kept give 800 × 4 = 3200 vertices in
    // a single draw.
    Flush(batch, std::vector<Particle_t>(801, Plain(0, 0, 0)));
    EXPECT_EQ(batch.GetParticleCount(), 800);
    EXPECT_EQ(Mesh().vertexCount, 3200);
    ASSERT_EQ(Mesh().draws.size(), 1u);
    EXPECT_EQ(Mesh().draws[0].primitive, MATERIAL_TRIANGLES);  // the quads' generated triangle list
    // StartDraw empties the batch.
    batch.StartDraw();
    EXPECT_EQ(batch.GetParticleCount(), 0);
}

TEST_F(ParticlesTest, FaintParticlesAreSkippedAndColoursPackAt254Point9) {
    Particle_t faint = Plain(0, 0, 0);
    faint.alpha = 0.0005f;
    Particle_t shown = Plain(1, 2, 3);
    // 0.5 × 254.9 = 127.45 gives 0x7F, and 1 × 254.9 rounds up to 0xFF where cutting off would
    // give 0xFE. With alpha 1 the word is 0xFF7F00FF.
    shown.colour = Vector(0.5f, 0.0f, 1.0f);
    CParticleEffectBinding batch;
    // A faint particle on either side shows that skipped ones leave no gap: vertex 0 already
    // belongs to the shown particle, whose z is 3.
    Flush(batch, {faint, shown, faint});
    ASSERT_EQ(Mesh().vertexCount, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ColourWord(i), 0xFF7F00FFu);
    EXPECT_EQ(Mesh().Position(0)[2], 3.0f);
}

TEST_F(ParticlesTest, InTheTwoDimensionalModeAQuadCoversTheMaterialsSizeAroundItsPosition) {
    CParticleEffectBinding batch;
    Flush(batch, {Plain(100, 50, 7)});
    ASSERT_EQ(Mesh().vertexCount, 4);
    const std::array<float, 3> corners[4] = {{92, 42, 7}, {92, 58, 7}, {108, 58, 7}, {108, 42, 7}};
    // v runs against y: the corners with the lower y have v = 1.
    const std::array<float, 2> uv[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Mesh().Position(i), corners[i]) << i;
        EXPECT_EQ((std::array<float, 2>{Mesh().texCoords[size_t(i) * 2], Mesh().texCoords[size_t(i) * 2 + 1]}), uv[i]);
    }
    // Whole texels of the material, times scale and size.
    Material().textureWidth = 10;
    Particle_t p = Plain(0, 0, 0);
    p.scaleX = 1.5f;
    p.scaleY = 0.5f;
    p.size = 2.0f;
    Flush(batch, {p});
    // The width is 10 × 1.5 × 2 = 30 and the height 16 × 0.5 × 2 = 16, so the corners lie at ±15
    // and ±8. The reused batch has to pick up the changed texture width.
    EXPECT_EQ(Mesh().Position(0), (std::array<float, 3>{-15, -8, 0}));
    EXPECT_EQ(Mesh().Position(2), (std::array<float, 3>{15, 8, 0}));
}

TEST_F(ParticlesTest, CornersAgreeWithEigenInTheTwoDimensionalModeAndFacingTheView) {
    // The fixed seed gives the same particles on every run with a given library, so a failure can
    // be repeated.
    std::mt19937 rng(45);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f), place(-500.0f, 500.0f), scale(0.25f, 3.0f);
    std::vector<Particle_t> particles;
    for (int i = 0; i < 200; ++i) {
        Particle_t p = Plain(place(rng), place(rng), place(rng));
        p.anglesA = QAngle(angle(rng), angle(rng), angle(rng));
        // Even particles have no second rotation and test the first alone; odd ones also test the
        // order in which the two are combined.
        p.anglesB = i % 2 ? QAngle(angle(rng), angle(rng), angle(rng)) : QAngle(0, 0, 0);
        p.scaleX = scale(rng);
        p.scaleY = scale(rng);
        p.size = scale(rng);
        particles.push_back(p);
    }
    // The eye lies outside the ±500 cube of positions, so no particle can sit on it and leave the
    // direction without a length.
    const Vector eye(30.0f, -900.0f, 1200.0f);
    TheStudioEngine().SetViewVector(&eye);
    struct Mode {
        int twoD;
        const Vector* view;  // the turn the corners get
    };
    // The eye stays set in both modes. The first expects no turn all the same, which shows that
    // the 2-D mode alone switches it off.
    for (const Mode mode : {Mode{1, nullptr}, Mode{0, &eye}}) {
        SCOPED_TRACE(mode.twoD);
        TheStudioEngine().Set2DMode(mode.twoD);
        CParticleEffectBinding batch;
        Flush(batch, particles);
        ASSERT_EQ(Mesh().vertexCount, 4 * int(particles.size()));
        for (size_t i = 0; i < particles.size(); ++i) {
            const auto expected = EigenCorners(particles[i], 16, 16, mode.view);
            for (int k = 0; k < 4; ++k) {
                const auto got = Mesh().Position(int(i) * 4 + k);
                for (int c = 0; c < 3; ++c) {
                    // Positions reach several hundred units and the two sides round differently
                    // along the way, so the comparison allows a small absolute error instead of
                    // asking for equal floats.
                    ASSERT_NEAR(got[size_t(c)], expected[size_t(k)][c], 2e-3f) << "particle " << i << " corner " << k;
                }
            }
        }
    }
    // Without a view vector there is no turn even outside the 2-D mode.
    TheStudioEngine().SetViewVector(nullptr);
    CParticleEffectBinding batch;
    // The 2-D mode is still 0 from the last pass of the loop, so it is the missing view vector
    // that prevents the turn.
    Flush(batch, {Plain(100, 50, 7)});
    EXPECT_EQ(Mesh().Position(0), (std::array<float, 3>{92, 42, 7}));
}

TEST_F(ParticlesTest, ADirectionAlongTheFacingOneLeavesTheQuadUnturned) {
    // The turn is only attempted outside the 2-D mode, so this is needed to reach the degenerate
    // directions at all.
    TheStudioEngine().Set2DMode(0);
    const float c = std::cos(0.9599311f), s = std::sin(0.9599311f);
    // The view straight along the facing direction, straight against it, and on the particle itself.
    for (const Vector view : {Vector(0, -c * 100, s * 100), Vector(0, c * 100, -s * 100), Vector(0, 0, 0)}) {
        TheStudioEngine().SetViewVector(&view);
        CParticleEffectBinding batch;
        Flush(batch, {Plain(0, 0, 0)});
        ASSERT_EQ(Mesh().vertexCount, 4);
        for (int i = 0; i < 4; ++i) {
            // Normalising a zero-length axis or direction can divide by zero, and a NaN would
            // spread to every corner.
            for (float v : Mesh().Position(i)) EXPECT_TRUE(std::isfinite(v));
        }
        // Corner 2 must keep its half width of 16 / 2 = 8. The absolute value accepts either sign
        // of x.
        EXPECT_NEAR(std::fabs(Mesh().Position(2)[0]), 8.0f, 1e-3f);
    }
    // The vector was passed by address from a loop variable that no longer exists, so the engine
    // must not be left with it.
    TheStudioEngine().SetViewVector(nullptr);
}

TEST_F(ParticlesTest, MaterialsFallBackAndStay) {
    CParticleEffectBinding batch;
    // A new batch has no material to keep, so the call without an argument looks up the fallback.
    batch.StartDraw();
    EXPECT_EQ(ms().findMaterialNames.back(), "debug/debugunlitvertexcolor");
    EXPECT_EQ(ms().binds.back(), batch.GetMaterial());
    batch.StartDraw(kMaterial);
    EXPECT_EQ(batch.GetMaterial(), &Material());
    batch.StartDraw();  // keeps the material
    EXPECT_EQ(ms().binds.back(), &Material());
    // The cast selects the overload that takes a name, since StartDraw also accepts a material
    // pointer. A null name drops the current material, unlike the call without an argument, which
    // keeps it.
    batch.StartDraw(static_cast<const char*>(nullptr));  // none: the fallback again
    EXPECT_EQ(ms().findMaterialNames.back(), "debug/debugunlitvertexcolor");
    EXPECT_EQ(Material().refs(), 0);  // no reference is taken
}

TEST_F(ParticlesTest, TheBatchIsARenderableThatDrawsOnlyOnFlush) {
    CParticleEffectBinding batch;
    batch.SetRenderOrigin(Vector(1, 2, 3));
    IClientRenderable& renderable = batch;
    // DrawModel through the interface reports 0 and, as the last check shows, records no draw.
    EXPECT_EQ(renderable.DrawModel(1), 0);
    EXPECT_EQ(renderable.GetModel(), nullptr);
    EXPECT_EQ(renderable.GetDrawCycle(), 0.0f);
    EXPECT_FALSE(renderable.SetupBones(nullptr, 0, 0, 0));
    EXPECT_FALSE(renderable.IsSetupLighting());
    EXPECT_EQ(renderable.GetRenderOrigin().y, 2.0f);
    EXPECT_TRUE(Mesh().draws.empty());
}

TEST_F(ParticlesTest, CopiesOwnTheirParticles) {
    CParticleEffectBinding a;
    a.StartDraw(&Material());
    a.AddParticle(Plain(1, 0, 0));
    a.AddParticle(Plain(2, 0, 0));
    CParticleEffectBinding b(a);
    CParticleEffectBinding c;
    // This particle must vanish in the assignment below: c then holds 2 particles, not 3.
    c.AddParticle(Plain(9, 9, 9));
    c = a;
    // The source is emptied before the copies are counted, so storage shared with it would show.
    // Adding to c afterwards tests the same between the copies.
    a.Release();
    EXPECT_EQ(a.GetParticleCount(), 0);
    EXPECT_EQ(b.GetParticleCount(), 2);
    EXPECT_EQ(c.GetParticleCount(), 2);
    c.AddParticle(Plain(3, 0, 0));
    EXPECT_EQ(b.GetParticleCount(), 2);
    c.FlushDraw();
    ASSERT_EQ(Mesh().vertexCount, 12);
    EXPECT_EQ(Mesh().Position(0)[0], 1.0f - 8.0f);  // in the order added
    // Vertex 8 is the first corner of the third particle, two quads of four vertices having gone
    // before: 3 - 8 = -5.
    EXPECT_EQ(Mesh().Position(8)[0], 3.0f - 8.0f);
}

TEST_F(ParticlesTest, ASteadyBatchAllocatesNothing) {
    // A view vector with the 2-D mode off makes the measured frames include the billboard turn.
    const Vector eye(0.0f, -500.0f, 800.0f);
    TheStudioEngine().SetViewVector(&eye);
    TheStudioEngine().Set2DMode(0);
    std::vector<Particle_t> particles(800, Plain(0, 0, 0));
    for (size_t i = 0; i < particles.size(); ++i) particles[i].position.x = float(i);
    CParticleEffectBinding batch;
    Flush(batch, particles);  // the first frame makes the storage
    for (int frame = 0; frame < 3; ++frame) {
        // The fake's own records are emptied before counting starts, so that their growth from
        // frame to frame is not taken for an allocation by the batch.
        ms().binds.clear();
        ms().dynamicMesh.draws.clear();
        g_Allocations = 0;
        g_CountAllocations = true;
        // Without an argument the batch keeps the material from the first flush, so no look-up by
        // name falls inside the counted part.
        batch.StartDraw();
        for (const Particle_t& p : particles) batch.AddParticle(p);
        batch.EndAddParticle();
        batch.FlushDraw();
        // Counting stops before the checks, because the test framework may allocate for itself.
        g_CountAllocations = false;
        EXPECT_EQ(g_Allocations.load(), 0) << "frame " << frame;
        EXPECT_EQ(Mesh().vertexCount, 3200);
    }
    TheStudioEngine().SetViewVector(nullptr);
}

}  // namespace
