/*
 * Fills vertex and index buffers and turns them into device draw calls. A caller locks, writes
 * through the described pointers, unlocks and draws; the draw binds the buffers, leaves its index
 * ranges in the shared MeshDrawState and asks the host to run the material's passes, each of which
 * comes back to RenderPass to read those ranges. The same state remembers what is bound, so that
 * repeated binds are skipped. A static mesh creates its buffers at the first lock and deletes them
 * itself. A dynamic mesh borrows shared buffers and gathers successive locks into one batch, which
 * ends at DrawNow or at the first lock after a draw.
 */
#include "meshes/meshdx8.h"

#include <cstdio>

#include "engine/profiler.h"
#include "engine/spew.h"
#include "materialsystem/imaterial.h"
#include "meshes/meshmanager.h"
#include "meshes/meshstate.h"
#include "meshes/vertexformat.h"
#include "platform/debugout.h"

// One record serves every mesh, because the bindings it mirrors belong to the device and not to a
// mesh.
MeshDrawState& MeshState() {
    static MeshDrawState state;
    return state;
}

// ---- CMeshBaseDX8

void CMeshBaseDX8::ModifyBegin(int, int, int, int, MeshLockDesc&) {}

void CMeshBaseDX8::GenerateSequentialIndexBuffer(unsigned short* indices, int count, int firstVertex) {
    GenerateSequentialIndices(indices, count, firstVertex);
}
void CMeshBaseDX8::GenerateQuadIndexBuffer(unsigned short* indices, int count, int firstVertex) {
    GenerateQuadIndices(indices, count, firstVertex);
}
void CMeshBaseDX8::GeneratePolygonIndexBuffer(unsigned short* indices, int count, int firstVertex) {
    GeneratePolygonIndices(indices, count, firstVertex);
}
void CMeshBaseDX8::GenerateLineStripIndexBuffer(unsigned short* indices, int count, int firstVertex) {
    GenerateLineStripIndices(indices, count, firstVertex);
}
void CMeshBaseDX8::GenerateLineLoopIndexBuffer(unsigned short* indices, int count, int firstVertex) {
    GenerateLineLoopIndices(indices, count, firstVertex);
}

void CMeshBaseDX8::CopyToMeshBuilder(int, int, int, int, int, CMeshBuilder&) {
    DropMessage("CopyToMeshBuilder called on something other than a temp mesh.\n");
}

namespace {

// Appends formatted text to a line buffer and hands full lines to the debugger output.
class CSpewWriter {
public:
    // Each call is sent on at once, so one vertex line reaches the debugger in several pieces.
    // Text beyond 255 characters is cut.
    void Printf(const char* format, ...) SPEW_PRINTF(2, 3) {
        va_list args;
        va_start(args, format);
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        plat::DebugOutput(text);
    }
};

// The stride is in bytes, so the base is stepped as bytes before it becomes a T pointer again:
// stride 32 and vertex 3 give byte 96.
template <typename T>
const T* At(const T* base, int stride, int vertex) {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(base) + vertex * stride);
}

}  // namespace

