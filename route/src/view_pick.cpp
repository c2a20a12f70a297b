// The view bookkeeping and screen picking: in real 3-D mode through the renderer, in 2-D mode along the fixed view's
// ray from height +60000 down to -60000, walked cell by cell until it meets a floor.
#include <cmath>

#include "route/house_info.h"
#include "route_internal.h"
#include "studio_seam.h"

using namespace route;

namespace {

// Turns a screen point into a place on the ground and keeps the view state this needs. MoveView
// scales the point, clears m_SpritePos and calls GetSpritePosFromMapPos, which asks the renderer
// in 3-D mode and otherwise casts its own ray. Get_backview takes both ends of that ray from
// m_ViewMatrix, so Get_viewdata2D has to fill the matrix first, and GetFirstSectorGroup finds the
// cell where the ray enters the grid. Sectors met on the way are marked with m_nPickStamp, which
// belongs to the map, so picks on one map must not overlap.
constexpr float kRayTop = 60000.0f;

// Wraps without carrying the excess over: 6.2 becomes 0.1 and -0.3 becomes 6. Exactly 0 and 6 stay
// as they are.
float WrapHouseAngle(float a) {
    if (a > 6.0f) return 0.1f;
    if (a < 0.0f) return 6.0f;
    return a;
}

}  // namespace

void CHouse_info::init_houseangle(float a) { m_fHouseAngle = m_fHouse2DAngle = WrapHouseAngle(a); }
void CHouse_info::change_houseangle(float d) { m_fHouseAngle = WrapHouseAngle(m_fHouseAngle + d); }
float CHouse_info::get_houseangle() { return m_fHouseAngle; }
float CHouse_info::get_house2Dangle() { return m_fHouse2DAngle; }
IRect* CHouse_info::GetHouseViewPort() { return m_pViewPort; }
float CHouse_info::GetViewScale() { return m_fViewScale; }
VMatrix& CHouse_info::GetViewMatrix() { return m_ViewMatrix; }
void CHouse_info::SetReal3DMode(int on) { m_bReal3DMode = on; }

void CHouse_info::Get_viewdata2D() {
    SetIdentityVMatrix(m_ViewMatrix);
    m_ViewMatrix.SetOriginAndAngles(Vector(3953.82f, 2974.2f, 0.0f), QAngle(0.0f, 0.0f, 125.0f));
    // GetMapPos uses this entry for out.z and Get_backview for out.y, so its sign has to fit the
    // sign of k there.
    m_ViewMatrix.m[2][1] = -m_ViewMatrix.m[2][1];
}

// The input is copied to locals first, so in and out may be the same vector.
void CHouse_info::GetMapPos(Vector& in, Vector& out) {
    const float (*m)[4] = m_ViewMatrix.m;
    const float x = in.x, y = in.y, z = in.z;
    out.x = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
    out.y = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
    out.z = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
}

// Multiplies by the transposed rotation part; k is the depth that puts the point at height h. On
// the early return out keeps its old value.
void CHouse_info::Get_backview(Vector& out, float x, float y, float h) {
    const float (*m)[4] = m_ViewMatrix.m;
    if (m[2][2] == 0.0f) return;  // a view that cannot be inverted: nothing under any screen point
    const float dx = x - m[0][3], dy = y - m[1][3];
    const float k = (dy * m[1][2] - h) / m[2][2];
    out.x = k * m[2][0] + dy * m[1][0] + dx * m[0][0];
    out.y = k * m[2][1] + dy * m[1][1] + dx * m[0][1];
    out.z = h;
}

IPoint CHouse_info::GetOriginMapPos() {
    Vector zero(0.0f, 0.0f, 0.0f), out(0.0f, 0.0f, 0.0f);
    GetMapPos(zero, out);
    return IPoint(TruncInt(out.x, 0), TruncInt(out.y, 0));
}

