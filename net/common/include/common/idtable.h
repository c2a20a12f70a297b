// Id tables: small tables from numbers to objects, used by the server fronts and the game client.
//
//   CIDTable      a fixed array from ids 1 to size - 1 (slot 0 is never used) to pointers, with a rotating cursor
//                 that hands out free ids in turn (user ids, net ids, server lists);
//   CUserIDTable  five CIDTables addressed by one composite id: bits 16 to 19 pick the table (0 to 4), bits 0 to 15
//                 the slot, bits 20 to 31 are ignored (the chat front's users);
//   CVectorTable  a plain pointer array with a ring position (the login front's scene servers).
//
// The tables store pointers and never own the objects. Messages go to Sprell's log; none changes a table. Tables
// cannot be copied: a copy would share the array and free it twice.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/sprell_api.h"
#include "platform/sync.h"

class SPRELL_API CIDTable {
public:
    // No array: size 0, cursor 0, count 0.
    CIDTable();
    // An array of size null pointers; ids 1 to size - 1.
    explicit CIDTable(uint32_t size);
    virtual ~CIDTable();
    CIDTable(const CIDTable&) = delete;
    CIDTable& operator=(const CIDTable&) = delete;

    // Makes an array of size null pointers (a previous array is freed first) and returns it; cursor and count keep
    // their values. Not locked: call before the table is shared.
    void* CreateArray(uint32_t size);
    // Frees the array; count and cursor become 0, the size stays (MemorySize). The table then acts as one without an
    // array. Not locked. ClearUp does the same.
    void DeleteArray();
    void ClearUp();

    // The pointer in slot id when 0 < id < size and there is an array, else nullptr. No lock.
    void* GetID(uint32_t id) const;
    void* operator[](uint32_t id) const { return GetID(id); }

    // Stores p in the empty slot id (0 < id < size, with an array) and returns id; the count does not change.
    // A taken slot logs "CIDTable::SetID %d" and returns -1; an id out of range or no array returns -1. Locked.
    int SetID(uint32_t id, void* p);

    // Stores p in the next free slot after the cursor (wrapping from size - 1 to 1) and returns its id; the count
    // rises by one. -1 without an array, or when the table is full ("CIDTable::SetCursor( ) full!" in the log).
    // Locked.
    int AddID(void* p);

    // Clears slot id and lowers the count. An id outside 0 < id < size logs "CIDTable::DeleteID %d"; an empty slot
    // logs "CIDTable::DeleteID( DWORD id ) %d". Locked.
    void DeleteID(uint32_t id);
    // Clears slot id only when it holds p, and lowers the count; otherwise logs
    // "CIDTable::DeleteID( DWORD id, void *param ) %d". Nothing for an id out of range or without an array. Locked.
    void DeleteID(uint32_t id, void* p);

    // The lowest id whose slot holds p; -1 when none holds it or there is no array. No lock.
    int Find(void* p) const;

    int IsEmpty() const { return m_Count.load() == 0 ? 1 : 0; }
    // The number of ids handed out by AddID and not yet deleted.
    int GetSize() const { return m_Count.load(); }
    // The id most recently handed out.
    int GetCursor() const { return static_cast<int>(m_Cursor.load()); }
    // The number of slots (slot 0 included).
    uint32_t MemorySize() const { return m_Size; }

protected:
    // Does nothing; for derived tables.
    void InitArray() {}
    // Moves the cursor to the next free slot and returns it; -1 when there is none (logged). Locked.
    int SetCursor();
    void Lock() { m_Lock.lock(); }
    void UnLock() { m_Lock.unlock(); }

private:
    // Slots are atomic: the unlocked readers (GetID, Find) may run beside a locked writer.
    std::atomic<void*>* m_pItems = nullptr;
    std::atomic<uint32_t> m_Cursor{0};
    std::atomic<int32_t> m_Count{0};
    uint32_t m_Size = 0;
    mutable plat::CriticalSection m_Lock;
};

class SPRELL_API CUserIDTable {
public:
    static constexpr int kTables = 5;

    // Five tables without arrays; table size 0.
    CUserIDTable();
    virtual ~CUserIDTable();
    CUserIDTable(const CUserIDTable&) = delete;
    CUserIDTable& operator=(const CUserIDTable&) = delete;

    // Sets the table size and makes an array of that size in each of the first `tables` tables (at most five).
    void InitArray(int tables, int size);
    // Does nothing (the arrays go with the object).
    void Release() {}

    // Each acts on table (id >> 16) & 0xF at slot id & 0xFFFF, only when the table index is below 5 and the slot below
    // the table size; otherwise nothing (nullptr, -1).
    virtual void DeleteID(uint32_t id);
    virtual void DeleteID(uint32_t id, void* p);
    // Searches tables 0 to 4 in order: (table << 16) + slot of the first hit, -1 when no table holds p.
    virtual long Find(void* p);
    virtual void* GetID(uint32_t id);
    // The slot id (not the composite id), or -1.
    virtual int SetID(uint32_t id, void* p);

    int GetTableCount() const { return m_TableCount; }
    int GetTableSize() const { return m_TableSize; }

private:
    // The table and slot of a composite id; false when it addresses nothing.
    bool Split(uint32_t id, CIDTable** table, uint32_t* slot);

    CIDTable m_Tables[kTables];
    int32_t m_TableCount = kTables;
    int32_t m_TableSize = 0;
};

// No lock: callers use it from one thread at a time.
class SPRELL_API CVectorTable {
public:
    CVectorTable() = default;
    ~CVectorTable();
    CVectorTable(const CVectorTable&) = delete;
    CVectorTable& operator=(const CVectorTable&) = delete;

    // Frees the old array and makes one of size null pointers (none for size <= 0); the position is kept.
    void CreateMemory(int size);
    // Stores p at the position and returns that slot; the position moves on by one, back to 0 at the size.
    // -1 without memory.
    int AddTail(void* p);
    // Stores p in slot index (0 <= index < size) and sets the position to index; returns index, or 0 out of range.
    int Insert(int index, void* p);
    // The slot's pointer; nullptr out of range.
    void* Get(int index) const;
    // Clears the slot when in range.
    void Remorve(int index);

    int GetSize() const { return m_Size; }
    int GetPosition() const { return m_Position; }

private:
    bool InRange(int index) const { return m_pItems != nullptr && index >= 0 && index < m_Size; }

    int32_t m_Size = 0;
    int32_t m_Position = 0;
    void** m_pItems = nullptr;
};
