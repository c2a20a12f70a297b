// The animating entity and the model render through a real resource manager on a temporary folder ("STUDIO_PATH")
// with the recording fake of the material system (tests/fakes): frame advance and cross-fade tables, bone set-up with
// scale and mirror, attachments, bounds and the ray test, layers and their scrolling, lighting, and no allocation per
// frame once drawing is warm.
#include "models/baseanimating.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/resourcemgr.h"
#include "fakes/counting_new.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_builder.h"
#include "library_load.h"
#include "modelrender.h"
#include "modelstore.h"
#include "studioengine.h"
#include "studiofile.h"
#include "studiorender.h"

namespace {

namespace st = studiotest;
using namespace studio;

// Republishes m_bDrawingShadow so that the scrolling test can switch the shadow pass on and off by
// hand.
class Animating : public C_BaseAnimating {
public:
    using C_BaseAnimating::m_bDrawingShadow;
};

// A quaternion holds half the angle: x, y, z, w = 0, 0, sin 45°, cos 45°, which turns by 90°.
const float kQuarterTurnZ[4] = {0, 0, 0.70710678f, 0.70710678f};

// Two bones (a root turned 90° about z, a child at (10, 0, 5)), two attachments on the child, two sequences of one
// second: "idle" looping, "once" not looping; in "once" the child sits at (20, 0, 5).
st::ModelDesc TwoBoneModel(const std::string& name) {
    st::ModelDesc d = st::QuadModel(name);
    d.textures = {"a", "b"};
    // The second skin swaps the two textures, so the same quad binds "a" under skin 0 and "b"
    // under skin 1.
    d.skins = {{0, 1}, {1, 0}};
    st::Bone child;
    child.parent = 0;
    child.position = {10, 0, 5};
    d.bones.push_back(child);
    for (int k = 0; k < 4; ++k) d.bones[0].quaternion[size_t(k)] = kQuarterTurnZ[k];
    // The quad model's own entries go first, so that index 0 is "idle" and index 1 is "once", as
    // the tests assume.
    d.animations.clear();
    d.sequences.clear();
    for (int s = 0; s < 2; ++s) {
        st::Animation a;
        // 31 frames have 30 steps between them; at 30 a second that makes exactly one second.
        a.frames = 31;
        a.fps = 30;
        a.bones.resize(2);
        for (int k = 0; k < 4; ++k) a.bones[0].quaternion[size_t(k)] = kQuarterTurnZ[k];
        a.bones[1].position = {s == 0 ? 10.0f : 20.0f, 0, 5};
        d.animations.push_back(a);
        st::Sequence q;
        q.label = s == 0 ? "idle" : "once";
        q.flags = s == 0 ? SEQ_LOOPING : 0;
        q.animTable = {int16_t(s)};
        q.bbMin = {-1, -2, -3};
        q.bbMax = {1, 2, 3};
        d.sequences.push_back(q);
    }
    st::Attachment a;
    a.name = "a";
    a.bone = 1;
    d.attachments.push_back(a);
    a.name = "b";
    // The attachment is reused, so "b" keeps bone 1 and differs from "a" only in element 3, the x
    // translation of the first row.
    a.local[3] = 1;  // one unit along the child's x
    d.attachments.push_back(a);
    return d;
}

// Gives each test a fresh folder, manager and entity over the process-wide file system and studio
// engine, which SetUp prepares and TearDown shuts down again.
class AnimatingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The type numbers outlive a test, so the load groups run only while the studio model type
        // is still unregistered.
        if (MirrolanResTypes().studioModel < 0) {
            RunMirrolanLoadGroups();
        }
        FileSystem().Shutdown();
        ASSERT_EQ(TheStudioEngine().Init(nullptr), 1);
        // The folder must exist before Write, because an ofstream does not create missing
        // directories.
        std::filesystem::create_directories(m_Tree.Path() + "/models");
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Tree.Path().c_str(), "STUDIO_PATH", 1));
        ASSERT_EQ(TheStudioEngine().SetResourceMgr(&m_Mgr), 1);
        m_Services.ms.AddMaterialFile("models/a");
        m_Services.ms.AddMaterialFile("models/b");
        Write("models/hero.mdl", st::BuildModel(TwoBoneModel("hero.mdl")));
        Write("models/hero.vet", st::BuildMesh(st::QuadMesh()));
    }
    void TearDown() override {
        // The entity is a member and would otherwise outlive TearDown; it gives its model up here,
        // while the engine still has its resource manager.
        m_Entity.Release();
        TheStudioEngine().ReleaseResourceMgr();
        TheStudioEngine().Shutdown();
        FileSystem().Shutdown();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(m_Tree.Path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The child bone's world origin after a set-up at the entity's cycle.
    Vector Child() {
        EXPECT_TRUE(m_Entity.SetupBones(nullptr, 128, 0, m_Entity.GetCycle()));
        Vector o;
        GetMatrix3x4Column(m_Entity.BoneToWorld()[1], 3, o);
        return o;
    }
    static void ExpectNear(const Vector& a, const Vector& b, const char* what) {
        EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
        EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
        EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
    }

    // Members are destroyed in reverse order, so the entity goes first, then the manager, the
    // folder, and the fake services last.
    FakeStudioServices m_Services{true};
    TempFolder m_Tree;
    CResourceMgr m_Mgr;
    Animating m_Entity;
};

TEST_F(AnimatingTest, BuildModelSizesTheEntityAndHoldsTheModel) {
    // A missing file is held without data; a name the model record cannot hold is refused.
    EXPECT_EQ(m_Entity.BuildModel("models/missing.mdl"), 1);
    EXPECT_EQ(m_Entity.GetModelPtr(), nullptr);
    EXPECT_EQ(m_Entity.BoneToWorld().Count(), 0);
    EXPECT_EQ(m_Entity.DrawModel(1), 0);
    // The name comes to 7 + 60 + 4 = 71 characters. The refusal is told by 0, whereas the missing
    // file above still gave 1.
    EXPECT_EQ(m_Entity.BuildModel(("models/" + std::string(60, 'x') + ".mdl").c_str()), 0);
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    EXPECT_EQ(m_Entity.BoneToWorld().Count(), 2);
    EXPECT_EQ(m_Entity.AttachmentCount(), 2);
    EXPECT_EQ(m_Entity.BodyGroups().Count(), 1);
    EXPECT_STREQ(m_Entity.GetModelName(), "hero.mdl");
    EXPECT_EQ(m_Entity.LookupSequence("once"), 1);
    EXPECT_STREQ(m_Entity.GetSequenceName(-1), "Not Found!");
    EXPECT_NEAR(m_Entity.SequenceDuration(0), 1.0f, 1e-6f);
    // Only sequences 0 and 1 exist; an index past them yields the fixed 0.1 seconds instead of an
    // error.
    EXPECT_EQ(m_Entity.SequenceDuration(2), 0.1f);
    EXPECT_NEAR(m_Entity.GetSequenceCycleRate(1), 1.0f, 1e-6f);
    m_Entity.SetPlaybackRate(1.0f);
    // A rate set to 1 reads back as 1.3, which is why the frame advance test divides its steps by
    // GetPlaybackRate.
    EXPECT_FLOAT_EQ(m_Entity.GetPlaybackRate(), 1.3f);
    // A copy takes its own reference: both may release.
    {
        // The inner scope destroys the copy before the check below it, which proves that the
        // entity's model survives the copy's release.
        Animating copy;
        copy = m_Entity;
        EXPECT_EQ(copy.BoneToWorld().Count(), 2);
    }
    EXPECT_NE(m_Entity.GetModelPtr(), nullptr);
    // An entity that never had a model must answer each of these calls with its fallback value
    // rather than reach for a header.
    Animating none;
    EXPECT_EQ(none.LookupSequence("idle"), -1);
    EXPECT_STREQ(none.GetSequenceName(0), "No model!");
    EXPECT_FALSE(none.SetupBones(nullptr, 0, 0, 0));
    EXPECT_EQ(none.DrawModel(1), 0);
}

TEST_F(AnimatingTest, FrameAdvanceWrapsLoopingAndHoldsOneShotSequences) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    struct Case {
        int sequence;
        float from, step, cycle;
    };
    // Cycle sums before the rule applies: 0.9 + 0.25 = 1.15 and 0.1 − 0.35 = −0.25. Looping drops
    // the whole part, giving 0.15 and −0.25; the one-shot sequence clamps to 0.999 and 0.
    const Case cases[] = {
        {0, 0.9f, 0.25f, 0.15f},   // looping: wraps
        {1, 0.9f, 0.25f, 0.999f},  // one-shot: held just before the end
        {0, 0.1f, -0.35f, -0.25f},  // looping below 0: the integer part goes, the sign stays
        {1, 0.1f, -0.35f, 0.0f},
    };
    for (const Case& c : cases) {
        m_Entity.SetSequence(c.sequence, 0);
        // Clears the flag left by the previous case, so that a true at the end comes from this
        // advance alone.
        m_Entity.InitSequenceFinished();
        m_Entity.SetCycle(c.from);
        // Both sequences run one cycle a second, so dividing by the playback rate makes the cycle
        // move by exactly the step.
        m_Entity.StudioFrameAdvance(c.step / m_Entity.GetPlaybackRate());
        EXPECT_NEAR(m_Entity.GetCycle(), c.cycle, 1e-5f) << c.sequence << " " << c.from << " " << c.step;
        EXPECT_TRUE(m_Entity.IsSequenceFinished());
    }
    // The one-shot sequence is still selected from the last case; a short step from the middle
    // stays below the end and must leave the flag clear.
    m_Entity.SetCycle(0.5f);
    m_Entity.InitSequenceFinished();
    m_Entity.StudioFrameAdvance(0.1f);
    EXPECT_FALSE(m_Entity.IsSequenceFinished());
}

