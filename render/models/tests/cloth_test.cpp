// Cloth: the grid a strip starts as, its first Euler steps (by hand and against an Eigen step over the same springs),
// the interval of one update, the extension it settles at, the 400-quad cap of a draw and the references it holds.
// Drawing goes through a recording fake of the material system (the material system itself is not built yet).
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "cloth.h"
#include "fakes/allocation_hook.h"
#include "fakes/eigen_cloth.h"
#include "fakes/fake_materialsystem.h"

namespace {

// A dynamic mesh that keeps the positions and texture coordinates written into it and counts its draws.
class QuadMesh : public NullRenderMesh {
public:
    std::vector<float> positions, texCoords;
    int vertices = 0, draws = 0, primitive = -1;
    int LockMesh(int count, int, MeshLockDesc& desc) override {
        std::memset(&desc, 0, sizeof desc);
        positions.assign(size_t(count) * 3, 0.0f);
        texCoords.assign(size_t(count) * 2, 0.0f);
        m_Scratch.assign(size_t(count) * 4 + 64, 0.0f);
        desc.position = positions.data();
        desc.positionStride = 12;
        desc.texCoord[0] = texCoords.data();
        desc.texCoordStride[0] = 8;
        desc.normal = m_Scratch.data();
        desc.color = reinterpret_cast<unsigned char*>(m_Scratch.data());
        for (int i = 1; i < 4; ++i) desc.texCoord[i] = m_Scratch.data();
        return 0;
    }
    void UnlockMesh(int count, int, MeshLockDesc&) override { vertices = count; }
    void SetPrimitiveType(int type) override { primitive = type; }
    void Draw(int, int) override { ++draws; }

private:
    std::vector<float> m_Scratch;
};

class DrawingMaterialSystem : public FakeMaterialSystem {
public:
    QuadMesh mesh;
    std::vector<IMaterial*> binds;
    IRenderMesh* GetDynamicMesh(bool, IRenderMesh*, IRenderMesh*, IMaterial*) override { return &mesh; }
    void Bind(IMaterial* material, void*) override { binds.push_back(material); }
};

std::vector<Vector> TopRow(int columns, float z = 100.0f) {
    std::vector<Vector> row;
    for (int c = 0; c < columns; ++c) row.push_back(Vector(10.0f * float(c), 5.0f, z));
    return row;
}

const int kAttachments[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(ClothUpdate, EveryUpdateIsFortyStepsOfAHundredthAndTheRemainder) {
    std::vector<float> steps;
    float end = 0.0f;
    EXPECT_EQ(ForEachClothStep([&](float dt) { steps.push_back(dt); }, &end), 41);
    EXPECT_EQ(std::bit_cast<uint32_t>(end), 0x3ECCCCCCu);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(steps[size_t(i)], 0.01f) << i;
    EXPECT_GT(steps[40], 0.0f);
    EXPECT_LT(steps[40], 1e-6f);

    // A clock shared by every update would stop advancing at 262144 (0.01 is below half its spacing there), after
    // about 651,000 updates; each update counts from 0 instead, so a million of them all run 41 steps.
    long total = 0;
    for (int update = 0; update < 1000000; ++update) {
        total += ForEachClothStep([](float) {});
    }
    EXPECT_EQ(total, 41L * 1000000);
}

TEST(ClothSolver, AStripStartsHangingStraightDownWithItsTopRowPinned) {
    const std::vector<Vector> top = TopRow(3);
    ClothSolver solver(3, 4, 20.0f, top.data());
    ASSERT_EQ(solver.ParticleCount(), 12);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            const ClothParticle& p = solver.Particles()[c + r * 3];
            EXPECT_FLOAT_EQ(p.position.x, top[size_t(c)].x);
            EXPECT_FLOAT_EQ(p.position.z, 100.0f - 20.0f * float(r));
            EXPECT_EQ(p.inverseMass, r == 0 ? 0.0f : 2.0f);
        }
    }
    // Horizontal neighbours row by row, then vertical neighbours column by column.
    const CUtlVector<ClothSpring>& springs = solver.Springs();
    ASSERT_EQ(springs.Count(), 4 * 2 + 3 * 3);
    EXPECT_EQ(springs[0].i, 0);
    EXPECT_EQ(springs[0].j, 1);
    EXPECT_FLOAT_EQ(springs[0].restLength, 10.0f);
    EXPECT_EQ(springs[8].i, 0);
    EXPECT_EQ(springs[8].j, 3);
    EXPECT_FLOAT_EQ(springs[8].restLength, 20.0f);
    EXPECT_EQ(springs[8].kind, 1);
}

