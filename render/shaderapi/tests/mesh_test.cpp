// Vertex formats, the index generators, static and dynamic meshes and the mesh manager on the layer's core: layouts,
// the standard formats, draws that reach the device with the right base vertex, range and primitive count, the
// binding cache, overrides and the device-lost path.
#include <gtest/gtest.h>

#include <cstring>

#include "fakes/mesh_host.h"
#include "meshes/meshstate.h"
#include "meshes/vertexformat.h"
#include "platform/debugout.h"

namespace {

using Args = std::vector<uint32_t>;

// The mesh tests count in strides of 16 bytes because of this format: a position takes 12 bytes
// and the size is rounded up to 16.
constexpr VertexFormat kPositionOnly = VERTEX_POSITION;

TEST(VertexFormatTest, LayoutSizesAndOffsets) {
    const int two[] = {2, 2};
    struct Case {
        VertexFormat format;
        int size;
    } cases[] = {
        {ComputeVertexFormat(VERTEX_POSITION | VERTEX_NORMAL, 1, two, 0, 0), 32},
        {VERTEX_POSITION | VERTEX_COLOR, 16},
        {VERTEX_POSITION, 16},
        {ComputeVertexFormat(VERTEX_POSITION | VERTEX_COLOR, 2, two, 0, 0), 32},
        // A bone index without bone weights lays out nothing.
        {VERTEX_POSITION | VERTEX_BONE_INDEX, 16},
        // Bit 0x40 and 0x100 lay out nothing.
        {VERTEX_POSITION | 0x40 | VERTEX_FORMAT_VERTEX_SHADER, 16},
        {0, 0},
    };
    // Sizes are the sum of the parts rounded up to a multiple of 16. Position and normal with one
    // two-float set give 12 + 12 + 8 = 32, and position with colour gives 12 + 4 = 16.
    for (const Case& c : cases) EXPECT_EQ(ComputeVertexSize(c.format), c.size) << std::hex << c.format;

    // Layout order: position, weights, bone index, normal, colour, specular, sets, tangents, user data.
    alignas(16) unsigned char block[256];
    MeshLockDesc d{};
    const int sizes[] = {2, 3};
    // The sets get different sizes, 2 and 3 floats, so that swapped sets or a fixed set size would
    // shift the offsets checked below.
    const VertexFormat all = ComputeVertexFormat(0x3F | VERTEX_BONE_INDEX, 2, sizes, 2, 1);
    ComputeVertexDesc(block, all, d);
    auto offset = [&](const void* p) { return static_cast<const unsigned char*>(p) - block; };
    EXPECT_EQ(offset(d.position), 0);
    EXPECT_EQ(offset(d.boneWeight), 12);
    EXPECT_EQ(offset(d.boneIndex), 20);
    EXPECT_EQ(offset(d.normal), 24);
    EXPECT_EQ(offset(d.color), 36);
    EXPECT_EQ(offset(d.specular), 40);
    EXPECT_EQ(offset(d.texCoord[0]), 44);
    EXPECT_EQ(offset(d.texCoord[1]), 52);
    EXPECT_EQ(offset(d.tangentS), 64);
    EXPECT_EQ(offset(d.tangentT), 76);
    EXPECT_EQ(offset(d.userData), 88);
    // The user data is one float at 88, so the parts end at 92 and the stride is rounded up to 96.
    EXPECT_EQ(d.vertexSize, 96);
    EXPECT_EQ(d.positionStride, 96);
    EXPECT_EQ(d.boneWeightCount, 2);
    // Absent sets aim at the scratch area with stride 0.
    EXPECT_EQ(d.texCoordStride[2], 0);
    // Callers may write a part the format lacks without testing for it: the pointer stays valid,
    // and the zero stride keeps it on the same spot.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(d.texCoord[2]), MeshState().scratch);
    EXPECT_EQ(LockedBlockStart(d), block);

    // Describing nothing gives a refused lock the same shape: size 0, no indices and the scratch
    // area for the vertex parts. LockedBlockStart then answers null, which tells it apart from a
    // real block.
    DescribeNothing(d);
    EXPECT_EQ(d.vertexSize, 0);
    EXPECT_EQ(d.indices, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(d.position), MeshState().scratch);
    EXPECT_EQ(LockedBlockStart(d), nullptr);
}

TEST(VertexFormatTest, ComputeVertexFormatAndUsage) {
    const int sizes[] = {2, 3};
    // This spells out the packing: flags in the low bits, bone weights from bit 9, user data from
    // bit 12, the number of sets from bit 15, then three bits per set size from bit 18.
    EXPECT_EQ(ComputeVertexFormat(0x7, 2, sizes, 1, 0), 0x7u | 1u << 9 | 2u << 15 | 2u << 18 | 3u << 21);
    // Without a size array the three sets fall back to two floats.
    EXPECT_EQ(ComputeVertexFormat(0x1, 2, nullptr, 0, 3), 0x1u | 3u << 12 | 2u << 15 | 2u << 18 | 2u << 21);

    // Every standard format is its own usage.
    for (VertexFormat f : {0x490005u, 0x88003u, 0x49000Fu, 0x88487u, 0x124A000Fu, 0x124A0207u, 0x134A0007u, 0x2498035u,
                           0x249803Fu, 0x124A0033u}) {
        EXPECT_EQ(ComputeVertexUsage(f), f) << std::hex << f;
    }
    // The usage is a standard format that holds what was asked for, so it may carry more. Position
    // and normal alone come back with one two-float set added: 0x3 + (1 << 15) + (2 << 18) =
    // 0x88003.
    EXPECT_EQ(ComputeVertexUsage(0x3), 0x88003u);
    // Bit 0x100 takes no part in the match and is carried over into the result.
    EXPECT_EQ(ComputeVertexUsage(0x103), 0x88103u);
    // A third texture-coordinate float in set 2 needs format 6.
    EXPECT_EQ(ComputeVertexUsage(ComputeVertexFormat(0x7, 3, std::vector<int>{2, 2, 3}.data(), 0, 0)), 0x134A0007u);

    // Five bone weights fit nothing: the format itself, with at most three warnings in the library's life.
    DropMessageCapture drops;
    // Five equal calls must return the format unchanged while the messages stop after three. As
    // that limit spans the library's life, the count holds only if nothing earlier in the process
    // has used up a warning.
    const VertexFormat five = ComputeVertexFormat(0x1, 0, nullptr, 5, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ComputeVertexUsage(five), five);
    ASSERT_EQ(drops.Messages().size(), 3u);
    EXPECT_EQ(drops.Messages()[0], "Encountered a non-standard vertex format (1 5 0)\n");
}

TEST(VertexFormatTest, PrintVertexFormat) {
    char text[256];
    const int sizes[] = {2, 3};
    // The text is compared whole, so separators count: flags and counts end in a bar, the set
    // sizes follow one another without one, and a newline closes the line.
    PrintVertexFormat(ComputeVertexFormat(VERTEX_POSITION | VERTEX_COLOR | VERTEX_FORMAT_VERTEX_SHADER, 2, sizes, 1, 0),
                      text, sizeof text);
    EXPECT_STREQ(text,
                 "VERTEX_POSITION|VERTEX_COLOR|VERTEX_FORMAT_VERTEX_SHADER|VERTEX_BONEWEIGHT(1)|"
                 "VERTEX_NUM_TEXCOORDS(2)|VERTEX_TEXCOORD_SIZE(0,2)VERTEX_TEXCOORD_SIZE(1,3)\n");
}

TEST(IndexGeneratorTest, Table) {
    struct Case {
        // The generators share this signature: the output, the number of indices (not of
        // primitives) and the first vertex number.
        void (*generate)(unsigned short*, int, int);
        int count;
        int first;
        // Holds just the indices that must be written; the test pads it with the filler value.
        std::vector<unsigned short> expected;
    } cases[] = {
        {GenerateSequentialIndices, 3, 7, {7, 8, 9}},
        // 13 indices make two quads.
        {GenerateQuadIndices, 13, 0, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
        {GeneratePolygonIndices, 9, 2, {2, 3, 4, 2, 4, 5, 2, 5, 6}},
        {GenerateLineStripIndices, 6, 1, {1, 2, 2, 3, 3, 4}},
        {GenerateLineLoopIndices, 8, 10, {13, 10, 10, 11, 11, 12, 12, 13}},
        // A loop of no segment writes nothing (not even a closing segment).
        {GenerateLineLoopIndices, 1, 10, {}},
        {GenerateLineLoopIndices, 0, 10, {}},
    };
    for (const Case& c : cases) {
        // The filler shows a write past the end. For 13 quad indices 13 / 6 = 2 quads make 12
        // indices, so slot 12 must still hold 0xEEEE.
        std::vector<unsigned short> out(16, 0xEEEE);
        c.generate(out.data(), c.count, c.first);
        std::vector<unsigned short> expected = c.expected;
        expected.resize(16, 0xEEEE);
        EXPECT_EQ(out, expected) << "count " << c.count;
    }
}

// Fixture for the draw tests. It gives the material the format of the plain test meshes, since a
// mesh refuses to draw with a material whose format lacks parts of its own. Fill writes the
// vertices, and LastDraw reads back what reached the device.
class MeshDrawTest : public MeshTest {
protected:
    void SetUp() override {
        MeshTest::SetUp();
        // Tests that draw a mesh with more than a position must widen this first, or the draw is
        // dropped with a message.
        m_Material.m_nFormat = static_cast<int>(kPositionOnly);
    }
    // Writes n vertices at x = first .. first + n - 1 through a builder.
    static void Fill(CMeshBuilder& builder, int n, float first = 0.0f) {
        // Only positions are written, and the builder ends up behind the last vertex, so a second
        // Fill within the same lock would append.
        for (int i = 0; i < n; ++i) {
            builder.Position3f(first + static_cast<float>(i), 0.0f, 0.0f);
            builder.NextVertex();
        }
    }
    // Arguments of the newest indexed draw in the call record, in Direct3D 9 order: type, base
    // vertex, lowest index, vertex count, start index, primitive count. With no draw recorded the
    // list is empty, so a comparison fails instead of reading past the end.
    Args LastDraw() {
        auto draws = Find("DrawIndexedPrimitive");
        return draws.empty() ? Args{} : draws.back()->args;
    }
};

TEST_F(MeshDrawTest, StaticMeshDrawsItsRangesAndTheCacheSkipsRepeats) {
    IRenderMesh* mesh = Manager().CreateStaticMesh(kPositionOnly, false);
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
    Fill(builder, 4);
    // Indices written by hand count from the start of the buffer, so the first vertex of the lock
    // has to be added.
    for (unsigned short i : {0, 1, 2, 0, 2, 3}) builder.Index(static_cast<unsigned short>(i + builder.firstVertex));
    builder.End();
    EXPECT_EQ(mesh->NumVertices(), 4);
    EXPECT_EQ(mesh->NumIndices(), 6);
    // One lock for the vertices and one for the indices.
    EXPECT_EQ(m_Host.stats[MESH_STAT_NUM_BUFFER_LOCK], 2);

    mesh->Draw();
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2}));
    EXPECT_EQ(Find("DrawIndexedPrimitive")[0]->result, S_OK);
    EXPECT_EQ(Calls("SetStreamSource"), 2u);  // stream 1 (none) and stream 0
    EXPECT_EQ(Calls("SetIndices"), 1u);
    mesh->Draw(3, 3);
    // Draw takes a first index and an index count: starting at 3, three indices make one triangle.
    // The vertex range still covers the whole mesh.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 0, 4, 3, 1}));
    // The empty middle range must not reach the device, so this list adds two draws to the two
    // made before.
    const MeshIndexRange ranges[] = {{0, 3}, {0, 0}, {3, 3}};
    mesh->DrawPrimitiveList(ranges, 3);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 4u);
    EXPECT_EQ(Calls("SetStreamSource"), 2u);
    EXPECT_EQ(Calls("SetIndices"), 1u);
    EXPECT_EQ(m_Host.stats[MESH_STAT_NUM_PRIMITIVES], 2 + 1 + 1 + 1);
    // Four device draws but three here: the list counts as one call, while the primitives above
    // are summed per range.
    EXPECT_EQ(m_Host.stats[MESH_STAT_NUM_INDEX_PRIMITIVE_CALLS], 3);
    EXPECT_EQ(m_Host.stats[MESH_STAT_DYNAMIC_STATE], 2);
    // After the frame's discard the bindings are sent again.
    Manager().DiscardVertexBuffers();
    mesh->Draw();
    EXPECT_EQ(Calls("SetStreamSource"), 4u);
    EXPECT_EQ(Calls("SetIndices"), 2u);
    Manager().DestroyStaticMesh(mesh);
}

