// The vertex and index buffer wrappers on the layer's core: creation, the dynamic append/discard lock policy, range
// locks, the explicit-offset index lock and the model-memory statistic.
#include <gtest/gtest.h>

#include "fakes/mesh_host.h"
#include "meshes/meshbuffers.h"

namespace {

using d3d9layer::RecordedCall;

class BufferTest : public MeshTest {
protected:
    // (offset, size, flags) of every lock of a kind since the last check.
    std::vector<std::vector<uint32_t>> Locks(const char* name) {
        std::vector<std::vector<uint32_t>> out;
        for (const RecordedCall* c : Find(name)) out.push_back(c->args);
        d3d9layer::CallRecord().Clear();
        return out;
    }
};

using Lock = std::vector<uint32_t>;

TEST_F(BufferTest, DynamicVertexBufferAppendsUntilFullThenDiscards) {
    const long long before = m_Host.forcedStats[MESH_STAT_MODEL_BYTES_ALLOCATED];
    auto* vb = new CVertexBufferDX8(m_pDevice, 0, 16, 32768, true);
    ASSERT_NE(vb->Buffer(), nullptr);
    ASSERT_EQ(Find("CreateVertexBuffer").size(), 1u);
    EXPECT_EQ(Find("CreateVertexBuffer")[0]->args, (Lock{16 * 32768, 0x208, 0, D3DPOOL_DEFAULT}));
    EXPECT_EQ(m_Host.forcedStats[MESH_STAT_MODEL_BYTES_ALLOCATED] - before, 16 * 32768);
    d3d9layer::CallRecord().Clear();

    int first = -1;
    // The first lock always discards, also on an empty buffer.
    ASSERT_NE(vb->Lock(100, &first), nullptr);
    vb->Unlock(100);
    EXPECT_EQ(first, 0);
    ASSERT_NE(vb->Lock(20000, &first), nullptr);
    vb->Unlock(20000);
    EXPECT_EQ(first, 100);
    // 20100 + 20000 does not fit: discard, back to 0.
    ASSERT_NE(vb->Lock(20000, &first), nullptr);
    vb->Unlock(20000);
    EXPECT_EQ(first, 0);
    // Exactly the remaining room appends.
    ASSERT_NE(vb->Lock(32768 - 20000, &first), nullptr);
    vb->Unlock(32768 - 20000);
    EXPECT_EQ(first, 20000);
    EXPECT_EQ(Locks("VertexBuffer::Lock"),
              (std::vector<Lock>{
                  {0, 1600, 0x2800}, {1600, 320000, 0x1800}, {0, 320000, 0x2800}, {320000, 12768 * 16, 0x1800}}));
    // The owner's discard request makes the next lock discard.
    vb->SetDiscardPending();
    ASSERT_NE(vb->Lock(1, &first), nullptr);
    vb->Unlock(1);
    EXPECT_EQ(Locks("VertexBuffer::Lock"), (std::vector<Lock>{{0, 16, 0x2800}}));

    // Destroyed while locked: unlocked first, the whole size taken off the statistic.
    ASSERT_NE(vb->Lock(10, &first), nullptr);
    delete vb;
    EXPECT_EQ(Calls("VertexBuffer::Unlock"), 1u);
    EXPECT_EQ(m_Host.forcedStats[MESH_STAT_MODEL_BYTES_ALLOCATED], before);
}

TEST_F(BufferTest, VertexLockEdgeCases) {
    CVertexBufferDX8 vb(m_pDevice, 0, 32, 8, false);
    EXPECT_EQ(Find("CreateVertexBuffer")[0]->args[1], 0x8u);
    int first = -1;
    // A lock of 0 vertices succeeds; a static buffer locks with NOSYSLOCK only.
    EXPECT_NE(vb.Lock(0, &first), nullptr);
    vb.Unlock(0);
    first = -1;
    EXPECT_EQ(vb.Lock(9, &first), nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(vb.LockRange(0, 0), nullptr);
    EXPECT_EQ(vb.LockRange(4, 5), nullptr);
    ASSERT_NE(vb.LockRange(4, 4), nullptr);
    vb.Unlock(4);
    // A range lock never moves the append position; a plain unlock moves it by no more than was locked.
    EXPECT_EQ(vb.Position(), 0);
    ASSERT_NE(vb.Lock(3, &first), nullptr);
    vb.Unlock(50);
    EXPECT_EQ(vb.Position(), 3);
    EXPECT_EQ(Locks("VertexBuffer::Lock"), (std::vector<Lock>{{0, 0, 0x800}, {128, 128, 0x800}, {0, 96, 0x800}}));
}

TEST_F(BufferTest, VertexBufferCreationRetriesOnceAfterEvicting) {
    d3d9layer::FailCalls("CreateVertexBuffer", 1, E_OUTOFMEMORY);
    CVertexBufferDX8 vb(m_pDevice, 0, 16, 4, true);
    EXPECT_NE(vb.Buffer(), nullptr);
    EXPECT_EQ(Calls("CreateVertexBuffer"), 2u);
    EXPECT_EQ(Calls("EvictManagedResources"), 1u);

    // A second failure keeps a null buffer: every lock fails.
    d3d9layer::FailCalls("CreateVertexBuffer", 2, D3DERR_OUTOFVIDEOMEMORY);
    CVertexBufferDX8 none(m_pDevice, 0, 16, 4, true);
    int first = -1;
    EXPECT_EQ(none.Buffer(), nullptr);
    EXPECT_EQ(none.Lock(1, &first), nullptr);

    // More than the counters hold is refused, not truncated.
    d3d9layer::CallRecord().Clear();
    CVertexBufferDX8 huge(m_pDevice, 0, 16, 65536, false);
    EXPECT_EQ(huge.Buffer(), nullptr);
    EXPECT_EQ(Calls("CreateVertexBuffer"), 0u);
}

TEST_F(BufferTest, IndexLockAtExplicitOffset) {
    CIndexBufferDX8 ib(m_pDevice, 32768, true);
    ASSERT_NE(ib.Buffer(), nullptr);
    EXPECT_EQ(Find("CreateIndexBuffer")[0]->args, (Lock{65536, 0x208, D3DFMT_INDEX16, D3DPOOL_DEFAULT}));
    int first = -1;
    ASSERT_NE(ib.Lock(100, &first), nullptr);
    ib.Unlock(100);
    EXPECT_EQ(ib.Position(), 100);
    // An explicit offset locks there; the append position still advances.
    ASSERT_NE(ib.Lock(6, &first, 5), nullptr);
    ib.Unlock(6);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(ib.Position(), 106);
    // A pending discard resets the position and keeps the offset.
    ib.SetDiscardPending();
    ASSERT_NE(ib.Lock(6, &first, 5), nullptr);
    ib.Unlock(0);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(ib.Position(), 0);
    EXPECT_EQ(Locks("IndexBuffer::Lock"), (std::vector<Lock>{{0, 200, 0x2800}, {10, 12, 0x1800}, {10, 12, 0x2800}}));

    // An offset whose range runs past the end is refused (nothing is locked), the out value left alone.
    first = -7;
    EXPECT_EQ(ib.Lock(10, &first, 32760), nullptr);
    EXPECT_EQ(first, -7);
    EXPECT_EQ(Calls("IndexBuffer::Lock"), 0u);
    // Written counts above what was locked do not push the position past the buffer.
    ASSERT_NE(ib.Lock(4, &first), nullptr);
    ib.Unlock(60000);
    EXPECT_EQ(ib.Position(), 4);
}

TEST_F(BufferTest, IndexLockAboveCapacityIsReported) {
    SpewErrorCapture errors;
    CIndexBufferDX8 ib(m_pDevice, 16, false);
    int first = -1;
    EXPECT_EQ(ib.Lock(17, &first), nullptr);
    ASSERT_EQ(errors.Errors().size(), 1u);
    EXPECT_EQ(errors.Errors()[0], "too many indices for index buffer. . tell a programmer (17>16)\n");
    // Destroyed while locked: unlocked and the statistic lowered by its full size.
    const long long withBuffer = m_Host.forcedStats[MESH_STAT_MODEL_BYTES_ALLOCATED];
    {
        CIndexBufferDX8 locked(m_pDevice, 8, false);
        ASSERT_NE(locked.Lock(8, &first), nullptr);
    }
    EXPECT_EQ(m_Host.forcedStats[MESH_STAT_MODEL_BYTES_ALLOCATED], withBuffer);
    EXPECT_EQ(Calls("IndexBuffer::Unlock"), 1u);
}

}  // namespace