// The fade counts advances, not seconds. The root's quarter turn carries the child's local x onto
// the world's y, so y shows the blend: after 3 advances the old weight is 0.7 and y is 20 − 7 =
// 13.
TEST_F(AnimatingTest, ACrossFadeBlendsTheOldSequenceOutOverItsFrames) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    m_Entity.SetSequence(0, 0);
    m_Entity.SetSequence(1, 10);
    // The child's local x: 10 in "idle", 20 in "once"; after k advances the old weight is 1 − k/10.
    for (int k = 0; k <= 11; ++k) {
        if (k > 0) m_Entity.StudioFrameAdvance(0.05f);
        const float weight = k <= 10 ? 1.0f - float(k) / 10.0f : 0.0f;
        const Vector child = Child();
        EXPECT_NEAR(child.y, 20.0f - 10.0f * weight, 1e-3f) << "after " << k << " advances";
        // The cycle stands at 0 during the fade and through the eleventh advance too; the twelfth,
        // after the loop, is the first to move it.
        EXPECT_EQ(m_Entity.GetCycle(), 0.0f);
    }
    EXPECT_EQ(m_Entity.TransitionFrames(), 0);
    m_Entity.StudioFrameAdvance(0.05f);
    EXPECT_GT(m_Entity.GetCycle(), 0.0f);  // the fade is over: the cycle moves again
    m_Entity.SetSequence(1, 10);            // the same sequence: no fade
    EXPECT_EQ(m_Entity.TransitionFrames(), 0);
    // A negative index is ignored and the current sequence stays.
    m_Entity.SetSequence(-1, 10);
    EXPECT_EQ(m_Entity.GetSequence(), 1);
}

