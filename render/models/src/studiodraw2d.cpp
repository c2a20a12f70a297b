// The studio engine's immediate-mode drawing: 2-D and 3-D points, lines, triangles, quads and rects, the line list,
// the ellipse, the beam, the box, the 2-D point batch and text through the device's fonts. Each operation binds an
// engine material (or the one it is given), fills the material system's dynamic mesh through the mesh builder and
// draws it. Draws larger than a dynamic buffer holds are split, and the point batch and the ellipse are drawn as they
// fill, so no count reaches past a buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "materialsystem/imaterial.h"
#include "materialsystem/imesh.h"
#include "mathlib/mathlib.h"
#include "studioengine.h"
#include "studioservices.h"
#include "studiotext.h"

namespace {

// The most vertices one draw puts into the dynamic mesh: well inside its vertex and index buffers.
constexpr int kMaxDrawVertices = 16384;
constexpr int kBatchPoints = 2048;
constexpr int kEllipseScratchPoints = 4001;

constexpr float kNearZ = -60000.0f;
constexpr float kFarZ = 60000.0f;

unsigned char ColourByte(int value) {
    return static_cast<unsigned char>(value & 0xFF);
}

// A pixel of a rect of width W and height H, origin top-left and y down, as a vertex of the 2-D views (origin at the
// rect's centre, y up); the halves are whole pixels.
struct ScreenMapping {
    float halfWidth = 0.0f;
    float halfHeight = 0.0f;

    explicit ScreenMapping(const IRect& rect)
        : halfWidth(float(rect.CX() / 2)), halfHeight(float(rect.CY() / 2)) {}
    void Position(CMeshBuilder& builder, float x, float y) const {
        builder.Position3f(x - halfWidth, halfHeight - y, 0.0f);
    }
};

// The 2-D view of a draw: the viewport over the view rect, the projection an orthographic one over mapped's size and
// the view matrix identity; both matrices are saved first and put back when the draw is done.
class Scoped2DView {
public:
    Scoped2DView(IMaterialSystem* ms, const IRect& viewRect, const IRect& mapped) : m_pMaterials(ms) {
        ms->GetMatrixArray(kMatrixProjection, m_SavedProjection);
        ms->GetMatrixArray(kMatrixView, m_SavedView);
        ms->Viewport(0, 0, viewRect.CX(), viewRect.CY());
        const int halfWidth = mapped.CX() / 2;
        const int halfHeight = mapped.CY() / 2;
        ms->MatrixMode(kMatrixProjection);
        ms->LoadIdentity();
        ms->Ortho(-halfWidth, -halfHeight, halfWidth, halfHeight, kNearZ, kFarZ);
        ms->Scale(1.0f, 1.0f, 1.0f);
        ms->MatrixMode(kMatrixView);
        ms->LoadIdentity();
    }
    ~Scoped2DView() {
        m_pMaterials->MatrixMode(kMatrixProjection);
        m_pMaterials->LoadMatrixArray(m_SavedProjection);
        m_pMaterials->MatrixMode(kMatrixView);
        m_pMaterials->LoadMatrixArray(m_SavedView);
    }
    Scoped2DView(const Scoped2DView&) = delete;
    Scoped2DView& operator=(const Scoped2DView&) = delete;

private:
    IMaterialSystem* m_pMaterials;
    float m_SavedProjection[16];
    float m_SavedView[16];
};

// Binds material and begins the builder on the dynamic mesh for vertexCount vertices of a primitive type, with the
// indices generated when the builder ends.
void BeginDraw(IMaterialSystem* ms, IMaterial* material, CMeshBuilder& builder, int primitive, int vertexCount) {
    ms->Bind(material);
    IRenderMesh* mesh = ms->GetDynamicMesh(true, nullptr, nullptr, nullptr);
    const int indexCount = CMeshBuilder::IndexCountForPrimitive(primitive, vertexCount);
    builder.Begin(mesh, primitive, vertexCount, primitive == MATERIAL_POINTS ? vertexCount : indexCount);
    builder.SetGenerateIndices(primitive != MATERIAL_POINTS);
}

// Draws count elements of vertsPerElement vertices each in draws of at most kMaxDrawVertices vertices; write(builder,
// i) writes the vertices of element i.
template <typename Write>
void DrawSplit(IMaterialSystem* ms, IMaterial* material, int primitive, int count, int vertsPerElement, Write write) {
    const int perDraw = kMaxDrawVertices / vertsPerElement;
    for (int first = 0; first < count; first += perDraw) {
        const int n = std::min(perDraw, count - first);
        CMeshBuilder builder;
        BeginDraw(ms, material, builder, primitive, n * vertsPerElement);
        for (int i = first; i < first + n; ++i) {
            write(builder, i);
        }
        builder.End(false, true);
    }
}

// Draws one primitive of vertexCount vertices; write(builder) writes them.
template <typename Write>
void DrawOne(IMaterialSystem* ms, IMaterial* material, int primitive, int vertexCount, Write write) {
    CMeshBuilder builder;
    BeginDraw(ms, material, builder, primitive, vertexCount);
    write(builder);
    builder.End(false, true);
}

void ColourVertex(CMeshBuilder& builder, int r, int g, int b) {
    builder.Color4ub(ColourByte(r), ColourByte(g), ColourByte(b), 0xFF);
}

// The 2-D point batch between BeginPoints2D and EndPoints2D.
struct PointBatch {
    IRenderMesh* mesh = nullptr;
    CMeshBuilder builder;
    int count = 0;
};

PointBatch& Batch() {
    static PointBatch batch;
    return batch;
}

// The ellipse's points, drawn whenever the scratch fills.
ScreenPoint g_EllipseScratch[kEllipseScratchPoints];

// A colour component 0 ... 1 (clamped) as a byte: × 255 + 0.5, truncated.
unsigned TextColourByte(float value) {
    value = value > 0.0f ? std::min(value, 1.0f) : 0.0f;  // NaN counts as 0
    return unsigned(value * 255.0f + 0.5f);
}

// A beam colour component: × 254.9 rounded to the nearest integer, kept to a byte.
unsigned char BeamColourByte(float value) {
    const long v = std::lround(double(value) * 254.9);
    return static_cast<unsigned char>(std::clamp(v, 0L, 255L));
}

}  // namespace

