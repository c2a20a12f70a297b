// Bone set-up of a studio model: the default pose, one sequence accumulated (and a second one during a fade), then
// each bone's matrix from its quaternion and position concatenated with its parent's. 60- and 128-bone models with a
// 300-frame animation in short runs, sampled at frames 0 and 290. Peer: the same pose computed with plain Eigen
// (its own walk over the same tracks, Eigen quaternions, slerp and affine products). Budget: about 100 characters
// in 2 ms, 20 µs a set-up.
#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fakes/studio_builder.h"
#include "mathlib/matrix3x4.h"
#include "mathlib/quaternion.h"
#include "peer_ratio.h"
#include "studioanim.h"

namespace {

namespace st = studiotest;
using namespace studio;

// Times turning packed animation tracks into one matrix per bone, with the kit's functions and
// with an independent Eigen version. MakeRig builds and validates a model in memory, and RigOf
// keeps one for each size. KitSetup and PeerSetup then decode the same bytes, blend in a second
// sequence if asked, and chain each bone to its parent. The kit benchmark first calls
// CheckAgreement, which ends the program if the two results differ. The peer takes the frame count
// and scales from these constants, not from the file, so they must match what MakeRig writes.
constexpr int kFrames = 300;
constexpr float kRotationScale = 0.0005f;
constexpr float kPositionScale = 0.01f;

// A track of kFrames frames in runs of 2 own values over 3 frames.
st::Track ShortRuns(int seed) {
    st::Track track;
    for (int f = 0; f < kFrames; f += 3) {
        // The remainder keeps values from -2000 to 1999, which the scales turn into about 1 radian
        // or 20 units either way. For seed 0 and f = 3, a is 51 - 2000 = -1949 and b is 87 - 2000
        // = -1913.
        const int a = (seed * 131 + f * 17) % 4000 - 2000;
        const int b = (seed * 71 + f * 29) % 4000 - 2000;
        track.push_back({{int16_t(a), int16_t(b)}, std::min(3, kFrames - f)});
    }
    return track;
}

// hdr points into file's buffer. Moving a Rig keeps that buffer, but a copy's hdr would still
// point into the original, and resizing file would leave hdr dangling.
struct Rig {
    std::vector<uint8_t> file;
    const studiohdr_t* hdr = nullptr;
    int bones = 0;
    std::vector<int> parents;
};

Rig MakeRig(int bones) {
    st::ModelDesc d = st::QuadModel();
    d.bones.clear();
    Rig rig;
    for (int i = 0; i < bones; ++i) {
        st::Bone b;
        // Bones 1 and 2 hang from 0, bones 3 and 4 from 1, and bone 127 from 63. A parent's index
        // is always lower than its child's, which lets both set-ups finish in one forward pass.
        b.parent = i == 0 ? -1 : (i - 1) / 2;  // a binary tree of bones
        b.position = {float(i % 7), float(i % 5), float(i % 3)};
        b.rotation = {0.1f * float(i % 4), 0.0f, 0.05f * float(i % 9)};
        b.positionScale = {kPositionScale, kPositionScale, kPositionScale};
        b.rotationScale = {kRotationScale, kRotationScale, kRotationScale};
        d.bones.push_back(b);
        rig.parents.push_back(b.parent);
    }
    d.animations.resize(2);
    d.sequences.resize(2);
    for (int a = 0; a < 2; ++a) {
        d.animations[size_t(a)].frames = kFrames;
        for (int i = 0; i < bones; ++i) {
            st::AnimBone ab;
            ab.flags = ANIM_ANIMPOS | ANIM_ANIMROT;
            for (int k = 0; k < 3; ++k) {
                // Gives each track its own seed. The largest offset is 127 * 6 + 5 = 767, below
                // 1000, so the seeds of the two animations do not overlap.
                ab.positionTracks[size_t(k)] = ShortRuns(a * 1000 + i * 6 + k);
                ab.rotationTracks[size_t(k)] = ShortRuns(a * 1000 + i * 6 + 3 + k);
            }
            d.animations[size_t(a)].bones.push_back(ab);
        }
    }
    rig.file = st::BuildModel(d);
    // Checked before any header is read through a cast pointer; a model that fails stops the whole
    // run instead of producing timings.
    if (!ValidateStudioModel(rig.file.data(), rig.file.size())) {
        std::fprintf(stderr, "the benchmark model does not validate\n");
        std::exit(1);
    }
    rig.hdr = reinterpret_cast<const studiohdr_t*>(rig.file.data());
    rig.bones = bones;
    return rig;
}

// ---- The kit.
void KitSetup(const Rig& rig, float cycle, bool fade, matrix3x4_t* out) {
    Vector pos[MAXSTUDIOBONES];
    Quaternion q[MAXSTUDIOBONES];
    // The default pose must come first, because the accumulation blends into pos and q, which
    // start out unset.
    SetDefaultBonePose(rig.hdr, pos, q);
    AccumulateSequencePose(rig.hdr, pos, q, 0, cycle, nullptr, 0x3FF00, 1.0f);
    if (fade) {
        AccumulateSequencePose(rig.hdr, pos, q, 1, cycle, nullptr, 0x3FF00, 0.5f);
    }
    for (int i = 0; i < rig.bones; ++i) {
        matrix3x4_t local;
        QuaternionPositionToMatrix3x4(q[i], pos[i], local);
        if (rig.parents[size_t(i)] < 0) {
            out[i] = local;
        } else {
            // out[parent] is already complete, because parents come earlier in the array. The
            // parent goes on the left, so the local transform applies first.
            ConcatMatrix3x4(out[rig.parents[size_t(i)]], local, out[i]);
        }
    }
}

// ---- The peer: plain Eigen over the same bytes.
int16_t PeerValue(const uint8_t* track, int frame, int& next, bool& lastOwn) {
    // A run starts with two bytes, its count of stored values p[0] and the frames it covers p[1],
    // followed by the 16-bit values. The walk subtracts whole runs until f lies inside one. Frame
    // 290 skips 96 runs of 3 and leaves f = 2. frame must be below the track's total, or the walk
    // leaves the data.
    int f = frame;
    const uint8_t* p = track;
    while (p[1] <= f) {
        f -= p[1];
        p += 2 + 2 * p[0];
    }
    int16_t v, w;
    // Frames beyond the stored values repeat the last one: with 2 values, f = 2 reads index 1.
    // memcpy avoids any alignment demand on the byte pointer.
    std::memcpy(&v, p + 2 + 2 * std::min(f, p[0] - 1), 2);
    if (f + 1 < p[0]) {
        std::memcpy(&w, p + 2 + 2 * (f + 1), 2);
    } else if (f + 1 >= p[1] && frame + 1 < kFrames) {
        // The next frame opens the following run, so this skips the current values and that run's
        // two header bytes. The test against kFrames prevents a read past the final run.
        std::memcpy(&w, p + 2 + 2 * p[0] + 2, 2);
    } else {
        w = v;
    }
    next = w;
    // True on the last stored value of a run; with 2 values over 3 frames that is f = 1.
    lastOwn = f < p[0] && f + 1 >= p[0];
    return v;
}

struct PeerPose {
    Eigen::Vector3f pos[MAXSTUDIOBONES];
    Eigen::Quaternionf q[MAXSTUDIOBONES];
};

void PeerSequence(const Rig& rig, int seq, float cycle, PeerPose& pose) {
    const uint8_t* anim = Animation(rig.hdr, seq);
    // Cycle 0 to 1 spans frames 0 to 299, and s is the fraction between a frame and the next. A
    // cycle above 1 could send PeerValue past the end of a track.
    const float c = float(kFrames - 1) * cycle;
    const int frame = int(c);
    const float s = c - float(frame);
    for (int b = 0; b < rig.bones; ++b) {
        const uint8_t* bone = Bone(rig.hdr, b);
        const uint8_t* rec = AnimBone(anim, b);
        float ra[3], rb[3];
        for (int k = 0; k < 3; ++k) {
            int next;
            bool lastOwn;
            // The record holds three rotation track offsets, 4 bytes apart and counted from the
            // record's own start.
            const int v = PeerValue(rec + I32(rec, kAnimBoneRotation + size_t(k) * 4), frame, next, lastOwn);
            const float base = F32(bone, kBoneRotation + size_t(k) * 4);
            ra[k] = float(v) * kRotationScale + base;
            rb[k] = float(next) * kRotationScale + base;
            const int pv = PeerValue(rec + I32(rec, kAnimBonePosition + size_t(k) * 4), frame, next, lastOwn);
            // Position holds on a run's last stored value instead of blending. In these tracks
            // next equals the value at that point, so the result is the same either way.
            const float g = lastOwn ? float(pv) : float(pv) * (1 - s) + float(next) * s;
            pose.pos[b][k] = F32(bone, kBonePosition + size_t(k) * 4) + g * kPositionScale;
        }
        auto toQ = [](const float* a) {
            return Eigen::Quaternionf(Eigen::AngleAxisf(a[2], Eigen::Vector3f::UnitZ()) *
                                      Eigen::AngleAxisf(a[1], Eigen::Vector3f::UnitY()) *
                                      Eigen::AngleAxisf(a[0], Eigen::Vector3f::UnitX()));
        };
        // Both frames' angles become quaternions before blending, so the rotation is interpolated
        // along an arc and not angle by angle.
        pose.q[b] = toQ(ra).slerp(s, toQ(rb));
    }
}

void PeerSetup(const Rig& rig, float cycle, bool fade, Eigen::Affine3f* out) {
    PeerPose pose, other;
    PeerSequence(rig, 0, cycle, pose);
    if (fade) {
        PeerSequence(rig, 1, cycle, other);
        for (int b = 0; b < rig.bones; ++b) {
            // An even blend of the two sequences, the counterpart of the 0.5 weight in KitSetup.
            pose.q[b] = pose.q[b].slerp(0.5f, other.q[b]);
            pose.pos[b] = 0.5f * (pose.pos[b] + other.pos[b]);
        }
    }
    for (int i = 0; i < rig.bones; ++i) {
        // Rotates first, then translates. Normalising removes drift left by the blends, which
        // would otherwise act as a scale.
        Eigen::Affine3f local = Eigen::Translation3f(pose.pos[i]) * pose.q[i].normalized();
        out[i] = rig.parents[size_t(i)] < 0 ? local : out[rig.parents[size_t(i)]] * local;
    }
}

const Rig& RigOf(int bones) {
    // The first call builds both rigs, whichever is asked for, so callers must reach it before
    // their timed loop. Any count other than 60 gets the 128-bone rig.
    static const Rig r60 = MakeRig(60);
    static const Rig r128 = MakeRig(128);
    return bones == 60 ? r60 : r128;
}

// Both compute the same pose: the translations of the last bone agree.
void CheckAgreement(const Rig& rig, float cycle, bool fade) {
    matrix3x4_t kit[MAXSTUDIOBONES];
    Eigen::Affine3f peer[MAXSTUDIOBONES];
    KitSetup(rig, cycle, fade, kit);
    PeerSetup(rig, cycle, fade, peer);
    // The last bone ends a longest chain, for 128 bones 127, 63, 31, 15, 7, 3, 1, 0, so its
    // translation gathers errors from all its ancestors. Bones on other branches are not compared.
    const int last = rig.bones - 1;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(kit[last].m[k][3] - peer[last].translation()[k]) > 1e-2f) {
            std::fprintf(stderr, "kit and peer disagree: %g vs %g\n", kit[last].m[k][3], peer[last].translation()[k]);
            std::exit(1);
        }
    }
}

