// The rules of the weapon-light trail (the drawing itself is in C_BaseAnimating): which cycles of the carrying
// character the trail samples. Thread-safe: no state.
#pragma once

// One span of the trail covers this much of the character's cycle.
constexpr float kTrailSpanLength = 0.04f;

// Whether a trail of spans × subdivisions fits the samples an entity keeps (spans × subdivisions + 1 ≤ 100).
bool TrailFits(int spans, int subdivisions);

// The cycle of sample i: the parent's cycle less spanLength / subdivisions × i, not below 0.
float TrailSampleCycle(float parentCycle, float spanLength, int subdivisions, int i);