bool CHouse_info::MoveView(int x, int y) {
    // In 3-D mode a failed pick leaves its output untouched, so without this reset the previous
    // position would remain.
    m_SpritePos = CSpritePos();
    int sx = TruncInt(float(x) * m_fViewScale, 0), sy = TruncInt(float(y) * m_fViewScale, 0);
    // A view port the game has not set counts as the screen's corner.
    if (!m_bReal3DMode && m_pViewPort) sx += m_pViewPort->GetX(), sy += m_pViewPort->GetY();
    m_ptViewPos.Set(sx, sy);
    Vector screen(float(sx), float(sy), 0.0f);
    return GetSpritePosFromMapPos(screen, m_SpritePos);
}

// Fails when start already lies inside the grid, when the ray points away or when it misses; col
// and row are then unchanged.
bool CHouse_info::GetFirstSectorGroup(int& col, int& row, Vector& start, Vector& dir) {
    const float ox = m_vMapOrigin.x, oy = m_vMapOrigin.y;
    const float x1 = ox + 32.0f * float(m_nCellCols), y1 = oy + 32.0f * float(m_nCellRows);
    const bool outsideY = start.y < oy || start.y > y1, outsideX = start.x < ox || start.x > x1;
    if (!outsideX && !outsideY) return false;
    auto cellAt = [&](float x, float y) {
        col = TruncInt((x - ox) / 32.0f, -1);
        row = TruncInt((y - oy) / 32.0f, -1);
        return true;
    };
    // The horizontal edges first (also in a corner region), then the vertical ones.
    if (outsideY && dir.y != 0.0f) {
        const bool fromTop = start.y > y1;
        const float edge = fromTop ? y1 : oy;
        if ((fromTop && dir.y < 0.0f) || (!fromTop && dir.y > 0.0f)) {
            const float x = start.x + (edge - start.y) / dir.y * dir.x;
            // The step of one unit goes inward: with 3 rows from 0 the top edge 96 would give row
            // 3, outside the grid, while 95 gives row 2.
            if (x > ox && x < x1) return cellAt(x, fromTop ? edge - 1.0f : edge + 1.0f);
        }
    }
    if (outsideX && dir.x != 0.0f) {
        const bool fromRight = start.x > x1;
        const float edge = fromRight ? x1 : ox;
        if ((fromRight && dir.x < 0.0f) || (!fromRight && dir.x > 0.0f)) {
            const float y = start.y + (edge - start.x) / dir.x * dir.y;
            if (y > oy && y < y1) return cellAt(fromRight ? edge - 1.0f : edge + 1.0f, y);
        }
    }
    return false;
}

