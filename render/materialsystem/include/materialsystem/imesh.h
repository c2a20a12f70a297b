// Meshes and the mesh builder. IRenderMesh hands out locked vertex and index memory and draws what was written;
// CMeshBuilder is the value object through which drawing code writes vertices into a locked mesh, one write cursor per
// component, and that generates the indices of the primitive type when it ends.
// Not thread-safe (rendering thread only).
#pragma once

#include <cstdint>

class IMaterial;
class IMaterialVariable;
class IShaderAPI;
class CMeshBuilder;
class CVertexBufferDX8;
class CIndexBufferDX8;

// Called by the dynamic mesh when a builder is done with it: the builder (cursors rewound to the first locked vertex),
// the current material's parameter array and the shader API.
typedef void (*MeshBuilderCallback_t)(CMeshBuilder& builder, IMaterialVariable** params, IShaderAPI* shaderAPI);

// The 32-bit vertex format word: bit 0 position, 1 normal, 2 colour, 3 specular, 4 tangent S, 5 tangent T, 7 bone
// index, 8 used with vertex shaders, 9-11 bone weight count, 12-14 user-data floats, 15-17 texture-coordinate set
// count, 18 + 3i .. 20 + 3i floats of set i. Bit 31 asks for a mesh kept in memory.
typedef uint32_t VertexFormat;

enum : uint32_t {
    VERTEX_POSITION = 0x1,
    VERTEX_NORMAL = 0x2,
    VERTEX_COLOR = 0x4,
    VERTEX_SPECULAR = 0x8,
    VERTEX_TANGENT_S = 0x10,
    VERTEX_TANGENT_T = 0x20,
    VERTEX_BONE_INDEX = 0x80,
    VERTEX_FORMAT_VERTEX_SHADER = 0x100,
};

// Primitive types of the material system.
enum MaterialPrimitiveType {
    MATERIAL_POINTS = 0,
    MATERIAL_LINES = 1,
    MATERIAL_TRIANGLES = 2,
    MATERIAL_TRIANGLE_STRIP = 3,
    MATERIAL_LINE_STRIP = 4,
    MATERIAL_LINE_LOOP = 5,
    MATERIAL_POLYGON = 6,
    MATERIAL_QUADS = 7,
};

// What a mesh fills in when it is locked. A present component's stride is the vertex size, an absent one's 0 (its
// pointer then aims at a scratch area, so writes to it are harmless).
struct MeshLockDesc {
    int32_t positionStride;
    int32_t boneWeightStride;
    int32_t boneIndexStride;
    int32_t normalStride;
    int32_t colorStride;
    int32_t specularStride;
    int32_t texCoordStride[4];
    int32_t tangentSStride;
    int32_t tangentTStride;
    int32_t userDataStride;
    int32_t vertexSize;   // bytes, a multiple of 16
    int32_t firstVertex;  // index of the first locked vertex in its vertex buffer
    int32_t boneWeightCount;
    float* position;
    float* boneWeight;
    unsigned char* boneIndex;
    float* normal;
    unsigned char* color;
    unsigned char* specular;
    float* texCoord[4];
    float* tangentS;
    float* tangentT;
    float* userData;
    unsigned short* indices;  // null when no indices were locked
};

// One range of a DrawPrimitiveList.
struct MeshIndexRange {
    int32_t firstIndex;
    int32_t indexCount;
};

