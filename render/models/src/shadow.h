// The rules of the animating entity's shadow (the drawing itself is in C_BaseAnimating): the grey the model is drawn
// in and the matrix that flattens it onto the ground. Thread-safe: no state.
#pragma once

#include "mathlib/matrix3x4.h"
#include "mathlib/vector.h"

// The shadow's grey for the entity's alpha: (1 − α) × 0.5 + 0.49, an alpha of 1 or more counting as 1 (0.49 for an
// opaque model).
float ShadowGrey(float alpha);

// T(o) × S × T(−o): S is the identity with its z column replaced by (tan 45° cos 45°, tan 45° sin 45°, 0), so a point
// lands on the horizontal plane through o, moved along the 45° azimuth by its height above o.
void ShadowFlattenMatrix(const Vector& o, matrix3x4_t& out);
