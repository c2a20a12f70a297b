// Points: component-wise arithmetic, range tests and angles. Results wrap at 32 bits: a conversion to int is modular
// in C++20, and sums are formed in 64 bits first, so no signed overflow occurs.
#include "engine/ipoint.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/spew.h"

// Arithmetic and range tests treat x and y separately, so a range is a square around a point, not
// a circle. GetAngle and MoveForAngle share one convention: the angle taken from a to b, given to
// MoveForAngle with a as the start, leads toward b.
DEFINE_CLASS_RECORD(IPoint, IBaseObj);

namespace {

constexpr float kHalfPi = 1.57079632679f;
constexpr float kPi = 3.14159265359f;

// trunc(value) as an integer; values beyond any point's reach are held at +-2^40 instead of overflowing the cast.
int64_t Truncate(float value) {
    constexpr float kReach = 1099511627776.0f;  // 2^40
    // The negated test also catches NaN, which becomes 0; negative infinity becomes -2^40.
    if (!(value > -kReach)) return value != value ? 0 : -static_cast<int64_t>(kReach);
    if (value > kReach) return static_cast<int64_t>(kReach);
    return static_cast<int64_t>(std::trunc(value));
}

// Widened before subtracting, since the gap from INT_MIN to INT_MAX is 4294967295.
int64_t Distance(int a, int b) {
    return std::llabs(int64_t{a} - b);
}

}  // namespace

IPoint::~IPoint() = default;

IPoint& IPoint::Set(int x, int y) {
    m_X = x;
    m_Y = y;
    return *this;
}

IPoint& IPoint::operator=(const IPoint& other) {
    m_X = other.m_X;
    m_Y = other.m_Y;
    return *this;
}

IPoint IPoint::operator+(const IPoint& other) const {
    return IPoint(static_cast<int>(int64_t{m_X} + other.m_X), static_cast<int>(int64_t{m_Y} + other.m_Y));
}

IPoint IPoint::operator-(const IPoint& other) const {
    return IPoint(static_cast<int>(int64_t{m_X} - other.m_X), static_cast<int>(int64_t{m_Y} - other.m_Y));
}

IPoint& IPoint::operator+=(const IPoint& other) {
    return *this = *this + other;
}

IPoint& IPoint::operator-=(const IPoint& other) {
    return *this = *this - other;
}

IPoint& IPoint::operator*=(const IPoint& other) {
    m_X = static_cast<int>(int64_t{m_X} * other.m_X);
    m_Y = static_cast<int>(int64_t{m_Y} * other.m_Y);
    return *this;
}

IPoint& IPoint::operator/=(const IPoint& other) {
    // A zero divisor is refused per component; INT_MIN / -1 wraps (64-bit division cannot trap).
    if (other.m_X == 0 || other.m_Y == 0) {
        SpewWarning("IPoint::operator/=: division by zero refused (%d, %d) / (%d, %d)\n", m_X, m_Y, other.m_X,
                    other.m_Y);
    }
    // Each component stands alone: (10, 7) /= (0, 2) warns and leaves (10, 3).
    if (other.m_X != 0) m_X = static_cast<int>(int64_t{m_X} / other.m_X);
    if (other.m_Y != 0) m_Y = static_cast<int>(int64_t{m_Y} / other.m_Y);
    return *this;
}

// Strict, unlike IsMaxRange: with r = 0 even an equal point is not close.
int IPoint::IsCloseTo(const IPoint& point, int r) const {
    return Distance(m_X, point.m_X) < r && Distance(m_Y, point.m_Y) < r ? 1 : 0;
}

int IsMaxRange(const IPoint& a, const IPoint& b, int r) {
    return Distance(a.X(), b.X()) <= r && Distance(a.Y(), b.Y()) <= r ? 1 : 0;
}

int IsMinRange(const IPoint& a, const IPoint& b, int r) {
    return Distance(a.X(), b.X()) > r || Distance(a.Y(), b.Y()) > r ? 1 : 0;
}

// True beyond inner and up to outer: with 5 and 2, offset (3, 0) passes and (2, 2) fails.
int IsRange(const IPoint& a, const IPoint& b, int outer, int inner) {
    return IsMaxRange(a, b, outer) && IsMinRange(a, b, inner) ? 1 : 0;
}

float GetAngle(const IPoint& a, const IPoint& b) {
    const double dx = double(a.X()) - b.X();
    const double dy = double(a.Y()) - b.Y();
    if (dx > 0) return kHalfPi - static_cast<float>(std::atan(dy / dx));
    if (dx < 0) return -static_cast<float>(std::atan(dy / dx)) - kHalfPi;
    // dx is 0 here, so there is no quotient to take; coincident points give -pi.
    return dy > 0 ? 0.0f : -kPi;
}

void MoveForAngle(IPoint& out, const IPoint& from, float angle, float distance) {
    // The half turn points the step from a to b: for a = (10, 0) and b = (0, 0) the angle is pi/2,
    // sin(t) is about -1 and x falls.
    const float t = angle + kPi;
    // Both coordinates of from are read before out changes, so they may be one object.
    const int fromX = from.X();
    out.SetY(static_cast<int>(int64_t{from.Y()} + Truncate(std::cos(t) * distance)));
    out.SetX(static_cast<int>(int64_t{fromX} + Truncate(std::sin(t) * distance)));
}
