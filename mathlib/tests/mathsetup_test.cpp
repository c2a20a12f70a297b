// The math set-up: the choice of routines on faked processors, each routine variant against the standard library
// within its documented error, the sine and gamma tables, and reads that stay within a Vector.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <bit>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "../src/mathinternal.h"
#include "fake_cpu.h"
#include "mathlib/mathlib.h"

using namespace mathroutines;

namespace {

// Taken by a static initialiser of this program, before any set-up.
const float g_EarlySqrt = MathFunctionTable::Sqrt(16.0f);

// The initialiser is positional, so its order must follow the members of MathRoutineSet. Slot
// reads the copy back by member name, and a swapped pair would put a letter in the wrong place of
// the SlotSets string.
MathRoutineSet CurrentTable() {
    return {MathFunctionTable::Sqrt,
            MathFunctionTable::ReciprocalSqrt,
            MathFunctionTable::ReciprocalSqrtFast,
            MathFunctionTable::NormalizeVector,
            MathFunctionTable::NormalizeVectorFast,
            MathFunctionTable::InverseSquaredLength,
            MathFunctionTable::SinCos,
            MathFunctionTable::Cos};
}

// Casting the function pointers to void* lets routines of different signatures be compared by
// address alone. The order here fixes the letter positions in the expected strings: 3 is
// normalizeVector, 6 and 7 are sinCos and cos. slot must be 0 to 7, as it is not checked.
const void* Slot(const MathRoutineSet& t, int slot) {
    const void* p[8] = {(void*)t.sqrt,
                        (void*)t.reciprocalSqrt,
                        (void*)t.reciprocalSqrtFast,
                        (void*)t.normalizeVector,
                        (void*)t.normalizeVectorFast,
                        (void*)t.inverseSquaredLength,
                        (void*)t.sinCos,
                        (void*)t.cos};
    return p[slot];
}

// One letter per slot: X x87, D 3DNow, S SSE, T SSE2, '?' for a routine of no set. A routine that several sets share
// (the x87 normalisation of the SSE set, the SSE routines of the SSE2 set) reads as the first set that has it.
std::string SlotSets(const MathRoutineSet& t) {
    const std::pair<char, const MathRoutineSet*> sets[] = {{'X', &kX87}, {'D', &k3DNow}, {'S', &kSSE}, {'T', &kSSE2}};
    std::string r;
    for (int slot = 0; slot < 8; ++slot) {
        char c = '?';
        // The first match ends the search, so the order of sets decides how a shared routine is
        // lettered. With S tried before T, "SSSXSSTT" marks only the sine and cosine slots as
        // SSE2's own.
        for (const auto& [letter, set] : sets) {
            if (Slot(t, slot) == Slot(*set, slot)) {
                c = letter;
                break;
            }
        }
        r += c;
    }
    return r;
}

// The gap from |v| to the next larger float: 2^-23 for 1.0. For 0 it is the smallest denormal, so
// a tolerance built on it there allows practically no error.
float Ulp(float v) {
    v = std::fabs(v);
    return std::nextafter(v, INFINITY) - v;
}

}  // namespace

// Needs to run before anything in the process calls InitMathLibrary or a table builder, since it
// looks at the untouched state. Within this suite gtest's default definition order puts it first;
// shuffled tests would break it.
TEST(MathSetup, BeforeSetUpTheX87RoutinesAndZeroTables) {
    // The order of static initialisers across source files is unspecified, so a call made from one
    // works reliably only if the table's pointers are already set by constant initialisation.
    EXPECT_EQ(g_EarlySqrt, 4.0f);
    EXPECT_EQ(SlotSets(CurrentTable()), "XXXXXXXX");
    EXPECT_FALSE(MathLibraryInitialized);
    EXPECT_FALSE(Is3DNowEnabled() || IsMMXEnabled() || IsSSEEnabled() || IsSSE2Enabled());
    for (float s : SineTable) {
        ASSERT_EQ(s, 0.0f);
    }
    for (int32_t v : LightToScreenByteTable) {
        ASSERT_EQ(v, 0);
    }
}

