// Client entities: placement, the once-only angle wrap, parent and attachment following, copies and the model look-up.
#include "models/baseentity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mathlib/matrix3x4.h"

namespace {

// Smallest entity the tests can create: the two overrides return fixed values, so placement and
// the model look-up run on the base class code.
class Entity : public C_BaseEntity {
public:
    float GetDrawCycle() override { return 0.0f; }
    bool IsSetupLighting() override { return false; }
    // strncpy writes no terminator when the name fills the count, so the last byte stays untouched
    // and must already be zero for the buffer to end as a string.
    void SetName(const char* name) { std::strncpy(m_szModelName, name, sizeof m_szModelName - 1); }
};

// An entity with one attachment (number 1) at a fixed place.
class Carrier : public Entity {
public:
    // For any number but 1 it returns false and leaves both outputs as they were.
    bool GetAttachment(int number, Vector& origin, QAngle& angles) override {
        if (number != 1) return false;
        origin = Vector(0, 0, 50);
        angles = QAngle(0, 90, 0);
        return true;
    }
};

TEST(BaseEntity, AFreshEntity) {
    Entity e;
    const Vector& o = e.GetAbsOrigin();
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.z, 0.0f);
    EXPECT_EQ(e.GetModel(), nullptr);
    EXPECT_EQ(e.GetCycle(), 0.0f);
    EXPECT_EQ(e.DrawModel(0), 1);
    EXPECT_EQ(e.BuildModel("x"), 1);
    EXPECT_TRUE(e.SetupBones(nullptr, 0, 0, 0));
    EXPECT_FALSE(e.IsTransparent());
    EXPECT_EQ(e.GetBaseEntity(), &e);
    // Distinct start values show that the base GetRenderBounds leaves its arguments as passed.
    Vector mins(1, 2, 3), maxs(4, 5, 6);
    e.GetRenderBounds(mins, maxs);
    EXPECT_EQ(mins.y, 2.0f);
    Vector ao;
    QAngle aa;
    EXPECT_FALSE(e.GetAttachment(1, ao, aa));
}

TEST(BaseEntity, AnglesWithoutAParentAreWrappedOnce) {
    struct Case {
        QAngle local, absolute;
    };
    // One turn of 360 is added or taken away at most once per angle: 190 becomes -170 and -200
    // becomes 160, exactly ±180 stays, and 600 becomes 240 with no second pass.
    const Case cases[] = {
        {{0, 190, -200}, {0, -170, 160}},
        {{180, -180, 90}, {180, -180, 90}},
        {{600, -600, 0}, {240, -240, 0}},  // beyond ±540 stays outside
    };
    for (const Case& c : cases) {
        Entity e;
        e.SetLocalAngles(c.local);
        e.CalcAbsolutePosition();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(e.GetAbsAngles()[i], c.absolute[i]) << c.local[0] << "," << c.local[1] << "," << c.local[2];
        }
    }
}

TEST(BaseEntity, AChildFollowsItsParentsCachedTransform) {
    Entity parent;
    parent.SetLocalOrigin(Vector(100, 0, 0));
    parent.SetLocalAngles(QAngle(0, 90, 0));
    // The child reads what this call stores, so it has to run before the child is asked for its
    // place.
    parent.CalcAbsolutePosition();
    Entity child;
    child.SetParent(&parent);
    child.SetLocalOrigin(Vector(10, 0, 0));
    const Vector& o = child.GetAbsOrigin();
    // Local (10, 0, 0) turned by 90° is (0, 10, 0); added to the parent's (100, 0, 0) it gives
    // (100, 10, 0). The tolerance covers float rounding in the rotation.
    EXPECT_NEAR(o.x, 100.0f, 1e-4f);  // the parent's yaw of 90° turns local x into world y
    EXPECT_NEAR(o.y, 10.0f, 1e-4f);
    // GetAbsAngles returns the stored angles without recomputing, so it is read after
    // GetAbsOrigin, which does recompute.
    EXPECT_NEAR(child.GetAbsAngles().y, 90.0f, 1e-3f);

    // Moving the parent changes the child only after the parent's own recomputation.
    parent.SetLocalOrigin(Vector(200, 0, 0));
    EXPECT_NEAR(child.GetAbsOrigin().x, 100.0f, 1e-4f);
    parent.CalcAbsolutePosition();
    EXPECT_NEAR(child.GetAbsOrigin().x, 200.0f, 1e-4f);

    // A copy follows the same parent.
    Entity copy(child);
    EXPECT_EQ(copy.GetMoveParent(), &parent);
    EXPECT_TRUE(copy.IsFollowingEntity());
    EXPECT_NEAR(copy.GetAbsOrigin().y, 10.0f, 1e-4f);
}

TEST(BaseEntity, AChildAtAnAttachmentFollowsIt) {
    Carrier parent;
    parent.CalcAbsolutePosition();
    Entity child;
    child.SetParent(&parent);
    child.SetParentAttachment(1);
    child.SetLocalOrigin(Vector(10, 0, 0));
    const Vector& o = child.GetAbsOrigin();
    // The carrier stands unturned at the origin, so only the attachment counts: its yaw of 90°
    // turns (10, 0, 0) into (0, 10, 0), and its height adds 50.
    EXPECT_NEAR(o.x, 0.0f, 1e-4f);
    EXPECT_NEAR(o.y, 10.0f, 1e-4f);
    EXPECT_NEAR(o.z, 50.0f, 1e-4f);
    // An attachment the parent lacks falls back to the parent's transform.
    child.SetParentAttachment(2);
    // With the carrier's own unturned transform the local origin comes through as it is, (10, 0,
    // 0).
    EXPECT_NEAR(child.GetAbsOrigin().x, 10.0f, 1e-4f);
    EXPECT_NEAR(child.GetAbsOrigin().z, 0.0f, 1e-4f);
    matrix3x4_t temp;
    Entity orphan;
    // Without a parent the identity is written into the caller's matrix and a reference to it
    // returned, so temp must outlive that reference.
    const matrix3x4_t& identity = orphan.GetParentToWorldTransform(temp);
    EXPECT_EQ(&identity, &temp);
    EXPECT_EQ(identity.m[1][1], 1.0f);
}

TEST(BaseEntity, SettersSkipEqualValuesAndAbsoluteSettersOverwrite) {
    Entity e;
    e.SetLocalOrigin(Vector(1, 2, 3));
    e.SetLocalOrigin(Vector(1, 2, 3));
    EXPECT_EQ(e.GetLocalOrigin().z, 3.0f);
    e.SetAbsAngles(QAngle(5, 6, 7));
    EXPECT_EQ(e.GetAbsAngles().y, 6.0f);  // not recomputed
    EXPECT_EQ(e.GetRenderAngles().z, 7.0f);
    // Unlike the angles above, this value doesn't survive the next read: GetRenderOrigin
    // recomputes, and the local (1, 2, 3) replaces the 9s.
    e.SetAbsOrigin(Vector(9, 9, 9));
    EXPECT_EQ(e.GetRenderOrigin().x, 1.0f);  // recomputed from the local origin
}

TEST(BaseEntity, ANameTooLongForAModelRecordFindsNoModel) {
    Entity e;
    // The temporary string lives until the end of this statement, which is enough because SetName
    // copies the characters.
    e.SetName(std::string(80, 'm').c_str());
    EXPECT_EQ(e.GetModel(), nullptr);
}

}  // namespace