TEST_F(MeshDrawTest, PrimitiveTypesReachTheDeviceAsTheirLists) {
    // A builder begun for a type the device has no primitive of draws the list its generated indices form.
    struct Case {
        // Type given to the builder; the device type below may differ, because quads, polygons and
        // line strips or loops are turned into lists by their indices.
        int type;
        int vertices;
        uint32_t d3dType;
        // Follows from the vertex count. Six vertices make 4 strip or polygon triangles, 5 strip
        // segments or 6 loop segments, and eight vertices make two quads of two triangles.
        uint32_t primitives;
    } cases[] = {
        {MATERIAL_LINES, 6, D3DPT_LINELIST, 3},
        {MATERIAL_TRIANGLE_STRIP, 6, D3DPT_TRIANGLESTRIP, 4},
        {MATERIAL_QUADS, 8, D3DPT_TRIANGLELIST, 4},
        {MATERIAL_POLYGON, 6, D3DPT_TRIANGLELIST, 4},
        {MATERIAL_LINE_STRIP, 6, D3DPT_LINELIST, 5},
        {MATERIAL_LINE_LOOP, 6, D3DPT_LINELIST, 6},
    };
    for (const Case& c : cases) {
        // Starting from an empty record ensures that LastDraw cannot pick up the draw of the
        // previous case.
        d3d9layer::CallRecord().Clear();
        IRenderMesh* mesh = Manager().CreateStaticMesh(kPositionOnly, false);
        CMeshBuilder builder;
        builder.Begin(mesh, c.type, c.vertices, CMeshBuilder::IndexCountForPrimitive(c.type, c.vertices));
        Fill(builder, c.vertices);
        builder.SetGenerateIndices(true);
        // The first argument of End asks for a text dump, the second for a draw right after the
        // unlock.
        builder.End(false, true);
        EXPECT_EQ(LastDraw(), (Args{c.d3dType, 0, 0, uint32_t(c.vertices), 0, c.primitives})) << c.type;
        Manager().DestroyStaticMesh(mesh);
    }
    // A mesh set to quads itself has no device type: nothing is drawn.
    d3d9layer::CallRecord().Clear();
    IRenderMesh* quads = Manager().CreateStaticMesh(kPositionOnly, false);
    {
        CMeshBuilder builder;
        builder.Begin(quads, MATERIAL_TRIANGLES, 4, 6);
        Fill(builder, 4);
        builder.SetPrimitiveType(MATERIAL_QUADS);
        builder.SetGenerateIndices(true);
        // Here the type is set on the mesh as well, after Begin. Setting it on the builder alone
        // changes just the index pattern, and the draw would go out as a triangle list.
        quads->SetPrimitiveType(MATERIAL_QUADS);
        builder.End(false, true);
    }
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
    Manager().DestroyStaticMesh(quads);
    // Points draw without indices, the range count as the primitive count.
    d3d9layer::CallRecord().Clear();
    IRenderMesh* points = Manager().CreateStaticMesh(kPositionOnly, false);
    CMeshBuilder builder;
    builder.Begin(points, MATERIAL_POINTS, 5, 5);
    // Five indices were asked for, but points get none, so a caller must not write through this
    // pointer.
    EXPECT_EQ(builder.indices, nullptr);
    Fill(builder, 5);
    builder.End();
    points->Draw(0, 5);
    ASSERT_EQ(Find("DrawPrimitive").size(), 1u);
    EXPECT_EQ(Find("DrawPrimitive")[0]->args, (Args{D3DPT_POINTLIST, 0, 5}));
    EXPECT_EQ(Calls("IndexBuffer::Lock"), 0u);
    Manager().DestroyStaticMesh(points);
}

