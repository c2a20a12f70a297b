// The id tables: rotation of handed-out ids, bounds, counts, the composite ids of the user table and the ring of the
// vector table. The tables' source is compiled in, so their log lines reach this program's spew.
#include "common/idtable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "spew_capture.h"

namespace {

// A copy would share the array and free it twice: no table can be copied.
static_assert(!std::is_copy_constructible_v<CIDTable> && !std::is_copy_assignable_v<CIDTable>);
static_assert(!std::is_copy_constructible_v<CUserIDTable> && !std::is_copy_assignable_v<CUserIDTable>);
static_assert(!std::is_copy_constructible_v<CVectorTable> && !std::is_copy_assignable_v<CVectorTable>);

int g_Objects[16];
void* Obj(int i) {
    return &g_Objects[i];
}

bool Logged(const CSpewCapture& spew, const std::string& text) {
    for (const std::string& line : spew.Texts(SPEW_LOG))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(CIDTable, HandsOutIdsInRotationAndRefusesWhenFull) {
    CSpewCapture spew;
    CIDTable table(4);
    EXPECT_EQ(table.AddID(Obj(1)), 1);
    EXPECT_EQ(table.AddID(Obj(2)), 2);
    EXPECT_EQ(table.AddID(Obj(3)), 3);
    EXPECT_EQ(table.GetSize(), 3);
    EXPECT_EQ(table.AddID(Obj(4)), -1);
    EXPECT_TRUE(Logged(spew, "CIDTable::SetCursor( ) full!"));
    table.DeleteID(2);
    EXPECT_EQ(table.AddID(Obj(5)), 2);
    EXPECT_EQ(table.GetID(2), Obj(5));
    EXPECT_EQ(table.GetCursor(), 2);
}

TEST(CIDTable, AFreedIdIsReusedOnlyAfterTheCursorWraps) {
    CIDTable table(6);
    EXPECT_EQ(table.AddID(Obj(1)), 1);
    EXPECT_EQ(table.AddID(Obj(2)), 2);
    table.DeleteID(1);
    EXPECT_EQ(table.AddID(Obj(3)), 3);
    EXPECT_EQ(table.AddID(Obj(4)), 4);
    EXPECT_EQ(table.AddID(Obj(5)), 5);
    EXPECT_EQ(table.AddID(Obj(6)), 1);
}

TEST(CIDTable, BoundsAndMessages) {
    CSpewCapture spew;
    CIDTable table(4);
    EXPECT_EQ(table.GetID(0), nullptr);
    EXPECT_EQ(table.GetID(4), nullptr);
    EXPECT_EQ(table[4], nullptr);
    EXPECT_EQ(table.SetID(0, Obj(1)), -1);
    EXPECT_EQ(table.SetID(4, Obj(1)), -1);
    EXPECT_EQ(table.Find(Obj(1)), -1);

    // SetID does not count; a later DeleteID does.
    EXPECT_EQ(table.SetID(3, Obj(1)), 3);
    EXPECT_EQ(table.GetSize(), 0);
    EXPECT_EQ(table.SetID(3, Obj(2)), -1);
    EXPECT_TRUE(Logged(spew, "CIDTable::SetID 3"));
    EXPECT_EQ(table.Find(Obj(1)), 3);
    EXPECT_EQ(table.AddID(Obj(2)), 1);
    EXPECT_EQ(table.GetSize(), 1);
    table.DeleteID(3);
    EXPECT_EQ(table.GetSize(), 0);
    EXPECT_EQ(table.IsEmpty(), 1);

    table.DeleteID(3);
    EXPECT_TRUE(Logged(spew, "CIDTable::DeleteID( DWORD id ) 3"));
    table.DeleteID(9);
    EXPECT_TRUE(Logged(spew, "CIDTable::DeleteID 9"));
    table.DeleteID(1, Obj(7));
    EXPECT_TRUE(Logged(spew, "CIDTable::DeleteID( DWORD id, void *param ) 1"));
    EXPECT_EQ(table.GetID(1), Obj(2));
    table.DeleteID(1, Obj(2));
    EXPECT_EQ(table.GetID(1), nullptr);
    EXPECT_EQ(table.GetSize(), -1);  // the SetID slot was never counted, so its delete took the count below 0
}

TEST(CIDTable, TablesWithoutUsableSlots) {
    CSpewCapture spew;
    for (uint32_t size : {0u, 1u}) {
        CIDTable table(size);
        EXPECT_EQ(table.AddID(Obj(1)), -1) << size;
        EXPECT_EQ(table.GetID(0), nullptr);
        EXPECT_EQ(table.GetID(1), nullptr);
    }
    EXPECT_EQ(spew.Texts(SPEW_LOG).size(), 2u);

    CIDTable none;
    EXPECT_EQ(none.AddID(Obj(1)), -1);
    EXPECT_EQ(none.MemorySize(), 0u);
}

TEST(CIDTable, DeleteArrayKeepsTheSizeButNoSlot) {
    CIDTable table(8);
    EXPECT_EQ(table.AddID(Obj(1)), 1);
    table.DeleteArray();
    EXPECT_EQ(table.MemorySize(), 8u);
    EXPECT_EQ(table.GetSize(), 0);
    EXPECT_EQ(table.GetCursor(), 0);
    EXPECT_EQ(table.GetID(1), nullptr);
    EXPECT_EQ(table.SetID(1, Obj(1)), -1);
    EXPECT_EQ(table.AddID(Obj(1)), -1);
    EXPECT_EQ(table.Find(Obj(1)), -1);
    // A new array replaces the old one (the sanitizer build sees a leak otherwise); the cursor is kept.
    EXPECT_NE(table.CreateArray(3), nullptr);
    EXPECT_NE(table.CreateArray(5), nullptr);
    EXPECT_EQ(table.AddID(Obj(2)), 1);
    EXPECT_EQ(table.MemorySize(), 5u);
}

TEST(CIDTable, ConcurrentAddsHandOutDistinctIds) {
    CIDTable table(4001);
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) got[t].push_back(table.AddID(Obj(t)));
        });
    for (std::thread& thread : threads) thread.join();
    std::vector<bool> seen(4001);
    for (const auto& ids : got)
        for (int id : ids) {
            ASSERT_GT(id, 0);
            ASSERT_FALSE(seen[id]);
            seen[id] = true;
        }
    EXPECT_EQ(table.GetSize(), 4000);
}

