// Fly routes and the route entry points: search_route plans one walk or flight, search_route2 long walks in legs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "route/house_info.h"
#include "route/sprite_route.h"
#include "route_internal.h"

using namespace route;

namespace {

// Plans flights as a straight ray through the sectors and splits long walks into legs.
// search_route sets the route's ends and kind, then hands over to BuildFlyRoute or
// BuildGroundRoute, whose result is m_pRecords with m_nCrossNum records. search_route2 passes
// flights and short walks straight on; for a longer walk it calls search_route leg by leg,
// collects the records after each call and installs the joined array as the route.
constexpr int kMaxFlightRecords = 30000;
constexpr float kLegLength = 6000.0f;

}  // namespace

// Follows the ray from the start to the point at angle, in radians, and distance; t is the share
// of it flown, 1 at the target. A sector that cannot be crossed ends the flight at its boundary,
// normally still with 1 as the result, so m_EndPos can fall short of the target.
int CSprite_route::BuildFlyRoute(float angle, float distance) {
    sector_s* start = m_StartPos.pSector;
    if (!start) return 0;
    const Vector S = m_StartPos.vPos;
    const float tx = S.x + distance * std::cos(angle), ty = S.y + distance * std::sin(angle);
    const float dx = tx - S.x, dy = ty - S.y;
    std::vector<RouteNode> records;  // beyond the node pool when a flight crosses many sectors
    sector_s* cur = start;
    float lastT = 0.0f;
    for (;;) {
        if (!cur->pFirstLine || cur->nLines <= 0) return 0;
        float t = 0.0f;
        const int exit = FindRayCrossing(*cur, S.x, S.y, dx, dy, true, t);
        if (exit < 0 || t < 0.0f) return 0;
        if (cur == start && records.empty() && t >= 1.0f) {
            ReleaseRecords();
            m_pRecords = new RouteNode[1]();
            m_pRecords[0].pSector = start;
            m_pRecords[0].vPoint.Set(tx, ty, S.z);
            m_pRecords[0].nDepth = 1;
            m_pRecords[0].nExitLine = m_pRecords[0].nEntryLine = -1;
            m_EndPos.vPos.Set(tx, ty, S.z);
            m_EndPos.pSector = start;
            m_nCrossNum = 1;
            m_nCrossCount = 0;
            return 1;
        }
        // Capped at exactly 1 so that the equality test below can end the loop.
        t = std::min(t, 1.0f);
        RouteNode r{};
        r.pSector = cur;
        r.vPoint.Set(S.x + t * dx, S.y + t * dy, S.z);
        r.nExitLine = t < 1.0f ? exit : -1;
        r.nEntryLine = -1;
        r.nDepth = int(records.size()) + 1;
        records.push_back(r);
        lastT = t;
        if (t == 1.0f) break;
        sector_s* next = cur->pFirstLine[exit].pOtherSector;
        if (!CanCrossSector(next)) break;
        if (int(records.size()) > kMaxFlightRecords) return 0;
        cur = next;
    }
    // Standing on a boundary it cannot cross, the sprite does not fly at all.
    if (records.size() == 1 && lastT < 0.01f) return 0;
    ReleaseRecords();
    m_pRecords = new RouteNode[records.size()];
    std::memcpy(static_cast<void*>(m_pRecords), records.data(), sizeof(RouteNode) * records.size());
    m_nCrossNum = int(records.size());
    m_nCrossCount = 0;
    const RouteNode& last = records.back();
    m_EndPos.vPos.Set(last.vPoint.x, last.vPoint.y, 0.0f);
    m_EndPos.pSector = last.pSector;
    return 1;
}

