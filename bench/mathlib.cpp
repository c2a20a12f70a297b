// The routine-table slots: every variant (x87, the 3DNow reproduction, SSE, SSE2) on the same 1,024 inputs, against
// the x87 default and against the plain C++ expression. Kit routines are called through a pointer, as the table
// calls them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../mathlib/src/mathinternal.h"
#include "peer_ratio.h"

using namespace mathroutines;

namespace {

// Times float and vector routines by running each over a fixed input set and adding the results
// into a sum the compiler must keep. A thin benchmark function names the routine, a With helper
// hides its pointer behind Opaque and wraps it in a lambda, and ScalarLoop, AngleLoop or
// VectorLoop does the timing. The input sets are built once on first use and then only read, so
// the variants of a routine see equal data. The PeerStd functions skip the pointer and hand the
// loop a directly visible expression.
constexpr int kCount = 1024;

// The fixed seed repeats the same values from run to run, and the lower bound of 0.01 keeps inputs
// positive, so the reciprocal roots never divide by zero and no root is taken of a negative
// number.
const std::vector<float>& Scalars() {
    static const std::vector<float> v = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(0.01f, 1000.0f);
        std::vector<float> r(kCount);
        for (float& x : r) x = d(rng);
        return r;
    }();
    return v;
}

// Both signs and about three full turns (20 / 6.283) are covered, so a routine must reduce its
// argument and not just handle the first quadrant.
const std::vector<float>& Angles() {
    static const std::vector<float> v = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> d(-10.0f, 10.0f);
        std::vector<float> r(kCount);
        for (float& x : r) x = d(rng);
        return r;
    }();
    return v;
}

const std::vector<Vector>& Vectors() {
    static const std::vector<Vector> v = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-100.0f, 100.0f);
        std::vector<Vector> r(kCount);
        // The order in which the three draws are evaluated is up to the compiler, so another
        // compiler may swap components. Within one build all variants still share the same
        // vectors.
        for (Vector& x : r) x = Vector(d(rng), d(rng), d(rng));
        return r;
    }();
    return v;
}

