// The routine table, the choice of routines by processor features, and the sine and gamma look-up tables.
#include <cmath>

#include "mathinternal.h"
#include "mathlib/mathlib.h"
#include "mathlib/processor.h"

using namespace mathroutines;

// The x87 routines from static initialisation on: constant-initialised, so calls made by other static initialisers
// before any set-up already find them.
constinit decltype(MathFunctionTable::Sqrt) MathFunctionTable::Sqrt = SqrtX87;
constinit decltype(MathFunctionTable::ReciprocalSqrt) MathFunctionTable::ReciprocalSqrt = ReciprocalSqrtX87;
// The x87 set has a single reciprocal square root, so the fast slot and the ordinary one share it
// until InitMathLibrary picks the SSE set.
constinit decltype(MathFunctionTable::ReciprocalSqrtFast) MathFunctionTable::ReciprocalSqrtFast = ReciprocalSqrtX87;
constinit decltype(MathFunctionTable::NormalizeVector) MathFunctionTable::NormalizeVector = NormalizeVectorX87;
constinit decltype(MathFunctionTable::NormalizeVectorFast) MathFunctionTable::NormalizeVectorFast =
    NormalizeVectorFastX87;
constinit decltype(MathFunctionTable::InverseSquaredLength) MathFunctionTable::InverseSquaredLength =
    InverseSquaredLengthX87;
constinit decltype(MathFunctionTable::SinCos) MathFunctionTable::SinCos = SinCosX87;
constinit decltype(MathFunctionTable::Cos) MathFunctionTable::Cos = CosX87;

// One full turn in 256 equal steps, filled by BuildSineTable and zero before that.
float SineTable[256];
uint8_t TextureGammaRamp[256];
int32_t LinearToScreenTable[1024];
float TextureToLinearTable[256];
int32_t LinearToTextureTable[1024];
float PowerOfTwoTable[256];
// Indexed by light × 1024, so the 4096 entries cover light from 0 to just under 4 (4095 / 1024 ≈
// 3.999).
float LightToScreenTable[4096];
int32_t LightToScreenByteTable[4096];

bool MathLibraryInitialized = false;

namespace {

// Each flag is true only when the caller allowed the feature and the processor reports it; all
// stay false until InitMathLibrary runs.
bool g_3DNowEnabled = false;
bool g_MMXEnabled = false;
bool g_SSEEnabled = false;
bool g_SSE2Enabled = false;

constexpr double kOneOver1023 = 0.0009775171065493646;
constexpr float kOneOver255 = 0.003921569f;

// Truncates before limiting, so 254.9 gives 254, −0.5 gives 0 and 300 gives 255. The result fits a
// uint8_t without loss.
int32_t Limit255(long double v) {
    const int32_t n = TruncateToInt32(v);
    return n < 0 ? 0 : (n > 255 ? 255 : n);
}

// The index value × scale truncated, limited to 0..last.
int TableIndex(float value, float scale, int last) {
    const int32_t i = TruncateToInt32(static_cast<long double>(value) * scale);
    return i < 0 ? 0 : (i > last ? last : i);
}

}  // namespace