bool CHouse_info::GetSpritePosFromMapPos(Vector& screen, CSpritePos& out) {
    if (m_bReal3DMode) {
        if (!m_pCamera) return false;  // nothing to look through
        Vector ground(0.0f, 0.0f, 0.0f);
        if (!route::ScreenToGround(ground, screen.x, screen.y, m_pCamera)) return false;
        sector_s* sector = nullptr;
        if (!GetSectorpFromVect3(ground, sector)) return false;
        out.vPos = ground;
        out.pSector = sector;
        return true;
    }
    const float X = std::isfinite(screen.x) ? std::trunc(screen.x) : screen.x;
    const float Y = std::isfinite(screen.y) ? std::trunc(screen.y) : screen.y;
    out = CSpritePos();
    if (m_ViewMatrix.m[2][2] == 0.0f || !std::isfinite(X) || !std::isfinite(Y)) return false;
    Vector N(0, 0, 0), F(0, 0, 0);
    Get_backview(N, X, Y, kRayTop);
    Get_backview(F, X, Y, -kRayTop);
    // Positions on the ray are given as u, from 0 at N to 1 at F, and the height there is 60000 -
    // 120000u.
    Vector dir(F.x - N.x, F.y - N.y, 0.0f);
    int c = 0, r = 0;
    if (!GetFirstSectorGroup(c, r, N, dir) || c < 0 || c >= m_nCellCols || r < 0 || r >= m_nCellRows) return false;
    ++m_nPickStamp;
    sector_s* candidate = nullptr;
    float candidateU = 0.0f;
    bool sideHit = false;
    auto side = [&](float qx, float qy) { return dir.x * (qy - N.y) - dir.y * (qx - N.x) >= 0.0f; };
    // A ray crosses each cell once: the walk ends within the grid's columns plus rows.
    for (int steps = 0; steps <= m_nCellCols + m_nCellRows + 1; ++steps) {
        sectgroup_t* cell = GetSectorGroupP(c, r);
        bool found = false, floorHit = false;
        for (int k = 0; cell && cell->ppSectors && k < cell->nCount && !floorHit; ++k) {
            sector_s* s = cell->ppSectors[k];
            if (s->nPickStamp == m_nPickStamp) continue;
            // A sector can be listed in several cells, but the crossing test covers the whole ray,
            // so one test per pick is enough.
            s->nPickStamp = m_nPickStamp;
            float tIn = 0, tOut = 0;
            if (FindRayCrossing(*s, N.x, N.y, dir.x, dir.y, false, tIn) < 0 ||
                FindRayCrossing(*s, N.x, N.y, dir.x, dir.y, true, tOut) < 0)
                continue;
            float u;
            if (s->bInclined) {
                const float zN = s->FloorAt(N.x, N.y), zF = s->FloorAt(F.x, F.y);
                // The distances to the floor at both ends give the share of the way to the meeting
                // point: 60000 and 60000 give u = 0.5.
                const float a = std::fabs(kRayTop - zN), b = std::fabs(-kRayTop - zF);
                u = a + b > 0.0f ? a / (a + b) : 0.0f;
            } else {
                // The factor is 1/120000, the full drop of the ray: a floor at 0 gives 0.5, one at
                // 60 gives 0.4995.
                u = (kRayTop - s->fC) * 8.333333e-6f;
            }
            if (u > tOut) continue;
            bool side_ = false;
            // Already below floor height on entry, so the ray meets the sector's side. That counts
            // only for flat sectors without SECTOR_WALK entered at height 0 or above, since tIn =
            // 0.5 is height 0.
            if (u < tIn) {
                if ((s->nFlags & SECTOR_WALK) || tIn > 0.5f || s->bInclined) continue;
                side_ = true;
            }
            candidate = s;
            candidateU = u;
            sideHit = side_;
            found = true;
            // After a side hit the rest of this cell's list is still tried, and a later floor hit
            // replaces it.
            floorHit = !side_;
        }
        if (floorHit || found) break;
        // The next cell: through the side of this cell's square that the ray leaves by.
        const float x0 = float(32 * c) + m_vMapOrigin.x, y0 = float(32 * r) + m_vMapOrigin.y;
        if (dir.x == 0.0f) {
            r += dir.y >= 0.0f ? 1 : -1;
        } else if (dir.y == 0.0f) {
            c += dir.x >= 0.0f ? 1 : -1;
        } else {
            const float cx[4] = {x0, x0, x0 + 32, x0 + 32}, cy[4] = {y0, y0 + 32, y0 + 32, y0};  // LL, UL, UR, LR
            const int dc[4] = {-1, 0, 1, 0}, dr[4] = {0, 1, 0, -1};                          // left, top, right, bottom
            // The ray's line cuts two sides of the square; the direction test keeps the one it
            // leaves by, not the one it came in by.
            const bool travels[4] = {dir.x <= 0.0f, dir.y >= 0.0f, dir.x >= 0.0f, dir.y <= 0.0f};
            int edge = -1;
            for (int e = 0; e < 4 && edge < 0; ++e)
                if (side(cx[e], cy[e]) != side(cx[(e + 1) % 4], cy[(e + 1) % 4]) && travels[e]) edge = e;
            if (edge < 0) return false;
            c += dc[edge], r += dr[edge];
        }
        if (c < 0 || c >= m_nCellCols || r < 0 || r >= m_nCellRows) break;
    }
    if (!candidate || sideHit) return false;
    out.vPos.Set(std::ceil(N.x + candidateU * dir.x), std::ceil(N.y + candidateU * dir.y),
                 std::ceil(kRayTop - 2.0f * kRayTop * candidateU));
    out.pSector = candidate;
    // A floor that is not walkable still fills out, though the result is false.
    return (candidate->nFlags & SECTOR_WALK) != 0;
}
