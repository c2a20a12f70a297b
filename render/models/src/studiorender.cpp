// The studio renderer's model data: loading a model's mesh file into static meshes and materials, unloading it, the
// LOD metric and the model statistics.
#include "studiorender.h"

#include <strings.h>

#include <algorithm>
#include <array>

#include <string>

#include "engine/utlbuffer.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/imesh.h"
#include "materialsystem/itexture.h"
#include "modelstore.h"
#include "studiofile.h"

using namespace studio;

namespace {

// Points at the static object inside CreateStudioRender, so it is never deleted. It is set only
// after a successful Init and cleared by ShutdownStudioRender. The free functions at the end and
// the glint callbacks test it before use.
CStudioRender* g_pStudioRender = nullptr;

// Bits of the header's kHdrFlags that are derived from materials. Loading and RecomputeModelFlags
// clear these three and build them again; the other bits of the field pass through unchanged.
enum : int {
    HDR_FLAGS_VERTEX_LIT = 0x2,
    HDR_FLAGS_SHADER_PARAMS = 0x20,
    HDR_FLAGS_BUMPMAPPED = 0x80,
};

// Equals the four bone slots kept per vertex. A strip that needs more sends its whole group to
// software skinning.
constexpr int kMaxBlendMatrices = 4;

// The hardware slot of every bone of every vertex of a hardware-skinnable group: the slot that holds the bone when a
// strip using the vertex is drawn (the strips' bone-state changes fill the slots in order). Empty when a bone has no
// slot, a vertex would need two different slots for one bone, or a strip blends more matrices than the device can.
std::vector<std::array<int8_t, 4>> HardwareSlots(const StudioStripGroup& g, const uint8_t* vertices) {
    // -1 means no strip has used this bone of the vertex yet. The result has one entry per vertex,
    // so a group without vertices also returns an empty vector; the caller tells that case apart
    // by its vertex count.
    std::vector<std::array<int8_t, 4>> slots(size_t(g.numVertices), std::array<int8_t, 4>{-1, -1, -1, -1});
    int palette[kMaxHardwareSlots];
    // No vertex bone is negative in a validated file, so an unfilled slot can't match the search
    // below.
    std::fill(palette, palette + kMaxHardwareSlots, -1);
    // The palette is not reset between strips: a strip inherits each slot that earlier strips
    // filled and it does not change itself. The strips must therefore be walked in file order.
    for (const StudioStripHeader& strip : g.strips) {
        if (strip.numBones > kMaxBlendMatrices) {
            return {};
        }
        for (const StudioBoneStateChange& change : strip.boneStateChanges) {
            // The slot indexes the palette unchecked; ValidateStudioMesh has already held it below
            // 16.
            palette[change.hardwareSlot] = change.bone;
        }
        for (int i = strip.indexOffset; i < strip.indexOffset + strip.numIndices; ++i) {
            const int v = g.indices[size_t(i)];
            // Vertex ids count from the mesh's first vertex, which is where the vertices pointer
            // stands.
            const uint8_t* vertex = vertices + int64_t(g.vertexIds[size_t(v)]) * kVertexSize;
            for (int j = 0; j < I16(vertex, kVertexNumBones); ++j) {
                const int bone = I16(vertex, kVertexBones + size_t(j) * 2);
                const int* at = std::find(palette, palette + kMaxHardwareSlots, bone);
                if (at == palette + kMaxHardwareSlots) {
                    return {};
                }
                int8_t& slot = slots[size_t(v)][size_t(j)];
                // The static mesh stores a vertex once, so it can carry one slot per bone. If
                // strip 0 draws vertex 7 with bone 5 in slot 2 and a later strip draws it with
                // bone 5 in slot 3, no single value serves both and the group is given up.
                if (slot >= 0 && slot != at - palette) {
                    return {};
                }
                slot = int8_t(at - palette);
            }
        }
    }
    return slots;
}

// Writes a hardware-skinnable group's vertices (position, normal, uv, bone slots and weights) at the cursor.
void WriteHardwareVertices(CMeshBuilder& builder, const StudioStripGroup& g, const uint8_t* vertices,
                           const std::vector<std::array<int8_t, 4>>& slots) {
    // Vertices go out in group order, because the group's indices name them by that position.
    for (int k = 0; k < g.numVertices; ++k) {
        const uint8_t* v = vertices + int64_t(g.vertexIds[size_t(k)]) * kVertexSize;
        builder.Position3f(F32(v, kVertexPosition), F32(v, kVertexPosition + 4), F32(v, kVertexPosition + 8));
        builder.Normal3f(F32(v, kVertexNormal), F32(v, kVertexNormal + 4), F32(v, kVertexNormal + 8));
        builder.TexCoord2f(0, F32(v, kVertexTexCoord), F32(v, kVertexTexCoord + 4));
        const int count = I16(v, kVertexNumBones);
        // Weights and bone slots are written straight into the locked buffers, at k strides from
        // their start. The strides are in bytes, hence the cast to a byte pointer before adding.
        float* weights = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(builder.boneWeight) +
                                                  int64_t(k) * builder.boneWeightStride);
        unsigned char* indices = builder.boneIndex + int64_t(k) * builder.boneIndexStride;
        for (int j = 0; j < 4; ++j) {
            const bool used = j < count;
            // A vertex that no strip refers to still has slot -1, which would become 255 as a
            // byte; it gets slot 0 instead.
            indices[j] = used && slots[size_t(k)][size_t(j)] >= 0 ? uint8_t(slots[size_t(k)][size_t(j)]) : 0;
            // Four slots but three weights are written; the fourth weight in the file is left out.
            if (j < 3) {
                // A vertex with one bone gets weights 1, 0, 0 whatever the file holds. Otherwise
                // the file's weights are copied, with 0 for the bones beyond the vertex's count.
                weights[j] = count == 1 ? (j == 0 ? 1.0f : 0.0f) : (used ? F32(v, kVertexWeights + size_t(j) * 4) : 0.0f);
            }
        }
        builder.NextVertex();
    }
}