// The settings add up from step to step. The child's (10, 0, 5) becomes (0, 10, 5) by the root's
// turn, then doubles, then has its z negated. The entity's yaw takes (0, 20, −10) to (−20, 0,
// −10), and the origin adds 100 to x.
TEST_F(AnimatingTest, BoneSetUpWithPlacementScaleAndMirror) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    ExpectNear(Child(), Vector(0, 10, 5), "plain");
    m_Entity.SetScale(2.0f);
    ExpectNear(Child(), Vector(0, 20, 10), "scale 2");
    m_Entity.SetMirrorZ(true);
    ExpectNear(Child(), Vector(0, 20, -10), "mirrored");
    m_Entity.SetLocalOrigin(Vector(100, 0, 0));
    m_Entity.SetLocalAngles(QAngle(0, 90, 0));
    ExpectNear(Child(), Vector(80, 0, -10), "placed and turned");
    // The caller's array gets the same matrices.
    matrix3x4_t out[128];
    ASSERT_TRUE(m_Entity.SetupBones(out, 128, 0, 0.0f));
    // Compared byte by byte over the model's two bones; the rest of the 128 entries is only spare
    // room.
    EXPECT_EQ(std::memcmp(out, m_Entity.BoneToWorld().Base(), 2 * sizeof(matrix3x4_t)), 0);
}