void CStudioEngine::DrawPoints2D(const ScreenPoint* points, int count) {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(WireframeAlphaMaterial);
    if (ms == nullptr || material == nullptr || points == nullptr || count < 1) {
        return;
    }
    const ScreenMapping mapping(m_ViewRect);
    Scoped2DView view(ms, m_ViewRect, m_ViewRect);
    DrawSplit(ms, material, MATERIAL_POINTS, count, 1, [&](CMeshBuilder& builder, int i) {
        const ScreenPoint& p = points[i];
        mapping.Position(builder, p.x, p.y);
        builder.Color4ub(p.r, p.g, p.b, p.a);
        builder.NextVertex();
    });
}

void CStudioEngine::DrawPoints3D(const ScreenPoint* points, int count) {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(WireframeAlphaMaterial);
    if (ms == nullptr || material == nullptr || points == nullptr || count < 1) {
        return;
    }
    DrawSplit(ms, material, MATERIAL_POINTS, count, 1, [&](CMeshBuilder& builder, int i) {
        const ScreenPoint& p = points[i];
        builder.Position3f(p.x, p.y, p.z);
        builder.Color4ub(p.r, p.g, p.b, 0xFF);
        builder.NextVertex();
    });
}

void CStudioEngine::DrawLine3D(const Vector& a, const Vector& b, int r, int g, int bl, float angle) {
    DrawQuadFrameOrLine(&a, &b, nullptr, nullptr, r, g, bl, angle);
}

void CStudioEngine::DrawQuadFrame3D(const Vector& a, const Vector& b, const Vector& c, const Vector& d, int r, int g,
                                    int bl, float angle) {
    DrawQuadFrameOrLine(&a, &b, &c, &d, r, g, bl, angle);
}