// One strip group of the mesh file as the drawing paths keep it. vertices: the mesh's first vertex in the model file.
void LoadStripGroup(IMaterialSystem* ms, const uint8_t* vertices, const uint8_t* sg, StudioStripGroup& out) {
    // Other bits of the file's flag byte are dropped, so later tests see just these two.
    out.flags = sg[kVtxSGFlags] & (STRIPGROUP_IS_FLEXED | STRIPGROUP_IS_HWSKINNED);
    const int numIndices = I32(sg, kVtxSGNumIndices);
    const uint8_t* indices = sg + I32(sg, kVtxSGIndexIndex);
    // The indices must be in place before the strips are read, since the triangle count of each
    // strip looks at them.
    out.indices.resize(size_t(numIndices));
    for (int i = 0; i < numIndices; ++i) {
        out.indices[size_t(i)] = U16(indices, size_t(i) * 2);
    }

    const int numStrips = I32(sg, kVtxSGNumStrips);
    const uint8_t* strips = sg + I32(sg, kVtxSGStripIndex);
    out.strips.resize(size_t(numStrips));
    out.stripTriangles.resize(size_t(numStrips));
    for (int s = 0; s < numStrips; ++s) {
        const uint8_t* st = strips + int64_t(s) * kVtxStripSize;
        StudioStripHeader& h = out.strips[size_t(s)];
        h.numIndices = I32(st, kVtxStripNumIndices);
        h.indexOffset = I32(st, kVtxStripIndexOffset);
        h.numVerts = I32(st, kVtxStripNumVerts);
        h.vertOffset = I32(st, kVtxStripVertOffset);
        h.numBones = I16(st, kVtxStripNumBones);
        h.flags = st[kVtxStripFlags];
        // The offset is relative to the strip record, not to the strip group or the file.
        const uint8_t* changes = st + I32(st, kVtxStripBoneStateChangeOffset);
        for (int c = 0; c < I32(st, kVtxStripNumBoneStateChanges); ++c) {
            const int bone = I32(changes, size_t(c) * kVtxBoneStateChangeSize + 4);
            // A negative bone ends the list early: with a count of 5 and a negative bone in the
            // third entry, two changes are kept. It also keeps negative bones out of the palette
            // in HardwareSlots.
            if (bone < 0) {
                break;
            }
            h.boneStateChanges.push_back({I32(changes, size_t(c) * kVtxBoneStateChangeSize), bone});
        }
        out.stripTriangles[size_t(s)] = StripTriangleCount(out.indices.data() + h.indexOffset, h.numIndices,
                                                           (h.flags & STRIP_IS_TRISTRIP) != 0);
    }

    const int numVerts = I32(sg, kVtxSGNumVerts);
    const uint8_t* verts = sg + I32(sg, kVtxSGVertIndex);
    out.numVertices = numVerts;
    // Four entries more than the group has vertices, filled below with the last id, so code
    // reading up to four ids past the end still gets a valid one. Ids 3, 8, 9 are stored as 3, 8,
    // 9, 9, 9, 9, 9. numVertices keeps the real count, and loops must use that rather than the
    // vector's size.
    out.vertexIds.resize(size_t(numVerts) + 4);
    for (int v = 0; v < numVerts; ++v) {
        out.vertexIds[size_t(v)] = I16(verts, size_t(v) * kVtxVertexSize + kVtxVertexOrigMeshVertID);
    }
    // An empty group has no last id, so its padding is 0.
    const int16_t last = numVerts > 0 ? out.vertexIds[size_t(numVerts) - 1] : 0;
    for (int k = 0; k < 4; ++k) {
        out.vertexIds[size_t(numVerts + k)] = last;
    }

    // The static mesh holds the indices (they address the group's own vertices, plus the lock's first vertex) and,
    // for a group the hardware can skin, its vertices with their bone slots; any other group is skinned in software
    // into the dynamic mesh, which takes its indices from here.
    std::vector<std::array<int8_t, 4>> slots;
    // A flexed group stays in software even when the file marks it as hardware-skinnable.
    if ((out.flags & STRIPGROUP_IS_HWSKINNED) && !(out.flags & STRIPGROUP_IS_FLEXED)) {
        slots = HardwareSlots(out, vertices);
        // An empty slot table means HardwareSlots gave up, except when the group has no vertices
        // and there was nothing to assign.
        out.hardwareVertices = !slots.empty() || numVerts == 0;
    }
    out.mesh = ms->CreateStaticMesh(0, false);
    if (out.mesh != nullptr) {
        CMeshBuilder builder;
        // A software-skinned group reserves no vertices here, just its indices.
        builder.Begin(out.mesh, MATERIAL_TRIANGLES, out.hardwareVertices ? numVerts : 0, numIndices);
        if (out.hardwareVertices) {
            WriteHardwareVertices(builder, out, vertices, slots);
        }
        for (int i = 0; i < numIndices; ++i) {
            // The lock may start at any vertex of the buffer, so each index is shifted by its
            // first vertex: index 5 in a lock starting at 200 is stored as 205. The copy in
            // out.indices stays relative to the group.
            builder.Index(uint16_t(out.indices[size_t(i)] + builder.firstVertex));
        }
        builder.SetIndexCount(numIndices);
        builder.End();
    }
}


