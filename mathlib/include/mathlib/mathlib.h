// The math library's set-up and its processor-chosen routines: the routine table MathFunctionTable, the look-up
// tables (sine and gamma) and the operations that go through the table.
//
// Every library that compiles the math library in has its own table, flags and look-up tables. The table holds the
// x87 routines from static initialisation on; InitMathLibrary replaces them by the 3DNow, SSE or SSE2 routines that
// the caller allows and the processor has. Thread safety: InitMathLibrary must run before other threads compute, and
// the table must not change while another thread calls through it; everything else only reads.
#pragma once

#include <cstdint>

#include "mathlib/vector.h"

// The eight routine slots. Each call through a slot loads it, so the choice made at set-up applies to every later call.
struct MathFunctionTable {
    static float (*Sqrt)(float x);                          // square root
    static float (*ReciprocalSqrt)(float x);                // 1 / square root
    static float (*ReciprocalSqrtFast)(float x);            // 1 / square root, lower accuracy allowed
    static float (*NormalizeVector)(Vector& v);             // to unit length in place; returns the length before
    static void (*NormalizeVectorFast)(Vector& v);          // to unit length in place
    static float (*InverseSquaredLength)(const Vector& v);  // 1 / squared length, at most 1
    static void (*SinCos)(float radians, float* sine, float* cosine);  // both outputs written
    static float (*Cos)(float radians);
};

// Look-up tables, zero until filled.
extern float SineTable[256];               // sin(i × 2π / 256)
extern uint8_t TextureGammaRamp[256];      // texture gamma ramp, 0-255
extern int32_t LinearToScreenTable[1024];  // 0-255
extern float TextureToLinearTable[256];
extern int32_t LinearToTextureTable[1024];
extern float PowerOfTwoTable[256];            // 2^(i − 128) / 255
extern float LightToScreenTable[4096];        // 0-1
extern int32_t LightToScreenByteTable[4096];  // at most 255

// True once InitMathLibrary has run.
extern bool MathLibraryInitialized;

// Detects the processor (GetProcessorInfo), puts the x87 routine into every slot, then the 3DNow routines (slots 0-5)
// when allow3DNow and the processor has 3DNow, then the SSE routines (slots 0-2 and 4-7, slot 3 back to x87) when
// allowSSE and SSE, then the SSE2 routines (slots 6 and 7) when allowSSE2 and SSE2; MMX enabled = allowMMX and MMX
// (no routine depends on it). Then builds the sine and gamma tables. Every call starts again from the x87 routines
// and rebuilds every table: the last call alone decides.
void InitMathLibrary(float gamma, float texGamma, float brightness, int overbright, bool allow3DNow, bool allowSSE,
                     bool allowSSE2, bool allowMMX);

bool Is3DNowEnabled();
bool IsMMXEnabled();
bool IsSSEEnabled();
bool IsSSE2Enabled();

// Fills SineTable alone.
void BuildSineTable();
// Fills the gamma tables and PowerOfTwoTable. gamma above 3 is taken as 3 except for the light tables; brightness
// sets the knee of the screen curve; overbright 2 halves and 4 quarters the light tables.
void BuildGammaTables(float gamma, float texGamma, float brightness, int overbright);
void BuildPowerOfTwoTable();

// 0 below index 0, 1 above 255, else TextureToLinearTable[index].
float TextureToLinear(int index);
// LinearToTextureTable / LinearToScreenTable at value × 1023 truncated, limited to 0-1023.
int LinearToTextureGamma(float value);
int LinearToScreenGamma(float value);
// LightToScreenByteTable at value × 1024 truncated, limited to 0-4095.
int LightToScreenGamma(float value);

// The table-routed vector operations.
// MathFunctionTable::Sqrt(x² + y² + z²).
float LengthOfVector(const Vector& v);
// MathFunctionTable::NormalizeVector(v): v in place; returns its old length (0 for a zero vector, left zero).
float NormalizeVectorInPlace(Vector& v);
// MathFunctionTable::Sqrt(x² + y²).
float PlanarLength(const PlanarVector& a);
