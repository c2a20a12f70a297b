// The studio engine's debug drawing against the recording fake of the material system: where 2-D points land on the
// screen, fill versus outline, the textured triangles, the line list, the 3-D lines, frame and box, the ellipse's
// points, the beam's corners, the point batch past its 2048 points, and text through a fake font and through a
// FreeType font of the D3D9-shaped layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "fakes/draw_recorder.h"
#include "layer/layer_device.h"
#include "studioengine.h"
#include "studioservices.h"

namespace {

// Quads and line strips reach the mesh as the lists of their generated indices.
constexpr int kPoints = 0, kLines = 1, kTriangles = 2, kTriangleStrip = 3;

using Draw = DrawRecordingMaterials::DrawRecord;

// gtest makes a new fixture, and so new services, for each test, but the engine is a reference to
// the one TheStudioEngine() hands out. Rectangles and lists set by one test could reach the next,
// which is why SetUp starts the engine and sets the view rect again.
class Draw2DTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test draws
        // through an engine that did not start.
        ASSERT_EQ(engine.Init(nullptr), 1);
        engine.SetViewRect(IRect(0, 0, 800, 600));
        // Recording starts empty here, so Drawn()[0] in a test is the first draw of that test.
        services.ms.ClearDraws();
    }

    IMaterial* Named(const char* name) { return services.ms.Material(name); }
    IMaterial* Wireframe() { return Named("debug/debugwireframevertexcolor"); }
    IMaterial* WireframeAlpha() { return Named("debug/debugwireframevertexcoloralpha"); }
    IMaterial* WireframeFill() { return Named("debug/debugwireframefillvertexcolor"); }
    const std::vector<Draw>& Drawn() { return services.ms.drawn; }

    // Compares the position as written into the mesh, before any matrix. ExpectOnScreen checks
    // where the same vertex ends up once the matrices and viewport of its draw are applied.
    static void ExpectVertex(const DrawRecordingMaterials::Vertex& v, float x, float y, float z) {
        EXPECT_FLOAT_EQ(v.x, x);
        EXPECT_FLOAT_EQ(v.y, y);
        EXPECT_FLOAT_EQ(v.z, z);
    }
    static void ExpectColour(const DrawRecordingMaterials::Vertex& v, int r, int g, int b, int a) {
        EXPECT_EQ(int(v.r), r);
        EXPECT_EQ(int(v.g), g);
        EXPECT_EQ(int(v.b), b);
        EXPECT_EQ(int(v.a), a);
    }
    static void ExpectOnScreen(const Draw& d, const DrawRecordingMaterials::Vertex& v, float x, float y) {
        const auto s = DrawRecordingMaterials::ToScreen(d, v);
        EXPECT_NEAR(s[0], x, 1e-3f);
        EXPECT_NEAR(s[1], y, 1e-3f);
    }
    // A view and projection that a 2-D draw must put back.
    void SetCallerMatrices() {
        // The mode chooses which matrix the following calls change, so it has to be set before
        // each group: 1 for the projection, 0 for the view. The two results differ from each other
        // and from identity, so a swapped or merely reset matrix is noticed later.
        services.ms.MatrixMode(1);
        services.ms.LoadIdentity();
        services.ms.Scale(2.0f, 3.0f, 4.0f);
        services.ms.MatrixMode(0);
        services.ms.LoadIdentity();
        services.ms.Translate(5.0f, 6.0f, 7.0f);
        m_View = services.ms.Matrix(0);
        m_Projection = services.ms.Matrix(1);
    }
    // Needs SetCallerMatrices before the draw, since it compares with the copies saved there. The
    // values must be exactly equal, which a saved and restored matrix meets without rounding.
    void ExpectCallerMatricesBack() {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(services.ms.Matrix(0).m[i][j], m_View.m[i][j]);
                EXPECT_EQ(services.ms.Matrix(1).m[i][j], m_Projection.m[i][j]);
            }
        }
    }

    DrawServices services;
    CStudioEngine& engine = TheStudioEngine();
    matrix4_t m_View, m_Projection;
};