void CStudioEngine::DrawQuadFrameOrLine(const Vector* a, const Vector* b, const Vector* c, const Vector* d, int r,
                                        int g, int bl, float angle) {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(WireframeMaterial);
    if (ms == nullptr || material == nullptr) {
        return;
    }
    ms->MatrixMode(kMatrixModel);
    ms->LoadIdentity();
    ms->Rotate(angle, 0.0f, 0.0f, 1.0f);
    // A line a–b, or the frame's corners 1, 2, 3, 4 and 1 again as a line strip.
    const Vector* frame[5] = {a, b, c, d, a};
    const int vertexCount = c != nullptr ? 5 : 2;
    DrawOne(ms, material, c != nullptr ? MATERIAL_LINE_STRIP : MATERIAL_LINES, vertexCount, [&](CMeshBuilder& builder) {
        for (int i = 0; i < vertexCount; ++i) {
            builder.Position3f(frame[i]->x, frame[i]->y, frame[i]->z);
            ColourVertex(builder, r, g, bl);
            builder.NextVertex();
        }
    });
    ms->MatrixMode(kMatrixModel);
    ms->LoadIdentity();
}

void CStudioEngine::Draw2DPolygon(int primitive, const float* const* corners, int count, int materialIndex,
                                  bool overViewRect, int r, int g, int bl) {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(materialIndex);
    if (ms == nullptr || material == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (corners[i] == nullptr) {
            return;
        }
    }
    const IRect& mapped = overViewRect ? m_ViewRect : m_DrawRect;
    const ScreenMapping mapping(mapped);
    Scoped2DView view(ms, m_ViewRect, mapped);
    DrawOne(ms, material, primitive, count, [&](CMeshBuilder& builder) {
        for (int i = 0; i < count; ++i) {
            mapping.Position(builder, corners[i][0], corners[i][1]);
            ColourVertex(builder, r, g, bl);
            builder.NextVertex();
        }
    });
}

void CStudioEngine::DrawLine2D(const float* a, const float* b, int r, int g, int bl) {
    const float* corners[2] = {a, b};
    Draw2DPolygon(MATERIAL_LINES, corners, 2, WireframeMaterial, false, r, g, bl);
}

void CStudioEngine::DrawTriangle2D(const float* a, const float* b, const float* c, int r, int g, int bl) {
    const float* corners[3] = {a, b, c};
    Draw2DPolygon(MATERIAL_TRIANGLES, corners, 3, WireframeMaterial, false, r, g, bl);
}

void CStudioEngine::DrawQuad2D(const float* a, const float* b, const float* c, const float* d, int r, int g, int bl,
                               bool fill) {
    const float* corners[4] = {a, b, c, d};
    Draw2DPolygon(MATERIAL_QUADS, corners, 4, fill ? WireframeFillMaterial : WireframeMaterial, true, r, g, bl);
}

void CStudioEngine::DrawRect2D(const float* pos, int width, int height, int r, int g, int bl, bool fill) {
    if (pos == nullptr) {
        return;
    }
    const float x = pos[0];
    const float y = pos[1];
    const float a[2] = {x, y};
    const float b[2] = {x + float(width), y};
    const float c[2] = {x + float(width), y + float(height)};
    const float d[2] = {x, y + float(height)};
    DrawQuad2D(a, b, c, d, r, g, bl, fill);
}

void CStudioEngine::DrawTexturedTriangles2D(const float* positions, const float* texcoords, int count,
                                            IMaterial* material) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr || material == nullptr || positions == nullptr || texcoords == nullptr || count < 1) {
        return;
    }
    const ScreenMapping mapping(m_DrawRect);
    Scoped2DView view(ms, m_ViewRect, m_DrawRect);
    // Per triangle three (x, y, z) corners and three (u, v, w) texture triples; z and w are not read.
    DrawSplit(ms, material, MATERIAL_TRIANGLES, count, 3, [&](CMeshBuilder& builder, int i) {
        for (int k = 0; k < 3; ++k) {
            const float* p = positions + size_t(i) * 9 + size_t(k) * 3;
            const float* t = texcoords + size_t(i) * 9 + size_t(k) * 3;
            mapping.Position(builder, p[0], p[1]);
            builder.TexCoord2f(0, t[0], t[1]);
            builder.Color4ub(0, 0, 0, 0xFF);
            builder.NextVertex();
        }
    });
}

