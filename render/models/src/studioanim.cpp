// Studio header queries and animation sampling.
#include "studioanim.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "studioservices.h"

using namespace studio;

namespace {

bool SameName(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// A null header counts as holding nothing, so InRange rejects every index and the loops bounded by
// this run zero times. That is how the queries below take a null header without a test of their
// own.
int Count(const studiohdr_t* hdr, size_t field) {
    return hdr != nullptr ? HdrInt(hdr, field) : 0;
}

bool InRange(int i, int count) {
    return i >= 0 && i < count;
}

// Copies the three floats out instead of casting the pointer, because a record is plain bytes with
// no promise of float alignment. The returned pointer is out itself.
const float* V3(const uint8_t* record, size_t field, float out[3]) {
    std::memcpy(out, record + field, 12);
    return out;
}

// The rotation of one bone at (frame, fraction) of an animation.
void BoneRotation(const uint8_t* anim, const uint8_t* animBone, const uint8_t* bone, int frame, float fraction,
                  Quaternion& q) {
    // The rotation field has two layouts. Without ANIM_ANIMROT it holds one constant quaternion of
    // 16 bytes; with it, three 32-bit track offsets, one for each axis. The flag has to be tested
    // before the field is read.
    const uint8_t flags = animBone[kAnimBoneFlags];
    if (!(flags & ANIM_ANIMROT)) {
        std::memcpy(&q, animBone + kAnimBoneRotation, 16);
    } else {
        float base[3], scale[3];
        V3(bone, kBoneRotation, base);
        V3(bone, kBoneRotationScale, scale);
        RadianAngles a(base[0], base[1], base[2]);
        // b starts equal to a so that an axis without a track stays the same in both, and a bone
        // that does not move between the two samples passes the equality test below.
        RadianAngles b = a;
        const int frames = I32(anim, kAnimNumFrames);
        for (int k = 0; k < 3; ++k) {
            // Offsets count from the bone's animation record, not from the start of the file. 0
            // means the axis has no track and keeps the bone's base angle.
            const int32_t offset = I32(animBone, kAnimBoneRotation + size_t(k) * 4);
            if (offset == 0) {
                continue;
            }
            TrackSample t;
            ReadTrack(animBone + offset, nullptr, frames, frame, t);
            // Track values are integers in units of the bone's scale, added to its base angle.
            // With base 0.5, scale 0.01 and samples 20 and 30, a gets 0.7 and b gets 0.8.
            a.Data()[k] = float(t.va) * scale[k] + base[k];
            b.Data()[k] = float(t.vb) * scale[k] + base[k];
        }
        // Equal angles need one conversion and no slerp, and fraction then has no effect.
        // Otherwise each sample becomes a quaternion first and the blend is done between
        // quaternions, not between angles.
        if (a.x == b.x && a.y == b.y && a.z == b.z) {
            RadianAnglesToQuaternion(a, q);
        } else {
            Quaternion qa, qb;
            RadianAnglesToQuaternion(a, qa);
            RadianAnglesToQuaternion(b, qb);
            SlerpQuaternion(qa, qb, fraction, q);
        }
    }
    // Runs after both branches, so constant and sampled rotations are treated alike. BlendBones
    // uses the slerp without alignment for bones with this same flag, so the sign of the
    // quaternion has to be settled here unless the animation opts out with ANIM_NOALIGN.
    if (!(flags & ANIM_NOALIGN) && (uint32_t(I32(bone, kBoneFlags)) & BONE_FIXED_ALIGNMENT)) {
        Quaternion alignment;
        std::memcpy(&alignment, bone + kBoneAlignment, 16);
        AlignQuaternion(alignment, q, q);
    }
}

// Follows the same two layouts as BoneRotation, but blends the raw track values linearly and
// applies scale and base only once, afterwards.
void BonePosition(const uint8_t* anim, const uint8_t* animBone, const uint8_t* bone, int frame, float fraction,
                  Vector& pos) {
    if (!(animBone[kAnimBoneFlags] & ANIM_ANIMPOS)) {
        std::memcpy(&pos, animBone + kAnimBonePosition, 12);
        return;
    }
    float base[3], scale[3];
    V3(bone, kBonePosition, base);
    V3(bone, kBonePositionScale, scale);
    const int frames = I32(anim, kAnimNumFrames);
    for (int k = 0; k < 3; ++k) {
        const int32_t offset = I32(animBone, kAnimBonePosition + size_t(k) * 4);
        // An axis without a track contributes 0 and so rests at the bone's base position.
        float g = 0.0f;
        if (offset != 0) {
            TrackSample t;
            ReadTrack(animBone + offset, nullptr, frames, frame, t);
            // When lastOwn is set the first sample is held and fraction is ignored. Otherwise
            // samples 10 and 20 at fraction 0.25 give 12.5, which with scale 0.5 and base 1 puts
            // the axis at 7.25.
            g = t.lastOwn ? float(t.va) : float(t.va) * (1.0f - fraction) + float(t.vb) * fraction;
        }
        pos[k] = base[k] + g * scale[k];
    }
}

// The bones of one animation record at a cycle in [0, 1).
void CalcSequenceBones(const studiohdr_t* hdr, const uint8_t* seqRecord, const uint8_t* anim, float cycle, int boneMask,
                       Vector* pos, Quaternion* q) {
    // The cycle spans the gaps between frames, one fewer than the frames. With 11 frames and cycle
    // 0.25, c is 2.5, so frame is 2 and fraction 0.5. A one-frame animation always gives frame 0
    // and fraction 0.
    const float c = float(I32(anim, kAnimNumFrames) - 1) * cycle;
    const int frame = std::max(int(c), 0);
    const float fraction = c - float(int(c));
    const int numBones = HdrInt(hdr, kHdrNumBones);
    for (int b = 0; b < numBones; ++b) {
        const uint8_t* bone = Bone(hdr, b);
        // BlendBones skips bones by the same weight and mask tests. Keep the two in step, or it
        // would blend in entries that were not computed here.
        if (SeqBoneWeight(seqRecord, b) <= 0.0f || !(I32(bone, kBoneFlags) & boneMask)) {
            continue;
        }
        const uint8_t* animBone = AnimBone(anim, b);
        BoneRotation(anim, animBone, bone, frame, fraction, q[b]);
        BonePosition(anim, animBone, bone, frame, fraction, pos[b]);
    }
}

// An animation-table entry; entries beyond the group sizes repeat the last row or column (and a table without
// entries stands for the sequence's own animation).
int TableEntry(const uint8_t* seqRecord, int seq, int i0, int i1) {
    const int g0 = I32(seqRecord, kSeqGroupSize0);
    const int g1 = I32(seqRecord, kSeqGroupSize1);
    if (g0 <= 0 || g1 <= 0) {
        return seq;
    }
    // StudioSequenceAnims asks for the cell after its index even on an axis with a single entry.
    // With g0 of 1, i0 of 1 is held to 0, so both sides of the blend read the same animation.
    return SeqAnimIndex(seqRecord, std::min(i0, g0 - 1), std::min(i1, g1 - 1));
}

}  // namespace

// ---- Header queries

int StudioLookupSequence(const studiohdr_t* hdr, const char* name) {
    if (hdr == nullptr || name == nullptr) {
        return 0;
    }
    for (int s = 0; s < HdrInt(hdr, kHdrNumSeq); ++s) {
        if (SameName(RecordName(Sequence(hdr, s), kSeqLabel), name)) {
            return s;
        }
    }
    // The fallback yields an activity number, not a sequence index, or -1 when neither a label nor
    // an activity matches. Callers cannot tell from the value alone which of the two lookups
    // succeeded.
    return StudioLookupActivity(hdr, name);
}

int StudioLookupActivity(const studiohdr_t* hdr, const char* name) {
    if (hdr == nullptr) {
        return 0;
    }
    // Tested after the header, so a null header gives 0 even when the name is null as well.
    if (name == nullptr) {
        return -1;
    }
    for (int s = 0; s < HdrInt(hdr, kHdrNumSeq); ++s) {
        const uint8_t* seq = Sequence(hdr, s);
        if (SameName(RecordName(seq, kSeqActivityName), name)) {
            return I32(seq, kSeqActivity);
        }
    }
    return -1;
}

const char* StudioGetSequenceName(const studiohdr_t* hdr, int seq) {
    // A null header returns quietly, while a bad index is also reported. The message needs the
    // header for the model's name, so this test has to come first.
    if (hdr == nullptr) {
        return "Unknown";
    }
    if (!InRange(seq, HdrInt(hdr, kHdrNumSeq))) {
        DropMessage("Bad sequence in GetSequenceName() for model '%s'!\n", HdrName(hdr));
        return "Unknown";
    }
    return RecordName(Sequence(hdr, seq), kSeqLabel);
}

const char* StudioGetSequenceActivityName(const studiohdr_t* hdr, int seq) {
    if (hdr == nullptr) {
        return "Unknown";
    }
    if (!InRange(seq, HdrInt(hdr, kHdrNumSeq))) {
        DropMessage("Bad sequence in GetSequenceActivityName() for model '%s'!\n", HdrName(hdr));
        return "Unknown";
    }
    return RecordName(Sequence(hdr, seq), kSeqActivityName);
}

int StudioGetSequenceFlags(const studiohdr_t* hdr, int seq) {
    // The range test comes before Sequence is called, so no record is looked up for a bad index or
    // a null header. The other queries written as one conditional rely on the same order.
    return InRange(seq, Count(hdr, kHdrNumSeq)) ? I32(Sequence(hdr, seq), kSeqFlags) : 0;
}

int StudioGetNumBodyGroups(const studiohdr_t* hdr) {
    return Count(hdr, kHdrNumBodyParts);
}

const char* StudioGetBodygroupName(const studiohdr_t* hdr, int group) {
    return InRange(group, Count(hdr, kHdrNumBodyParts)) ? RecordName(BodyPart(hdr, group), kBodyPartName) : "";
}

int StudioGetBodygroupCount(const studiohdr_t* hdr, int group) {
    return InRange(group, Count(hdr, kHdrNumBodyParts)) ? I32(BodyPart(hdr, group), kBodyPartNumModels) : 0;
}

const char* StudioGetBodygroupPartName(const studiohdr_t* hdr, int group, int part) {
    // One test covers three cases: the count is already 0 for a null header and for a bad group,
    // so no part passes.
    if (!InRange(part, StudioGetBodygroupCount(hdr, group))) {
        return "";
    }
    // The model name is read in place from the model record, whereas the other names go through
    // RecordName.
    return reinterpret_cast<const char*>(Model(BodyPart(hdr, group), part) + kModelName);
}

int StudioFindBodygroupByName(const studiohdr_t* hdr, const char* name) {
    if (name == nullptr) {
        return -1;
    }
    // The lowest index wins when several groups share a name.
    for (int g = 0; g < Count(hdr, kHdrNumBodyParts); ++g) {
        if (SameName(StudioGetBodygroupName(hdr, g), name)) {
            return g;
        }
    }
    return -1;
}

int StudioFindBodygroupPartByName(const studiohdr_t* hdr, int group, const char* name) {
    if (name == nullptr) {
        return -1;
    }
    // A bad group or a null header has a part count of 0, so the loop does not run and the result
    // is -1.
    for (int p = 0; p < StudioGetBodygroupCount(hdr, group); ++p) {
        if (SameName(StudioGetBodygroupPartName(hdr, group, p), name)) {
            return p;
        }
    }
    return -1;
}

const char* StudioGetAttachmentName(const studiohdr_t* hdr, int i) {
    return InRange(i, Count(hdr, kHdrNumAttachments)) ? RecordName(Attachment(hdr, i), kAttachmentName) : "";
}

int StudioLookupAttachment(const studiohdr_t* hdr, const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < Count(hdr, kHdrNumAttachments); ++i) {
        if (SameName(StudioGetAttachmentName(hdr, i), name)) {
            return i;
        }
    }
    return -1;
}

