// Cell and position queries: conversions between map points and cells, passability and occupancy, the sector under
// a point and the searches for a free standing place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "route/house_info.h"
#include "route_internal.h"

using namespace route;

namespace {

// Answers where a point lies on the grid, whether a cell can be passed or taken, and where a free
// place can be found. GetCellPos turns a point into a column and row, and
// GetSectorGroupFromCellPos turns those into the cell whose sector list, standing position and
// occupant the tests read. The searches rest on IsTransitFreeCellPos, and their sprite position
// forms hand back the found cell's stored ValidPos. A search claims nothing: SetSpriteCellPos
// takes a cell and ClearSpriteCellPos gives it back.
constexpr int kOutside = INT32_MIN;  // a truncated coordinate that lies outside every grid

}  // namespace

// 0.03125 is 1 / 32. Truncation goes toward zero, so a point 10 units left of the origin gives
// -0.3125 and column 0, not -1; GetCellPos therefore compares with the origin itself.
int CHouse_info::Get_Xi_SectorGroup(float x) { return TruncInt((x - m_vMapOrigin.x) * 0.03125f, kOutside); }
int CHouse_info::Get_Yi_SectorGroup(float y) { return TruncInt((y - m_vMapOrigin.y) * 0.03125f, kOutside); }
float CHouse_info::Get_Xf_SectorGroup(int c) { return float(32 * int64_t(c)) + m_vMapOrigin.x; }
float CHouse_info::Get_Yf_SectorGroup(int r) { return float(32 * int64_t(r)) + m_vMapOrigin.y; }

// The upper bounds are inclusive, so a point just past the last column still gets a cell position,
// one beyond the grid. It passes IsValidCellPos but has no cell, so callers must be ready for null
// from GetSectorGroupFromCellPos. Other points off the grid, NaN included, give (-1, -1).
IPoint CHouse_info::GetCellPos(Vector& v) {
    if (v.x >= m_vMapOrigin.x && v.y >= m_vMapOrigin.y) {
        const int c = Get_Xi_SectorGroup(v.x), r = Get_Yi_SectorGroup(v.y);
        if (c != kOutside && r != kOutside && c <= m_nGridCols && r <= m_nGridRows) return IPoint(c, r);
    }
    return IPoint(-1, -1);
}

// Gives the cell's lower corner, not its centre, with z at -1000. Row 0 and column 0 count as
// outside here and get the point with -1000 in x, y and z.
Vector CHouse_info::GetVector2PosFromCellPos(IPoint& p) {
    const int c = p.GetX(), r = p.GetY();
    if (c >= 1 && c < m_nGridCols && r >= 1 && r < m_nGridRows)
        return Vector(float(32 * c) + m_vMapOrigin.x, float(32 * r) + m_vMapOrigin.y, -1000.0f);
    return Vector(-1000.0f, -1000.0f, -1000.0f);
}

// No upper limit is checked, so a cell beyond the grid still gets a point.
Vector CHouse_info::GetCenterOfCell(IPoint& p) {
    if (p.GetX() >= 0 && p.GetY() >= 0)
        return Vector(float(32 * int64_t(p.GetX())) + m_vMapOrigin.x + 16.0f,
                      float(32 * int64_t(p.GetY())) + m_vMapOrigin.y + 16.0f, 0.0f);
    return Vector(0.0f, 0.0f, 0.0f);
}

// The point is the cell's corner with the lowest x and y, without the 16 added above, and z comes
// from the sector's plane at that corner.
Vector CHouse_info::GetCenterOfCell(IPoint& p, sector_s* s) {
    if (p.GetX() >= 0 && p.GetY() >= 0 && s) {
        const float x = float(32 * int64_t(p.GetX())) + m_vMapOrigin.x;
        const float y = float(32 * int64_t(p.GetY())) + m_vMapOrigin.y;
        return Vector(x, y, s->fA * x + s->fB * y + s->fC);
    }
    return Vector(0.0f, 0.0f, 0.0f);
}

int CHouse_info::IsValidCellPos(IPoint& p) {
    return p.GetX() >= 0 && p.GetX() <= m_nGridCols && p.GetY() >= 0 && p.GetY() <= m_nGridRows;
}