// Attachment numbers start at 1, so 0 can stand for "not found" and the last valid number equals
// the count.
TEST_F(AnimatingTest, AttachmentsUpToTheLast) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    EXPECT_EQ(m_Entity.LookupAttachment("b"), 2);
    EXPECT_EQ(m_Entity.LookupAttachment("nothing"), 0);
    Vector origin;
    QAngle angles;
    ASSERT_TRUE(m_Entity.GetAttachment(2, origin, angles, 0.0f));
    ExpectNear(origin, Vector(0, 11, 5), "the last attachment");  // the child's x is the world's y
    // The attachment has no turn of its own; the yaw of 90° is inherited from the root bone.
    EXPECT_NEAR(angles.y, 90.0f, 1e-3f);
    ASSERT_TRUE(m_Entity.GetAttachment(1, origin, angles));
    ExpectNear(origin, Vector(0, 10, 5), "the first attachment");
    // With two attachments, 3 lies just past the end and 0 names none; both must be refused.
    EXPECT_FALSE(m_Entity.GetAttachment(3, origin, angles));
    EXPECT_FALSE(m_Entity.GetAttachment(0, origin, angles));
    matrix3x4_t m;
    // Number 0 still yields a usable matrix; as the entity is neither moved nor turned, the
    // elements checked are 1 and 0.
    m_Entity.GetAttachmentAbsMatrix(m, 0, 0.0f);
    EXPECT_EQ(m.m[0][0], 1.0f);
    EXPECT_EQ(m.m[0][3], 0.0f);
    m_Entity.PutAttachment(2, Vector(1, 2, 3), QAngle(0, 0, 0));
    // The call without a cycle returns the stored placement: the z put in by hand comes back, not
    // the 5 that the bones give.
    ASSERT_TRUE(m_Entity.GetAttachment(2, origin, angles));
    EXPECT_EQ(origin.z, 3.0f);

    // Following a parent: by attachment name, or at its origin for an unknown name.
    Animating rider;
    EXPECT_TRUE(rider.AttachTo("b", &m_Entity));
    EXPECT_EQ(rider.GetParentAttachment(), 2);
    EXPECT_TRUE(rider.AttachTo("nothing", &m_Entity));
    EXPECT_EQ(rider.GetParentAttachment(), 0);
    // An unknown name falls back to the parent's origin, but a negative number is refused
    // outright.
    EXPECT_FALSE(rider.AttachTo(-1, &m_Entity));
}

TEST_F(AnimatingTest, RenderBoundsAndTheRayTest) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    Vector mins, maxs;
    m_Entity.GetRenderBounds(mins, maxs);
    // These are the limits −1, −2, −3 and 1, 2, 3 given to the sequence, not the extent of the
    // quad.
    EXPECT_EQ(mins.y, -2.0f);
    EXPECT_EQ(maxs.z, 3.0f);
    m_Entity.SetLocalOrigin(Vector(50, 0, 0));
    m_Entity.SetLocalAngles(QAngle(0, 90, 0));  // the box's y (±2) now lies along the world's x
    struct Case {
        Vector start, end;
        bool hit;
    };
    // Turned and placed, the box spans x 48 to 52, y −1 to 1 and z −3 to 3. A ray at x 48 touches
    // the face and counts; 47.5 misses by more than 1/32 = 0.03125, while 1.02 and 3.02 overshoot
    // by only 0.02.
    const Case cases[] = {
        {{40, 0, 0}, {60, 0, 0}, true},
        {{48.0f, 0, -10}, {48.0f, 0, 10}, true},  // ±2 along x after the turn
        {{47.5f, 0, -10}, {47.5f, 0, 10}, false},
        {{50, 1.0f, 0}, {50, 1.0f, 50}, true},    // the start inside
        {{50, 1.02f, 10}, {50, 1.02f, 20}, false},  // beyond the top, moving away
        {{50, 1.02f, -10}, {50, 1.02f, -20}, false},
        {{50, 1.02f, 3.02f}, {50, 1.02f, 50}, true},  // within the 1/32 tolerance of the corner
        {{60, 0, 0}, {70, 0, 0}, false},           // behind the start
    };
    for (const Case& c : cases) {
        Vector s = c.start, e = c.end;
        EXPECT_EQ(m_Entity.TestRayIntersectBox(s, e), c.hit) << c.start.x << " " << c.start.y << " " << c.start.z;
    }
}