// An element is printed only when its stride is nonzero; otherwise its pointer is never followed.
// Vertex labels are buffer positions: with firstVertex 100, the sixth vertex prints as [ 105].
void CMeshBaseDX8::Spew(int vertexCount, int indexCount, const MeshLockDesc& desc) {
    CSpewWriter out;
    const VertexFormat format = GetVertexFormat();
    out.Printf("\nVerts: (Vertex Format %x)\n", format);
    char names[512];
    PrintVertexFormat(format, names, sizeof names);
    out.Printf("%s", names);
    IMeshHost* host = MeshHost();
    int units = host ? host->GetTextureUnitCount() : 4;
    units = units < 4 ? units : 4;
    for (int i = 0; i < vertexCount; ++i) {
        out.Printf("[%4d] ", i + desc.firstVertex);
        if (desc.positionStride) {
            const float* p = At(desc.position, desc.positionStride, i);
            out.Printf("P %8.2f %8.2f %8.2f ", p[0], p[1], p[2]);
        }
        if (desc.boneWeightStride) {
            const float* w = At(desc.boneWeight, desc.boneWeightStride, i);
            out.Printf("BW ");
            for (int j = 0; j < desc.boneWeightCount; ++j) out.Printf("%1.2f ", w[j]);
            if (desc.boneIndexStride) {
                const unsigned char* b = At(desc.boneIndex, desc.boneIndexStride, i);
                out.Printf("BI %d %d %d %d ", b[0], b[1], b[2], b[3]);
            }
        }
        if (desc.normalStride) {
            const float* n = At(desc.normal, desc.normalStride, i);
            out.Printf("N %1.2f %1.2f %1.2f ", n[0], n[1], n[2]);
        }
        if (desc.colorStride) {
            const unsigned char* c = At(desc.color, desc.colorStride, i);
            out.Printf("C b %3d g %3d r %3d a %3d ", c[0], c[1], c[2], c[3]);
        }
        for (int t = 0; t < units; ++t) {
            if (TexCoordSize(format, t) != 0 && desc.texCoordStride[t]) {
                const float* uv = At(desc.texCoord[t], desc.texCoordStride[t], i);
                out.Printf("T%d %.2f %.2f ", t, uv[0], uv[1]);
            }
        }
        if (desc.tangentSStride) {
            const float* s = At(desc.tangentS, desc.tangentSStride, i);
            out.Printf("S %1.2f %1.2f %1.2f ", s[0], s[1], s[2]);
        }
        if (desc.tangentTStride) {
            const float* t = At(desc.tangentT, desc.tangentTStride, i);
            out.Printf("T %1.2f %1.2f %1.2f ", t[0], t[1], t[2]);
        }
        out.Printf("\n");
    }
    out.Printf("\nIndices: %d\n", indexCount);
    for (int i = 0; i < indexCount && desc.indices; ++i) {
        out.Printf("%d ", desc.indices[i]);
        // Breaks the line after every 16th index: i = 15, 31, 47 and so on have all four low bits
        // set.
        if ((i & 15) == 15) out.Printf("\n");
    }
    out.Printf("\n");
}

// ---- CMeshDX8

CMeshDX8::~CMeshDX8() {
    if (m_bOwnsBuffers) {
        delete m_pVertexBuffer;
        delete m_pIndexBuffer;
    }
    MeshDrawState& s = MeshState();
    // The cache must drop these pointers: a later buffer could be allocated at the same address,
    // compare equal in BindBuffers and never be bound.
    if (s.stream0 == m_pVertexBuffer) s.stream0 = nullptr;
    // The base of -1 makes the next bind at base 0 miss the cache even for a mesh that has no
    // index buffer, whose pointer would equal the nullptr stored here.
    if (s.indices == m_pIndexBuffer) s.indices = nullptr, s.indexBaseVertex = -1;
    // Stream 1 is cached by color mesh, not by buffer, so this matters when the dying mesh served
    // as the color mesh of another.
    if (s.stream1 == this) s.stream1Known = false;
}

// Each path that gets no memory ends in DescribeNothing and leaves m_bVertexBufferLocked alone, so
// the matching unlock does not touch a buffer that was never locked.
void CMeshDX8::LockVertexBuffer(int count, MeshLockDesc& desc) {
    if (MeshDeactivated() || count == 0) {
        DescribeNothing(desc);
        return;
    }
    CountMeshStat(MESH_STAT_NUM_BUFFER_LOCK, 1);
    // The first lock fixes the capacity of an owned buffer. It is not regrown: a later lock of
    // more vertices fails in Lock. A mesh that does not own its buffers goes on with nullptr and
    // fails below.
    if (m_pVertexBuffer == nullptr && m_bOwnsBuffers) {
        if (count > MAX_BUFFER_ENTRIES || count < 0) {
            SpewError("Static mesh of %d vertices refused: a vertex buffer holds at most %d.\n", count,
                      MAX_BUFFER_ENTRIES);
            DescribeNothing(desc);
            return;
        }
        m_pVertexBuffer =
            new CVertexBufferDX8(MeshHost()->Device(), 0, ComputeVertexSize(m_VertexFormat), count, false);
    }
    int first = 0;
    void* data = m_pVertexBuffer ? m_pVertexBuffer->Lock(count, &first) : nullptr;
    if (data == nullptr) {
        // Lock answers nullptr for every kind of failure, so the count decides which message fits.
        if (count > VERTEX_BUFFER_SIZE) {
            SpewError(
                "Too many verts for a dynamic vertex buffer (%d>%d) Tell a programmer to up "
                "VERTEX_BUFFER_SIZE.\n",
                count, VERTEX_BUFFER_SIZE);
        } else {
            SpewError("failed to lock vertex buffer in CMeshDX8::LockVertexBuffer\n");
        }
        DescribeNothing(desc);
        return;
    }
    ComputeVertexDesc(static_cast<unsigned char*>(data), m_VertexFormat, desc);
    m_bVertexBufferLocked = true;
    desc.firstVertex = first;
}

