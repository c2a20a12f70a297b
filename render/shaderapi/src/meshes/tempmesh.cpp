/*
 * Keeps vertices and indices in two growing vectors and draws them through the shared dynamic
 * mesh. LockMesh appends room, the caller writes, and UnlockMesh trims what was not used. Draw
 * either runs the selection test or stores the index range in MeshState and gives the mesh to the
 * host. BeginPass copies the held data into the dynamic mesh with the host's builder, and
 * RenderPass closes that builder and draws, so BeginPass has to run first. The held data survives
 * the passes and is cleared at the end of Draw if m_bClearAfterDraw is set.
 */
#include <cstring>

#include "materialsystem/imaterial.h"
#include "meshes/meshdx8.h"
#include "meshes/meshmanager.h"
#include "meshes/meshstate.h"
#include "meshes/vertexformat.h"

// Held bytes are not converted: 320 bytes count as 20 vertices of 16 bytes but as 10 of 32, so set
// the format before filling the mesh.
void CTempMeshDX8::SetVertexFormat(VertexFormat format) {
    m_VertexFormat = format;
    m_nVertexSize = static_cast<uint16_t>(ComputeVertexSize(format));
}

int CTempMeshDX8::NumVertices() {
    // Both 0xFFFF and 0 count as no usable vertex size; testing for 0 also avoids a division by
    // zero.
    return m_nVertexSize == 0xFFFF || m_nVertexSize == 0 ? 0 : static_cast<int>(m_VertexData.size() / m_nVertexSize);
}

// Returns the position of the first new index; that of the first new vertex goes into desc.
// Growing a vector can move it, so pointers from an earlier lock must not be used after this.
int CTempMeshDX8::LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) {
    m_nLockedVertices = vertexCount > 0 ? vertexCount : 0;
    m_nLockedIndices = 0;
    DescribeNothing(desc);
    if (vertexCount > 0 && m_nVertexSize != 0xFFFF && m_nVertexSize != 0) {
        const size_t old = m_VertexData.size();
        m_VertexData.resize(old + static_cast<size_t>(vertexCount) * m_nVertexSize);
        ComputeVertexDesc(m_VertexData.data() + old, m_VertexFormat, desc);
        desc.firstVertex = static_cast<int>(old / m_nVertexSize);
    } else {
        m_nLockedVertices = 0;
    }
    int first = 0;
    if (m_Type != MATERIAL_POINTS && indexCount > 0) {
        const size_t old = m_Indices.size();
        m_Indices.resize(old + static_cast<size_t>(indexCount));
        desc.indices = m_Indices.data() + old;
        m_nLockedIndices = indexCount;
        first = static_cast<int>(old);
    }
    return first;
}

void CTempMeshDX8::UnlockMesh(int vertexCount, int indexCount, MeshLockDesc&) {
    // Only what was written stays: the unwritten tail of the lock is dropped.
    auto unwritten = [](int locked, int written) {
        // With 100 locked, 60 written drops 40, a negative count drops all 100, and 100 or more
        // drops none.
        return written < 0 ? locked : (written < locked ? locked - written : 0);
    };
    const size_t dropVertices = static_cast<size_t>(unwritten(m_nLockedVertices, vertexCount));
    const size_t dropIndices = static_cast<size_t>(unwritten(m_nLockedIndices, indexCount));
    if (m_nVertexSize != 0xFFFF) {
        m_VertexData.resize(m_VertexData.size() - dropVertices * m_nVertexSize);
    }
    m_Indices.resize(m_Indices.size() - dropIndices);
    m_nLockedVertices = 0;
    m_nLockedIndices = 0;
}

// A range not wholly inside the held data is left undescribed rather than shortened; vertices and
// indices are judged separately.
void CTempMeshDX8::ModifyBegin(int firstVertex, int vertexCount, int firstIndex, int indexCount, MeshLockDesc& desc) {
    DescribeNothing(desc);
    if (vertexCount > 0 && firstVertex >= 0 && firstVertex + vertexCount <= NumVertices()) {
        ComputeVertexDesc(m_VertexData.data() + static_cast<size_t>(firstVertex) * m_nVertexSize, m_VertexFormat, desc);
        desc.firstVertex = firstVertex;
    }
    if (m_Type != MATERIAL_POINTS && indexCount > 0 && firstIndex >= 0 &&
        static_cast<size_t>(firstIndex) + static_cast<size_t>(indexCount) <= m_Indices.size()) {
        desc.indices = m_Indices.data() + firstIndex;
    }
}