// ---- Animation

void StudioPoseParameterIndex(const studiohdr_t* hdr, const float* poseParams, const uint8_t* seqRecord, int axis,
                              float* fraction, int* index) {
    *fraction = 0.0f;
    *index = 0;
    // Both outputs were set before this test, so each early return leaves the first cell of the
    // axis with no blend towards the next.
    if (hdr == nullptr || seqRecord == nullptr || poseParams == nullptr) {
        return;
    }
    const int number = I32(seqRecord, axis == 0 ? kSeqParam0 : kSeqParam1);
    // A negative number means that no pose parameter drives this axis.
    if (number < 0) {
        return;
    }
    const uint8_t* param = PoseParameter(hdr, number);
    const float start = F32(param, kPoseParamStart);
    const float end = F32(param, kPoseParamEnd);
    const float loop = F32(param, kPoseParamLoop);
    const int groupSize = I32(seqRecord, axis == 0 ? kSeqGroupSize0 : kSeqGroupSize1);
    float v = poseParams[number];
    if (loop != 0.0f) {
        // Wraps v into a window one loop wide, centred on the midpoint of start and end. With
        // start -180, end 180 and loop 360, 200 gives n = 1 and becomes -160, while 0.25 gives n =
        // 0 and stays as it is.
        const float n = std::floor((v + (loop - (loop + end + start) * 0.5f)) / loop);
        v -= n * loop;
    }
    float f = 0.0f;
    int i = 0;
    if (I32(seqRecord, kSeqPoseKeys) != 0) {
        // Keys of axis 0 first, then those of axis 1; a key pair needs two keys on the axis.
        if (groupSize >= 2) {
            // The key offset counts from the sequence record. Axis 1 starts after one 4-byte float
            // for each entry of axis 0, so with a first group size of 3 its keys begin 12 bytes
            // further on.
            const uint8_t* keys = seqRecord + I32(seqRecord, kSeqPoseKeys) +
                                  (axis == 0 ? 0 : size_t(I32(seqRecord, kSeqGroupSize0)) * 4);
            // Keys are stored in the parameter's own units, while v is a fraction of its range.
            // With start -90, end 90 and v 0.75, x is 45.
            const float x = start + v * (end - start);
            // Gives where x lies between key k and key k + 1: 0 at the first, 1 at the second,
            // outside 0..1 when x is in another interval. For keys 0, 30 and 90 and x 45, at(0) is
            // 1.5, so the loop steps to i = 1, where at(1) is 0.25.
            auto at = [&](int k) { return (x - F32(keys, size_t(k) * 4)) / (F32(keys, size_t(k + 1) * 4) - F32(keys, size_t(k) * 4)); };
            f = at(0);
            // At most one pass over the keys, so keys out of order cannot make it swing for ever.
            for (int step = 0; step < groupSize; ++step) {
                // i stays within 0 and groupSize - 2, because at(i) also reads key i + 1.
                if (i > 0 && f < 0.0f) {
                    --i;
                } else if (i < groupSize - 2 && f > 1.0f) {
                    ++i;
                } else {
                    break;
                }
                f = at(i);
            }
        }
        // A value beyond the outermost keys holds the end one. A result that is not a number
        // passes through clamp unchanged and is caught at the end of the function.
        f = std::clamp(f, 0.0f, 1.0f);
    } else {
        // a and b are the sequence's own range as fractions of the parameter's range. For a
        // parameter from -90 to 90 and a sequence range from -45 to 45 they are 0.25 and 0.75, so
        // v 0.625 gives f 0.75.
        const float a = (F32(seqRecord, axis == 0 ? kSeqParamStart0 : kSeqParamStart1) - start) / (end - start);
        const float b = (F32(seqRecord, axis == 0 ? kSeqParamEnd0 : kSeqParamEnd1) - start) / (end - start);
        f = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
        // Has to come before the conversion to int below, which is undefined for a value that is
        // not a number.
        if (!std::isfinite(f)) {
            f = 0.0f;
        }
        if (groupSize >= 3) {
            // Splits f into a cell and the fraction inside it. With five entries and f 0.7, 2.8
            // becomes i = 2 and fraction 0.8. At f 1 the index would be the last entry, so it
            // steps back to 3 with fraction 1, leaving a right-hand neighbour to blend with.
            i = int(float(groupSize - 1) * f);
            if (i + 1 >= groupSize) {
                i = groupSize - 2;
            }
            f = float(groupSize - 1) * f - float(i);
        }
    }
    // Equal keys or parameter bounds divide by zero: no blend rather than a value that is not a number.
    *fraction = std::isfinite(f) ? f : 0.0f;
    *index = i;
}

