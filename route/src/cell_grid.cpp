// The cell grid build: sector boxes, grid size and origin, the cells' sector lists, the cell index with its sorted
// lists, and the standing position of every cell.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/spew.h"
#include "route/house_info.h"
#include "route_internal.h"

using namespace route;

namespace {

// Builds the grid of 32-unit cells that the position queries work on. create_sectorgroup bounds
// the sectors, lays cell rectangles over that box and appends the sectors to the cells they
// overlap; BuildSectorGroupPP then indexes the cells and sorts their lists.
// CreateValidPosofAllCells is a separate step that must follow, since it picks standing places
// from those lists. The cell side is also written out as 32 or 0.03125 in cell_queries.cpp and
// big_sector.cpp, so changing it here alone would break the conversions between points and cells.
constexpr int kCellSize = 32;
constexpr int kMaxCellSectors = 29;
// A grid beyond this many cells is refused (the map's coordinates are far beyond any scene).
constexpr int64_t kMaxCells = int64_t(1) << 26;

bool IsGeometryKind(const sector_s& s) { return s.nType == SECTORKIND_SOLID || s.nType == SECTORKIND_WALK; }

// Appends to a cell's separate list, which grows 4, 8, 16, 32 slots. The 30th sector ends the process.
void AppendToCell(sectgroup_t& cell, sector_s* sector) {
    if (cell.nCount >= kMaxCellSectors) {
        SpewLog("create_sectorgroup Error !!!");
        SpewError("create_sectorgroup Error !!!");
        return;
    }
    const int n = cell.nCount;
    // Capacity is not stored but follows from the count, so a list must grow one entry at a time.
    // The fifth sector arrives with n = 4 and moves the list to 8 slots; the one arriving with n =
    // 16 gets 32, enough for the limit of 29.
    if (n == 0 || n == 4 || n == 8 || n == 16) {
        const size_t slots = n == 0 ? 4 : size_t(n) * 2;
        void* grown = LockedRealloc(cell.ppSectors, slots * sizeof(sector_s*));
        // The result is checked before ppSectors is replaced, so a failed call does not overwrite
        // the list pointer with null.
        if (!grown) {
            SpewError("create_sectorgroup: out of memory");
            return;
        }
        cell.ppSectors = static_cast<sector_s**>(grown);
    }
    cell.ppSectors[n] = sector;
    cell.nCount = uint16_t(n + 1);
}

// Whether the sector overlaps the rectangle: a line crosses one of its edges, a truncated start vertex lies strictly
// inside it, or all four corners lie in the sector.
bool SectorOverlapsRect(const sector_s& s, const SRect& r) {
    const float x0 = float(r.ptMin.GetX()), y0 = float(r.ptMin.GetY());
    const float x1 = float(r.ptMax.GetX()), y1 = float(r.ptMax.GetY());
    const float edges[4][4] = {{x0, y1, x1, y1}, {x1, y1, x1, y0}, {x1, y0, x0, y0}, {x0, y0, x0, y1}};
    for (int i = 0; i < s.nLines; ++i) {
        const line_s& l = s.pFirstLine[i];
        if (!l.pV1 || !l.pV2) continue;
        for (const auto& e : edges)
            if (SegmentsCross(l.pV1->x, l.pV1->y, l.pV2->x, l.pV2->y, e[0], e[1], e[2], e[3])) return true;
    }
    // Catches a sector that lies wholly inside the rectangle and so crosses none of its edges.
    for (int i = 0; i < s.nLines; ++i) {
        const line_s& l = s.pFirstLine[i];
        if (!l.pV1) continue;
        const IPoint p(TruncInt(l.pV1->x, 0), TruncInt(l.pV1->y, 0));
        if (r.IsPointInside(p)) return true;
    }
    // Catches the reverse case, a rectangle wholly inside the sector, where no line crosses an
    // edge and no vertex falls inside.
    return IsPointInSector(s, x0, y0) && IsPointInSector(s, x0, y1) && IsPointInSector(s, x1, y1) &&
           IsPointInSector(s, x1, y0);
}

}  // namespace