// A row fakes a processor, sets the library up with the row's switches, then compares the chosen
// routines and the four enabled queries with what the row expects.
TEST(MathSetup, ChoiceOfRoutinesByFeaturesAndSwitches) {
    constexpr uint8_t kAll = 0x7F, kSse = PROCESSOR_SSE | PROCESSOR_MMX, kAmd3DNow = PROCESSOR_3DNOW | PROCESSOR_MMX;
    struct Case {
        const char* name;
        uint8_t features;
        bool allow3DNow, allowSSE, allowSSE2, allowMMX;
        const char* slots;
        bool on3DNow, onMMX, onSSE, onSSE2;
    };
    // SSE wins over 3DNow where both are usable, yet Is3DNowEnabled stays true: the queries report
    // "allowed and present", not "chosen". 3DNow rows end in XX because sine and cosine stay on
    // x87, while SSE2 without SSE changes just those two slots.
    const Case cases[] = {
        {"everything", kAll, true, true, true, true, "SSSXSSTT", true, true, true, true},
        {"3DNow only", kAmd3DNow, true, true, true, true, "DDDDDDXX", true, true, false, false},
        {"3DNow not allowed", kAmd3DNow, false, true, true, true, "XXXXXXXX", false, true, false, false},
        {"SSE over 3DNow keeps slot 3 on x87", kAll, true, true, false, true, "SSSXSSSS", true, true, true, false},
        {"SSE2 allowed, processor without it", kSse, true, true, true, true, "SSSXSSSS", false, true, true, false},
        {"SSE2 without SSE", kAll & ~PROCESSOR_3DNOW, false, false, true, false, "XXXXXXTT", false, false, false, true},
        {"MMX allowed, processor without it", PROCESSOR_SSE, false, false, false, true, "XXXXXXXX", false, false, false,
         false},
        {"every switch false", kAll, false, false, false, false, "XXXXXXXX", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeCpu cpu = fakecpu::WithFeatures(c.features);
        // Install keeps the address of cpu, a local of the loop body, so all probing for this row
        // has to happen inside the iteration. It also empties the processor record, without which
        // the previous row's features would be reused.
        fakecpu::Install(cpu);
        // A previous call with everything allowed must not leave anything behind: the last call decides.
        InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);
        InitMathLibrary(2.2f, 2.2f, 0.0f, 2, c.allow3DNow, c.allowSSE, c.allowSSE2, c.allowMMX);
        // The features make a round trip: WithFeatures spreads them over EDX of leaves 1 and
        // 0x80000001 (3DNow in bit 31 of the latter), and the library must decode the same byte
        // from them.
        EXPECT_EQ(GetProcessorInfo()->features, c.features);
        EXPECT_EQ(SlotSets(CurrentTable()), c.slots);
        EXPECT_EQ(Is3DNowEnabled(), c.on3DNow);
        EXPECT_EQ(IsMMXEnabled(), c.onMMX);
        EXPECT_EQ(IsSSEEnabled(), c.onSSE);
        EXPECT_EQ(IsSSE2Enabled(), c.onSSE2);
        EXPECT_TRUE(MathLibraryInitialized);
        // Entry 64 of 256 is a quarter turn, 2π · 64 / 256 = π/2, whose sine is 1.
        EXPECT_FLOAT_EQ(SineTable[64], 1.0f);  // tables are built whatever the switches
        EXPECT_EQ(LinearToScreenTable[1023], 255);
    }
    // The fake still points at the last row's cpu, which is gone by now, so its probe must not
    // stay installed.
    fakecpu::Uninstall();
}