class IRenderMesh {
public:
    // Locks room for the counts; returns the first index.
    virtual int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) = 0;
    // The counts actually written.
    virtual void UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) = 0;
    virtual void ModifyBegin(int firstVertex, int vertexCount, int firstIndex, int indexCount, MeshLockDesc& desc) = 0;
    virtual void ModifyEnd() = 0;
    virtual void GenerateSequentialIndexBuffer(unsigned short* indices, int count, int firstVertex) = 0;
    virtual void GenerateQuadIndexBuffer(unsigned short* indices, int count, int firstVertex) = 0;
    virtual void GeneratePolygonIndexBuffer(unsigned short* indices, int count, int firstVertex) = 0;
    virtual void GenerateLineStripIndexBuffer(unsigned short* indices, int count, int firstVertex) = 0;
    virtual void GenerateLineLoopIndexBuffer(unsigned short* indices, int count, int firstVertex) = 0;
    virtual int NumVertices() = 0;
    virtual void SetPrimitiveType(int type) = 0;
    virtual void DrawPrimitiveList(const MeshIndexRange* list, int count) = 0;
    virtual void Draw(int firstIndex = -1, int indexCount = 0) = 0;
    virtual void SetColorMesh(IRenderMesh* mesh) = 0;
    virtual void CopyToMeshBuilder(int firstVertex, int vertexCount, int firstIndex, int indexCount, int indexOffset,
                                   CMeshBuilder& builder) = 0;
    virtual void Spew(int vertexCount, int indexCount, const MeshLockDesc& desc) = 0;
    virtual void CheckLockedData(int a, int b, int c) = 0;
    virtual void MeshBuilderDone(CMeshBuilder& builder) = 0;
    virtual void BeginPass() = 0;
    virtual void RenderPass() = 0;
    virtual VertexFormat GetVertexFormat() = 0;
    virtual bool HasColorMesh() = 0;
    virtual ~IRenderMesh() = default;
    virtual void SetVertexFormat(VertexFormat format) = 0;
    virtual void SetMaterial(IMaterial* material) = 0;
    virtual int GetPrimitiveType() = 0;
    // The operations below have the trivial answers of a mesh without Direct3D buffers.
    // Capacity of the index buffer (static mesh), indices written (dynamic mesh), indices held (temp mesh).
    virtual int NumIndices() { return 0; }
    virtual CVertexBufferDX8* GetVertexBuffer() { return nullptr; }
    virtual CIndexBufferDX8* GetIndexBuffer() { return nullptr; }
    // The format differs from the mesh's.
    virtual bool NeedsVertexFormatReset(VertexFormat format) { return format != GetVertexFormat(); }
    // Room left for a lock of the counts.
    virtual bool HasEnoughRoom(int vertexCount, int indexCount) {
        (void)vertexCount;
        (void)indexCount;
        return true;
    }
    // Starts a new batch when the mesh was drawn since the last one (dynamic mesh).
    virtual void ResetDynamic() {}
    virtual void SetMeshBuilderCallback(MeshBuilderCallback_t callback) { (void)callback; }
};

// The vertex and index writer over a locked mesh. The lock description is embedded at the start and the builder passes
// itself as the description. Allocates nothing.
class CMeshBuilder : public MeshLockDesc {
public:
    CMeshBuilder() : MeshLockDesc() {}

    // Locks mesh for the counts and rewinds the cursors. The device draws no quads, polygons, line strips or line
    // loops: the mesh is set to the list their generated indices form, and the builder keeps the type given.
    void Begin(IRenderMesh* mesh, int primitiveType, int vertexCount, int indexCount) {
        m_pMesh = mesh;
        m_Reserved = 0;
        mesh->SetPrimitiveType(ListPrimitiveFor(primitiveType));
        m_nMaxVertexCount = vertexCount;
        m_nMaxIndexCount = indexCount;
        m_nVertexCount = 0;
        m_nIndexCount = 0;
        m_bGenerateIndices = false;
        m_nPrimitiveType = primitiveType;
        mesh->LockMesh(vertexCount, indexCount, *this);
        ResetCursors();
    }