// The upper bounds are strict, unlike those of IsValidCellPos: with 100 columns, column 100 passes
// there and gives null here.
sectgroup_t* CHouse_info::GetSectorGroupFromCellPos(IPoint& p) {
    const int c = p.GetX(), r = p.GetY();
    if (!m_ppCellIndex || c < 0 || c >= m_nGridCols || r < 0 || r >= m_nGridRows) return nullptr;
    return m_ppCellIndex[r * m_nGridCols + c];
}

// The passability of a cell for a route with or without the ability.
bool CHouse_info::CellTest(int ability, sectgroup_t* cell) {
    if (!cell) return false;
    // The flag is 0 just for a standing place that is blocked or needs the ability, so on this
    // path the ability plays no part.
    if (cell->bPosUsable) return cell->ValidPos.CanTransit();
    const sector_s* s = cell->ValidPos.pSector;
    if (!s || (s->nFlags & SECTOR_BLOCKED)) return false;  // no sector: only a hand-made file; not passable
    // The ability settles such a cell by itself; SECTOR_WALK is not looked at.
    if (s->nFlags & SECTOR_NEED_ABILITY) return ability != 0;
    return (s->nFlags & SECTOR_WALK) != 0;
}

// Asks nothing about the ability: a cell that needs it still counts here when it is walkable and
// not blocked.
int CHouse_info::IsTransitCellPos(IPoint& p) {
    if (!IsValidCellPos(p)) return 0;
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    return cell && cell->ValidPos.CanTransit();
}

int CHouse_info::IsFreeCellPos(IPoint& p) {
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    return cell && cell->nOccupant == -1;
}

int CHouse_info::IsCellPosCanCross(int ability, IPoint& p) { return CellTest(ability, GetSectorGroupFromCellPos(p)); }

int CHouse_info::IsTransitFreeCellPos(int ability, IPoint& p) {
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    return CellTest(ability, cell) && cell->nOccupant == -1;
}

int CHouse_info::IsSpritePosCanCross(int ability, CSpritePos& pos) {
    if (!pos.CanTransit()) return 0;
    // Hands ability back as it was passed, so a positive answer need not be 1.
    return (pos.pSector->nFlags & SECTOR_NEED_ABILITY) ? ability : 1;
}

// -2 means no passable cell and -1 a passable cell that is free; other values are the occupant's
// id.
int CHouse_info::GetCellMapObjID(IPoint& p) {
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    return cell && cell->ValidPos.CanTransit() ? cell->nOccupant : -2;
}

// Ids must be 0 or more because -1 marks a free cell. An occupied cell is refused even to the id
// that holds it, so it must be cleared before it is taken again. out is written on success alone.
int CHouse_info::SetSpriteCellPos(IPoint& p, int id, int ability, CSpritePos& out) {
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    if (id < 0 || !cell || !cell->ValidPos.CanTransit()) return 0;
    if ((cell->ValidPos.pSector->nFlags & SECTOR_NEED_ABILITY) && !ability) return 0;
    if (cell->nOccupant != -1) return 0;
    cell->nOccupant = id;
    out = cell->ValidPos;
    return 1;
}

// Frees the cell whoever holds it, as no id is compared.
void CHouse_info::ClearSpriteCellPos(IPoint& p) {
    if (!IsValidCellPos(p)) return;
    if (sectgroup_t* cell = GetSectorGroupFromCellPos(p)) cell->nOccupant = -1;
}

// Returns the first sector in the list that contains the point, so the sort in BuildSectorGroupPP
// decides between overlapping floors; v.z plays no part.
int CHouse_info::GetSectorpFromVect3(Vector& v, sector_s*& out) {
    out = nullptr;
    IPoint p = GetCellPos(v);
    if (!IsValidCellPos(p)) return 0;
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    if (!cell || !cell->ppSectors) return 0;
    for (int k = 0; k < cell->nCount; ++k) {
        sector_s* s = cell->ppSectors[k];
        if (s && IsPointInSector(*s, v.x, v.y)) {
            out = s;
            return 1;
        }
    }
    return 0;
}