TEST_F(AnimatingTest, ScreenBoundsInTheTwoDimensionalMode) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    StudioEngine()->Set2DMode(1);
    Vector origin(10, 20, 0);
    QAngle angles(0, 0, 0);
    IRect r;
    // Squashed x ±0.7 and y ±0.8 around (10, 20), through a matrix that doubles x and moves y by 100.
    VMatrix m(2, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1, 0, 0, 0, 0, 1);
    // The corners x 9.3 and 10.7 double to 18.6 and 21.4, and y 19.2 and 20.8 move to 119.2 and
    // 120.8. Position and size are each cut to whole numbers: 18, 119, 2.8 to 2, 1.6 to 1.
    m_Entity.GetBoundsRect(r, origin, angles, &m, 0);
    EXPECT_EQ(r.GetX(), 18);
    EXPECT_EQ(r.GetY(), 119);
    EXPECT_EQ(r.GetCX(), 2);
    EXPECT_EQ(r.GetCY(), 1);
    m_Entity.SetScale(2.0f);
    angles.y = 90;  // x and y of the box trade places
    // Without a matrix the box stays in its own coordinates. The squash of 0.7 in x and 0.4 in y
    // applies after the turn, so the box's y extent of 2 now takes the 0.7.
    m_Entity.GetBoundsRect(r, origin, angles, nullptr, 0);
    EXPECT_EQ(r.GetX(), 7);   // 10 − 2 × 2 × 0.7 = 7.2
    EXPECT_EQ(r.GetY(), 19);  // 20 − 2 × 1 × 0.4 = 19.2
    EXPECT_EQ(r.GetCX(), 5);  // 5.6
    EXPECT_EQ(r.GetCY(), 1);  // 1.6
    // The mode belongs to the shared engine and would carry over into later tests.
    StudioEngine()->Set2DMode(0);
    EXPECT_EQ(m_Entity.FindFollowedEntity(), nullptr);
    Animating rider;
    rider.SetParent(&m_Entity);
    EXPECT_EQ(rider.FindFollowedEntity(), &m_Entity);
}

TEST_F(AnimatingTest, TheModelRenderDrawsEveryLayerWithItsSkin) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    SubBodyGroup_t layer;
    // BuildModel already made one layer, so this adds the second; each layer draws the quad once,
    // hence the two binds below.
    m_Entity.BodyGroups().AddToTail(layer);
    m_Entity.BodyGroups()[1].skin = 1;
    FakeMaterialSystem& ms = m_Services.ms;
    EXPECT_EQ(m_Entity.DrawModel(0), 1);
    // An assertion, because the next lines index both records.
    ASSERT_EQ(ms.binds.size(), 2u);
    EXPECT_STREQ(ms.binds[0]->GetName(), "models/a");
    EXPECT_STREQ(ms.binds[1]->GetName(), "models/b");
    EXPECT_EQ(ms.Material("models/a")->colorModulation[0], 1.0f);

    // Without the draw flag only the bones are set up.
    ms.ClearDrawRecords();
    m_Entity.SetLocalOrigin(Vector(7, 0, 0));
    model_t* model = const_cast<model_t*>(m_Entity.GetModel());
    EXPECT_EQ(TheModelRender().DrawModel(0, &m_Entity, 0, 0, model, nullptr, nullptr, 0, m_Entity.BodyGroups(), 0,
                                         m_Entity.GetModColor(), 1.0f, false, 0, 0, 0),
              1);
    EXPECT_TRUE(ms.binds.empty());
    // The root's x translation equals the new origin, which proves that the bones were set up
    // afresh although nothing was bound.
    EXPECT_EQ(TheModelRender().GetBoneToWorld(0)->m[0][3], 7.0f);
}

TEST_F(AnimatingTest, ScrollingLayersAdvanceAndAreSkippedWhileTheShadowDraws) {
    SubBodyGroup_t layer;
    layer.scrollOn = 1.0f;
    layer.uOffset = 0.95f;
    layer.uSpeed = 0.1f;
    layer.vOffset = 0.05f;
    layer.vSpeed = -0.1f;
    // Offsets wrap into 0 to 1 at both ends: 0.95 + 0.1 = 1.05 becomes 0.05, and 0.05 − 0.1 =
    // −0.05 becomes 0.95.
    AdvanceTextureScroll(layer);
    EXPECT_NEAR(layer.uOffset, 0.05f, 1e-6f);
    EXPECT_NEAR(layer.vOffset, 0.95f, 1e-6f);
    SubBodyGroup_t still;
    still.uOffset = 0.5f;
    still.uSpeed = 0.2f;
    // scrollOn was left at its default, so the speed has no effect.
    AdvanceTextureScroll(still);
    EXPECT_EQ(still.uOffset, 0.5f);

    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    layer.uOffset = 0.5f;
    m_Entity.BodyGroups().AddToTail(layer);
    m_Entity.m_bDrawingShadow = true;
    m_Entity.DrawModel(1);
    // Only the unscrolled first layer is drawn in the shadow pass, and the skipped layer's offset
    // does not advance either.
    EXPECT_EQ(m_Services.ms.binds.size(), 1u);
    EXPECT_EQ(m_Entity.BodyGroups()[1].uOffset, 0.5f);
    m_Entity.m_bDrawingShadow = false;
    m_Entity.DrawModel(1);
    // The records were not cleared, so this is 1 from the shadow pass plus 2 from the full draw.
    EXPECT_EQ(m_Services.ms.binds.size(), 3u);
    EXPECT_NEAR(m_Entity.BodyGroups()[1].uOffset, 0.6f, 1e-6f);
}