TEST_F(Draw2DTest, PointsLandOnTheirPixelsOfTheViewRect) {
    SetCallerMatrices();
    const ScreenPoint points[] = {
        {0, 0, 9, 10, 20, 30, 40}, {800, 600, 0, 1, 2, 3, 4}, {400, 300, 0, 255, 0, 0, 128}, {13, 57, 0, 0, 0, 255, 255}};
    // The origin moves to the middle of the 800 × 600 view rect and y turns upwards: x − 400 and
    // 300 − y. So (13, 57) becomes (−387, 243), and the projection must bring it back to pixel
    // (13, 57).
    engine.DrawPoints2D(points, 4);
    ASSERT_EQ(Drawn().size(), 1u);
    const Draw& d = Drawn()[0];
    EXPECT_EQ(d.primitive, kPoints);
    EXPECT_EQ(d.material, WireframeAlpha());
    EXPECT_EQ(d.viewport.width, 800);
    EXPECT_EQ(d.viewport.height, 600);
    ASSERT_EQ(d.vertices.size(), 4u);
    ExpectVertex(d.vertices[0], -400.0f, 300.0f, 0.0f);  // z of a 2-D point is not read
    ExpectVertex(d.vertices[1], 400.0f, -300.0f, 0.0f);
    ExpectVertex(d.vertices[2], 0.0f, 0.0f, 0.0f);
    ExpectVertex(d.vertices[3], -387.0f, 243.0f, 0.0f);
    for (int i = 0; i < 4; ++i) {
        ExpectOnScreen(d, d.vertices[size_t(i)], points[i].x, points[i].y);
        // The alpha of a 2-D point is kept, unlike the lines and rectangles of the later tests,
        // which come out with alpha 255.
        ExpectColour(d.vertices[size_t(i)], points[i].r, points[i].g, points[i].b, points[i].a);
    }
    ExpectCallerMatricesBack();

    // Odd sizes map with whole-pixel halves.
    engine.SetViewRect(IRect(0, 0, 801, 601));
    // 801 / 2 and 601 / 2 are cut to 400 and 300, so the corner point lands at (−400, 300) and not
    // at (−400.5, 300.5).
    engine.DrawPoints2D(points, 1);
    ExpectVertex(Drawn().back().vertices[0], -400.0f, 300.0f, 0.0f);
}

TEST_F(Draw2DTest, LinesAndTrianglesMapOverTheDrawRect) {
    // The draw rect gives the halves for the mapping, here 200 and 100, while the view rect from
    // SetUp stays 800 × 600. Corner c at (100, 50) thus becomes (100 − 200, 100 − 50) = (−100,
    // 50).
    engine.SetDrawRect(IRect(0, 0, 400, 200));
    SetCallerMatrices();
    const float a[2] = {0, 0}, b[2] = {400, 200}, c[2] = {100, 50};
    engine.DrawLine2D(a, b, 1, 2, 3);
    engine.DrawTriangle2D(a, b, c, 300, 20, 30);
    ASSERT_EQ(Drawn().size(), 2u);
    const Draw& line = Drawn()[0];
    EXPECT_EQ(line.primitive, kLines);
    EXPECT_EQ(line.material, Wireframe());
    ExpectVertex(line.vertices[0], -200.0f, 100.0f, 0.0f);
    ExpectVertex(line.vertices[1], 200.0f, -100.0f, 0.0f);
    ExpectColour(line.vertices[0], 1, 2, 3, 255);
    // The viewport stays the view rect's size.
    EXPECT_EQ(line.viewport.width, 800);
    const Draw& triangle = Drawn()[1];
    EXPECT_EQ(triangle.primitive, kTriangles);
    EXPECT_EQ(triangle.indexCount, 3);
    ExpectVertex(triangle.vertices[2], -100.0f, 50.0f, 0.0f);
    // A colour value past a byte wraps and is not clamped: 300 & 0xFF = 44.
    ExpectColour(triangle.vertices[2], 300 & 0xFF, 20, 30, 255);
    ExpectCallerMatricesBack();
}

TEST_F(Draw2DTest, FilledRectUsesTheFillMaterialAndTheOutlineTheWireframe) {
    const float pos[2] = {10, 20};
    engine.DrawRect2D(pos, 30, 40, 255, 0, 0, true);
    engine.DrawRect2D(pos, 30, 40, 255, 0, 0, false);
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0].material, WireframeFill());
    EXPECT_EQ(Drawn()[1].material, Wireframe());
    const float corners[4][2] = {{10, 20}, {40, 20}, {40, 60}, {10, 60}};
    // Fill and outline send the same geometry, four corners and six indices for two triangles, so
    // the material alone tells them apart. The far corner is position plus size: (10 + 30, 20 +
    // 40) = (40, 60).
    for (const Draw& d : Drawn()) {
        EXPECT_EQ(d.primitive, kTriangles);
        EXPECT_EQ(d.indexCount, 6);
        ASSERT_EQ(d.vertices.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            ExpectOnScreen(d, d.vertices[size_t(i)], corners[i][0], corners[i][1]);
            ExpectColour(d.vertices[size_t(i)], 255, 0, 0, 255);
        }
    }
}

