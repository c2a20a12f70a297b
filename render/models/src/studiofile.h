// The studio model file (".mod"/".mdl", a studiohdr_t read whole and used in place) and the mesh file (".vet" /
// ".dx80.vtx"): the byte layout, little-endian field readers, the compressed value tracks of the animations, and the
// validators that refuse a file before anything reads it in place.
//
// Offsets stored in the files are relative to the record that holds them (header fields: to the file start). Every
// record is read with explicit little-endian loads, never by casting a struct, since most records are packed and
// misaligned. Once a model file has passed ValidateStudioModel (and its mesh file ValidateStudioMesh against it), the
// readers below may be used on it without further checks. Thread-safe (no state).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "the studio files are read with little-endian loads");

// The model file image. Opaque: read it with the accessors of this file.
struct studiohdr_t;

namespace studio {

// ---- Field loads at a byte offset.
inline int32_t I32(const void* base, size_t offset) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}
inline float F32(const void* base, size_t offset) {
    float v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}
inline int16_t I16(const void* base, size_t offset) {
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 2);
    return v;
}
inline uint16_t U16(const void* base, size_t offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 2);
    return v;
}
inline uint8_t U8(const void* base, size_t offset) {
    return static_cast<const uint8_t*>(base)[offset];
}
inline void SetI32(void* base, size_t offset, int32_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &v, 4);
}
inline const uint8_t* At(const void* base, int64_t offset) {
    return static_cast<const uint8_t*>(base) + offset;
}

// ---- Model file header fields.
enum : size_t {
    kHdrName = 12,  // char[64]
    kHdrFlags = 152,
    kHdrNumBones = 156,
    kHdrBoneIndex = 160,
    kHdrAnimIndex = 184,
    kHdrNumSeq = 204,
    kHdrSeqIndex = 208,
    kHdrNumTextures = 224,
    kHdrTextureIndex = 228,
    kHdrNumTextureFolders = 232,
    kHdrTextureFolderIndex = 236,
    kHdrNumSkinRef = 240,
    kHdrNumSkinFamilies = 244,
    kHdrSkinIndex = 248,
    kHdrNumBodyParts = 252,
    kHdrBodyPartIndex = 256,
    kHdrNumAttachments = 260,
    kHdrAttachmentIndex = 264,
    kHdrNumMouths = 308,
    kHdrMouthIndex = 312,
    kHdrNumPoseParameters = 316,
    kHdrPoseParameterIndex = 320,
    kHdrBlockIndex = 328,
    kHdrNumBlocks = 332,
    kHeaderSize = 336,
};

// ---- Record sizes and fields.
enum : size_t {
    kNameLength = 64,
    kBoneSize = 196,
    kBoneParent = 4,
    kBonePosition = 32,
    kBoneRotation = 44,
    kBonePositionScale = 56,
    kBoneRotationScale = 68,
    kBonePoseToBone = 80,
    kBoneAlignment = 128,
    kBoneFlags = 144,
    kBoneDefaultQuat = 164,

    kAnimSize = 92,
    kAnimFps = 4,
    kAnimNumFrames = 12,
    kAnimBoneIndex = 48,
    kAnimBoneSize = 32,
    kAnimBoneFlags = 0,
    kAnimBonePosition = 4,
    kAnimBoneRotation = 16,

    kSeqSize = 188,
    kSeqLabel = 0,
    kSeqActivityName = 4,
    kSeqFlags = 8,
    kSeqActivity = 12,
    kSeqBBMin = 28,
    kSeqBBMax = 40,
    kSeqAnimIndex = 56,
    kSeqGroupSize0 = 64,
    kSeqGroupSize1 = 68,
    kSeqParam0 = 72,
    kSeqParam1 = 76,
    kSeqParamStart0 = 80,
    kSeqParamStart1 = 84,
    kSeqParamEnd0 = 88,
    kSeqParamEnd1 = 92,
    kSeqWeightList = 152,
    kSeqPoseKeys = 156,

    kPoseParamSize = 20,
    kPoseParamStart = 8,
    kPoseParamEnd = 12,
    kPoseParamLoop = 16,

    kTextureSize = 32,
    kTextureName = 0,

    kBodyPartSize = 16,
    kBodyPartName = 0,
    kBodyPartNumModels = 4,
    kBodyPartModelIndex = 12,