void StudioSequenceAnims(const studiohdr_t* hdr, int seq, const float* poseParams, const uint8_t* anims[4],
                         float weights[4]) {
    // Cleared first, so an early return leaves null records with weight 0. StudioMaxFrame and
    // StudioDuration check the weight before they touch a record.
    for (int k = 0; k < 4; ++k) {
        anims[k] = nullptr;
        weights[k] = 0.0f;
    }
    // A negative sequence is treated as sequence 0, while one that is too high leaves the result
    // empty.
    const int s = std::max(seq, 0);
    if (hdr == nullptr || s >= HdrInt(hdr, kHdrNumSeq)) {
        return;
    }
    const uint8_t* seqRecord = Sequence(hdr, s);
    float f0, f1;
    int i0, i1;
    StudioPoseParameterIndex(hdr, poseParams, seqRecord, 0, &f0, &i0);
    StudioPoseParameterIndex(hdr, poseParams, seqRecord, 1, &f1, &i1);
    // The corner (i0, i1) stands for the sequence itself.
    auto entry = [&](int a, int b) { return a == i0 && b == i1 ? s : TableEntry(seqRecord, s, a, b); };
    anims[0] = Animation(hdr, entry(i0, i1));
    // Bilinear weights of the four cells around the point, which add up to 1. With f0 0.25 and f1
    // 0.5 they are 0.375, 0.125, 0.375 and 0.125.
    weights[0] = (1.0f - f1) * (1.0f - f0);
    anims[1] = Animation(hdr, entry(i0 + 1, i1));
    weights[1] = (1.0f - f1) * f0;
    anims[2] = Animation(hdr, entry(i0, i1 + 1));
    weights[2] = (1.0f - f0) * f1;
    anims[3] = Animation(hdr, entry(i0 + 1, i1 + 1));
    weights[3] = f1 * f0;
}