TEST_F(Draw2DTest, TexturedTrianglesReadNineFloatsPerTriangle) {
    engine.SetDrawRect(IRect(0, 0, 100, 100));
    // The name must be known to the fake before the draw, or the lookup would end at the error
    // material as in the last case of this test.
    services.ms.AddMaterialFile("vesk/water");
    // Each corner takes three floats, of which the third is ignored. The 99s here and the 7s in
    // the texture coordinates would show up in the vertices if the stride or the offset were
    // wrong.
    const float positions[18] = {0, 0, 99, 100, 0, 99, 0, 100, 99, 10, 10, 0, 20, 10, 0, 10, 20, 0};
    const float texcoords[18] = {0, 0, 7, 1, 0, 7, 0, 1, 7, 0.25f, 0.5f, 0, 0.75f, 0.5f, 0, 0.25f, 1, 0};
    engine.DrawTexturedTriangles2DByName(positions, texcoords, 2, "vesk/water");
    ASSERT_EQ(Drawn().size(), 1u);
    const Draw& d = Drawn()[0];
    EXPECT_EQ(d.material, Named("vesk/water"));
    EXPECT_EQ(d.primitive, kTriangles);
    ASSERT_EQ(d.vertices.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        // The halves are 50 for the 100 × 100 draw rect. For k = 4 the source is positions[12] =
        // 20 and positions[13] = 10, which gives (−30, 40, 0).
        ExpectVertex(d.vertices[size_t(k)], positions[k * 3] - 50.0f, 50.0f - positions[k * 3 + 1], 0.0f);
        // Texture coordinates use the same stride of three but pass through as they are, with no
        // shift and no flip of v.
        EXPECT_FLOAT_EQ(d.vertices[size_t(k)].u, texcoords[k * 3]);
        EXPECT_FLOAT_EQ(d.vertices[size_t(k)].v, texcoords[k * 3 + 1]);
        // The call takes no colour, and the vertices come out black and opaque.
        ExpectColour(d.vertices[size_t(k)], 0, 0, 0, 255);
    }
    // A name without a file draws with the error material.
    engine.DrawTexturedTriangles2DByName(positions, texcoords, 1, "no/such");
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[1].material, &services.ms.ErrorMaterial());
}