// Arguments: bones, frame, fade.
void Args(benchmark::internal::Benchmark* b) {
    // Eight combinations. Frame 0 needs no walk through the runs, while frame 290 walks 96 of them
    // in every track.
    for (int bones : {60, 128})
        for (int frame : {0, 290})
            for (int fade : {0, 1}) b->Args({bones, frame, fade});
}

void BM_BoneSetup_Kit(benchmark::State& state) {
    const Rig& rig = RigOf(int(state.range(0)));
    const float cycle = float(state.range(1)) / float(kFrames - 1);
    const bool fade = state.range(2) != 0;
    // Runs before the loop, so the comparison is not timed.
    CheckAgreement(rig, cycle, fade);
    matrix3x4_t out[MAXSTUDIOBONES];
    for (auto _ : state) {
        KitSetup(rig, cycle, fade, out);
        benchmark::DoNotOptimize(out);
    }
    // A rate inverted is time per set-up: 50,000 iterations in one second show as 20 µs.
    state.counters["per_setup"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BoneSetup_PeerEigen(benchmark::State& state) {
    const Rig& rig = RigOf(int(state.range(0)));
    const float cycle = float(state.range(1)) / float(kFrames - 1);
    const bool fade = state.range(2) != 0;
    Eigen::Affine3f out[MAXSTUDIOBONES];
    for (auto _ : state) {
        PeerSetup(rig, cycle, fade, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["per_setup"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BoneSetup_Kit)->Apply(Args);
BENCHMARK(BM_BoneSetup_PeerEigen)->Apply(Args);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