float StudioMaxFrame(const studiohdr_t* hdr, int seq, const float* poseParams) {
    const uint8_t* anims[4];
    float weights[4];
    StudioSequenceAnims(hdr, seq, poseParams, anims, weights);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        if (weights[k] > 0.0f) {
            sum += weights[k] * float(I32(anims[k], kAnimNumFrames));
        }
    }
    // The weighted mean of the frame counts, less one, is the number of the last frame: 31 and 21
    // frames at weight 0.5 each give 26, so 25.
    return sum > 1.0f ? sum - 1.0f : sum;
}

float StudioDuration(const studiohdr_t* hdr, int seq, const float* poseParams) {
    const uint8_t* anims[4];
    float weights[4];
    StudioSequenceAnims(hdr, seq, poseParams, anims, weights);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float fps = weights[k] > 0.0f ? F32(anims[k], kAnimFps) : 0.0f;
        if (fps != 0.0f) {
            // Averages the lengths in seconds, not the rates. With weight 0.5 each, 31 frames at
            // 30 per second (1 s) and 21 frames at 10 per second (2 s) give 1.5 s.
            sum += weights[k] * float(I32(anims[k], kAnimNumFrames) - 1) / fps;
        }
    }
    return sum;
}

// pos and q need room for every bone of the model. Useful before CalcSequencePose, which leaves
// the bones it skips untouched.
void SetDefaultBonePose(const studiohdr_t* hdr, Vector* pos, Quaternion* q) {
    for (int b = 0; b < Count(hdr, kHdrNumBones); ++b) {
        const uint8_t* bone = Bone(hdr, b);
        std::memcpy(&pos[b], bone + kBonePosition, 12);
        std::memcpy(&q[b], bone + kBoneDefaultQuat, 16);
    }
}

