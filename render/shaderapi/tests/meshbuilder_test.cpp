// The mesh builder over a recording mesh: count tables, index generation by type, colour packing, cursors and the
// scratch target of absent components, and the End sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "meshes/meshdx8.h"
#include "meshes/meshstate.h"
#include "meshes/vertexformat.h"

namespace {

// Locks a block of its own with a chosen format and records what the builder calls.
class RecordingMesh : public CMeshBaseDX8 {
public:
    explicit RecordingMesh(VertexFormat format) : m_Format(format) {}
    // Each lock replaces both buffers, so pointers from an earlier lock are stale. The 64 spare
    // bytes and 8 spare indices are guard space: the fill values 0xAB and 0xEEEE let a test see a
    // write past the requested counts. ComputeVertexDesc points the components into the vertex
    // block according to the format.
    int LockMesh(int v, int i, MeshLockDesc& desc) override {
        calls.push_back("LockMesh");
        m_Vertices.assign(static_cast<size_t>(v) * ComputeVertexSize(m_Format) + 64, 0xAB);
        m_Indices.assign(static_cast<size_t>(i) + 8, 0xEEEE);
        ComputeVertexDesc(m_Vertices.data(), m_Format, desc);
        // A non-zero first vertex shows whether generated indices are offset by it: a quad must
        // come out as 10, 11, 12, 10, 12, 13, not from 0.
        desc.firstVertex = 10;
        desc.indices = m_Indices.data();
        return 0;
    }
    // Only the reported counts are logged. The buffers stay as they are, so a test can still read
    // them after End.
    void UnlockMesh(int v, int i, MeshLockDesc&) override {
        calls.push_back("UnlockMesh " + std::to_string(v) + " " + std::to_string(i));
    }
    void MeshBuilderDone(CMeshBuilder&) override { calls.push_back("MeshBuilderDone"); }
    void Spew(int, int, const MeshLockDesc&) override { calls.push_back("Spew"); }
    void Draw(int first, int count) override {
        calls.push_back("Draw " + std::to_string(first) + " " + std::to_string(count));
    }
    void SetPrimitiveType(int type) override { m_Type = type; }
    int GetPrimitiveType() override { return m_Type; }
    VertexFormat GetVertexFormat() override { return m_Format; }
    void SetVertexFormat(VertexFormat format) override { m_Format = format; }
    int LockMesh(int v, int i) {
        CMeshBuilder b;
        return LockMesh(v, i, b);
    }

