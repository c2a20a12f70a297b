// The buffered mesh (successive strips joined with degenerate triangles into one draw) and temp meshes (system
// memory, replayed into the dynamic mesh each pass, or tested for selection hits) on the layer's core.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fakes/mesh_host.h"
#include "meshes/vertexformat.h"

namespace {

using Args = std::vector<uint32_t>;
using Indices = std::vector<unsigned short>;

class BufferedMeshTest : public MeshTest {
protected:
    void SetUp() override {
        MeshTest::SetUp();
        m_Material.m_nFormat = VERTEX_POSITION;
    }
    // One strip of n vertices drawn through the mesh (buffered: joined, not yet drawn).
    static void Strip(IRenderMesh* mesh, int n, int type = MATERIAL_TRIANGLE_STRIP, bool draw = true) {
        CMeshBuilder b;
        b.Begin(mesh, type, n, n);
        for (int i = 0; i < n; ++i) {
            b.Position3f(static_cast<float>(i), 0.0f, 0.0f);
            b.NextVertex();
            b.Index(static_cast<unsigned short>(b.firstVertex + i));
        }
        b.End(false, draw);
    }
    // The first n indices of the shared index buffer.
    Indices SharedIndices(int n) {
        IDirect3DIndexBuffer9* ib = Manager().DynamicIndexBuffer()->Buffer();
        void* data = nullptr;
        EXPECT_EQ(ib->Lock(0, static_cast<UINT>(n) * 2, &data, 0), S_OK);
        Indices out(static_cast<const unsigned short*>(data), static_cast<const unsigned short*>(data) + n);
        ib->Unlock();
        return out;
    }
    Args LastDraw() {
        auto draws = Find("DrawIndexedPrimitive");
        return draws.empty() ? Args{} : draws.back()->args;
    }
};

TEST_F(BufferedMeshTest, TwoStripsBecomeOneDrawWithDegenerateIndices) {
    struct Case {
        int first;
        Indices indices;
    } cases[] = {
        // Even count: the last index once, then the free slot takes the next strip's first index.
        {4, {0, 1, 2, 3, 3, 4, 4, 5, 6, 7}},
        // Odd count: the last index twice, so the second strip keeps its winding.
        {3, {0, 1, 2, 2, 2, 3, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        Manager().DiscardVertexBuffers();
        d3d9layer::CallRecord().Clear();
        IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, true, nullptr, nullptr);
        EXPECT_EQ(mesh, &Manager().BufferedMesh());
        Strip(mesh, c.first);
        Strip(mesh, 4);
        EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
        Manager().Flush();
        ASSERT_EQ(Calls("DrawIndexedPrimitive"), 1u);
        const uint32_t count = static_cast<uint32_t>(c.indices.size());
        EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLESTRIP, 0, 0, static_cast<uint32_t>(c.first) + 4, 0, count - 2}));
        EXPECT_EQ(Find("DrawIndexedPrimitive")[0]->result, S_OK);
        EXPECT_EQ(SharedIndices(static_cast<int>(count)), c.indices);
        // Flushed: a second flush draws nothing.
        Manager().Flush();
        EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
    }
}

TEST_F(BufferedMeshTest, ChangesFlushTheBatchFirst) {
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, true, nullptr, nullptr);
    Strip(mesh, 4);
    Strip(mesh, 4);
    // A triangle list after the strips: the strips are drawn before the type changes.
    Strip(mesh, 3, MATERIAL_TRIANGLES);
    ASSERT_EQ(Calls("DrawIndexedPrimitive"), 1u);
    EXPECT_EQ(LastDraw()[0], static_cast<uint32_t>(D3DPT_TRIANGLESTRIP));
    Manager().Flush();
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 8, 3, 10, 1}));

    // A new vertex format flushes as well.
    Strip(mesh, 3, MATERIAL_TRIANGLES);
    FakeMeshMaterial colored(VERTEX_POSITION | VERTEX_COLOR);
    IRenderMesh* again = Manager().GetDynamicMesh(&colored, true, nullptr, nullptr);
    m_Host.material = &colored;
    EXPECT_EQ(again, mesh);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 3u);
    m_Host.material = &m_Material;

    // Without buffered drawing allowed every draw goes at once.
    d3d9layer::CallRecord().Clear();
    m_Host.bufferedDrawing = false;
    mesh = Manager().GetDynamicMesh(&m_Material, true, nullptr, nullptr);
    Strip(mesh, 4);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
    // Drawing skipped leaves the batch as it is.
    m_Host.drawingSkipped = true;
    Strip(mesh, 4);
    m_Host.drawingSkipped = false;
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
}