bool CalcSequencePose(const studiohdr_t* hdr, Vector* pos, Quaternion* q, int seq, float cycle,
                      const float*, int boneMask) {
    const int count = Count(hdr, kHdrNumSeq);
    if (count <= 0) {
        return true;
    }
    const int s = InRange(seq, count) ? seq : 0;
    const uint8_t* seqRecord = Sequence(hdr, s);
    // A cycle that is not a number would pass every comparison below as false and reach the
    // conversion to a frame number.
    if (!std::isfinite(cycle)) {
        cycle = 0.0f;
    }
    if (cycle < 0.0f || cycle >= 1.0f) {
        if (I32(seqRecord, kSeqFlags) & SEQ_LOOPING) {
            // Keeps the part above the floor, also for negative cycles: 1.25 becomes 0.25 and
            // -0.25 becomes 0.75.
            cycle -= std::floor(cycle);
        } else {
            // Stopping just below 1 keeps the frame number short of the last frame, so the next
            // sample still exists. With 11 frames, 0.9999 gives frame 9 with fraction 0.999.
            cycle = std::clamp(cycle, 0.0f, 0.9999f);
        }
    }
    CalcSequenceBones(hdr, seqRecord, Animation(hdr, s), cycle, boneMask, pos, q);
    return true;
}

