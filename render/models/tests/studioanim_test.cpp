// Header queries and animation sampling, against Eigen for the quaternion results and against the cycle, track and
// pose-parameter tables worked out by hand.
#include "studioanim.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "fakes/studio_builder.h"

namespace {

namespace st = studiotest;

// Builds small models in memory, samples or queries them through the studio functions and compares
// the results with Eigen or with worked values. A test edits the QuadModel description, has
// BuildModel turn it into bytes and passes these to Hdr, which checks them and returns a pointer
// into the same buffer. The byte vector must therefore outlive each use of the header. The check
// in Hdr is an expectation, not an assertion, so a rejected file is reported but still returned.
// In the pose tests CalcSequencePose fills pos and q first, and AccumulateSequencePose then blends
// a second sequence into them.
const studiohdr_t* Hdr(const std::vector<uint8_t>& f) {
    EXPECT_TRUE(studio::ValidateStudioModel(f.data(), f.size()));
    return reinterpret_cast<const studiohdr_t*>(f.data());
}

// The rightmost factor acts first on a vector, so the roll about x comes first, then the pitch
// about y, then the yaw about z. Another order gives a different rotation as soon as two of the
// angles are nonzero.
Eigen::Quaternionf FromAngles(float roll, float pitch, float yaw) {
    return Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitY()) *
           Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitX());
}

// Equal rotations (q and -q are the same rotation).
void ExpectSameRotation(const Quaternion& q, const Eigen::Quaternionf& e, float tolerance, const std::string& what) {
    // For unit quaternions this dot is the cosine of half the angle between the two rotations, and
    // the absolute value makes q and -q count as equal. A tolerance of 1e-5 lets through about
    // 0.009 radians, or half a degree. A result of the wrong length fails too, as the dot then
    // moves away from 1.
    const float dot = std::fabs(q.x * e.x() + q.y * e.y() + q.z * e.z() + q.w * e.w());
    EXPECT_NEAR(dot, 1.0f, tolerance) << what;
}

// A one-bone model whose sequence 0 animates the bone's x position through frames 0 … 10 with values 0 … 10.
std::vector<uint8_t> LinearModel(int seqFlags) {
    // Eleven frames span ten intervals, so cycle c samples frame 10 × c and x reads back as that
    // same number.
    st::ModelDesc d = st::QuadModel();
    d.animations[0].frames = 11;
    d.animations[0].bones = {st::RampX(11)};
    d.sequences[0].flags = seqFlags;
    return st::BuildModel(d);
}

TEST(StudioAnim, CyclesWrapWhenLoopingAndClampOtherwise) {
    struct Case {
        bool looping;
        float cycle;
        float x;  // 10 × the cycle sampled
    };
    // Looping keeps the fractional part: 1.25 becomes 0.25 and gives 2.5, -0.25 becomes 0.75 and
    // gives 7.5, and NAN samples the start. Without looping the expected top value is 9.999, which
    // is 0.9999 of a cycle, and negative cycles stay at frame 0.
    const Case cases[] = {
        {true, 1.25f, 2.5f}, {true, -0.25f, 7.5f}, {true, 0.5f, 5.0f}, {true, NAN, 0.0f},
        {false, 1.25f, 9.999f}, {false, -0.5f, 0.0f}, {false, 0.3f, 3.0f},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = LinearModel(c.looping ? int(studio::SEQ_LOOPING) : 0);
        Vector pos[1];
        Quaternion q[1];
        // The defaults go in first because CalcSequencePose writes only the bones that pass the
        // mask and have weight.
        SetDefaultBonePose(Hdr(file), pos, q);
        ASSERT_TRUE(CalcSequencePose(Hdr(file), pos, q, 0, c.cycle, nullptr, 0x3FF00));
        EXPECT_NEAR(pos[0].x, c.x, 1e-3f) << c.looping << " " << c.cycle;
    }
}

