// Big sectors: a coarse grid of sampled lines over the map, and long ground routes planned in legs from one line
// crossing to the next along the straight line from start to goal.
#include <cmath>
#include <cstring>

#include "route/house_info.h"
#include "route/sprite_route.h"
#include "route_internal.h"

using namespace route;

namespace {

// Samples standing places along evenly spaced vertical and horizontal lines, and uses them to cut
// a long ground route into shorter ones. CreateBigSector lays the lines out from the map origin
// and the cell grid, so the grid must exist first. BuildBigGroundRoute finds which lines the
// straight walk crosses, takes a sampled point for each crossing, runs BuildGroundRoute from point
// to point and joins the records into one array. Crossings, waypoints and joined records pass
// through the storage that RouteStorage returns.
constexpr int kMaxBigLines = 40;
constexpr int kMaxSamples = 1000;
constexpr int kMaxBigRecords = 999;

// Horizontal lines carry fX = -0.0f, so that one at y = 0 is not read as the vertical line x = 0.
bool IsHorizontal(const BigSectorLineInfo_t& l) { return l.fX == 0.0f && (std::signbit(l.fX) || l.fY != 0.0f); }
// Asks IsHorizontal first because a horizontal line at y = 0 also has fY == 0; the sign of its fX
// is what tells the two apart.
bool IsVertical(const BigSectorLineInfo_t& l) { return !IsHorizontal(l) && l.fY == 0.0f; }

}  // namespace

BigSectorLineInfo_t* CHouse_info::GetBigSectorLines() { return m_BigSectorLines; }
int CHouse_info::GetBigSectorLineCount() { return m_nBigSectorLineCount; }
int CHouse_info::GetBigSectorWidth() { return m_nBigSectorWidth; }
int CHouse_info::GetBigSectorHeight() { return m_nBigSectorHeight; }
void CHouse_info::SetBigSectorLineCount(int count) { m_nBigSectorLineCount = count; }
void CHouse_info::SetBigSectorWidth(int width) { m_nBigSectorWidth = width; }
void CHouse_info::SetBigSectorHeight(int height) { m_nBigSectorHeight = height; }

// Sizes are rounded down to even and sample counts up to odd: w = 501 gives W = 500, ny = 4 gives
// NY = 5. With H = 500 the samples of a band then stand 500 / 6 = 83 apart, at offsets 83 to 415.
// The release comes first because samples are appended at the present nCount.
void CHouse_info::CreateBigSector(int w, int h, int nx, int ny) {
    ReleaseBigSector();
    const int W = (w / 2) * 2, H = (h / 2) * 2;
    const int NX = 2 * (nx / 2) + 1, NY = 2 * (ny / 2) + 1;
    m_nBigSectorWidth = W, m_nBigSectorHeight = H, m_nBigSamplesX = NX, m_nBigSamplesY = NY;
    if (W < 2 || H < 2) return;  // no lines (and no division by zero)
    const int ox = TruncInt(m_vMapOrigin.x, 0), oy = TruncInt(m_vMapOrigin.y, 0);
    // A grid 100 cells wide spans 3200 units, so W = 500 gives 3200 / 500 = 6 vertical lines.
    const int nV = int((32 * int64_t(m_nGridCols)) / W), nH = int((32 * int64_t(m_nGridRows)) / H);
    int count = 0;
    auto sample = [&](BigSectorLineInfo_t& line, float x, float y) {
        if (line.nCount >= kMaxSamples) return;
        Vector v(x, y, 1.0f);
        sector_s* s = nullptr;
        // A point in no sector is left out, so neighbouring entries of a line can lie further
        // apart than the sample step.
        if (!GetSectorpFromVect3(v, s)) return;
        line.vPoints[line.nCount] = v;
        line.pSectors[line.nCount] = s;
        ++line.nCount;
    };
    for (int k = 1; k <= nV && count < kMaxBigLines; ++k) {
        BigSectorLineInfo_t& line = m_BigSectorLines[count++];
        const int x = ox + k * W;
        line.fX = float(x), line.fY = 0.0f;
        // Bands and steps both run upward, so y rises along the line; BuildBigGroundRoute needs
        // that order to find the pair around a crossing.
        for (int b = 0; b <= nH; ++b)
            for (int s = 1; NY > 0 && s <= NY; ++s) sample(line, float(x), float(oy + b * H + s * (H / (NY + 1))));
    }
    // Horizontal lines take what the vertical ones left of the 40 slots: 30 vertical lines leave
    // room for 10.
    for (int k = 1; k <= nH && count < kMaxBigLines; ++k) {
        BigSectorLineInfo_t& line = m_BigSectorLines[count++];
        const int y = oy + k * H;
        line.fX = -0.0f, line.fY = float(y);
        for (int b = 0; b <= nV; ++b)
            for (int s = 1; NX > 0 && s <= NX; ++s) sample(line, float(ox + b * W + s * (W / (NX + 1))), float(y));
    }
    m_nBigSectorLineCount = count;  // the lines actually built, at most 40
}

// Numbers the blocks row by row. With 500-unit blocks on a grid 100 cells wide there are 1 + 3200
// / 500 = 7 columns, so a point 1200 right of and 700 above the origin is block 1 * 7 + 2 = 9.
int CHouse_info::GetBigSectorIndex(Vector v) {
    const int W = m_nBigSectorWidth, H = m_nBigSectorHeight;
    if (m_nBigSectorLineCount <= 0 || W <= 0 || H <= 0) return -1;
    const int64_t dx = int64_t(TruncInt(v.x, INT32_MIN)) - TruncInt(m_vMapOrigin.x, 0);
    const int64_t dy = int64_t(TruncInt(v.y, INT32_MIN)) - TruncInt(m_vMapOrigin.y, 0);
    if (dx < 0 || dy < 0) return -1;  // left of or below the origin
    const int64_t bx = dx / W, by = dy / H;
    const int64_t cols = 1 + (32 * int64_t(m_nGridCols)) / W, rows = 1 + (32 * int64_t(m_nGridRows)) / H;
    if (bx >= cols || by >= rows) return -1;
    return int(by * cols + bx);
}

