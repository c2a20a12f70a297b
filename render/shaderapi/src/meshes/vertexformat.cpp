/*
 * Works out vertex layouts from a packed format word, which holds flags, bone weight count, user
 * data size, texture coordinate count and up to four set sizes. ComputeVertexFormat packs the
 * word, ComputeVertexSize gives the stride, and ComputeVertexDesc turns a block of memory into a
 * pointer and stride per component. The last two must count the same components with the same
 * sizes, or pointers would run past the vertex. Further functions match a format to a standard
 * one, map primitive types to Direct3D and fill index lists for shapes drawn as triangles or
 * lines.
 */
#include "meshes/vertexformat.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "d3d9layer/d3d9types.h"
#include "meshes/meshstate.h"

namespace {

// Order is priority: ComputeVertexUsage returns the first entry that fits, not the smallest.
constexpr VertexFormat g_StandardFormats[] = {
    0x490005, 0x88003, 0x49000F, 0x88487, 0x124A000F, 0x124A0207, 0x134A0007, 0x2498035, 0x249803F, 0x124A0033,
};

// The word has room for the sizes of four sets, in bits 18 to 29, so a larger count adds no bytes
// to the vertex.
int LaidOutTexCoordSets(VertexFormat f) {
    const int n = TexCoordCount(f);
    return n < 4 ? n : 4;
}

// Bone indices take space only together with weights; the flag alone adds nothing to the size or
// the description.
bool HasBoneIndex(VertexFormat f) {
    return (f & VERTEX_BONE_INDEX) && BoneWeightCount(f) > 0;
}

}  // namespace

int ComputeVertexSize(VertexFormat f) {
    int size = 0;
    if (f & VERTEX_POSITION) size += 12;
    size += 4 * BoneWeightCount(f);
    if (HasBoneIndex(f)) size += 4;
    if (f & VERTEX_NORMAL) size += 12;
    if (f & VERTEX_COLOR) size += 4;
    if (f & VERTEX_SPECULAR) size += 4;
    for (int i = 0; i < LaidOutTexCoordSets(f); ++i) size += 4 * TexCoordSize(f, i);
    if (f & VERTEX_TANGENT_S) size += 12;
    if (f & VERTEX_TANGENT_T) size += 12;
    size += 4 * UserDataSize(f);
    // Rounds up to a multiple of 16: position, color and one two-float set make 12 + 4 + 8 = 24,
    // so the stride is 32.
    return (size + 15) & ~15;
}

// Components are packed in the order of the calls below. For position, color and one two-float set
// the offsets are 0, 12 and 16, each with stride 32. The first vertex and the indices in desc are
// left alone, so the caller sets them.
void ComputeVertexDesc(unsigned char* base, VertexFormat f, MeshLockDesc& desc) {
    unsigned char* scratch = MeshState().scratch;
    // A null base gives size 0 and sends every component to the scratch area, which
    // DescribeNothing relies on.
    const int size = base ? ComputeVertexSize(f) : 0;
    int offset = 0;
    // Places one component: present ones at the running offset, absent ones on the scratch area.
    auto place = [&](bool present, int bytes, int32_t& stride, auto*& pointer) {
        using T = std::remove_reference_t<decltype(*pointer)>;
        if (present && base) {
            pointer = reinterpret_cast<T*>(base + offset);
            stride = size;
            offset += bytes;
        } else {
            // With stride 0 a writer that steps by the stride stays on the scratch area, so it
            // needs no test for absent components.
            pointer = reinterpret_cast<T*>(scratch);
            stride = 0;
        }
    };
    const int bones = BoneWeightCount(f);
    place((f & VERTEX_POSITION) != 0, 12, desc.positionStride, desc.position);
    place(bones > 0, 4 * bones, desc.boneWeightStride, desc.boneWeight);
    place(HasBoneIndex(f), 4, desc.boneIndexStride, desc.boneIndex);
    place((f & VERTEX_NORMAL) != 0, 12, desc.normalStride, desc.normal);
    place((f & VERTEX_COLOR) != 0, 4, desc.colorStride, desc.color);
    place((f & VERTEX_SPECULAR) != 0, 4, desc.specularStride, desc.specular);
    for (int i = 0; i < 4; ++i) {
        const int floats = i < LaidOutTexCoordSets(f) ? TexCoordSize(f, i) : 0;
        place(floats > 0, 4 * floats, desc.texCoordStride[i], desc.texCoord[i]);
    }
    place((f & VERTEX_TANGENT_S) != 0, 12, desc.tangentSStride, desc.tangentS);
    place((f & VERTEX_TANGENT_T) != 0, 12, desc.tangentTStride, desc.tangentT);
    place(UserDataSize(f) > 0, 4 * UserDataSize(f), desc.userDataStride, desc.userData);
    desc.boneWeightCount = bones;
    desc.vertexSize = size;
}

