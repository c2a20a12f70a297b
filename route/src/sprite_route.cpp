// Sprite positions and the route object: bookkeeping, angles and the frame-by-frame stepping along a route.
#include "route/sprite_route.h"

#include <cmath>
#include <cstring>

#include "engine/spew.h"
#include "mathlib/angles.h"
#include "route_internal.h"

using namespace route;

// Moves a sprite along a route, an array of records that each CSprite_route owns for itself. Init
// prepares the object, InitSrcDestPos sets both ends, and each call of getcrosspos moves m_CurPos
// one step toward record m_nCrossCount, which goes up on arrival; the route is finished when it
// reaches m_nCrossNum. Turning is separate: getcrosspos only sets the wanted angle, and
// SpriteRotateangleLogic brings the current one toward it. Positions compare equal only with
// identical coordinates and the same sector.
int CSpritePos::operator==(const CSpritePos& o) const {
    return vPos.x == o.vPos.x && vPos.y == o.vPos.y && vPos.z == o.vPos.z && pSector == o.pSector;
}

int CSpritePos::IsValidPos() const { return pSector != nullptr; }

// The blocked flag wins over the walk flag, and a position without a sector fails.
int CSpritePos::CanTransit() const {
    return pSector && !(pSector->nFlags & SECTOR_BLOCKED) && (pSector->nFlags & SECTOR_WALK);
}

void CSpritePos::SetZPos() {
    // Height of the sector's plane at (x, y): with fA = 0.5, fB = 0 and fC = 10, x = 20 gives z =
    // 20. Where the sprite cannot pass, z keeps its old value.
    if (CanTransit()) vPos.z = pSector->fB * vPos.y + pSector->fA * vPos.x + pSector->fC;
}

// Until Init sets a maximum length it is 0, so IsTooFar holds for every distance. The default
// turning step of 0.2617994 radians is 15 degrees.
CSprite_route::CSprite_route()
    : m_pRecords(nullptr),
      m_nGoalNode(-1),
      m_nLastRecord(0),
      m_fAngle(0.0f),
      m_fRadius(0.0f),
      m_bInit(false),
      m_bLastMovePending(0),
      m_fDestAngle(0.0f),
      m_fVSpeed(0.0f),
      m_nNavType(NAV_NONE),
      m_bDirectGroundCross(0),
      m_nCrossNum(0),
      m_nCrossCount(0),
      m_fRotateStep(0.2617994f),
      m_nNavAbility(NAVABILITY_NONE),
      m_fMaxLength(0.0f) {}

CSprite_route::CSprite_route(const CSprite_route& other) : m_pRecords(nullptr) { CopyFrom(other); }

CSprite_route& CSprite_route::operator=(const CSprite_route& other) {
    // Without this test, assigning an object to itself would delete the records before they are
    // copied.
    if (this != &other) {
        ReleaseRecords();
        CopyFrom(other);
    }
    return *this;
}

CSprite_route::~CSprite_route() {
    // End frees the records only of an initialised object; the second call covers one that never
    // was, and does nothing after the first.
    End();
    ReleaseRecords();
}

// Copies every field; the records are duplicated so that each object releases its own.
void CSprite_route::CopyFrom(const CSprite_route& o) {
    m_CurPos = o.m_CurPos;
    m_StartPos = o.m_StartPos;
    m_EndPos = o.m_EndPos;
    m_nGoalNode = o.m_nGoalNode;
    m_nLastRecord = o.m_nLastRecord;
    m_fAngle = o.m_fAngle;
    m_fRadius = o.m_fRadius;
    m_bInit = o.m_bInit;
    m_bLastMovePending = o.m_bLastMovePending;
    m_fDestAngle = o.m_fDestAngle;
    m_fVSpeed = o.m_fVSpeed;
    m_nNavType = o.m_nNavType;
    m_bDirectGroundCross = o.m_bDirectGroundCross;
    m_nCrossNum = o.m_nCrossNum;
    m_nCrossCount = o.m_nCrossCount;
    m_fRotateStep = o.m_fRotateStep;
    m_nNavAbility = o.m_nNavAbility;
    m_fMaxLength = o.m_fMaxLength;
    // Overwritten without a delete: the caller must have released the old records, as operator=
    // does, or started from null, as the copy constructor does.
    m_pRecords = nullptr;
    if (o.m_pRecords && o.m_nCrossNum > 0) {
        m_pRecords = new RouteNode[size_t(o.m_nCrossNum)];
        std::memcpy(static_cast<void*>(m_pRecords), o.m_pRecords, sizeof(RouteNode) * size_t(o.m_nCrossNum));
    }
}

// The null makes a repeated call harmless. The counters are left alone, so callers reset or
// replace them to match.
void CSprite_route::ReleaseRecords() {
    delete[] m_pRecords;
    m_pRecords = nullptr;
}

