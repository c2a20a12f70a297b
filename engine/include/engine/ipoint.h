// IPoint: the libraries' integer 2-D point, with component-wise arithmetic, range tests around a point, the angle
// between two points and a move along an angle. Arithmetic wraps at 32 bits as two's complement.
//
// Angles are radians in single precision: 0 points along +y, pi/2 along +x, -pi/2 along -x, and -pi along -y.
// Objects are plain values; no function keeps state, so distinct objects may be used from any thread.
#pragma once

#include "engine/baseobj.h"
#include "engine/engine_api.h"

class ENGINE_API IPoint : public IBaseObj {
    DECLARE_CLASS_RECORD(IPoint)
public:
    IPoint() = default;  // (0, 0)
    IPoint(int x, int y) : m_X(x), m_Y(y) {}
    IPoint(const IPoint& other) : IBaseObj(), m_X(other.m_X), m_Y(other.m_Y) {}
    ~IPoint() override;

    int X() const { return m_X; }
    int Y() const { return m_Y; }
    int GetX() const { return m_X; }
    int GetY() const { return m_Y; }
    int& RefX() { return m_X; }
    int& RefY() { return m_Y; }
    void SetX(int x) { m_X = x; }
    void SetY(int y) { m_Y = y; }
    IPoint& Set(int x, int y);

    IPoint& operator=(const IPoint& other);
    bool operator==(const IPoint& other) const { return m_X == other.m_X && m_Y == other.m_Y; }
    bool operator!=(const IPoint& other) const { return !(*this == other); }

    IPoint operator+(const IPoint& other) const;
    IPoint operator-(const IPoint& other) const;
    IPoint& operator+=(const IPoint& other);
    IPoint& operator-=(const IPoint& other);
    IPoint& operator*=(const IPoint& other);
    // Component-wise division, truncating toward zero. A zero component of other leaves that component unchanged and
    // is reported once per call through SpewWarning (a division by zero would end the process).
    IPoint& operator/=(const IPoint& other);

    // 1 when both |x - point.x| < r and |y - point.y| < r, otherwise 0.
    int IsCloseTo(const IPoint& point, int r) const;

protected:
    int m_X = 0;
    int m_Y = 0;
};

// 1 when |a.x - b.x| <= r and |a.y - b.y| <= r (inside the square of half-width r), otherwise 0.
ENGINE_API int IsMaxRange(const IPoint& a, const IPoint& b, int r);
// 1 when |a.x - b.x| > r or |a.y - b.y| > r (outside that square), otherwise 0.
ENGINE_API int IsMinRange(const IPoint& a, const IPoint& b, int r);
// 1 when both distances are <= outer and at least one is > inner (inside the outer square, outside the inner one).
ENGINE_API int IsRange(const IPoint& a, const IPoint& b, int outer, int inner);

// The direction from b to a: with dx = a.x - b.x and dy = a.y - b.y, pi/2 - atan(dy / dx) for dx > 0,
// -atan(dy / dx) - pi/2 for dx < 0, and for dx = 0: 0 when dy > 0, else -pi (also for equal points). Equals
// atan2(dx, dy) except that straight down gives -pi.
ENGINE_API float GetAngle(const IPoint& a, const IPoint& b);

// out = from moved by distance against the direction angle (as GetAngle reports it): with t = angle + pi,
// out.y = from.y + trunc(cos(t) * distance), then out.x = from.x + trunc(sin(t) * distance). So
// MoveForAngle(p, a, GetAngle(a, b), d) moves from a toward b. out may be from.
ENGINE_API void MoveForAngle(IPoint& out, const IPoint& from, float angle, float distance);