TEST_F(MeshDrawTest, DynamicMeshAppendsAndDrawsTheWrittenRange) {
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    EXPECT_EQ(mesh, &Manager().DynamicMesh());
    CMeshBuilder builder;
    // One batch of two locks, drawn once.
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    Fill(builder, 3);
    builder.SetGenerateIndices(true);
    // Ending without a draw leaves the batch open, so the next Begin appends to it.
    builder.End();
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    EXPECT_EQ(builder.firstVertex, 3);
    Fill(builder, 3);
    builder.SetGenerateIndices(true);
    builder.End(false, true);
    // One draw covers both locks: 3 + 3 vertices and 3 + 3 indices, thus two triangles from index
    // 0.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2}));

    // The next lock starts a new batch behind the first one.
    builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
    EXPECT_EQ(builder.firstVertex, 6);
    Fill(builder, 4);
    builder.SetGenerateIndices(true);
    // The mesh stays a triangle list while the builder lays out the quad pattern 0 1 2 0 2 3,
    // whose six indices stay within the four vertices.
    builder.SetPrimitiveType(MATERIAL_QUADS);
    builder.End(false, true);
    // The indices are absolute in the shared buffer, so the base vertex stays 0 and the batch
    // shows up as lowest index 6 and start index 6.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 6, 4, 6, 2}));
    EXPECT_EQ(Find("DrawIndexedPrimitive").back()->result, S_OK);
    // A part of the batch.
    mesh->Draw(3, 3);
    // The first index counts from the start of the batch: 6 + 3 = 9.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 6, 4, 9, 1}));

    // One shared vertex buffer per vertex size.
    EXPECT_EQ(Manager().FindOrCreateVertexBuffer(VERTEX_POSITION | VERTEX_COLOR), mesh->GetVertexBuffer());
    // Position with colour shares the buffer because it also takes 16 bytes; position with normal
    // is 24 bytes, rounded up to 32, and needs another one.
    EXPECT_NE(Manager().FindOrCreateVertexBuffer(VERTEX_POSITION | VERTEX_NORMAL), mesh->GetVertexBuffer());

    // After the frame's discard the next lock rewinds both buffers.
    Manager().DiscardVertexBuffers();
    d3d9layer::CallRecord().Clear();
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    EXPECT_EQ(builder.firstVertex, 0);
    Fill(builder, 3);
    builder.SetGenerateIndices(true);
    builder.End();
    // The third recorded argument holds the lock flags. Locks that keep the contents, as in the
    // modify test, pass 0x800 alone; the rewinding lock adds 0x2000.
    EXPECT_EQ(Find("VertexBuffer::Lock")[0]->args[2], 0x2800u);
    EXPECT_EQ(Find("IndexBuffer::Lock")[0]->args[2], 0x2800u);
    // Nothing written: nothing drawn.
    mesh->Draw();
    // The draw just made closes the pending batch. Left open, it would be picked up by the next
    // Begin, and End would draw its three vertices.
    d3d9layer::CallRecord().Clear();
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    builder.End(false, true);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

TEST_F(MeshDrawTest, IndexOverrideDrawsFromTheFirstVertexAsBase) {
    // A static mesh holds the indices (0-based); the vertices go to the dynamic buffer.
    IRenderMesh* indexMesh = Manager().CreateStaticMesh(kPositionOnly, false);
    CMeshBuilder builder;
    builder.Begin(indexMesh, MATERIAL_TRIANGLES, 0, 6);
    for (unsigned short i : {0, 1, 2, 0, 2, 3}) builder.Index(i);
    builder.End();

    IRenderMesh* first = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    // These five vertices move the dynamic buffer on, so the batch with the override starts at
    // vertex 5 and its base vertex can be told from 0.
    builder.Begin(first, MATERIAL_TRIANGLES, 5, 3);
    Fill(builder, 5);
    builder.SetGenerateIndices(true);
    builder.End(false, true);

    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, true, nullptr, indexMesh);
    EXPECT_EQ(mesh, &Manager().DynamicMesh());  // an override turns buffering off
    builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
    EXPECT_EQ(builder.firstVertex, 0);  // relative to the batch's first vertex
    // The indices belong to the override mesh, so the lock hands out no index memory even though
    // six were asked for.
    EXPECT_EQ(builder.indices, nullptr);
    Fill(builder, 4);
    builder.End(false, true);
    // Base vertex 5 moves the 0-based indices 0 to 3 onto vertices 5 to 8. With buffer-absolute
    // indices the override could not be reused at another position.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 5, 0, 4, 0, 2}));
    EXPECT_EQ(Find("DrawIndexedPrimitive").back()->result, S_OK);
    EXPECT_EQ(Find("SetIndices").back()->args[0], d3d9layer::ObjectSerial(indexMesh->GetIndexBuffer()->Buffer()));
    Manager().DestroyStaticMesh(indexMesh);
}

