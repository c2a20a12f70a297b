// The draw-time commit, the snapshot questions, clears and frame synchronisation.
#include <algorithm>

#include "device/shaderapi_dx8.h"
#include "device/shaderapi_messages.h"
#include "engine/profiler.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "meshes/meshmanager.h"
#include "meshes/vertexformat.h"
#include "programs/shaderprogram_manager_dx8.h"
#include "state/transition_table.h"
#include "stats/materialsystem_stats.h"

// Null covers both a missing m_pParts and an id the table does not know, so the callers can answer
// false or 0 without checking the id themselves. The pointer leads into the transition table and
// should not be kept across a clearing of it.
const ShadowStateSnapshot* CShaderAPIDX8::SnapshotOf(StateSnapshot_t id) const {
    if (!m_pParts || !m_pParts->Transitions().IsValidShadowState(id)) {
        return nullptr;
    }
    return &m_pParts->Transitions().GetSnapshot(id);
}

const ShadowStateSnapshot* CShaderAPIDX8::CurrentSnapshot() const {
    return m_pParts ? m_pParts->Transitions().CurrentSnapshot() : nullptr;
}

void CShaderAPIDX8::BindMaterial(IMaterial* material) {
    if (material == m_pBoundMaterial) {
        return;
    }
    // What is buffered so far was queued under the old material, so it has to be drawn before the
    // pointer changes. Binding the same material again returns above and lets the batch grow.
    FlushBufferedPrimitives();
    m_pBoundMaterial = material;
}

IMaterial* CShaderAPIDX8::GetBoundMaterial() {
    return m_pBoundMaterial;
}

bool CShaderAPIDX8::BoundMaterialUsesVertexShader() const {
    return m_pBoundMaterial &&
           (static_cast<uint32_t>(m_pBoundMaterial->GetVertexFormat()) & VERTEX_FORMAT_VERTEX_SHADER) != 0;
}

bool CShaderAPIDX8::IsRenderingMesh() {
    return m_pRenderingMesh != nullptr;
}

bool CShaderAPIDX8::IsTranslucent(StateSnapshot_t id) {
    const ShadowStateSnapshot* snapshot = SnapshotOf(id);
    return snapshot && snapshot->alphaBlending;
}

bool CShaderAPIDX8::IsAlphaTested(StateSnapshot_t id) {
    const ShadowStateSnapshot* snapshot = SnapshotOf(id);
    return snapshot && snapshot->alphaTest;
}

bool CShaderAPIDX8::SnapshotUsesShaders(StateSnapshot_t id) {
    if (!m_pParts || !m_pParts->Transitions().IsValidShadowState(id)) {
        return false;
    }
    // -1 in the shader state stands for no vertex shader; a pixel shader alone does not make this
    // true.
    return m_pParts->Transitions().GetShaderState(id).vertexShader != -1;
}

bool CShaderAPIDX8::UsesAmbientCube(StateSnapshot_t id) {
    const ShadowStateSnapshot* snapshot = SnapshotOf(id);
    return snapshot && snapshot->ambientCube;
}

namespace {

// Keeps the first non-zero value of a walk that starts at the last pass: a later (earlier-pass) value that differs
// replaces it and the conflict is reported.
void CombineAgreeing(int& value, int next, const char* conflict) {
    // Zero means the pass does not use the item, so it neither conflicts nor overwrites. With bone
    // counts 0, 2, 3 for passes 0 to 2, the walk takes 3, replaces it with 2 and reports the
    // conflict, then skips 0: the result is 2.
    if (next == 0) {
        return;
    }
    if (value != 0 && value != next) {
        DropMessage("%s", conflict);
    }
    value = next;
}

// The low nine bits and bit 31 can simply be ORed together across passes. The counts and sizes
// held elsewhere in the format cannot, and are merged one by one.
constexpr uint32_t VERTEX_FORMAT_FLAG_BITS = 0x1FFu | 0x80000000u;

}  // namespace