// Angles, speed, turning step and ability are not touched, so they survive a second Init.
bool CSprite_route::Init(float radius) {
    ReleaseRecords();
    m_fRadius = radius;
    m_nCrossNum = m_nCrossCount = 0;
    m_bInit = true;
    m_CurPos = m_StartPos = m_EndPos = CSpritePos();
    m_bLastMovePending = 1;
    m_nNavType = NAV_NONE;
    m_nGoalNode = -1;
    m_bDirectGroundCross = 0;
    m_fMaxLength = 3000.0f;
    return true;
}

void CSprite_route::End() {
    if (m_bInit) ReleaseRecords();
    m_nCrossNum = m_nCrossCount = 0;
    m_bInit = false;
    m_fMaxLength = 0.0f;
    m_nNavType = NAV_NONE;
}

// Drops the route but keeps positions, radius and navigation type, and lets IsLastMove report
// again.
int CSprite_route::InitRouteResult() {
    ReleaseRecords();
    m_nCrossNum = m_nCrossCount = 0;
    m_bDirectGroundCross = 0;
    m_bLastMovePending = 1;
    return 1;
}

// The ends are stored after TruncFloat, while the arguments keep their values. CheckRouteResult
// compares the first record exactly with this stored start.
void CSprite_route::InitSrcDestPos(CSpritePos& from, CSpritePos& to) {
    m_StartPos = from;
    m_StartPos.vPos.Set(TruncFloat(from.vPos.x), TruncFloat(from.vPos.y), TruncFloat(from.vPos.z));
    m_CurPos = m_StartPos;
    m_EndPos = to;
    m_EndPos.vPos.Set(TruncFloat(to.vPos.x), TruncFloat(to.vPos.y), TruncFloat(to.vPos.z));
}

static void SetPos(CSpritePos& pos, float x, float y, float z, sector_s* sector) {
    pos.vPos.Set(x, y, z);
    pos.pSector = sector;
}

// These setters store the coordinates as given, without the TruncFloat of InitSrcDestPos.
void CSprite_route::set_spritestartpos(float x, float y, float z, sector_s* s) { SetPos(m_StartPos, x, y, z, s); }
void CSprite_route::set_spriteendpos(float x, float y, float z, sector_s* s) { SetPos(m_EndPos, x, y, z, s); }
void CSprite_route::set_spritecurrentpos(float x, float y, float z, sector_s* s) { SetPos(m_CurPos, x, y, z, s); }
int CSprite_route::get_spritecrossnum() { return m_nCrossNum; }
int CSprite_route::get_spritecrosscount() { return m_nCrossCount; }
int CSprite_route::IsSpriteMoving() { return m_nCrossCount < m_nCrossNum; }
int CSprite_route::IsLastCrossCount() { return m_nCrossCount + 1 == m_nCrossNum; }
int CSprite_route::IsTooNear() { return Dist2D(m_StartPos.vPos, m_EndPos.vPos) <= 2.0f; }
int CSprite_route::IsTooFar() { return Dist2D(m_StartPos.vPos, m_EndPos.vPos) >= m_fMaxLength; }
float CSprite_route::get_disofdest() { return Dist2D(m_CurPos.vPos, m_EndPos.vPos); }

int CSprite_route::IsLastMove(float a, float b) {
    // Reports once per route: the flag is cleared here and set again by Init or InitRouteResult.
    // With a = 100 and b = 0.1 it answers 1 when 10 units or less remain.
    if (m_bLastMovePending && a * b >= Dist2D(m_CurPos.vPos, m_EndPos.vPos)) {
        m_bLastMovePending = 0;
        return 1;
    }
    return 0;
}

// A speed above 2000 is only logged; it is stored all the same.
void CSprite_route::set_spritevspeed(float v) {
    if (v > 2000.0f) SpewLog(" vspeed > 2000.0f...");
    m_fVSpeed = v;
}
float CSprite_route::get_spritevspeed() { return m_fVSpeed; }
void CSprite_route::set_spriteangle(float a) { m_fAngle = WrapAngle2Pi(a); }
float CSprite_route::get_spriteangle() { return m_fAngle; }
void CSprite_route::change_spriteangle(float d) { m_fAngle += d; }
void CSprite_route::Set_SpriteDestAngle(float a) { m_fDestAngle = WrapAngle2Pi(a); }
float CSprite_route::GetSpriteDestAngle() { return m_fDestAngle; }
void CSprite_route::SetSpriteRotateStepAngle(float step) { m_fRotateStep = step; }
float CSprite_route::GetSpriteRotateStepAngle() { return m_fRotateStep; }
void CSprite_route::SpriteRotateangleLogic() { RotateAngleToward(m_fDestAngle, m_fAngle, m_fRotateStep); }
Navigation_t CSprite_route::GetNavType() { return m_nNavType; }
void CSprite_route::SetNavType(Navigation_t type) { m_nNavType = type; }
int CSprite_route::IsInterruptable() {
    return m_nNavType != NAV_UNINTERRUPTIBLE_1 && m_nNavType != NAV_UNINTERRUPTIBLE_3;
}
NavAbility_t CSprite_route::GetNavAbility() { return m_nNavAbility; }
void CSprite_route::SetNavAbility(NavAbility_t ability) { m_nNavAbility = ability; }
int CSprite_route::IsDirectGroundCross() { return m_bDirectGroundCross; }

