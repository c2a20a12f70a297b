// CSprite_route: the route and movement state of one sprite: its current, start and end positions, the planned route
// as a list of records, its facing with a turn rate, its speed, its route kind and abilities, and the stepping that
// moves it along the route frame by frame.
//
// Not thread-safe. The ground, fly and big-sector searches share library-wide storage: one search at a time in the
// process. Angles are radians kept in (0, 2π].
#pragma once

#include <cstdint>

#include "route/sector.h"

struct BigSectorLineInfo_t;
#include "route/spritepos.h"
#include "route/wendrake_api.h"

// One route record; the same record serves as a node of the ground search.
struct RouteNode {
    float fG, fH;                           // cost so far and estimate to the goal (search only)
    RouteNode *pParent, *pPrev, *pNext;     // search tree and open list (search only)
    int nDepth;                             // records from the start record to this one, the start counting 1
    int nExitLine;                          // index within pSector of the line the route leaves by; -1 for the last
    int nEntryLine;                         // index within pSector of the line the route entered by; -1 for the start
    sector_s* pSector;
    Vector vPoint;                          // the crossing point on the exit line, or the goal for the last record
    uint8_t bGoal;                          // search only
    int nNode;                              // index in the search pool (search only)
};

class WENDRAKE_API CSprite_route {
public:
    CSpritePos m_CurPos, m_StartPos, m_EndPos;
    RouteNode* m_pRecords;  // m_nCrossNum records owned by this object, nullptr when there are none
    int m_nGoalNode;
    int m_nLastRecord;
    float m_fAngle;
    float m_fRadius;
    bool m_bInit;
    int m_bLastMovePending;
    float m_fDestAngle;
    float m_fVSpeed;
    Navigation_t m_nNavType;
    int m_bDirectGroundCross;
    int m_nCrossNum;
    int m_nCrossCount;
    float m_fRotateStep;
    NavAbility_t m_nNavAbility;
    float m_fMaxLength;

    // Positions, angles and ability zeroed, not initialised, turn step 15 degrees.
    CSprite_route();
    // Copies every field; the copy holds its own copy of the records.
    CSprite_route(const CSprite_route& other);
    CSprite_route& operator=(const CSprite_route& other);
    ~CSprite_route();  // End

    // Releases held records, sets the radius, an empty route of kind NAV_NONE, length limit 3000. Returns true.
    bool Init(float radius);
    // Releases the records; not initialised, kind NAV_NONE, length limit 0.
    void End();
    // Releases the records, counts 0, not direct, last move pending. Returns 1.
    int InitRouteResult();
    // Start and current = from, end = to, each coordinate truncated toward zero.
    void InitSrcDestPos(CSpritePos& from, CSpritePos& to);
    void set_spritestartpos(float x, float y, float z, sector_s* sector);
    void set_spriteendpos(float x, float y, float z, sector_s* sector);
    void set_spritecurrentpos(float x, float y, float z, sector_s* sector);
    int get_spritecrossnum();
    int get_spritecrosscount();
    // 1 while records remain to be walked.
    int IsSpriteMoving();
    // 1 when the sprite walks toward the last record.
    int IsLastCrossCount();
    // 1 when start and end are at most 2 units apart (x and y).
    int IsTooNear();
    // 1 when start and end are at least the length limit apart (x and y).
    int IsTooFar();
    // The x-y distance from the current position to the end.
    float get_disofdest();
    // Once per planned route: 1 when a·b reaches the x-y distance from the current position to the end.
    int IsLastMove(float a, float b);
    // Stores v; above 2000 a line " vspeed > 2000.0f..." goes to the library log first.
    void set_spritevspeed(float v);
    float get_spritevspeed();
    void set_spriteangle(float a);  // wrapped into (0, 2π]
    float get_spriteangle();
    void change_spriteangle(float d);  // not wrapped
    void Set_SpriteDestAngle(float a);  // wrapped into (0, 2π]
    float GetSpriteDestAngle();
    void SetSpriteRotateStepAngle(float step);
    float GetSpriteRotateStepAngle();
    // Turns the facing toward the destination angle by at most the turn step.
    void SpriteRotateangleLogic();
    Navigation_t GetNavType();
    void SetNavType(Navigation_t type);
    // 0 for NAV_UNINTERRUPTIBLE_1 and NAV_UNINTERRUPTIBLE_3, else 1.
    int IsInterruptable();
    NavAbility_t GetNavAbility();
    void SetNavAbility(NavAbility_t ability);
    int IsDirectGroundCross();
    // One movement step of length step toward the current record (turn: also aim the destination angle along the
    // segment). Returns the new current position; nothing moves once the route is walked.
    CSpritePos getcrosspos(float step, int turn);
    CSpritePos getcrosspos(int turn);  // step = the speed
    // With 3 or more records and the first at the start's x and y, the first record is skipped.
    void CheckRouteResult();

