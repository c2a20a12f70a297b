// Scalar wrappers and scalar functions.
#include "mathlib/scalar.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "mathinternal.h"

// Computed in long double and rounded to float once, on return; an argument outside [−1, 1] gives
// NaN.
float FloatAcos(float x) {
    return float(acosl(x));
}
float FloatAsin(float x) {
    return float(asinl(x));
}
float FloatCos(float radians) {
    return float(ExtCos(radians));
}
float FloatSin(float radians) {
    return float(ExtSin(radians));
}
float FloatLog(float x) {
    return float(ExtLog(x));
}
float FloatPow(float x, float y) {
    return float(powl(x, y));
}
float FloatAtan2(float y, float x) {
    return float(ExtAtan2(y, x));
}
float FloatSqrt(float x) {
    return float(ExtSqrt(x));
}

// Floors before truncating, because truncation alone goes toward zero: −2.5 gives −3, not −2.
int32_t FloorToInt(float x) {
    return TruncateToInt32(std::floor(static_cast<long double>(x)));
}

// Gives 0 for both 0 and 1, and 31 for a negative n. For 40 there are 26 leading zeros, so 5.
int HighestBitIndex(int32_t n) {
    const uint32_t u = uint32_t(n);
    return u == 0 ? 0 : 31 - std::countl_zero(u);
}

// Euclid's algorithm: (12, 18) is swapped, then goes (18, 12), (12, 6), (6, 0) and gives 6.
// Negative input can give a negative result.
int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
    if (a < b) {
        std::swap(a, b);
    }
    while (b != 0) {
        // INT_MIN % -1 traps on x86; its remainder is 0.
        const int32_t r = b == -1 ? 0 : a % b;
        a = b;
        b = r;
    }
    return a;
}

bool IsSubnormal(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

namespace {

int32_t ToInt32OrMin(int64_t v) {
    return (v < INT32_MIN || v > INT32_MAX) ? INT32_MIN : int32_t(v);
}

}  // namespace

void DivideFloor(double a, double b, int32_t& quotient, int32_t& remainder) {
    if (a >= 0) {
        const double f = std::floor(a / b);
        quotient = TruncateToInt32(f);
        remainder = FloorToInt(float(a - f * b));
        return;
    }
    // A negative a is divided as −a and the result mirrored: −7 by 3 has f = 2 and r = 1, so
    // quotient −3 and remainder 2.
    const double f = std::floor(-a / b);
    const int32_t r = FloorToInt(float(-a - f * b));
    // 64 bits wide, so that negating INT32_MIN cannot overflow.
    const int64_t whole = TruncateToInt32(f);
    if (r != 0) {
        quotient = ToInt32OrMin(-whole - 1);
        remainder = ToInt32OrMin(int64_t(TruncateToInt32(b)) - r);
    } else {
        quotient = ToInt32OrMin(-whole);
        remainder = 0;
    }
}

float IntegerPower(float x, int32_t n) {
    // Negated as unsigned, so INT32_MIN gives 2^31 without signed overflow.
    uint32_t e = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    long double base = x, result = 1.0L;
    // Square and multiply over the bits of e: for 5 (binary 101) the result takes x, skips x²,
    // then takes x⁴. With n = 0 it stays 1.
    while (e) {
        if (e & 1u) {
            result *= base;
        }
        base *= base;
        e >>= 1;
    }
    return float(n < 0 ? 1.0L / result : result);
}

bool QuadraticRoots(float a, float b, float c, float& r1, float& r2) {
    if (a != 0.0f) {
        const long double disc = static_cast<long double>(b) * b - 4.0L * a * c;
        if (disc < 0) {
            return false;
        }
        const long double root = ExtSqrt(disc);
        r1 = float((root - b) / (2.0L * a));
        r2 = float((-b - root) / (2.0L * a));
        return true;
    }
    // Linear case: the single root goes to both outputs.
    if (b != 0.0f) {
        r1 = r2 = -c / b;
        return true;
    }
    // All coefficients zero: any x solves it, and 0 is reported.
    if (c == 0.0f) {
        r1 = r2 = 0.0f;
        return true;
    }
    return false;
}
