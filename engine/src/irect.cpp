// Rectangles: RECT conversion, union, intersection and containment with inclusive right and bottom edges.
#include "engine/irect.h"

#include <algorithm>
#include <cstdint>

// A rectangle is stored as a corner and a size, while a RECT holds exclusive right and bottom
// edges, so conversions add or subtract the corner. The overlap and containment tests first turn
// the size into inclusive 64-bit edges and compare those; unions work on exclusive edges instead.
// The same operator can differ by operand: += with a point moves the rectangle, but with a
// rectangle or RECT it grows it to the union.
DEFINE_CLASS_RECORD(IRect, IPoint);

namespace {

// The edges in 64 bits, so that wide rectangles compare exactly.
struct Edges {
    int64_t left, top, right, bottom;  // right and bottom inclusive
};

// Corner 5 with size 10 spans 5 to 14. A size of 0 puts the right edge at left - 1, so such a
// rectangle overlaps nothing.
Edges Inclusive(const IRect& r) {
    return {r.X(), r.Y(), int64_t{r.X()} + r.CX() - 1, int64_t{r.Y()} + r.CY() - 1};
}

// Edges of the overlap; empty when right < left or bottom < top.
Edges Overlap(const IRect& a, const IRect& b) {
    const Edges ea = Inclusive(a), eb = Inclusive(b);
    return {std::max(ea.left, eb.left), std::max(ea.top, eb.top), std::min(ea.right, eb.right),
            std::min(ea.bottom, eb.bottom)};
}

// The union of r and the rectangle with the given corner and exclusive right and bottom.
void Unite(IRect& r, int left, int top, int64_t right, int64_t bottom) {
    // The far edges are worked out before Set overwrites r. An empty rectangle still counts by its
    // corner: (10, 10, 5, 5) united with (0, 0, 0, 0) becomes (0, 0, 15, 15).
    const int64_t newRight = std::max(int64_t{r.X()} + r.CX(), right);
    const int64_t newBottom = std::max(int64_t{r.Y()} + r.CY(), bottom);
    const int x = std::min(r.X(), left);
    const int y = std::min(r.Y(), top);
    r.Set(x, y, static_cast<int>(newRight - x), static_cast<int>(newBottom - y));
}

}  // namespace

// Edges are not put in order: a right edge smaller than the left gives a negative width.
IRect::IRect(const RECT& rect)
    : IPoint(rect.left, rect.top),
      m_CX(static_cast<int>(int64_t{rect.right} - rect.left)),
      m_CY(static_cast<int>(int64_t{rect.bottom} - rect.top)) {}

IRect::~IRect() = default;

IRect::operator tagRECT() const {
    return {m_X, m_Y, static_cast<int>(int64_t{m_X} + m_CX), static_cast<int>(int64_t{m_Y} + m_CY)};
}

IRect& IRect::operator=(const RECT& rect) {
    return *this = IRect(rect);
}

// The sums stay in 64 bits, so an edge that would wrap in the conversion to RECT does not compare
// equal by accident.
bool IRect::operator==(const RECT& rect) const {
    return m_X == rect.left && m_Y == rect.top && int64_t{m_X} + m_CX == rect.right &&
           int64_t{m_Y} + m_CY == rect.bottom;
}

IRect& IRect::Set(int x, int y, int cx, int cy) {
    m_X = x;
    m_Y = y;
    m_CX = cx;
    m_CY = cy;
    return *this;
}

IRect& IRect::operator=(const IRect& other) {
    return Set(other.m_X, other.m_Y, other.m_CX, other.m_CY);
}

// Takes over the corner only; the size stays as it was.
IRect& IRect::operator=(const IPoint& corner) {
    IPoint::operator=(corner);
    return *this;
}

IRect& IRect::operator+=(const IPoint& offset) {
    IPoint::operator+=(offset);
    return *this;
}

IRect& IRect::operator-=(const IPoint& offset) {
    IPoint::operator-=(offset);
    return *this;
}

bool IRect::operator==(const IRect& other) const {
    return m_X == other.m_X && m_Y == other.m_Y && m_CX == other.m_CX && m_CY == other.m_CY;
}