TEST_F(BufferedMeshTest, ABatchWithoutRoomIsDrawnAndTheNextStripStartsClean) {
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, true, nullptr, nullptr);
    Strip(mesh, 32000);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
    Strip(mesh, 1000);
    EXPECT_EQ(m_Host.flushes, 1);
    ASSERT_EQ(Calls("DrawIndexedPrimitive"), 1u);
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLESTRIP, 0, 0, 32000, 0, 31998}));
    Manager().Flush();
    // The new batch has no joining indices pointing back into the drawn one.
    ASSERT_EQ(Calls("DrawIndexedPrimitive"), 2u);
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLESTRIP, 0, 0, 1000, 0, 998}));
    EXPECT_EQ(Find("DrawIndexedPrimitive")[1]->result, S_OK);
    EXPECT_EQ(SharedIndices(3), (Indices{0, 1, 2}));
}

TEST_F(BufferedMeshTest, TempMeshKeepsExactlyWhatWasWritten) {
    IRenderMesh* temp = Manager().CreateStaticMesh(VERTEX_POSITION, true);
    MeshLockDesc desc;
    temp->SetPrimitiveType(MATERIAL_TRIANGLES);
    EXPECT_EQ(temp->LockMesh(10, 10, desc), 0);
    EXPECT_EQ(desc.firstVertex, 0);
    temp->UnlockMesh(7, 4, desc);
    EXPECT_EQ(temp->NumVertices(), 7);
    EXPECT_EQ(static_cast<CTempMeshDX8*>(temp)->VertexBytes().size(), 7u * 16u);
    EXPECT_EQ(temp->NumIndices(), 4);
    // The next lock follows the kept data.
    EXPECT_EQ(temp->LockMesh(2, 2, desc), 4);
    EXPECT_EQ(desc.firstVertex, 7);
    temp->UnlockMesh(2, 2, desc);
    EXPECT_EQ(temp->NumVertices(), 9);
    // Points hold no indices.
    temp->SetPrimitiveType(MATERIAL_POINTS);
    temp->LockMesh(1, 5, desc);
    EXPECT_EQ(desc.indices, nullptr);
    temp->UnlockMesh(1, 5, desc);
    EXPECT_EQ(temp->NumIndices(), 6);
    // Editing a held range, and one past it.
    temp->SetPrimitiveType(MATERIAL_TRIANGLES);
    temp->ModifyBegin(2, 3, 1, 2, desc);
    EXPECT_EQ(desc.firstVertex, 2);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(desc.position),
              static_cast<CTempMeshDX8*>(temp)->VertexBytes().data() + 32);
    EXPECT_NE(desc.indices, nullptr);
    temp->ModifyBegin(8, 5, 5, 2, desc);
    EXPECT_EQ(desc.positionStride, 0);
    EXPECT_EQ(desc.indices, nullptr);
    Manager().DestroyStaticMesh(temp);
}

TEST_F(BufferedMeshTest, TempMeshReplaysItsDataThroughTheDynamicMesh) {
    IRenderMesh* temp = Manager().CreateStaticMesh(VERTEX_POSITION, true);
    CMeshBuilder b;
    b.Begin(temp, MATERIAL_TRIANGLES, 4, 6);
    const float xs[] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (float x : xs) {
        b.Position3f(x, 0.5f, 0.25f);
        b.NextVertex();
    }
    b.SetPrimitiveType(MATERIAL_QUADS);
    b.SetGenerateIndices(true);
    b.End();
    // Something already in the dynamic buffers, so the replay lands behind it.
    Strip(Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr), 3, MATERIAL_TRIANGLES);
    d3d9layer::CallRecord().Clear();

    temp->Draw();
    EXPECT_EQ(m_Host.transitions, 1);
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 3, 4, 3, 2}));
    EXPECT_EQ(Find("DrawIndexedPrimitive").back()->result, S_OK);
    // The vertex bytes copied in one block, the indices moved by the first vertex.
    IDirect3DVertexBuffer9* vb = Manager().DynamicMesh().GetVertexBuffer()->Buffer();
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(3 * 16, 4 * 16, &data, 0), S_OK);
    EXPECT_EQ(std::memcmp(data, static_cast<CTempMeshDX8*>(temp)->VertexBytes().data(), 64), 0);
    vb->Unlock();
    EXPECT_EQ(SharedIndices(9), (Indices{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    // A part of it; a static temp mesh keeps its data.
    temp->Draw(3, 3);
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 7, 4, 9, 1}));
    EXPECT_EQ(temp->NumVertices(), 4);
    Manager().DestroyStaticMesh(temp);

    // The shared temp mesh (negative usage) empties itself after the draw.
    FakeMeshMaterial inMemory(VERTEX_POSITION);
    inMemory.m_nUsage = -1;
    IRenderMesh* shared = Manager().GetDynamicMesh(&inMemory, false, nullptr, nullptr);
    EXPECT_EQ(shared, &Manager().TempMesh());
    Strip(shared, 3, MATERIAL_TRIANGLES);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 3u);
    EXPECT_EQ(shared->NumVertices(), 0);
    EXPECT_EQ(shared->NumIndices(), 0);
    // While the device is lost it draws nothing, and still empties.
    Strip(shared, 3, MATERIAL_TRIANGLES, false);
    EXPECT_EQ(shared->NumVertices(), 3);
    m_Host.deactivated = true;
    shared->Draw();
    m_Host.deactivated = false;
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 3u);
    EXPECT_EQ(shared->NumVertices(), 0);
}