TEST(StudioAnim, RotationTracksMatchEigenAndSlerpBetweenFrames) {
    // The fixed seed repeats the same raw numbers on every run, so a trial number in a failure
    // message can be found again with the same standard library.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(-3000, 3000);
    // The bound stays below 1 so that 4 × cycle is at most about 3.996 and the sampled frame has a
    // successor.
    std::uniform_real_distribution<float> unit(0.0f, 0.999f);
    for (int trial = 0; trial < 50; ++trial) {
        st::ModelDesc d = st::QuadModel();
        d.bones[0].rotation = {0.1f, -0.2f, 0.3f};
        d.bones[0].rotationScale = {0.001f, 0.001f, 0.001f};
        st::AnimBone ab;
        ab.flags = studio::ANIM_ANIMROT;
        std::vector<std::array<int16_t, 3>> frames(5);
        for (int axis = 0; axis < 3; ++axis) {
            st::Run run{{}, 5};
            for (int f = 0; f < 5; ++f) {
                frames[size_t(f)][size_t(axis)] = int16_t(value(rng));
                run.values.push_back(frames[size_t(f)][size_t(axis)]);
            }
            ab.rotationTracks[size_t(axis)] = {run};
        }
        d.animations[0].frames = 5;
        d.animations[0].bones = {ab};
        const std::vector<uint8_t> file = st::BuildModel(d);
        const float cycle = unit(rng);
        Vector pos[1];
        Quaternion q[1];
        CalcSequencePose(Hdr(file), pos, q, 0, cycle, nullptr, 0x3FF00);
        // Five frames make four intervals: a cycle of 0.6 gives c = 2.4, which is frame 2 and 0.4
        // of the way to frame 3.
        const float c = 4.0f * cycle;
        const int f = int(c);
        auto angles = [&](int frame) {
            const auto& v = frames[size_t(frame)];
            // A track value is multiplied by the bone's rotationScale and added to its base
            // rotation: 1500 on the first axis gives 1.5 + 0.1 = 1.6 radians.
            return FromAngles(v[0] * 0.001f + 0.1f, v[1] * 0.001f - 0.2f, v[2] * 0.001f + 0.3f);
        };
        // The two frames are turned into quaternions first and blended afterwards. Blending the
        // angles instead would give another rotation in between, most visibly when the frames lie
        // far apart.
        const Eigen::Quaternionf expected = angles(f).slerp(c - float(f), angles(std::min(f + 1, 4)));
        ExpectSameRotation(q[0], expected, 1e-5f, "trial " + std::to_string(trial));
    }
}

// Two sequences over a one-bone model: sequence 0 holds rotation a at position (1, 2, 3), sequence 1 rotation b at
// (5, 6, 7), each a stored (not animated) pose.
std::vector<uint8_t> TwoPoseModel(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b, int seq1Flags) {
    st::ModelDesc d = st::QuadModel();
    // No animTable is set, so each sequence plays the animation with its own number. That is why
    // the two poses go into animations 0 and 1.
    d.animations.resize(2);
    d.sequences.resize(2);
    d.sequences[1].flags = seq1Flags;
    st::AnimBone pa, pb;
    // The components are copied by name in the order x, y, z, w, because Eigen's constructor from
    // four scalars takes w first.
    pa.quaternion = {a.x(), a.y(), a.z(), a.w()};
    pa.position = {1, 2, 3};
    pb.quaternion = {b.x(), b.y(), b.z(), b.w()};
    pb.position = {5, 6, 7};
    d.animations[0].bones = {pa};
    d.animations[1].bones = {pb};
    return st::BuildModel(d);
}