TEST_F(MeshDrawTest, ColourStreamAndModifyingAStaticMesh) {
    IRenderMesh* colors = Manager().CreateStaticMesh(VERTEX_COLOR, false);
    IRenderMesh* mesh = Manager().CreateStaticMesh(kPositionOnly, false);
    CMeshBuilder builder;
    // Nothing is written here; the lock alone gives the mesh a vertex buffer that can be bound as
    // the colour stream.
    builder.Begin(colors, MATERIAL_TRIANGLES, 4, 0);
    builder.End();
    builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
    Fill(builder, 4);
    builder.SetPrimitiveType(MATERIAL_QUADS);
    builder.SetGenerateIndices(true);
    builder.End();
    mesh->SetColorMesh(colors);
    EXPECT_TRUE(mesh->HasColorMesh());
    d3d9layer::CallRecord().Clear();
    mesh->Draw();
    auto streams = Find("SetStreamSource");
    ASSERT_EQ(streams.size(), 2u);
    // Stream 1 is bound before stream 0. The last argument is the stride: a 4-byte colour is
    // rounded up to 16 as well.
    EXPECT_EQ(streams[0]->args,
              (Args{1, static_cast<uint32_t>(d3d9layer::ObjectSerial(colors->GetVertexBuffer()->Buffer())), 0, 16}));
    mesh->Draw();
    EXPECT_EQ(Calls("SetStreamSource"), 2u);

    // Modifying vertices 1-2 and indices 3-5 locks those ranges and moves nothing.
    d3d9layer::CallRecord().Clear();
    MeshLockDesc desc;
    mesh->ModifyBegin(1, 2, 3, 3, desc);
    EXPECT_EQ(desc.firstVertex, 1);
    ASSERT_NE(desc.indices, nullptr);
    // The pointers start at the locked range, so this writes vertex 1, and the next line writes
    // index 3 of the mesh.
    desc.position[0] = 9.0f;
    desc.indices[0] = 1;
    mesh->ModifyEnd();
    // Offset and size in bytes: vertex 1 * 16 = 16 and 2 * 16 = 32. For the 16-bit indices both
    // are 3 * 2 = 6.
    EXPECT_EQ(Find("VertexBuffer::Lock")[0]->args, (Args{16, 32, 0x800}));
    EXPECT_EQ(Find("IndexBuffer::Lock")[0]->args, (Args{6, 6, 0x800}));
    EXPECT_EQ(mesh->GetVertexBuffer()->Position(), 4);
    EXPECT_EQ(mesh->GetIndexBuffer()->Position(), 6);
    Manager().DestroyStaticMesh(mesh);
    Manager().DestroyStaticMesh(colors);
}

