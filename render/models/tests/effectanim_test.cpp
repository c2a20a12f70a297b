// Effect animation: the frame a cycle shows, the duration of a body group at its animation's rate, and the pose of
// the sequence with the body group's index.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effectanim.h"
#include "fakes/effect_model.h"
#include "studioanim.h"

namespace {

namespace st = studiotest;

// Body groups of 10, 1, 12 and 3 sub-models; three sequences whose animations run at 30, 0 and 24 frames per second
// and put the bone at x = 1, 2 and 3.
class EffectAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = st::BuildModel(st::EffectModel("effect.mdl"));
        ASSERT_TRUE(studio::ValidateStudioModel(file.data(), file.size()));
    }
    const studiohdr_t* hdr() const { return reinterpret_cast<const studiohdr_t*>(file.data()); }
    std::vector<uint8_t> file;
};

TEST_F(EffectAnimationTest, TheCycleIsClampedAndPicksTheFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int group;
        float cycle, storedCycle;
        int frame;
    };
    const Case cases[] = {
        {0, 0.5f, 0.5f, 4},      // int(9 × 0.5)
        {0, 1.2f, 0.999f, 8},    // clamped, int(9 × 0.999)
        {0, 1.0f, 0.999f, 8},
        {0, -0.3f, 0.0f, 0},
        {0, nan, 0.0f, 0},
        {2, 0.999f, 0.999f, 10},
        {1, 0.7f, 0.7f, 0},      // one sub-model: always 0
        {9, 0.5f, 0.5f, 0},      // no such group
    };
    for (const Case& c : cases) {
        float cycle = c.cycle;
        EXPECT_EQ(EffectAnimation::DrawFrame(hdr(), c.group, cycle), c.frame) << c.group << " " << c.cycle;
        EXPECT_FLOAT_EQ(cycle, c.storedCycle) << c.group << " " << c.cycle;
    }
}

TEST_F(EffectAnimationTest, DurationIsFramesOverTheRateOfTheAnimationWithTheSameIndex) {
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(hdr(), 2), 0.5f);  // 12 frames at 24 per second
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(hdr(), 0), 10.0f / 30.0f);
    EXPECT_FLOAT_EQ(EffectAnimation::GetFPS(hdr(), 2), 24.0f);
    EXPECT_FLOAT_EQ(EffectAnimation::GetMaxFrame(hdr(), 2), 12.0f);
    // Every failure gives 0.1: a rate of 0, a group out of range, a group beyond the sequences (no animation record
    // is known for it), no header.
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(hdr(), 1), 0.1f);
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(hdr(), 4), 0.1f);
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(hdr(), -1), 0.1f);
    EXPECT_FLOAT_EQ(EffectAnimation::GetFPS(hdr(), 3), 0.0f);
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(hdr(), 3), 0.1f);
    EXPECT_FLOAT_EQ(EffectAnimation::SequenceDuration(nullptr, 0), 0.1f);
    EXPECT_FLOAT_EQ(EffectAnimation::GetMaxFrame(nullptr, 0), 0.0f);
    EXPECT_FLOAT_EQ(EffectAnimation::GetFPS(nullptr, 0), 0.0f);
}

TEST_F(EffectAnimationTest, TheBonesTakeTheSequenceOfTheSameIndexOrSequenceZero) {
    Vector pos[MAXSTUDIOBONES];
    Quaternion q[MAXSTUDIOBONES];
    for (auto [sequence, x] : std::vector<std::pair<int, float>>{{1, 2.0f}, {2, 3.0f}, {3, 1.0f}, {-2, 1.0f}}) {
        pos[0] = Vector{-9, -9, -9};
        EffectAnimation::StandardBlendingRules(hdr(), sequence, pos, q, 0x3FF00);
        EXPECT_FLOAT_EQ(pos[0].x, x) << sequence;
        EXPECT_FLOAT_EQ(pos[0].y, 0.0f) << sequence;
    }
}

}  // namespace