// Returns 0 on failure as well as for a range that starts at 0; only desc.indices, nullptr on
// failure, tells the two apart.
int CMeshDX8::LockIndexBuffer(int offset, int count, MeshLockDesc& desc) {
    desc.indices = nullptr;
    if (MeshDeactivated() || count == 0) {
        return 0;
    }
    CountMeshStat(MESH_STAT_NUM_BUFFER_LOCK, 1);
    if (m_pIndexBuffer == nullptr && m_bOwnsBuffers) {
        if (count > MAX_BUFFER_ENTRIES || count < 0) {
            SpewError("Static mesh of %d indices refused: an index buffer holds at most %d.\n", count,
                      MAX_BUFFER_ENTRIES);
            return 0;
        }
        m_pIndexBuffer = new CIndexBufferDX8(MeshHost()->Device(), count, false);
    }
    if (m_pIndexBuffer == nullptr) {
        return 0;
    }
    int first = 0;
    desc.indices = m_pIndexBuffer->Lock(count, &first, offset);
    if (desc.indices == nullptr) {
        return 0;
    }
    m_bIndexBufferLocked = true;
    return first;
}

int CMeshDX8::LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) {
    LockVertexBuffer(vertexCount, desc);
    // RenderPass draws points without indices, so no index buffer is created or locked for them.
    if (m_Type == MATERIAL_POINTS) {
        desc.indices = nullptr;
        return 0;
    }
    return LockIndexBuffer(-1, indexCount, desc);
}

void CMeshDX8::UnlockMesh(int vertexCount, int indexCount, MeshLockDesc&) {
    // The flags record which locks succeeded; either buffer may have failed alone, and only a
    // locked one is ended.
    if (m_bVertexBufferLocked) {
        m_pVertexBuffer->Unlock(vertexCount);
        m_bVertexBufferLocked = false;
    }
    if (m_Type != MATERIAL_POINTS && m_bIndexBufferLocked) {
        m_pIndexBuffer->Unlock(indexCount);
        m_bIndexBufferLocked = false;
    }
    m_nVertexCount = static_cast<uint16_t>(vertexCount);
    // A static Draw without an explicit range covers this many indices.
    m_nIndexCount = static_cast<uint16_t>(indexCount);
}

void CMeshDX8::ModifyBegin(int firstVertex, int vertexCount, int firstIndex, int indexCount, MeshLockDesc& desc) {
    if (MeshDeactivated()) {
        DescribeNothing(desc);
        return;
    }
    void* data = m_pVertexBuffer ? m_pVertexBuffer->LockRange(firstVertex, vertexCount) : nullptr;
    if (data) {
        ComputeVertexDesc(static_cast<unsigned char*>(data), m_VertexFormat, desc);
        m_bVertexBufferLocked = true;
    } else {
        DescribeNothing(desc);
    }
    // Set after both branches, so the caller sees the start it asked for even when the vertex lock
    // failed.
    desc.firstVertex = firstVertex;
    desc.indices = nullptr;
    if (m_pIndexBuffer && indexCount > 0) {
        int first = 0;
        // firstIndex goes in as an explicit offset; a value below 0 would lock at the append
        // position instead of the range to modify.
        desc.indices = m_pIndexBuffer->Lock(indexCount, &first, firstIndex);
        m_bIndexBufferLocked = desc.indices != nullptr;
    }
}

// Unlocks with 0 written, so the append positions stay put. Unlike UnlockMesh it also keeps the
// stored counts, so a later Draw still covers the whole mesh and not just the modified part.
void CMeshDX8::ModifyEnd() {
    if (m_bVertexBufferLocked) {
        m_pVertexBuffer->Unlock(0);
        m_bVertexBufferLocked = false;
    }
    if (m_bIndexBufferLocked) {
        m_pIndexBuffer->Unlock(0);
        m_bIndexBufferLocked = false;
    }
}

// The capacity, which the first lock fixed for a static mesh, not the number of vertices last
// written.
int CMeshDX8::NumVertices() {
    return m_pVertexBuffer ? m_pVertexBuffer->Capacity() : 0;
}
int CMeshDX8::NumIndices() {
    return m_pIndexBuffer ? m_pIndexBuffer->Capacity() : 0;
}

void CMeshDX8::SetPrimitiveType(int type) {
    m_Type = type;
    m_Mode = D3DPrimitiveFor(type);
}

