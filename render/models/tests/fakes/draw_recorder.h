// The recording fake of the material system with a dynamic mesh that keeps every draw made through it: primitive,
// bound material, index count, the vertices written, and the matrices and viewport in force when it was drawn, so
// that tests check where vertices land on the screen. Binding and drawing allocate nothing once the storage has grown
// (with keepVertices off nothing is kept but the count of draws and vertices).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fake_materialsystem.h"

class DrawRecordingMaterials : public FakeMaterialSystem {
public:
    struct Vertex {
        float x, y, z;
        float u, v;
        unsigned char b, g, r, a;  // the colour as the builder writes it
    };
    struct DrawRecord {
        int primitive = -1;
        IMaterial* material = nullptr;
        int indexCount = 0;
        std::vector<Vertex> vertices;
        matrix4_t view, projection, model;
        ViewportRect viewport;
    };

    DrawRecordingMaterials() : m_Mesh(*this) {}

    bool keepVertices = true;
    std::vector<DrawRecord> drawn;
    long drawCount = 0, vertexCount = 0;
    void ClearDraws() {
        drawn.clear();
        drawCount = 0;
        vertexCount = 0;
    }

    IRenderMesh* GetDynamicMesh(bool, IRenderMesh*, IRenderMesh*, IMaterial*) override { return &m_Mesh; }
    void Bind(IMaterial* material, void*) override { m_pBound = material; }

    // The screen pixel of a vertex of a draw through that draw's model, view and projection matrices and viewport
    // (row-vector form, y down on the screen).
    static std::array<float, 2> ToScreen(const DrawRecord& d, const Vertex& v) {
        const float p[4] = {v.x, v.y, v.z, 1.0f};
        float world[4], eye[4], clip[4];
        Apply(p, d.model, world);
        Apply(world, d.view, eye);
        Apply(eye, d.projection, clip);
        const float w = clip[3] != 0.0f ? clip[3] : 1.0f;
        return {float(d.viewport.x) + (clip[0] / w + 1.0f) * float(d.viewport.width) * 0.5f,
                float(d.viewport.y) + (1.0f - clip[1] / w) * float(d.viewport.height) * 0.5f};
    }

private:
    static void Apply(const float in[4], const matrix4_t& m, float out[4]) {
        for (int j = 0; j < 4; ++j) {
            out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
        }
    }

    class Mesh : public FakeDynamicMesh {
    public:
        explicit Mesh(DrawRecordingMaterials& owner) : m_Owner(owner) {}
        void SetPrimitiveType(int type) override { m_nType = type; }
        void UnlockMesh(int count, int indexCount, MeshLockDesc& desc) override {
            FakeDynamicMesh::UnlockMesh(count, indexCount, desc);
            m_nIndexCount = indexCount;
        }
        void Draw(int, int) override { m_Owner.Record(*this); }
        int m_nType = -1;
        int m_nIndexCount = 0;

    private:
        DrawRecordingMaterials& m_Owner;
    };

    void Record(const Mesh& mesh) {
        ++drawCount;
        vertexCount += mesh.vertexCount;
        if (!keepVertices) {
            return;
        }
        DrawRecord d;
        d.primitive = mesh.m_nType;
        d.material = m_pBound;
        d.indexCount = mesh.m_nIndexCount;
        d.view = Matrix(0);
        d.projection = Matrix(1);
        d.model = Matrix(10);
        d.viewport = viewport;
        for (int i = 0; i < mesh.vertexCount; ++i) {
            Vertex v;
            v.x = mesh.positions[size_t(i) * 3];
            v.y = mesh.positions[size_t(i) * 3 + 1];
            v.z = mesh.positions[size_t(i) * 3 + 2];
            v.u = mesh.texCoords[size_t(i) * 2];
            v.v = mesh.texCoords[size_t(i) * 2 + 1];
            v.b = mesh.colors[size_t(i) * 4];
            v.g = mesh.colors[size_t(i) * 4 + 1];
            v.r = mesh.colors[size_t(i) * 4 + 2];
            v.a = mesh.colors[size_t(i) * 4 + 3];
            d.vertices.push_back(v);
        }
        drawn.push_back(std::move(d));
    }

    Mesh m_Mesh;
    IMaterial* m_pBound = nullptr;
};

// Points the studio code at a DrawRecordingMaterials with the engine materials' files present, starts the studio
// engine on it and shuts it down at the end.
class DrawServices {
public:
    DrawServices() {
        for (const char* name : {"engine/shadowbuild", "engine/rendershadow2", "debug/debugwireframevertexcolor",
                                 "debug/debugwireframevertexcoloralpha", "debug/debugwireframefillvertexcolor",
                                 "screen/gamma"}) {
            ms.AddMaterialFile(name);
        }
        SetStudioServices(&ms, nullptr);
    }
    ~DrawServices() {
        TheStudioEngine().Shutdown();
        SetStudioServices(nullptr, nullptr);
    }
    DrawServices(const DrawServices&) = delete;
    DrawServices& operator=(const DrawServices&) = delete;

    DrawRecordingMaterials ms;
};
