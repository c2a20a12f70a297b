// Matrices and quaternions on the hot paths (bones, cameras): 4×4 product and general inverse (of placements with a
// scale, and of perspective matrices), 3×4 concatenation, quaternion slerp and angles to a rotation, each on 256
// prepared inputs, against Eigen's equivalents in float (and, for the product, Eigen's product in double, the same
// contract as the kit's).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <random>
#include <vector>

#include "../mathlib/include/mathlib/matrix3x4.h"
#include "../mathlib/include/mathlib/quaternion.h"
#include "../mathlib/include/mathlib/vmatrix.h"
#include "peer_ratio.h"

namespace {

// Times matrix and quaternion operations on prepared inputs, with each kit call matched by an
// Eigen function running the same loop. Data builds the inputs once, storing every transform in
// both libraries' forms at the same index, so both sides work on equal numbers. Operations on two
// operands take elements i and i + 1, which is why the arrays hold one element more than this
// count. Each result passes through DoNotOptimize so that no call can be removed, and the item
// count turns passes into operations.
constexpr int kCount = 256;

// Parallel arrays: index i must refer to the same source angles and origin in all of them. The 4×4
// sets carry an altered first entry, while m34 and e34 come from the unaltered placement.
struct Inputs {
    std::vector<VMatrix> m4;
    std::vector<Eigen::Matrix4f> e4;
    std::vector<VMatrix> projective;  // the same with a perspective bottom row, as a camera's matrices have
    std::vector<Eigen::Matrix4f> eprojective;
    std::vector<matrix3x4_t> m34;
    std::vector<Eigen::Affine3f> e34;
    std::vector<Quaternion> q;
    std::vector<Eigen::Quaternionf> eq;
    std::vector<QAngle> angles;
    std::vector<float> t;
};

const Inputs& Data() {
    static const Inputs in = [] {
        Inputs r;
        // The perspective rows draw from their own generator, so adding or changing them leaves
        // the angles, positions and fractions from rng as they were.
        std::mt19937 rng(1), perspective(2);
        std::uniform_real_distribution<float> deg(-180, 180), pos(-10, 10), unit(0, 1);
        // Builds 257 elements so that i + 1 is still valid when i is 255.
        for (int i = 0; i < kCount + 1; ++i) {
            // The factor 0.45 holds the first angle within 81 degrees either way, short of the 90
            // at which the other two rotation axes line up.
            const QAngle a(deg(rng) * 0.45f, deg(rng), deg(rng));
            const Vector o(pos(rng), pos(rng), pos(rng));
            VMatrix m = VMatrixFromOriginAndAngles(o, a);
            m.m[0][0] += 0.1f;  // not rigid, so the general inverse has real work
            r.m4.push_back(m);
            // The kit's matrix is read row by row, while Matrix4f stores columns first. Mapping
            // the source as RowMajor makes the copy keep row and column; a plain map would hand
            // Eigen the transpose.
            r.e4.push_back(Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(&m.m[0][0]));
            VMatrix p = m;
            // The bottom row stops being 0 0 0 1, so an inverse that assumes an affine matrix
            // would be wrong here. The third entry, from 0.5 to 1.5, outweighs the others, which
            // stay below 0.05 and 0.1.
            p.m[3][0] = 0.05f * unit(perspective);
            p.m[3][1] = 0.05f * unit(perspective);
            p.m[3][2] = 0.5f + unit(perspective);
            p.m[3][3] = 0.1f * unit(perspective);
            r.projective.push_back(p);
            r.eprojective.push_back(Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(&p.m[0][0]));
            matrix3x4_t b;
            AnglesOriginToMatrix3x4(a, o, b);
            r.m34.push_back(b);
            Eigen::Affine3f e = Eigen::Affine3f::Identity();
            // Only the top three rows are filled; the bottom row 0 0 0 1 comes from the Identity
            // above and must be there before the products.
            e.matrix().block<3, 4>(0, 0) = Eigen::Map<const Eigen::Matrix<float, 3, 4, Eigen::RowMajor>>(&b.m[0][0]);
            r.e34.push_back(e);
            Quaternion q;
            AnglesToQuaternion(a, q);
            r.q.push_back(q);
            // Eigen's constructor takes w first, although the kit's fields are passed by name
            // here; x, y, z, w order would compile and give a different rotation.
            r.eq.emplace_back(q.w, q.x, q.y, q.z);
            r.angles.push_back(a);
            r.t.push_back(unit(rng));
        }
        return r;
    }();
    return in;
}

void BM_Product4x4_Kit(benchmark::State& state) {
    const Inputs& in = Data();
    VMatrix out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            MultiplyVMatrix(in.m4[i], in.m4[i + 1], out);
            // Makes the compiler assume out is read each time, so products overwritten by the next
            // step still have to be computed.
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Product4x4_PeerEigen(benchmark::State& state) {
    const Inputs& in = Data();
    Eigen::Matrix4f out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // noalias lets Eigen write straight into out without a temporary. That holds only
            // because out is neither of the operands.
            out.noalias() = in.e4[i] * in.e4[i + 1];
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The same contract done by Eigen: each entry summed in double, rounded once to float.
void BM_Product4x4_PeerEigenDouble(benchmark::State& state) {
    const Inputs& in = Data();
    Eigen::Matrix4f out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // Eigen does not mix scalar types, so both operands are widened first. A product of
            // two floats is exact in double (24 + 24 bits fit in 53), which leaves only the
            // additions to round before the final cast.
            out = (in.e4[i].cast<double>() * in.e4[i + 1].cast<double>()).cast<float>();
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Shared by the affine and the projective benchmark, so the two differ only in their input
// matrices. It needs at least 256 matrices.
void InverseKit(benchmark::State& state, const std::vector<VMatrix>& matrices) {
    VMatrix out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // The return value is consumed as well as the matrix, so the work behind either one
            // cannot be discarded.
            benchmark::DoNotOptimize(InvertVMatrixGeneral(matrices[i], out));
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void InversePeerEigen(benchmark::State& state, const std::vector<Eigen::Matrix4f>& matrices) {
    Eigen::Matrix4f out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // For a fixed 4×4 size Eigen uses a direct formula and does not report a singular
            // matrix.
            out = matrices[i].inverse();
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Inverse4x4_Kit(benchmark::State& state) {
    InverseKit(state, Data().m4);
}

void BM_Inverse4x4_PeerEigen(benchmark::State& state) {
    InversePeerEigen(state, Data().e4);
}

void BM_InverseProjective4x4_Kit(benchmark::State& state) {
    InverseKit(state, Data().projective);
}

void BM_InverseProjective4x4_PeerEigen(benchmark::State& state) {
    InversePeerEigen(state, Data().eprojective);
}

void BM_Concat3x4_Kit(benchmark::State& state) {
    const Inputs& in = Data();
    matrix3x4_t out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            ConcatMatrix3x4(in.m34[i], in.m34[i + 1], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Concat3x4_PeerEigen(benchmark::State& state) {
    const Inputs& in = Data();
    Eigen::Affine3f out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // In Affine mode Eigen computes the linear part and the translation and just sets the
            // bottom row, so the work is comparable to a 3×4 concatenation.
            out = in.e34[i] * in.e34[i + 1];
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Slerp_Kit(benchmark::State& state) {
    const Inputs& in = Data();
    Quaternion out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            SlerpQuaternion(in.q[i], in.q[i + 1], in.t[i], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Slerp_PeerEigen(benchmark::State& state) {
    const Inputs& in = Data();
    Eigen::Quaternionf out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // Eigen takes the fraction first and the target second: t = 0 gives eq[i], and larger
            // values move toward eq[i + 1]. It goes the shorter way round when the two quaternions
            // have opposite signs.
            out = in.eq[i].slerp(in.t[i], in.eq[i + 1]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_AnglesToMatrix_Kit(benchmark::State& state) {
    const Inputs& in = Data();
    matrix3x4_t out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            AnglesToMatrix3x4(in.angles[i], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_AnglesToMatrix_PeerEigen(benchmark::State& state) {
    const Inputs& in = Data();
    // Degrees to radians, pi / 180: 90 degrees becomes about 1.5708.
    const float d = 0.017453292f;
    Eigen::Matrix3f out;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            const QAngle& a = in.angles[i];
            // The rightmost factor applies first: a.z about X, then a.x about Y, then a.y about Z.
            // Products of AngleAxis are quaternions, so the conversion to a matrix happens once at
            // the end.
            out = (Eigen::AngleAxisf(a.y * d, Eigen::Vector3f::UnitZ()) *
                   Eigen::AngleAxisf(a.x * d, Eigen::Vector3f::UnitY()) *
                   Eigen::AngleAxisf(a.z * d, Eigen::Vector3f::UnitX()))
                      .toRotationMatrix();
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

// Each kit benchmark is registered next to its Eigen counterpart, so they run close together in
// the same process.
BENCHMARK(BM_Product4x4_Kit);
BENCHMARK(BM_Product4x4_PeerEigen);
BENCHMARK(BM_Product4x4_PeerEigenDouble);
BENCHMARK(BM_Inverse4x4_Kit);
BENCHMARK(BM_Inverse4x4_PeerEigen);
BENCHMARK(BM_InverseProjective4x4_Kit);
BENCHMARK(BM_InverseProjective4x4_PeerEigen);
BENCHMARK(BM_Concat3x4_Kit);
BENCHMARK(BM_Concat3x4_PeerEigen);
BENCHMARK(BM_Slerp_Kit);
BENCHMARK(BM_Slerp_PeerEigen);
BENCHMARK(BM_AnglesToMatrix_Kit);
BENCHMARK(BM_AnglesToMatrix_PeerEigen);

ORIBANE_BENCH_MAIN_WITH_RATIOS();