bool CMeshDX8::BindBuffers(int baseVertex) {
    MeshDrawState& s = MeshState();
    if (MeshDeactivated()) {
        ForgetMeshBindings();
        return false;
    }
    IMaterial* material = s.host->GetBoundMaterial();
    // XOR leaves the bits in which the two formats differ, and the mask ignores the vertex shader
    // bit. A difference in any other bit refuses the draw before the device or the cache is
    // touched.
    if (material == nullptr ||
        ((static_cast<VertexFormat>(material->GetVertexFormat()) ^ m_VertexFormat) & ~VERTEX_FORMAT_VERTEX_SHADER)) {
        DropMessage("Material %s is being applied to a model, you need $model=1 in the .vmt file!\n",
                    material ? material->GetName() : "");
        return false;
    }
    IDirect3DDevice9* device = s.host->Device();
    // nullptr is a valid cached value here (no color mesh), so a separate flag has to say whether
    // stream 1 is known at all.
    if (!s.stream1Known || s.stream1 != m_pColorMesh) {
        CVertexBufferDX8* colors = m_pColorMesh ? m_pColorMesh->GetVertexBuffer() : nullptr;
        if (colors) {
            device->SetStreamSource(1, colors->Buffer(), 0, static_cast<UINT>(colors->VertexSize()));
        } else {
            device->SetStreamSource(1, nullptr, 0, 0);
        }
        s.stream1 = m_pColorMesh;
        s.stream1Known = true;
    }
    if (s.stream0 != m_pVertexBuffer) {
        device->SetStreamSource(0, m_pVertexBuffer ? m_pVertexBuffer->Buffer() : nullptr, 0,
                                m_pVertexBuffer ? static_cast<UINT>(m_pVertexBuffer->VertexSize()) : 0);
        CountMeshStat(MESH_STAT_DYNAMIC_STATE, 1);
        s.stream0 = m_pVertexBuffer;
    }
    if (s.indices != m_pIndexBuffer || s.indexBaseVertex != baseVertex) {
        device->SetIndices(m_pIndexBuffer ? m_pIndexBuffer->Buffer() : nullptr);
        CountMeshStat(MESH_STAT_DYNAMIC_STATE, 1);
        s.indices = m_pIndexBuffer;
        s.indexBaseVertex = baseVertex;
    }
    // Direct3D 9 takes the base vertex in the draw call and not in SetIndices, so it is kept for
    // RenderPass.
    m_nBaseVertex = baseVertex;
    return true;
}

void CMeshDX8::Draw(int firstIndex, int indexCount) {
    if (MeshDrawingSkipped()) {
        return;
    }
    MeshIndexRange range{0, m_nIndexCount};
    // Both arguments must be given: Draw(-1, 6) and Draw(12, 0) each draw the whole mesh.
    if (firstIndex != -1 && indexCount != 0) {
        range = {firstIndex, indexCount};
    }
    DrawPrimitiveList(&range, 1);
}

void CMeshDX8::DrawPrimitiveList(const MeshIndexRange* list, int count) {
    if (MeshDrawingSkipped()) {
        return;
    }
    bool any = false;
    // With only empty ranges, neither the bindings nor the material's passes are started.
    for (int i = 0; i < count; ++i) any = any || list[i].indexCount > 0;
    if (!any || !BindBuffers(0)) {
        return;
    }
    MeshDrawState& s = MeshState();
    s.ranges = list;
    s.rangeCount = count;
    s.firstVertex = 0;
    // The ranges may refer to any vertex, so the whole buffer is declared as the span in use.
    s.vertexCount = m_pVertexBuffer ? m_pVertexBuffer->Capacity() : 0;
    s.host->DrawMesh(this);
}