void CStudioEngine::DrawTexturedTriangles2DByName(const float* positions, const float* texcoords, int count,
                                                  const char* material) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr || material == nullptr) {
        return;
    }
    DrawTexturedTriangles2D(positions, texcoords, count, ms->FindMaterial(material, nullptr, true));
}

void CStudioEngine::DrawLines(int r, int g, int bl) {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(WireframeMaterial);
    const int segments = m_Lines.Count() / 2;
    if (ms == nullptr || material == nullptr || segments < 1) {
        return;
    }
    DrawSplit(ms, material, MATERIAL_LINES, segments, 2, [&](CMeshBuilder& builder, int i) {
        for (int k = 0; k < 2; ++k) {
            const Vector& p = m_Lines[2 * i + k];
            builder.Position3f(p.x, p.y, p.z);
            ColourVertex(builder, r, g, bl);
            builder.NextVertex();
        }
    });
}

void CStudioEngine::DrawEllipse(float cx, float cy, int colour, float width, float height) {
    const float a = width / 2.0f;
    const float b = height / 2.0f;
    if (!(a >= 4.0f) || !(b >= 2.0f)) {
        return;
    }
    for (ScreenPoint& p : g_EllipseScratch) {
        p.r = ColourByte(colour >> 16);
        p.g = ColourByte(colour >> 8);
        p.b = ColourByte(colour);
        p.a = ColourByte(colour >> 24);
    }
    int count = 0;
    auto addGroup = [&](int extent, int row) {
        // Drawn as the scratch fills, so that a large ellipse keeps every point.
        if (count + 4 > kEllipseScratchPoints) {
            DrawPoints3D(g_EllipseScratch, count);
            count = 0;
        }
        const float px[4] = {cx + float(extent), cx - float(extent), cx - float(extent), cx + float(extent)};
        const float py[4] = {cy + float(row), cy + float(row), cy - float(row), cy - float(row)};
        for (int k = 0; k < 4; ++k) {
            g_EllipseScratch[count].x = px[k];
            g_EllipseScratch[count].y = py[k];
            g_EllipseScratch[count].z = 0.0f;
            ++count;
        }
    };
    // Row by row from the centre line out: the row's half-width, and where it shrank by more than a pixel since the
    // row before, the pixels between on the same row, so that the outline has no gaps. Every ellipse starts from its
    // own centre row.
    int previous = 0;
    for (int o = 0; float(o) <= b; ++o) {
        const float fo = float(o);
        const float squared = std::max(0.0f, a * a - a * a * fo * fo / (b * b));
        const int t = int(std::sqrt(squared));
        if (o == 0) {
            previous = t;
        }
        addGroup(t, o);
        for (int e = t + 1; e < previous; ++e) {
            addGroup(e, o);
        }
        previous = t;
    }
    DrawPoints3D(g_EllipseScratch, count);
}

