// The library-wide route storage and the geometric tests shared by the grid build and the position queries.
#include <algorithm>
#include <cstdint>

#include "route_internal.h"

namespace route {

CRouteStorage::CRouteStorage()
    : pNodes(new RouteNode[kNodePoolSize]()), crossings(), waypoints(), pBigBuffer(new RouteNode[kBigBufferSize]()),
      nNodesDirty(0) {
    for (int i = 0; i < kNodePoolSize; ++i) pNodes[i].nNode = i;
}

CRouteStorage::~CRouteStorage() {
    delete[] pNodes;
    delete[] pBigBuffer;
}

CRouteStorage& RouteStorage() {
    static CRouteStorage storage;
    return storage;
}

namespace {

// Truncation to an integer kept within ±2^29, so that the products below stay within 64 bits.
int64_t TruncCoord(float v) {
    // NaN has to be caught first: the clamp would let it through, and converting it to an integer
    // is undefined.
    if (!(v == v)) return 0;
    const float limit = 536870912.0f;
    return static_cast<int64_t>(std::clamp(v, -limit, limit));
}

// Whether segment B reaches the line of segment A: 0 <= t <= 1 with t the parameter along B, exactly.
bool Reaches(int64_t a0x, int64_t a0y, int64_t a1x, int64_t a1y, int64_t b0x, int64_t b0y, int64_t b1x,
             int64_t b1y) {
    const int64_t a = a0y - a1y, b = a1x - a0x, c = b1y - b0y, d = b1x - b0x, e = b0x - a0x, f = b0y - a0y;
    // The parameter is num / den, compared without dividing so that the answer stays exact. For A
    // from (0,0) to (10,0) and B from (5,-5) to (5,5), den is -100 and num is -50, so t is 0.5.
    const int64_t den = -b * c - a * d;
    if (den == 0) return false;
    const int64_t num = a * e + b * f;
    return den > 0 ? (num >= 0 && num <= den) : (num <= 0 && num >= den);
}

}  // namespace

bool SegmentsCross(float a0x, float a0y, float a1x, float a1y, float b0x, float b0y, float b1x, float b1y) {
    const int64_t A0x = TruncCoord(a0x), A0y = TruncCoord(a0y), A1x = TruncCoord(a1x), A1y = TruncCoord(a1y);
    const int64_t B0x = TruncCoord(b0x), B0y = TruncCoord(b0y), B1x = TruncCoord(b1x), B1y = TruncCoord(b1y);
    // Each call tests one segment against the endless line of the other, so both directions are
    // needed.
    return Reaches(A0x, A0y, A1x, A1y, B0x, B0y, B1x, B1y) && Reaches(B0x, B0y, B1x, B1y, A0x, A0y, A1x, A1y);
}

bool IsPointInSector(const sector_s& s, float x, float y) {
    if (!s.pFirstLine) return true;
    for (int i = 0; i < s.nLines; ++i) {
        const line_s& l = s.pFirstLine[i];
        if (!l.pV1 || !l.pV2) continue;
        // Touching counts as crossing, so a point on the border is outside here.
        if (SegmentsCross(s.fCenterX, s.fCenterY, x, y, l.pV1->x, l.pV1->y, l.pV2->x, l.pV2->y)) return false;
    }
    return true;
}

bool IsPointInSectorRuntime(const sector_s& s, float x, float y) {
    const float cx = s.fCenterX, cy = s.fCenterY;
    const float dx = x - cx, dy = y - cy;
    // So close to the centre the direction is too short to be reliable, and the point counts as
    // inside.
    if (std::sqrt(dx * dx + dy * dy) < 0.05f) return true;
    if (!s.pFirstLine || s.nLines <= 0 || !s.pFirstLine[0].pV1) return false;
    auto left = [&](const Vector* q) { return dx * (q->y - cy) - dy * (q->x - cx) >= 0.0f; };
    bool prev = left(s.pFirstLine[0].pV1);
    // Stays far below the limit when no exit line is found, so the point is then outside.
    float t = -1000.0f;
    for (int i = 0; i < s.nLines; ++i) {
        const line_s& l = s.pFirstLine[i];
        if (!l.pV1 || !l.pV2) continue;
        const bool now = left(l.pV2);
        if (!prev && now) {
            const float den = dy * l.fDx - dx * l.fDy;
            // The point itself lies at t = 1. In a square from 0 to 10 with centre (5,5), the
            // point (7,5) gives -50 / -20 = 2.5 at the right side and is inside; (12,5) gives
            // about 0.71 and is outside.
            t = den == 0.0f ? 1.0f : ((cx - l.pV1->x) * l.fDy - (cy - l.pV1->y) * l.fDx) / den;
        }
        prev = now;
    }
    return t >= 0.9999f;
}

}  // namespace route
