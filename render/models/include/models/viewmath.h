// The pure maths behind the studio engine's screen and world conversions: a screen point to the ground plane z = 0
// and a world point to the screen, from a view matrix, a projection matrix and a viewport. No device or material
// system is needed, so the route library's tests can use them as they are.
//
// Matrices are in row-vector form (as D3DX keeps them): a point p becomes clip = (p, 1) × view × projection, the
// translation is in row 3. Screen positions are pixels with the origin at the viewport's top-left corner and y growing
// downwards. All functions are thread-safe (they keep no state).
#pragma once

#include "mathlib/vector.h"
#include "models/mirrolan_api.h"

// A 4 × 4 float matrix in row-vector form, m[row][column].
struct matrix4_t {
    float m[4][4];
};

// A viewport in pixels: the top-left corner (x, y) and the size.
struct ViewportRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The identity matrix.
MIRROLAN_API matrix4_t IdentityMatrix4();
// a × b (row-vector form: a is applied first).
MIRROLAN_API matrix4_t MultiplyMatrix4(const matrix4_t& a, const matrix4_t& b);
// The inverse of m by LU decomposition with implicit row scaling and partial pivoting, then back substitution for each
// unit column. False (out untouched) when m is singular.
MIRROLAN_API bool InvertMatrix4(const matrix4_t& m, matrix4_t& out);

// The point where the view ray through the screen point (x, y) meets the ground plane z = 0.
// The screen point is unprojected at ndc z = 0 (the near plane) with the inverse of view × projection; the ray runs
// from eye through that near point and is intersected with the plane without clamping, so a ray that points away from
// the ground still yields the intersection behind the camera (the z of the result is 0).
// Returns true with *out set. Returns false and leaves *out untouched when out is null, the viewport has no area,
// view × projection is singular, the ray is parallel to the ground (or has no direction), or the result is not finite.
MIRROLAN_API bool ScreenToGround(const matrix4_t& view, const matrix4_t& projection, const Vector& eye,
                                 const ViewportRect& viewport, float x, float y, Vector* out);

// The screen position of a world point: clip = (world, 1) × view × projection, divided by clip.w when that is not 0,
// then out[0] = x0 + (ndc.x + 1) × width / 2 and out[1] = y0 + (1 − ndc.y) × height / 2. out holds two floats.
// Returns out.
MIRROLAN_API float* WorldToScreen(const matrix4_t& view, const matrix4_t& projection, const ViewportRect& viewport,
                                  const Vector& world, float* out);