TEST(StudioAnim, AccumulatingAPoseSlerpsAndLerpsByItsWeightLikeEigen) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 100; ++trial) {
        const Eigen::Quaternionf a = FromAngles(angle(rng), angle(rng), angle(rng));
        const Eigen::Quaternionf b = FromAngles(angle(rng), angle(rng), angle(rng));
        const float w = unit(rng);
        const std::vector<uint8_t> file = TwoPoseModel(a, b, 0);
        Vector pos[1];
        Quaternion q[1];
        CalcSequencePose(Hdr(file), pos, q, 0, 0.0f, nullptr, 0x3FF00);
        // This call reads pos and q as well as writing them, so it has to follow the call that
        // stores sequence 0 there.
        AccumulateSequencePose(Hdr(file), pos, q, 1, 0.0f, nullptr, 0x3FF00, w);
        ExpectSameRotation(q[0], a.slerp(w, b), 1e-5f, std::to_string(trial));
        // The position runs from 1 to 5 on x and from 3 to 7 on z: a weight of 0.25 gives 2 and 4.
        EXPECT_NEAR(pos[0].x, 1 + 4 * w, 1e-5f);
        EXPECT_NEAR(pos[0].z, 3 + 4 * w, 1e-5f);
    }
}

TEST(StudioAnim, AdditiveSequencesAddAScaledRotationOnTheirSide) {
    const Eigen::Quaternionf base = FromAngles(0.4f, 0.0f, 0.0f);
    const Eigen::Quaternionf quarter(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ()));
    // A weight of 0.5 takes half of sequence 1's quarter turn, 45 degrees instead of 90.
    const Eigen::Quaternionf eighth(Eigen::AngleAxisf(float(M_PI / 4), Eigen::Vector3f::UnitZ()));
    struct Case {
        int flags;
        Eigen::Quaternionf expected;
    };
    // The base turns about x and the added rotation about z. These do not commute, so multiplying
    // on the wrong side fails; with a shared axis both cases would expect the same result.
    const Case cases[] = {
        {studio::SEQ_DELTA, eighth * base},                      // (w q2) × q1
        {studio::SEQ_DELTA | studio::SEQ_POST, base * eighth},   // q1 × (w q2)
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = TwoPoseModel(base, quarter, c.flags);
        Vector pos[1];
        Quaternion q[1];
        CalcSequencePose(Hdr(file), pos, q, 0, 0.0f, nullptr, 0x3FF00);
        AccumulateSequencePose(Hdr(file), pos, q, 1, 0.0f, nullptr, 0x3FF00, 0.5f);
        ExpectSameRotation(q[0], c.expected, 1e-5f, std::to_string(c.flags));
        // The weighted position is added on top: 1 + 2.5 = 3.5, where an ordinary blend towards 5
        // would give 3.
        EXPECT_NEAR(pos[0].x, 1 + 0.5f * 5, 1e-5f);  // positions add
    }
}