// The header flags a material sets: vertex-lit (flags-2 bit 5), shader parameters, bump-mapped ("$bumpmap" holding a
// texture and flags-2 bit 6).
int MaterialHeaderFlags(IMaterial* material) {
    int flags = 0;
    if (material->GetFlags2Bit5()) {
        flags |= HDR_FLAGS_VERTEX_LIT;
    }
    if (material->QueryShaderParams()) {
        flags |= HDR_FLAGS_SHADER_PARAMS;
    }
    bool hasBump = false;
    IMaterialVariable* bump = material->FindVar("$bumpmap", &hasBump, false);
    // The variable merely existing is not enough: one that is undefined or holds something other
    // than a texture leaves the bump bit clear.
    if (hasBump && bump != nullptr && bump->IsDefined() && bump->GetType() == MATERIAL_VAR_TYPE_TEXTURE &&
        material->GetFlags2Bit6()) {
        flags |= HDR_FLAGS_BUMPMAPPED;
    }
    return flags;
}

// Writes 0, 1, 2 … into the mesh records in body part, model, mesh order; returns the count.
int NumberMeshes(studiohdr_t* header) {
    // LoadModel and PrintModelStats count with the same three nested loops, and the id is the
    // index into a LOD's meshes. A change of order here must be made in both of them too.
    int id = 0;
    for (int b = 0; b < HdrInt(header, kHdrNumBodyParts); ++b) {
        const uint8_t* bp = BodyPart(header, b);
        for (int m = 0; m < I32(bp, kBodyPartNumModels); ++m) {
            const uint8_t* model = Model(bp, m);
            for (int k = 0; k < I32(model, kModelNumMeshes); ++k) {
                // The accessors return const pointers, but the header image is writable here and
                // the id is stored in the model file's own mesh record.
                SetI32(const_cast<uint8_t*>(Mesh(model, k)), kMeshId, id++);
            }
        }
    }
    return id;
}