// Rebuilds from nothing: the old cells, index and rectangles go first and the sizes are zeroed, so
// an early return for missing geometry, an oversized map or a failed allocation leaves an empty
// grid instead of a stale one.
void CHouse_info::create_sectorgroup() {
    free_createsectorgroup();
    FreeArray(m_pCells);
    FreeArray(m_ppCellIndex);
    FreeCellRects();
    m_nCellCols = m_nCellRows = m_nGridCols = m_nGridRows = 0;
    m_nPickStamp = 0;

    bool any = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; m_pSectors && i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        if (!IsGeometryKind(s) || !s.pFirstLine || s.nLines <= 0) continue;
        // The box uses start vertices alone, which is enough for a closed outline, where the end
        // of one line is the start of another.
        s.fMinX = s.fMaxX = s.pFirstLine[0].pV1->x;
        s.fMinY = s.fMaxY = s.pFirstLine[0].pV1->y;
        for (int k = 1; k < s.nLines; ++k) {
            const Vector& v = *s.pFirstLine[k].pV1;
            s.fMinX = std::fmin(s.fMinX, v.x);
            s.fMinY = std::fmin(s.fMinY, v.y);
            s.fMaxX = std::fmax(s.fMaxX, v.x);
            s.fMaxY = std::fmax(s.fMaxY, v.y);
        }
        // The first box seeds the total; starting from the zeros would stretch a map that begins
        // at x = 5000 back to 0.
        if (!any) {
            minX = s.fMinX, minY = s.fMinY, maxX = s.fMaxX, maxY = s.fMaxY;
            any = true;
        } else {
            minX = std::fmin(minX, s.fMinX), minY = std::fmin(minY, s.fMinY);
            maxX = std::fmax(maxX, s.fMaxX), maxY = std::fmax(maxY, s.fMaxY);
        }
    }
    if (!any) return;
    // Worked in double so that a huge span cannot overflow an int before the check below. For x
    // from 10.5 to 100.2, x0 is 10, (101 - 10) / 32 floors to 2 and the + 1 makes 3 columns,
    // reaching x = 106. A span of exactly 64 also gets a third column, for its far edge.
    const double x0 = std::floor(double(minX)), y0 = std::floor(double(minY));
    const double colsD = std::floor((std::ceil(double(maxX)) - x0) / kCellSize) + 1;
    const double rowsD = std::floor((std::ceil(double(maxY)) - y0) / kCellSize) + 1;
    // Written as a negated <= so that a NaN size is refused too. The 1e9 limits keep x0 and y0
    // within int for the casts that follow.
    if (!(colsD * rowsD <= double(kMaxCells)) || std::fabs(x0) > 1e9 || std::fabs(y0) > 1e9) {
        SpewLog("create_sectorgroup: the map spans too many cells");
        return;
    }
    const int cols = int(colsD), rows = int(rowsD);
    const int ix0 = int(x0), iy0 = int(y0);
    m_vMapOrigin.x = minX;
    m_vMapOrigin.y = minY;

    m_pCells = AllocArray<sectgroup_t>(size_t(cols) * size_t(rows));
    m_pCellRects = static_cast<SRect*>(LockedAlloc(sizeof(SRect) * size_t(cols) * size_t(rows)));
    // Either failure undoes both allocations; the grid sizes are set after this point, so they
    // stay zero.
    if (!m_pCells || !m_pCellRects) {
        FreeArray(m_pCells);
        LockedFree(m_pCellRects);
        m_pCellRects = nullptr;
        SpewLog("create_sectorgroup: out of memory");
        return;
    }
    m_nCellCols = m_nGridCols = cols;
    m_nCellRows = m_nGridRows = rows;
    m_bSeparateCellLists = 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // -1 marks the cell as free; SetSpriteCellPos and the free-cell tests compare with it.
            m_pCells[r * cols + c].nOccupant = -1;
            new (&m_pCellRects[r * cols + c]) SRect(ix0 + kCellSize * c, iy0 + kCellSize * r,
                                                    ix0 + kCellSize * c + kCellSize, iy0 + kCellSize * r + kCellSize);
        }

    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        if (!IsGeometryKind(s) || !s.pFirstLine || s.nLines <= 0) continue;
        const int bx0 = TruncInt(s.fMinX, 0), by0 = TruncInt(s.fMinY, 0);
        const int bx1 = TruncInt(s.fMaxX, 0), by1 = TruncInt(s.fMaxY, 0);
        // Only cells whose rectangle touches the box: x0 + 32c <= bx1 and bx0 <= x0 + 32c + 32.
        auto lo = [](int64_t v) { return v >= 0 ? v / kCellSize : -((-v + kCellSize - 1) / kCellSize); };
        // lo rounds down for negative values too, so -lo(-v) rounds up. With ix0 = 0 and a box
        // from x = 40 to 70, c0 is 8 / 32 rounded up, 1, and c1 is 70 / 32 rounded down, 2. A box
        // starting at exactly 32 gives c0 = 0, since it touches the right edge of column 0.
        const int64_t c0 = std::max<int64_t>(0, -lo(-(int64_t(bx0) - ix0 - kCellSize)));
        const int64_t c1 = std::min<int64_t>(cols - 1, lo(int64_t(bx1) - ix0));
        const int64_t r0 = std::max<int64_t>(0, -lo(-(int64_t(by0) - iy0 - kCellSize)));
        const int64_t r1 = std::min<int64_t>(rows - 1, lo(int64_t(by1) - iy0));
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c) {
                const SRect& rect = m_pCellRects[r * cols + c];
                // A slanted sector can miss cells that its box covers, so the exact test still
                // decides.
                if (SectorOverlapsRect(s, rect)) AppendToCell(m_pCells[r * cols + c], &s);
            }
    }
    BuildSectorGroupPP();
}

