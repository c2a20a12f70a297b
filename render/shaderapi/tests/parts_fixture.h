// The shader API fixture with the real parts connected (the library's mesh manager, program manager, shadow state,
// transition table and statistics) and a material whose passes each set a pending snapshot and commit it, as a
// shader's passes do.
#pragma once

#include <vector>

#include "fakes/mesh_material.h"
#include "meshes/meshmanager.h"
#include "programs/shaderprogram_manager_dx8.h"
#include "shaderapi_fixture.h"
#include "state/shadowstate_dx8.h"
#include "state/transition_table.h"

class CPassMaterial final : public FakeMeshMaterial {
public:
    explicit CPassMaterial(int vertexFormat = VERTEX_POSITION) : FakeMeshMaterial(vertexFormat), format(vertexFormat) {}
    void DrawElements(IRenderMesh*) override {
        for (StateSnapshot_t id : passes) {
            api->SetPendingSnapshot(id);
            api->CommitShaderState();
        }
    }
    int GetPassCount() override { return static_cast<int>(passes.size()); }
    bool UsesVertexLighting() override { return lit; }
    int GetVertexFormat() override { return format; }

    IShaderAPI* api = nullptr;
    std::vector<StateSnapshot_t> passes;
    bool lit = false;
    int format = VERTEX_POSITION;
};

class CShaderAPIPartsTest : public CShaderAPITest {
protected:
    void SetUp() override {
        CShaderAPITest::SetUp();
        m_pAPI->ConnectParts(LibraryShaderAPIParts());
        m_Material.api = m_pAPI.get();
    }

    // Records one pass: the default state (blending and alpha testing off, which the defaults leave as they were)
    // with the edit applied, stored as a snapshot.
    template <typename Edit>
    StateSnapshot_t RecordPass(Edit edit) {
        CShadowStateDX8& shadow = GetShadowStateDX8();
        shadow.SetDefaultState();
        shadow.EnableBlending(false);
        shadow.EnableAlphaTest(false);
        edit(shadow);
        return m_pAPI->TakeSnapshot();
    }

    // Three triangles' worth of positions into the dynamic mesh, drawn with the bound material.
    void DrawTriangle() {
        IRenderMesh* mesh = m_pAPI->GetDynamicMesh(&m_Material, false, nullptr, nullptr);
        ASSERT_NE(mesh, nullptr);
        CMeshBuilder builder;
        builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
        for (int i = 0; i < 3; ++i) {
            builder.Position3f(static_cast<float>(i), static_cast<float>(i & 1), 0.0f);
            builder.NextVertex();
        }
        for (unsigned short i = 0; i < 3; ++i) builder.Index(static_cast<unsigned short>(builder.firstVertex + i));
        builder.End();
        mesh->Draw();
    }

    // Positions of the recorded calls of a name, in call order.
    static std::vector<size_t> Positions(std::string_view name) {
        std::vector<size_t> out;
        const auto& calls = d3d9layer::CallRecord().Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (name == calls[i].name) out.push_back(i);
        }
        return out;
    }

    CPassMaterial m_Material;
};