// The callbacks are registered as plain functions with no object to go with them, so they find the
// renderer through the global pointer and do nothing when there is none.
void ReleaseGlint() {
    if (CStudioRender* render = StudioRender()) {
        render->ReleaseGlintTexture();
    }
}

void RestoreGlint() {
    if (CStudioRender* render = StudioRender()) {
        render->RestoreGlintTexture();
    }
}

// The materials of one LOD: each texture's name (or the LOD's replacement) tried with every folder.
void LoadMaterials(IMaterialSystem* ms, studiohdr_t* header, const uint8_t* vtx, int lod, StudioLODData& out) {
    const int numTextures = HdrInt(header, kHdrNumTextures);
    const int numFolders = HdrInt(header, kHdrNumTextureFolders);
    const uint8_t* list = vtx + I32(vtx, kVtxMaterialReplacementIndex) + int64_t(lod) * kVtxReplacementListSize;
    // Indexed by texture number, like the values of the skin table. An entry stays null when no
    // material is obtained, so users of the list must test for it.
    out.materials.assign(size_t(numTextures), nullptr);
    out.mouthFlags.assign(size_t(numTextures), 0);
    // Starts from the flags already in the header, so the bits gathered from earlier LODs survive.
    // LoadModel clears the material bits once, before the first LOD.
    int flags = HdrInt(header, kHdrFlags);
    for (int e = 0; e < numTextures; ++e) {
        const char* name = RecordName(Texture(header, e), kTextureName);
        for (int r = 0; r < I32(list, 0); ++r) {
            const uint8_t* entry = list + I32(list, 4) + int64_t(r) * kVtxReplacementSize;
            // The first matching replacement wins. The name's offset is relative to this 6-byte
            // entry, not to the list.
            if (I16(entry, 0) == e) {
                name = reinterpret_cast<const char*>(entry + I32(entry, 2));
                break;
            }
        }
        IMaterial* material = nullptr;
        bool found = false;
        for (int f = 0; f < numFolders && !found; ++f) {
            // Folder and name are joined with nothing in between, so a folder must bring its own
            // trailing slash: "models/props/" and "crate" give "models/props/crate". The search
            // ends at the first folder that has the material.
            material = ms->FindMaterial((std::string(TextureFolder(header, f)) + name).c_str(), &found, false);
        }
        if (!found) {
            // Again with complaints, for the warnings; the first pass's last answer (the error material) is kept.
            for (int f = 0; f < numFolders; ++f) {
                bool ignored = false;
                ms->FindMaterial((std::string(TextureFolder(header, f)) + name).c_str(), &ignored, true);
            }
        }
        if (material == nullptr) {
            continue;
        }
        // Each non-null entry holds one reference, which UnloadModel gives back.
        material->AddRef();
        out.materials[size_t(e)] = material;
        flags |= MaterialHeaderFlags(material);
        bool hasShader = false;
        IMaterialVariable* shader = material->FindVar("$clientShader", &hasShader, false);
        out.mouthFlags[size_t(e)] =
            hasShader && shader != nullptr && strcasecmp(shader->GetStringValue(), "MouthShader") == 0 ? 1 : 0;
    }
    SetI32(header, kHdrFlags, flags);
}

}  // namespace

