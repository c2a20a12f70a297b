// The pick buffer: hit records with their depth range, name-stack changes, and a buffer too small for the records.
#include "transforms/selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/transform_host.h"

namespace {

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Selection.SetHost(&m_Host);
        m_Selection.SelectionBuffer(m_Buffer.data(), static_cast<int>(m_Buffer.size()));
    }
    FakeTransformHost m_Host;
    CSelectionDX8 m_Selection;
    std::vector<unsigned int> m_Buffer = std::vector<unsigned int>(16, 0xDEADBEEF);
};

TEST_F(SelectionTest, NameChangeWritesTheRecordOfTheHits) {
    EXPECT_EQ(m_Selection.SelectionMode(true), 0);
    EXPECT_TRUE(m_Selection.IsInSelectionMode());
    m_Selection.PushSelectionName(5);
    m_Selection.PushSelectionName(7);
    m_Selection.RegisterSelectionHit(0.2f, 0.5f);
    m_Selection.RegisterSelectionHit(-0.5f, 0.4f);
    const int flushes = m_Host.flushes;
    m_Selection.PopSelectionName();
    EXPECT_EQ(m_Host.flushes, flushes + 1);
    const std::vector<unsigned int> record(m_Buffer.begin(), m_Buffer.begin() + 5);
    EXPECT_EQ(record, (std::vector<unsigned int>{2, 0, 2147483647, 5, 7}));

    // No hit since: the next change writes nothing. A hit at depth 1 stays in range (4294967295).
    m_Selection.LoadSelectionName(9);
    m_Selection.RegisterSelectionHit(0.0f, 1.0f);
    EXPECT_EQ(m_Selection.SelectionMode(false), 2);
    const std::vector<unsigned int> second(m_Buffer.begin() + 5, m_Buffer.begin() + 9);
    EXPECT_EQ(second, (std::vector<unsigned int>{1, 0, 4294967295u, 9}));
    EXPECT_EQ(m_Buffer[9], 0xDEADBEEF);
}

TEST_F(SelectionTest, NothingHappensOutsideTheMode) {
    m_Selection.PushSelectionName(1);
    m_Selection.RegisterSelectionHit(0.1f, 0.2f);
    m_Selection.PopSelectionName();
    EXPECT_EQ(m_Host.flushes, 0);
    EXPECT_EQ(m_Buffer[0], 0xDEADBEEF);
}

TEST_F(SelectionTest, RecordsThatDoNotFitAreNotWrittenAndOverflowIsReported) {
    std::vector<unsigned int> small(7, 0xDEADBEEF);  // room for one record of two names and one word more
    std::vector<unsigned int> guarded(small.size() + 4, 0xCAFEF00D);
    m_Selection.SelectionBuffer(guarded.data(), static_cast<int>(small.size()));
    m_Selection.SelectionMode(true);
    m_Selection.PushSelectionName(1);
    m_Selection.PushSelectionName(2);
    m_Selection.RegisterSelectionHit(0.1f, 0.2f);
    m_Selection.PushSelectionName(3);  // writes 5 words
    m_Selection.RegisterSelectionHit(0.3f, 0.4f);
    m_Selection.ClearSelectionNames();  // 6 words would be needed, 2 are left
    EXPECT_EQ(guarded[0], 2u);
    for (size_t i = 5; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0xCAFEF00D) << i;
    EXPECT_EQ(m_Selection.SelectionMode(false), -1);
    // A new round starts clean.
    m_Selection.SelectionMode(true);
    EXPECT_EQ(m_Selection.SelectionMode(false), 0);
}

}  // namespace