// Builds one vertex format that serves all passes of a material: flags are united, the largest
// texture coordinate count wins, and bones, user data and coordinate sizes should agree. A single
// pass keeps its format exactly as the snapshot holds it.
VertexFormat CShaderAPIDX8::ComputeVertexFormat(int count, const StateSnapshot_t* ids) {
    if (count <= 0) {
        return 0;
    }
    // An invalid id gives format 0, which adds nothing to the merge.
    auto formatOf = [this](StateSnapshot_t id) -> VertexFormat {
        const ShadowStateSnapshot* snapshot = SnapshotOf(id);
        return snapshot ? snapshot->vertexFormat : 0;
    };
    if (count == 1) {
        return formatOf(ids[0]);
    }
    uint32_t flags = 0;
    int bones = 0;
    int userData = 0;
    int texCoords = 0;
    int sizes[4] = {0, 0, 0, 0};
    // Walking from the last pass to the first lets the earliest pass with a non-zero value have
    // the final say in a conflict.
    for (int i = count - 1; i >= 0; --i) {
        const VertexFormat format = formatOf(ids[i]);
        flags |= static_cast<uint32_t>(format) & VERTEX_FORMAT_FLAG_BITS;
        CombineAgreeing(bones, BoneWeightCount(format),
                        "Encountered a material with two passes that use different numbers of bones!\n");
        CombineAgreeing(userData, UserDataSize(format),
                        "Encountered a material with two passes that use different user data sizes!\n");
        texCoords = std::max(texCoords, TexCoordCount(format));
        for (int set = 0; set < 4; ++set) {
            CombineAgreeing(sizes[set], TexCoordSize(format, set),
                            "Encountered a material with two passes that use different texture coord sizes!\n");
        }
    }
    // The leading :: selects the free function that packs the parts; without it the name would be
    // looked up as this method.
    return ::ComputeVertexFormat(flags, texCoords, sizes, bones, userData);
}

VertexFormat CShaderAPIDX8::ComputeVertexUsage(int count, const StateSnapshot_t* ids) {
    return ::ComputeVertexUsage(ComputeVertexFormat(count, ids));
}

// Only notes the id; the state is applied in CommitShaderState. BeginPass goes out only while
// DrawMesh has a mesh in progress.
void CShaderAPIDX8::SetPendingSnapshot(StateSnapshot_t id) {
    if (IsDeactivated()) {
        return;
    }
    m_PendingSnapshot = id;
    if (m_pRenderingMesh) {
        m_pRenderingMesh->BeginPass();
    }
}

// Ends what SetPendingSnapshot began. The snapshot and the projection must be in place before
// RenderPass, which would otherwise run with the previous pass's state. An invalid pending id
// skips UseSnapshot, so the current state stays, but RenderPass is still called.
void CShaderAPIDX8::CommitShaderState() {
    if (IsDeactivated()) {
        return;
    }
    if (m_pParts && m_pParts->Transitions().IsValidShadowState(m_PendingSnapshot)) {
        m_pParts->Transitions().UseSnapshot(m_PendingSnapshot);
    }
    m_Transforms.CommitProjection(SnapshotUsesShaders(m_PendingSnapshot));
    if (m_pRenderingMesh) {
        m_pRenderingMesh->RenderPass();
    }
    // Reset last, because the steps above still read the id; -1 then marks that nothing is
    // pending.
    m_PendingSnapshot = -1;
}

// m_pRenderingMesh is set only for the length of this call. During the material's DrawElements it
// lets SetPendingSnapshot and CommitShaderState forward BeginPass and RenderPass to this mesh, so
// state shared by the passes is sent before DrawElements.
void CShaderAPIDX8::DrawMesh(IRenderMesh* mesh) {
    const MaterialSystemConfig* config = Config();
    if (config && config->skipRendering) {
        return;
    }
    m_pRenderingMesh = mesh;
    if (m_pParts && m_pD3DDevice && mesh) {
        IDirect3DVertexDeclaration9* declaration =
            m_pParts->Programs().CreateVertexDeclaration(mesh->GetVertexFormat(), mesh->HasColorMesh());
        // The last declaration set is remembered so that a run of meshes with the same layout
        // costs no further device calls. When none could be made, the previous one stays set.
        if (declaration && declaration != m_pCurrentVertexDecl) {
            m_pD3DDevice->SetVertexDeclaration(declaration);
            m_pCurrentVertexDecl = declaration;
        }
    }
    if (m_pBoundMaterial && !IsDeactivated()) {
        // Transforms, lights and clip planes reach the device once per draw, on the path the material's passes use.
        const bool lit = m_pBoundMaterial->UsesVertexLighting();
        if (BoundMaterialUsesVertexShader()) {
            m_Transforms.CommitShaderPath(lit);
        } else {
            m_Transforms.CommitFixedFunction(lit);
        }
        m_Transforms.CommitClipPlanes();
    }
    if (m_pBoundMaterial) {
        m_pBoundMaterial->DrawElements(mesh);
    }
    m_pRenderingMesh = nullptr;
}