TEST(MathRoutines, PolynomialSineAndCosine) {
    for (const MathRoutineSet* set : {&kSSE, &kSSE2}) {
        float s, c;
        set->sinCos(0.0f, &s, &c);
        EXPECT_EQ(s, 0.0f);
        // The polynomial P is not exactly 1 at the end of its range: P(1) = 1.5707964 − 0.6459641
        // + 0.079692625 − 0.004681754 ≈ 0.99984318. Cosine of 0 is P(1 − 0), hence this value and
        // not 1.
        EXPECT_EQ(c, 0.99984318f);
        // 1.5707964 · 0.63661975 rounds to 1, so the quarter count is 1 and the fraction 0. The
        // odd count swaps the arguments: sine is P(1), cosine is P(0) = 0, negated because count +
        // 1 = 2 has bit 1 set.
        set->sinCos(1.5707964f, &s, &c);
        EXPECT_EQ(s, 0.99984318f);
        EXPECT_EQ(c, 0.0f);
        EXPECT_TRUE(std::signbit(c));  // −0
        EXPECT_EQ(set->cos(0.0f), 0.99984318f);
        // Quarter-turn counts beyond int32: sine ±0.9998432 with the angle's sign, cosine +0.
        set->sinCos(1e10f, &s, &c);
        // 1e10 is about 6.37e9 quarter turns, too many for int32. The expected values come from an
        // even count with bit 1 clear and a fraction cut to 1, giving P(1) and P(0).
        EXPECT_EQ(s, 0.99984318f);
        // Compared as bits because -0.0f == 0.0f would let a wrong sign through.
        EXPECT_EQ(std::bit_cast<uint32_t>(c), 0u);
        set->sinCos(-1e10f, &s, &c);
        EXPECT_EQ(s, -0.99984318f);
        // Error bound against libm on [−10, 10].
        double worst = 0;
        for (int i = -200000; i <= 200000; ++i) {
            const float a = float(i) * 5e-5f;
            set->sinCos(a, &s, &c);
            worst = std::max({worst, std::fabs(s - std::sin(double(a))), std::fabs(c - std::cos(double(a))),
                              std::fabs(set->cos(a) - std::cos(double(a)))});
        }
        // The largest error sits at the peaks, where 1 − P(1) ≈ 1.568e-4, so the bound leaves
        // hardly any room for further rounding error.
        EXPECT_LT(worst, 1.57e-4);
    }
    // x87: exact at the spot values.
    float s, c;
    SinCosX87(0.0f, &s, &c);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);
    // Only the sine is checked here: the float 1.5707964 lies slightly above π/2, so its true
    // cosine is about -4.4e-8 and not 0.
    SinCosX87(1.5707964f, &s, &c);
    EXPECT_EQ(s, 1.0f);
}

// The polynomial routines' formula in plain scalar code, branches and all: the quarter count by the truncating
// conversion, the fraction limited to 1, P of it or of 1 − it by the parity of the count, the signs by its bits.
namespace {
// Approximates sin(u · π/2) for u from 0 to 1 with an odd polynomial, evaluated by Horner's rule
// in w = u². Results are compared bit for bit, so the grouping must stay as written, and fusing a
// multiply with an add could change the last bit.
float PlainPoly(float u) {
    const float w = u * u;
    return u * (1.5707964f + w * (-0.6459641f + w * (0.079692625f + w * -0.004681754f)));
}
// Splits a non-negative count of quarter turns into whole quarters k and a fraction f: 2.25 gives
// k = 2 and f = 0.25.
void PlainQuarter(float q, int32_t& k, float& f) {
    k = TruncateToInt32(q);
    f = q - float(k);
    // Reached only when q does not fit in int32 and k is unrelated to it; infinity also ends up at
    // 1. NaN fails the comparison and passes through, so the final result stays NaN.
    if (f > 1.0f) {
        f = 1.0f;
    }
}
// Folds the angle into the first quarter. For 2.0 the count is 1.27324, so k = 1 and f = 0.27324:
// sine is P(0.72676) ≈ 0.909, and cosine is P(0.27324) ≈ 0.416, negated to -0.416.
void PlainSinCos(float radians, float& sine, float& cosine) {
    int32_t k;
    float f;
    PlainQuarter(std::fabs(radians) * 0.63661975f, k, f);
    const bool odd = (k & 1) != 0;
    const float s = PlainPoly(odd ? 1.0f - f : f), c = PlainPoly(odd ? f : 1.0f - f);
    // The sine changes sign for a negative angle and again in quarters 2 and 3, so the two
    // conditions cancel when both hold. -0.0f is not less than 0, so its sine is +0.
    sine = (radians < 0.0f) != ((k & 2) != 0) ? -s : s;
    // Cosine is negative in quarters 1 and 2, exactly where k + 1 has bit 1 set. The addition is
    // unsigned so that it is defined for any k.
    cosine = ((uint32_t(k) + 1u) & 2u) != 0 ? -c : c;
}
// Uses cos x = sin(|x| + π/2) rather than the cosine branch of PlainSinCos. The extra addition
// rounds differently, so the two cosines need not share bits: CosSSE and CosSSE2 must be held to
// this form, and the sinCos routines to the other.
float PlainCos(float radians) {
    int32_t k;
    float f;
    PlainQuarter((std::fabs(radians) + 1.5707964f) * 0.63661975f, k, f);
    const float c = PlainPoly((k & 1) ? 1.0f - f : f);
    return (k & 2) ? -c : c;
}
}  // namespace

