// The vertex format word: layout, sizes, the lock description of a locked block, the standard formats and the index
// generators shared by every mesh.
#pragma once

#include <cstdint>

#include "materialsystem/imesh.h"

// Vertices of each shared dynamic vertex buffer and indices of the shared dynamic index buffer.
constexpr int VERTEX_BUFFER_SIZE = 32768;
constexpr int INDEX_BUFFER_SIZE = 32768;

inline int BoneWeightCount(VertexFormat f) {
    return static_cast<int>((f >> 9) & 7);
}
inline int UserDataSize(VertexFormat f) {
    return static_cast<int>((f >> 12) & 7);
}
inline int TexCoordCount(VertexFormat f) {
    return static_cast<int>((f >> 15) & 7);
}
// Floats of set i (0-3).
inline int TexCoordSize(VertexFormat f, int i) {
    return static_cast<int>((f >> (18 + 3 * i)) & 7);
}

// Bytes of one vertex, rounded up to a multiple of 16.
int ComputeVertexSize(VertexFormat format);
// Describes a vertex block at base laid out for format; absent components point at the scratch area with stride 0.
// base nullptr with format 0 describes nothing (every pointer the scratch area, size 0). firstVertex and the index
// pointer are left alone.
void ComputeVertexDesc(unsigned char* base, VertexFormat format, MeshLockDesc& desc);
// The description of nothing: every pointer the scratch area, first vertex 0, no indices.
void DescribeNothing(MeshLockDesc& desc);
// The first byte of the block a description covers (the lowest present component), nullptr when none is present.
unsigned char* LockedBlockStart(const MeshLockDesc& desc);

VertexFormat ComputeVertexFormat(uint32_t flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                 int userDataSize);
// The first standard format that holds every component of format (with its 0x100 bit), else format itself.
VertexFormat ComputeVertexUsage(VertexFormat format);
// "VERTEX_POSITION|VERTEX_NORMAL|..." of a format.
void PrintVertexFormat(VertexFormat format, char* out, int size);

// The device primitive type of a material primitive type (-1 for types drawn as generated lists).
int D3DPrimitiveFor(int materialType);
// Primitives drawn from an index count.
int PrimitiveCountFor(int materialType, int indexCount, int vertexCount);

// Index generators: 16-bit indices from firstVertex for count indices.
void GenerateSequentialIndices(unsigned short* indices, int count, int firstVertex);
void GenerateQuadIndices(unsigned short* indices, int count, int firstVertex);
void GeneratePolygonIndices(unsigned short* indices, int count, int firstVertex);
void GenerateLineStripIndices(unsigned short* indices, int count, int firstVertex);
void GenerateLineLoopIndices(unsigned short* indices, int count, int firstVertex);