TEST_F(Draw2DTest, LargeDrawsAreSplitAndKeepEveryElement) {
    // More than one dynamic buffer holds: 40,000 points and 12,000 triangles.
    std::vector<ScreenPoint> points(40000);
    for (size_t i = 0; i < points.size(); ++i) {
        // The position encodes the index: point 32768 sits at x = 768, y = 40. The 40,000 points
        // fill 50 rows of 800, inside the view rect.
        points[i] = {float(i % 800), float(i / 800), 0, 1, 2, 3, 4};
    }
    engine.DrawPoints2D(points.data(), int(points.size()));
    long drawnPoints = 0;
    for (const Draw& d : Drawn()) {
        EXPECT_LE(d.vertices.size(), 32768u);
        for (const auto& v : d.vertices) {
            const auto s = DrawRecordingMaterials::ToScreen(d, v);
            // x + 800 × y gives the index back, and the running count goes on across draws. A
            // point that is lost, doubled or out of order at a split therefore fails here.
            EXPECT_EQ(std::lround(s[0]) + 800 * std::lround(s[1]), drawnPoints);
            ++drawnPoints;
            // Stops at the first mismatch, because one lost point would shift the ones after it
            // and flood the log with thousands of failures.
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(drawnPoints, 40000);
    EXPECT_GT(Drawn().size(), 1u);

    services.ms.ClearDraws();
    // The values do not matter in this half, as just the counts are checked. Nine floats per
    // triangle are needed for both arrays.
    std::vector<float> positions(12000 * 9, 1.0f), texcoords(12000 * 9, 0.5f);
    engine.DrawTexturedTriangles2D(positions.data(), texcoords.data(), 12000, Wireframe());
    long vertices = 0;
    for (const Draw& d : Drawn()) {
        EXPECT_LE(d.vertices.size(), 32768u);
        // A split has to fall between triangles. 32768 leaves a remainder of 2 when divided by 3,
        // so filling a buffer to the brim would tear a triangle apart.
        EXPECT_EQ(d.vertices.size() % 3, 0u);
        // One index per vertex: the triangles share no corners.
        EXPECT_EQ(d.indexCount, int(d.vertices.size()));
        vertices += long(d.vertices.size());
    }
    EXPECT_EQ(vertices, 36000);
}

TEST_F(Draw2DTest, NothingIsDrawnWithoutWhatAnOperationNeeds) {
    // This holds two floats, fewer than the nine that a textured triangle reads. The textured
    // cases below can pass it because the engine has to return before it reads any coordinates.
    const float a[2] = {1, 1};
    const ScreenPoint p{1, 1, 0, 1, 1, 1, 1};
    const Vector v(0, 0, 0);
    Vector box[8] = {};
    const float colour[4] = {1, 1, 1, 1};
    // The lambdas hold references to the locals above, so they must run inside this test, as the
    // loop below does.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"points, count 0", [&] { engine.DrawPoints2D(&p, 0); }},
        {"points, null", [&] { engine.DrawPoints2D(nullptr, 5); }},
        {"3-D points, count -1", [&] { engine.DrawPoints3D(&p, -1); }},
        {"line, null end", [&] { engine.DrawLine2D(a, nullptr, 1, 1, 1); }},
        {"triangle, null corner", [&] { engine.DrawTriangle2D(a, a, nullptr, 1, 1, 1); }},
        {"quad, null corner", [&] { engine.DrawQuad2D(nullptr, a, a, a, 1, 1, 1, true); }},
        {"rect, null position", [&] { engine.DrawRect2D(nullptr, 4, 4, 1, 1, 1, true); }},
        {"textured, null material", [&] { engine.DrawTexturedTriangles2D(a, a, 1, nullptr); }},
        {"textured, count 0", [&] { engine.DrawTexturedTriangles2D(a, a, 0, Wireframe()); }},
        {"textured by name, null name", [&] { engine.DrawTexturedTriangles2DByName(a, a, 1, nullptr); }},
        {"ellipse, width 6", [&] { engine.DrawEllipse(100, 100, 0xFFFFFF, 6, 40); }},
        {"ellipse, height 3", [&] { engine.DrawEllipse(100, 100, 0xFFFFFF, 40, 3); }},
        {"beam, width 0.5", [&] { engine.DrawBeam(v, Vector(10, 0, 0), 0.5f, 1, 1, 1, 1, 1, nullptr); }},
        {"beam, no segments", [&] { engine.DrawBeam(v, Vector(10, 0, 0), 4, 0, 1, 1, 1, 1, nullptr); }},
        {"box, null colour", [&] { engine.DrawBox3D(box, nullptr); }},
        {"point batch never begun", [&] {
             // Without BeginPoints2D the added point is dropped, and ending the batch has nothing
             // to send.
             engine.AddPoint2D(p);
             engine.EndPoints2D();
         }},
    };
    for (const auto& [name, draw] : cases) {
        draw();
        EXPECT_TRUE(Drawn().empty()) << name;
        // Empties the record even after a failed case, so that one stray draw is not blamed on the
        // cases that follow.
        services.ms.ClearDraws();
    }
    // The list is not empty after Init, so it has to be cleared first for this case to mean
    // anything.
    engine.ClearLines();
    engine.DrawLines(1, 1, 1);
    EXPECT_TRUE(Drawn().empty()) << "an empty line list";

    // Before Init (and after Shutdown) nothing draws at all.
    engine.Shutdown();
    // The arguments are valid from here on, so the shut-down state is what has to stop these
    // calls. The SetUp of the next test starts the engine again.
    engine.DrawPoints2D(&p, 1);
    engine.DrawRect2D(a, 4, 4, 1, 1, 1, false);
    engine.DrawBox3D(box, colour);
    engine.BeginPoints2D();
    engine.AddPoint2D(p);
    engine.EndPoints2D();
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(Draw2DTest, LineListDrawsItsPairs) {
    // Right after Init the list holds 10,000 zero points: 5,000 zero-length lines.
    engine.DrawLines(1, 2, 3);
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].primitive, kLines);
    EXPECT_EQ(Drawn()[0].material, Wireframe());
    // Two points make a line, so the 5,000 lines need 10,000 vertices, and here they fit into one
    // draw.
    EXPECT_EQ(Drawn()[0].vertices.size(), 10000u);
    services.ms.ClearDraws();

    engine.ClearLines();
    engine.AddLine(Vector(1, 2, 3), Vector(4, 5, 6));
    engine.AddLine(Vector(7, 8, 9), Vector(10, 11, 12));
    // The colour belongs to the draw and not to the stored lines: one colour covers the whole
    // list, with alpha 255.
    engine.DrawLines(200, 100, 50);
    ASSERT_EQ(Drawn().size(), 1u);
    const Draw& d = Drawn()[0];
    ASSERT_EQ(d.vertices.size(), 4u);
    // Vertices 1 and 2 are the seam between the two pairs, the end of the first line and the start
    // of the second. The 3-D coordinates arrive without the shift and flip of the 2-D calls.
    ExpectVertex(d.vertices[1], 4, 5, 6);
    ExpectVertex(d.vertices[2], 7, 8, 9);
    ExpectColour(d.vertices[3], 200, 100, 50, 255);
}