// The SSE and SSE2 forms (branch-free, packed) give the formula's bits, and so each other's.
TEST(MathRoutines, SSEAndSSE2GiveTheFormulasBits) {
    // Bit comparison tells -0 from +0. NaNs match whatever their sign and payload, since those
    // bits are not part of the formula.
    auto same = [](float expected, float got) {
        return std::isnan(expected) ? std::isnan(got) : std::bit_cast<uint32_t>(expected) == std::bit_cast<uint32_t>(got);
    };
    auto check = [&](float a) {
        float s, c, s1, c1, s2, c2;
        PlainSinCos(a, s, c);
        SinCosSSE(a, &s1, &c1);
        SinCosSSE2(a, &s2, &c2);
        const float k = PlainCos(a);
        return same(s, s1) && same(c, c1) && same(s, s2) && same(c, c2) && same(k, CosSSE(a)) && same(k, CosSSE2(a));
    };
    // The edges of the formula: signed zeros, denormals, infinities and NaN. 8388607.5 is the
    // largest float with a fractional half, and 3.4e9 gives about 2.16e9 quarter turns, just past
    // the int32 limit of 2147483647.
    for (float a : {0.0f, -0.0f, 1.5707964f, -1.5707964f, 3.1415927f, 1e10f, -1e10f, 3.4e9f, INFINITY, -INFINITY, NAN,
                    -NAN, FLT_MIN, -FLT_MAX, FLT_TRUE_MIN, -FLT_TRUE_MIN, 8388607.5f, 16777216.0f, 2147483520.0f,
                    2147483648.0f * 0.63661975f}) {
        EXPECT_TRUE(check(a)) << a;
    }
    for (int i = -1000000; i <= 1000000; ++i) {
        const float a = float(i) * 1e-5f;
        ASSERT_TRUE(check(a)) << a;
    }
    // The fixed seed makes a failing angle reproducible from run to run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
    for (int i = 0; i < 1000000; ++i) {
        const float a = wide(rng);
        ASSERT_TRUE(check(a)) << a;
    }
    // Every exponent and sign, with mantissas spread across each binade.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) {
        // bits is 64 bits wide so that the loop can step past 0xFFFFFFFF and end. A step of 4093
        // samples about 2049 mantissas per binade, and the patterns include NaNs.
        const float a = std::bit_cast<float>(uint32_t(bits));
        ASSERT_TRUE(check(a)) << a;
    }
}

TEST(MathRoutines, X87SineAndCosineWithinOneFloatUlp) {
    for (int i = -100000; i <= 100000; ++i) {
        const float a = float(i) * 1e-4f;
        float s, c;
        SinCosX87(a, &s, &c);
        // The reference is computed in long double and rounded once to float. Near multiples of π
        // the sine is tiny and so is its ulp, so the check also tests how accurately the angle is
        // reduced.
        const float rs = float(sinl(a)), rc = float(cosl(a));
        ASSERT_LE(std::fabs(s - rs), Ulp(rs)) << a;
        ASSERT_LE(std::fabs(c - rc), Ulp(rc)) << a;
        ASSERT_LE(std::fabs(CosX87(a) - rc), Ulp(rc)) << a;
    }
    // Arguments the instructions cannot reduce still give the sine, not the argument back.
    float s, c;
    // FSIN and FCOS accept only magnitudes below 2^63 and leave a larger operand unchanged, so
    // without a prior reduction the result here would be 1e30.
    SinCosX87(1e30f, &s, &c);
    EXPECT_LE(std::fabs(s), 1.0f);
    EXPECT_EQ(s, float(sinl(1e30f)));
}