// Holds only if all four fields do, so this is no total order: between (0, 0, 5, 5) and (1, 0, 4,
// 5) neither >= nor <= is true.
bool IRect::operator>=(const IRect& other) const {
    return m_X >= other.m_X && m_Y >= other.m_Y && m_CX >= other.m_CX && m_CY >= other.m_CY;
}

bool IRect::operator<=(const IRect& other) const {
    return m_X <= other.m_X && m_Y <= other.m_Y && m_CX <= other.m_CX && m_CY <= other.m_CY;
}

IRect& IRect::operator|=(const IRect& other) {
    Unite(*this, other.m_X, other.m_Y, int64_t{other.m_X} + other.m_CX, int64_t{other.m_Y} + other.m_CY);
    return *this;
}

IRect& IRect::operator+=(const IRect& other) {
    return *this |= other;
}

IRect& IRect::operator+=(const RECT& rect) {
    Unite(*this, rect.left, rect.top, rect.right, rect.bottom);
    return *this;
}

IRect& IRect::operator-=(const IRect& other) {
    if (IsIntersect(other)) {
        m_X = std::min(m_X, other.m_X);
        m_Y = std::min(m_X, other.m_Y);
        m_CX = static_cast<int>(int64_t{m_X} - other.m_X + 1);
        m_CY = static_cast<int>(int64_t{m_Y} - other.m_Y + 1);
    }
    return *this;
}

IRect& IRect::operator-=(const RECT& rect) {
    if (IsContain(IRect(rect))) {
        m_CX = static_cast<int>(int64_t{m_X} - rect.left + 1);
        m_CY = static_cast<int>(int64_t{m_Y} - rect.top + 1);
    }
    return *this;
}

int IRect::Intersect(const IRect& other) {
    return Intersect(*this, other);
}

// With no overlap it returns 0 and leaves this rectangle untouched. The edges are computed before
// Set, so a or b may be this object. (0, 0, 10, 10) and (5, 5, 10, 10) share 5 to 9 on both axes,
// giving (5, 5, 5, 5).
int IRect::Intersect(const IRect& a, const IRect& b) {
    const Edges e = Overlap(a, b);
    if (e.right < e.left || e.bottom < e.top) return 0;
    Set(static_cast<int>(e.left), static_cast<int>(e.top), static_cast<int>(e.right - e.left + 1),
        static_cast<int>(e.bottom - e.top + 1));
    return 1;
}

int IRect::IsIntersect(const IRect& other) const {
    const Edges e = Overlap(*this, other);
    return e.right >= e.left && e.bottom >= e.top ? 1 : 0;
}

// Needs an overlap at least 2 wide and 2 high. (0, 0, 10, 10) and (9, 0, 10, 10) share only column
// 9: IsIntersect gives 1, this gives 0.
int IRect::IsTrueIntersect(const IRect& other) const {
    const Edges e = Overlap(*this, other);
    return e.right > e.left && e.bottom > e.top ? 1 : 0;
}

int IRect::IsContain(const IRect& other) const {
    const Edges e = Inclusive(*this), o = Inclusive(other);
    return o.left >= e.left && o.top >= e.top && o.right <= e.right && o.bottom <= e.bottom ? 1 : 0;
}

int IRect::IsContain(const IPoint& point) const {
    return IsContain(point.X(), point.Y());
}

int IRect::IsContain(int px, int py) const {
    const Edges e = Inclusive(*this);
    return px >= e.left && px <= e.right && py >= e.top && py <= e.bottom ? 1 : 0;
}

// The RECT's right and bottom are compared as inclusive edges, without the conversion to IRect:
// (0, 0, 10, 10) contains {0, 0, 9, 9} but not {0, 0, 10, 10}.
int IRect::IsContain(const RECT& rect) const {
    const Edges e = Inclusive(*this);
    return rect.left >= e.left && rect.top >= e.top && rect.right <= e.right && rect.bottom <= e.bottom ? 1 : 0;
}

int IRect::IsContainBy(const RECT& rect) const {
    const Edges e = Inclusive(*this);
    return e.left >= rect.left && e.top >= rect.top && e.right <= rect.right && e.bottom <= rect.bottom ? 1 : 0;
}
