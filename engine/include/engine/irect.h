// IRect: the libraries' integer rectangle, a top-left corner (the IPoint part) and a width cx and height cy.
//
// Edges: between IRects the right and bottom edges are inclusive (right = x + cx - 1, bottom = y + cy - 1); a Windows
// RECT has exclusive ones, so IRect(RECT) is {left, top, right - left, bottom - top} and the conversion back gives
// {x, y, x + cx, y + cy}. The containment tests against a RECT compare its right and bottom with the inclusive edges
// of the IRect. Stored sums and differences wrap at 32 bits; comparisons are exact.
//
// Plain values; distinct objects may be used from any thread.
#pragma once

#include "engine/engine_api.h"
#include "engine/ipoint.h"
#include "platform/rect.h"

class ENGINE_API IRect : public IPoint {
    DECLARE_CLASS_RECORD(IRect)
public:
    IRect() = default;                               // all four 0
    IRect(const IPoint& corner) : IPoint(corner) {}  // NOLINT: cx = cy = 0
    IRect(int cx, int cy) : m_CX(cx), m_CY(cy) {}
    IRect(int x, int y, int cx, int cy) : IPoint(x, y), m_CX(cx), m_CY(cy) {}
    IRect(const IRect& other) : IPoint(other), m_CX(other.m_CX), m_CY(other.m_CY) {}
    IRect(const RECT& rect);  // NOLINT: converts like the Windows record it stands for
    ~IRect() override;

    operator tagRECT() const;  // {x, y, x + cx, y + cy}
    IRect& operator=(const RECT& rect);
    // x = left, y = top, x + cx = right and y + cy = bottom all hold / not all.
    bool operator==(const RECT& rect) const;
    bool operator!=(const RECT& rect) const { return !(*this == rect); }

    int CX() const { return m_CX; }
    int CY() const { return m_CY; }
    int GetCX() const { return m_CX; }
    int GetCY() const { return m_CY; }
    int GetW() const { return m_CX; }
    int GetH() const { return m_CY; }
    void SetCX(int cx) { m_CX = cx; }
    void SetCY(int cy) { m_CY = cy; }
    void SetW(int cx) { m_CX = cx; }
    void SetH(int cy) { m_CY = cy; }
    IRect& Set(int x, int y, int cx, int cy);

    IRect& operator=(const IRect& other);
    IRect& Assign(const IRect& other) { return *this = other; }
    IRect& operator=(const IPoint& corner);   // the corner only
    IRect& operator+=(const IPoint& offset);  // moves the corner
    IRect& operator-=(const IPoint& offset);

    bool operator==(const IRect& other) const;
    bool operator!=(const IRect& other) const { return !(*this == other); }
    // Every one of the four fields >= (<=) the other's.
    bool operator>=(const IRect& other) const;
    bool operator<=(const IRect& other) const;

    // Union: the smallest rectangle holding both (a RECT's right and bottom count as x + cx and y + cy).
    IRect& operator|=(const IRect& other);
    IRect& operator+=(const IRect& other);
    IRect& operator+=(const RECT& rect);
    // When IsIntersect(other): x = min(x, other.x), y = min(new x, other.y), cx = new x - other.x + 1,
    // cy = new y - other.y + 1; otherwise unchanged. Kept as the library has always computed it.
    IRect& operator-=(const IRect& other);
    // When IsContain(IRect(rect)): cx = x - left + 1, cy = y - top + 1; otherwise unchanged.
    IRect& operator-=(const RECT& rect);

    // This becomes the overlap of this and other (or of a and b) and the result is 1; when they share no cell the
    // result is 0 and this is unchanged.
    int Intersect(const IRect& other);
    int Intersect(const IRect& a, const IRect& b);
    // 1 when the rectangles share at least one cell.
    int IsIntersect(const IRect& other) const;
    // 1 when the overlap is at least two cells wide and two cells high.
    int IsTrueIntersect(const IRect& other) const;
    // 1 when other lies inside this (inclusive edges).
    int IsContain(const IRect& other) const;
    // 1 when x <= px <= x + cx - 1 and y <= py <= y + cy - 1.
    int IsContain(const IPoint& point) const;
    int IsContain(int px, int py) const;
    // 1 when left >= x, top >= y, right <= x + cx - 1 and bottom <= y + cy - 1.
    int IsContain(const RECT& rect) const;
    // 1 when x >= left, y >= top, x + cx - 1 <= right and y + cy - 1 <= bottom.
    int IsContainBy(const RECT& rect) const;

protected:
    int m_CX = 0;
    int m_CY = 0;
};