    // --- ground routes -------------------------------------------------------------------------------------------
    // Plans a walk from m_StartPos to m_EndPos over the walkable sectors (the caller sets both positions, the length
    // limit and the ability): the straight line cut at every sector boundary when it is clear, otherwise a searched
    // chain of sectors pulled tight through their shared lines, keeping m_fRadius from blocking corners. 1 with the
    // route in m_pRecords, 0 with an empty route (also when either position has no sector).
    int BuildGroundRoute();
    // 1 when the straight line from start to end is blocked; 0 when it can be walked, or when a position has no
    // sector, or both are in one sector.
    int TestLineCrossBlocked();
    // The straight route; 1 on success.
    int BuildDirectGroundRoute();
    // Turns the goal node of a finished search (m_nGoalNode) into the record array.
    void GetInDirectGroundRouteResult();
    // Places the crossing points of a searched route.
    void route2step();
    // Start and end at the given x and y on the floors (fC) of sectors[fromIndex] and sectors[toIndex], then
    // BuildGroundRoute.
    void test_search_route(Vector& from, Vector& to, int fromIndex, int toIndex, sector_s* sectors);

    // --- fly routes and entry points ---------------------------------------------------------------------------------
    // Plans one move from `from` to `to`: NAV_GROUND walks (b is the length limit, a unused); NAV_FLY flies from
    // `from` at angle a (radians) for distance b over walkable sectors, stopping at the first boundary it cannot
    // cross, and writes the point reached (with its floor height and sector) into `to`. 0 when either position has
    // no sector, for other kinds, or when no route is found (`to` unchanged).
    int search_route(CSpritePos& from, CSpritePos& to, Navigation_t nav, float a, float b);
    // The straight flight from m_StartPos; 1 with the records, 0 on failure.
    int BuildFlyRoute(float angle, float distance);
    // search_route for long distances: beyond 6000 units a ground route is planned in legs between waypoints on the
    // straight line (every multiple of 6000 along x and y, each moved onto a standing cell of the map), joined into
    // one route. 0 when any leg fails or the positions' map is not known.
    int search_route2(CSpritePos& from, CSpritePos& to, Navigation_t nav, float a, float b);

    // --- big-sector routes --------------------------------------------------------------------------------------------
    // 1 when a ground route between the positions needs the big-sector lines: more than 1000 units apart (x-y) in
    // different big sectors (the caller passes their indices).
    int CheckNeedBigGroundRoute(CSpritePos& from, CSpritePos& to, Navigation_t nav, BigSectorLineInfo_t* lines,
                                int lineCount, int fromIndex, int toIndex);
    // A ground route in legs from one big-sector line crossing to the next along the straight line; 1 with the whole
    // route in this object, 0 when a leg fails, a crossing has no sample before it, or the route exceeds 999 records.
    int BuildBigGroundRoute(CSpritePos& from, CSpritePos& to, BigSectorLineInfo_t* lines, int lineCount,
                            float maxLength);

private:
    friend struct CSpriteRouteTestAccess;  // the route tests reach the private steps through it
    void GetTurn_result(line_s* line, Vector& point, float radius);
    bool IsShareSectorNoTransit(line_s* line, bool atStart);
    bool CanEnterInSearch(sector_s* sector);
    int FailGroundRoute();
    int SearchSectors();
    bool CanCrossSector(sector_s* sector);
    void ReleaseRecords();
    void CopyFrom(const CSprite_route& other);
};
