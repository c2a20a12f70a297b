/*
 * Walks a studio model file and its mesh file record by record and folds lengths, indices, weights
 * and sampled values into one 64-bit hash. ExerciseStudioFiles splits its input into the two files
 * and validates the model; only then does ReadModel follow that file's offsets, and ReadMesh runs
 * only once the mesh has passed as well. Neither reader checks bounds itself, so both rely on the
 * validators for the counts and offsets they follow. PackStudioInput joins two files in the form
 * that the split expects.
 */
#include "studio_exercise.h"

#include <cstring>
#include <set>
#include <string>

#include "studiofile.h"

namespace studiotest {

using namespace studio;

namespace {

// Xor then multiply, wrapping modulo 2^64, so the order of the values counts as well as the
// values. The multiplier is odd, so the multiplication loses no bits of h.
uint64_t Mix(uint64_t h, uint64_t v) {
    return (h ^ v) * 0x100000001B3ull;
}

uint64_t ReadModel(const studiohdr_t* hdr) {
    uint64_t h = std::strlen(HdrName(hdr));
    const int numBones = HdrInt(hdr, kHdrNumBones);
    for (int b = 0; b < numBones; ++b) {
        const uint8_t* bone = Bone(hdr, b);
        // Takes the whole record in 4-byte steps instead of picking out fields.
        for (size_t f = 0; f < kBoneSize; f += 4) h = Mix(h, uint32_t(I32(bone, f)));
    }
    // Every animation a sequence reaches, each once, sampled at its first, middle and last frame.
    std::set<int> animations;
    for (int s = 0; s < HdrInt(hdr, kHdrNumSeq); ++s) {
        const uint8_t* seq = Sequence(hdr, s);
        h = Mix(h, std::strlen(RecordName(seq, kSeqLabel)) + std::strlen(RecordName(seq, kSeqActivityName)));
        for (int b = 0; b < numBones; ++b) h = Mix(h, uint64_t(SeqBoneWeight(seq, b) > 0));
        // The sequence's own index goes in next to the cells of its group table; a 2 × 3 group
        // adds 6 lookups.
        animations.insert(s);
        for (int i = 0; i < I32(seq, kSeqGroupSize0); ++i)
            for (int j = 0; j < I32(seq, kSeqGroupSize1); ++j) animations.insert(SeqAnimIndex(seq, i, j));
    }
    for (int a : animations) {
        const uint8_t* anim = Animation(hdr, a);
        const int frames = I32(anim, kAnimNumFrames);
        for (int b = 0; b < numBones; ++b) {
            const uint8_t* rec = AnimBone(anim, b);
            // k 0 to 2 are the position axes and 3 to 5 the rotation axes: k = 4 tests
            // ANIM_ANIMROT and reads the offset 4 bytes into the rotation offsets. That offset
            // counts from the bone record, so a 0 that was not skipped would have the record
            // itself decoded as a track.
            for (int k = 0; k < 6; ++k) {
                const bool animated = rec[0] & (k < 3 ? ANIM_ANIMPOS : ANIM_ANIMROT);
                const int32_t off = I32(rec, (k < 3 ? kAnimBonePosition : kAnimBoneRotation) + size_t(k % 3) * 4);
                if (!animated || off == 0) continue;
                // With 31 frames this samples 0, 15 and 30; with a single frame it samples frame 0
                // three times.
                for (int f : {0, (frames - 1) / 2, frames - 1}) {
                    TrackSample t;
                    ReadTrack(rec + off, nullptr, frames, f, t);
                    h = Mix(h, uint64_t(t.va * 31 + t.vb));
                }
            }
        }
    }
    for (int t = 0; t < HdrInt(hdr, kHdrNumTextures); ++t) h = Mix(h, std::strlen(RecordName(Texture(hdr, t), kTextureName)));
    for (int f = 0; f < HdrInt(hdr, kHdrNumTextureFolders); ++f) h = Mix(h, std::strlen(TextureFolder(hdr, f)));
    // With no skin refs the inner loop has nothing to read, so the first test keeps a large family
    // count from spinning for nothing.
    for (int fam = 0; HdrInt(hdr, kHdrNumSkinRef) > 0 && fam < HdrInt(hdr, kHdrNumSkinFamilies); ++fam)
        for (int r = 0; r < HdrInt(hdr, kHdrNumSkinRef); ++r) h = Mix(h, uint16_t(SkinEntry(hdr, fam, r)));
    for (int p = 0; p < HdrInt(hdr, kHdrNumBodyParts); ++p) {
        const uint8_t* bp = BodyPart(hdr, p);
        h = Mix(h, std::strlen(RecordName(bp, kBodyPartName)));
        for (int m = 0; m < I32(bp, kBodyPartNumModels); ++m) {
            const uint8_t* model = Model(bp, m);
            // The name is read from the first bytes of the model record itself, not through
            // RecordName as for the body part.
            h = Mix(h, std::strlen(reinterpret_cast<const char*>(model)));
            for (int k = 0; k < I32(model, kModelNumMeshes); ++k) h = Mix(h, uint32_t(I32(Mesh(model, k), kMeshMaterial)));
        }
    }
    for (int a = 0; a < HdrInt(hdr, kHdrNumAttachments); ++a)
        h = Mix(h, std::strlen(RecordName(Attachment(hdr, a), kAttachmentName)));
    for (int p = 0; p < HdrInt(hdr, kHdrNumPoseParameters); ++p) h = Mix(h, uint32_t(I32(PoseParameter(hdr, p), kPoseParamLoop)));
    return h;
}

uint64_t ReadMesh(const studiohdr_t* hdr, const uint8_t* v) {
    uint64_t h = 1;
    const int numLODs = I32(v, kVtxNumLODs);
    for (int l = 0; l < numLODs; ++l) {
        // Each LOD has one list: its entry count at byte 0 and, at byte 4, the offset of the
        // entries from the list. An entry keeps its name offset at byte 2, counted from that
        // entry, so each offset must be added to the record that holds it.
        const uint8_t* list = v + I32(v, kVtxMaterialReplacementIndex) + l * kVtxReplacementListSize;
        for (int e = 0; e < I32(list, 0); ++e) {
            const uint8_t* entry = list + I32(list, 4) + e * kVtxReplacementSize;
            h = Mix(h, std::strlen(reinterpret_cast<const char*>(entry + I32(entry, 2))));
        }
    }
    for (int p = 0; p < HdrInt(hdr, kHdrNumBodyParts); ++p) {
        const uint8_t* bp = BodyPart(hdr, p);
        // Body parts, models and meshes are walked in step in both files, with the loop limits
        // taken from the model file. The mesh file must therefore have been validated against this
        // same model.
        const uint8_t* vbp = v + I32(v, kVtxBodyPartIndex) + p * kVtxBodyPartSize;
        for (int m = 0; m < I32(bp, kBodyPartNumModels); ++m) {
            const uint8_t* model = Model(bp, m);
            const uint8_t* vm = vbp + I32(vbp, kVtxBodyPartModelIndex) + m * kVtxModelSize;
            for (int l = 0; l < numLODs; ++l) {
                const uint8_t* lod = vm + I32(vm, kVtxModelLODIndex) + l * kVtxLODSize;
                for (int k = 0; k < I32(model, kModelNumMeshes); ++k) {
                    const uint8_t* mesh = lod + I32(lod, kVtxLODMeshIndex) + k * kVtxMeshSize;
                    const int first = I32(Mesh(model, k), kMeshVertexOffset);
                    for (int g = 0; g < I32(mesh, 0); ++g) {
                        const uint8_t* sg = mesh + I32(mesh, 4) + g * kVtxStripGroupSize;
                        for (int i = 0; i < I32(sg, kVtxSGNumIndices); ++i) h = Mix(h, U16(sg + I32(sg, kVtxSGIndexIndex), size_t(i) * 2));
                        for (int i = 0; i < I32(sg, kVtxSGNumVerts); ++i) {
                            const int id = I16(sg + I32(sg, kVtxSGVertIndex), size_t(i) * kVtxVertexSize + kVtxVertexOrigMeshVertID);
                            // Vertex ids in a strip group count from the mesh's first vertex: with
                            // first = 4, id 2 is vertex 6 of the model.
                            const uint8_t* vertex = Vertex(model, first + id);
                            for (int j = 0; j < I16(vertex, kVertexNumBones); ++j) h = Mix(h, uint16_t(I16(vertex, kVertexBones + size_t(j) * 2)));
                            h = Mix(h, uint32_t(I32(vertex, kVertexPosition)));
                        }
                        for (int s = 0; s < I32(sg, kVtxSGNumStrips); ++s) {
                            const uint8_t* st = sg + I32(sg, kVtxSGStripIndex) + s * kVtxStripSize;
                            const uint8_t* changes = st + I32(st, kVtxStripBoneStateChangeOffset);
                            // Changes are 8-byte pairs, and a negative second value ends the list
                            // before its count is reached. The count is tested first, so no pair
                            // beyond it is read.
                            for (int c = 0; c < I32(st, kVtxStripNumBoneStateChanges) && I32(changes, size_t(c) * 8 + 4) >= 0; ++c)
                                h = Mix(h, uint32_t(I32(changes, size_t(c) * 8)));
                        }
                    }
                }
            }
        }
    }
    return h;
}

}  // namespace

uint64_t ExerciseStudioFiles(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t modelSize;
    std::memcpy(&modelSize, data, 4);
    // Brings any prefix into 0 … size − 4, the number of bytes after it: with size 14, a prefix of
    // 25 becomes 25 % 11 = 3, leaving 3 model bytes and 7 mesh bytes. The divisor is at least 1
    // because size is at least 4, and a prefix from PackStudioInput passes unchanged.
    modelSize = uint32_t(modelSize % (size - 3));
    // Copies of exactly the input's bytes, so a read past either file shows under the sanitizer.
    std::vector<uint8_t> model(data + 4, data + 4 + modelSize);
    std::vector<uint8_t> mesh(data + 4 + modelSize, data + size);
    if (!ValidateStudioModel(model.data(), model.size())) return 0;
    const studiohdr_t* hdr = reinterpret_cast<const studiohdr_t*>(model.data());
    uint64_t h = ReadModel(hdr);
    // A refused mesh does not discard the model's result: the hash of the model alone is returned.
    if (ValidateStudioMesh(model.data(), model.size(), mesh.data(), mesh.size())) h = Mix(h, ReadMesh(hdr, mesh.data()));
    return h;
}

std::vector<uint8_t> PackStudioInput(const std::vector<uint8_t>& model, const std::vector<uint8_t>& mesh) {
    std::vector<uint8_t> out(4);
    const uint32_t n = uint32_t(model.size());
    std::memcpy(out.data(), &n, 4);
    out.insert(out.end(), model.begin(), model.end());
    out.insert(out.end(), mesh.begin(), mesh.end());
    return out;
}

}  // namespace studiotest