    // Sets the maximum counts for n primitives; returns the index count (the vertex count for polygons).
    int SetCountsForPrimitive(int type, int n) {
        switch (type) {
            case MATERIAL_POINTS: m_nMaxVertexCount = n; m_nMaxIndexCount = n; break;
            case MATERIAL_LINES: m_nMaxVertexCount = 2 * n; m_nMaxIndexCount = 2 * n; break;
            case MATERIAL_TRIANGLES: m_nMaxVertexCount = 3 * n; m_nMaxIndexCount = 3 * n; break;
            case MATERIAL_TRIANGLE_STRIP: m_nMaxVertexCount = n + 2; m_nMaxIndexCount = n + 2; break;
            case MATERIAL_LINE_STRIP: m_nMaxVertexCount = n + 1; m_nMaxIndexCount = 2 * n; break;
            case MATERIAL_LINE_LOOP: m_nMaxVertexCount = n; m_nMaxIndexCount = 2 * n; break;
            case MATERIAL_POLYGON: m_nMaxVertexCount = n; m_nMaxIndexCount = ClampCount(3 * n - 6); return n;
            case MATERIAL_QUADS: m_nMaxVertexCount = 4 * n; m_nMaxIndexCount = 6 * n; break;
            default: break;
        }
        return m_nMaxIndexCount;
    }

    // The primitive type the generated indices of type are drawn as.
    static int ListPrimitiveFor(int type) {
        switch (type) {
            case MATERIAL_QUADS:
            case MATERIAL_POLYGON: return MATERIAL_TRIANGLES;
            case MATERIAL_LINE_STRIP:
            case MATERIAL_LINE_LOOP: return MATERIAL_LINES;
            default: return type;
        }
    }

    static int IndexCountForPrimitive(int type, int vertexCount) {
        switch (type) {
            case MATERIAL_QUADS: return (6 * vertexCount) / 4;
            case MATERIAL_POLYGON: return ClampCount(3 * vertexCount - 6);
            case MATERIAL_LINE_STRIP: return ClampCount(2 * vertexCount - 2);
            case MATERIAL_LINE_LOOP: return 2 * vertexCount;
            default: return vertexCount;
        }
    }

    void ResetCursors() {
        m_nCurrentVertex = 0;
        m_nCurrentIndex = 0;
        SeekCursors(0);
    }
    void SeekVertex(int n) {
        m_nCurrentVertex = n;
        SeekCursors(n);
    }
    void NextVertex() { SkipVertices(1); }
    void SkipVertices(int n) {
        m_nCurrentVertex += n;
        if (m_nCurrentVertex > m_nVertexCount) {
            m_nVertexCount = m_nCurrentVertex;
        }
        SeekCursors(m_nCurrentVertex);
    }

    // Generates the indices when asked, hands the vertices to the mesh, unlocks it and draws it when asked.
    void End(bool spew = false, bool draw = false) {
        if (m_bGenerateIndices) {
            m_nIndexCount = IndexCountForPrimitive(m_nPrimitiveType, m_nVertexCount);
            switch (m_nPrimitiveType) {
                case MATERIAL_QUADS: m_pMesh->GenerateQuadIndexBuffer(indices, m_nIndexCount, firstVertex); break;
                case MATERIAL_POLYGON: m_pMesh->GeneratePolygonIndexBuffer(indices, m_nIndexCount, firstVertex); break;
                case MATERIAL_LINE_STRIP:
                    m_pMesh->GenerateLineStripIndexBuffer(indices, m_nIndexCount, firstVertex);
                    break;
                case MATERIAL_LINE_LOOP:
                    m_pMesh->GenerateLineLoopIndexBuffer(indices, m_nIndexCount, firstVertex);
                    break;
                case MATERIAL_POINTS: break;
                default: m_pMesh->GenerateSequentialIndexBuffer(indices, m_nIndexCount, firstVertex); break;
            }
        }
        if (m_nVertexCount > 0) {
            m_pMesh->MeshBuilderDone(*this);
        }
        if (spew) {
            m_pMesh->Spew(m_nVertexCount, m_nIndexCount, *this);
        }
        m_pMesh->UnlockMesh(m_nVertexCount, m_nIndexCount, *this);
        if (draw) {
            m_pMesh->Draw(-1, 0);
        }
        m_pMesh = nullptr;
        m_nMaxVertexCount = 0;
        m_nMaxIndexCount = 0;
    }