TEST(MathRoutines, EstimatesWithinTheirDocumentedError) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> exponent(-120, 120);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    for (int i = 0; i < 200000; ++i) {
        // Drawing the exponent separately gives the binades from 2^-120 to 2^120 equal weight. The
        // range keeps x, its root and its reciprocal normal floats, where a relative error bound
        // makes sense.
        const float x = std::ldexp(mantissa(rng), exponent(rng));
        const double exact = 1.0 / std::sqrt(double(x));
        auto rel = [exact](double v) { return std::fabs(v - exact) / exact; };
        ASSERT_LE(rel(ReciprocalSqrtFastSSE(x)), 1.5 * std::ldexp(1.0, -12)) << x;
        ASSERT_LE(rel(ReciprocalSqrtSSE(x)), 5e-7) << x;
        ASSERT_LE(rel(ReciprocalSqrtEstimate3DNow(x)), std::ldexp(1.0, -15)) << x;
        ASSERT_LE(rel(ReciprocalSqrt3DNow(x)), std::ldexp(1.0, -15) + 3e-7) << x;
        ASSERT_LE(std::fabs(Sqrt3DNow(x) - std::sqrt(double(x))) / std::sqrt(double(x)), std::ldexp(1.0, -15) + 1e-7);
        // For an estimate r of 1/x, r · x − 1 is already its relative error.
        ASSERT_LE(std::fabs(ReciprocalEstimate3DNow(x) * double(x) - 1.0), std::ldexp(1.0, -14)) << x;
        // No tolerance here: the x87 result must equal the double-precision value rounded to
        // float.
        ASSERT_EQ(ReciprocalSqrtX87(x), float(exact)) << x;
    }
    EXPECT_EQ(Sqrt3DNow(0.0f), 0.0f);  // the estimate of 0 is the largest float, not infinity
}

TEST(MathRoutines, VectorRoutines) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    for (int i = 0; i < 20000; ++i) {
        const Vector v(d(rng), d(rng), d(rng));
        const Eigen::Vector3d e(v.x, v.y, v.z);
        const Eigen::Vector3d unit = e.normalized();
        // An absolute tolerance suffices because no component of a unit vector exceeds 1 in
        // magnitude.
        auto near = [&](const Vector& u, double tol) {
            return std::fabs(u.x - unit.x()) <= tol && std::fabs(u.y - unit.y()) <= tol &&
                   std::fabs(u.z - unit.z()) <= tol;
        };
        // The normalising routines overwrite their argument, so a is reloaded from v before
        // another one is tried.
        Vector a = v;
        EXPECT_NEAR(NormalizeVectorX87(a), e.norm(), e.norm() * 1e-7);
        ASSERT_TRUE(near(a, 2e-7));
        a = v;
        NormalizeVectorFastSSE(a);
        ASSERT_TRUE(near(a, 1e-6));
        a = v;
        ASSERT_NEAR(NormalizeVector3DNow(a), e.norm(), e.norm() * 4e-5);
        ASSERT_TRUE(near(a, 4e-5));
        // The inverse squared length is capped at 1: a squared length of 4 gives 0.25, but 0.25
        // gives 1 and not 4. The cap also gives the zero vector a finite result.
        const double inv = std::min(1.0, 1.0 / e.squaredNorm());
        ASSERT_NEAR(InverseSquaredLengthX87(v), inv, inv * 1e-7);
        ASSERT_NEAR(InverseSquaredLengthSSE(v), inv, inv * 1.5 * std::ldexp(1.0, -12));
        ASSERT_NEAR(InverseSquaredLength3DNow(v), inv, inv * std::ldexp(1.0, -14));
    }
    // Zero vectors stay zero with length 0; anything shorter than 1 has inverse squared length 1.
    for (auto normalize : {NormalizeVectorX87, NormalizeVector3DNow}) {
        Vector z(0, 0, 0);
        EXPECT_EQ(normalize(z), 0.0f);
        EXPECT_TRUE(VectorsAreEqual(z, Vector(0, 0, 0)));
    }
    for (const MathRoutineSet* set : {&kX87, &k3DNow, &kSSE}) {
        EXPECT_EQ(set->inverseSquaredLength(Vector(0, 0, 0)), 1.0f);
        // The squared length is 3 · 0.25 = 0.75, so the uncapped inverse would be 1.33.
        EXPECT_EQ(set->inverseSquaredLength(Vector(0.5f, 0.5f, 0.5f)), 1.0f);
        EXPECT_EQ(set->inverseSquaredLength(Vector(0.99f, 0.0f, 0.0f)), 1.0f);
    }
}

