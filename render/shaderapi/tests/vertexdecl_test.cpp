// Vertex declarations of format words, on the layer's device (which checks every element list it is given).
#include <gtest/gtest.h>

#include <vector>

#include "programs/shaderprogram_manager_dx8.h"
#include "programs/vertex_declarations.h"
#include "programs_fakes.h"
#include "state_fakes.h"

namespace {

// One expected or built element in comparable form. It leaves out Method, which Elements() checks
// on its own.
struct Element {
    WORD stream, offset;
    BYTE type, usage, index;
};

// Copies what BuildVertexElements wrote, up to the count it returns. That count includes the end
// marker, so the lists the tests expect finish with kEnd. The array holds 16 elements; the fullest
// format tested here fills 13.
std::vector<Element> Elements(VertexFormat format, bool colorStream) {
    D3DVERTEXELEMENT9 e[16];
    const int n = BuildVertexElements(format, colorStream, e);
    std::vector<Element> out;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(e[i].Method, D3DDECLMETHOD_DEFAULT);
        out.push_back({e[i].Stream, e[i].Offset, e[i].Type, e[i].Usage, e[i].UsageIndex});
    }
    return out;
}

// The size is asserted first because the loop indexes got by want's length. A failed ASSERT leaves
// only this helper, and the calling test carries on. The streamed i names the element that
// differs.
void ExpectElements(const std::vector<Element>& got, const std::vector<Element>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].stream, want[i].stream) << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].usage, want[i].usage) << i;
        EXPECT_EQ(got[i].index, want[i].index) << i;
    }
}

// The field values of D3DDECL_END, the terminator Direct3D 9 expects after the last element.
constexpr Element kEnd = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0};

TEST(VertexDeclarationTest, PositionAndOneSet) {
    // One texture coordinate set (count at bit 15) of two floats (size at bit 18). The position
    // takes 12 bytes, so the set starts at offset 12.
    const VertexFormat format = VERTEX_POSITION | (1u << 15) | (2u << 18);
    ExpectElements(Elements(format, false), {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                             {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                             kEnd});
    // The colour stream leaves stream 0 as it was and adds a COLOR 1 element in stream 1, where
    // offsets start again at 0.
    ExpectElements(Elements(format, true), {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                            {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                            {1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1},
                                            kEnd});
}

TEST(VertexDeclarationTest, EveryComponentInLayoutOrder) {
    // Three sets are asked for at bit 15, with sizes 2, 3 and 1 in three-bit steps from bit 18.
    // They come out as FLOAT2, FLOAT3 and FLOAT1 at 48, 56 and 68.
    const VertexFormat format = VERTEX_POSITION | VERTEX_NORMAL | VERTEX_COLOR | VERTEX_SPECULAR | VERTEX_TANGENT_S |
                                VERTEX_TANGENT_T | VERTEX_BONE_INDEX | (3u << 9) | (2u << 12) | (3u << 15) |
                                (2u << 18) | (3u << 21) | (1u << 24);
    // Each offset is the one before plus that element's size: a FLOAT3 adds 12, a D3DCOLOR 4. The
    // weights at 12 therefore put the bone indices at 24 and the normal at 28. The order is that
    // of the vertex layout, not of the flags in the format word.
    ExpectElements(Elements(format, false), {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                             {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                             {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0},
                                             {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                                             {0, 40, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
                                             {0, 44, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1},
                                             {0, 48, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                             {0, 56, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, 1},
                                             {0, 68, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, 2},
                                             {0, 72, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0},
                                             {0, 84, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0},
                                             {0, 96, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TANGENT, 0},
                                             kEnd});
    // The bone index without weights still has its element.
    ExpectElements(Elements(VERTEX_POSITION | VERTEX_BONE_INDEX, false),
                   {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0},
                    kEnd});
}

class VertexDeclarationCacheTest : public CLayerTest {};

TEST_F(VertexDeclarationCacheTest, OneDeviceDeclarationPerFormatAndStream) {
    // Declared before the manager, so the host outlives the manager that was given its address.
    CFakeProgramHost host;
    host.device = Device();
    CShaderProgramManagerDX8 manager;
    manager.SetHost(&host);
    const VertexFormat format = VERTEX_POSITION | VERTEX_NORMAL | (1u << 15) | (2u << 18);
    IDirect3DVertexDeclaration9* a = manager.CreateVertexDeclaration(format, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(manager.CreateVertexDeclaration(format, false), a);
    IDirect3DVertexDeclaration9* b = manager.CreateVertexDeclaration(format, true);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Three requests made two device calls: the repeat was answered from the cache, while the
    // colour stream flag made a separate entry. This is counted before the refused declaration
    // below, which also goes to the device.
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateVertexDeclaration"), 2u);

    // The device holds what was built.
    UINT count = 0;
    // With a null array GetDeclaration only reports the element count, which sizes the vector for
    // the second call. The count includes the end marker, as does the one from
    // BuildVertexElements, so the two compare directly.
    ASSERT_EQ(b->GetDeclaration(nullptr, &count), S_OK);
    std::vector<D3DVERTEXELEMENT9> held(count);
    b->GetDeclaration(held.data(), &count);
    D3DVERTEXELEMENT9 built[16];
    ASSERT_EQ(int(count), BuildVertexElements(format, true, built));
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(held[i].Offset, built[i].Offset) << i;
        EXPECT_EQ(held[i].Usage, built[i].Usage) << i;
    }

    // A declaration the device refuses (specular COLOR1 twice with a colour stream) is not cached.
    EXPECT_EQ(manager.CreateVertexDeclaration(VERTEX_POSITION | VERTEX_SPECULAR, true), nullptr);
    manager.ReleaseDeclarations();
    // Made again after the release.
    EXPECT_NE(manager.CreateVertexDeclaration(format, false), nullptr);
    // Gives the declaration just made back while the manager, its host and the device are still
    // there.
    manager.ReleaseDeclarations();
}

}  // namespace