bool CHouse_info::IsCellPosContainSectorp(IPoint& p, sector_s* s) {
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    if (!s || !cell || !cell->ppSectors) return false;
    for (int k = 0; k < cell->nCount; ++k)
        if (cell->ppSectors[k] == s) return true;
    return false;
}

int CHouse_info::IsSectorContainSpritePos(CSpritePos& pos) {
    return pos.pSector && IsPointInSectorRuntime(*pos.pSector, pos.vPos.x, pos.vPos.y);
}

// Unlike GetSectorpFromVect3, it skips sectors without SECTOR_WALK. On success pSector changes and
// z stays as it was; on failure pos is untouched.
int CHouse_info::SetSectorContainSpritePos(CSpritePos& pos) {
    IPoint p = GetCellPos(pos.vPos);
    if (!IsValidCellPos(p)) return 0;
    sectgroup_t* cell = GetSectorGroupFromCellPos(p);
    if (!cell || cell->nCount == 0 || !cell->ppSectors) return 0;
    for (int k = 0; k < cell->nCount; ++k) {
        sector_s* s = cell->ppSectors[k];
        if (s && (s->nFlags & SECTOR_WALK) && IsPointInSectorRuntime(*s, pos.vPos.x, pos.vPos.y)) {
            pos.pSector = s;
            return 1;
        }
    }
    return 0;
}

CSpritePos CHouse_info::GetSpritePosFromVector2Pos(Vector&) { return CSpritePos(); }

namespace {

// The farthest ring around (c, r) that still holds a cell of the grid: rings beyond it visit nothing, so the ring
// searches stop there (a huge ring count would otherwise run for ever).
int64_t RingReach(int64_t c, int64_t r, int cols, int rows) {
    // On a 10 by 10 grid with the centre at (2, 3), the farthest column is 7 away and the farthest
    // row 6, so ring 7 is the last.
    const int64_t dx = std::max<int64_t>(std::llabs(c), std::llabs(c - (cols - 1)));
    const int64_t dy = std::max<int64_t>(std::llabs(r), std::llabs(r - (rows - 1)));
    return std::max(dx, dy);
}

}  // namespace

// Whether the cell (c, r) is passable and free; it is stored in out when it is.
bool CHouse_info::TryFreeCell(int ability, int64_t c, int64_t r, IPoint& out) {
    // The ring arithmetic runs in 64 bits and can leave the int range, so this comes before the
    // casts.
    if (c < INT32_MIN || c > INT32_MAX || r < INT32_MIN || r > INT32_MAX) return false;
    IPoint p{int(c), int(r)};
    if (!IsTransitFreeCellPos(ability, p)) return false;
    out = p;
    return true;
}

// Visits square rings outward, so the hit is the nearest by ring, not by straight distance. On
// failure out stays (-1000, -1000). A negative ring count is treated as 0, which tests the centre
// alone.
int CHouse_info::GetValidCellPos(int ability, IPoint& centre, IPoint& out, int rings) {
    out.Set(-1000, -1000);
    const int64_t x = centre.GetX(), y = centre.GetY();
    const int64_t last = std::min<int64_t>(std::max(rings, 0), RingReach(x, y, m_nGridCols, m_nGridRows));
    auto tryCell = [&](int64_t cx, int64_t cy) { return TryFreeCell(ability, cx, cy, out); };
    for (int64_t i = 0; i <= last; ++i) {
        const int64_t s = 2 * i + 1;
        // Ring 1 around (5, 5) runs (4, 6), (5, 6), (6, 6), then down column 4, back along row 4
        // and up column 6. The corners come up twice, and the fixed order settles ties in favour
        // of the larger y.
        for (int64_t k = 0; k < s; ++k)
            if (tryCell(x - i + k, y + i)) return 1;
        for (int64_t k = 0; k < s; ++k)
            if (tryCell(x - i, y + i - k)) return 1;
        for (int64_t k = 0; k < s; ++k)
            if (tryCell(x + i - k, y - i)) return 1;
        for (int64_t k = 0; k < s; ++k)
            if (tryCell(x + i, y - i + k)) return 1;
    }
    return 0;
}