// Runs once per material pass and only reads the shared ranges, so that each pass draws the same
// geometry.
void CMeshDX8::RenderPass() {
    ProfileScope scope("CMeshDX8::RenderPass", 0, "Unaccounted");
    MeshDrawState& s = MeshState();
    if (MeshDeactivated()) {
        return;
    }
    IDirect3DDevice9* device = s.host->Device();
    for (int i = 0; i < s.rangeCount; ++i) {
        const MeshIndexRange& range = s.ranges[i];
        if (range.indexCount <= 0) continue;
        if (m_Type != MATERIAL_POINTS) {
            // Direct3D counts primitives, not indices: 36 indices of a triangle list are 12
            // triangles.
            const int primitives = PrimitiveCountFor(m_Type, range.indexCount, s.vertexCount);
            CountMeshStat(MESH_STAT_NUM_PRIMITIVES, primitives);
            if (primitives <= 0 || m_Mode < 0) continue;
            ProfileScope draw("D3DDevice()->DrawIndexedPrimitive", 0, "Unaccounted");
            device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(m_Mode), m_nBaseVertex,
                                         static_cast<UINT>(s.firstVertex), static_cast<UINT>(s.vertexCount),
                                         static_cast<UINT>(range.firstIndex), static_cast<UINT>(primitives));
        } else {
            // For points the range's count is taken as a number of vertices. The start comes from
            // s.firstVertex; range.firstIndex is not read.
            device->DrawPrimitive(D3DPT_POINTLIST, static_cast<UINT>(s.firstVertex),
                                  static_cast<UINT>(range.indexCount));
            CountMeshStat(MESH_STAT_NUM_PRIMITIVES, range.indexCount);
        }
    }
    CountMeshStat(MESH_STAT_NUM_INDEX_PRIMITIVE_CALLS, 1);
}

// ---- CDynamicMeshDX8

CDynamicMeshDX8::CDynamicMeshDX8() {
    // Keeps the base class from creating buffers in a lock and from deleting the shared ones in
    // its destructor.
    m_bOwnsBuffers = false;
}

CDynamicMeshDX8::~CDynamicMeshDX8() {
    // Runs before the base destructor, which then no longer matches the shared buffers against the
    // cache; they outlive this mesh and may stay bound.
    m_pVertexBuffer = nullptr;
    m_pIndexBuffer = nullptr;
}

void CDynamicMeshDX8::ClearCounters() {
    m_nTotalVertices = 0;
    m_nTotalIndices = 0;
    // -1 means that the batch has no start yet; 0 is a real position.
    m_nFirstVertex = -1;
    m_nFirstIndex = -1;
    m_bMeshDrawn = false;
}

void CDynamicMeshDX8::ClearBuffers() {
    m_pVertexBuffer = nullptr;
    m_pIndexBuffer = nullptr;
    // With format 0, the next SetVertexFormat of a real format passes its early return and fetches
    // new buffers.
    m_VertexFormat = 0;
    m_bVertexOverride = false;
    m_bIndexOverride = false;
    m_bVertexBufferLocked = false;
    m_bIndexBufferLocked = false;
    ClearCounters();
}

void CDynamicMeshDX8::SetVertexFormat(VertexFormat format) {
    // Returns before storing the format, so the same request made once the device is back is not
    // taken for one already done.
    if (MeshDeactivated()) {
        return;
    }
    // An override replaced a shared buffer, so even an unchanged format must fetch the shared pair
    // again.
    if (format == m_VertexFormat && !m_bVertexOverride && !m_bIndexOverride) {
        return;
    }
    m_VertexFormat = format;
    m_pVertexBuffer = GetMeshManager()->FindOrCreateVertexBuffer(format);
    m_pIndexBuffer = GetMeshManager()->DynamicIndexBuffer();
    m_bVertexOverride = false;
    m_bIndexOverride = false;
}

void CDynamicMeshDX8::OverrideVertexBuffer(CVertexBufferDX8* buffer) {
    m_pVertexBuffer = buffer;
    m_bVertexOverride = true;
}

void CDynamicMeshDX8::OverrideIndexBuffer(CIndexBufferDX8* buffer) {
    m_pIndexBuffer = buffer;
    m_bIndexOverride = true;
}

bool CDynamicMeshDX8::NeedsVertexFormatReset(VertexFormat format) {
    return m_bVertexOverride || m_bIndexOverride || format != m_VertexFormat;
}

// Tells whether both parts can be appended without a discard, which would lose the batch written
// so far. At position 900 of 1000, 100 more vertices fit and 101 do not.
bool CDynamicMeshDX8::HasEnoughRoom(int vertexCount, int indexCount) {
    if (MeshDeactivated() || m_pVertexBuffer == nullptr || m_pIndexBuffer == nullptr) {
        return false;
    }
    return m_pVertexBuffer->Position() + vertexCount <= m_pVertexBuffer->Capacity() &&
           m_pIndexBuffer->Position() + indexCount <= m_pIndexBuffer->Capacity();
}

// Until the batch has been drawn, further locks add to it.
void CDynamicMeshDX8::ResetDynamic() {
    if (m_bMeshDrawn) {
        ClearCounters();
    }
}

