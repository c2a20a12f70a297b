// The rules of effect animation: an effect stored as a studio model plays each "sequence" as a body group whose
// sub-models are its frames; the cycle picks the frame, and the bones are posed at cycle 0 of the model's own sequence
// with the same index. CEffectanimating's operations reduce to these functions on its model header.
// Thread-safe: no state.
#pragma once

#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

struct studiohdr_t;

namespace EffectAnimation {

// The number of sub-models of body group group (its frame count); 0 without a header or out of range.
float GetMaxFrame(const studiohdr_t* hdr, int group);
// The frames per second of the animation record with index sequence. Only records that a sequence reaches are known
// to be in the file, so an index outside the model's sequences gives 0, as does a null header.
float GetFPS(const studiohdr_t* hdr, int sequence);
// Frames / frames per second of body group sequence; 0.1 without a header, for a group out of range (with the
// developer message "CEffectanimating::SequenceDuration( %d ) out of range\n" at level 2) or a rate of 0.
float SequenceDuration(const studiohdr_t* hdr, int sequence);
// The same at a given rate (the frames per second of the entity's current sequence).
float SequenceDuration(const studiohdr_t* hdr, int sequence, float fps);
// Clamps cycle (stored back) to [0, 0.999] and returns the sub-model it shows in body group group: the integer part
// of (frames − 1) × cycle, never below 0.
int DrawFrame(const studiohdr_t* hdr, int group, float& cycle);
// The bone pose of an effect: every bone at its default pose, then the model's sequence with index sequence (sequence
// 0 when the model has no such sequence) accumulated at cycle 0 with zero pose parameters and weight 1. pos and q hold
// 128 entries.
void StandardBlendingRules(const studiohdr_t* hdr, int sequence, Vector* pos, Quaternion* q, int boneMask);

}  // namespace EffectAnimation