    kModelSize = 140,
    kModelName = 0,  // inline, must end before kModelNameEnd
    kModelNameEnd = 72,
    kModelNumMeshes = 72,
    kModelMeshIndex = 76,
    kModelVertexIndex = 84,
    kModelTangentIndex = 88,
    kModelNumEyeballs = 100,
    kModelEyeballIndex = 104,

    kMeshSize = 68,
    kMeshMaterial = 0,
    kMeshModelOffset = 4,
    kMeshVertexOffset = 12,
    kMeshMaterialType = 24,
    kMeshEyeball = 28,
    kMeshId = 32,

    kVertexSize = 64,
    kVertexWeights = 0,
    kVertexWeight3 = 12,
    kVertexBones = 16,
    kVertexNumBones = 24,
    kVertexPosition = 32,
    kVertexNormal = 44,
    kVertexTexCoord = 56,

    kAttachmentSize = 60,
    kAttachmentName = 0,
    kAttachmentBone = 8,
    kAttachmentLocal = 12,

    kMouthSize = 20,
    kMouthBone = 0,
};

// ---- Bone flags, animation flags and sequence flags.
enum : uint32_t {
    BONE_SCREEN_ALIGN_SPHERE = 0x8,
    BONE_SCREEN_ALIGN_CYLINDER = 0x10,
    BONE_FIXED_ALIGNMENT = 0x100000,
};
enum : uint8_t {
    ANIM_ANIMPOS = 0x1,
    ANIM_ANIMROT = 0x2,
    ANIM_NOALIGN = 0x4,
};
enum : uint32_t {
    SEQ_LOOPING = 0x1,
    SEQ_DELTA = 0x4,
    SEQ_POST = 0x10,
};

// ---- Mesh file fields.
enum : size_t {
    kVtxNumLODs = 20,
    kVtxMaterialReplacementIndex = 24,
    kVtxBodyPartIndex = 32,
    kVtxHeaderSize = 36,
    kVtxReplacementListSize = 8,  // count, offset of its entries
    kVtxReplacementSize = 6,      // s16 texture index, offset of the name (relative to the entry)
    kVtxBodyPartSize = 8,
    kVtxBodyPartModelIndex = 4,
    kVtxModelSize = 8,
    kVtxModelLODIndex = 4,
    kVtxLODSize = 12,
    kVtxLODMeshIndex = 4,
    kVtxLODSwitchPoint = 8,
    kVtxMeshSize = 9,
    kVtxMeshNumStripGroups = 0,
    kVtxMeshStripGroupIndex = 4,
    kVtxStripGroupSize = 25,
    kVtxSGNumVerts = 0,
    kVtxSGVertIndex = 4,
    kVtxSGNumIndices = 8,
    kVtxSGIndexIndex = 12,
    kVtxSGNumStrips = 16,
    kVtxSGStripIndex = 20,
    kVtxSGFlags = 24,
    kVtxVertexSize = 15,
    kVtxVertexOrigMeshVertID = 12,
    kVtxStripSize = 27,
    kVtxStripNumIndices = 0,
    kVtxStripIndexOffset = 4,
    kVtxStripNumVerts = 8,
    kVtxStripVertOffset = 12,
    kVtxStripNumBones = 16,
    kVtxStripFlags = 18,
    kVtxStripNumBoneStateChanges = 19,
    kVtxStripBoneStateChangeOffset = 23,
    kVtxBoneStateChangeSize = 8,
};
enum : uint8_t {
    STRIPGROUP_IS_FLEXED = 0x1,
    STRIPGROUP_IS_HWSKINNED = 0x2,
    STRIP_IS_TRILIST = 0x1,
    STRIP_IS_TRISTRIP = 0x2,
};

// ---- Limits the validators enforce.
constexpr int kMaxBones = 128;
constexpr int kMaxGroupSize = 32;
constexpr int kMaxHardwareSlots = 16;
constexpr int kMaxLODs = 8;