TEST(CUserIDTable, CompositeIdsPickTableAndSlot) {
    CUserIDTable users;
    users.InitArray(5, 20);
    EXPECT_EQ(users.GetTableCount(), 5);
    EXPECT_EQ(users.SetID(0x20007, Obj(1)), 7);
    EXPECT_EQ(users.Find(Obj(1)), 0x20007);
    EXPECT_EQ(users.Find(Obj(2)), -1);
    EXPECT_EQ(users.GetID(0x20007), Obj(1));
    EXPECT_EQ(users.GetID(0xFFF20007), Obj(1));  // bits 20 to 31 are ignored
    EXPECT_EQ(users.GetID(0x7), nullptr);
    EXPECT_EQ(users.GetID(0x50001), nullptr);  // table 5 does not exist
    EXPECT_EQ(users.SetID(0x50001, Obj(2)), -1);
    EXPECT_EQ(users.SetID(0x10014, Obj(2)), -1);  // slot 20 is past the table size
    users.DeleteID(0x20007, Obj(3));
    EXPECT_EQ(users.GetID(0x20007), Obj(1));
    users.DeleteID(0x20007);
    EXPECT_EQ(users.GetID(0x20007), nullptr);

    // Only the first tables get arrays; the others hold nothing.
    CUserIDTable two;
    two.InitArray(2, 20);
    EXPECT_EQ(two.SetID(0x10003, Obj(1)), 3);
    EXPECT_EQ(two.SetID(0x20003, Obj(1)), -1);
    EXPECT_EQ(two.Find(Obj(1)), 0x10003);
}

TEST(CVectorTable, RingPositionAndInsert) {
    CVectorTable ring;
    EXPECT_EQ(ring.AddTail(Obj(1)), -1);  // no memory yet
    EXPECT_EQ(ring.Get(0), nullptr);
    ring.CreateMemory(3);
    EXPECT_EQ(ring.AddTail(Obj(1)), 0);
    EXPECT_EQ(ring.AddTail(Obj(2)), 1);
    EXPECT_EQ(ring.AddTail(Obj(3)), 2);
    EXPECT_EQ(ring.AddTail(Obj(4)), 0);
    EXPECT_EQ(ring.Insert(1, Obj(5)), 1);
    EXPECT_EQ(ring.AddTail(Obj(6)), 1);
    EXPECT_EQ(ring.Get(1), Obj(6));
    EXPECT_EQ(ring.Insert(3, Obj(7)), 0);
    EXPECT_EQ(ring.Insert(-1, Obj(7)), 0);
    EXPECT_EQ(ring.Get(3), nullptr);
    ring.Remorve(0);
    EXPECT_EQ(ring.Get(0), nullptr);
    ring.Remorve(5);
    ring.CreateMemory(2);  // fresh slots, the position kept (2 wraps to 0)
    EXPECT_EQ(ring.Get(1), nullptr);
    EXPECT_EQ(ring.AddTail(Obj(8)), 0);
}

}  // namespace