// The software fallback of a constant colour that found no free texture stage: the vertex colours the meshes just
// wrote into the mesh builder are scaled by it. Bytes in memory order; colour byte 0 goes with the constant's byte 2
// and byte 2 with its byte 0.
void CShaderAPIDX8::ApplyPendingTransition() {
    if (IsDeactivated()) {
        return;
    }
    const ShadowStateSnapshot* current = CurrentSnapshot();
    if (!current || !current->constantColorNoFreeStage || !m_MeshBuilder.color || m_MeshBuilder.colorStride <= 0) {
        return;
    }
    // With no constant colour set, white makes each scale 1 and leaves the vertex colours as they
    // are.
    const D3DCOLOR constant = m_ConstantColor.value_or(0xFFFFFFFF);
    // A D3DCOLOR is 0xAARRGGBB, so bytes[0] is blue and bytes[2] is red. For 0xFF804020 the scale
    // is 128/255, 64/255, 32/255 and 1, and a colour byte 0 of 200 becomes 100.39, stored as 100.
    const unsigned char bytes[4] = {static_cast<unsigned char>(constant), static_cast<unsigned char>(constant >> 8),
                                    static_cast<unsigned char>(constant >> 16),
                                    static_cast<unsigned char>(constant >> 24)};
    const float scale[4] = {bytes[2] / 255.0f, bytes[1] / 255.0f, bytes[0] / 255.0f, bytes[3] / 255.0f};
    unsigned char* color = m_MeshBuilder.color;
    // The pointer advances by colorStride because the colours may lie among other vertex data;
    // only four bytes per vertex are touched. No scale exceeds 1, so the results stay within a
    // byte.
    for (int v = 0; v < m_MeshBuilder.VertexCount(); ++v, color += m_MeshBuilder.colorStride) {
        for (int i = 0; i < 4; ++i) {
            color[i] = static_cast<unsigned char>(static_cast<int>(color[i] * scale[i]));
        }
    }
}

void CShaderAPIDX8::ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) {
    // Alpha gets the colour's luminance divided by 16. White gives 255 * 0.0625 = 15.9, stored as
    // 15; pure green gives 150.45 * 0.0625 = 9.4, stored as 9.
    const int alpha = static_cast<int>((0.3 * r + 0.59 * g + 0.11 * b) * 0.0625);
    m_ClearColor = D3DCOLOR_ARGB(alpha, r, g, b);
}

void CShaderAPIDX8::ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    m_ClearColor = D3DCOLOR_ARGB(a, r, g, b);
}

void CShaderAPIDX8::ClearBuffers(bool clearColor, bool clearDepth, int width, int height) {
    const MaterialSystemConfig* config = Config();
    if ((config && config->skipRendering) || IsDeactivated() || !m_pD3DDevice) {
        return;
    }
    // Primitives queued before the clear must be drawn before it, or they would appear on top of
    // the cleared buffer.
    FlushBufferedPrimitives();
    // Depth is cleared to the far end of the range, which is 0 when the configuration reverses
    // depth.
    const float depth = config && config->reverseDepth ? 0.0f : 1.0f;
    const DWORD flags = (clearColor ? D3DCLEAR_TARGET : 0) | (clearDepth ? D3DCLEAR_ZBUFFER : 0);
    // -1 for both sizes, or exactly the viewport's size, means the whole viewport. Clear then
    // takes no rectangle, and Direct3D limits it to the current viewport itself.
    const bool whole = (width == -1 && height == -1) || (width == m_Viewport[2] && height == m_Viewport[3]);
    if (whole) {
        m_pD3DDevice->Clear(0, nullptr, flags, m_ClearColor, depth, 0);
        return;
    }
    // The size counts from the viewport's corner, while the rectangle needs absolute edges: a
    // viewport at 100, 50 with a size of 200 x 80 gives 100, 50, 300, 130.
    const RECT rect{m_Viewport[0], m_Viewport[1], m_Viewport[0] + width, m_Viewport[1] + height};
    m_pD3DDevice->Clear(1, &rect, flags, m_ClearColor, depth, 0);
}