// Points entry i of the index at m_pCells[i], so it has to run again whenever m_pCells is
// reallocated. The sort matters to first-match searches such as GetSectorpFromVect3, which return
// whichever sector stands earliest in the list.
void CHouse_info::BuildSectorGroupPP() {
    FreeArray(m_ppCellIndex);
    const int n = m_nCellCols * m_nCellRows;
    if (!m_pCells || n <= 0) return;
    m_ppCellIndex = AllocArray<sectgroup_t*>(size_t(n));
    if (!m_ppCellIndex) return;
    for (int i = 0; i < n; ++i) {
        sectgroup_t& cell = m_pCells[i];
        m_ppCellIndex[i] = &cell;
        if (cell.nCount == 0) {
            // A list that is not a separate allocation is dropped without being freed. Queries
            // test ppSectors for null, so an empty cell keeps no pointer.
            if (m_bSeparateCellLists) FreeArray(cell.ppSectors);
            cell.ppSectors = nullptr;
            continue;
        }
        // Highest floor first; equal heights keep their order (an insertion sort, stable like the adjacent swaps).
        for (int k = 1; k < cell.nCount; ++k) {
            sector_s* s = cell.ppSectors[k];
            int j = k;
            // The strict < stops at an equal key, which keeps the order: 0, 64, 64 becomes 64, 64,
            // 0 with the two 64s as they were. The key is fC, the height of the floor plane at x =
            // y = 0.
            while (j > 0 && cell.ppSectors[j - 1]->fC < s->fC) {
                cell.ppSectors[j] = cell.ppSectors[j - 1];
                --j;
            }
            cell.ppSectors[j] = s;
        }
    }
}

// The floor is the plane z = fA * x + fB * y + fC: with 0.5, 0 and 10, x = 20 gives z = 20. A null
// sector or a point outside it returns a position with no sector, which the caller has to test
// for.
CSpritePos CHouse_info::GetSpritePosFromVector2PosAndSectorp(Vector& point, sector_s* sector) {
    CSpritePos pos;
    if (!sector || !IsPointInSector(*sector, point.x, point.y)) return pos;
    pos.vPos.Set(point.x, point.y, sector->fA * point.x + sector->fB * point.y + sector->fC);
    pos.pSector = sector;
    return pos;
}

// Searches outward from the centre along the diagonals for a spot whose sector is neither blocked
// nor needs the ability. A flagged spot is just remembered, a later one replacing an earlier, and
// is returned when no clear spot turns up.
CSpritePos CHouse_info::CreateValidPosofCell(IPoint& cellPos) {
    sectgroup_t* cell = GetSectorGroupP(cellPos.GetX(), cellPos.GetY());
    CSpritePos remembered;
    if (!cell || cell->nCount == 0 || !cell->ppSectors) return remembered;
    const float cx = m_vMapOrigin.x + float(kCellSize * cellPos.GetX() + 16);
    const float cy = m_vMapOrigin.y + float(kCellSize * cellPos.GetY() + 16);
    // Step 0 tries the centre, against the first sector of the list alone. Steps 1 to 15 try the
    // whole list at four corners, which lie between 1 and 31 units into the 32-unit cell and so
    // stay inside it.
    for (int j = 0; j <= 15; ++j) {
        const int sectors = j == 0 ? 1 : cell->nCount;
        for (int k = 0; k < sectors; ++k) {
            sector_s* s = cell->ppSectors[k];
            const float fj = float(j);
            const float candidates[4][2] = {{cx - fj, cy + fj}, {cx + fj, cy + fj}, {cx + fj, cy - fj}, {cx - fj, cy - fj}};
            for (int q = 0; q < (j == 0 ? 1 : 4); ++q) {
                Vector v(candidates[q][0], candidates[q][1], 0.0f);
                CSpritePos pos = GetSpritePosFromVector2PosAndSectorp(v, s);
                if (!pos.pSector) continue;
                if (!(s->nFlags & (SECTOR_BLOCKED | SECTOR_NEED_ABILITY))) return pos;
                remembered = pos;
            }
        }
    }
    return remembered;
}

void CHouse_info::CreateValidPosofAllCells() {
    for (int r = 0; r < m_nCellRows; ++r)
        for (int c = 0; c < m_nCellCols; ++c) {
            sectgroup_t* cell = GetSectorGroupP(c, r);
            if (!cell) continue;
            IPoint p(c, r);
            cell->ValidPos = CreateValidPosofCell(p);
            const sector_s* s = cell->ValidPos.pSector;
            // A cell with no sector gets 1 as well; CellTest then asks CanTransit, which is 0
            // without a sector. A 0 makes CellTest look at the flags and the ability instead.
            cell->bPosUsable = s && (s->nFlags & (SECTOR_BLOCKED | SECTOR_NEED_ABILITY)) ? 0 : 1;
        }
}