// 64 rings reach 64 * 32 = 2048 units from the centre along each axis.
int CHouse_info::GetEscapeLapValidCellPos(int ability, IPoint& centre, IPoint& out) {
    return GetValidCellPos(ability, centre, out, 64);
}

// The counterpart of GetValidCellPos for the farthest place: rings run from the outermost inward,
// and on a side one random cell is tried before the side is swept. The result therefore varies
// with std::rand, and side picks where the first ring starts.
int CHouse_info::GetValidMaxCellPos(int ability, IPoint& centre, IPoint& out, int rings, int side) {
    out.Set(-1000, -1000);
    const int64_t x = centre.GetX(), y = centre.GetY();
    const int64_t first = std::min<int64_t>(std::max(rings, 0), RingReach(x, y, m_nGridCols, m_nGridRows));
    auto tryCell = [&](int64_t cx, int64_t cy) { return TryFreeCell(ability, cx, cy, out); };
    int prev = side;
    for (int64_t n = first; n >= 0; --n) {
        const int64_t gx = x - n, gy = y + n, fx = x + n, fy = y - n;
        // Ring 0 has no side length, and a remainder by zero would be undefined. For n = 3 the
        // offset is 0 to 5; the sweep that follows also covers the end cell at 6.
        const int64_t o = n == 0 ? 0 : int64_t(std::rand()) % (2 * n);
        for (int k = 0; k < 4; ++k) {
            // k is added to the side just visited, so the four sides come up once per ring: from
            // side 0 the order is 0, 1, 3, 2. prev carries over, so the next ring goes 2, 3, 1, 0.
            const int s = int((int64_t(k) + prev) % 4);
            prev = s;
            switch (s) {
                case 0:
                    if (tryCell(gx + o, gy)) return 1;
                    for (int64_t q = 2 * n; q >= 0; --q)
                        if (tryCell(gx + q, gy)) return 1;
                    break;
                case 1:
                    if (tryCell(gx, gy - o)) return 1;
                    for (int64_t q = 2 * n; q >= 0; --q)
                        if (tryCell(gx, gy - q)) return 1;
                    break;
                case 2:
                    if (tryCell(fx - o, fy)) return 1;
                    for (int64_t q = 2 * n; q >= 0; --q)
                        if (tryCell(fx - q, fy)) return 1;
                    break;
                case 3:
                    if (tryCell(fx, fy + o)) return 1;
                    for (int64_t q = 2 * n; q >= 0; --q)
                        if (tryCell(fx, fy + q)) return 1;
                    break;
                default:
                    break;  // a negative side number visits nothing
            }
        }
    }
    return 0;
}

// North is the larger y. CELLDIR_ALL takes the first hit in the order west, east, north, south,
// and out is left alone when nothing fits.
int CHouse_info::GetValid4DirCellPos(int ability, IPoint& p, IPoint& out, CELLDIR dir) {
    auto tryDir = [&](int dc, int dr) {
        IPoint q(p.GetX() + dc, p.GetY() + dr);
        if (!IsTransitFreeCellPos(ability, q)) return false;
        out = q;
        return true;
    };
    switch (dir) {
        case CELLDIR_WEST: return tryDir(-1, 0);
        case CELLDIR_EAST: return tryDir(1, 0);
        case CELLDIR_NORTH: return tryDir(0, 1);
        case CELLDIR_SOUTH: return tryDir(0, -1);
        case CELLDIR_ALL: return tryDir(-1, 0) || tryDir(1, 0) || tryDir(0, 1) || tryDir(0, -1);
        default: return 0;
    }
}

