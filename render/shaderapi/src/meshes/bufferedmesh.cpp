/*
 * Gathers many small meshes into one dynamic mesh, so that they reach the device in a single draw.
 * Each piece passes through LockMesh, UnlockMesh and Draw, but Draw merely marks the batch as
 * pending; Flush submits it. A batch ends early when the next piece does not fit, or when the
 * primitive type or vertex format changes. Triangle strips are joined by extra indices that
 * LockMesh reserves and UnlockMesh completes, so the two must be called in pairs.
 */
#include "engine/profiler.h"
#include "meshes/meshdx8.h"
#include "meshes/meshstate.h"
#include "meshes/vertexformat.h"

int CBufferedMeshDX8::LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) {
    if (m_pMesh == nullptr) {
        DescribeNothing(desc);
        return 0;
    }
    m_pMesh->ResetDynamic();
    // A strip continuing the batch starts with degenerate triangles: the last index of the previous strip (twice
    // after an odd count, so the new strip keeps its winding), then a slot for the first new index.
    auto joiningFor = [this]() -> int {
        const int held = m_pMesh->NumIndices();
        // Holding 6 indices gives 0 | 2 = 2 joining indices, holding 5 gives 1 | 2 = 3; an empty
        // batch or another primitive type needs none.
        return held > 0 && m_pMesh->GetPrimitiveType() == MATERIAL_TRIANGLE_STRIP ? ((held & 1) | 2) : 0;
    };
    int joining = joiningFor();
    if (!m_pMesh->HasEnoughRoom(vertexCount, indexCount + joining)) {
        if (IMeshHost* host = MeshHost()) {
            host->FlushBufferedPrimitives();
        }
        // The batch was drawn: the new strip starts a batch of its own.
        m_pMesh->ResetDynamic();
        joining = joiningFor();
    }
    m_nJoiningIndices = static_cast<uint16_t>(joining);
    const int first = m_pMesh->LockMesh(vertexCount, indexCount + joining, desc);
    if (joining && desc.indices) {
        desc.indices[0] = m_LastIndex;
        if (joining == 3) {
            desc.indices[1] = m_LastIndex;
        }
        // The caller sees only its own part of the lock; UnlockMesh moves the pointer back by the
        // same amount.
        desc.indices += joining;
    }
    m_bBuilding = false;
    return first;
}

void CBufferedMeshDX8::UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) {
    if (m_pMesh == nullptr) {
        return;
    }
    if (m_pMesh->GetPrimitiveType() == MATERIAL_TRIANGLE_STRIP && desc.indices) {
        if (m_nJoiningIndices && indexCount > 0) {
            // The last joining slot lies just before the caller's first index and can only be
            // filled now that this index is known. With 5 held indices ending in 9 and a new strip
            // starting at 20, the join reads 9, 9, 20, followed by the strip's own 20.
            desc.indices[-1] = desc.indices[0];
        }
        if (indexCount > 0) {
            // Kept for the next LockMesh, and read while the pointer still starts at the caller's
            // indices.
            m_LastIndex = desc.indices[indexCount - 1];
        }
    }
    if (m_nJoiningIndices) {
        desc.indices = desc.indices ? desc.indices - m_nJoiningIndices : nullptr;
    }
    // The mesh must get back the pointer it handed out and a count that includes the joining
    // indices.
    m_pMesh->UnlockMesh(vertexCount, indexCount + m_nJoiningIndices, desc);
    m_nJoiningIndices = 0;
}

// The range arguments are ignored, since the batch is drawn as a whole.
void CBufferedMeshDX8::Draw(int, int) {
    IMeshHost* host = MeshHost();
    if (host == nullptr || host->IsDrawingSkipped() || m_pMesh == nullptr) {
        return;
    }
    m_bBuilding = true;
    m_bPending = true;
    if (!host->AllowsBufferedDrawing()) {
        Flush();
    }
}

void CBufferedMeshDX8::Flush() {
    ProfileScope scope("CBufferedMeshDX8::Flush", 0, "Unaccounted");
    // m_bFlushing keeps a flush requested during the draw below from submitting the same batch
    // again.
    if (m_pMesh && !m_bFlushing && m_bPending) {
        m_bFlushing = true;
        m_pMesh->Draw(-1, 0);
        m_bFlushing = false;
        m_bPending = false;
    }
}

void CBufferedMeshDX8::SetPrimitiveType(int type) {
    if (m_pMesh == nullptr) {
        return;
    }
    if (type != m_pMesh->GetPrimitiveType()) {
        // The indices gathered so far were written for the old type, so they must be drawn before
        // it changes.
        Flush();
    }
    m_pMesh->SetPrimitiveType(type);
}

int CBufferedMeshDX8::GetPrimitiveType() {
    return m_pMesh ? m_pMesh->GetPrimitiveType() : MATERIAL_TRIANGLES;
}

VertexFormat CBufferedMeshDX8::GetVertexFormat() {
    return m_pMesh ? m_pMesh->GetVertexFormat() : 0;
}

void CBufferedMeshDX8::SetVertexFormat(VertexFormat format) {
    if (m_pMesh == nullptr) {
        return;
    }
    if (m_pMesh->NeedsVertexFormatReset(format)) {
        // Vertices already in the batch have the old layout and must be drawn with it.
        Flush();
    }
    m_pMesh->SetVertexFormat(format);
}

void CBufferedMeshDX8::MeshBuilderDone(CMeshBuilder& builder) {
    if (m_pMesh) {
        m_pMesh->MeshBuilderDone(builder);
    }
}

void CBufferedMeshDX8::SetMeshBuilderCallback(MeshBuilderCallback_t callback) {
    if (m_pMesh) {
        m_pMesh->SetMeshBuilderCallback(callback);
    }
}