// The meaning of a and b depends on nav: a flight takes them as angle and distance, a walk uses b
// as its length limit and ignores a.
int CSprite_route::search_route(CSpritePos& from, CSpritePos& to, Navigation_t nav, float a, float b) {
    if (!from.pSector || !to.pSector) return 0;
    Init(12.0f);
    InitSrcDestPos(from, to);
    if (nav == NAV_FLY) {
        m_nNavType = NAV_FLY;
        if (!BuildFlyRoute(a, b)) return 0;
        // Puts the end on the floor when its sector can be walked. The caller's to then receives
        // the place where the flight really ended.
        m_EndPos.SetZPos();
        to = m_EndPos;
        return 1;
    }
    if (nav == NAV_GROUND) {
        m_nNavType = NAV_GROUND;
        m_fMaxLength = b;
        return BuildGroundRoute();
    }
    return 0;
}

int CSprite_route::search_route2(CSpritePos& from, CSpritePos& to, Navigation_t nav, float a, float b) {
    if (!from.pSector || !to.pSector) return 0;
    const float total = Dist2D(from.vPos, to.vPos);
    if (total <= kLegLength || nav != NAV_GROUND) return search_route(from, to, nav, a, b);
    CHouse_info* map = FindMapOfSector(from.pSector);
    if (!map) return 0;
    const float sx = from.vPos.x, sy = from.vPos.y, dx = to.vPos.x - sx, dy = to.vPos.y - sy;
    // Waypoints where the line crosses a multiple of 6000 along x or y, in order along the line.
    std::vector<float> cuts;
    auto addCuts = [&](float s, float d) {
        if (d == 0.0f) return;
        // Multiples strictly between the ends count. From s = 1000 with d = 12000, k = 1 and 2
        // give t = 5000 / 12000 = 0.417 and 11000 / 12000 = 0.917.
        const float lo = std::min(s, s + d), hi = std::max(s, s + d);
        for (float k = std::floor(lo / kLegLength) + 1; k * kLegLength < hi; ++k) cuts.push_back((k * kLegLength - s) / d);
    };
    addCuts(sx, dx);
    addCuts(sy, dy);
    // The x and y cuts come from separate runs, and a negative d yields them in falling order, so
    // they are sorted to lead forward.
    std::sort(cuts.begin(), cuts.end());
    std::vector<CSpritePos> waypoints;
    const float step = 10.0f / total;
    for (float t : cuts) {
        // Moved along the line toward the goal in 10-unit steps until it stands in a cell that can be stood on.
        bool placed = false;
        for (float u = t; u < 1.0f && !placed; u += step) {
            Vector v(sx + u * dx, sy + u * dy, 0.0f);
            IPoint cell = map->GetCellPos(v);
            if (!map->IsTransitCellPos(cell)) continue;
            const CSpritePos& pos = map->GetSectorGroupFromCellPos(cell)->ValidPos;
            // Two cuts close together can end in the same cell; the repeat is dropped to avoid a
            // leg of no length. A cut that finds no cell before the goal adds no waypoint.
            if (waypoints.empty() || !(waypoints.back() == pos)) waypoints.push_back(pos);
            placed = true;
        }
    }
    waypoints.push_back(to);
    std::vector<RouteNode> joined;
    CSpritePos legStart = from;
    for (CSpritePos& wp : waypoints) {
        // search_route can write to its second argument, so it gets a copy and wp stays intact as
        // the next start. b limits the legs one by one, not their sum.
        CSpritePos legEnd = wp;
        if (!search_route(legStart, legEnd, NAV_GROUND, a, b)) return 0;
        joined.insert(joined.end(), m_pRecords + m_nCrossCount, m_pRecords + m_nCrossNum);
        legStart = wp;
    }
    // The route still describes the last leg, so its state is set up again for the whole walk
    // before the joined records go in.
    Init(12.0f);
    InitSrcDestPos(from, to);
    m_nNavType = NAV_GROUND;
    m_fMaxLength = b;
    m_pRecords = new RouteNode[joined.size()];
    std::memcpy(static_cast<void*>(m_pRecords), joined.data(), sizeof(RouteNode) * joined.size());
    m_nCrossNum = int(joined.size());
    m_nLastRecord = m_nCrossNum - 1;
    m_nCrossCount = 0;
    return 1;
}