TEST(ClothSolver, TheFirstStepsFromRestAndAWholeUpdateAgreeWithAnEigenStep) {
    const std::vector<Vector> top = TopRow(3);
    ClothSolver solver(3, 4, 20.0f, top.data());
    EigenCloth peer(solver);

    // Step 1: Euler moves by the old velocity (0), the free particles gain 0.01 × 2 × −4.
    solver.Step(0.01f);
    for (int n = 0; n < 12; ++n) {
        const ClothParticle& p = solver.Particles()[n];
        EXPECT_FLOAT_EQ(p.position.z, 100.0f - 20.0f * float(n / 3)) << n;
        EXPECT_FLOAT_EQ(p.velocity.z, n < 3 ? 0.0f : -0.08f) << n;
    }
    // Step 2 moves them by 0.01 × −0.08.
    solver.Step(0.01f);
    for (int n = 3; n < 12; ++n) {
        EXPECT_NEAR(solver.Particles()[n].position.z, 100.0f - 20.0f * float(n / 3) - 0.0008f, 1e-5f) << n;
    }
    for (int n = 0; n < 3; ++n) EXPECT_EQ(solver.Particles()[n].position.z, 100.0f);

    ForEachClothStep([&](float dt) { solver.Step(dt); });
    peer.Step(0.01f);
    peer.Step(0.01f);
    ForEachClothStep([&](float dt) { peer.Step(dt); });
    for (int n = 0; n < 12; ++n) {
        const ClothParticle& p = solver.Particles()[n];
        EXPECT_NEAR(p.position.x, peer.p(0, n), 1e-4f) << n;
        EXPECT_NEAR(p.position.y, peer.p(1, n), 1e-4f) << n;
        EXPECT_NEAR(p.position.z, peer.p(2, n), 1e-4f) << n;
        EXPECT_NEAR(p.velocity.z, peer.v(2, n), 1e-4f) << n;
    }
}

TEST(ClothSolver, EachVerticalSpringSettlesStretchedByTheWeightBelowIt) {
    // Hung at z 0, where single precision resolves the last small moves best.
    const std::vector<Vector> top = TopRow(2, 0.0f);
    FakeMaterial material("cloth");
    ClothAttachment cloth(2, 4, 20.0f, kAttachments, &material);
    for (int update = 0; update < 2000; ++update) cloth.Update(top.data());
    const ClothParticle* p = cloth.Solver()->Particles();
    const float expected[3] = {12.0f / 5.6f, 8.0f / 5.6f, 4.0f / 5.6f};
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 3; ++r) {
            const float length = p[c + r * 2].position.z - p[c + (r + 1) * 2].position.z;
            EXPECT_NEAR(length - 20.0f, expected[r], 2e-4f) << c << " " << r;
            EXPECT_FLOAT_EQ(p[c + (r + 1) * 2].position.x, top[size_t(c)].x);
        }
    }
    cloth.Release();
}

TEST(ClothAttachment, AnUpdateMakesTheSolverOnceFollowsTheAttachmentsAndLetsTheRestFall) {
    FakeMaterial material("cloth");
    ClothAttachment cloth(3, 4, 20.0f, kAttachments, &material);
    EXPECT_EQ(cloth.Solver(), nullptr);
    EXPECT_EQ(cloth.IsCreated(), 0);
    std::vector<Vector> top = TopRow(3);
    EXPECT_EQ(cloth.Update(top.data()), 41);
    ASSERT_NE(cloth.Solver(), nullptr);
    EXPECT_EQ(material.refs(), 1);
    const ClothParticle* p = cloth.Solver()->Particles();
    for (int n = 3; n < 12; ++n) EXPECT_LT(p[n].position.z, 100.0f - 20.0f * float(n / 3)) << n;

    // The top row goes wherever the attachments are; the solver and the reference are not made again.
    const ClothSolver* solver = cloth.Solver();
    for (Vector& v : top) v.x += 50.0f;
    cloth.Update(top.data());
    EXPECT_EQ(cloth.Solver(), solver);
    EXPECT_EQ(material.refs(), 1);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(cloth.Solver()->Particles()[c].position.x, top[size_t(c)].x);

    cloth.Release();
    EXPECT_EQ(cloth.Solver(), nullptr);
    EXPECT_EQ(material.refs(), 0);
    cloth.Release();
    EXPECT_EQ(material.refs(), 0);

    // Without a material nothing is simulated.
    ClothAttachment bare(3, 4, 20.0f, kAttachments, nullptr);
    EXPECT_EQ(bare.Update(top.data()), 0);
    EXPECT_EQ(bare.Solver(), nullptr);
}