    std::vector<std::string> calls;
    std::vector<unsigned char> m_Vertices;
    std::vector<unsigned short> m_Indices;
    VertexFormat m_Format;
    int m_Type = MATERIAL_TRIANGLES;
};

// n counts primitives, except for a polygon, where it counts corners. Strips and loops are sized
// as lists: 3 joined lines need 4 vertices but 2 × 3 = 6 indices, and a 5-corner polygon fans into
// 3 triangles, 9 indices. The result is the index count, but for a polygon it is the vertex count.
TEST(MeshBuilderTest, CountsForPrimitive) {
    struct Case {
        int type, n, vertices, indices, result;
    } cases[] = {
        {MATERIAL_POINTS, 3, 3, 3, 3},
        {MATERIAL_LINES, 3, 6, 6, 6},
        {MATERIAL_TRIANGLES, 2, 6, 6, 6},
        {MATERIAL_TRIANGLE_STRIP, 4, 6, 6, 6},
        {MATERIAL_LINE_STRIP, 3, 4, 6, 6},
        {MATERIAL_LINE_LOOP, 3, 3, 6, 6},
        {MATERIAL_POLYGON, 5, 5, 9, 5},
        {MATERIAL_QUADS, 1, 4, 6, 6},
        // Too few corners for a polygon: no indices rather than a negative count.
        {MATERIAL_POLYGON, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        CMeshBuilder b;
        EXPECT_EQ(b.SetCountsForPrimitive(c.type, c.n), c.result) << c.type;
        EXPECT_EQ(b.MaxVertexCount(), c.vertices) << c.type;
        EXPECT_EQ(b.MaxIndexCount(), c.indices) << c.type;
    }
    // An unknown type leaves the counts.
    CMeshBuilder b;
    b.SetCountsForPrimitive(MATERIAL_QUADS, 2);
    // The 12 is the index count left by the two quads above (2 × 6), beside their 8 vertices.
    EXPECT_EQ(b.SetCountsForPrimitive(99, 5), 12);
    EXPECT_EQ(b.MaxVertexCount(), 8);

    struct IndexCase {
        int type, vertices, indices;
    } indexCases[] = {
        {MATERIAL_QUADS, 4, 6},     {MATERIAL_QUADS, 6, 9},      {MATERIAL_LINE_STRIP, 1, 0},
        {MATERIAL_POLYGON, 2, 0},   {MATERIAL_POLYGON, 5, 9},    {MATERIAL_LINE_LOOP, 4, 8},
        {MATERIAL_TRIANGLES, 7, 7}, {MATERIAL_LINE_STRIP, 0, 0}, {MATERIAL_POLYGON, 0, 0},
    };
    // Here the argument is a vertex count. Quads give 6 indices per 4 vertices without rounding
    // down to whole quads, so 6 vertices give 9; line strips and polygons with too few vertices
    // give 0, not a negative number.
    for (const IndexCase& c : indexCases) {
        EXPECT_EQ(CMeshBuilder::IndexCountForPrimitive(c.type, c.vertices), c.indices) << c.type << " " << c.vertices;
    }
}

TEST(MeshBuilderTest, EndGeneratesTheIndicesOfTheType) {
    struct Case {
        int type;
        int vertices;
        std::vector<unsigned short> indices;
    } cases[] = {
        {MATERIAL_QUADS, 4, {10, 11, 12, 10, 12, 13}},
        {MATERIAL_POLYGON, 4, {10, 11, 12, 10, 12, 13}},
        {MATERIAL_LINE_STRIP, 3, {10, 11, 11, 12}},
        {MATERIAL_LINE_LOOP, 3, {12, 10, 10, 11, 11, 12}},
        {MATERIAL_TRIANGLES, 3, {10, 11, 12}},
        {MATERIAL_TRIANGLE_STRIP, 4, {10, 11, 12, 13}},
        // Points: no indices are written, and the index count is the vertex count.
        {MATERIAL_POINTS, 3, {}},
    };
    for (const Case& c : cases) {
        RecordingMesh mesh(VERTEX_POSITION);
        CMeshBuilder b;
        b.Begin(&mesh, MATERIAL_TRIANGLES, c.vertices, 8);
        b.SetPrimitiveType(c.type);
        b.SetGenerateIndices(true);
        // Counts the vertices as written without storing any data; End generates its indices from
        // that count.
        b.SkipVertices(c.vertices);
        b.End();
        std::vector<unsigned short> expected = c.indices;
        // Padding with the fill value makes the comparison cover the whole 16-entry buffer, so one
        // index too many fails as well. For points all 16 entries must be untouched.
        expected.resize(mesh.m_Indices.size(), 0xEEEE);
        EXPECT_EQ(mesh.m_Indices, expected) << c.type;
        const int reported = c.type == MATERIAL_POINTS ? c.vertices : static_cast<int>(c.indices.size());
        // The unlock is the last call because End without arguments neither spews nor draws.
        EXPECT_EQ(mesh.calls.back(), "UnlockMesh " + std::to_string(c.vertices) + " " + std::to_string(reported));
        // End lets go of the mesh and clears the counts, which lets one builder begin again.
        EXPECT_EQ(b.Mesh(), nullptr);
        EXPECT_EQ(b.MaxVertexCount(), 0);
    }
}

TEST(MeshBuilderTest, EndSequence) {
    RecordingMesh mesh(VERTEX_POSITION);
    CMeshBuilder b;
    b.Begin(&mesh, MATERIAL_TRIANGLES, 4, 4);
    // The first argument asks for the spew, the second for the draw. The spew comes while the mesh
    // is still locked, the draw only after the unlock.
    b.End(true, true);
    // No vertex written: no MeshBuilderDone, still unlocked with 0, spewed and drawn.
    EXPECT_EQ(mesh.calls, (std::vector<std::string>{"LockMesh", "Spew", "UnlockMesh 0 0", "Draw -1 0"}));

    mesh.calls.clear();
    b.Begin(&mesh, MATERIAL_TRIANGLES, 4, 4);
    // Advancing the cursor is enough to count a vertex, even with no component written.
    b.NextVertex();
    b.Index(10);
    b.End();
    EXPECT_EQ(mesh.calls, (std::vector<std::string>{"LockMesh", "MeshBuilderDone", "UnlockMesh 1 1"}));
}

TEST(MeshBuilderTest, CursorsFollowTheStrides) {
    RecordingMesh mesh(VERTEX_POSITION | VERTEX_COLOR);  // 16-byte vertices, no normal
    CMeshBuilder b;
    b.Begin(&mesh, MATERIAL_TRIANGLES, 8, 0);
    // Seeking moves the cursor alone. The vertex count is a high-water mark raised by NextVertex:
    // from 3 it goes to 4, and stepping from 1 to 2 later leaves it at 4.
    b.SeekVertex(3);
    EXPECT_EQ(b.VertexCount(), 0);
    b.NextVertex();
    EXPECT_EQ(b.VertexCount(), 4);
    EXPECT_EQ(b.CurrentVertex(), 4);
    b.SeekVertex(1);
    b.NextVertex();
    EXPECT_EQ(b.VertexCount(), 4);
    b.Position3f(1.0f, 2.0f, 3.0f);
    b.Color4ub(1, 2, 3, 4);
    // An absent component has stride 0 and writes to the scratch area, never into the block.
    b.Normal3f(7.0f, 8.0f, 9.0f);
    float n[3];
    // Read before TexCoord2f, since that set is absent too and also goes to the scratch area.
    std::memcpy(n, MeshState().scratch, sizeof n);
    EXPECT_EQ(n[1], 8.0f);
    b.TexCoord2f(3, 5.0f, 6.0f);
    const unsigned char* v2 = mesh.m_Vertices.data() + 2 * 16;
    float p[3];
    std::memcpy(p, v2, sizeof p);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(v2[12], 3);  // blue first
    EXPECT_EQ(v2[15], 4);
    // The 64 guard bytes behind the 8 vertices must still hold the fill.
    for (size_t i = 8 * 16; i < mesh.m_Vertices.size(); ++i) ASSERT_EQ(mesh.m_Vertices[i], 0xAB) << i;
    // From vertex 2 the cursor moves to 5, past the old mark of 4, so the count rises with it.
    b.SkipVertices(3);
    EXPECT_EQ(b.VertexCount(), 5);
    b.ResetCursors();
    EXPECT_EQ(b.CurrentVertex(), 0);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b.position), mesh.m_Vertices.data());
    b.End();
}