TEST(StudioAnim, BonesOutsideTheMaskOrWithoutWeightKeepTheirValues) {
    st::ModelDesc d = st::QuadModel();
    d.bones.resize(3);
    d.bones[1].flags = 0x100;
    d.bones[2].flags = 0x200;
    // Bone 1 has weight but no flag in the mask, and bone 2 has its flag in the mask but no
    // weight, so each rule is tested by itself.
    d.sequences[0].weights = {1, 1, 0};
    st::AnimBone moved;
    moved.position = {9, 9, 9};
    d.animations[0].bones = {moved, moved, moved};
    const std::vector<uint8_t> file = st::BuildModel(d);
    // -1 occurs nowhere in the animation, so a bone that still holds it was not written.
    Vector pos[3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
    Quaternion q[3];
    CalcSequencePose(Hdr(file), pos, q, 0, 0.0f, nullptr, 0x200 | 0x10000);
    EXPECT_EQ(pos[0].x, 9.0f);   // default flags share 0x10000
    EXPECT_EQ(pos[1].x, -1.0f);  // 0x100 not in the mask
    EXPECT_EQ(pos[2].x, -1.0f);  // weight 0
}

TEST(StudioAnim, PoseParameterIndexAndSequenceAnimations) {
    st::ModelDesc d = st::QuadModel();
    d.poseParameters = {{0, 1, 0}, {-180, 180, 360}, {0, 30, 0}};
    d.animations.resize(4);
    d.sequences.resize(3);
    d.sequences[0].param0 = 0;
    // Three columns make two intervals: 0.75 × 2 = 1.5 is index 1 with fraction 0.5. At 1.0 the
    // index stays at 1 and the fraction becomes 1, so that index + 1 is still a column.
    d.sequences[0].groupSize0 = 3;
    d.sequences[0].animTable = {1, 2, 3};
    d.sequences[1].param0 = 1;
    d.sequences[1].paramStart0 = 0;
    d.sequences[1].paramEnd0 = 1;
    d.sequences[2].param0 = 2;
    d.sequences[2].groupSize0 = 3;
    d.sequences[2].animTable = {0, 0, 0};
    // The keys are in the parameter's own units, 0 to 30, and need not be evenly spaced. A value
    // of 0.5 is 15, and (15 - 10) / (30 - 10) = 0.25.
    d.sequences[2].keys = {0, 10, 30, 0};
    const std::vector<uint8_t> file = st::BuildModel(d);
    const studiohdr_t* h = Hdr(file);
    struct Case {
        int seq;
        float value;
        int index;
        float fraction;
    };
    const Case cases[] = {
        {0, 0.75f, 1, 0.5f}, {0, 1.0f, 1, 1.0f}, {0, 0.0f, 0, 0.0f}, {0, -3.0f, 0, 0.0f},
        {2, 0.5f, 1, 0.25f},  // x = 15 between keys 10 and 30
        {2, 0.1f, 0, 0.3f},   // x = 3 between keys 0 and 10
    };
    for (const Case& c : cases) {
        // All three parameters get the same value, so the result depends only on which one the
        // sequence's param0 selects.
        float params[3] = {c.value, c.value, c.value};
        float fraction;
        int index;
        StudioPoseParameterIndex(h, params, studio::Sequence(h, c.seq), 0, &fraction, &index);
        EXPECT_EQ(index, c.index) << c.seq << " " << c.value;
        EXPECT_NEAR(fraction, c.fraction, 1e-5f) << c.seq << " " << c.value;
    }
    // A looping parameter is wrapped into one loop first: 270 is -90, below the sequence's range, so 0.
    float params[3] = {0, 270, 0};
    float fraction;
    int index;
    StudioPoseParameterIndex(h, params, studio::Sequence(h, 1), 0, &fraction, &index);
    EXPECT_EQ(fraction, 0.0f);

    // The corner (i0, i1) stands for the sequence itself, the next entry comes from the table.
    params[0] = 0.25f;  // index 0, fraction 0.5
    const uint8_t* anims[4];
    float weights[4];
    StudioSequenceAnims(h, 0, params, anims, weights);
    // The first corner is animation 0 although the table begins with 1. The second is the table's
    // entry 1, which is animation 2.
    EXPECT_EQ(anims[0], studio::Animation(h, 0));
    EXPECT_EQ(anims[1], studio::Animation(h, 2));
    EXPECT_NEAR(weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(weights[1], 0.5f, 1e-6f);
    EXPECT_EQ(weights[2], 0.0f);
    // Sequence 3 is one past the end. The arrays still hold the previous answer, so the zero and
    // the null show that the call clears them.
    StudioSequenceAnims(h, 3, params, anims, weights);
    EXPECT_EQ(weights[0], 0.0f);
    EXPECT_EQ(anims[0], nullptr);
}

TEST(StudioAnim, MaxFrameAndDuration) {
    st::ModelDesc d = st::QuadModel();
    d.animations[0].frames = 30;
    d.animations[0].fps = 30;
    const std::vector<uint8_t> file = st::BuildModel(d);
    // This is the number of the last frame, one less than the frame count, and the duration is
    // that number over the rate: 29 / 30 of a second.
    EXPECT_FLOAT_EQ(StudioMaxFrame(Hdr(file), 0, nullptr), 29.0f);
    EXPECT_FLOAT_EQ(StudioDuration(Hdr(file), 0, nullptr), 29.0f / 30.0f);
    d.animations[0].fps = 0;
    // The header reads the built bytes, not the description, so the changed rate needs a new
    // build. A rate of 0 must give a duration of 0 and not a division by zero.
    const std::vector<uint8_t> still = st::BuildModel(d);
    EXPECT_EQ(StudioDuration(Hdr(still), 0, nullptr), 0.0f);
    EXPECT_EQ(StudioMaxFrame(nullptr, 0, nullptr), 0.0f);
}

TEST(StudioAnim, HeaderQueries) {
    st::ModelDesc d = st::QuadModel();
    d.animations.resize(4);
    d.sequences.resize(4);
    d.sequences[0].label = "idle";
    d.sequences[0].activityName = "run";
    d.sequences[0].activity = 42;
    d.sequences[1].activityName = "WALK";
    d.sequences[1].activity = 7;
    d.sequences[1].flags = 5;
    d.sequences[3].label = "run";
    d.bodyParts[0].name = "Head";
    // The pushed element lives in the vector that grows, which the standard library allows for
    // push_back.
    d.bodyParts[0].models.push_back(d.bodyParts[0].models[0]);
    d.bodyParts[0].models[1].name = "helmet";
    d.bones.resize(2);
    d.attachments = {{"hand_l", 0, {}}, {"Hand_R", 1, {}}};
    const std::vector<uint8_t> file = st::BuildModel(d);
    const studiohdr_t* h = Hdr(file);
    // Sequence 0 has the activity name "run" too and would give 42. The label of sequence 3 wins,
    // matched without regard to case, and gives the sequence's index.
    EXPECT_EQ(StudioLookupSequence(h, "RUN"), 3);    // labels before activity names
    EXPECT_EQ(StudioLookupSequence(h, "walk"), 7);   // an activity match gives the activity number
    EXPECT_EQ(StudioLookupActivity(h, "none"), -1);
    // Without a header the answer is 0, while a name that is not found in a model gives -1.
    EXPECT_EQ(StudioLookupSequence(nullptr, "run"), 0);
    EXPECT_STREQ(StudioGetSequenceName(h, 3), "run");
    EXPECT_STREQ(StudioGetSequenceName(h, 4), "Unknown");
    EXPECT_STREQ(StudioGetSequenceName(h, -1), "Unknown");
    EXPECT_STREQ(StudioGetSequenceActivityName(h, 1), "WALK");
    EXPECT_EQ(StudioGetSequenceFlags(h, 1), 5);
    EXPECT_EQ(StudioGetSequenceFlags(h, 9), 0);
    EXPECT_EQ(StudioGetNumBodyGroups(h), 1);
    EXPECT_STREQ(StudioGetBodygroupName(h, 0), "Head");
    EXPECT_STREQ(StudioGetBodygroupName(h, 1), "");
    EXPECT_STREQ(StudioGetBodygroupName(h, -1), "");
    EXPECT_EQ(StudioGetBodygroupCount(h, 0), 2);
    EXPECT_STREQ(StudioGetBodygroupPartName(h, 0, 1), "helmet");
    EXPECT_STREQ(StudioGetBodygroupPartName(h, 0, 2), "");
    EXPECT_EQ(StudioFindBodygroupByName(h, "head"), 0);
    EXPECT_EQ(StudioFindBodygroupPartByName(h, 0, "HELMET"), 1);
    EXPECT_EQ(StudioFindBodygroupPartByName(h, 3, "helmet"), -1);
    EXPECT_STREQ(StudioGetAttachmentName(h, 1), "Hand_R");
    EXPECT_STREQ(StudioGetAttachmentName(h, 2), "");
    EXPECT_EQ(StudioLookupAttachment(h, "hand_r"), 1);
    EXPECT_EQ(StudioLookupAttachment(h, "foot"), -1);
    EXPECT_EQ(StudioGetNumBodyGroups(nullptr), 0);
    EXPECT_STREQ(StudioGetSequenceName(nullptr, 0), "Unknown");
}

}  // namespace