// Component pointers stay writable through the scratch area, but indices become null and must be
// tested before use.
void DescribeNothing(MeshLockDesc& desc) {
    ComputeVertexDesc(nullptr, 0, desc);
    desc.firstVertex = 0;
    desc.indices = nullptr;
}

// The first present component sits at offset 0, so the lowest pointer is the start of the block.
// Stride 0 marks a scratch pointer, which has to be left out because its address could be lower.
// Returns null when no component is present.
unsigned char* LockedBlockStart(const MeshLockDesc& desc) {
    unsigned char* start = nullptr;
    auto consider = [&](int32_t stride, const void* pointer) {
        auto* p = static_cast<unsigned char*>(const_cast<void*>(pointer));
        if (stride != 0 && (start == nullptr || p < start)) start = p;
    };
    consider(desc.positionStride, desc.position);
    consider(desc.boneWeightStride, desc.boneWeight);
    consider(desc.boneIndexStride, desc.boneIndex);
    consider(desc.normalStride, desc.normal);
    consider(desc.colorStride, desc.color);
    consider(desc.specularStride, desc.specular);
    for (int i = 0; i < 4; ++i) consider(desc.texCoordStride[i], desc.texCoord[i]);
    consider(desc.tangentSStride, desc.tangentS);
    consider(desc.tangentTStride, desc.tangentT);
    consider(desc.userDataStride, desc.userData);
    return start;
}

// Flags 3 with one set and no size array give 3 | 1 << 15 | 2 << 18 = 0x88003, since a missing
// array means two floats per set. Values are not masked: counts and sizes must lie in 0 to 7, or
// they spill into the neighbouring field.
VertexFormat ComputeVertexFormat(uint32_t flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                 int userDataSize) {
    VertexFormat f = flags | (static_cast<uint32_t>(boneWeightCount) << 9) |
                     (static_cast<uint32_t>(userDataSize) << 12) | (static_cast<uint32_t>(texCoordCount) << 15);
    for (int i = 0; i < texCoordCount && i < 4; ++i) {
        const uint32_t size = texCoordSizes ? static_cast<uint32_t>(texCoordSizes[i]) : 2u;
        f |= size << (18 + 3 * i);
    }
    return f;
}

// Finds a standard format with at least the flags, weights and set sizes of f. For example
// 0x88001, one flag and one two-float set, gets the first entry, 0x490005, which has that flag and
// two such sets.
VertexFormat ComputeVertexUsage(VertexFormat f) {
    for (VertexFormat e : g_StandardFormats) {
        // Skips an entry that lacks one of the low eight flags f has; extra flags in the entry are
        // fine.
        if ((f & 0xFF & ~e) != 0) continue;
        if (BoneWeightCount(e) < BoneWeightCount(f) || TexCoordCount(e) < TexCoordCount(f)) continue;
        bool fits = true;
        for (int i = 0; i < LaidOutTexCoordSets(f); ++i) {
            if (TexCoordSize(e, i) < TexCoordSize(f, i)) fits = false;
        }
        if (fits) return e | (f & VERTEX_FORMAT_VERTEX_SHADER);
    }
    MeshDrawState& s = MeshState();
    // The counter lives in the shared state, so three warnings are the limit for all meshes
    // together.
    if (s.nonStandardWarnings < 3) {
        DropMessage("Encountered a non-standard vertex format (%X %d %d)\n", f & 0x1FF, BoneWeightCount(f),
                    TexCoordCount(f));
        ++s.nonStandardWarnings;
    }
    return f;
}

void PrintVertexFormat(VertexFormat f, char* out, int size) {
    if (size <= 0) return;
    out[0] = '\0';
    int used = 0;
    auto add = [&](const char* format, int a, int b) {
        if (used < size) {
            const int n = std::snprintf(out + used, static_cast<size_t>(size - used), format, a, b);
            // snprintf returns the length it wanted, so after a cut text used reaches size or more
            // and later pieces are dropped; the text stays terminated.
            used += n > 0 ? n : 0;
        }
    };
    static const struct {
        uint32_t bit;
        const char* name;
    } flags[] = {
        {VERTEX_POSITION, "VERTEX_POSITION|"},     {VERTEX_NORMAL, "VERTEX_NORMAL|"},
        {VERTEX_COLOR, "VERTEX_COLOR|"},           {VERTEX_SPECULAR, "VERTEX_SPECULAR|"},
        {VERTEX_TANGENT_S, "VERTEX_TANGENT_S|"},   {VERTEX_TANGENT_T, "VERTEX_TANGENT_T|"},
        {VERTEX_BONE_INDEX, "VERTEX_BONE_INDEX|"}, {VERTEX_FORMAT_VERTEX_SHADER, "VERTEX_FORMAT_VERTEX_SHADER|"},
    };
    for (const auto& flag : flags) {
        if (f & flag.bit) add(flag.name, 0, 0);
    }
    if (BoneWeightCount(f)) add("VERTEX_BONEWEIGHT(%d)|", BoneWeightCount(f), 0);
    if (UserDataSize(f)) add("VERTEX_USERDATA_SIZE(%d)|", UserDataSize(f), 0);
    if (TexCoordCount(f)) add("VERTEX_NUM_TEXCOORDS(%d)|", TexCoordCount(f), 0);
    for (int i = 0; i < LaidOutTexCoordSets(f); ++i) add("VERTEX_TEXCOORD_SIZE(%d,%d)", i, TexCoordSize(f, i));
    add("\n", 0, 0);
}