TEST_F(MeshDrawTest, SelectionModeCopiesTheIndexOverrideIntoTheTempMesh) {
    IRenderMesh* indexMesh = Manager().CreateStaticMesh(kPositionOnly, false);
    CMeshBuilder builder;
    builder.Begin(indexMesh, MATERIAL_TRIANGLES, 0, 3);
    // The reversed order tells copied indices from generated ones, which would be 0 1 2.
    for (unsigned short i : {2, 1, 0}) builder.Index(i);
    builder.End();
    m_Host.selection = true;
    m_Host.projection[10] = -0.1f;  // an orthographic depth of -z / 10
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, true, nullptr, indexMesh);
    ASSERT_EQ(mesh, &Manager().TempMesh());
    // The copy is made when the mesh is taken, before Begin, which is why the builder below asks
    // for no indices.
    EXPECT_EQ(Manager().TempMesh().Indices(), (std::vector<uint16_t>{2, 1, 0}));
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 0);
    builder.Position3f(0.0f, 0.5f, -2.0f);
    builder.NextVertex();
    builder.Position3f(0.5f, -0.5f, -2.0f);
    builder.NextVertex();
    builder.Position3f(-0.5f, -0.5f, -2.0f);
    builder.NextVertex();
    builder.End(false, true);
    ASSERT_EQ(m_Host.hits.size(), 1u);
    // The three vertices lie at z = -2, and -2 * -0.1 = 0.2.
    EXPECT_FLOAT_EQ(m_Host.hits[0].minZ, 0.2f);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
    // The draw empties the temp mesh, so indices copied for one draw do not leak into the next.
    EXPECT_EQ(mesh->NumIndices(), 0);
    m_Host.selection = false;
    Manager().DestroyStaticMesh(indexMesh);
}