void CTempMeshDX8::Draw(int firstIndex, int indexCount) {
    IMeshHost* host = MeshHost();
    if (MeshDrawingSkipped() || m_VertexData.empty()) {
        return;
    }
    if (!MeshDeactivated()) {
        if (host->IsInSelectionMode()) {
            TestSelection();
        } else {
            // DrawMesh is given just the mesh, so the range travels to BeginPass in the shared
            // state.
            MeshDrawState& s = MeshState();
            s.tempFirstIndex = firstIndex;
            s.tempIndexCount = indexCount;
            host->DrawMesh(this);
        }
    }
    if (m_bClearAfterDraw) {
        m_VertexData.clear();
        m_Indices.clear();
    }
}

void CTempMeshDX8::BeginPass() {
    IMeshHost* host = MeshHost();
    CMeshBuilder* builder = host ? host->GetMeshBuilder() : nullptr;
    if (builder == nullptr) {
        return;
    }
    CDynamicMeshDX8& dynamic = GetMeshManager()->DynamicMesh();
    dynamic.SetVertexFormat(m_VertexFormat);
    const MeshDrawState& s = MeshState();
    int first = s.tempFirstIndex;
    int count = s.tempIndexCount;
    // A start of -1 with a count of 0 asks for all indices.
    if (first == -1 && count == 0) {
        first = 0;
        count = static_cast<int>(m_Indices.size());
    }
    // Never past the held indices.
    if (first < 0 || static_cast<size_t>(first) > m_Indices.size()) first = 0, count = 0;
    // With 300 indices held, a start of 290 and a count of 30 leaves 10.
    if (static_cast<size_t>(first + count) > m_Indices.size()) count = static_cast<int>(m_Indices.size()) - first;
    // All vertices are copied even for a partial index range, so index values need no renumbering
    // beyond the builder's base.
    const int vertices = NumVertices();
    builder->Begin(&dynamic, m_Type, vertices, count);
    CopyToMeshBuilder(0, vertices, first, count, 0, *builder);
}

void CTempMeshDX8::CopyToMeshBuilder(int firstVertex, int vertexCount, int firstIndex, int indexCount, int indexOffset,
                                     CMeshBuilder& builder) {
    if (vertexCount > 0 && firstVertex >= 0 && firstVertex + vertexCount <= NumVertices()) {
        if (unsigned char* block = LockedBlockStart(builder)) {
            if (builder.vertexSize == m_nVertexSize) {
                std::memcpy(block + static_cast<size_t>(builder.CurrentVertex()) * m_nVertexSize,
                            m_VertexData.data() + static_cast<size_t>(firstVertex) * m_nVertexSize,
                            static_cast<size_t>(vertexCount) * m_nVertexSize);
            }
        }
        builder.SkipVertices(vertexCount);
    }
    if (builder.indices == nullptr || firstIndex < 0) {
        return;
    }
    for (int i = 0; i < indexCount && static_cast<size_t>(firstIndex + i) < m_Indices.size(); ++i) {
        // Index 3 becomes 203 when the offset is 0 and the builder's vertices start at 200.
        builder.Index(static_cast<unsigned short>(m_Indices[static_cast<size_t>(firstIndex + i)] + indexOffset +
                                                  builder.firstVertex));
    }
}

void CTempMeshDX8::RenderPass() {
    IMeshHost* host = MeshHost();
    CMeshBuilder* builder = host ? host->GetMeshBuilder() : nullptr;
    if (builder == nullptr || builder->Mesh() == nullptr) {
        return;
    }
    host->ApplyPendingTransition();
    builder->End(false, false);
    CDynamicMeshDX8& dynamic = GetMeshManager()->DynamicMesh();
    dynamic.SetVertexFormat(m_VertexFormat);
    dynamic.DrawNow();
}