int CSprite_route::CheckNeedBigGroundRoute(CSpritePos& from, CSpritePos& to, Navigation_t nav,
                                           BigSectorLineInfo_t* lines, int lineCount, int fromIndex, int toIndex) {
    // Two ends that are both off the grid share the index -1 and also give 0.
    if (nav != NAV_GROUND || !lines || lineCount <= 0 || Dist2D(from.vPos, to.vPos) <= 1000.0f) return 0;
    return fromIndex != toIndex;
}

int CSprite_route::BuildBigGroundRoute(CSpritePos& from, CSpritePos& to, BigSectorLineInfo_t* lines, int lineCount,
                                       float maxLength) {
    if (lineCount < 1 || !lines) return 0;
    CRouteStorage& storage = RouteStorage();
    storage.crossings.RemoveAll();
    storage.waypoints.RemoveAll();
    const float sx = TruncFloat(from.vPos.x), sy = TruncFloat(from.vPos.y);
    const float gx = TruncFloat(to.vPos.x), gy = TruncFloat(to.vPos.y);
    for (int i = 0; i < lineCount; ++i) {
        const BigSectorLineInfo_t& line = lines[i];
        float t = -1.0f;
        const bool vertical = IsVertical(line), horizontal = IsHorizontal(line);
        // Both bounds are strict, so gx - sx cannot be zero here, and a line through the start or
        // the goal is no crossing. A walk from x = 100 to x = 1100 meets the line x = 600 at t =
        // 0.5.
        if (vertical && std::fmin(sx, gx) < line.fX && line.fX < std::fmax(sx, gx)) t = (line.fX - sx) / (gx - sx);
        if (horizontal && std::fmin(sy, gy) < line.fY && line.fY < std::fmax(sy, gy)) t = (line.fY - sy) / (gy - sy);
        if (!(t > 0.0f && t < 1.0f)) continue;
        const float cx = sx + t * (gx - sx), cy = sy + t * (gy - sy);
        BigRouteCandidate c{t, &line, Vector(-1.0f, -1.0f, -1.0f), nullptr};
        const int n = std::min(line.nCount, kMaxSamples);
        for (int k = 0; k + 1 < n; ++k) {
            const float a = vertical ? line.vPoints[k].y : line.vPoints[k].x;
            const float b = vertical ? line.vPoints[k + 1].y : line.vPoints[k + 1].x;
            const float at = vertical ? cy : cx;
            // Takes the sample at or below the crossing, not the nearer one: with samples at 83,
            // 166 and 249, a crossing at 200 picks 166. When no pair encloses the crossing the
            // sector stays null, and the leg loop below then gives up the whole route.
            if (a <= at && b > at) {
                c.vWaypoint = line.vPoints[k];
                c.pSector = line.pSectors[k];
                break;
            }
        }
        storage.crossings.Append(c);
    }
    // Ordered by t; equal t after those already placed.
    for (auto i = storage.crossings.Head(); i != storage.crossings.InvalidIndex(); i = storage.crossings.Next(i)) {
        const BigRouteCandidate& c = storage.crossings[i];
        auto at = storage.waypoints.Head();
        while (at != storage.waypoints.InvalidIndex() && !(storage.waypoints[at].t > c.t)) at = storage.waypoints.Next(at);
        storage.waypoints.InsertBefore(at, c);
    }
    // Crossings have t below 1, so the goal comes last; with no crossing it forms the single leg.
    storage.waypoints.Append(BigRouteCandidate{1.0f, nullptr, to.vPos, to.pSector});

    int total = 0;
    CSpritePos legStart = from;
    for (auto i = storage.waypoints.Head(); i != storage.waypoints.InvalidIndex(); i = storage.waypoints.Next(i)) {
        const BigRouteCandidate& c = storage.waypoints[i];
        CSpritePos legEnd;
        legEnd.vPos = c.vWaypoint;
        legEnd.pSector = c.pSector;
        if (!legStart.pSector || !legEnd.pSector) return 0;
        Init(12.0f);
        InitSrcDestPos(legStart, legEnd);
        m_nNavType = NAV_GROUND;
        m_fMaxLength = maxLength;
        if (!BuildGroundRoute()) return 0;
        // Checked before the copy, so at most 999 records reach pBigBuffer: 900 plus a leg of 99
        // passes, 900 plus 100 fails the route.
        if (total + m_nCrossNum > kMaxBigRecords) return 0;
        std::memcpy(static_cast<void*>(storage.pBigBuffer + total), m_pRecords, sizeof(RouteNode) * size_t(m_nCrossNum));
        total += m_nCrossNum;
        legStart = legEnd;
    }
    // The last leg left its own ends in the route, so those of the full walk are put back. The
    // joined records sit in the storage buffer, so the leg's array can go before the new one is
    // allocated.
    InitSrcDestPos(from, to);
    ReleaseRecords();
    m_pRecords = new RouteNode[size_t(total)];
    std::memcpy(static_cast<void*>(m_pRecords), storage.pBigBuffer, sizeof(RouteNode) * size_t(total));
    m_nCrossNum = total;
    m_nCrossCount = 0;
    return 1;
}