int D3DPrimitiveFor(int type) {
    switch (type) {
        case MATERIAL_POINTS:
            return D3DPT_POINTLIST;
        case MATERIAL_LINES:
            return D3DPT_LINELIST;
        case MATERIAL_TRIANGLES:
            return D3DPT_TRIANGLELIST;
        case MATERIAL_TRIANGLE_STRIP:
            return D3DPT_TRIANGLESTRIP;
        default:
            return -1;
    }
}

// Points are counted by vertices, the other types by indices. Seven indices make 3 lines, 2 listed
// triangles or 5 strip triangles; leftovers are ignored, and a strip of two or fewer gives 0
// rather than a negative count.
int PrimitiveCountFor(int type, int indexCount, int vertexCount) {
    switch (type) {
        case MATERIAL_POINTS:
            return vertexCount;
        case MATERIAL_LINES:
            return indexCount / 2;
        case MATERIAL_TRIANGLES:
            return indexCount / 3;
        case MATERIAL_TRIANGLE_STRIP:
            return indexCount > 2 ? indexCount - 2 : 0;
        default:
            return 0;
    }
}

// Indices are 16 bits wide, so first + count must not pass 65536 or values wrap; the generators
// below narrow theirs the same way.
void GenerateSequentialIndices(unsigned short* indices, int count, int first) {
    if (!indices) return;
    for (int i = 0; i < count; ++i) indices[i] = static_cast<unsigned short>(first + i);
}

// Here count is in indices, six per quad. With first = 8 the first quad becomes 8 9 10 and 8 10
// 11, and the next starts at vertex 12.
void GenerateQuadIndices(unsigned short* indices, int count, int first) {
    if (!indices) return;
    for (int q = 0; q < count / 6; ++q) {
        const int b = first + 4 * q;
        unsigned short* out = indices + 6 * q;
        out[0] = static_cast<unsigned short>(b);
        out[1] = static_cast<unsigned short>(b + 1);
        out[2] = static_cast<unsigned short>(b + 2);
        out[3] = static_cast<unsigned short>(b);
        out[4] = static_cast<unsigned short>(b + 2);
        out[5] = static_cast<unsigned short>(b + 3);
    }
}

// Builds a fan around the first vertex, which suits convex polygons: five vertices need count = 9
// and give 0 1 2, 0 2 3, 0 3 4.
void GeneratePolygonIndices(unsigned short* indices, int count, int first) {
    if (!indices) return;
    for (int i = 0; i < count / 3; ++i) {
        indices[3 * i] = static_cast<unsigned short>(first);
        indices[3 * i + 1] = static_cast<unsigned short>(first + i + 1);
        indices[3 * i + 2] = static_cast<unsigned short>(first + i + 2);
    }
}

// Neighbouring segments share a vertex, so n vertices need 2 * (n - 1) indices: count = 6 gives 0
// 1, 1 2, 2 3.
void GenerateLineStripIndices(unsigned short* indices, int count, int first) {
    if (!indices) return;
    for (int i = 0; i < count / 2; ++i) {
        indices[2 * i] = static_cast<unsigned short>(first + i);
        indices[2 * i + 1] = static_cast<unsigned short>(first + i + 1);
    }
}

void GenerateLineLoopIndices(unsigned short* indices, int count, int first) {
    const int segments = count / 2;
    // No segment, no closing segment: nothing is written into an empty area.
    if (!indices || segments <= 0) return;
    // The closing segment comes first, from the last vertex back to the first: count = 6 and first
    // = 0 give 2 0, 0 1, 1 2. A loop thus needs two indices per vertex.
    indices[0] = static_cast<unsigned short>(first + segments - 1);
    indices[1] = static_cast<unsigned short>(first);
    for (int i = 1; i < segments; ++i) {
        indices[2 * i] = static_cast<unsigned short>(first + i - 1);
        indices[2 * i + 1] = static_cast<unsigned short>(first + i);
    }
}
