// CSpritePos: a point on the walk map together with the sector it stands in; valid when its sector is set.
#pragma once

#include "mathlib/vector.h"
#include "route/sector.h"
#include "route/wendrake_api.h"

class WENDRAKE_API CSpritePos {
public:
    Vector vPos;
    sector_s* pSector;

    CSpritePos() : vPos(0.0f, 0.0f, 0.0f), pSector(nullptr) {}  // (0, 0, 0), no sector
    CSpritePos(const CSpritePos&) = default;
    CSpritePos& operator=(const CSpritePos&) = default;

    // 1 when x, y and z are equal and the sectors are the same.
    int operator==(const CSpritePos& other) const;
    // 1 when the sector is set.
    int IsValidPos() const;
    // 1 when the sector is set, not SECTOR_BLOCKED and has SECTOR_WALK.
    int CanTransit() const;
    // z = the floor height of the sector at (x, y) when CanTransit; otherwise z is unchanged.
    void SetZPos();
};
