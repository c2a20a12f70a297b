// Scalar functions of the math library. All are pure and thread-safe.
#pragma once

#include <cstdint>

// Wrappers that compute in the processor's extended precision and return a float. (The absolute value is the base
// support's FloatAbs, engine/strtools.h.)
float FloatAcos(float x);  // run-time library
float FloatAsin(float x);  // run-time library
float FloatCos(float radians);
float FloatSin(float radians);
float FloatLog(float x);           // natural logarithm, through the base-2 logarithm
float FloatPow(float x, float y);  // run-time library
float FloatAtan2(float y, float x);
float FloatSqrt(float x);  // the processor's square root, not the routine table

// The largest integer not above x. Values outside the int32 range and NaN give INT_MIN.
int32_t FloorToInt(float x);
// Position of the highest set bit (1 → 0, 2 and 3 → 1, 1024 → 10); 0 for 0; a negative n gives 31 (its bit pattern).
int HighestBitIndex(int32_t n);
// Euclid's remainder loop with the larger value first; returns the first value when the second reaches 0.
int32_t GreatestCommonDivisor(int32_t a, int32_t b);
// True when the exponent bits are all 0 and the fraction is not 0.
bool IsSubnormal(float f);
// Floor division: for b > 0 the remainder lies in [0, b) (−7, 2 → −4, 1). Results that do not fit int32 are INT_MIN.
void DivideFloor(double a, double b, int32_t& quotient, int32_t& remainder);
// x^n by repeated squaring over the bits of |n|, the reciprocal for n < 0; x^0 = 1.
float IntegerPower(float x, int32_t n);
// The real roots of a·t² + b·t + c = 0: false when there is none (negative discriminant, or a = b = 0 with c ≠ 0).
// a = 0, b ≠ 0 gives both roots −c / b; a = b = c = 0 gives both 0.
bool QuadraticRoots(float a, float b, float c, float& r1, float& r2);