TEST(MathRoutines, VectorReadsStayWithinTheThreeFloats) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two adjacent pages, the second made inaccessible below. With the Vector flush against the
    // boundary, a 16-byte packed load would run 4 bytes into it and crash the test.
    void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(mem) + page, page, PROT_NONE), 0);
    // The last 12 bytes of the readable page; a read past them faults.
    Vector* v = reinterpret_cast<Vector*>(static_cast<char*>(mem) + page - sizeof(Vector));
    for (const MathRoutineSet* set : {&kX87, &k3DNow, &kSSE, &kSSE2}) {
        *v = Vector(3, 4, 12);
        // 3² + 4² + 12² = 169 = 13², so both the squared length and the length are whole numbers.
        EXPECT_NEAR(1.0f / set->inverseSquaredLength(*v), 169.0f, 0.1f);
        EXPECT_NEAR(set->normalizeVector(*v), 13.0f, 1e-3f);
        *v = Vector(3, 4, 12);
        set->normalizeVectorFast(*v);
        EXPECT_NEAR(v->z, 12.0f / 13.0f, 1e-3f);
    }
    munmap(mem, 2 * page);
}

TEST(MathTables, SineTable) {
    BuildSineTable();
    EXPECT_EQ(SineTable[32], 0.70710677f);
    // The double nearest π is not π itself, so its sine is about 1.2e-16, which a float can hold.
    // Testing for exact zero would fail.
    EXPECT_NEAR(SineTable[128], 0.0, 1e-15);
    for (int i = 0; i < 256; ++i) {
        const double exact = std::sin(i * 2.0 * M_PI / 256.0);
        // Half an ulp means the entry is the correctly rounded float. The added 1e-16 covers
        // entries near zero, where an ulp is far smaller than the error of the double calculation.
        ASSERT_LE(std::fabs(SineTable[i] - exact), Ulp(float(exact)) * 0.5 + 1e-16) << i;
    }
}