int CDynamicMeshDX8::LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) {
    ResetDynamic();
    // An overridden buffer already holds its data, so a count of 0 skips the lock.
    LockVertexBuffer(m_bVertexOverride ? 0 : vertexCount, desc);
    // Only the first lock of a batch sets the start; later ones append behind it.
    if (m_nFirstVertex < 0) {
        m_nFirstVertex = desc.firstVertex;
    }
    if (m_bIndexOverride) {
        // Draw passes the batch start as base vertex when the index buffer is overridden, so
        // positions become relative to it: start 300 and a lock at 340 give 40.
        desc.firstVertex -= m_nFirstVertex;
    }
    if (m_Type == MATERIAL_POINTS) {
        desc.indices = nullptr;
        return 0;
    }
    const int first = LockIndexBuffer(-1, m_bIndexOverride ? 0 : indexCount, desc);
    if (m_nFirstIndex < 0) {
        m_nFirstIndex = first;
    }
    return first;
}

void CDynamicMeshDX8::UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) {
    // The base class remembers only the last lock, so the batch is summed here: two locks of 4
    // vertices and 6 indices give 8 and 12.
    m_nTotalVertices += vertexCount;
    m_nTotalIndices += indexCount;
    CMeshDX8::UnlockMesh(vertexCount, indexCount, desc);
}

void CDynamicMeshDX8::Draw(int firstIndex, int indexCount) {
    ProfileScope scope("CDynamicMeshDX8::Draw", 0, "Unaccounted");
    if (MeshDrawingSkipped()) {
        return;
    }
    // Set before the checks below, so the next lock starts a new batch even if nothing gets drawn.
    // A skipped draw returned earlier and keeps the batch.
    m_bMeshDrawn = true;
    const int firstVertex = m_bVertexOverride ? 0 : m_nFirstVertex;
    // Indices of an override buffer count from the mesh's first vertex, those in the shared buffer
    // from the buffer's start. For a batch at 300 this gives base 300 and s.firstVertex 0, or base
    // 0 and s.firstVertex 300.
    const int baseVertex = m_bIndexOverride ? firstVertex : 0;
    if (!m_bVertexOverride && !m_bIndexOverride && (m_nTotalVertices == 0 || m_nTotalIndices == 0)) {
        return;
    }
    const int vertexCount = m_bVertexOverride ? (m_pVertexBuffer ? m_pVertexBuffer->Capacity() : 0) : m_nTotalVertices;
    const int baseIndex = m_bIndexOverride ? 0 : m_nFirstIndex;
    MeshIndexRange range{baseIndex,
                         m_bIndexOverride ? (m_pIndexBuffer ? m_pIndexBuffer->Capacity() : 0) : m_nTotalIndices};
    if (firstIndex != -1 && indexCount != 0) {
        // firstIndex counts from the start of the batch: Draw(12, 6) on a batch at index 600 draws
        // from 612.
        range = {baseIndex + firstIndex, indexCount};
    }
    if (!BindBuffers(baseVertex)) {
        return;
    }
    MeshDrawState& s = MeshState();
    s.ranges = &range;
    s.rangeCount = 1;
    s.firstVertex = firstVertex - baseVertex;
    s.vertexCount = vertexCount;
    s.host->DrawMesh(this);
    // range lives in this stack frame, so the shared pointer must not outlast the call.
    s.ranges = nullptr;
    s.rangeCount = 0;
}

void CDynamicMeshDX8::DrawNow() {
    if (m_nTotalVertices > 0 || m_nTotalIndices > 0) {
        if (BindBuffers(0)) {
            MeshDrawState& s = MeshState();
            const MeshIndexRange range{m_nFirstIndex, m_nTotalIndices};
            s.ranges = &range;
            s.rangeCount = 1;
            s.firstVertex = m_nFirstVertex;
            s.vertexCount = m_nTotalVertices;
            // Called directly instead of through the host's DrawMesh, so exactly one pass is drawn
            // with the state already set.
            RenderPass();
            s.ranges = nullptr;
            s.rangeCount = 0;
        }
    }
    // Also reached when the bind failed: the batch is then dropped, not kept for later.
    ClearCounters();
}

void CDynamicMeshDX8::MeshBuilderDone(CMeshBuilder& builder) {
    if (m_Callback == nullptr) {
        return;
    }
    IMeshHost* host = MeshHost();
    IMaterial* material = host ? host->GetBoundMaterial() : nullptr;
    // Rewinds the builder before the callback gets it. The callback must cope with nullptr for the
    // material variables and for the shader API.
    builder.ResetCursors();
    m_Callback(builder, material ? material->GetVars() : nullptr, host ? host->ShaderAPI() : nullptr);
}