// For a list this is a plain division, so leftover indices are dropped: 7 give 2 triangles. For a
// strip, each window of three indices is a triangle unless two of them are equal. The strip 0, 1,
// 2, 2, 3 has windows 012, 122 and 223, of which one counts. Fewer than three indices give 0.
int StripTriangleCount(const uint16_t* indices, int count, bool isStrip) {
    if (!isStrip) {
        return count / 3;
    }
    int triangles = 0;
    for (int i = 2; i < count; ++i) {
        const uint16_t a = indices[i - 2], b = indices[i - 1], c = indices[i];
        triangles += (a != b && b != c && a != c) ? 1 : 0;
    }
    return triangles;
}

// Null before a successful CreateStudioRender and after ShutdownStudioRender, so callers must test
// it.
CStudioRender* StudioRender() {
    return g_pStudioRender;
}

void CreateStudioRender(IMaterialSystem* materialSystem, IStudioHardware* hardware) {
    // One object serves the whole process and is used again if the renderer is created after a
    // shutdown.
    static CStudioRender render;
    if (render.Init(materialSystem, hardware)) {
        g_pStudioRender = &render;
    }
}

void ShutdownStudioRender() {
    if (g_pStudioRender != nullptr) {
        // Shutdown runs while the global is still set; after that no caller can reach the object
        // through StudioRender.
        g_pStudioRender->Shutdown();
        g_pStudioRender = nullptr;
    }
}

bool CStudioRender::Init(IMaterialSystem* materialSystem, IStudioHardware* hardware) {
    m_pMaterialSystem = materialSystem;
    m_pHardware = hardware;
    if (materialSystem == nullptr) {
        return false;
    }
    // Both callbacks must be removed again in Shutdown. The glint texture itself is not made here
    // but in RestoreGlintTexture.
    materialSystem->AddReleaseFunc(ReleaseGlint);
    materialSystem->AddRestoreFunc(RestoreGlint);
    return true;
}

// Models should be unloaded before this: once the material system pointer is null, UnloadModel no
// longer destroys static meshes and LoadModel returns false.
void CStudioRender::Shutdown() {
    if (m_pMaterialSystem != nullptr) {
        ReleaseGlintTexture();
        m_pMaterialSystem->RemoveReleaseFunc(ReleaseGlint);
        m_pMaterialSystem->RemoveRestoreFunc(RestoreGlint);
    }
    m_pMaterialSystem = nullptr;
    m_pHardware = nullptr;
}

void CStudioRender::RestoreGlintTexture() {
    // The null test makes repeated calls harmless: a texture that already exists is kept.
    if (m_pGlintTexture == nullptr && m_pMaterialSystem != nullptr) {
        constexpr int kImageFormatBGRA8888 = 12;
        m_pGlintTexture = m_pMaterialSystem->CreateProceduralTexture("glint", 32, 32, kImageFormatBGRA8888, 256);
    }
}

void CStudioRender::ReleaseGlintTexture() {
    if (m_pGlintTexture != nullptr) {
        // The regenerator is detached before the reference is dropped, so a texture that someone
        // else still holds no longer has one to call.
        m_pGlintTexture->SetTextureRegenerator(nullptr);
        m_pGlintTexture->ReleaseRef();
        m_pGlintTexture = nullptr;
    }
}