void CStudioEngine::DrawBeam(const Vector& start, const Vector& end, float width, int segments, float r, float g,
                             float bl, float a, IMaterial* material) {
    IMaterialSystem* ms = StudioMaterials();
    if (material == nullptr) {
        material = GetEngineMaterial(WireframeFillMaterial);
    }
    if (ms == nullptr || material == nullptr || segments < 1 || !(width >= 1.0f)) {
        return;
    }
    const Vector up(0.0f, 0.0f, 1.0f);
    const Vector along(end.x - start.x, end.y - start.y, end.z - start.z);
    Vector side;
    CrossProduct(up, along, side);
    MathFunctionTable::NormalizeVectorFast(side);
    const float half = width / 2.0f;
    const Vector offset(side.x * half, side.y * half, side.z * half);
    const Vector corners[4] = {
        Vector(start.x + offset.x, start.y + offset.y, start.z + offset.z),
        Vector(start.x - offset.x, start.y - offset.y, start.z - offset.z),
        Vector(end.x + offset.x, end.y + offset.y, end.z + offset.z),
        Vector(end.x - offset.x, end.y - offset.y, end.z - offset.z),
    };
    const float uv[4][2] = {{0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    const unsigned char cr = BeamColourByte(r), cg = BeamColourByte(g), cb = BeamColourByte(bl),
                        ca = BeamColourByte(a);
    // One segment, whatever the count asked for.
    DrawOne(ms, material, MATERIAL_TRIANGLE_STRIP, 4, [&](CMeshBuilder& builder) {
        for (int i = 0; i < 4; ++i) {
            builder.Position3f(corners[i].x, corners[i].y, corners[i].z);
            builder.TexCoord2f(0, uv[i][0], uv[i][1]);
            builder.Color4ub(cr, cg, cb, ca);
            builder.NextVertex();
        }
    });
}

void CStudioEngine::DrawBox3D(const Vector corners[8], const float colour[4]) {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(WireframeMaterial);
    if (ms == nullptr || material == nullptr || corners == nullptr || colour == nullptr) {
        return;
    }
    auto write = [&](CMeshBuilder& builder, std::initializer_list<int> order) {
        for (int i : order) {
            builder.Position3f(corners[i].x, corners[i].y, corners[i].z);
            builder.PackColor4f(colour);
            builder.NextVertex();
        }
    };
    DrawOne(ms, material, MATERIAL_LINES, 8, [&](CMeshBuilder& builder) { write(builder, {0, 1, 2, 3, 4, 5, 6, 7}); });
    DrawOne(ms, material, MATERIAL_LINE_STRIP, 5, [&](CMeshBuilder& builder) { write(builder, {6, 0, 2, 4, 6}); });
    DrawOne(ms, material, MATERIAL_LINE_STRIP, 5, [&](CMeshBuilder& builder) { write(builder, {1, 7, 5, 3, 1}); });
}

void CStudioEngine::BeginPoints2D() {
    PointBatch& batch = Batch();
    batch.mesh = nullptr;
    batch.count = 0;
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* material = GetEngineMaterial(WireframeAlphaMaterial);
    if (ms == nullptr || material == nullptr) {
        return;
    }
    BeginDraw(ms, material, batch.builder, MATERIAL_POINTS, kBatchPoints);
    batch.mesh = batch.builder.Mesh();
}

void CStudioEngine::AddPoint2D(const ScreenPoint& p) {
    PointBatch& batch = Batch();
    if (batch.mesh == nullptr) {
        return;
    }
    if (batch.count == kBatchPoints) {
        // The batch is full: draw it and go on in a fresh one.
        CStudioEngine::EndPoints2D();
        CStudioEngine::BeginPoints2D();
        if (batch.mesh == nullptr) {
            return;
        }
    }
    const ScreenMapping mapping(m_ViewRect);
    mapping.Position(batch.builder, p.x, p.y);
    batch.builder.Color4ub(p.r, p.g, p.b, p.a);
    batch.builder.NextVertex();
    ++batch.count;
}

void CStudioEngine::EndPoints2D() {
    PointBatch& batch = Batch();
    IMaterialSystem* ms = StudioMaterials();
    if (batch.mesh == nullptr) {
        return;
    }
    if (ms != nullptr) {
        Scoped2DView view(ms, m_ViewRect, m_ViewRect);
        batch.builder.End(false, true);
    }
    batch.mesh = nullptr;
    batch.count = 0;
}

int CStudioEngine::DrawText(const char16_t* text, const IRect* rect, float r, float g, float bl, float a, int font) {
    ID3DXFont* d3dFont = StudioFont(font);
    if (d3dFont == nullptr || text == nullptr || rect == nullptr) {
        return 0;
    }
    const uint32_t colour =
        TextColourByte(a) << 24 | TextColourByte(r) << 16 | TextColourByte(g) << 8 | TextColourByte(bl);
    return DrawStudioText(d3dFont, text, rect->X(), rect->Y(), rect->X() + rect->CX(), rect->Y() + rect->CY(), colour);
}

TEXTMETRICA* CStudioEngine::GetFontMetrics(TEXTMETRICA* out, int font) {
    if (out != nullptr) {
        GetStudioTextMetrics(StudioFont(font), out);
    }
    return out;
}