class SelectionTest : public BufferedMeshTest {
protected:
    void SetUp() override {
        BufferedMeshTest::SetUp();
        // Right-handed perspective, 90 degrees both ways, near 1, far 100 (row vectors).
        const float n = 1.0f, f = 100.0f;
        const float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, f / (n - f), -1, 0, 0, n * f / (n - f), 0};
        std::memcpy(m_Host.projection, p, sizeof p);
        m_Host.selection = true;
    }
    static float Depth(float z) { return (z * 100.0f / -99.0f + 100.0f / -99.0f) / -z; }
    // Draws triangles (corner positions, then indices) through the shared temp mesh.
    void Triangles(const std::vector<std::array<float, 3>>& corners, const Indices& indices,
                   int type = MATERIAL_TRIANGLES) {
        IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
        ASSERT_EQ(mesh, &Manager().TempMesh());
        CMeshBuilder b;
        b.Begin(mesh, type, static_cast<int>(corners.size()), static_cast<int>(indices.size()));
        for (const auto& c : corners) {
            b.Position3f(c[0], c[1], c[2]);
            b.NextVertex();
        }
        for (unsigned short i : indices) b.Index(i);
        b.End(false, true);
    }
};

TEST_F(SelectionTest, HitDepthsOfKnownTriangles) {
    // Facing the eye at z = -2: one hit at that depth.
    Triangles({{-0.5f, -0.5f, -2}, {0.5f, -0.5f, -2}, {0, 0.5f, -2}}, {0, 1, 2});
    ASSERT_EQ(m_Host.hits.size(), 1u);
    EXPECT_NEAR(m_Host.hits[0].minZ, Depth(-2.0f), 1e-6);
    EXPECT_NEAR(m_Host.hits[0].maxZ, Depth(-2.0f), 1e-6);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);

    // Crossing the near plane: clipped there (depth 0) and reaching z = -3.
    m_Host.hits.clear();
    Triangles({{-0.1f, -0.1f, -0.5f}, {0.1f, -0.1f, -3}, {0, 0.1f, -3}}, {0, 1, 2});
    ASSERT_EQ(m_Host.hits.size(), 1u);
    EXPECT_NEAR(m_Host.hits[0].minZ, 0.0f, 1e-6);
    EXPECT_NEAR(m_Host.hits[0].maxZ, Depth(-3.0f), 1e-5);

    // Partly outside the sides: the depth range of what stays inside.
    m_Host.hits.clear();
    Triangles({{-1, -1, -2}, {200, -1, -60}, {-1, 1, -2}}, {0, 1, 2});
    ASSERT_EQ(m_Host.hits.size(), 1u);
    EXPECT_NEAR(m_Host.hits[0].minZ, Depth(-2.0f), 1e-5);
    EXPECT_LT(m_Host.hits[0].maxZ, Depth(-60.0f));

    // Behind the eye, beyond the far plane, or entirely off to the side: no hit.
    m_Host.hits.clear();
    Triangles({{-0.5f, -0.5f, 2}, {0.5f, -0.5f, 2}, {0, 0.5f, 2}}, {0, 1, 2});
    Triangles({{-0.5f, -0.5f, -200}, {0.5f, -0.5f, -200}, {0, 0.5f, -200}}, {0, 1, 2});
    Triangles({{5, 0, -2}, {6, 0, -2}, {5, 1, -2}}, {0, 1, 2});
    EXPECT_TRUE(m_Host.hits.empty());
}

TEST_F(SelectionTest, CullingStripsAndBadIndices) {
    const std::vector<std::array<float, 3>> quad = {
        {-0.5f, -0.5f, -2}, {0.5f, -0.5f, -2}, {-0.5f, 0.5f, -2}, {0.5f, 0.5f, -4}};
    struct Case {
        int cull;
        Indices indices;
        size_t hits;
    } cases[] = {
        {D3DCULL_CCW, {0, 1, 2}, 1},  // facing the eye
        {D3DCULL_CCW, {0, 2, 1}, 0},  // facing away
        {D3DCULL_CW, {0, 2, 1}, 1},
        {D3DCULL_CW, {0, 1, 2}, 0},
        {D3DCULL_NONE, {0, 2, 1}, 1},
        // An index past the held vertices drops its triangle only.
        {D3DCULL_NONE, {0, 1, 99, 0, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        m_Host.hits.clear();
        m_Host.cullMode = c.cull;
        Triangles(quad, c.indices);
        EXPECT_EQ(m_Host.hits.size(), c.hits) << c.cull;
    }
    // A strip's second triangle is wound the other way: both face the eye.
    m_Host.hits.clear();
    m_Host.cullMode = D3DCULL_CCW;
    Triangles(quad, {0, 1, 2, 3}, MATERIAL_TRIANGLE_STRIP);
    ASSERT_EQ(m_Host.hits.size(), 2u);
    EXPECT_NEAR(m_Host.hits[1].maxZ, Depth(-4.0f), 1e-5);
}

}  // namespace