TEST(MeshBuilderTest, PackColor4fBytes) {
    RecordingMesh mesh(VERTEX_POSITION | VERTEX_COLOR);
    CMeshBuilder b;
    b.Begin(&mesh, MATERIAL_TRIANGLES, 1, 0);
    // Taken after Begin, because the lock reallocates the block. The colour follows the 12 bytes
    // of position.
    const unsigned char* c = mesh.m_Vertices.data() + 12;
    struct Case {
        float rgba[4];
        unsigned char bgra[4];
    } cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, {0x00, 0x80, 0xFF, 0xFF}},
        // 0.5 × 255 = 127.5 rounds to the even 128; 1.5/255 × 255 = 1.5 rounds to 2, 2.5/255 to 2.
        {{1.5f / 255.0f, 2.5f / 255.0f, 0.25f, 0.75f}, {64, 2, 2, 191}},
        // Values outside 0..1 are saturated (the low byte would wrap: 1.002 → 0, 1.2 → 50, -0.01 → 253).
        {{1.002f, 1.2f, -0.01f, NAN}, {0, 255, 255, 0}},
    };
    for (const Case& k : cases) {
        // The cursor never advances, so each case overwrites the same four bytes.
        b.PackColor4f(k.rgba);
        EXPECT_EQ(std::vector<unsigned char>(c, c + 4), std::vector<unsigned char>(k.bgra, k.bgra + 4));
    }
    EXPECT_EQ(b.CurrentVertex(), 0);
    b.End();
}

}  // namespace