// Rebuilds the material bits from the materials already loaded, over all LODs, without looking any
// up again. It also renumbers the meshes, which yields the same ids as at load because the order
// is fixed by the file.
void CStudioRender::RecomputeModelFlags(studiohdr_t* header, studiohwdata_t* hardware) {
    if (header == nullptr || hardware == nullptr) {
        return;
    }
    hardware->numMeshIds = NumberMeshes(header);
    // Cleared first, so a bit that no material sets any longer disappears.
    int flags = HdrInt(header, kHdrFlags) & ~(HDR_FLAGS_VERTEX_LIT | HDR_FLAGS_SHADER_PARAMS | HDR_FLAGS_BUMPMAPPED);
    for (const StudioLODData& lod : hardware->lods) {
        for (IMaterial* material : lod.materials) {
            if (material != nullptr) {
                flags |= MaterialHeaderFlags(material);
            }
        }
    }
    SetI32(header, kHdrFlags, flags);
}

// Fills hardware from a validated model file and a mesh file that is checked here. The header
// image must be writable, as mesh ids and flags are stored in it. Hardware should not still hold a
// loaded model: the old LOD entries are replaced without giving back their material references or
// static meshes.
bool CStudioRender::LoadModel(studiohdr_t* header, size_t headerSize, const void* meshFile, size_t meshSize,
                              studiohwdata_t* hardware) {
    if (hardware == nullptr) {
        return false;
    }
    if (header != nullptr) {
        // Done before the mesh file is checked, so the ids and their count are set even when the
        // load then fails. The LOD list is not touched in that case.
        hardware->numMeshIds = NumberMeshes(header);
    }
    if (header == nullptr || meshFile == nullptr || m_pMaterialSystem == nullptr ||
        !ValidateStudioMesh(header, headerSize, meshFile, meshSize)) {
        return false;
    }
    const uint8_t* vtx = static_cast<const uint8_t*>(meshFile);
    const int numLODs = I32(vtx, kVtxNumLODs);
    hardware->lods.assign(size_t(numLODs), StudioLODData());
    // Cleared once for all LODs, since LoadMaterials adds bits to what the header holds. Clearing
    // inside the loop would keep just the last LOD's bits.
    SetI32(header, kHdrFlags, HdrInt(header, kHdrFlags) & ~(HDR_FLAGS_VERTEX_LIT | HDR_FLAGS_SHADER_PARAMS | HDR_FLAGS_BUMPMAPPED));
    for (int l = 0; l < numLODs; ++l) {
        StudioLODData& lod = hardware->lods[size_t(l)];
        // Every LOD has an entry for every mesh id, so an id means the same mesh at each level.
        lod.meshes.resize(size_t(hardware->numMeshIds));
        int id = 0;
        const uint8_t* vparts = vtx + I32(vtx, kVtxBodyPartIndex);
        for (int b = 0; b < HdrInt(header, kHdrNumBodyParts); ++b) {
            const uint8_t* bp = BodyPart(header, b);
            const uint8_t* vbp = vparts + int64_t(b) * kVtxBodyPartSize;
            for (int m = 0; m < I32(bp, kBodyPartNumModels); ++m) {
                const uint8_t* model = Model(bp, m);
                const uint8_t* vm = vbp + I32(vbp, kVtxBodyPartModelIndex) + int64_t(m) * kVtxModelSize;
                const uint8_t* vlod = vm + I32(vm, kVtxModelLODIndex) + int64_t(l) * kVtxLODSize;
                // The file stores a switch point per model and LOD, but one value is kept for the
                // whole LOD: that of the first model of the first body part.
                if (b == 0 && m == 0) {
                    lod.switchPoint = F32(vlod, kVtxLODSwitchPoint);
                }
                // The id advances once per mesh, in the order of NumberMeshes, and so matches the
                // ids written into the mesh records.
                for (int k = 0; k < I32(model, kModelNumMeshes); ++k, ++id) {
                    const uint8_t* vmesh = vlod + I32(vlod, kVtxLODMeshIndex) + int64_t(k) * kVtxMeshSize;
                    StudioMeshData& mesh = lod.meshes[size_t(id)];
                    mesh.stripGroups.resize(size_t(I32(vmesh, kVtxMeshNumStripGroups)));
                    for (size_t g = 0; g < mesh.stripGroups.size(); ++g) {
                        // The vertex pointer is moved on by the mesh's vertex offset, because the
                        // ids in the strip groups start at 0 for each mesh.
                        LoadStripGroup(m_pMaterialSystem, Vertex(model, I32(Mesh(model, k), kMeshVertexOffset)),
                                       vmesh + I32(vmesh, kVtxMeshStripGroupIndex) + int64_t(g) * kVtxStripGroupSize,
                                       mesh.stripGroups[g]);
                    }
                }
            }
        }
        LoadMaterials(m_pMaterialSystem, header, vtx, l, lod);
    }
    return true;
}