template <class F>
void ScalarLoop(benchmark::State& state, F f) {
    const std::vector<float>& in = Scalars();
    for (auto _ : state) {
        float sum = 0;
        // Adding every result makes each call count. The float additions must stay in order under
        // default floating-point rules, so their chain is part of the time measured for all
        // variants.
        for (float x : in) sum += f(x);
        benchmark::DoNotOptimize(sum);
    }
    // One iteration is a pass over 1,024 inputs, so the reported rate is in calls, not passes.
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <class F>
void AngleLoop(benchmark::State& state, F f) {
    const std::vector<float>& in = Angles();
    for (auto _ : state) {
        float sum = 0;
        for (float x : in) sum += f(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <class F>
void VectorLoop(benchmark::State& state, F f) {
    // A private copy, because the normalising routines write to their argument and the shared set
    // must stay unchanged for later benchmarks.
    std::vector<Vector> work = Vectors();
    for (auto _ : state) {
        float sum = 0;
        for (Vector& v : work) sum += f(v);
        benchmark::DoNotOptimize(sum);
        // Forces the vectors written by f out to memory; otherwise stores whose values are not
        // read again could be dropped.
        benchmark::ClobberMemory();
        state.PauseTiming();
        // Restores the inputs outside the timed part. Without this, each pass after the first
        // would normalise vectors that already have unit length. The routines that only read go
        // through the same reset, so their loop overhead matches.
        work = Vectors();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Opaque to the optimiser, as a table slot is.
template <class T>
T Opaque(T p) {
    // The barrier makes the compiler treat p as possibly changed, so it cannot tell which function
    // the result points to and cannot inline the later call.
    benchmark::DoNotOptimize(p);
    return p;
}

void SqrtWith(benchmark::State& s, float (*f)(float)) {
    // The comma sequences the two steps: the lambda captures f by value only after Opaque has
    // replaced it. The reciprocal roots use this helper too, as they share the signature.
    f = Opaque(f), ScalarLoop(s, [f](float x) { return f(x); });
}
void BM_Sqrt_KitX87(benchmark::State& s) {
    SqrtWith(s, SqrtX87);
}
void BM_Sqrt_Kit3DNow(benchmark::State& s) {
    SqrtWith(s, Sqrt3DNow);
}
void BM_Sqrt_KitSSE(benchmark::State& s) {
    SqrtWith(s, SqrtSSE);
}
void BM_Sqrt_PeerX87(benchmark::State& s) {
    // The same routine as BM_Sqrt_KitX87 under a Peer name, so the two figures should differ only
    // by noise. The other PeerX87 functions that repeat a KitX87 one work alike.
    SqrtWith(s, SqrtX87);
}
void BM_Sqrt_PeerStd(benchmark::State& s) {
    // Called directly, so the compiler may inline the root and compute several at once, which the
    // pointer calls rule out.
    ScalarLoop(s, [](float x) { return std::sqrt(x); });
}

void BM_ReciprocalSqrt_KitX87(benchmark::State& s) {
    SqrtWith(s, ReciprocalSqrtX87);
}
void BM_ReciprocalSqrt_Kit3DNow(benchmark::State& s) {
    SqrtWith(s, ReciprocalSqrt3DNow);
}
void BM_ReciprocalSqrt_KitSSE(benchmark::State& s) {
    SqrtWith(s, ReciprocalSqrtSSE);
}
void BM_ReciprocalSqrt_PeerX87(benchmark::State& s) {
    SqrtWith(s, ReciprocalSqrtX87);
}
void BM_ReciprocalSqrt_PeerStd(benchmark::State& s) {
    ScalarLoop(s, [](float x) { return 1.0f / std::sqrt(x); });
}

void BM_ReciprocalSqrtFast_KitSSE(benchmark::State& s) {
    SqrtWith(s, ReciprocalSqrtFastSSE);
}
void BM_ReciprocalSqrtFast_PeerX87(benchmark::State& s) {
    // The full reciprocal root serves as the x87 baseline here, since the fast group times no x87
    // variant of its own.
    SqrtWith(s, ReciprocalSqrtX87);
}
void BM_ReciprocalSqrtFast_PeerStd(benchmark::State& s) {
    ScalarLoop(s, [](float x) { return 1.0f / std::sqrt(x); });
}

float PlainNormalize(Vector& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The small term keeps r finite for a zero vector, which then stays zero and returns 0. For
    // ordinary lengths it vanishes in rounding: (3, 4, 0) has len 5 and r 0.2, becomes (0.6, 0.8,
    // 0) and returns 5.
    const float r = 1.0f / (len + 1.1920929e-7f);
    v *= r;
    return len;
}

void NormalizeWith(benchmark::State& s, float (*f)(Vector&)) {
    f = Opaque(f), VectorLoop(s, [f](Vector& v) { return f(v); });
}
void BM_NormalizeVector_KitX87(benchmark::State& s) {
    NormalizeWith(s, NormalizeVectorX87);
}
void BM_NormalizeVector_Kit3DNow(benchmark::State& s) {
    NormalizeWith(s, NormalizeVector3DNow);
}
void BM_NormalizeVector_PeerX87(benchmark::State& s) {
    NormalizeWith(s, NormalizeVectorX87);
}
void BM_NormalizeVector_PeerStd(benchmark::State& s) {
    VectorLoop(s, PlainNormalize);
}

void NormalizeFastWith(benchmark::State& s, void (*f)(Vector&)) {
    // These routines return nothing, so the lambda yields v.x after the call to give VectorLoop a
    // float to add.
    f = Opaque(f), VectorLoop(s, [f](Vector& v) { return f(v), v.x; });
}
void BM_NormalizeVectorFast_KitX87(benchmark::State& s) {
    NormalizeFastWith(s, NormalizeVectorFastX87);
}
void BM_NormalizeVectorFast_Kit3DNow(benchmark::State& s) {
    NormalizeFastWith(s, NormalizeVectorFast3DNow);
}
void BM_NormalizeVectorFast_KitSSE(benchmark::State& s) {
    NormalizeFastWith(s, NormalizeVectorFastSSE);
}
void BM_NormalizeVectorFast_PeerX87(benchmark::State& s) {
    NormalizeFastWith(s, NormalizeVectorFastX87);
}
void BM_NormalizeVectorFast_PeerStd(benchmark::State& s) {
    VectorLoop(s, [](Vector& v) { return PlainNormalize(v), v.x; });
}

void InverseWith(benchmark::State& s, float (*f)(const Vector&)) {
    f = Opaque(f), VectorLoop(s, [f](Vector& v) { return f(v); });
}
void BM_InverseSquaredLength_KitX87(benchmark::State& s) {
    InverseWith(s, InverseSquaredLengthX87);
}
void BM_InverseSquaredLength_Kit3DNow(benchmark::State& s) {
    InverseWith(s, InverseSquaredLength3DNow);
}
void BM_InverseSquaredLength_KitSSE(benchmark::State& s) {
    InverseWith(s, InverseSquaredLengthSSE);
}
void BM_InverseSquaredLength_PeerX87(benchmark::State& s) {
    InverseWith(s, InverseSquaredLengthX87);
}
void BM_InverseSquaredLength_PeerStd(benchmark::State& s) {
    VectorLoop(s, [](Vector& v) {
        const float d = v.x * v.x + v.y * v.y + v.z * v.z;
        // Clamps the result to 1 and avoids dividing by zero: (0.5, 0.5, 0) has d = 0.5 and gives
        // 1, while (2, 0, 0) has d = 4 and gives 0.25.
        return d < 1.0f ? 1.0f : 1.0f / d;
    });
}

void SinCosWith(benchmark::State& s, void (*f)(float, float*, float*)) {
    f = Opaque(f), AngleLoop(s, [f](float a) {
        float sn, cs;
        f(a, &sn, &cs);
        // Using both outputs keeps either from being dead. f must write both, as sn and cs start
        // uninitialised.
        return sn + cs;
    });
}
void BM_SinCos_KitX87(benchmark::State& s) {
    SinCosWith(s, SinCosX87);
}
void BM_SinCos_KitSSE(benchmark::State& s) {
    SinCosWith(s, SinCosSSE);
}
void BM_SinCos_KitSSE2(benchmark::State& s) {
    SinCosWith(s, SinCosSSE2);
}
void BM_SinCos_PeerX87(benchmark::State& s) {
    SinCosWith(s, SinCosX87);
}
void BM_SinCos_PeerStd(benchmark::State& s) {
    AngleLoop(s, [](float a) { return std::sin(a) + std::cos(a); });
}

void CosWith(benchmark::State& s, float (*f)(float)) {
    f = Opaque(f), AngleLoop(s, [f](float a) { return f(a); });
}
void BM_Cos_KitX87(benchmark::State& s) {
    CosWith(s, CosX87);
}
void BM_Cos_KitSSE(benchmark::State& s) {
    CosWith(s, CosSSE);
}
void BM_Cos_KitSSE2(benchmark::State& s) {
    CosWith(s, CosSSE2);
}
void BM_Cos_PeerX87(benchmark::State& s) {
    CosWith(s, CosX87);
}
void BM_Cos_PeerStd(benchmark::State& s) {
    AngleLoop(s, [](float a) { return std::cos(a); });
}

}  // namespace

// Registration runs during static initialisation, before main; a benchmark function without such a
// line is never run.
BENCHMARK(BM_Sqrt_KitX87);
BENCHMARK(BM_Sqrt_Kit3DNow);
BENCHMARK(BM_Sqrt_KitSSE);
BENCHMARK(BM_Sqrt_PeerX87);
BENCHMARK(BM_Sqrt_PeerStd);
BENCHMARK(BM_ReciprocalSqrt_KitX87);
BENCHMARK(BM_ReciprocalSqrt_Kit3DNow);
BENCHMARK(BM_ReciprocalSqrt_KitSSE);
BENCHMARK(BM_ReciprocalSqrt_PeerX87);
BENCHMARK(BM_ReciprocalSqrt_PeerStd);
BENCHMARK(BM_ReciprocalSqrtFast_KitSSE);
BENCHMARK(BM_ReciprocalSqrtFast_PeerX87);
BENCHMARK(BM_ReciprocalSqrtFast_PeerStd);
BENCHMARK(BM_NormalizeVector_KitX87);
BENCHMARK(BM_NormalizeVector_Kit3DNow);
BENCHMARK(BM_NormalizeVector_PeerX87);
BENCHMARK(BM_NormalizeVector_PeerStd);
BENCHMARK(BM_NormalizeVectorFast_KitX87);
BENCHMARK(BM_NormalizeVectorFast_Kit3DNow);
BENCHMARK(BM_NormalizeVectorFast_KitSSE);
BENCHMARK(BM_NormalizeVectorFast_PeerX87);
BENCHMARK(BM_NormalizeVectorFast_PeerStd);
BENCHMARK(BM_InverseSquaredLength_KitX87);
BENCHMARK(BM_InverseSquaredLength_Kit3DNow);
BENCHMARK(BM_InverseSquaredLength_KitSSE);
BENCHMARK(BM_InverseSquaredLength_PeerX87);
BENCHMARK(BM_InverseSquaredLength_PeerStd);
BENCHMARK(BM_SinCos_KitX87);
BENCHMARK(BM_SinCos_KitSSE);
BENCHMARK(BM_SinCos_KitSSE2);
BENCHMARK(BM_SinCos_PeerX87);
BENCHMARK(BM_SinCos_PeerStd);
BENCHMARK(BM_Cos_KitX87);
BENCHMARK(BM_Cos_KitSSE);
BENCHMARK(BM_Cos_KitSSE2);
BENCHMARK(BM_Cos_PeerX87);
BENCHMARK(BM_Cos_PeerStd);

ORIBANE_BENCH_MAIN_WITH_RATIOS();
