// Studio header queries and animation sampling: free functions on a model file image that has passed validation
// (studiofile.h). Every function accepts a null header. Poses hold at most 128 bones (the validators refuse more).
// Thread-safe: no state.
#pragma once

#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "studiofile.h"

constexpr int MAXSTUDIOBONES = 128;

// ---- Header queries. Indices out of range (negative ones too) give the stated default.

// The first sequence labelled name (case-insensitive), else StudioLookupActivity. 0 for a null header or name.
int StudioLookupSequence(const studiohdr_t* hdr, const char* name);
// The activity number of the first sequence whose activity name equals name (case-insensitive); -1 when none does, 0
// for a null header.
int StudioLookupActivity(const studiohdr_t* hdr, const char* name);
const char* StudioGetSequenceName(const studiohdr_t* hdr, int seq);          // "Unknown" when out of range
const char* StudioGetSequenceActivityName(const studiohdr_t* hdr, int seq);  // "Unknown" when out of range
int StudioGetSequenceFlags(const studiohdr_t* hdr, int seq);                 // 0 when out of range
int StudioGetNumBodyGroups(const studiohdr_t* hdr);
const char* StudioGetBodygroupName(const studiohdr_t* hdr, int group);              // "" when out of range
int StudioGetBodygroupCount(const studiohdr_t* hdr, int group);                     // 0 when out of range
const char* StudioGetBodygroupPartName(const studiohdr_t* hdr, int group, int part);  // "" when out of range
int StudioFindBodygroupByName(const studiohdr_t* hdr, const char* name);            // -1 when none
int StudioFindBodygroupPartByName(const studiohdr_t* hdr, int group, const char* name);  // -1 when none
const char* StudioGetAttachmentName(const studiohdr_t* hdr, int i);                 // "" when out of range
int StudioLookupAttachment(const studiohdr_t* hdr, const char* name);               // -1 when none

// ---- Animation.

// The four animation records of a sequence and their weights for the pose parameters (poseParams: one value per
// pose parameter of the model). A sequence at or above the count, or a null header: weights 0, records null.
void StudioSequenceAnims(const studiohdr_t* hdr, int seq, const float* poseParams, const uint8_t* anims[4],
                         float weights[4]);
// Σ weight × frame count over the four (weights <= 0 skipped), minus 1 when the sum exceeds 1.
float StudioMaxFrame(const studiohdr_t* hdr, int seq, const float* poseParams);
// Σ weight × (frame count − 1) / frames per second over the four, skipping weights <= 0 and rates of 0.
float StudioDuration(const studiohdr_t* hdr, int seq, const float* poseParams);

// Every bone's default position and rotation.
void SetDefaultBonePose(const studiohdr_t* hdr, Vector* pos, Quaternion* q);
// The pose of sequence seq (sequence 0 when out of range) at cycle (wrapped for a looping sequence, else clamped to
// [0, 0.9999]; a cycle that is not a number counts as 0), for the bones whose flags share a bit with boneMask and
// whose weight in the sequence is above 0; other bones keep what the arrays hold. True (nothing done without
// sequences).
bool CalcSequencePose(const studiohdr_t* hdr, Vector* pos, Quaternion* q, int seq, float cycle,
                      const float* poseParams, int boneMask);
// Blends the pose of seq at cycle into pos and q with weight (clamped to [0, 1]).
void AccumulateSequencePose(const studiohdr_t* hdr, Vector* pos, Quaternion* q, int seq, float cycle,
                            const float* poseParams, int boneMask, float weight);
// Blends pose 2 into pose 1 with weight s as sequence seqRecord says (additive or not).
void BlendBones(const studiohdr_t* hdr, Quaternion* q1, Vector* pos1, const uint8_t* seqRecord, const Quaternion* q2,
                const Vector* pos2, float s, int boneMask);
// The index and fraction of a sequence's axis (0 or 1) in its animation table for the pose parameters.
void StudioPoseParameterIndex(const studiohdr_t* hdr, const float* poseParams, const uint8_t* seqRecord, int axis,
                              float* fraction, int* index);