TEST_F(Draw2DTest, LineAndQuadFrameRotateTheModelMatrixForTheirDrawOnly) {
    engine.DrawLine3D(Vector(0, 0, 0), Vector(10, 0, 0), 9, 8, 7, 90.0f);
    engine.DrawQuadFrame3D(Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0), 1, 2, 3, 0.0f);
    ASSERT_EQ(Drawn().size(), 2u);
    const Draw& line = Drawn()[0];
    EXPECT_EQ(line.primitive, kLines);
    // 90° about z: (10, 0, 0) goes to (0, 10, 0).
    const float* row0 = line.model.m[0];
    // With row vectors (10, 0, 0) times the model matrix is 10 times its first row, so that row
    // must be about (0, 1, 0). The rotation sits in the matrix, not in the vertices.
    EXPECT_NEAR(10 * row0[0], 0.0f, 1e-4f);
    EXPECT_NEAR(10 * row0[1], 10.0f, 1e-4f);
    ExpectColour(line.vertices[1], 9, 8, 7, 255);
    const Draw& frame = Drawn()[1];
    EXPECT_EQ(frame.primitive, kLines);
    // The frame is a strip of five vertices, the first corner repeated at the end. Its four
    // segments become eight indices in the line list.
    EXPECT_EQ(frame.indexCount, 8);
    ASSERT_EQ(frame.vertices.size(), 5u);
    ExpectVertex(frame.vertices[2], 1, 1, 0);
    ExpectVertex(frame.vertices[4], 0, 0, 0);  // back to corner 1
    // Identity again afterwards.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Slot 10 is the model matrix. If the 90° turn stayed in it, whatever is drawn next
            // would be rotated too.
            EXPECT_EQ(services.ms.Matrix(10).m[i][j], i == j ? 1.0f : 0.0f);
        }
    }
}

TEST_F(Draw2DTest, BoxDrawsItsTwelveEdges) {
    Vector corners[8];
    // x equals the corner number, so the x of a recorded vertex tells which corner it came from.
    for (int i = 0; i < 8; ++i) corners[i] = Vector(float(i), float(10 * i), 0);
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    engine.DrawBox3D(corners, colour);
    ASSERT_EQ(Drawn().size(), 3u);
    // The first draw is four separate edges, 0-1, 2-3, 4-5 and 6-7. The other two are closed
    // loops, 6-0-2-4-6 and 1-7-5-3-1, with four edges each, which makes 4 + 4 + 4 = 12.
    const std::vector<std::pair<int, std::vector<int>>> expected = {
        {kLines, {0, 1, 2, 3, 4, 5, 6, 7}}, {kLines, {6, 0, 2, 4, 6}}, {kLines, {1, 7, 5, 3, 1}}};
    for (size_t k = 0; k < expected.size(); ++k) {
        const Draw& d = Drawn()[k];
        EXPECT_EQ(d.primitive, expected[k].first);
        EXPECT_EQ(d.material, Wireframe());
        ASSERT_EQ(d.vertices.size(), expected[k].second.size());
        for (size_t i = 0; i < d.vertices.size(); ++i) {
            EXPECT_FLOAT_EQ(d.vertices[i].x, float(expected[k].second[i]));
            // The colour goes from floats to bytes with rounding: 0.5 × 255 = 127.5 becomes 128.
            // The beam scales differently and gets 127 for the same input.
            ExpectColour(d.vertices[i], 255, 128, 0, 255);
        }
    }
}

// The (|dx|, |dy|) of an ellipse's points from its centre, with how often each occurs.
std::map<std::pair<int, int>, int> Offsets(const std::vector<Draw>& drawn, float cx, float cy) {
    std::map<std::pair<int, int>, int> offsets;
    for (const Draw& d : drawn) {
        for (const auto& v : d.vertices) {
            // Taking absolute distances folds the four quadrants into one, so symmetric points
            // count under the same key. Rounding to int makes the keys exact, and a new key starts
            // at 0.
            offsets[{int(std::lround(std::fabs(v.x - cx))), int(std::lround(std::fabs(v.y - cy)))}] += 1;
        }
    }
    return offsets;
}

