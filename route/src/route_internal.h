// Helpers shared by the route library's sources: arrays from the locked allocator, safe float-to-int truncation,
// distances and the library-wide search storage.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/memalloc.h"
#include "engine/utllinkedlist.h"
#include "route/house_info.h"

namespace route {

// n value-initialised elements from the locked allocator (nullptr for n = 0 or a failed allocation). Only for
// trivially destructible records: FreeArray does not run destructors.
template <class T>
T* AllocArray(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0 || n > SIZE_MAX / sizeof(T)) return nullptr;
    void* mem = LockedAlloc(n * sizeof(T));
    if (!mem) return nullptr;
    T* p = static_cast<T*>(mem);
    for (size_t i = 0; i < n; ++i) new (&p[i]) T();
    return p;
}

template <class T>
void FreeArray(T*& p) {
    LockedFree(const_cast<std::remove_const_t<T>*>(p));
    p = nullptr;
}

// Truncation toward zero that never converts an out-of-range float: values beyond ±2^30 (and NaN) give the given
// outside value, which callers choose to lie outside every grid.
inline int TruncInt(float v, int outside = INT32_MIN) {
    if (!(v > -1073741824.0f && v < 1073741824.0f)) return outside;
    return static_cast<int>(v);
}
inline float TruncFloat(float v) { return std::isfinite(v) ? std::trunc(v) : v; }

inline float Dist2D(float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    return std::sqrt(dx * dx + dy * dy);
}
inline float Dist2D(const Vector& a, const Vector& b) { return Dist2D(a.x, a.y, b.x, b.y); }

// The conversion-time segment crossing test: endpoints truncated to integers, parallel segments never cross,
// touching at an endpoint counts. Products are 64-bit.
bool SegmentsCross(float a0x, float a0y, float a1x, float a1y, float b0x, float b0y, float b1x, float b1y);
// The conversion-time point-in-sector test: the segment from the sector's centre to the point crosses none of its
// lines.
bool IsPointInSector(const sector_s& sector, float x, float y);
// The run-time containment test (float, counter-clockwise chain): the point lies before the ray's exit.
bool IsPointInSectorRuntime(const sector_s& sector, float x, float y);

// One waypoint candidate of a big-sector route: where the straight line crosses a big-sector line.
struct BigRouteCandidate {
    float t;                           // along the start-goal segment
    const BigSectorLineInfo_t* pLine;  // the line crossed (a reference in place of a copy)
    Vector vWaypoint;
    sector_s* pSector;                 // nullptr when no sample lies before the crossing
};

// Sizes of the library-wide storage.
constexpr int kNodePoolSize = 20002;
constexpr int kBigBufferSize = 1000;

// The library-wide route storage, made on first use (the library entry touches it at load): the ground-search node
// pool, the big-route result buffer. Unguarded: one search at a time in the process.
struct CRouteStorage {
    RouteNode* pNodes;       // kNodePoolSize records
    CUtlLinkedList<BigRouteCandidate> crossings;  // big routes: candidates in line order
    CUtlLinkedList<BigRouteCandidate> waypoints;  // and ordered along the segment
    RouteNode* pBigBuffer;   // kBigBufferSize records
    int nNodesDirty;         // pool records written since the last clear
    CRouteStorage();
    ~CRouteStorage();
    CRouteStorage(const CRouteStorage&) = delete;
    CRouteStorage& operator=(const CRouteStorage&) = delete;
};
CRouteStorage& RouteStorage();

// The open list of the ground search: false (the default) keeps it in a binary heap, true in the sorted linked list
// the search was first written with. Both give the same routes; tests compare them.
extern bool g_bLiteralOpenList;

// Counters of the last ground search (for tests and benchmarks).
struct SearchStats {
    int nNodes;     // nodes created
    int nExpanded;  // nodes expanded
};
extern SearchStats g_LastSearch;

// The crossing of the ray S + t·d with a sector's boundary: walking the lines from the first line's start and looking
// at each line's end, the exit line is where the end turns from right of the ray to left, the entry line where it
// turns from left to right. Returns the line index (-1 when there is none) and its parameter t (1 for a line
// parallel to the ray).
int FindRayCrossing(const sector_s& sector, float sx, float sy, float dx, float dy, bool exit, float& t);

// The library-wide registry of maps by the address range of their sector arrays, so that code holding only a sector
// can reach its map. Maps enter it when their sector array is made and leave it when it is released.
void RegisterMap(CHouse_info* map);
void UnregisterMap(CHouse_info* map);
CHouse_info* FindMapOfSector(const sector_s* sector);

}  // namespace route
