// The effect entity over a model file in a real resource tree: the sub-model each cycle draws, the duration and frame
// stepping of a body group, the bone pose of the sequence with the group's index, and the lighting switch.
#include "models/effectanimating.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/effect_model.h"
#include "fakes/studio_tree.h"
#include "studiofile.h"

namespace {

namespace st = studiotest;

// Body groups "fx10", "fx1", "fx12", "fx3" of 10, 1, 12 and 3 sub-models; sequences 0-2 run at 30, 0 and 24 frames
// per second and put the bone at x = 1, 2 and 3; sequence 2 does not loop.
class EffectEntityTest : public StudioTreeTest {
protected:
    void SetUp() override {
        StudioTreeTest::SetUp();
        st::ModelDesc d = st::EffectModel("effect.mdl");
        for (int i = 0; i < 3; ++i) d.sequences[size_t(i)].flags = i == 2 ? 0 : int(studio::SEQ_LOOPING);
        const st::MeshDesc mesh = st::EffectMesh(d);
        Write("models/effect.mdl", st::BuildModel(d));
        Write("models/effect.vet", st::BuildMesh(mesh));
        ASSERT_EQ(m_Effect.Build("models/effect.mdl"), 1);
        ASSERT_NE(m_Effect.GetModelPtr(), nullptr);
    }
    void TearDown() override {
        m_Effect.Release();
        StudioTreeTest::TearDown();
    }
    // The sub-model DrawModel chose for the group at the cycle, and the cycle it kept.
    std::pair<int, float> Drawn(int group, float cycle) {
        m_Effect.SetSequence(group, 0);
        m_Effect.SetCycle(cycle);
        EXPECT_EQ(m_Effect.DrawModel(1), 1);
        EXPECT_EQ(m_Effect.BodyGroups().Count(), 1);
        EXPECT_EQ(m_Effect.BodyGroups()[0].bodyGroup, group);
        return {m_Effect.BodyGroups()[0].subModel, m_Effect.GetCycle()};
    }
    CEffectanimating m_Effect;
};

TEST_F(EffectEntityTest, TheCycleIsClampedAndPicksTheSubModelOfTheGroup) {
    struct Case {
        int group;
        float cycle, kept;
        int subModel;
    };
    const Case cases[] = {
        {0, 0.5f, 0.5f, 4},       {0, 1.2f, 0.999f, 8}, {0, -0.3f, 0.0f, 0}, {0, 0.0f, 0.0f, 0},
        {1, 0.7f, 0.7f, 0},       {2, 0.999f, 0.999f, 10}, {3, 0.5f, 0.5f, 1},
    };
    for (const Case& c : cases) {
        const auto [subModel, kept] = Drawn(c.group, c.cycle);
        EXPECT_EQ(subModel, c.subModel) << c.group << " " << c.cycle;
        EXPECT_FLOAT_EQ(kept, c.kept) << c.group << " " << c.cycle;
    }
    EXPECT_EQ(m_Effect.GetDrawCycle(), 0.0f);
    EXPECT_EQ(m_Effect.LookupSequence("fx12"), 2);
    EXPECT_STREQ(m_Effect.GetSequenceName(2), "fx12");
    EXPECT_EQ(m_Effect.LookupSequence("nothing"), -1);
}

TEST_F(EffectEntityTest, DurationIsTheGroupsFramesOverTheCurrentSequencesRate) {
    m_Effect.SetSequence(2, 0);
    EXPECT_EQ(m_Effect.GetFPS(), 24.0f);
    EXPECT_EQ(m_Effect.GetCount(), 12);
    EXPECT_FLOAT_EQ(m_Effect.SequenceDuration(2), 0.5f);
    EXPECT_FLOAT_EQ(m_Effect.SequenceDuration(3), 3.0f / 24.0f);
    EXPECT_EQ(m_Effect.SequenceDuration(4), 0.1f);   // no such group
    EXPECT_EQ(m_Effect.SequenceDuration(-1), 0.1f);
    m_Effect.SetSequence(0, 0);
    EXPECT_FLOAT_EQ(m_Effect.SequenceDuration(2), 12.0f / 30.0f);  // the rate is the current sequence's
    m_Effect.SetSequence(1, 0);
    EXPECT_EQ(m_Effect.SequenceDuration(1), 0.1f);  // a rate of 0
    m_Effect.SetSequence(3, 0);
    EXPECT_EQ(m_Effect.GetFPS(), 0.0f);  // the model has no sequence 3
    EXPECT_EQ(m_Effect.SequenceDuration(3), 0.1f);
}

TEST_F(EffectEntityTest, NextFrameCycleStepsToTheLastFrameOfAOneShotGroup) {
    m_Effect.SetSequence(2, 0);
    m_Effect.InitSequenceFinished();
    // 0.04 s at 2 cycles per second × the playback factor 1.3: 0.104 per step.
    EXPECT_EQ(m_Effect.NextFrameCycle(), 1);
    EXPECT_NEAR(m_Effect.GetCycle(), 0.104f, 1e-6f);
    EXPECT_EQ(m_Effect.IsLastFrame(), 0);
    for (int i = 0; i < 9; ++i) m_Effect.NextFrameCycle();
    EXPECT_EQ(m_Effect.IsLastFrame(), 1);
    EXPECT_FLOAT_EQ(m_Effect.GetCycle(), 0.999f);
    EXPECT_EQ(Drawn(2, m_Effect.GetCycle()).first, 10);
}

TEST_F(EffectEntityTest, TheBonesTakeTheSequenceWithTheGroupsIndexOrSequenceZero) {
    const float expected[] = {1, 2, 3, 1};
    for (int group = 0; group < 4; ++group) {
        m_Effect.SetSequence(group, 0);
        m_Effect.SetCycle(0.6f);
        ASSERT_TRUE(m_Effect.SetupBones(nullptr, 128, 0, m_Effect.GetDrawCycle()));
        EXPECT_FLOAT_EQ(m_Effect.BoneToWorld()[0].m[0][3], expected[group]) << group;
        EXPECT_EQ(m_Effect.GetSequence(), group);  // the group index is kept even without such a sequence
    }
}

TEST_F(EffectEntityTest, LightIsHandedOnOnlyWhenSwitchedOnAndCopiesKeepTheSwitch) {
    m_Effect.UpdateLightColor(Vector(1, 0.5f, 0.25f), Vector(90, 0, 0), Vector(0.5f, 0.5f, 0.5f));
    EXPECT_FALSE(m_Effect.IsSetupLighting());
    m_Effect.DrawModel(1);
    EXPECT_TRUE(Ms().lights.empty());
    m_Effect.SetSetupLighting(true);
    CEffectanimating copy(m_Effect);
    EXPECT_TRUE(copy.IsSetupLighting());
    EXPECT_EQ(copy.Get(), &copy);
    copy.DrawModel(1);
    ASSERT_FALSE(Ms().lights.empty());
    EXPECT_EQ(Ms().lights[0].second.color[1], 0.5f);
    copy.SetEffectAngle(1.5707964f);
    EXPECT_NEAR(copy.GetLocalAngles().y, 90.0f, 1e-4f);
    copy.Release();
    CEffectanimating none;
    EXPECT_EQ(none.DrawModel(1), 0);
    EXPECT_EQ(none.GetMaxFrame(0), 0.0f);
    EXPECT_EQ(none.SequenceDuration(0), 0.1f);
}

}  // namespace