TEST_F(Draw2DTest, EllipsePointsFollowTheRowsAndFillTheirGaps) {
    // The colour is packed as 0xRRGGBB: red 0xFF, green 0x80, blue 0x40. The top byte is 0 here,
    // yet the points come out with alpha 255.
    engine.DrawEllipse(100, 50, 0x00FF8040, 20, 10);  // a = 10, b = 5
    ASSERT_EQ(Drawn().size(), 1u);
    const Draw& d = Drawn()[0];
    EXPECT_EQ(d.primitive, kPoints);
    EXPECT_EQ(d.material, WireframeAlpha());
    // Row extents ⌊√(a² − a²o²/b²)⌋: 10, 9, 9, 8, 6, 0; rows 4 and 5 also fill 7 and 1 … 5.
    const std::vector<std::pair<int, std::vector<int>>> rows = {
        {0, {10}}, {1, {9}}, {2, {9}}, {3, {8}}, {4, {6, 7}}, {5, {0, 1, 2, 3, 4, 5}}};
    std::map<std::pair<int, int>, int> expected;
    size_t count = 0;
    for (const auto& [row, extents] : rows) {
        for (int e : extents) {
            expected[{e, row}] += 4;  // four symmetric points, some on top of each other on the axes
            count += 4;
        }
    }
    // Twelve pairs of row and extent times four points make 48 vertices. Points that coincide on
    // the axes are still sent separately and count here.
    EXPECT_EQ(d.vertices.size(), count);
    EXPECT_EQ(Offsets(Drawn(), 100, 50), expected);
    for (const auto& v : d.vertices) {
        EXPECT_EQ(v.z, 0.0f);
        ExpectColour(v, 0xFF, 0x80, 0x40, 255);
    }
    // Every ellipse starts afresh: one drawn after an ellipse whose last row was wide gives the same points.
    services.ms.ClearDraws();
    engine.DrawEllipse(0, 0, 0, 200, 5);  // b = 2.5: its last row is still 60 wide
    services.ms.ClearDraws();
    engine.DrawEllipse(100, 50, 0x00FF8040, 20, 10);
    // If the extent of 60 were carried over, the first row of this ellipse could gain points
    // beyond its own 10, and the two maps would differ.
    EXPECT_EQ(Offsets(Drawn(), 100, 50), expected);
}

TEST_F(Draw2DTest, LargeEllipseIsDrawnWholeInBatchesOfTheScratch) {
    // The centre is (0, 0), so the absolute coordinates below are already the distances from it.
    // The sets drop the repeats that symmetry brings.
    engine.DrawEllipse(0, 0, 0xFFFFFF, 3000, 2000);  // a = 1500, b = 1000: more points than the scratch holds
    ASSERT_GT(Drawn().size(), 1u);
    std::set<int> extents;
    std::map<int, std::set<int>> perRow;
    for (const Draw& d : Drawn()) {
        // A batch may hold at most 4001 points, and the outline has to come out whole although it
        // is sent in several of them.
        EXPECT_LE(d.vertices.size(), 4001u);
        for (const auto& v : d.vertices) {
            const int x = int(std::lround(std::fabs(v.x))), y = int(std::lround(std::fabs(v.y)));
            extents.insert(x);
            perRow[y].insert(x);
        }
    }
    // The outline has no gaps: every extent 0 … a is drawn, each row from its extent up to where the row above ended.
    EXPECT_EQ(extents.size(), 1501u);
    // With 1501 different values and a largest of 1500, none from 0 to 1500 can be missing.
    EXPECT_EQ(*extents.rbegin(), 1500);
    EXPECT_EQ(perRow.size(), 1001u);
    for (const auto& [row, xs] : perRow) {
        // Last minus first plus one equals the number of entries just when a row has no hole: {6,
        // 7} gives 7 − 6 + 1 = 2, while {6, 8} would give 3 for two entries.
        EXPECT_EQ(*xs.rbegin() - *xs.begin() + 1, int(xs.size())) << "row " << row;
    }
}

TEST_F(Draw2DTest, BeamCornersTextureAndColour) {
    // The file has to be registered before the table below looks the material up, or the second
    // case would not get the laser material.
    services.ms.AddMaterialFile("effects/laser");
    const struct {
        const char* name;
        IMaterial* material;
        IMaterial* expected;
    } cases[] = {{"fill material", nullptr, WireframeFill()},
                 {"given material", services.ms.FindMaterial("effects/laser", nullptr, true), Named("effects/laser")}};
    for (const auto& c : cases) {
        services.ms.ClearDraws();
        // A null material falls back to the wireframe fill material. The 5 is the segment count;
        // it must be above 0 for the beam to be drawn but does not add vertices.
        engine.DrawBeam(Vector(0, 0, 0), Vector(10, 0, 0), 4.0f, 5, 1.0f, 0.5f, 0.0f, 1.0f, c.material);
        ASSERT_EQ(Drawn().size(), 1u) << c.name;  // one segment whatever the count
        const Draw& d = Drawn()[0];
        EXPECT_EQ(d.material, c.expected) << c.name;
        EXPECT_EQ(d.primitive, kTriangleStrip);
        ASSERT_EQ(d.vertices.size(), 4u);
        // side = n((0, 0, 1) × (end − start)) = (0, 1, 0); half the width on each side.
        const float corners[4][2] = {{0, 2}, {0, -2}, {10, 2}, {10, -2}};
        // u runs from 0 at the start to 1 at the end, and v is 1 on the +side edge and 0 on the
        // other. The corners alternate between the two edges, as a triangle strip needs.
        const float uv[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(d.vertices[size_t(i)].x, corners[i][0], 1e-3f);
            EXPECT_NEAR(d.vertices[size_t(i)].y, corners[i][1], 1e-3f);
            // Texture coordinates are fixed values and can be compared exactly. The corners come
            // from a normalised cross product and get a small tolerance.
            EXPECT_EQ(d.vertices[size_t(i)].u, uv[i][0]);
            EXPECT_EQ(d.vertices[size_t(i)].v, uv[i][1]);
            // × 254.9 rounded: 1 → 255, 0.5 → 127.
            ExpectColour(d.vertices[size_t(i)], 255, 127, 0, 255);
        }
    }
}