// Gives back what LoadModel took: one reference per material and the static mesh of each strip
// group. The record is then reset to its default state, so a second call finds nothing to release.
void CStudioRender::UnloadModel(studiohwdata_t* hardware) {
    if (hardware == nullptr) {
        return;
    }
    for (StudioLODData& lod : hardware->lods) {
        for (IMaterial* material : lod.materials) {
            if (material != nullptr) {
                material->ReleaseRef();
            }
        }
        for (StudioMeshData& mesh : lod.meshes) {
            for (StudioStripGroup& group : mesh.stripGroups) {
                if (group.mesh != nullptr && m_pMaterialSystem != nullptr) {
                    m_pMaterialSystem->DestroyStaticMesh(group.mesh);
                }
                group.mesh = nullptr;
            }
        }
    }
    *hardware = studiohwdata_t();
}

// A LOD outside the list reads as 0, and the setter below ignores it.
float CStudioRender::GetLODSwitchValue(const studiohwdata_t& hardware, int lod) const {
    return lod >= 0 && lod < hardware.NumLODs() ? hardware.lods[size_t(lod)].switchPoint : 0.0f;
}

void CStudioRender::SetLODSwitchValue(studiohwdata_t& hardware, int lod, float value) {
    if (lod >= 0 && lod < hardware.NumLODs()) {
        hardware.lods[size_t(lod)].switchPoint = value;
    }
}

// Expects rising switch points and returns the last LOD before the first one that lies beyond 100
// / metric. With switch points 0, 10, 25, -1, a metric of 8 gives 12.5: 10 is not beyond it but 25
// is, so LOD 1 is returned. A metric of 2 gives 50, which passes them all and returns LOD 2.
int CStudioRender::GetLODForMetric(const studiohwdata_t& hardware, float metric) const {
    const int n = hardware.NumLODs();
    if (n == 0) {
        return 0;
    }
    // A metric of 0 becomes 0 rather than a division by zero, which selects LOD 0 when the next
    // switch point is positive.
    const float m = metric != 0.0f ? 100.0f / metric : 0.0f;
    // A negative switch point on the last LOD takes it out of the choice by metric. The loop stops
    // before comparing it, as a negative value would never be greater than m.
    const bool specialLast = hardware.lods[size_t(n - 1)].switchPoint < 0.0f;
    for (int d = 0; d + 1 < n; ++d) {
        if (specialLast && d + 1 == n - 1) {
            break;
        }
        if (hardware.lods[size_t(d + 1)].switchPoint > m) {
            return d;
        }
    }
    return specialLast ? n - 2 : n - 1;
}