TEST(ClothAttachment, CoincidentAttachmentsLeaveTheClothFinite) {
    FakeMaterial material("cloth");
    ClothAttachment cloth(2, 3, 20.0f, kAttachments, &material);
    const std::vector<Vector> top(2, Vector(1.0f, 2.0f, 3.0f));
    for (int update = 0; update < 10; ++update) cloth.Update(top.data());
    for (int n = 0; n < 6; ++n) {
        const ClothParticle& p = cloth.Solver()->Particles()[n];
        EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z)) << n;
    }
}

TEST(ClothAttachment, UpdatesAfterTheFirstAllocateNothing) {
    FakeMaterial material("cloth");
    ClothAttachment cloth(10, 21, 20.0f, kAttachments, &material);
    const std::vector<Vector> top = TopRow(10);
    cloth.Update(top.data());
    const int springCapacity = cloth.Solver()->Springs().NumAllocated();
    g_Allocations = 0;
    g_CountAllocations = true;
    for (int update = 0; update < 20; ++update) cloth.Update(top.data());
    g_CountAllocations = false;
    EXPECT_EQ(g_Allocations.load(), 0);
    EXPECT_EQ(cloth.Solver()->Springs().NumAllocated(), springCapacity);
}

TEST(ClothDraw, OneMeshOfAtMostFourHundredQuadsWithTheFirstClothsMaterial) {
    DrawingMaterialSystem ms;
    FakeMaterial first("first"), second("second");
    ClothAttachment bare(3, 4, 20.0f, kAttachments, nullptr);
    ClothAttachment small(3, 4, 20.0f, kAttachments, &first);
    ClothAttachment big(10, 50, 20.0f, kAttachments, &second);  // 9 × 49 = 441 cells
    ClothAttachment* cloths[] = {&bare, &small, &big};
    EXPECT_EQ(DrawClothQuads(&ms, cloths, 3), 0);  // no solver yet: nothing bound or drawn
    EXPECT_TRUE(ms.binds.empty());
    EXPECT_EQ(ms.mesh.draws, 0);

    const std::vector<Vector> top = TopRow(10);
    bare.Update(top.data());
    small.Update(top.data());
    big.Update(top.data());
    ClothAttachment* bigOnly[] = {&big};
    EXPECT_EQ(DrawClothQuads(&ms, bigOnly, 1), 400);
    EXPECT_EQ(ms.mesh.vertices, 1600);
    EXPECT_EQ(ms.mesh.primitive, MATERIAL_TRIANGLES);  // the quads' generated triangle list
    EXPECT_EQ(ms.mesh.draws, 1);

    ms.binds.clear();
    EXPECT_EQ(DrawClothQuads(&ms, cloths, 3), 400);
    ASSERT_EQ(ms.binds.size(), 1u);
    EXPECT_EQ(ms.binds[0], &first);
    EXPECT_EQ(ms.mesh.draws, 2);
    // The small cloth's six quads come first: cell (c, r) has the corners (c, r), (c + 1, r), (c + 1, r + 1),
    // (c, r + 1) of the current positions with texture coordinates c / 2, r / 3.
    const ClothParticle* p = small.Solver()->Particles();
    const int cell[4][2] = {{1, 2}, {2, 2}, {2, 3}, {1, 3}};  // the quad of cell (1, 2) is the sixth
    for (int k = 0; k < 4; ++k) {
        const int v = 5 * 4 + k;
        const ClothParticle& at = p[cell[k][0] + cell[k][1] * 3];
        EXPECT_FLOAT_EQ(ms.mesh.positions[size_t(v) * 3 + 0], at.position.x) << k;
        EXPECT_FLOAT_EQ(ms.mesh.positions[size_t(v) * 3 + 2], at.position.z) << k;
        EXPECT_FLOAT_EQ(ms.mesh.texCoords[size_t(v) * 2 + 0], float(cell[k][0]) / 2.0f) << k;
        EXPECT_FLOAT_EQ(ms.mesh.texCoords[size_t(v) * 2 + 1], float(cell[k][1]) / 3.0f) << k;
    }
    // The big cloth's first quad follows them.
    EXPECT_FLOAT_EQ(ms.mesh.positions[size_t(6 * 4) * 3 + 0], big.Solver()->Particles()[0].position.x);
    small.Release();
    big.Release();
}

}  // namespace
