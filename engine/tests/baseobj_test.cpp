// Class records: IsKindOf and IsDerivedFrom walk the base records by address.
#include "engine/baseobj.h"

#include <gtest/gtest.h>

namespace {

// The classes form one chain, CBox to CShape to IBaseObj, with COther beside CShape, so both
// related and unrelated pairs can be asked about.
class CShape : public IBaseObj {
    DECLARE_CLASS_RECORD(CShape)
};
class CBox : public CShape {
    DECLARE_CLASS_RECORD(CBox)
};
class COther : public IBaseObj {
    DECLARE_CLASS_RECORD(COther)
};
// A class without a record of its own answers its base's.
class CPlain : public CShape {};

// The second argument links the record to its base's record. It has to name the real C++ base,
// since the walk follows these links.
DEFINE_CLASS_RECORD(CShape, IBaseObj);
DEFINE_CLASS_RECORD(CBox, CShape);
DEFINE_CLASS_RECORD(COther, IBaseObj);

// Same name as CBox's record, but another record: a different class.
const CClass g_FakeBox = {"CBox", &CShape::classCShape};

TEST(ClassRecords, IsKindOfWalksTheBaseRecords) {
    const CBox box;
    const CShape shape;
    const CPlain plain;
    const IBaseObj root;
    struct Case {
        const IBaseObj* object;
        const CClass* record;
        int expected;
    };
    // A null record expects 0 although the root's base pointer is null: reaching the end of the
    // chain does not count as a match.
    const Case cases[] = {
        {&box, &CBox::classCBox, 1},
        {&box, &CShape::classCShape, 1},
        {&box, &IBaseObj::classIBaseObj, 1},
        {&box, &COther::classCOther, 0},
        {&box, &g_FakeBox, 0},
        {&box, nullptr, 0},
        {&shape, &CBox::classCBox, 0},
        {&shape, &CShape::classCShape, 1},
        {&plain, &CShape::classCShape, 1},
        {&plain, &CBox::classCBox, 0},
        {&root, &IBaseObj::classIBaseObj, 1},
        {&root, &CShape::classCShape, 0},
        {&root, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.object->IsKindOf(c.record), c.expected)
            << c.object->GetClass()->m_pName << " / " << (c.record ? c.record->m_pName : "none");
        // The same question put directly to the record must agree with the answer given through
        // the object.
        EXPECT_EQ(c.object->GetClass()->IsDerivedFrom(c.record), c.expected);
    }
    EXPECT_EQ(plain.GetClass(), &CShape::classCShape);
    EXPECT_EQ(root.GetClass(), &IBaseObj::classIBaseObj);
    EXPECT_STREQ(IBaseObj::classIBaseObj.m_pName, "IBaseObj");
    EXPECT_EQ(IBaseObj::classIBaseObj.m_pBaseClass, nullptr);
    EXPECT_STREQ(CBox::classCBox.m_pName, "CBox");
}

TEST(ClassRecords, DeletingThroughTheRootRunsTheDerivedDestructor) {
    // It is static because a member function of a local class cannot use the automatic variables
    // of the enclosing function.
    static int destroyed = 0;
    struct CCounted : public CBox {
        ~CCounted() override { ++destroyed; }
    };
    IBaseObj* object = new CCounted;
    EXPECT_TRUE(object->IsKindOf(&CBox::classCBox));
    // The static type is IBaseObj, so the count reaches 1 only through a virtual destructor in the
    // root.
    delete object;
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