TEST_F(AnimatingTest, TheEntitysLightReachesTheMaterialSystem) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    m_Entity.UpdateLightColor(Vector(1, 0.5f, 0.25f), Vector(90, 0, 0), Vector(0.5f, 0.5f, 0.5f));
    FakeMaterialSystem& ms = m_Services.ms;
    m_Entity.DrawModel(1);
    ASSERT_FALSE(ms.lights.empty());
    EXPECT_EQ(ms.lights[0].second.type, 2);
    EXPECT_EQ(ms.lights[0].second.color[1], 0.5f);
    EXPECT_NEAR(ms.lights[0].second.direction[2], -1.0f, 1e-6f);  // pitch 90 looks down
    ASSERT_EQ(ms.ambientCube.size(), 6u);
    EXPECT_EQ(ms.ambientCube[5].x, 0.5f);
    // Without cube maps the light must arrive as the single ambient colour instead. The fake
    // services belong to the fixture, so the switch needs no resetting.
    m_Services.hw.cubeMaps = false;
    m_Entity.DrawModel(1);
    EXPECT_FLOAT_EQ(ms.ambient[0], 0.7f);
}

TEST_F(AnimatingTest, RenderablesWithoutAHeaderAreNotKept) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    // A separate instance, so that its counts start at zero whatever the shared model render has
    // done.
    CModelRender render;
    const uint16_t handle = render.AddRenderable(&m_Entity, true);
    EXPECT_NE(handle, 0xFFFF);
    EXPECT_EQ(render.StaticPropWarnings(), 1);
    Animating none;
    // 0xFFFF is the "no handle" value; the refused entity leaves the count at 1.
    EXPECT_EQ(render.AddRenderable(&none, true), 0xFFFF);
    EXPECT_EQ(render.RenderableCount(), 1);
    // Each entry is removed at once, so the list does not grow, but the warnings run past 100 adds
    // and must stop counting there.
    for (int i = 0; i < 120; ++i) render.RemoveRenderable(render.AddRenderable(&m_Entity, true));
    EXPECT_EQ(render.StaticPropWarnings(), 100);
    render.RemoveRenderable(handle);
    // Removing the "no handle" value has to be harmless, since callers may pass on what a refused
    // add returned.
    render.RemoveRenderable(0xFFFF);
    EXPECT_EQ(render.RenderableCount(), 0);
}

TEST_F(AnimatingTest, DrawingAllocatesNothingOnceWarm) {
    ASSERT_EQ(m_Entity.BuildModel("models/hero.mdl"), 1);
    m_Entity.BodyGroups().AddToTail(SubBodyGroup_t());
    // The fade of 3 advances outlasts the two warm-up frames, so the counted frames cover both
    // blending and plain playback.
    m_Entity.SetSequence(1, 3);
    FakeMaterialSystem& ms = m_Services.ms;
    auto frame = [&] {
        // Cleared every frame, so the bind count checked at the end is that of the last frame
        // alone.
        ms.ClearDrawRecords();
        m_Entity.StudioFrameAdvance(0.02f);
        m_Entity.DrawModel(1);
    };
    frame();
    frame();
    g_CountAllocations = true;
    ::operator delete(::operator new(16));  // the hook sees an allocation
    g_CountAllocations = false;
    // The exchange also puts the counter back to 0 for the real measurement.
    ASSERT_EQ(g_Allocations.exchange(0), 1);
    g_CountAllocations = true;
    for (int i = 0; i < 20; ++i) frame();
    // Counting stops before the checks, whose own allocations must not be included.
    g_CountAllocations = false;
    EXPECT_EQ(g_Allocations.load(), 0);
    EXPECT_EQ(ms.binds.size(), 2u);  // it did draw
}

}  // namespace
