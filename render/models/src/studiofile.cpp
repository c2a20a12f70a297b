// Readers and validators of the studio model and mesh files.
#include "studiofile.h"

#include <set>
#include <vector>

namespace studio {

namespace {

// The track walk, with every read checked against end (Checked) or, for a validated file, without checks.
template <bool Checked>
bool WalkTrack(const uint8_t* p, const uint8_t* end, int frameCount, int f, TrackSample& out) {
    // Compares the bytes left instead of forming q + n, which could point beyond the buffer. With
    // Checked false the test is constantly true and end, then null, plays no part.
    auto fits = [end](const uint8_t* q, size_t n) { return !Checked || (q <= end && size_t(end - q) >= n); };
    if (!fits(p, 2)) {
        return false;
    }
    // A run is two count bytes, valid and total, followed by valid 16-bit values, and it covers
    // total frames; frames from valid onwards repeat the last value. With counts 2 and 5 and
    // values 10 and 20, frames 0 and 1 give 10 and 20, and frames 2 to 4 give 20.
    int valid = p[0];
    int total = p[1];
    // A negative frame, or a run whose total is below its valid count, is read at the run's first
    // value. Frame 0 is below any non-zero total, so the walk stops at this run.
    if (total < valid || f < 0) {
        f = 0;
    }
    int covered = 0;                // frames of the runs passed
    const uint8_t* prev = nullptr;  // the run passed last
    // Passes whole runs until f falls inside one, making f relative to that run. With totals 5 and
    // 4, frame 7 passes the first run and becomes frame 2 of the second. Each pass takes at least
    // one frame off f, so the loop ends.
    while (total <= f) {
        if (total == 0) {  // the end of the track: the last value holds
            // The last value follows the two count bytes and the earlier values: with 2 values it
            // is at byte 4. A track that begins with its end mark, or whose previous run holds no
            // values, gives 0.
            const int last = prev != nullptr && prev[0] > 0 ? I16(prev, 2 + 2 * size_t(prev[0] - 1)) : 0;
            out = TrackSample{last, last, false};
            return true;
        }
        // The whole run is checked before it is passed, because p must not step beyond end and the
        // run's last value may still be read through prev.
        if (!fits(p, 2 + 2 * size_t(valid))) {
            return false;
        }
        covered += total;
        f -= total;
        prev = p;
        p += 2 + 2 * size_t(valid);
        if (!fits(p, 2)) {
            return false;
        }
        valid = p[0];
        total = p[1];
        if (total < valid) {
            f = 0;
        }
    }
    if (!fits(p, 2 + 2 * size_t(valid))) {
        return false;
    }
    auto value = [p](int i) { return int(I16(p, 2 + 2 * size_t(i))); };
    // Behind the stored values the last one repeats, and a run without values counts as 0.
    const int va = f < valid ? value(f) : (valid > 0 ? value(valid - 1) : 0);
    // The first value of the next run; none after the animation's last frame.
    auto nextFirst = [&](int& v) {
        // The sum is the number of frames up to the end of this run. With 10 frames and two runs
        // of 5, it is 10 in the second run, so the bytes behind that run are not read and need not
        // hold an end mark.
        if (covered + total >= frameCount) {
            v = va;
            return true;
        }
        const uint8_t* q = p + 2 + 2 * size_t(valid);
        if (!fits(q, 2)) {
            return false;
        }
        // These cases agree with what the walk gives for the next frame: an end mark holds the
        // current value and a run without values yields 0.
        if (q[1] == 0) {
            v = va;
        } else if (q[0] == 0) {
            v = 0;
        } else {
            if (!fits(q, 4)) {
                return false;
            }
            v = I16(q, 2);
        }
        return true;
    };
    // The value one frame on: the next stored value, the next run's first value on the last frame
    // of this run, or else the repeated value. In the run with counts 2 and 5 and values 10 and
    // 20, frame 0 gives 10 and 20, frames 1 to 3 give 20 and 20, and frame 4 gives 20 and the
    // start of the next run.
    int vb = va;
    if (f < valid && f + 1 < valid) {
        vb = value(f + 1);
    } else if (f + 1 >= total) {
        if (!nextFirst(vb)) {
            return false;
        }
    }
    // The third member is true only on the last stored value of a run, which is frame 1 in a run
    // with counts 2 and 5.
    out = TrackSample{va, vb, f < valid && f + 1 >= valid};
    return true;
}

}  // namespace

// A non-null end checks each read and gives false at the first one that does not fit. A null end
// reads without checks, so it is for tracks that ValidateStudioModel has accepted, with the same
// frame count and a frame inside the animation.
bool ReadTrack(const uint8_t* track, const uint8_t* end, int frameCount, int f, TrackSample& out) {
    return end != nullptr ? WalkTrack<true>(track, end, frameCount, f, out)
                          : WalkTrack<false>(track, nullptr, frameCount, f, out);
}

namespace {

// Bounds of one file, with the reason of the first refusal.
class FileCheck {
public:
    // Only the pointers are kept, so the data and the string must outlive this object. Null data
    // may be passed as long as nothing is read, which lets the validators build it before their
    // null test. A null why drops the reasons.
    FileCheck(const void* data, size_t size, std::string* why)
        : m_pData(static_cast<const uint8_t*>(data)), m_nSize(size), m_pWhy(why) {}

