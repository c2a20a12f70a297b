// Rectangles: inclusive edges between IRects, exclusive ones in RECT conversions, union, intersection, containment.
#include "engine/irect.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

// Found by argument lookup (IRect is in the global namespace), for the failure messages.
std::ostream& operator<<(std::ostream& out, const IRect& r) {
    // Prints the corner and then the size, in the order of the four-int constructor, not the right
    // and bottom edges.
    return out << "(" << r.X() << ", " << r.Y() << ", " << r.CX() << ", " << r.CY() << ")";
}

namespace {

TEST(IRect, ConstructionAndFields) {
    EXPECT_EQ(IRect(), IRect(0, 0, 0, 0));
    EXPECT_EQ(IRect(IPoint(3, 4)), IRect(3, 4, 0, 0));
    EXPECT_EQ(IRect(5, 6), IRect(0, 0, 5, 6));
    const IRect r(1, 2, 30, 40);
    EXPECT_EQ(r.GetClass(), &IRect::classIRect);
    EXPECT_TRUE(r.IsKindOf(&IPoint::classIPoint));
    EXPECT_STREQ(IRect::classIRect.m_pName, "IRect");
    EXPECT_EQ(IRect::classIRect.m_pBaseClass, &IPoint::classIPoint);
    // Three names for one width, 3 * 30 = 90; the next line does the same for the height, 3 * 40 =
    // 120.
    EXPECT_EQ(r.CX() + r.GetCX() + r.GetW(), 90);
    EXPECT_EQ(r.CY() + r.GetCY() + r.GetH(), 120);

    IRect s;
    s.SetCX(3);
    s.SetH(4);
    EXPECT_EQ(s, IRect(0, 0, 3, 4));
    s.SetW(7);
    s.SetCY(8);
    EXPECT_EQ(&s.Set(9, 8, 7, 6), &s);
    EXPECT_EQ(s, IRect(9, 8, 7, 6));
    s = IPoint(1, 1);  // the corner only
    EXPECT_EQ(s, IRect(1, 1, 7, 6));
    s += IPoint(2, 3);
    EXPECT_EQ(s, IRect(3, 4, 7, 6));
    s -= IPoint(3, 4);
    EXPECT_EQ(s, IRect(0, 0, 7, 6));
    s.Assign(r);
    EXPECT_EQ(s, r);
    EXPECT_NE(s, IRect(1, 2, 30, 41));

    EXPECT_TRUE(IRect(1, 2, 3, 4) >= IRect(1, 2, 3, 4));
    EXPECT_TRUE(IRect(2, 2, 3, 4) >= IRect(1, 2, 3, 4));
    // Every coordinate has to pass: x 2 >= 1 holds, but y 2 >= 3 does not. A false >= therefore
    // does not mean that the left side is smaller.
    EXPECT_FALSE(IRect(2, 2, 3, 4) >= IRect(1, 3, 3, 4));
    EXPECT_TRUE(IRect(1, 2, 3, 4) <= IRect(1, 5, 3, 4));
    EXPECT_FALSE(IRect(1, 2, 3, 4) <= IRect(0, 5, 3, 4));
}

TEST(IRect, RectConversionUsesExclusiveEdges) {
    const RECT rect = {0, 0, 10, 10};
    const IRect r(rect);
    EXPECT_EQ(r, IRect(0, 0, 10, 10));
    // right is x + width, 0 + 10, one past the last column 9 that the IRect itself covers.
    const RECT back = r;
    EXPECT_EQ(back.left, 0);
    EXPECT_EQ(back.right, 10);
    EXPECT_EQ(back.bottom, 10);
    EXPECT_TRUE(r == rect);
    EXPECT_FALSE(r != rect);
    EXPECT_TRUE(IRect(0, 0, 10, 9) != rect);
    IRect s;
    // The size is the difference of the edges: 8 - 5 = 3 and 10 - 6 = 4.
    s = RECT{5, 6, 8, 10};
    EXPECT_EQ(s, IRect(5, 6, 3, 4));

    EXPECT_EQ(IRect(0, 0, 10, 10).IsContain(rect), 0);  // right 10 exceeds the inclusive right 9
    // The RECT's right and bottom are compared as they stand with the inclusive edges. An IRect
    // equal to a RECT therefore does not contain it; it has to be one unit larger each way, so
    // that its last column is 10.
    EXPECT_EQ(IRect(0, 0, 11, 11).IsContain(rect), 1);
    EXPECT_EQ(IRect(0, 0, 11, 11).IsContain(RECT{-1, 0, 5, 5}), 0);
    EXPECT_EQ(IRect(-1, 0, 5, 5).IsContainBy(rect), 0);
    EXPECT_EQ(IRect(0, 0, 10, 10).IsContainBy(rect), 1);  // inclusive edges 9 <= 10
    EXPECT_EQ(IRect(0, 0, 11, 10).IsContainBy(rect), 1);  // 10 <= 10
    // Width 12 puts the inclusive right edge at 11, past the RECT's 10.
    EXPECT_EQ(IRect(0, 0, 12, 10).IsContainBy(rect), 0);
}

TEST(IRect, IntersectionTable) {
    struct Case {
        IRect a, b;
        int intersect, trueIntersect;
        IRect overlap;  // a after Intersect(b); a itself when they do not meet
    };
    // IsIntersect needs one shared column and row; IsTrueIntersect needs an overlap of at least 2
    // in both directions. In the first row the edges 9 and 9 meet in a 1 by 1 overlap, so only the
    // first holds, and the 10 by 1 overlap fails the second on its height alone. In the last row
    // the right edge, INT_MAX - 5 + 100 - 1, does not fit in 32 bits, and the answer must still be
    // no.
    const Case cases[] = {
        {{0, 0, 10, 10}, {9, 9, 5, 5}, 1, 0, {9, 9, 1, 1}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, 0, 0, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {8, 8, 5, 5}, 1, 1, {8, 8, 2, 2}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, 1, 1, {2, 3, 4, 5}},
        {{0, 0, 10, 10}, {-5, 9, 30, 1}, 1, 0, {0, 9, 10, 1}},
        {{0, 0, 10, 10}, {0, 10, 10, 10}, 0, 0, {0, 0, 10, 10}},
        {{5, 5, 1, 1}, {5, 5, 1, 1}, 1, 0, {5, 5, 1, 1}},
        {{INT_MAX - 5, 0, 100, 10}, {INT_MIN, 0, 10, 10}, 0, 0, {INT_MAX - 5, 0, 100, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.IsIntersect(c.b), c.intersect) << c.a << c.b;
        EXPECT_EQ(c.b.IsIntersect(c.a), c.intersect) << c.a << c.b;
        EXPECT_EQ(c.a.IsTrueIntersect(c.b), c.trueIntersect) << c.a << c.b;
        IRect r = c.a;
        EXPECT_EQ(r.Intersect(c.b), c.intersect) << c.a << c.b;
        EXPECT_EQ(r, c.overlap) << c.a << c.b;
        // A recognizable starting value: the two-argument form must leave its target alone when
        // the rectangles do not meet.
        IRect t(1, 1, 1, 1);
        EXPECT_EQ(t.Intersect(c.a, c.b), c.intersect);
        EXPECT_EQ(t, c.intersect ? c.overlap : IRect(1, 1, 1, 1));
    }
}

TEST(IRect, ContainmentAndUnion) {
    const IRect r(0, 0, 10, 10);
    EXPECT_EQ(r.IsContain(9, 9), 1);
    EXPECT_EQ(r.IsContain(10, 9), 0);
    EXPECT_EQ(r.IsContain(0, -1), 0);
    EXPECT_EQ(r.IsContain(IPoint(0, 0)), 1);
    EXPECT_EQ(r.IsContain(IRect(0, 0, 10, 10)), 1);
    EXPECT_EQ(r.IsContain(IRect(5, 5, 5, 5)), 1);
    // The inner right edge is 5 + 6 - 1 = 10, one past the outer 9; with width 5 it is 9 and fits.
    EXPECT_EQ(r.IsContain(IRect(5, 5, 6, 5)), 0);
    EXPECT_EQ(r.IsContain(IRect(-1, 5, 2, 2)), 0);

    // The smallest rectangle around both, including the gap between them: width 20 + 5 = 25,
    // height 5 + 10 = 15.
    const IRect expected(0, 0, 25, 15);
    IRect u = r;
    u |= IRect(20, 5, 5, 10);
    EXPECT_EQ(u, expected);
    u = r;
    u += IRect(20, 5, 5, 10);
    EXPECT_EQ(u, expected);
    u = r;
    // Exclusive edges 25 and 15 describe the same 5 by 10 rectangle as the IRect above, so the
    // union is the same.
    u += RECT{20, 5, 25, 15};
    EXPECT_EQ(u, expected);
    u = IRect(20, 5, 5, 10);
    u |= r;
    EXPECT_EQ(u, expected);
}

// The subtracting forms compute what the library always has (see the header); nothing in the kit relies on them.
TEST(IRect, SubtractingForms) {
    IRect r(4, 6, 10, 10);
    r -= IRect(2, 3, 5, 5);
    EXPECT_EQ(r, IRect(2, 2, 1, 0));  // y = min(new x, other.y)
    // No common point, so the left side keeps its value.
    IRect apart(0, 0, 5, 5);
    apart -= IRect(50, 50, 5, 5);
    EXPECT_EQ(apart, IRect(0, 0, 5, 5));

    IRect s(5, 5, 20, 20);
    s -= RECT{6, 7, 10, 10};
    EXPECT_EQ(s, IRect(5, 5, 0, -1));
    // The RECT overlaps t but starts at 0, left of and above t's corner at 5; overlap alone does
    // not make this form change t.
    IRect t(5, 5, 20, 20);
    t -= RECT{0, 0, 10, 10};  // not inside
    EXPECT_EQ(t, IRect(5, 5, 20, 20));
}

}  // namespace
