/*
 * Works out timing, frame choice and bone pose for effects whose frames are the sub-models of a
 * body group. The same index is used in two tables: the body group supplies the number of frames,
 * the sequence's animation record the rate, and a duration is the one divided by the other.
 * DrawFrame turns a cycle into a sub-model, while the pose does not depend on the cycle.
 */
#include "effectanim.h"

#include <vector>

#include "engine/profiler.h"
#include "engine/spew.h"
#include "studioanim.h"

namespace EffectAnimation {

using namespace studio;

float GetMaxFrame(const studiohdr_t* hdr, int group) {
    return float(StudioGetBodygroupCount(hdr, group));
}

float GetFPS(const studiohdr_t* hdr, int sequence) {
    if (hdr == nullptr || sequence < 0 || sequence >= HdrInt(hdr, kHdrNumSeq)) {
        return 0.0f;
    }
    return F32(Animation(hdr, sequence), kAnimFps);
}

float SequenceDuration(const studiohdr_t* hdr, int sequence) {
    return SequenceDuration(hdr, sequence, GetFPS(hdr, sequence));
}

float SequenceDuration(const studiohdr_t* hdr, int sequence, float fps) {
    if (hdr == nullptr) {
        return 0.1f;
    }
    if (sequence < 0 || sequence >= StudioGetNumBodyGroups(hdr)) {
        DevSpewMessage(2, "CEffectanimating::SequenceDuration( %d ) out of range\n", sequence);
        return 0.1f;
    }
    if (fps == 0.0f) {
        return 0.1f;
    }
    // A group of 12 sub-models at 24 frames per second lasts 0.5.
    return GetMaxFrame(hdr, sequence) / fps;
}

int DrawFrame(const studiohdr_t* hdr, int group, float& cycle) {
    // The negated test also turns a NaN cycle into 0.
    if (!(cycle >= 0.0f)) {
        cycle = 0.0f;
    } else if (cycle >= 1.0f) {
        cycle = 0.999f;
    }
    // With 10 sub-models a cycle of 0.5 gives 4.5, so sub-model 4.
    const int frame = int((GetMaxFrame(hdr, group) - 1.0f) * cycle);
    return frame > 0 ? frame : 0;
}

void StandardBlendingRules(const studiohdr_t* hdr, int sequence, Vector* pos, Quaternion* q, int boneMask) {
    ProfileScope scope("CEffectanimating::StandardBlendingRules", 0, "Unaccounted");
    if (hdr == nullptr) {
        return;
    }
    if (sequence < 0 || sequence >= HdrInt(hdr, kHdrNumSeq)) {
        sequence = 0;
    }
    // Zero pose parameters, one per parameter of the model (the file may declare more than the usual few).
    float fixed[32] = {};
    std::vector<float> more;
    const int count = HdrInt(hdr, kHdrNumPoseParameters);
    if (count > 32) more.assign(size_t(count), 0.0f);
    // The default pose has to be in pos and q before the sequence is accumulated onto it.
    SetDefaultBonePose(hdr, pos, q);
    AccumulateSequencePose(hdr, pos, q, sequence, 0.0f, more.empty() ? fixed : more.data(), boneMask, 1.0f);
}

}  // namespace EffectAnimation