// Later blocks overwrite the slots of earlier ones, so their order is the order of preference:
// x87, then 3DNow, then SSE, then SSE2. It may be called again with other permissions or gamma
// values, and then chooses and builds everything anew.
void InitMathLibrary(float gamma, float texGamma, float brightness, int overbright, bool allow3DNow, bool allowSSE,
                     bool allowSSE2, bool allowMMX) {
    const ProcessorInfo* info = GetProcessorInfo();
    const uint8_t features = info->features;

    // Every slot goes back to x87 first; otherwise a second call that allows less would keep
    // routines chosen by the first.
    MathFunctionTable::Sqrt = SqrtX87;
    MathFunctionTable::ReciprocalSqrt = ReciprocalSqrtX87;
    MathFunctionTable::ReciprocalSqrtFast = ReciprocalSqrtX87;
    MathFunctionTable::NormalizeVector = NormalizeVectorX87;
    MathFunctionTable::NormalizeVectorFast = NormalizeVectorFastX87;
    MathFunctionTable::InverseSquaredLength = InverseSquaredLengthX87;
    MathFunctionTable::SinCos = SinCosX87;
    MathFunctionTable::Cos = CosX87;

    g_MMXEnabled = allowMMX && (features & PROCESSOR_MMX);

    g_3DNowEnabled = allow3DNow && (features & PROCESSOR_3DNOW);
    // This set has no sine or cosine routines, so SinCos and Cos stay on x87 unless a later block
    // replaces them.
    if (g_3DNowEnabled) {
        MathFunctionTable::Sqrt = Sqrt3DNow;
        MathFunctionTable::ReciprocalSqrt = ReciprocalSqrt3DNow;
        MathFunctionTable::ReciprocalSqrtFast = ReciprocalSqrt3DNow;
        MathFunctionTable::NormalizeVector = NormalizeVector3DNow;
        MathFunctionTable::NormalizeVectorFast = NormalizeVectorFast3DNow;
        MathFunctionTable::InverseSquaredLength = InverseSquaredLength3DNow;
    }

    g_SSEEnabled = allowSSE && (features & PROCESSOR_SSE);
    if (g_SSEEnabled) {
        // The SSE set keeps the exact x87 normalisation in slot 3.
        MathFunctionTable::Sqrt = SqrtSSE;
        MathFunctionTable::ReciprocalSqrt = ReciprocalSqrtSSE;
        MathFunctionTable::ReciprocalSqrtFast = ReciprocalSqrtFastSSE;
        MathFunctionTable::NormalizeVector = NormalizeVectorX87;
        MathFunctionTable::NormalizeVectorFast = NormalizeVectorFastSSE;
        MathFunctionTable::InverseSquaredLength = InverseSquaredLengthSSE;
        MathFunctionTable::SinCos = SinCosSSE;
        MathFunctionTable::Cos = CosSSE;
    }

    g_SSE2Enabled = allowSSE2 && (features & PROCESSOR_SSE2);
    // Tested independently of SSE: with SSE disallowed and SSE2 allowed, sine and cosine use SSE2
    // while the roots stay on x87 or 3DNow.
    if (g_SSE2Enabled) {
        MathFunctionTable::SinCos = SinCosSSE2;
        MathFunctionTable::Cos = CosSSE2;
    }

    MathLibraryInitialized = true;
    BuildSineTable();
    BuildGammaTables(gamma, texGamma, brightness, overbright);
}

bool Is3DNowEnabled() {
    return g_3DNowEnabled;
}
bool IsMMXEnabled() {
    return g_MMXEnabled;
}
bool IsSSEEnabled() {
    return g_SSEEnabled;
}
bool IsSSE2Enabled() {
    return g_SSE2Enabled;
}

void BuildSineTable() {
    for (int i = 0; i < 256; ++i) {
        // The factor is 2π / 256, so entry 64 is sin(π/2) = 1 and entry 192 is −1.
        SineTable[i] = float(ExtSin(static_cast<long double>(i) * 0.02454369260617026));
    }
}

// Entry i holds 2^(i − 128) / 255, so entry 128 is 1/255 and entry 136 is 256/255.
void BuildPowerOfTwoTable() {
    for (int i = 0; i < 256; ++i) {
        // 2^|n| by repeated squaring, the reciprocal for negative exponents.
        const int n = i - 128;
        // The bits of e select the squares to multiply. For i = 133, e is 5 (binary 101): p takes
        // 2, base passes 4 unused, then p takes 16 and ends at 32.
        unsigned e = unsigned(n < 0 ? -n : n);
        long double base = 2.0L, p = 1.0L;
        while (e) {
            if (e & 1u) {
                p *= base;
            }
            base *= base;
            e >>= 1;
        }
        if (n < 0) {
            p = 1.0L / p;
        }
        PowerOfTwoTable[i] = float(p * kOneOver255);
    }
}