TEST_F(Draw2DTest, PointBatchDrawsEveryPointPastItsSize) {
    SetCallerMatrices();
    engine.BeginPoints2D();
    for (int i = 0; i < 3000; ++i) {
        engine.AddPoint2D(ScreenPoint{float(i % 800), float(i / 800), 0, 10, 20, 30, 40});
    }
    EXPECT_EQ(Drawn().size(), 1u);  // the first 2048 as they filled the batch
    engine.EndPoints2D();
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0].vertices.size(), 2048u);
    // The rest after the full batch: 3000 − 2048 = 952. Ending the batch has to send them, or they
    // would be lost.
    EXPECT_EQ(Drawn()[1].vertices.size(), 952u);
    // The count runs on across both draws, so the order must hold over the split. Point 2048, the
    // first of the second draw, belongs at pixel (448, 2).
    int n = 0;
    for (const Draw& d : Drawn()) {
        EXPECT_EQ(d.primitive, kPoints);
        EXPECT_EQ(d.material, WireframeAlpha());
        for (const auto& v : d.vertices) {
            ExpectOnScreen(d, v, float(n % 800), float(n / 800));
            ++n;
            if (HasFailure()) return;
        }
    }
    ExpectColour(Drawn()[1].vertices[0], 10, 20, 30, 40);
    // The batch drew twice, once when it filled up and once at its end, and the caller's matrices
    // must have survived both.
    ExpectCallerMatricesBack();
    // Ended: further points wait for the next batch.
    engine.AddPoint2D(ScreenPoint{1, 1, 0, 1, 1, 1, 1});
    engine.EndPoints2D();
    EXPECT_EQ(Drawn().size(), 2u);
}

// ---- Text.

ID3DXFont* g_pFonts[2] = {};
// There is no range check here, so the font number has to be 0 or 1 by the time this is called.
ID3DXFont* FakeFonts(int font) {
    return g_pFonts[font];
}

class Draw2DTextTest : public Draw2DTest {
protected:
    void SetUp() override {
        Draw2DTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            // The two fonts report different values, 20 and 21 for a draw, 30 and 31 for the
            // height, so a result tells which font was used.
            logs[i].drawResult = 20 + i;
            logs[i].metricsHeight = 30 + i;
            // The fake font writes into the log it is given, so the log must outlive it. TearDown
            // destroys the fonts while the fixture and its logs still exist.
            g_pFonts[i] = MakeFakeFont(&logs[i]);
        }
        SetStudioFontSource(FakeFonts);
    }
    void TearDown() override {
        // The source is taken away before the fonts are destroyed, so the engine cannot be handed
        // a font that is gone.
        SetStudioFontSource(nullptr);
        // The loop variable is a reference to the global pointer, so setting it to null clears
        // g_pFonts itself.
        for (ID3DXFont*& font : g_pFonts) {
            DestroyFakeFont(font);
            font = nullptr;
        }
    }
    FakeFontLog logs[2];
};