void AccumulateSequencePose(const studiohdr_t* hdr, Vector* pos, Quaternion* q, int seq, float cycle,
                            const float* poseParams, int boneMask, float weight) {
    const int count = Count(hdr, kHdrNumSeq);
    if (count <= 0) {
        return;
    }
    weight = std::clamp(weight, 0.0f, 1.0f);
    // Resolved here as well as in CalcSequencePose, because BlendBones needs the weights and flags
    // of the very sequence that was sampled.
    const int s = InRange(seq, count) ? seq : 0;
    // Fixed stack arrays: the model's bone count must not exceed MAXSTUDIOBONES, or the clearing
    // and sampling below would write past them.
    Vector localPos[MAXSTUDIOBONES];
    Quaternion localQ[MAXSTUDIOBONES];
    const int numBones = HdrInt(hdr, kHdrNumBones);
    std::memset(localPos, 0, sizeof(Vector) * size_t(numBones));
    std::memset(localQ, 0, sizeof(Quaternion) * size_t(numBones));
    CalcSequencePose(hdr, localPos, localQ, s, cycle, poseParams, boneMask);
    BlendBones(hdr, q, pos, Sequence(hdr, s), localQ, localPos, weight, boneMask);
}

void BlendBones(const studiohdr_t* hdr, Quaternion* q1, Vector* pos1, const uint8_t* seqRecord, const Quaternion* q2,
                const Vector* pos2, float s, int boneMask) {
    // Written as a negated comparison so that a weight that is not a number also returns early.
    // The test on w below does the same for each bone.
    if (hdr == nullptr || seqRecord == nullptr || !(s > 0.0f)) {
        return;
    }
    s = std::min(s, 1.0f);
    const int seqFlags = I32(seqRecord, kSeqFlags);
    for (int b = 0; b < HdrInt(hdr, kHdrNumBones); ++b) {
        const uint32_t boneFlags = uint32_t(I32(Bone(hdr, b), kBoneFlags));
        if (!(boneFlags & uint32_t(boneMask))) {
            continue;
        }
        const float w = s * SeqBoneWeight(seqRecord, b);
        if (!(w > 0.0f)) {
            continue;
        }
        // A delta sequence holds a difference from the current pose. Its rotation is scaled by w
        // and multiplied in, and its offset is added, so pose 1 is not faded out.
        if (seqFlags & SEQ_DELTA) {
            Quaternion scaled, product;
            ScaleQuaternion(q2[b], w, scaled);
            // Quaternion products depend on their order. SEQ_POST puts the scaled delta on the
            // right of the current rotation; without it the delta goes on the left.
            if (seqFlags & SEQ_POST) {
                MultiplyQuaternion(q1[b], scaled, product);
            } else {
                MultiplyQuaternion(scaled, q1[b], product);
            }
            NormalizeQuaternion(product);
            q1[b] = product;
            pos1[b].x += w * pos2[b].x;
            pos1[b].y += w * pos2[b].y;
            pos1[b].z += w * pos2[b].z;
        } else {
            Quaternion blended;
            // The slerp runs from pose 2 to pose 1, hence 1 - w: at w 0.25 it goes three quarters
            // of the way towards pose 1, matching the position blend below, and at w 1 the result
            // is pose 2. Fixed-alignment bones skip the alignment step.
            if (boneFlags & BONE_FIXED_ALIGNMENT) {
                SlerpQuaternionNoAlign(q2[b], q1[b], 1.0f - w, blended);
            } else {
                SlerpQuaternion(q2[b], q1[b], 1.0f - w, blended);
            }
            q1[b] = blended;
            pos1[b].x = w * pos2[b].x + (1.0f - w) * pos1[b].x;
            pos1[b].y = w * pos2[b].y + (1.0f - w) * pos1[b].y;
            pos1[b].z = w * pos2[b].z + (1.0f - w) * pos1[b].z;
        }
    }
}