TEST_F(MeshDrawTest, VertexOverrideDrawsTheWholeStaticBuffer) {
    IRenderMesh* vertexMesh = Manager().CreateStaticMesh(kPositionOnly, false);
    CMeshBuilder builder;
    builder.Begin(vertexMesh, MATERIAL_TRIANGLES, 6, 0);
    Fill(builder, 6);
    builder.End();
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, false, vertexMesh, nullptr);
    EXPECT_EQ(mesh->GetVertexBuffer(), vertexMesh->GetVertexBuffer());
    builder.Begin(mesh, MATERIAL_TRIANGLES, 0, 3);
    for (unsigned short i : {3, 4, 5}) builder.Index(i);
    builder.End(false, true);
    // The vertex count is that of the whole override buffer, 6, although the indices touch just
    // vertices 3 to 5.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 0, 6, 0, 1}));
    EXPECT_EQ(Find("DrawIndexedPrimitive").back()->result, S_OK);
    // Taking the mesh again without the override puts the shared buffer back.
    mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    EXPECT_NE(mesh->GetVertexBuffer(), vertexMesh->GetVertexBuffer());
    Manager().DestroyStaticMesh(vertexMesh);
}

TEST_F(MeshDrawTest, MaterialWithoutTheMeshFormatDrawsNothing) {
    DropMessageCapture drops;
    // The mesh has a normal that the fixture's material does not ask for, which is what stops the
    // draw.
    IRenderMesh* mesh = Manager().CreateStaticMesh(kPositionOnly | VERTEX_NORMAL, false);
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    Fill(builder, 3);
    builder.SetGenerateIndices(true);
    builder.End(false, true);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
    ASSERT_FALSE(drops.Messages().empty());
    EXPECT_EQ(drops.Messages().back(),
              "Material fake is being applied to a model, you need $model=1 in the .vmt file!\n");
    // The vertex-shader bit is not compared.
    m_Material.m_nFormat = static_cast<int>(kPositionOnly | VERTEX_NORMAL | VERTEX_FORMAT_VERTEX_SHADER);
    // The refused draw has left the mesh as it was, so it can be drawn without filling it again.
    mesh->Draw();
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
    Manager().DestroyStaticMesh(mesh);
}