    // Writes one colour at the colour cursor, bytes blue, green, red, alpha; each value is saturated to 0..1, then
    // × 255 rounded to nearest even. The cursor does not move.
    void PackColor4f(const float rgba[4]) {
        m_pCurrColor[0] = PackByte(rgba[2]);
        m_pCurrColor[1] = PackByte(rgba[1]);
        m_pCurrColor[2] = PackByte(rgba[0]);
        m_pCurrColor[3] = PackByte(rgba[3]);
    }

    void Position3f(float x, float y, float z) {
        float* p = reinterpret_cast<float*>(m_pCurrPosition);
        p[0] = x;
        p[1] = y;
        p[2] = z;
    }
    void Normal3f(float x, float y, float z) {
        float* p = reinterpret_cast<float*>(m_pCurrNormal);
        p[0] = x;
        p[1] = y;
        p[2] = z;
    }
    void TexCoord2f(int stage, float s, float t) {
        float* p = reinterpret_cast<float*>(m_pCurrTexCoord[stage]);
        p[0] = s;
        p[1] = t;
    }
    // A packed colour 0xAARRGGBB.
    void Color4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        m_pCurrColor[0] = b;
        m_pCurrColor[1] = g;
        m_pCurrColor[2] = r;
        m_pCurrColor[3] = a;
    }
    // Writes the next index at the lock's index pointer; the index count follows the highest index reached.
    void Index(unsigned short index) {
        indices[m_nCurrentIndex++] = index;
        if (m_nCurrentIndex > m_nIndexCount) {
            m_nIndexCount = m_nCurrentIndex;
        }
    }
    void AdvanceIndex() {
        if (++m_nCurrentIndex > m_nIndexCount) {
            m_nIndexCount = m_nCurrentIndex;
        }
    }

    IRenderMesh* Mesh() const { return m_pMesh; }
    int VertexCount() const { return m_nVertexCount; }
    int IndexCount() const { return m_nIndexCount; }
    int CurrentVertex() const { return m_nCurrentVertex; }
    int CurrentIndex() const { return m_nCurrentIndex; }
    int MaxVertexCount() const { return m_nMaxVertexCount; }
    int MaxIndexCount() const { return m_nMaxIndexCount; }
    int PrimitiveType() const { return m_nPrimitiveType; }
    void SetPrimitiveType(int type) { m_nPrimitiveType = type; }
    void SetGenerateIndices(bool on) { m_bGenerateIndices = on; }
    // Sets the index count without generating indices (callers that wrote their own).
    void SetIndexCount(int count) { m_nIndexCount = count; }

private:
    // A polygon or line strip of too few vertices has no indices (never a negative count).
    static int ClampCount(int count) { return count < 0 ? 0 : count; }
    static unsigned char PackByte(float value) {
        // Saturate first (NaN becomes 0): outside 0..1 the low byte of the sum would wrap.
        value = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
        float f = value * 255.0f + 8388608.0f;
        uint32_t bits;
        __builtin_memcpy(&bits, &f, sizeof bits);
        return static_cast<unsigned char>(bits & 0xFF);
    }
    void SeekCursors(int n) {
        m_pCurrPosition = reinterpret_cast<unsigned char*>(position) + n * positionStride;
        m_pCurrNormal = reinterpret_cast<unsigned char*>(normal) + n * normalStride;
        for (int i = 0; i < 4; ++i) {
            m_pCurrTexCoord[i] = reinterpret_cast<unsigned char*>(texCoord[i]) + n * texCoordStride[i];
        }
        m_pCurrColor = color + n * colorStride;
    }

    IRenderMesh* m_pMesh = nullptr;
    unsigned char m_Reserved = 0;
    int32_t m_nMaxVertexCount = 0;
    int32_t m_nMaxIndexCount = 0;
    int32_t m_nVertexCount = 0;
    int32_t m_nIndexCount = 0;
    int32_t m_nCurrentVertex = 0;
    int32_t m_nCurrentIndex = 0;
    int32_t m_nPrimitiveType = 0;
    bool m_bGenerateIndices = false;
    unsigned char* m_pCurrPosition = nullptr;
    unsigned char* m_pCurrNormal = nullptr;
    unsigned char* m_pCurrTexCoord[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned char* m_pCurrColor = nullptr;
};
