// The selection (picking) test of a temp mesh: its triangles are transformed, culled and clipped as the device would
// draw them, and the depth range of what stays inside the view volume is registered as a hit.
#include <cstring>
#include <vector>

#include "meshes/meshdx8.h"
#include "meshes/meshstate.h"
#include "meshes/vertexformat.h"

namespace {

struct Vec4 {
    float x, y, z, w;
};

// Row vector × 4 × 4 matrix (translation in row 3).
Vec4 Transform(const float* m, float x, float y, float z, float w) {
    return {x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
            x * m[2] + y * m[6] + z * m[10] + w * m[14], x * m[3] + y * m[7] + z * m[11] + w * m[15]};
}

void Multiply(const float* a, const float* b, float* out) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = sum;
        }
    }
}

Vec4 Lerp(const Vec4& a, const Vec4& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

// Keeps the part of a convex polygon where distance(v) >= 0 (Sutherland-Hodgman); out may not alias in.
template <typename Distance>
int ClipPolygon(const Vec4* in, int count, Vec4* out, Distance distance) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const Vec4& a = in[i];
        const Vec4& b = in[(i + 1) % count];
        const float da = distance(a);
        const float db = distance(b);
        if (da >= 0.0f) out[n++] = a;
        if ((da >= 0.0f) != (db >= 0.0f)) out[n++] = Lerp(a, b, da / (da - db));
    }
    return n;
}

}  // namespace

void CTempMeshDX8::TestSelection() {
    if (m_Type != MATERIAL_TRIANGLES && m_Type != MATERIAL_TRIANGLE_STRIP) {
        return;
    }
    IMeshHost* host = MeshHost();
    float world[16], view[16], projection[16], modelView[16];
    host->GetMatrix(10, world);
    host->GetMatrix(0, view);
    host->GetMatrix(1, projection);
    Multiply(world, view, modelView);
    const int cull = host->GetCullMode();

    const int vertexCount = NumVertices();
    MeshLockDesc desc;
    ComputeVertexDesc(m_VertexData.data(), m_VertexFormat, desc);
    if (desc.positionStride == 0) {
        return;
    }
    // Each referenced vertex is transformed once.
    std::vector<Vec4> eye(static_cast<size_t>(vertexCount));
    std::vector<bool> done(static_cast<size_t>(vertexCount), false);
    auto eyeOf = [&](int v) -> const Vec4& {
        if (!done[static_cast<size_t>(v)]) {
            const float* p = reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(desc.position) +
                                                            static_cast<size_t>(v) * desc.positionStride);
            eye[static_cast<size_t>(v)] = Transform(modelView, p[0], p[1], p[2], 1.0f);
            done[static_cast<size_t>(v)] = true;
        }
        return eye[static_cast<size_t>(v)];
    };

    const int indexCount = static_cast<int>(m_Indices.size());
    const bool strip = m_Type == MATERIAL_TRIANGLE_STRIP;
    const int triangles = strip ? indexCount - 2 : indexCount / 3;
    for (int t = 0; t < triangles; ++t) {
        int idx[3];
        if (strip) {
            // Every other strip triangle is wound the other way.
            idx[0] = m_Indices[static_cast<size_t>(t)];
            idx[1] = m_Indices[static_cast<size_t>(t + 1 + (t & 1))];
            idx[2] = m_Indices[static_cast<size_t>(t + 2 - (t & 1))];
        } else {
            for (int k = 0; k < 3; ++k) idx[k] = m_Indices[static_cast<size_t>(3 * t + k)];
        }
        // Indices come from model files: one past the held vertices drops the triangle.
        if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) {
            continue;
        }
        const Vec4 a = eyeOf(idx[0]), b = eyeOf(idx[1]), c = eyeOf(idx[2]);
        if (!(a.z < 0.0f || b.z < 0.0f || c.z < 0.0f)) {
            continue;
        }
        if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
            // Eye-space face normal; the eye sits at the origin looking down -z.
            const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
            const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
            const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const float facing = nx * a.x + ny * a.y + nz * a.z;
            // Counter-clockwise in eye space (y up) is clockwise on the screen (y down).
            if (cull == D3DCULL_CCW ? facing >= 0.0f : facing <= 0.0f) {
                continue;
            }
        }
        Vec4 polygon[16], scratch[16];
        polygon[0] = Transform(projection, a.x, a.y, a.z, a.w);
        polygon[1] = Transform(projection, b.x, b.y, b.z, b.w);
        polygon[2] = Transform(projection, c.x, c.y, c.z, c.w);
        // The near plane: clip z >= 0.
        int n = ClipPolygon(polygon, 3, scratch, [](const Vec4& v) { return v.z; });
        if (n < 3) continue;
        for (int i = 0; i < n; ++i) {
            const float inv = scratch[i].w != 0.0f ? 1.0f / scratch[i].w : 0.0f;
            polygon[i] = {scratch[i].x * inv, scratch[i].y * inv, scratch[i].z * inv, 1.0f};
        }
        n = ClipPolygon(polygon, n, scratch, [](const Vec4& v) { return 1.0f - v.z; });
        if (n < 3) continue;
        n = ClipPolygon(scratch, n, polygon, [](const Vec4& v) { return 1.0f - v.x; });
        if (n < 3) continue;
        n = ClipPolygon(polygon, n, scratch, [](const Vec4& v) { return v.x + 1.0f; });
        if (n < 3) continue;
        n = ClipPolygon(scratch, n, polygon, [](const Vec4& v) { return 1.0f - v.y; });
        if (n < 3) continue;
        n = ClipPolygon(polygon, n, scratch, [](const Vec4& v) { return v.y + 1.0f; });
        if (n < 3) continue;
        float minZ = scratch[0].z, maxZ = scratch[0].z;
        for (int i = 1; i < n; ++i) {
            minZ = scratch[i].z < minZ ? scratch[i].z : minZ;
            maxZ = scratch[i].z > maxZ ? scratch[i].z : maxZ;
        }
        host->RegisterSelectionHit(minZ, maxZ);
    }
}
