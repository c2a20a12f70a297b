// Points: arithmetic, range tests, GetAngle against atan2 and MoveForAngle, the refused division by zero.
#include "engine/ipoint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/module.h"
#include "test_files.h"

namespace {

// Checks point arithmetic, range tests and angles against values worked out by hand, with
// std::atan2 as the reference for a sweep of directions. Each test builds its own points, but the
// division test runs in a child process and the parent then reads that child's log file. The angle
// tests build on each other: GetAngle is pinned down first, and its result then steers
// MoveForAngle, so a change of sign or axis in one has to be matched in the other.
TEST(IPoint, ValuesAndArithmetic) {
    IPoint p;
    EXPECT_EQ(p, IPoint(0, 0));
    EXPECT_EQ(p.GetClass(), &IPoint::classIPoint);
    EXPECT_TRUE(p.IsKindOf(&IBaseObj::classIBaseObj));
    EXPECT_STREQ(IPoint::classIPoint.m_pName, "IPoint");

    IPoint a(7, -3);
    IPoint b(a);
    EXPECT_EQ(b.X(), 7);
    EXPECT_EQ(b.GetY(), -3);
    // Writes through the returned reference. Only the copy b changes; a keeps (7, -3) for the sums
    // further down.
    b.RefX() = 9;
    b.SetY(4);
    EXPECT_EQ(b, IPoint(9, 4));
    EXPECT_NE(a, b);
    EXPECT_EQ(&b.Set(1, 2), &b);
    EXPECT_EQ(b, IPoint(1, 2));

    EXPECT_EQ(a + IPoint(1, 1), IPoint(8, -2));
    EXPECT_EQ(a - IPoint(10, 10), IPoint(-3, -13));
    a += IPoint(3, 3);
    EXPECT_EQ(a, IPoint(10, 0));
    a -= IPoint(5, 5);
    EXPECT_EQ(a, IPoint(5, -5));
    a *= IPoint(3, 2);
    EXPECT_EQ(a, IPoint(15, -10));
    a /= IPoint(2, 3);  // truncation toward zero
    EXPECT_EQ(a, IPoint(7, -3));
    // 7 / -2 is -3.5 and -3 / 2 is -1.5. Dropping the fraction gives -3 and -1, where rounding
    // down would give -4 and -2.
    a /= IPoint(-2, 2);
    EXPECT_EQ(a, IPoint(-3, -1));
    p = a;
    EXPECT_EQ(p, IPoint(-3, -1));

    // 32-bit wrap instead of undefined overflow.
    EXPECT_EQ(IPoint(INT_MAX, INT_MIN) + IPoint(1, -1), IPoint(INT_MIN, INT_MAX));
}

// The refusal is a warning in the Engine library's own log; the divisions run in a fresh process whose exit writes
// every queued line before the parent reads the file.
TEST(IPoint, DivisionByZeroIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child would not reach the parent, so each step has its own
    // exit code. A zero divisor refuses only its own axis: in the first division x stays 12 while
    // y becomes 12 / 4 = 3.
    EXPECT_EXIT(
        {
            IPoint p(12, 12);
            p /= IPoint(0, 4);
            if (p != IPoint(12, 3)) std::exit(1);
            p /= IPoint(0, 0);
            if (p != IPoint(12, 3)) std::exit(2);
            IPoint q(INT_MIN, 5);
            q /= IPoint(-1, 1);  // would trap as a 32-bit division
            if (q != IPoint(INT_MIN, 5)) std::exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = ReadBytes(plat::ExecutableDirectory() + "Log/engine.log");
    size_t count = 0;
    const std::string line = "[Warning] IPoint::operator/=: division by zero refused";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    // One line for each refusing call, not for each axis: (0, 4) and (0, 0) log one each, and the
    // INT_MIN / -1 case logs none.
    EXPECT_EQ(count, 2u) << text;
}

TEST(IPoint, RangeTests) {
    struct Case {
        IPoint difference;
        int closeTo3, maxRange3, minRange3, range10And3;
    };
    // The larger of the two axis distances decides, not the straight-line length: (10, 10) still
    // counts as within 10. IsCloseTo needs less than 3, IsMaxRange at most 3, IsMinRange more than
    // 3, and IsRange more than 3 but at most 10.
    const Case cases[] = {
        {{2, -2}, 1, 1, 0, 0}, {{3, 0}, 0, 1, 0, 0},   {{4, 0}, 0, 0, 1, 1},
        {{0, -4}, 0, 0, 1, 1}, {{10, 10}, 0, 0, 1, 1}, {{11, 0}, 0, 0, 1, 0},
        {{0, 0}, 1, 1, 0, 0},  {{-3, 3}, 0, 1, 0, 0},  {{INT_MAX, 0}, 0, 0, 1, 0},
    };
    // A base away from the origin shows that only the difference counts. Its negative x also keeps
    // -100 + INT_MAX within 32 bits.
    const IPoint b(-100, 50);
    for (const Case& c : cases) {
        const IPoint a = b + c.difference;
        EXPECT_EQ(a.IsCloseTo(b, 3), c.closeTo3) << c.difference.X() << "," << c.difference.Y();
        EXPECT_EQ(IsMaxRange(a, b, 3), c.maxRange3) << c.difference.X() << "," << c.difference.Y();
        EXPECT_EQ(IsMinRange(a, b, 3), c.minRange3) << c.difference.X() << "," << c.difference.Y();
        EXPECT_EQ(IsRange(a, b, 10, 3), c.range10And3) << c.difference.X() << "," << c.difference.Y();
        EXPECT_EQ(IsRange(b, a, 10, 3), c.range10And3);
    }
}

TEST(IPoint, GetAngleAgreesWithAtan2) {
    const float halfPi = 1.57079632679f;
    const float pi = 3.14159265359f;
    EXPECT_EQ(GetAngle(IPoint(5, 0), IPoint(0, 0)), halfPi);
    EXPECT_EQ(GetAngle(IPoint(0, 5), IPoint(0, 0)), 0.0f);
    EXPECT_EQ(GetAngle(IPoint(0, -5), IPoint(0, 0)), -pi);
    EXPECT_EQ(GetAngle(IPoint(3, 3), IPoint(3, 3)), -pi);
    EXPECT_EQ(GetAngle(IPoint(-5, 0), IPoint(0, 0)), -halfPi);
    for (int dx = -7; dx <= 7; ++dx) {
        for (int dy = -7; dy <= 7; ++dy) {
            // Straight down and equal points are left out because the two functions differ there:
            // GetAngle gives -pi, while atan2 gives pi for (0, -5) and 0 for (0, 0). The exact
            // checks above cover them.
            if (dx == 0 && dy <= 0) continue;
            const IPoint b(40, -20);
            EXPECT_NEAR(GetAngle(b + IPoint(dx, dy), b), std::atan2(double(dx), double(dy)), 1e-6) << dx << "," << dy;
        }
    }
}

TEST(IPoint, MoveForAngleGoesTowardTheOtherPoint) {
    IPoint out;
    MoveForAngle(out, IPoint(0, 0), 0.0f, 10);
    EXPECT_EQ(out, IPoint(0, -10));
    const IPoint a(100, 100);
    const IPoint targets[] = {{100, 200}, {250, 100}, {0, 100}, {130, 60}, {40, 10}};
    for (const IPoint& b : targets) {
        // GetAngle measures a - b and MoveForAngle subtracts its step, so the two signs cancel and
        // the move goes toward b. For b = (100, 200) the difference is (0, -100), the angle is
        // -pi, and y goes from 100 to 200.
        const float angle = GetAngle(a, b);
        const double length = std::hypot(double(b.X() - a.X()), double(b.Y() - a.Y()));
        MoveForAngle(out, a, angle, float(length));
        EXPECT_LE(std::abs(out.X() - b.X()), 1) << b.X() << "," << b.Y();
        EXPECT_LE(std::abs(out.Y() - b.Y()), 1) << b.X() << "," << b.Y();
    }
    // Truncation toward zero: 45 degrees by 10 moves 7 each way, not 8.
    IPoint p(0, 0);
    // The output is also the starting point, so the function has to cope with both arguments being
    // one object.
    MoveForAngle(p, p, GetAngle(IPoint(0, 0), IPoint(1, 1)), 10);
    EXPECT_EQ(p, IPoint(7, 7));
}

}  // namespace