TEST_F(Draw2DTextTest, TextGoesToTheNumberedFontCentredAndWordBroken) {
    // IRect takes left, top, width and height, while the font receives edges: right = 10 + 200 =
    // 210 and bottom = 20 + 50 = 70.
    const IRect rect(10, 20, 200, 50);
    EXPECT_EQ(engine.DrawText(u"Oribane", &rect, 1.5f, 0.5f, -1.0f, 1.0f, 1), 21);
    EXPECT_EQ(logs[0].drawCalls, 0);
    ASSERT_EQ(logs[1].drawCalls, 1);
    EXPECT_TRUE(logs[1].spriteWasNull);
    EXPECT_EQ(logs[1].text, u"Oribane");
    // A count of −1 tells the font that the text ends at its terminating zero.
    EXPECT_EQ(logs[1].count, -1);
    EXPECT_EQ(logs[1].left, 10);
    EXPECT_EQ(logs[1].top, 20);
    EXPECT_EQ(logs[1].right, 210);
    EXPECT_EQ(logs[1].bottom, 70);
    // 0x51 combines the Windows flags DT_CENTER (0x01), DT_WORDBREAK (0x10) and DT_EXPANDTABS
    // (0x40).
    EXPECT_EQ(logs[1].format, 0x51u);
    // Clamped, × 255 + 0.5 truncated: 1.5 → 255, 0.5 → 128, −1 → 0.
    EXPECT_EQ(logs[1].colour, 0xFFFF8000u);
    EXPECT_EQ(engine.DrawText(u"x", &rect, 0, 0, 0, 0.25f, 0), 20);
    // 0.25 × 255 + 0.5 = 64.25 is cut to 64, which is 0x40 in the alpha byte.
    EXPECT_EQ(logs[0].colour, 0x40000000u);

    // Another font number, a null text or rect: 0 and nothing drawn.
    EXPECT_EQ(engine.DrawText(u"x", &rect, 1, 1, 1, 1, 2), 0);
    EXPECT_EQ(engine.DrawText(u"x", &rect, 1, 1, 1, 1, -1), 0);
    EXPECT_EQ(engine.DrawText(nullptr, &rect, 1, 1, 1, 1, 0), 0);
    EXPECT_EQ(engine.DrawText(u"x", nullptr, 1, 1, 1, 1, 0), 0);
    // Two draws is what the two successful calls above made, so the four rejected ones never
    // reached a font.
    EXPECT_EQ(logs[0].drawCalls + logs[1].drawCalls, 2);
    // No device yet: no fonts.
    ID3DXFont* font0 = std::exchange(g_pFonts[0], nullptr);
    EXPECT_EQ(engine.DrawText(u"x", &rect, 1, 1, 1, 1, 0), 0);
    // Put back so that TearDown can find and destroy the font.
    g_pFonts[0] = font0;
}

TEST_F(Draw2DTextTest, FontMetricsAreZeroedThenFilled) {
    // The 0xAB filling makes bytes that were never written visible. The buffer takes its size from
    // TextMetricsSize and is viewed as a TEXTMETRICA.
    std::vector<unsigned char> bytes(TextMetricsSize(), 0xAB);
    auto* metrics = reinterpret_cast<TEXTMETRICA*>(bytes.data());
    EXPECT_EQ(engine.GetFontMetrics(metrics, 1), metrics);
    EXPECT_EQ(TextMetricsHeight(metrics), 31);
    std::fill(bytes.begin(), bytes.end(), 0xAB);
    // There is no font 5, but the structure is still zeroed and returned, so a caller reads zeros
    // and not leftovers. The refill above is needed because the first call had already written to
    // the buffer.
    EXPECT_EQ(engine.GetFontMetrics(metrics, 5), metrics);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(engine.GetFontMetrics(nullptr, 0), nullptr);
}

// A FreeType font of the layer's device, as the shader API makes them.
ID3DXFont* g_pLayerFont = nullptr;
ID3DXFont* LayerFont(int font) {
    return font == 0 ? g_pLayerFont : nullptr;
}

TEST_F(Draw2DTest, TextDrawsThroughTheLayersFreeTypeFont) {
    LayerDevice layer(240, 60);
    ASSERT_NE(layer.Device(), nullptr);
    g_pLayerFont = layer.MakeFont(16);
    ASSERT_NE(g_pLayerFont, nullptr);
    SetStudioFontSource(LayerFont);
    // Wipes the target so that the ink counted below comes from this text alone.
    layer.Clear();
    const IRect rect(0, 0, 240, 60);
    // The returned height is used as the lower edge for the ink checks, so a wrong value also
    // shows as ink below the text or too little inside it.
    const int height = engine.DrawText(u"Oribane \u4E2D\u6587", &rect, 1, 1, 1, 1, 0);
    EXPECT_GE(height, 16);
    EXPECT_LT(height, 40);
    std::vector<unsigned char> bytes(TextMetricsSize(), 0);
    engine.GetFontMetrics(reinterpret_cast<TEXTMETRICA*>(bytes.data()), 0);
    EXPECT_GE(TextMetricsHeight(reinterpret_cast<TEXTMETRICA*>(bytes.data())), 16);
    // Centred: ink in the middle third of the line, none in the outer columns.
    EXPECT_GT(layer.InkPixels(80, 0, 160, height), 20);
    EXPECT_EQ(layer.InkPixels(0, 0, 10, 60), 0);
    EXPECT_EQ(layer.InkPixels(230, 0, 240, 60), 0);
    // Two rows of slack are allowed under the returned height; below them nothing may be drawn.
    EXPECT_EQ(layer.InkPixels(0, height + 2, 240, 60), 0);
    // The source goes first, then the font, and the device last when layer leaves scope. In this
    // order neither the engine nor the font is left using something already released.
    SetStudioFontSource(nullptr);
    ReleaseFont(g_pLayerFont);
    g_pLayerFont = nullptr;
}

}  // namespace
