/*
 * Translates a format word into a Direct3D element list and caches the device declaration built
 * from it. The builder appends each present component at a running offset, so the order of its
 * tests is the memory layout of a vertex. The cache calls it only on a miss. Its key leaves out
 * the device, so Release must run before another device is used.
 */
#include "programs/vertex_declarations.h"

namespace {

// Element types by float count.
BYTE FloatType(int count) {
    static const BYTE s_Types[5] = {D3DDECLTYPE_UNUSED, D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                    D3DDECLTYPE_FLOAT4};
    // Counts outside 0-4 are possible, since the format's fields are three bits wide and reach 7.
    return count >= 0 && count <= 4 ? s_Types[count] : BYTE(D3DDECLTYPE_UNUSED);
}

}  // namespace

int BuildVertexElements(VertexFormat format, bool colorStream, D3DVERTEXELEMENT9* elements) {
    int n = 0;
    WORD offset = 0;
    // Appends to stream 0 and advances the offset. Position, normal and one two-float set land at
    // 0, 12 and 24.
    auto add = [&](BYTE type, BYTE usage, BYTE index, int bytes) {
        elements[n++] = {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
        offset = WORD(offset + bytes);
    };
    const int boneWeights = (format >> 9) & 7;
    const int userData = (format >> 12) & 7;
    const int sets = (format >> 15) & 7;
    if (format & VERTEX_POSITION) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    }
    if (boneWeights > 0) {
        add(FloatType(boneWeights), D3DDECLUSAGE_BLENDWEIGHT, 0, 4 * boneWeights);
    }
    // The four bone indices are packed into one 4-byte element.
    if (format & VERTEX_BONE_INDEX) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0, 4);
    }
    if (format & VERTEX_NORMAL) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    }
    if (format & VERTEX_COLOR) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    }
    if (format & VERTEX_SPECULAR) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    }
    // The format word has room for the sizes of four sets.
    for (int i = 0; i < sets && i < 4; ++i) {
        const int size = (format >> (18 + 3 * i)) & 7;
        add(FloatType(size), D3DDECLUSAGE_TEXCOORD, BYTE(i), 4 * size);
    }
    if (format & VERTEX_TANGENT_S) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0, 12);
    }
    if (format & VERTEX_TANGENT_T) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0, 12);
    }
    if (userData > 0) {
        add(FloatType(userData), D3DDECLUSAGE_TANGENT, 0, 4 * userData);
    }
    if (colorStream) {
        elements[n++] = {1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 1};
    }
    elements[n++] = D3DDECL_END();
    return n;
}

IDirect3DVertexDeclaration9* CVertexDeclarationCache::Get(IDirect3DDevice9* device, VertexFormat format,
                                                          bool colorStream) {
    const auto key = std::make_pair(format, colorStream);
    const auto found = m_Declarations.find(key);
    // A hit is returned before the device is looked at, so it also works with a null device.
    if (found != m_Declarations.end()) {
        return found->second;
    }
    if (!device) {
        return nullptr;
    }
    // The builder writes at most 15 elements: ten single components, four texture sets and the end
    // marker.
    D3DVERTEXELEMENT9 elements[16];
    BuildVertexElements(format, colorStream, elements);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A failure is not cached, so the next call asks the device again.
    if (FAILED(device->CreateVertexDeclaration(elements, &declaration))) {
        return nullptr;
    }
    m_Declarations.emplace(key, declaration);
    return declaration;
}

void CVertexDeclarationCache::Release() {
    for (auto& entry : m_Declarations) {
        entry.second->Release();
    }
    m_Declarations.clear();
}