void CShaderAPIDX8::FlushHardware() {
    if (!m_pD3DDevice || IsDeactivated()) {
        return;
    }
    // Buffered primitives must go out while the scene is still open, since Direct3D draws belong
    // between BeginScene and EndScene. The dynamic buffers are discarded between the two scenes,
    // when nothing is queued in them.
    FlushBufferedPrimitives();
    m_pD3DDevice->EndScene();
    m_pMeshManager->DiscardVertexBuffers();
    m_pD3DDevice->BeginScene();
    ForceHardwareSync();
}

// Keeps the processor from running far ahead of the graphics device, by an event query or, when
// m_nCreateQuery is 0, by locking the render target. If queries are wanted but m_pEventQuery is
// null, it returns after the flush without waiting.
void CShaderAPIDX8::ForceHardwareSync() {
    ProfileScope scope("CShaderAPIDX8::ForceHardwareSync", 0, "Unaccounted");
    if (!m_pD3DDevice || IsDeactivated()) {
        return;
    }
    FlushBufferedPrimitives();
    if (m_nCreateQuery != 0) {
        if (m_pEventQuery) {
            DWORD data = 0;
            // Waits for the event issued by the previous call, then issues a new one, so the
            // processor may lead by about one sync interval. S_FALSE means not reached yet; an
            // error code also ends the loop. The flush flag sends queued commands to the device,
            // without which the event might never be reached.
            while (m_pEventQuery->GetData(&data, sizeof data, D3DGETDATA_FLUSH) == S_FALSE) {
            }
            m_pEventQuery->Issue(D3DISSUE_END);
        }
        return;
    }
    CTimedStatScope timed(MATERIAL_SYSTEM_STATS_FLUSH_HARDWARE);
    // Locking a render target for reading makes the driver finish the drawing that affects it. A 4
    // x 4 corner is enough, because the wait matters and not the pixels.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(m_pD3DDevice->GetRenderTarget(0, &surface)) || !surface) {
        DropMessage("GetRenderTarget() failed");
        return;
    }
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    const RECT rect{0, 0, 4, 4};
    if (FAILED(surface->GetDesc(&desc))) {
        DropMessage("GetDesc() failed");
    } else if (FAILED(surface->LockRect(&locked, &rect, D3DLOCK_READONLY))) {
        DropMessage("LockRect() failed");
    } else if (FAILED(surface->UnlockRect())) {
        DropMessage("UnlockRect() failed");
    }
    // GetRenderTarget added a reference. The else-if chain brings each failure after that point
    // here, so the reference is given back on every path.
    surface->Release();
}

// Reads the window's pixels back and adds the first byte of each one to the fill-rate statistic.
void CShaderAPIDX8::ReadBackBufferForStats() {
    if (!m_pD3DDevice || IsDeactivated()) {
        return;
    }
    int width = 0;
    int height = 0;
    GetWindowSize(&width, &height);
    // Only what the render target holds is read.
    width = std::min(width, static_cast<int>(m_PresentParameters.BackBufferWidth));
    height = std::min(height, static_cast<int>(m_PresentParameters.BackBufferHeight));
    if (width <= 0 || height <= 0) {
        return;
    }
    // Sized for the window of this read: a window that grew since the first read must not be read past the end.
    const size_t bytes = static_cast<size_t>(GetImageMemoryRequired(width, height, IMAGE_FORMAT_RGB888, false)) + 4;
    // The buffer only grows, so repeated reads at the same or a smaller size allocate nothing.
    if (m_StatsReadBack.size() < bytes) {
        m_StatsReadBack.resize(bytes);
    }
    ReadPixels(0, 0, width, height, m_StatsReadBack.data(), IMAGE_FORMAT_RGB888);
    int sum = 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < pixels; ++i) {
        // Three bytes per pixel with no padding between rows, so pixel i starts at byte i * 3 and
        // one loop covers the whole image.
        sum += m_StatsReadBack[i * 3];
    }
    GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_FILL_RATE, sum);
}