// Both gamma and texGamma are used as divisors, so neither may be zero. All tables here depend on
// the arguments except the power-of-two table, so a change of any setting needs a new call.
void BuildGammaTables(float gamma, float texGamma, float brightness, int overbright) {
    const float g = gamma > 3.0f ? 3.0f : gamma;
    const float invGamma = 1.0f / g;
    const float texExponent = invGamma * texGamma;

    // The knee is the input level that maps to 0.125. It falls from 0.125 at brightness 0 to 0.05
    // at 1, for example 0.10625 at 0.5, and stays at 0.05 above 1.
    float knee;
    if (brightness <= 0.0f) {
        knee = 0.125f;
    } else if (brightness > 1.0f) {
        knee = 0.05f;
    } else {
        knee = 0.125f - 0.075f * brightness * brightness;
    }

    for (int i = 0; i < 256; ++i) {
        const double base = double(i * kOneOver255);
        TextureGammaRamp[i] = uint8_t(Limit255(std::pow(base, double(texExponent)) * 255.0));
    }

    for (int i = 0; i < 1024; ++i) {
        double f = i * kOneOver1023;
        // Above 1, brightness scales the input instead of moving the knee further. f can then
        // exceed 1, and Limit255 caps the entry at 255.
        if (brightness > 1.0f) {
            f *= brightness;
        }
        // Two straight pieces that meet at (knee, 0.125) and end at (1, 1). With knee 0.125 both
        // reduce to f itself; with 0.05 the dark piece is 2.5 times steeper.
        const float shaped = f <= knee ? float(f / knee * 0.125) : float((f - knee) / (1.0 - knee) * 0.875 + 0.125);
        LinearToScreenTable[i] = Limit255(std::pow(double(shaped), double(invGamma)) * 255.0);
    }

    for (int i = 0; i < 256; ++i) {
        TextureToLinearTable[i] = float(std::pow(double(i * kOneOver255), double(texGamma)));
    }

    for (int i = 0; i < 1024; ++i) {
        LinearToTextureTable[i] = TruncateToInt32(std::pow(i * kOneOver1023, 1.0 / texGamma) * 255.0);
    }

    BuildPowerOfTwoTable();

    // Applied after the power, so at gamma 1 and overbright 2 a light of 2.0 just reaches 1.0.
    // Values of overbright other than 2 and 4 leave the result unscaled.
    const double factor = overbright == 2 ? 0.5 : (overbright == 4 ? 0.25 : 1.0);
    for (int i = 0; i < 4096; ++i) {
        // The caller's gamma here, without the limit to 3.
        const double v = std::pow(i * 0.0009765625, 1.0 / gamma) * factor;
        LightToScreenTable[i] = v > 1.0 ? 1.0f : float(v);
        const double byte = v * 255.0;
        // Compared as a double before the conversion, so that a huge power from a small gamma
        // never reaches the truncation.
        LightToScreenByteTable[i] = byte > 255.0 ? 255 : TruncateToInt32(byte);
    }
}

// Indices outside the table give the ends of the range, 0 and 1, without reading it.
float TextureToLinear(int index) {
    if (index < 0) {
        return 0.0f;
    }
    if (index > 255) {
        return 1.0f;
    }
    return TextureToLinearTable[index];
}

int LinearToTextureGamma(float value) {
    return LinearToTextureTable[TableIndex(value, 1023.0f, 1023)];
}
int LinearToScreenGamma(float value) {
    return LinearToScreenTable[TableIndex(value, 1023.0f, 1023)];
}
int LightToScreenGamma(float value) {
    // The scale matches the table's step of 1/1024: 1.5 reads entry 1536. Light of 4 or more reads
    // the last entry.
    return LightToScreenByteTable[TableIndex(value, 1024.0f, 4095)];
}

// Goes through the routine table, so the precision of the root depends on the set that
// InitMathLibrary chose.
float LengthOfVector(const Vector& v) {
    return MathFunctionTable::Sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
float NormalizeVectorInPlace(Vector& v) {
    return MathFunctionTable::NormalizeVector(v);
}
float PlanarLength(const PlanarVector& a) {
    return MathFunctionTable::Sqrt(a.x * a.x + a.y * a.y);
}
float Vector::Magnitude() const {
    return LengthOfVector(*this);
}
float PlanarVector::Magnitude() const {
    return PlanarLength(*this);
}
