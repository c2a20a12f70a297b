// Sprite positions and the route object: bookkeeping, angles, and stepping along a route.
#include <gtest/gtest.h>

#include <cmath>

#include "route_fixture.h"
#include "spew_capture.h"

namespace {

// The height is the sector's plane at x and y: fC + fA * x + fB * y = 2 + 0.5 * 4 + 0.25 * 8 = 6.
// A position is valid as soon as it has a sector, while transit also needs SECTOR_WALK set and
// SECTOR_BLOCKED clear.
TEST(SpritePos, TestsAndHeight) {
    sector_s s{};
    s.nFlags = SECTOR_WALK;
    s.fC = 2, s.fA = 0.5f, s.fB = 0.25f;
    CSpritePos p;
    EXPECT_EQ(p.IsValidPos(), 0);
    EXPECT_EQ(p.CanTransit(), 0);
    p.vPos.Set(4, 8, 99);
    p.SetZPos();
    EXPECT_EQ(p.vPos.z, 99.0f);  // no sector: unchanged
    p.pSector = &s;
    EXPECT_EQ(p.CanTransit(), 1);
    p.SetZPos();
    EXPECT_EQ(p.vPos.z, 2 + 2 + 2);
    s.nFlags = SECTOR_WALK | SECTOR_BLOCKED;
    EXPECT_EQ(p.CanTransit(), 0);
    s.nFlags = 0;
    EXPECT_EQ(p.CanTransit(), 0);
    EXPECT_EQ(p.IsValidPos(), 1);
    CSpritePos q = p;
    EXPECT_EQ(q == p, 1);
    q.vPos.z += 1;
    EXPECT_EQ(q == p, 0);
}

TEST(SpriteRoute, LifecycleAndBookkeeping) {
    CSprite_route r;
    EXPECT_FALSE(r.m_bInit);
    EXPECT_EQ(r.GetSpriteRotateStepAngle(), 0.2617994f);
    r.set_spriteangle(1.0f);
    r.SetNavAbility(NAVABILITY_RESTRICTED);
    EXPECT_TRUE(r.Init(12.0f));
    EXPECT_EQ(r.m_fRadius, 12.0f);
    EXPECT_EQ(r.m_fMaxLength, 3000.0f);
    EXPECT_EQ(r.GetNavType(), NAV_NONE);
    EXPECT_EQ(r.m_nGoalNode, -1);
    EXPECT_EQ(r.m_bLastMovePending, 1);
    EXPECT_EQ(r.get_spriteangle(), 1.0f);  // angles and ability stay
    EXPECT_EQ(r.GetNavAbility(), NAVABILITY_RESTRICTED);
    // The route takes over this array and releases it in Init or End, so it must come from new[]
    // and must not be deleted here.
    r.m_pRecords = new RouteNode[3]();
    r.m_nCrossNum = 3;
    CSprite_route copy = r;  // the copy has its own records
    EXPECT_NE(copy.m_pRecords, r.m_pRecords);
    EXPECT_TRUE(r.Init(5.0f));  // releases the held records
    EXPECT_EQ(r.m_pRecords, nullptr);
    r.End();
    EXPECT_EQ(r.m_fMaxLength, 0.0f);
    EXPECT_FALSE(r.m_bInit);
    r.End();
    // Self-assignment must not release the records before copying them; the calls that follow
    // would then work on freed memory.
    copy = copy;
    EXPECT_EQ(copy.InitRouteResult(), 1);
    EXPECT_EQ(copy.m_pRecords, nullptr);

    struct Nav {
        Navigation_t nav;
        int interruptable;
    };
    for (Nav n : {Nav{NAV_NONE, 1}, Nav{NAV_GROUND, 1}, Nav{NAV_FLY, 1}, Nav{NAV_UNINTERRUPTIBLE_1, 0},
                  Nav{NAV_UNINTERRUPTIBLE_3, 0}}) {
        r.SetNavType(n.nav);
        EXPECT_EQ(r.IsInterruptable(), n.interruptable) << n.nav;
    }
}

TEST(SpriteRoute, DistancesAndTruncation) {
    CSprite_route r;
    r.Init(12);
    CSpritePos from, to;
    from.vPos.Set(10.7f, -3.2f, 5.9f);
    to.vPos.Set(-0.5f, 7.99f, -2.5f);
    // Coordinates lose their fraction toward zero, not downward: -3.2 becomes -3 and -0.5 becomes
    // 0. The current position starts out as the truncated start.
    r.InitSrcDestPos(from, to);
    EXPECT_EQ(r.m_StartPos.vPos.x, 10.0f);
    EXPECT_EQ(r.m_StartPos.vPos.y, -3.0f);
    EXPECT_EQ(r.m_StartPos.vPos.z, 5.0f);
    EXPECT_EQ(r.m_CurPos.vPos.x, 10.0f);
    EXPECT_EQ(r.m_EndPos.vPos.x, 0.0f);
    EXPECT_EQ(r.m_EndPos.vPos.y, 7.0f);
    EXPECT_EQ(r.m_EndPos.vPos.z, -2.0f);

    struct Near {
        float ex;
        int tooNear;
    };
    for (Near n : {Near{2.0f, 1}, Near{2.01f, 0}, Near{0.0f, 1}}) {
        r.set_spritestartpos(0, 0, 0, nullptr);
        r.set_spriteendpos(n.ex, 0, 0, nullptr);
        EXPECT_EQ(r.IsTooNear(), n.tooNear) << n.ex;
    }
    r.set_spriteendpos(3000, 0, 0, nullptr);
    EXPECT_EQ(r.IsTooFar(), 1);
    r.set_spriteendpos(2999, 0, 0, nullptr);
    EXPECT_EQ(r.IsTooFar(), 0);

    r.set_spritecurrentpos(0, 0, 0, nullptr);
    r.set_spriteendpos(9, 0, 0, nullptr);
    EXPECT_EQ(r.get_disofdest(), 9.0f);
    // The product of the arguments is held against the 9 units left, and 10 reaches them. The
    // answer 1 is given once; the repeat returns 0 until InitRouteResult arms it again. Below, 3 *
    // 3 = 9 shows that an exact match counts.
    EXPECT_EQ(r.IsLastMove(10, 1), 1);
    EXPECT_EQ(r.IsLastMove(10, 1), 0);
    r.InitRouteResult();
    EXPECT_EQ(r.IsLastMove(3, 2), 0);  // 6 < 9
    EXPECT_EQ(r.IsLastMove(3, 3), 1);

    CSpewCapture spew;
    r.set_spritevspeed(2000.0f);
    EXPECT_TRUE(spew.Reports().empty());
    r.set_spritevspeed(2000.5f);
    EXPECT_EQ(r.get_spritevspeed(), 2000.5f);
    ASSERT_EQ(spew.Texts(SPEW_LOG).size(), 1u);
    EXPECT_EQ(spew.Texts(SPEW_LOG)[0], " vspeed > 2000.0f...");
}

// Setting an angle of zero or less adds a full turn, so a destination of 0 is stored as 6.2831855,
// while change_spriteangle just adds. Turning from 1.25 by 0.25 reaches 2.0 after three more
// calls, and the other seven must hold it there without overshooting.
TEST(SpriteRoute, AnglesAndTurning) {
    CSprite_route r;
    r.set_spriteangle(-1.0f);
    EXPECT_FLOAT_EQ(r.get_spriteangle(), 6.2831855f - 1.0f);
    r.change_spriteangle(10.0f);  // not wrapped
    EXPECT_FLOAT_EQ(r.get_spriteangle(), 15.2831855f);
    r.Set_SpriteDestAngle(0.0f);
    EXPECT_FLOAT_EQ(r.GetSpriteDestAngle(), 6.2831855f);
    r.set_spriteangle(1.0f);
    r.Set_SpriteDestAngle(2.0f);
    r.SetSpriteRotateStepAngle(0.25f);
    r.SpriteRotateangleLogic();
    EXPECT_FLOAT_EQ(r.get_spriteangle(), 1.25f);
    for (int i = 0; i < 10; ++i) r.SpriteRotateangleLogic();
    EXPECT_FLOAT_EQ(r.get_spriteangle(), 2.0f);
}

// A hand-made route over two flat sectors of different heights.
struct Walk {
    sector_s a{}, b{};
    CSprite_route r;
    Walk(const std::vector<Vector>& points) {
        a.fC = 1, b.fC = 2;
        // Init comes before the records are attached, because it releases whatever the route
        // holds. The records point at a and b, so a Walk has to stay where it was built.
        r.Init(12);
        r.m_pRecords = new RouteNode[points.size()]();
        r.m_nCrossNum = int(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            r.m_pRecords[i].vPoint = points[i];
            r.m_pRecords[i].pSector = i == 0 ? &a : &b;
        }
        r.set_spritestartpos(0, 0, 0, &a);
        r.set_spritecurrentpos(0, 0, 0, &a);
    }
};

TEST(SpriteRoute, SteppingLandsExactlyOnEachPoint) {
    Walk w({Vector(10, 0, 0), Vector(10, 7, 0), Vector(3.5f, 7, 0)});
    CSprite_route& r = w.r;
    std::vector<Vector> landed;
    int steps = 0;
    // The step limit turns a route that never finishes into a failed test instead of a hang.
    while (r.IsSpriteMoving() && steps < 100) {
        const int before = r.get_spritecrosscount();
        const CSpritePos p = r.getcrosspos(3.0f, 1);
        ++steps;
        if (r.get_spritecrosscount() != before) landed.push_back(p.vPos);
    }
    ASSERT_EQ(landed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(landed[i].x, r.m_pRecords[i].vPoint.x) << i;
        EXPECT_EQ(landed[i].y, r.m_pRecords[i].vPoint.y) << i;
    }
    EXPECT_EQ(landed[0].z, 1.0f);  // the floor of the record's sector
    EXPECT_EQ(landed[2].z, 2.0f);
    // At 3 a step, the segments of 10, 7 and 6.5 units are expected to take 3, 2 and 2 calls, the
    // number of whole steps in each. The short remainder does not cost a call of its own.
    EXPECT_EQ(steps, 3 + 2 + 2);  // a step that covers what is left arrives
    EXPECT_EQ(r.IsSpriteMoving(), 0);
    const CSpritePos done = r.getcrosspos(3.0f, 1);  // nothing moves any more
    EXPECT_EQ(done.vPos.x, 3.5f);

    // The facing along each axis.
    struct Dir {
        float x, y, angle;
    };
    for (Dir d : {Dir{0, 5, 1.5707964f}, Dir{0, -5, 4.712389f}, Dir{-5, 0, 3.1415927f}, Dir{5, 0, 6.2831855f}}) {
        Walk one({Vector(d.x, d.y, 0)});
        one.r.getcrosspos(1.0f, 1);
        EXPECT_FLOAT_EQ(one.r.GetSpriteDestAngle(), d.angle) << d.x << "," << d.y;
    }
    // A step longer than what is left lands on the point; a zero-length segment jumps to it.
    Walk big({Vector(4, 3, 0), Vector(4, 3, 0)});
    big.r.set_spritevspeed(100.0f);
    const CSpritePos p = big.r.getcrosspos(0);
    EXPECT_EQ(p.vPos.x, 4.0f);
    EXPECT_EQ(big.r.get_spritecrosscount(), 1);
    // Record 0 names sector a, yet on arrival the position already carries b, the sector of the
    // next record. The height at a landing still comes from the reached record's own sector, as
    // landed[0].z shows above.
    EXPECT_EQ(p.pSector, &big.b);
    big.r.getcrosspos(0);
    EXPECT_EQ(big.r.get_spritecrosscount(), 2);
}

TEST(SpriteRoute, ASpriteMovedOffItsSegmentStillArrives) {
    Walk w({Vector(100, 0, 0)});
    w.r.set_spritecurrentpos(50, 200, 0, &w.a);  // the game put the sprite far beside the segment
    int steps = 0;
    while (w.r.IsSpriteMoving() && steps < 1000) {
        w.r.getcrosspos(5.0f, 0);
        ++steps;
    }
    // The sprite starts about 206 units from the point, some 42 straight steps of 5, so 1000
    // leaves ample room and is hit just when the sprite keeps missing its target.
    EXPECT_LT(steps, 1000);
    EXPECT_EQ(w.r.m_CurPos.vPos.x, 100.0f);
    EXPECT_EQ(w.r.m_CurPos.vPos.y, 0.0f);
}

// With three records, a first one lying on the start is passed over, and the start and current
// positions take the sector of the record after it. With two records the count stays at 0 even
// though the first lies on the start.
TEST(SpriteRoute, CheckRouteResultSkipsARecordAtTheStart) {
    Walk w({Vector(0, 0, 0), Vector(5, 0, 0), Vector(9, 0, 0)});
    w.r.CheckRouteResult();
    EXPECT_EQ(w.r.get_spritecrosscount(), 1);
    EXPECT_EQ(w.r.m_StartPos.pSector, &w.b);
    EXPECT_EQ(w.r.m_CurPos.pSector, &w.b);
    Walk two({Vector(0, 0, 0), Vector(5, 0, 0)});
    two.r.CheckRouteResult();
    EXPECT_EQ(two.r.get_spritecrosscount(), 0);
}

}  // namespace
