// The walk map's records: sectors (convex floor polygons), their lines (edges) and the flag and kind enumerations
// shared by the map, the positions and the route searches.
//
// Coordinates are map units; x and y span the floor, z is height. -1 means "no sector, line or vertex" everywhere.
// Plain records: every pointer points into the arrays of the map that owns the record.
#pragma once

#include <cstdint>

#include "mathlib/vector.h"

// Bits of sector_s::nFlags. The values are fixed: the game passes and stores them.
enum SECTOR_TYPE : int {
    SECTOR_WALK = 0x1,           // can be stood on and crossed (every type-2 sector of a built or loaded map)
    SECTOR_ENDPOINT_ONLY = 0x2,  // a searched route may start or end here, not pass through
    SECTOR_USER1 = 0x4,          // stored and returned only
    SECTOR_USER2 = 0x8,          // stored and returned only
    SECTOR_NEED_ABILITY = 0x10,  // entered only with NAVABILITY_RESTRICTED
    SECTOR_BLOCKED = 0x100,      // never entered
};

// Neighbour directions of a cell.
enum CELLDIR : int {
    CELLDIR_WEST = 1,   // column - 1
    CELLDIR_EAST = 4,   // column + 1
    CELLDIR_NORTH = 6,  // row + 1
    CELLDIR_SOUTH = 7,  // row - 1
    CELLDIR_ALL = 8,    // west, east, north, south in this order
};

// The kind of a route. 1 and 3 are only stored (they make a route uninterruptible); the searches take 0 and 2.
enum Navigation_t : int {
    NAV_NONE = -1,
    NAV_GROUND = 0,
    NAV_UNINTERRUPTIBLE_1 = 1,
    NAV_FLY = 2,
    NAV_UNINTERRUPTIBLE_3 = 3,
};

// Abilities of a route: NAVABILITY_RESTRICTED admits sectors flagged SECTOR_NEED_ABILITY.
enum NavAbility_t : int {
    NAVABILITY_NONE = 0,
    NAVABILITY_RESTRICTED = 0x2,
};

// Sector kinds (sector_s::nType) as the map editor writes them.
enum : int {
    SECTORKIND_IGNORED = 0,  // set by the conversion for a degenerate sector
    SECTORKIND_SOLID = 1,    // takes part in the geometry checks, never walkable by itself
    SECTORKIND_WALK = 2,     // walkable floor
};

struct sector_s;

// One edge of one sector. A wall shared by two sectors exists twice, once in each, running the other way.
struct line_s {
    Vector* pV1;             // start vertex
    Vector* pV2;             // end vertex
    float fDx, fDy;          // end - start
    sector_s* pSector;       // the owner
    sector_s* pOtherSector;  // the sector on the other side, nullptr for a wall
    line_s* pPartner;        // the other sector's copy of this edge, nullptr for a wall
    int nV1, nV2;            // vertex indices (conversion only)
    uint8_t bShared;         // a partner was found (conversion only)
};

// A convex floor polygon. Its lines are contiguous from pFirstLine and form a counter-clockwise chain.
struct sector_s {
    line_s* pFirstLine;
    float fC, fA, fB;            // floor height at (x, y) = fC + fA·x + fB·y
    int nLines;
    float fCenterX, fCenterY;    // mean of the lines' start vertices
    float fCenterZ;              // kept in the file, not used
    float fMinX, fMinY, fMaxX, fMaxY;
    int nIndex;                  // own index in the sector array
    int nNumber;                 // index + 1 (conversion only)
    int nPickStamp;              // last screen pick that examined this sector
    int nType;                   // SECTORKIND_*; other values are carried and ignored
    int nFlags;                  // SECTOR_TYPE bits
    uint8_t bNotConvex, bInclined, bFlat, bWallError;  // conversion check results (bInclined is also in the file)
    uint8_t bHeightError, bIsland;

    // The floor height at (x, y).
    float FloorAt(float x, float y) const { return fA * x + fB * y + fC; }
};