TEST(MathTables, GammaTables) {
    BuildGammaTables(2.2f, 2.2f, 0.0f, 2);
    EXPECT_FLOAT_EQ(TextureToLinearTable[128], 0.21951975f);
    // (512 / 1023)^(1/2.2) · 255 ≈ 186.2, which is truncated rather than rounded.
    EXPECT_EQ(LinearToScreenTable[512], 186);
    EXPECT_EQ(LinearToTextureTable[512], 186);
    EXPECT_EQ(LightToScreenTable[1024], 0.5f);
    // 0.5 · 255 = 127.5 truncates to 127. The light tables are scaled so that index 1024 stands
    // for 1.0, so index 4095 reaches almost 4.
    EXPECT_EQ(LightToScreenByteTable[1024], 127);
    EXPECT_FLOAT_EQ(LightToScreenTable[4095], 0.9388267f);
    EXPECT_EQ(LightToScreenByteTable[4095], 239);
    EXPECT_EQ(TextureGammaRamp[255], 255);
    EXPECT_FLOAT_EQ(PowerOfTwoTable[128], 1.0f / 255.0f);
    // Entry i holds 2^(i − 128) / 255, so 131 gives 2³ / 255.
    EXPECT_FLOAT_EQ(PowerOfTwoTable[131], 8.0f / 255.0f);
    EXPECT_FLOAT_EQ(PowerOfTwoTable[120], 1.0f / 256.0f / 255.0f);

    // Accessors: indices limited to the tables.
    EXPECT_EQ(LinearToTextureGamma(-0.5f), LinearToTextureTable[0]);
    EXPECT_EQ(LinearToTextureGamma(2.0f), LinearToTextureTable[1023]);
    // 0.5 · 1023 = 511.5 truncates to 511.
    EXPECT_EQ(LinearToScreenGamma(0.5f), LinearToScreenTable[511]);
    // NaN has no valid integer index, so the accessor must settle on entry 0 instead of converting
    // it.
    EXPECT_EQ(LinearToScreenGamma(NAN), LinearToScreenTable[0]);
    EXPECT_EQ(LightToScreenGamma(0.25f), LightToScreenByteTable[256]);
    // 9 · 1024 = 9216 lies beyond the table and is limited to the last entry, 4095.
    EXPECT_EQ(LightToScreenGamma(9.0f), LightToScreenByteTable[4095]);
    EXPECT_EQ(TextureToLinear(256), 1.0f);
    EXPECT_EQ(TextureToLinear(-1), 0.0f);
    EXPECT_EQ(TextureToLinear(128), TextureToLinearTable[128]);

    // Gamma 4 builds the texture and screen tables as 3 does, the light tables with 1/4.
    BuildGammaTables(3.0f, 2.2f, 0.0f, 2);
    // Copies are needed because the next BuildGammaTables call overwrites the same global tables.
    const int32_t screen3 = LinearToScreenTable[300];
    const uint8_t ramp3 = TextureGammaRamp[100];
    const float light3 = LightToScreenTable[2000];
    BuildGammaTables(4.0f, 2.2f, 0.0f, 2);
    EXPECT_EQ(LinearToScreenTable[300], screen3);
    EXPECT_EQ(TextureGammaRamp[100], ramp3);
    EXPECT_NE(LightToScreenTable[2000], light3);
    EXPECT_FLOAT_EQ(LightToScreenTable[2000], float(std::pow(2000 / 1024.0, 0.25) * 0.5));

    // Brightness 2: the input doubled, then the knee at 0.05.
    BuildGammaTables(2.2f, 2.2f, 2.0f, 2);
    const double below = 25 / 1023.0 * 2;  // 0.0489, under the knee
    // The knee maps inputs 0 to 0.05 onto 0 to 0.125, and the rest onto 0.125 to 1. Both pieces
    // give 0.125 at 0.05, so the curve has no jump.
    EXPECT_EQ(LinearToScreenTable[25], int(std::pow(below / 0.05 * 0.125, 1 / 2.2) * 255));
    const double above = 100 / 1023.0 * 2;
    EXPECT_EQ(LinearToScreenTable[100], int(std::pow((above - 0.05) / 0.95 * 0.875 + 0.125, 1 / 2.2) * 255));
    // 512 / 1023 · 2 ≈ 1.001 is over 1 and must be limited before the scaling to 255.
    EXPECT_EQ(LinearToScreenTable[512], 255);

    // Overbright 3 gives the factor 1, 4 a quarter.
    BuildGammaTables(2.2f, 2.2f, 0.0f, 3);
    EXPECT_EQ(LightToScreenTable[1024], 1.0f);
    // 3.999^(1/2.2) ≈ 1.88 is limited to 1; with the factor 0.5 used earlier the same entry stayed
    // below the limit.
    EXPECT_EQ(LightToScreenTable[4095], 1.0f);
    EXPECT_EQ(LightToScreenByteTable[4095], 255);
    BuildGammaTables(2.2f, 2.2f, 0.0f, 4);
    EXPECT_EQ(LightToScreenTable[1024], 0.25f);
}

TEST(MathSetup, TableRoutedOperationsFollowTheTable) {
    const FakeCpu cpu = fakecpu::WithFeatures(0x7F);
    fakecpu::Install(cpu);
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, false, true, true, false);
    // 4 + 9 + 36 = 49 and 9 + 16 = 25 are perfect squares, so the lengths can be compared exactly.
    const Vector v(2, 3, 6);
    EXPECT_EQ(LengthOfVector(v), 7.0f);
    EXPECT_EQ(v.Magnitude(), 7.0f);
    EXPECT_EQ(PlanarVector(3, 4).Magnitude(), 5.0f);
    EXPECT_EQ(PlanarLength(PlanarVector(3, 4)), 5.0f);
    Vector n = v;
    EXPECT_FLOAT_EQ(NormalizeVectorInPlace(n), 7.0f);
    EXPECT_FLOAT_EQ(n.z, 6.0f / 7.0f);
    float s, c;
    MathFunctionTable::SinCos(0.0f, &s, &c);
    EXPECT_EQ(c, 0.99984318f);  // the SSE2 polynomial is in the table now
    // Removes only the probe. MathFunctionTable keeps the routines chosen above, so later tests
    // must not assume the x87 defaults.
    fakecpu::Uninstall();
}