// The totals are computed with or without an output buffer; out only adds the text. A missing
// header or hardware record, or a LOD out of range, returns the default totals.
StudioModelStats CStudioRender::PrintModelStats(const DrawModelInfo& info, CUtlBuffer* out) const {
    StudioModelStats totals;
    const studiohdr_t* hdr = info.header;
    const studiohwdata_t* hw = info.hardwareData;
    if (hdr == nullptr || hw == nullptr || info.lod < 0 || info.lod >= hw->NumLODs()) {
        return totals;
    }
    const StudioLODData& lod = hw->lods[size_t(info.lod)];
    const int families = HdrInt(hdr, kHdrNumSkinFamilies);
    // A skin outside the families falls back to family 0.
    const int skin = info.skin > 0 && info.skin < families ? info.skin : 0;
    int id = 0;
    for (int b = 0; b < HdrInt(hdr, kHdrNumBodyParts); ++b) {
        const uint8_t* bp = BodyPart(hdr, b);
        const int numModels = I32(bp, kBodyPartNumModels);
        // Wraps any model index into range, negative ones included: with 3 models, 5 gives 2, and
        // -1 gives -1 + 3 = 2. A body part without models gets -1.
        const int chosen = numModels > 0 ? ((info.modelIndex % numModels) + numModels) % numModels : -1;
        for (int m = 0; m < numModels; ++m) {
            const uint8_t* model = Model(bp, m);
            const int numMeshes = I32(model, kModelNumMeshes);
            if (m != chosen) {
                // The meshes of models that are not chosen still use up ids; without this, later
                // meshes would read another mesh's strip groups.
                id += numMeshes;
                continue;
            }
            for (int k = 0; k < numMeshes; ++k, ++id) {
                // The mesh's material number is a column of the skin table, not a texture index.
                // The chosen family's row turns it into the index used for lod.materials.
                const int entry = families > 0 ? SkinEntry(hdr, skin, I32(Mesh(model, k), kMeshMaterial)) : -1;
                IMaterial* material = entry >= 0 && size_t(entry) < lod.materials.size() ? lod.materials[size_t(entry)] : nullptr;
                if (material == nullptr) {
                    continue;
                }
                const int passes = material->GetPassCount();
                const int memory = material->GetTextureMemory();
                // Added once per mesh, so a material shared by two meshes counts twice.
                totals.textureMemory += memory;
                if (out != nullptr) {
                    out->Printf("\tmaterial: %s\n", material->GetName());
                    out->Printf("\t\tnumPasses: %d\n", passes);
                    out->Printf("\t\ttexture memory: %d\n", memory);
                }
                for (const StudioStripGroup& group : lod.meshes[size_t(id)].stripGroups) {
                    for (const StudioStripHeader& strip : group.strips) {
                        // Strips not marked as triangle lists add nothing to the totals and print
                        // no line.
                        if (!(strip.flags & STRIP_IS_TRILIST)) {
                            continue;
                        }
                        // Triangles times passes: 300 indices drawn in 2 passes add 200.
                        totals.trianglePasses += strip.numIndices / 3 * passes;
                        if (out != nullptr) {
                            // The literals are STRIPGROUP_IS_FLEXED and STRIPGROUP_IS_HWSKINNED.
                            // This reports the file's flag, not hardwareVertices, so a group whose
                            // bones found no fitting slots is not listed as software-skinned.
                            out->Printf("\t\t%s%s", (group.flags & 1) ? "flexed " : "", (group.flags & 2) ? "" : "swskinned ");
                            out->Printf("tris: %d ", strip.numIndices / 3);
                            out->Printf("bone changes: %d bones/strip: %d\n", int(strip.boneStateChanges.size()),
                                        int(strip.numBones));
                        }
                    }
                }
            }
        }
    }
    return totals;
}

bool StudioRenderLoadModel(studiohdr_t* header, size_t headerSize, const void* meshFile, size_t meshSize,
                           studiohwdata_t* hardware) {
    CStudioRender* render = StudioRender();
    // Without a renderer this returns false and leaves the hardware record as it was.
    return render != nullptr && render->LoadModel(header, headerSize, meshFile, meshSize, hardware);
}

void StudioRenderUnloadModel(studiohwdata_t* hardware) {
    if (CStudioRender* render = StudioRender()) {
        render->UnloadModel(hardware);
    } else if (hardware != nullptr) {
        *hardware = studiohwdata_t();
    }
}