// Finds a sidestep next to the target of a single-cell step. A step of zero or of more than one
// cell is refused, with out at (-1000, -1000).
int CHouse_info::GetEscapeValidCellPos(int ability, IPoint& from, IPoint& to, IPoint& out) {
    out.Set(-1000, -1000);
    const int64_t dc = int64_t(to.GetX()) - from.GetX(), dr = int64_t(to.GetY()) - from.GetY();
    if ((dc == 0 && dr == 0) || std::llabs(dc) > 1 || std::llabs(dr) > 1) return 0;
    auto tryCell = [&](int c, int r) {
        IPoint q(c, r);
        if (!IsTransitFreeCellPos(ability, q)) return false;
        out = q;
        return true;
    };
    // A step along x looks above and below the target: from (4, 4) to (5, 4) it tries (5, 5), then
    // (5, 3). A step along y looks left and right of the target, and a diagonal one tries its four
    // neighbours.
    if (dr == 0) return tryCell(to.GetX(), to.GetY() + 1) || tryCell(to.GetX(), to.GetY() - 1);
    if (dc == 0) return tryCell(to.GetX() - 1, to.GetY()) || tryCell(to.GetX() + 1, to.GetY());
    return GetValid4DirCellPos(ability, to, out, CELLDIR_ALL);
}

namespace {

int RingsOf(float radius) {
    // A negative radius counts as positive and part of a cell is dropped: 100 gives 3 rings.
    // Values too large for an int become INT32_MAX, which RingReach cuts down again.
    const float r = std::fabs(radius) / 32.0f;
    return r < 2147483647.0f ? int(r) : INT32_MAX;
}

}  // namespace

// out becomes the standing place stored for the found cell, not a point at the given distance; on
// failure it is untouched.
int CHouse_info::GetValidSpritePos(int ability, CSpritePos& pos, CSpritePos& out, float radius) {
    IPoint centre = GetCellPos(pos.vPos), found;
    if (!GetValidCellPos(ability, centre, found, RingsOf(radius))) return 0;
    if (sectgroup_t* cell = GetSectorGroupFromCellPos(found)) out = cell->ValidPos;
    return 1;
}

int CHouse_info::GetValidMaxSpritePos(int ability, CSpritePos& pos, CSpritePos& out, float radius, int side) {
    IPoint centre = GetCellPos(pos.vPos), found;
    if (!GetValidMaxCellPos(ability, centre, found, RingsOf(radius), side)) return 0;
    if (sectgroup_t* cell = GetSectorGroupFromCellPos(found)) out = cell->ValidPos;
    return 1;
}

int CHouse_info::GetEscapeLapValidSpritePos(int ability, CSpritePos& pos, CSpritePos& out) {
    IPoint centre = GetCellPos(pos.vPos), found;
    if (!GetValidCellPos(ability, centre, found, 64)) return 0;
    if (sectgroup_t* cell = GetSectorGroupFromCellPos(found)) out = cell->ValidPos;
    return 1;
}

int CHouse_info::GetEscapeValidSpritePos(int ability, CSpritePos& from, CSpritePos& to, CSpritePos& out) {
    IPoint a = GetCellPos(from.vPos), b = GetCellPos(to.vPos), found;
    if (!GetEscapeValidCellPos(ability, a, b, found)) return 0;
    if (sectgroup_t* cell = GetSectorGroupFromCellPos(found)) out = cell->ValidPos;
    return 1;
}

// Tries in turn to keep the position, to give it another sector under the same point, and to move
// it to a free cell nearby. The first check goes by the sector's shape alone and asks nothing
// about flags or the ability. pos can hold a new sector even when the result is 0.
int CHouse_info::CheckAndSetTransitSpritePos(int ability, CSpritePos& pos) {
    if (IsSectorContainSpritePos(pos)) return 1;
    if (SetSectorContainSpritePos(pos) && pos.CanTransit() &&
        (!(pos.pSector->nFlags & SECTOR_NEED_ABILITY) || ability))
        return 1;
    CSpritePos found;
    // 32.1 / 32 truncates to 1, so the search covers the cell itself and the eight around it.
    if (!GetValidSpritePos(ability, pos, found, 32.1f)) return 0;
    pos = found;
    // ValidPos was found with IsPointInSector while this uses the runtime test, so the sector is
    // looked up again where the two disagree.
    if (IsSectorContainSpritePos(pos)) return 1;
    return SetSectorContainSpritePos(pos) && IsSpritePosCanCross(ability, pos);
}