TEST_F(MeshDrawTest, DeactivatedDeviceLocksNothingAndDrawsNothing) {
    IRenderMesh* mesh = Manager().CreateStaticMesh(kPositionOnly, false);
    m_Host.deactivated = true;
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    EXPECT_EQ(builder.indices, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(builder.position), MeshState().scratch);
    // With stride 0 NextVertex stays in place, so a Fill of any length overwrites the same scratch
    // bytes instead of running past them.
    EXPECT_EQ(builder.positionStride, 0);
    Fill(builder, 3);  // lands on the scratch area
    builder.End(false, true);
    // Creating a static mesh makes no device buffer by itself, and a lock on a deactivated device
    // does not make one either.
    EXPECT_EQ(Calls("CreateVertexBuffer"), 0u);
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
    m_Host.deactivated = false;
    // Drawing skipped by the material system leaves the mesh untouched.
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    Fill(builder, 3);
    builder.SetGenerateIndices(true);
    builder.End();
    m_Host.drawingSkipped = true;
    mesh->Draw();
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
    m_Host.drawingSkipped = false;
    mesh->Draw();
    EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
    Manager().DestroyStaticMesh(mesh);
}

TEST_F(MeshDrawTest, OversizedLocksAreReported) {
    SpewErrorCapture errors;
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    MeshLockDesc desc;
    mesh->LockMesh(40000, 0, desc);
    // A refused lock is still paired with an unlock, here with nothing written.
    mesh->UnlockMesh(0, 0, desc);
    ASSERT_EQ(errors.Errors().size(), 1u);
    EXPECT_EQ(errors.Errors()[0],
              "Too many verts for a dynamic vertex buffer (40000>32768) Tell a programmer to up VERTEX_BUFFER_SIZE.\n");
    EXPECT_EQ(desc.positionStride, 0);
    // A static mesh above what a buffer can count is refused with its own message (not cut to 16 bits).
    IRenderMesh* huge = Manager().CreateStaticMesh(kPositionOnly, false);
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464 and pass as a much too small buffer.
    huge->LockMesh(70000, 3, desc);
    huge->UnlockMesh(0, 0, desc);
    ASSERT_EQ(errors.Errors().size(), 2u);
    EXPECT_EQ(errors.Errors()[1], "Static mesh of 70000 vertices refused: a vertex buffer holds at most 65535.\n");
    Manager().DestroyStaticMesh(huge);
}