    const uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

    // The result is always false, so a caller can refuse and leave in one return statement. A
    // later call overwrites the text of an earlier one.
    bool Fail(const std::string& what) {
        if (m_pWhy != nullptr) {
            *m_pWhy = what;
        }
        return false;
    }
    // [offset, offset + count × size) lies inside the file (count >= 0).
    bool Range(int64_t offset, int64_t count, int64_t size, const std::string& what) {
        // The offset is compared with the size before it is subtracted, so the bytes left are
        // never negative. In a file of 100 bytes, offset 90 leaves 10: two records of 4 fit, three
        // do not. An empty range at offset 100 passes, so an empty table may sit at the very end.
        if (offset < 0 || count < 0 || offset > int64_t(m_nSize) || count * size > int64_t(m_nSize) - offset) {
            return Fail(what + " lies outside the file");
        }
        return true;
    }
    // A NUL-terminated text starts at offset and ends inside the file.
    bool Text(int64_t offset, const std::string& what) {
        // An offset equal to the size is refused here, unlike in Range, because even an empty text
        // needs its NUL byte. The search is limited to the bytes left in the file.
        if (offset < 0 || offset >= int64_t(m_nSize) ||
            std::memchr(m_pData + offset, 0, m_nSize - size_t(offset)) == nullptr) {
            return Fail(what + " is not a text inside the file");
        }
        return true;
    }
    int64_t Offset(const uint8_t* p) const { return p - m_pData; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    std::string* m_pWhy;
};

std::string Item(const char* what, int i) {
    return std::string(what) + " " + std::to_string(i);
}

// An index is judged by where its record falls: the record, its bone records and the tracks they
// use must all lie inside the file. The caller has already checked numBones.
bool CheckAnimation(FileCheck& c, int index, int numBones) {
    const std::string name = Item("animation", index);
    // Widened to 64 bits before multiplying, so a large index gives a large offset that Range
    // refuses instead of one that has wrapped round.
    const int64_t anim = int64_t(I32(c.Data(), kHdrAnimIndex)) + int64_t(index) * kAnimSize;
    if (!c.Range(anim, 1, kAnimSize, name)) {
        return false;
    }
    const uint8_t* a = c.Data() + anim;
    const int frames = I32(a, kAnimNumFrames);
    // The track walk below goes to frame frames - 1, so at least one frame has to exist.
    if (frames < 1) {
        return c.Fail(name + " has no frames");
    }
    const int64_t bones = anim + I32(a, kAnimBoneIndex);
    if (!c.Range(bones, numBones, kAnimBoneSize, name + " bone records")) {
        return false;
    }
    const uint8_t* end = c.Data() + c.Size();
    for (int b = 0; b < numBones; ++b) {
        const uint8_t* rec = c.Data() + bones + int64_t(b) * kAnimBoneSize;
        const uint8_t flags = rec[kAnimBoneFlags];
        for (int part = 0; part < 2; ++part) {
            // The offsets of a part whose flag is not set are not looked at, so they may hold
            // anything.
            if (!(flags & (part == 0 ? ANIM_ANIMPOS : ANIM_ANIMROT))) {
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                const int32_t offset =
                    I32(rec, (part == 0 ? kAnimBonePosition : kAnimBoneRotation) + size_t(axis) * 4);
                // Track offsets count from the bone record itself, so 0 cannot be a track and
                // marks an axis without one.
                if (offset == 0) {
                    continue;
                }
                const int64_t track = c.Offset(rec) + offset;
                TrackSample sample;
                // Walking to the last frame passes every run that an earlier frame can stop in, so
                // this one checked walk covers the whole animation. The sample is not used; only
                // the success of the reads counts.
                if (track < 0 || track >= int64_t(c.Size()) ||
                    !ReadTrack(c.Data() + track, end, frames, frames - 1, sample)) {
                    return c.Fail(name + " bone " + std::to_string(b) + " has a track outside the file");
                }
            }
        }
    }
    return true;
}

}  // namespace

// Works from the header outwards: a count and an offset are checked before the records behind them
// are read, and the first refusal ends the check. Acceptance is what allows ReadTrack to run
// without an end and what ValidateStudioMesh requires of its model.
bool ValidateStudioModel(const void* data, size_t size, std::string* why) {
    FileCheck c(data, size, why);
    if (data == nullptr || size < kHeaderSize) {
        return c.Fail("the file is shorter than the header");
    }
    const uint8_t* h = c.Data();
    if (std::memchr(h + kHdrName, 0, kNameLength) == nullptr) {
        return c.Fail("the model name is not terminated");
    }
    const int numBones = I32(h, kHdrNumBones);
    if (numBones < 0 || numBones > kMaxBones) {
        return c.Fail("the bone count is outside 0 to 128");
    }
    if (!c.Range(I32(h, kHdrBoneIndex), numBones, kBoneSize, "the bones")) {
        return false;
    }

    // Pose parameters.
    const int numPoseParams = I32(h, kHdrNumPoseParameters);
    // Range refuses negative counts as well, so numPoseParams is at least 0 when the sequences are
    // compared with it.
    if (!c.Range(I32(h, kHdrPoseParameterIndex), numPoseParams, kPoseParamSize, "the pose parameters")) {
        return false;
    }

    // Sequences and every animation they reach.
    const int numSeq = I32(h, kHdrNumSeq);
    if (!c.Range(I32(h, kHdrSeqIndex), numSeq, kSeqSize, "the sequences")) {
        return false;
    }
    // A set, so an animation shared by several sequences is walked once. Sequences 0 and 1 with
    // the tables 0, 2 and 2, 3 leave 0, 1, 2 and 3, because each sequence's own number goes in
    // too.
    std::set<int> animations;
    for (int s = 0; s < numSeq; ++s) {
        const std::string name = Item("sequence", s);
        const int64_t seq = int64_t(I32(h, kHdrSeqIndex)) + int64_t(s) * kSeqSize;
        const uint8_t* q = h + seq;
        // Both text offsets count from the sequence record, so its position is added before the
        // test.
        if (!c.Text(seq + I32(q, kSeqLabel), name + " label") ||
            !c.Text(seq + I32(q, kSeqActivityName), name + " activity name")) {
            return false;
        }
        const int g0 = I32(q, kSeqGroupSize0);
        const int g1 = I32(q, kSeqGroupSize1);
        // The limit also keeps g0 * g1 at 1024 or less, so the int product in the table loop
        // cannot overflow.
        if (g0 < 0 || g0 > kMaxGroupSize || g1 < 0 || g1 > kMaxGroupSize) {
            return c.Fail(name + " has a group size outside 0 to 32");
        }
        const int64_t table = seq + I32(q, kSeqAnimIndex);
        if (!c.Range(table, int64_t(g0) * g1, 2, name + " animation table")) {
            return false;
        }
        // The sequence's own number must name a usable animation even when its table does not list
        // it, or lists nothing.
        animations.insert(s);
        for (int i = 0; i < g0 * g1; ++i) {
            const int entry = I16(h, size_t(table) + size_t(i) * 2);
            // Only negative entries are caught here; one that is too large is refused by
            // CheckAnimation when its record falls outside the file.
            if (entry < 0) {
                return c.Fail(name + " names a negative animation");
            }
            animations.insert(entry);
        }
        for (size_t field : {size_t(kSeqParam0), size_t(kSeqParam1)}) {
            const int p = I32(q, field);
            // -1 is accepted beside the real indexes; with no pose parameters it is the only value
            // that passes.
            if (p < -1 || p >= numPoseParams) {
                return c.Fail(name + " names a pose parameter that does not exist");
            }
        }
        if (!c.Range(seq + I32(q, kSeqWeightList), numBones, 4, name + " bone weights")) {
            return false;
        }
        // Offset 0 stands for a sequence without keys. Otherwise there is one 4-byte key per row
        // and per column, not per cell: a group of 3 by 2 needs 5 keys, or 20 bytes.
        if (I32(q, kSeqPoseKeys) != 0 && !c.Range(seq + I32(q, kSeqPoseKeys), int64_t(g0) + g1, 4, name + " keys")) {
            return false;
        }
    }
    for (int a : animations) {
        if (!CheckAnimation(c, a, numBones)) {
            return false;
        }
    }

    // Textures, folders and skins.
    const int numTextures = I32(h, kHdrNumTextures);
    if (!c.Range(I32(h, kHdrTextureIndex), numTextures, kTextureSize, "the textures")) {
        return false;
    }
    for (int t = 0; t < numTextures; ++t) {
        const int64_t rec = int64_t(I32(h, kHdrTextureIndex)) + int64_t(t) * kTextureSize;
        if (!c.Text(rec + I32(h, size_t(rec) + kTextureName), Item("texture", t) + " name")) {
            return false;
        }
    }
    const int numFolders = I32(h, kHdrNumTextureFolders);
    if (!c.Range(I32(h, kHdrTextureFolderIndex), numFolders, 4, "the texture folders")) {
        return false;
    }
    for (int f = 0; f < numFolders; ++f) {
        // Folder entries are offsets from the start of the file, whereas a texture's name offset
        // counts from its own record.
        if (!c.Text(I32(h, size_t(I32(h, kHdrTextureFolderIndex)) + size_t(f) * 4), Item("texture folder", f))) {
            return false;
        }
    }
    const int numSkinRef = I32(h, kHdrNumSkinRef);
    const int numFamilies = I32(h, kHdrNumSkinFamilies);
    // The signs are tested before the product, since two negative counts would multiply to a
    // positive one. The table has one 16-bit entry per skin reference and family: 4 references and
    // 2 families take 16 bytes.
    if (numSkinRef < 0 || numFamilies < 0 ||
        !c.Range(I32(h, kHdrSkinIndex), int64_t(numSkinRef) * numFamilies, 2, "the skin table")) {
        return c.Fail("the skin table lies outside the file");
    }
    for (int64_t i = 0; i < int64_t(numSkinRef) * numFamilies; ++i) {
        const int entry = I16(h, size_t(I32(h, kHdrSkinIndex)) + size_t(i) * 2);
        // A mesh names a skin reference and the skin table turns that into a texture. Checking the
        // entries of all families makes the second step valid whichever family is chosen.
        if (entry < 0 || entry >= numTextures) {
            return c.Fail("a skin entry names a texture that does not exist");
        }
    }

    // Body parts, models, meshes.
    const int numBodyParts = I32(h, kHdrNumBodyParts);
    if (!c.Range(I32(h, kHdrBodyPartIndex), numBodyParts, kBodyPartSize, "the body parts")) {
        return false;
    }
    for (int b = 0; b < numBodyParts; ++b) {
        const std::string name = Item("body part", b);
        // Body parts, models and meshes are nested, and the offsets at each level count from the
        // record that holds them. A record's range is therefore checked before its own counts and
        // offsets are used.
        const int64_t part = int64_t(I32(h, kHdrBodyPartIndex)) + int64_t(b) * kBodyPartSize;
        const uint8_t* bp = h + part;
        if (!c.Text(part + I32(bp, kBodyPartName), name + " name")) {
            return false;
        }
        const int numModels = I32(bp, kBodyPartNumModels);
        const int64_t models = part + I32(bp, kBodyPartModelIndex);
        if (!c.Range(models, numModels, kModelSize, name + " models")) {
            return false;
        }
        for (int m = 0; m < numModels; ++m) {
            const std::string mname = name + " model " + std::to_string(m);
            const int64_t model = models + int64_t(m) * kModelSize;
            const uint8_t* md = h + model;
            if (std::memchr(md + kModelName, 0, kModelNameEnd) == nullptr) {
                return c.Fail(mname + " name is not terminated");
            }
            const int numMeshes = I32(md, kModelNumMeshes);
            const int64_t meshes = model + I32(md, kModelMeshIndex);
            if (!c.Range(meshes, numMeshes, kMeshSize, mname + " meshes")) {
                return false;
            }
            for (int k = 0; k < numMeshes; ++k) {
                const int64_t mesh = meshes + int64_t(k) * kMeshSize;
                const uint8_t* ms = h + mesh;
                const int material = I32(ms, kMeshMaterial);
                // The limit is the number of skin references, not of textures, because the
                // material goes through the skin table.
                if (material < 0 || material >= numSkinRef) {
                    return c.Fail(mname + " mesh " + std::to_string(k) + " names a skin entry that does not exist");
                }
                // Stepping from a mesh by its stored offset must land exactly on the owning model:
                // a mesh 148 bytes behind its model has to hold -148.
                if (mesh + I32(ms, kMeshModelOffset) != model) {
                    return c.Fail(mname + " mesh " + std::to_string(k) + " does not point back at its model");
                }
                // The upper end depends on the vertex numbers in the mesh file, so it is left to
                // ValidateStudioMesh.
                if (I32(ms, kMeshVertexOffset) < 0) {
                    return c.Fail(mname + " mesh " + std::to_string(k) + " has a negative first vertex");
                }
            }
        }
    }

    // Attachments, mouths, the trailing block.
    const int numAttachments = I32(h, kHdrNumAttachments);
    if (!c.Range(I32(h, kHdrAttachmentIndex), numAttachments, kAttachmentSize, "the attachments")) {
        return false;
    }
    for (int a = 0; a < numAttachments; ++a) {
        const int64_t rec = int64_t(I32(h, kHdrAttachmentIndex)) + int64_t(a) * kAttachmentSize;
        const int bone = I32(h, size_t(rec) + kAttachmentBone);
        if (!c.Text(rec + I32(h, size_t(rec) + kAttachmentName), Item("attachment", a) + " name")) {
            return false;
        }
        // In a model without bones no number passes, so such a model cannot have attachments; the
        // same holds for mouths.
        if (bone < 0 || bone >= numBones) {
            return c.Fail(Item("attachment", a) + " names a bone that does not exist");
        }
    }
    const int numMouths = I32(h, kHdrNumMouths);
    if (!c.Range(I32(h, kHdrMouthIndex), numMouths, kMouthSize, "the mouths")) {
        return false;
    }
    for (int m = 0; m < numMouths; ++m) {
        const int bone = I32(h, size_t(I32(h, kHdrMouthIndex)) + size_t(m) * kMouthSize + kMouthBone);
        if (bone < 0 || bone >= numBones) {
            return c.Fail(Item("mouth", m) + " names a bone that does not exist");
        }
    }
    // The block is optional. When the header counts one, its first byte has to lie inside the
    // file; its contents are not examined.
    if (I32(h, kHdrNumBlocks) != 0 && !c.Range(I32(h, kHdrBlockIndex), 1, 1, "the trailing block")) {
        return false;
    }
    return true;
}

// The model must already have passed ValidateStudioModel, since its header and records are read
// here without checks. Both files are walked in step: the numbers of body parts, models and meshes
// come from the model file, those of LODs, strip groups and strips from the mesh file. The reasons
// and ranges in c concern the mesh file.
bool ValidateStudioMesh(const void* modelData, size_t modelSize, const void* meshData, size_t meshSize,
                        std::string* why) {
    FileCheck c(meshData, meshSize, why);
    if (meshData == nullptr || meshSize < kVtxHeaderSize) {
        return c.Fail("the mesh file is shorter than its header");
    }
    const uint8_t* h = static_cast<const uint8_t*>(modelData);
    const uint8_t* v = c.Data();
    const int numBones = I32(h, kHdrNumBones);
    const int numTextures = I32(h, kHdrNumTextures);
    // One count serves the whole file: it sizes the replacement lists and the LOD headers of every
    // model.
    const int numLODs = I32(v, kVtxNumLODs);
    if (numLODs < 0 || numLODs > kMaxLODs) {
        return c.Fail("the LOD count is outside 0 to 8");
    }
    const int64_t lists = I32(v, kVtxMaterialReplacementIndex);
    if (!c.Range(lists, numLODs, kVtxReplacementListSize, "the material replacement lists")) {
        return false;
    }
    for (int l = 0; l < numLODs; ++l) {
        const int64_t list = lists + int64_t(l) * kVtxReplacementListSize;
        // A list is a count followed by the offset of its entries, measured from the list. An
        // entry holds a 16-bit texture number and, from byte 2, the offset of its name, measured
        // from the entry.
        const int count = I32(v, size_t(list));
        const int64_t entries = list + I32(v, size_t(list) + 4);
        if (!c.Range(entries, count, kVtxReplacementSize, Item("LOD", l) + " replacements")) {
            return false;
        }
        for (int e = 0; e < count; ++e) {
            const int64_t entry = entries + int64_t(e) * kVtxReplacementSize;
            const int texture = I16(v, size_t(entry));
            if (texture < 0 || texture >= numTextures) {
                return c.Fail(Item("LOD", l) + " replaces a texture that does not exist");
            }
            if (!c.Text(entry + I32(v, size_t(entry) + 2), Item("LOD", l) + " replacement name")) {
                return false;
            }
        }
    }

    const int numBodyParts = I32(h, kHdrNumBodyParts);
    const int64_t parts = I32(v, kVtxBodyPartIndex);
    if (!c.Range(parts, numBodyParts, kVtxBodyPartSize, "the body part headers")) {
        return false;
    }
    for (int b = 0; b < numBodyParts; ++b) {
        const uint8_t* bp = BodyPart(reinterpret_cast<const studiohdr_t*>(h), b);
        const int64_t vpart = parts + int64_t(b) * kVtxBodyPartSize;
        const int numModels = I32(bp, kBodyPartNumModels);
        const int64_t vmodels = vpart + I32(v, size_t(vpart) + kVtxBodyPartModelIndex);
        if (!c.Range(vmodels, numModels, kVtxModelSize, Item("body part", b) + " model headers")) {
            return false;
        }
        for (int m = 0; m < numModels; ++m) {
            const uint8_t* model = Model(bp, m);
            const int numMeshes = I32(model, kModelNumMeshes);
            const int64_t vmodel = vmodels + int64_t(m) * kVtxModelSize;
            const int64_t lods = vmodel + I32(v, size_t(vmodel) + kVtxModelLODIndex);
            const std::string mname = Item("body part", b) + " model " + std::to_string(m);
            if (!c.Range(lods, numLODs, kVtxLODSize, mname + " LOD headers")) {
                return false;
            }
            for (int l = 0; l < numLODs; ++l) {
                const int64_t lod = lods + int64_t(l) * kVtxLODSize;
                const int64_t meshes = lod + I32(v, size_t(lod) + kVtxLODMeshIndex);
                // Each LOD has a header for every mesh of the model, so mesh k of an LOD always
                // belongs to mesh k in the model file.
                if (!c.Range(meshes, numMeshes, kVtxMeshSize, mname + " mesh headers")) {
                    return false;
                }
                for (int k = 0; k < numMeshes; ++k) {
                    const uint8_t* studioMesh = Mesh(model, k);
                    const int64_t firstVertex = I32(studioMesh, kMeshVertexOffset);
                    const int64_t mesh = meshes + int64_t(k) * kVtxMeshSize;
                    const int numGroups = I32(v, size_t(mesh) + kVtxMeshNumStripGroups);
                    const int64_t groups = mesh + I32(v, size_t(mesh) + kVtxMeshStripGroupIndex);
                    const std::string gname = mname + " mesh " + std::to_string(k);
                    if (!c.Range(groups, numGroups, kVtxStripGroupSize, gname + " strip groups")) {
                        return false;
                    }
                    for (int g = 0; g < numGroups; ++g) {
                        const int64_t group = groups + int64_t(g) * kVtxStripGroupSize;
                        const uint8_t* sg = v + group;
                        const int numVerts = I32(sg, kVtxSGNumVerts);
                        const int numIndices = I32(sg, kVtxSGNumIndices);
                        const int numStrips = I32(sg, kVtxSGNumStrips);
                        const int64_t verts = group + I32(sg, kVtxSGVertIndex);
                        const int64_t indices = group + I32(sg, kVtxSGIndexIndex);
                        const int64_t strips = group + I32(sg, kVtxSGStripIndex);
                        const std::string sgname = gname + " strip group " + std::to_string(g);
                        // Indices are 16 bits wide and reach vertex 65535 at most, hence the limit
                        // of 65536. Range has already written a narrower reason when it refuses;
                        // the Fail below replaces it with one for the whole group.
                        if (numVerts > 65536 || !c.Range(verts, numVerts, kVtxVertexSize, sgname + " vertices") ||
                            !c.Range(indices, numIndices, 2, sgname + " indices") ||
                            !c.Range(strips, numStrips, kVtxStripSize, sgname + " strips")) {
                            return c.Fail(sgname + " lies outside the file");
                        }
                        for (int i = 0; i < numIndices; ++i) {
                            // Read as unsigned, so an index such as 40000 is not taken for a
                            // negative number. A group without vertices can have no indices.
                            if (U16(v, size_t(indices) + size_t(i) * 2) >= numVerts) {
                                return c.Fail(sgname + " has an index past its vertices");
                            }
                        }
                        for (int i = 0; i < numVerts; ++i) {
                            // The id counts from the mesh's first vertex, and the sum counts from
                            // the model's first vertex: a first vertex of 100 and an id of 7 give
                            // vertex 107 of the model.
                            const int id = I16(v, size_t(verts) + size_t(i) * kVtxVertexSize + kVtxVertexOrigMeshVertID);
                            const int64_t vertex = (model - h) + I32(model, kModelVertexIndex) +
                                                   (firstVertex + id) * int64_t(kVertexSize);
                            // The vertex lies in the model file, so it is compared with modelSize
                            // and not through c. The whole record has to fit before its bone
                            // fields are read below.
                            if (id < 0 || vertex < 0 || vertex + int64_t(kVertexSize) > int64_t(modelSize)) {
                                return c.Fail(sgname + " names a vertex outside the model file");
                            }
                            // The count is limited before it drives the loop over the bone
                            // numbers, so that loop reads at most 4 of them.
                            const int bones = I16(h, size_t(vertex) + kVertexNumBones);
                            if (bones < 0 || bones > 4) {
                                return c.Fail(sgname + " uses a vertex with more than 4 bones");
                            }
                            for (int j = 0; j < bones; ++j) {
                                const int bone = I16(h, size_t(vertex) + kVertexBones + size_t(j) * 2);
                                if (bone < 0 || bone >= numBones) {
                                    return c.Fail(sgname + " uses a vertex whose bone does not exist");
                                }
                            }
                        }
                        for (int s = 0; s < numStrips; ++s) {
                            const int64_t strip = strips + int64_t(s) * kVtxStripSize;
                            const uint8_t* st = v + strip;
                            const int64_t ni = I32(st, kVtxStripNumIndices), fi = I32(st, kVtxStripIndexOffset);
                            const int64_t nv = I32(st, kVtxStripNumVerts), fv = I32(st, kVtxStripVertOffset);
                            const std::string sname = sgname + " strip " + std::to_string(s);
                            // A strip is a window on its group's indices and vertices. With 300
                            // indices, an offset of 200 and a count of 100 pass, while a count of
                            // 101 does not. The values are held in 64 bits, so the sums cannot
                            // wrap round.
                            if (ni < 0 || fi < 0 || fi + ni > numIndices || nv < 0 || fv < 0 || fv + nv > numVerts ||
                                I16(st, kVtxStripNumBones) < 0) {
                                return c.Fail(sname + " lies outside its group");
                            }
                            const int numChanges = I32(st, kVtxStripNumBoneStateChanges);
                            const int64_t changes = strip + I32(st, kVtxStripBoneStateChangeOffset);
                            // The records are checked one at a time, not as a single range,
                            // because a negative bone ends the list before the count is reached
                            // and what follows it need not be valid. The slot of that ending
                            // record is not tested. A count of zero or less skips the loop.
                            for (int k2 = 0; k2 < numChanges; ++k2) {
                                const int64_t change = changes + int64_t(k2) * kVtxBoneStateChangeSize;
                                if (!c.Range(change, 1, kVtxBoneStateChangeSize, sname + " bone-state changes")) {
                                    return false;
                                }
                                const int slot = I32(v, size_t(change));
                                const int bone = I32(v, size_t(change) + 4);
                                if (bone < 0) {
                                    break;
                                }
                                // The slot is limited by kMaxHardwareSlots and the bone by the
                                // model's own bone count, so a mesh file paired with a model of
                                // fewer bones is refused here.
                                if (slot < 0 || slot >= kMaxHardwareSlots || bone >= numBones) {
                                    return c.Fail(sname + " has a bone-state change out of range");
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace studio