bool CSprite_route::CanCrossSector(sector_s* s) {
    if (!s || (s->nFlags & SECTOR_BLOCKED)) return false;
    // A sector that needs an ability is closed unless the sprite has the NAVABILITY_RESTRICTED
    // bit; with it, the walk flag is still required.
    if ((s->nFlags & SECTOR_NEED_ABILITY) && !(m_nNavAbility & NAVABILITY_RESTRICTED)) return false;
    return (s->nFlags & SECTOR_WALK) != 0;
}

// The stored speed is used directly as the distance of one call, with no time factor.
CSpritePos CSprite_route::getcrosspos(int turn) { return getcrosspos(m_fVSpeed, turn); }

CSpritePos CSprite_route::getcrosspos(float step, int turn) {
    // With no records, or once the route is finished, the position comes back unchanged.
    if (!m_pRecords || m_nCrossCount < 0 || m_nCrossCount >= m_nCrossNum) return m_CurPos;
    const RouteNode& target = m_pRecords[m_nCrossCount];
    sector_s* sector = target.pSector;
    m_CurPos.pSector = sector;
    // The direction is that of the segment, not from the sprite to the target, so a sprite pushed
    // aside keeps moving parallel to its segment.
    const Vector& from = m_nCrossCount > 0 ? m_pRecords[m_nCrossCount - 1].vPoint : m_StartPos.vPos;
    const float dx = target.vPoint.x - from.x, dy = target.vPoint.y - from.y;
    if (turn) {
        float a = std::atan2(dy, dx);
        // atan2 gives -pi to pi; adding a full turn makes the angle positive, so -pi/2 becomes
        // 3pi/2.
        if (a <= 0.0f) a += 6.2831855f;
        if (dx != 0.0f)
            m_fDestAngle = WrapAngle2Pi(a);
        else if (dy != 0.0f)
            m_fDestAngle = dy > 0.0f ? 1.5707964f : 4.712389f;
    }
    auto floorAt = [sector](float x, float y) { return sector ? sector->FloorAt(x, y) : 0.0f; };
    // Puts the sprite exactly on the target, with the height taken in the sector just crossed, and
    // then moves it into the next record's sector. After the last record the sector stays.
    auto arrive = [&]() {
        m_CurPos.vPos.Set(target.vPoint.x, target.vPoint.y, floorAt(target.vPoint.x, target.vPoint.y));
        ++m_nCrossCount;
        if (m_nCrossCount < m_nCrossNum) m_CurPos.pSector = m_pRecords[m_nCrossCount].pSector;
    };
    const float length = std::sqrt(dx * dx + dy * dy);
    // Two equal points give no direction and would divide by zero below, so the record counts as
    // reached at once.
    if (length == 0.0f) {
        arrive();
        return m_CurPos;
    }
    // For a segment from (0, 0) to (10, 0) and a step of 4, the first call gives x = 4. The second
    // reaches 8, where the 2 left are within a step, so arrive sets x to 10; what remains of the
    // step is not carried over.
    const float nx = m_CurPos.vPos.x + step * dx / length, ny = m_CurPos.vPos.y + step * dy / length;
    m_CurPos.vPos.Set(nx, ny, floorAt(nx, ny));
    // Arrival as the route lays it out (the step covers what is left of the segment), and also when the game moved
    // the sprite off its segment: within a step of the target, or past it along the segment.
    const float walked = Dist2D(from.x, from.y, nx, ny);
    // Projection on the segment: a sprite pushed to (12, 5) on that segment has 12 along it, past
    // its length of 10, and so arrives though it is more than a step away.
    const float along = ((nx - from.x) * dx + (ny - from.y) * dy) / length;
    if (step >= std::fabs(length - walked) || Dist2D(nx, ny, target.vPoint.x, target.vPoint.y) <= step ||
        along >= length)
        arrive();
    return m_CurPos;
}

void CSprite_route::CheckRouteResult() {
    // When the first record merely repeats the start, it is skipped: the sprite takes the sector
    // of record 1 and heads there, instead of spending a call on a segment without length. Routes
    // of fewer than three records stay as they are.
    if (m_pRecords && m_nCrossNum >= 3 && m_pRecords[0].vPoint.x == m_StartPos.vPos.x &&
        m_pRecords[0].vPoint.y == m_StartPos.vPos.y) {
        m_StartPos.pSector = m_pRecords[1].pSector;
        m_CurPos = m_StartPos;
        m_nCrossCount = 1;
    }
}