// Runs inside End, after the vertices are written and while they can still be changed. Position3f
// does not advance the builder, so the current vertex is still 0 afterwards.
void RecordingCallback(CMeshBuilder& builder, IMaterialVariable** params, IShaderAPI*) {
    // Rewound to the first locked vertex: writes here land on vertex 0 of the lock.
    builder.Position3f(42.0f, 0.0f, 0.0f);
    EXPECT_NE(params, nullptr);
    EXPECT_EQ(builder.CurrentVertex(), 0);
}

TEST_F(MeshDrawTest, MeshBuilderCallbackSeesTheRewoundBuilder) {
    m_Host.callback = RecordingCallback;
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    // Taken before Fill, because the builder's own pointer moves on with NextVertex.
    float* first = builder.position;
    // Starts at x = 1, so finding 42 in vertex 0 proves that the callback wrote after the fill.
    Fill(builder, 3, 1.0f);
    builder.SetGenerateIndices(true);
    builder.End();
    EXPECT_EQ(first[0], 42.0f);
    // A material with a callback gets a mesh kept in memory.
    IRenderMesh* inMemory = Manager().CreateStaticMeshForMaterial(&m_Material, false);
    EXPECT_NE(dynamic_cast<CTempMeshDX8*>(inMemory), nullptr);
    Manager().DestroyStaticMesh(inMemory);
    m_Host.callback = nullptr;
    IRenderMesh* plain = Manager().CreateStaticMeshForMaterial(&m_Material, false);
    EXPECT_NE(dynamic_cast<CMeshDX8*>(plain), nullptr);
    Manager().DestroyStaticMesh(plain);
    // A negative format also asks for memory.
    IRenderMesh* negative = Manager().CreateStaticMesh(0x80000001u, false);
    EXPECT_NE(dynamic_cast<CTempMeshDX8*>(negative), nullptr);
    Manager().DestroyStaticMesh(negative);
}

TEST_F(MeshDrawTest, ReleaseAndRestoreRemakeTheSharedBuffers) {
    IRenderMesh* mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    ASSERT_NE(mesh->GetVertexBuffer(), nullptr);
    Manager().ReleaseBuffers();
    EXPECT_EQ(mesh->GetVertexBuffer(), nullptr);
    EXPECT_EQ(Manager().DynamicIndexBuffer(), nullptr);
    // Nothing has been drawn in this test, so these two stream calls do not come from a draw.
    EXPECT_EQ(Find("SetStreamSource").size(), 2u);
    Manager().RestoreBuffers();
    // The mesh has to be taken again after a restore, since this is where it picks up the new
    // shared buffer.
    mesh = Manager().GetDynamicMesh(&m_Material, false, nullptr, nullptr);
    ASSERT_NE(mesh->GetVertexBuffer(), nullptr);
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
    Fill(builder, 3);
    builder.SetGenerateIndices(true);
    builder.End(false, true);
    // The new buffers start empty, so the batch begins at vertex 0 and index 0.
    EXPECT_EQ(LastDraw(), (Args{D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1}));
}

TEST_F(MeshDrawTest, SpewDumpsVerticesAndIndices) {
    // Static because the sink is a lambda without captures and can reach just static or global
    // objects. It is cleared first, as it outlives a single run of the test.
    static std::string text;
    text.clear();
    plat::SetDebugSink([](const char* t) { text += t; });
    IRenderMesh* mesh = Manager().CreateStaticMesh(kPositionOnly | VERTEX_COLOR, false);
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 1, 1);
    builder.Position3f(1.0f, 2.0f, 3.0f);
    builder.Color4ub(10, 20, 30, 40);
    builder.NextVertex();
    builder.SetGenerateIndices(true);
    // Dump without a draw, so a single vertex and index are enough here.
    builder.End(true, false);
    // The sink is taken out before the checks, so later debug output does not end up in the text.
    plat::SetDebugSink(nullptr);
    // Format 5 is position (1) with colour (4). The colour is listed in the order blue, green,
    // red, alpha, so the input 10, 20, 30, 40 reads b 30, g 20, r 10, a 40.
    EXPECT_EQ(text,
              "\nVerts: (Vertex Format 5)\nVERTEX_POSITION|VERTEX_COLOR|\n"
              "[   0] P     1.00     2.00     3.00 C b  30 g  20 r  10 a  40 \n"
              "\nIndices: 1\n0 \n");
    Manager().DestroyStaticMesh(mesh);
}

}  // namespace
