// The math library's SSE fast normalisation written in line, for the per-vertex and per-particle loops that cannot
// afford a call through the routine table.
#pragma once

#include <xmmintrin.h>

#include <cfloat>

#include "mathlib/vector.h"

// One Newton step on the reciprocal square root estimate of the squared length (FLT_EPSILON keeps a zero vector zero).
inline void NormalizeFastSSE(Vector& v) {
    const float d = v.x * v.x + v.y * v.y + v.z * v.z + FLT_EPSILON;
    const float e = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)));
    const float r = 0.5f * e * (3.0f - d * e * e);
    v.x *= r;
    v.y *= r;
    v.z *= r;
}