// ---- Header record addresses (the file must be valid).
inline const uint8_t* Base(const studiohdr_t* hdr) {
    return reinterpret_cast<const uint8_t*>(hdr);
}
inline int32_t HdrInt(const studiohdr_t* hdr, size_t field) {
    return I32(hdr, field);
}
inline const char* HdrName(const studiohdr_t* hdr) {
    return reinterpret_cast<const char*>(Base(hdr) + kHdrName);
}
inline const uint8_t* Bone(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrBoneIndex) + int64_t(i) * kBoneSize;
}
inline const uint8_t* Sequence(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrSeqIndex) + int64_t(i) * kSeqSize;
}
inline const uint8_t* Animation(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrAnimIndex) + int64_t(i) * kAnimSize;
}
inline const uint8_t* AnimBone(const uint8_t* anim, int bone) {
    return anim + I32(anim, kAnimBoneIndex) + int64_t(bone) * kAnimBoneSize;
}
inline const uint8_t* Texture(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrTextureIndex) + int64_t(i) * kTextureSize;
}
inline const char* TextureFolder(const studiohdr_t* hdr, int i) {
    return reinterpret_cast<const char*>(Base(hdr) +
                                         I32(hdr, size_t(HdrInt(hdr, kHdrTextureFolderIndex)) + size_t(i) * 4));
}
inline const uint8_t* BodyPart(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrBodyPartIndex) + int64_t(i) * kBodyPartSize;
}
inline const uint8_t* Model(const uint8_t* bodyPart, int i) {
    return bodyPart + I32(bodyPart, kBodyPartModelIndex) + int64_t(i) * kModelSize;
}
inline const uint8_t* Mesh(const uint8_t* model, int i) {
    return model + I32(model, kModelMeshIndex) + int64_t(i) * kMeshSize;
}
inline const uint8_t* Vertex(const uint8_t* model, int i) {
    return model + I32(model, kModelVertexIndex) + int64_t(i) * kVertexSize;
}
inline const uint8_t* Attachment(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrAttachmentIndex) + int64_t(i) * kAttachmentSize;
}
inline const uint8_t* PoseParameter(const studiohdr_t* hdr, int i) {
    return Base(hdr) + HdrInt(hdr, kHdrPoseParameterIndex) + int64_t(i) * kPoseParamSize;
}
inline int16_t SkinEntry(const studiohdr_t* hdr, int family, int ref) {
    return I16(hdr, size_t(HdrInt(hdr, kHdrSkinIndex)) +
                        (size_t(family) * size_t(HdrInt(hdr, kHdrNumSkinRef)) + size_t(ref)) * 2);
}
// A name stored as an offset relative to its record.
inline const char* RecordName(const uint8_t* record, size_t field) {
    return reinterpret_cast<const char*>(record + I32(record, field));
}
inline float SeqBoneWeight(const uint8_t* seq, int bone) {
    return F32(seq + I32(seq, kSeqWeightList), size_t(bone) * 4);
}
inline int16_t SeqAnimIndex(const uint8_t* seq, int i0, int i1) {
    return I16(seq + I32(seq, kSeqAnimIndex), (size_t(i0) * size_t(I32(seq, kSeqGroupSize1)) + size_t(i1)) * 2);
}

// ---- Compressed value tracks.

// The values of a track at frame f and f + 1. Runs are {u8 valid, u8 total, valid × s16}: a run stands for total
// frames, the first valid with values of their own, the rest repeating the last. The reader is bounded: a run of total
// 0 ends the track (the last value holds), a run without values reads 0, and at the last frame of the animation there
// is no next run (vb = va).
struct TrackSample {
    int va = 0;            // the value at f
    int vb = 0;            // the value at f + 1
    bool lastOwn = false;  // f is the last frame of its run with a value of its own (f < valid <= f + 1)
};

// Reads the track starting at track for frame f of an animation of frameCount frames. Every byte read lies in
// [track, end) or the result is false; end may be null for a validated file (no check).
bool ReadTrack(const uint8_t* track, const uint8_t* end, int frameCount, int f, TrackSample& out);

// ---- Validation.

// Checks everything the library reads of a model file in place: the header, every count and offset, every record and
// table inside the file, names terminated inside the file, indices in range (bones at most 128, group sizes at most
// 32, skin entries, texture indices, attachment and mouth bones, pose-parameter numbers, animation indices), and the
// animation tracks of every animation a sequence can reach. False, with the reason in *why when given, for a file that
// must not be used.
bool ValidateStudioModel(const void* data, size_t size, std::string* why = nullptr);

// Checks a mesh file against its (valid) model file: the header, LOD count (1 to 8), replacement lists and names, the
// body part, model, LOD, mesh and strip-group records walked in parallel with the model's, indices below the group's
// vertex count, strips inside their group, bone-state changes (bounded by their count, slot below 16, bone in range),
// and every vertex id naming a vertex of the model file whose bones are in range.
bool ValidateStudioMesh(const void* model, size_t modelSize, const void* mesh, size_t meshSize,
                        std::string* why = nullptr);

}  // namespace studio
