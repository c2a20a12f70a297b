// Geometric queries on planes, boxes, spheres, lines and segments. Boxes are given as mins and maxs. Pure and
// thread-safe (the forms that take lengths read the routine table).
#pragma once

#include "mathlib/vector.h"
#include "mathlib/vmatrix.h"

// A plane with its axis type (0, 1, 2 for the x, y, z axis as normal; 3 or more otherwise) and sign bits
// (NormalSignBits of the normal).
struct boxplane_t {
    Vector normal;
    float dist;
    uint8_t type;
    uint8_t signbits;
};

// normal × dist: the plane's point nearest the origin.
void PlanePoint(const plane_t& plane, Vector& out);
// The plane through three points (normal (p2 − p1) × (p3 − p1) normalised; zero for points on one line).
void PlaneFromPoints(const Vector& p1, const Vector& p2, const Vector& p3, Vector& normal, float& dist);
// 1 when the box lies on the front side, 2 on the back side, 3 when it crosses the plane. Follows the stored type and
// sign bits (sign bits above 7 compare the plane's dist with 0).
int BoxPlaneSide(const Vector& mins, const Vector& maxs, const boxplane_t& plane);
// mins = (99999, 99999, 99999), maxs = −mins: empty bounds for GrowBounds.
void ResetBounds(Vector& mins, Vector& maxs);
void GrowBounds(const Vector& point, Vector& mins, Vector& maxs);
// The squared distance from the centre to the box is at most radius².
bool SphereTouchesBox(const Vector& centre, float radius, const Vector& mins, const Vector& maxs);
// Distance from the point to the box; 0 inside.
float DistanceToBox(const Vector& mins, const Vector& maxs, const Vector& point);
void ClosestPointInBox(const Vector& mins, const Vector& maxs, const Vector& point, Vector& out);
// 1 with the ray parameters of both hits (start + t × direction) when the ray's line crosses the sphere; 0 (t1 and
// t2 not written) when it misses or only grazes it.
int RaySphereHits(const Vector& centre, float radius, const Vector& start, const Vector& direction, float& t1,
                  float& t2);
// The parameter of the point's projection on the line a + t(b − a); direction = b − a. 0 when a and b (nearly) meet.
float LineParameterOfPoint(const Vector& point, const Vector& a, const Vector& b, Vector& direction);
// The point of the line nearest point; t (when not null) its parameter.
void ClosestPointOnLine(const Vector& point, const Vector& a, const Vector& b, Vector& closest, float* t);
float DistanceToLine(const Vector& point, const Vector& a, const Vector& b, float* t);
// The same on the segment (t limited to [0, 1]).
void ClosestPointOnSegment(const Vector& point, const Vector& a, const Vector& b, Vector& closest, float* t);
float DistanceToSegment(const Vector& point, const Vector& a, const Vector& b, float* t);
// The same five in the plane.
float PlanarLineParameterOfPoint(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b,
                                 PlanarVector& direction);
void PlanarClosestPointOnLine(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b,
                              PlanarVector& closest, float* t);
float PlanarDistanceToLine(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b, float* t);
void PlanarClosestPointOnSegment(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b,
                                 PlanarVector& closest, float* t);
float PlanarDistanceToSegment(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b, float* t);
