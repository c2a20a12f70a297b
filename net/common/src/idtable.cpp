// The id tables.
#include "common/idtable.h"

#include "engine/spew.h"

// ---- CIDTable ---------------------------------------------------------------------------------------------------------

CIDTable::CIDTable() = default;

CIDTable::CIDTable(uint32_t size) {
    CreateArray(size);
}

CIDTable::~CIDTable() {
    DeleteArray();
}

// The trailing parentheses in the allocation null the slots, so each id starts free. Slot 0 stays
// unused: a size of 10 gives ids 1 to 9.
void* CIDTable::CreateArray(uint32_t size) {
    // Nothing else keeps the old array, so it is freed rather than leaked.
    delete[] m_pItems;
    m_pItems = new std::atomic<void*>[size]();
    m_Size = size;
    return m_pItems;
}

// m_Size keeps its value, so a range check alone does not show that a slot exists; the null test
// on m_pItems must go with it.
void CIDTable::DeleteArray() {
    delete[] m_pItems;
    m_pItems = nullptr;
    m_Count = 0;
    m_Cursor = 0;
}

void CIDTable::ClearUp() {
    DeleteArray();
}

// Reads without the lock; the slots are atomic, so a reader gets either the old or the new pointer
// whole. Null stands for a bad id as well as a free slot.
void* CIDTable::GetID(uint32_t id) const {
    if (m_pItems == nullptr || id == 0 || id >= m_Size) return nullptr;
    return m_pItems[id];
}

int CIDTable::SetID(uint32_t id, void* p) {
    plat::CriticalSectionLock lock(m_Lock);
    if (m_pItems == nullptr || id == 0 || id >= m_Size) return -1;
    // An occupied slot is refused rather than overwritten, so its holder must be deleted first.
    if (m_pItems[id] != nullptr) {
        SpewLog("CIDTable::SetID %d", static_cast<int>(id));
        return -1;
    }
    m_pItems[id] = p;
    return static_cast<int>(id);
}

// Searches onward from the last id handed out, so a freed id is not reused at once. With size 4,
// cursor 2 and slot 3 taken, it tries 3, wraps to 1 and returns 1 if that is free. The slot is
// only found, not reserved.
int CIDTable::SetCursor() {
    plat::CriticalSectionLock lock(m_Lock);
    // Slot 0 is never used, so a table of fewer than two slots holds no id.
    if (m_Size >= 2) {
        uint32_t cursor = m_Cursor;
        if (cursor >= m_Size) cursor = 0;
        for (uint32_t i = 0; i < m_Size; ++i) {
            if (++cursor >= m_Size) cursor = 1;
            if (m_pItems[cursor] == nullptr) {
                m_Cursor = cursor;
                return static_cast<int>(cursor);
            }
        }
        m_Cursor = cursor;
    }
    SpewLog("CIDTable::SetCursor( ) full!");
    return -1;
}

// The lock is held from the search to the store, so two callers cannot get the same slot.
// SetCursor takes it again on the same thread, so m_Lock must allow re-entry.
int CIDTable::AddID(void* p) {
    plat::CriticalSectionLock lock(m_Lock);
    if (m_pItems == nullptr) return -1;
    const int id = SetCursor();
    if (id < 0) return -1;
    m_pItems[id] = p;
    ++m_Count;
    return id;
}

void CIDTable::DeleteID(uint32_t id) {
    if (id == 0 || id >= m_Size) {
        SpewLog("CIDTable::DeleteID %d", static_cast<int>(id));
        return;
    }
    plat::CriticalSectionLock lock(m_Lock);
    if (m_pItems == nullptr) return;
    if (m_pItems[id] != nullptr) {
        m_pItems[id] = nullptr;
        --m_Count;
    } else {
        SpewLog("CIDTable::DeleteID( DWORD id ) %d", static_cast<int>(id));
    }
}

// Clears the slot only while it still holds p, so a late delete cannot drop an entry that has
// since been given to another holder.
void CIDTable::DeleteID(uint32_t id, void* p) {
    plat::CriticalSectionLock lock(m_Lock);
    if (m_pItems == nullptr || id == 0 || id >= m_Size) return;
    if (m_pItems[id] == p && p != nullptr) {
        m_pItems[id] = nullptr;
        --m_Count;
    } else {
        SpewLog("CIDTable::DeleteID( DWORD id, void *param ) %d", static_cast<int>(id));
    }
}

int CIDTable::Find(void* p) const {
    if (m_pItems == nullptr) return -1;
    for (uint32_t id = 1; id < m_Size; ++id)
        if (m_pItems[id].load() == p) return static_cast<int>(id);
    return -1;
}

// ---- CUserIDTable -----------------------------------------------------------------------------------------------------

CUserIDTable::CUserIDTable() = default;
CUserIDTable::~CUserIDTable() = default;

// Tables past the requested number get no array, and lookups in them find nothing.
void CUserIDTable::InitArray(int tables, int size) {
    m_TableSize = size < 0 ? 0 : size;
    m_TableCount = kTables;
    for (int t = 0; t < tables && t < kTables; ++t) m_Tables[t].CreateArray(static_cast<uint32_t>(m_TableSize));
}

// Takes the table from bits 16 to 19 and the slot from the low 16, ignoring higher bits: 0x120005
// gives table 2, slot 5. On false the outputs are not written, so callers must test the result
// first.
bool CUserIDTable::Split(uint32_t id, CIDTable** table, uint32_t* slot) {
    const uint32_t t = (id >> 16) & 0xF;
    const uint32_t s = id & 0xFFFF;
    if (t >= kTables || s >= static_cast<uint32_t>(m_TableSize)) return false;
    *table = &m_Tables[t];
    *slot = s;
    return true;
}

void CUserIDTable::DeleteID(uint32_t id) {
    CIDTable* table;
    uint32_t slot;
    if (Split(id, &table, &slot)) table->DeleteID(slot);
}

void CUserIDTable::DeleteID(uint32_t id, void* p) {
    CIDTable* table;
    uint32_t slot;
    if (Split(id, &table, &slot)) table->DeleteID(slot, p);
}

// The result carries only table and slot: table 2, slot 5 gives 0x20005, without the 0x100000 bit
// of the login front's net ids.
long CUserIDTable::Find(void* p) {
    for (int t = 0; t < kTables; ++t) {
        const int s = m_Tables[t].Find(p);
        if (s >= 0) return (static_cast<long>(t) << 16) + s;
    }
    return -1;
}

void* CUserIDTable::GetID(uint32_t id) {
    CIDTable* table;
    uint32_t slot;
    return Split(id, &table, &slot) ? table->GetID(slot) : nullptr;
}

int CUserIDTable::SetID(uint32_t id, void* p) {
    CIDTable* table;
    uint32_t slot;
    return Split(id, &table, &slot) ? table->SetID(slot, p) : -1;
}

// ---- CVectorTable -----------------------------------------------------------------------------------------------------

CVectorTable::~CVectorTable() {
    delete[] m_pItems;
}

void CVectorTable::CreateMemory(int size) {
    delete[] m_pItems;
    m_pItems = nullptr;
    m_Size = size < 0 ? 0 : size;
    if (m_Size > 0) m_pItems = new void*[m_Size]();
}

// Works as a ring: with size 3 the slots used are 0, 1, 2, then 0 again. The pointer that was
// there is overwritten, not freed.
int CVectorTable::AddTail(void* p) {
    if (m_pItems == nullptr || m_Size <= 0) return -1;
    // CreateMemory leaves the position alone, so after a change to a smaller array it may lie
    // outside.
    if (m_Position < 0 || m_Position >= m_Size) m_Position = 0;
    const int slot = m_Position;
    m_pItems[slot] = p;
    if (++m_Position >= m_Size) m_Position = 0;
    return slot;
}

int CVectorTable::Insert(int index, void* p) {
    if (!InRange(index)) return 0;
    m_pItems[index] = p;
    m_Position = index;
    return index;
}

void* CVectorTable::Get(int index) const {
    return InRange(index) ? m_pItems[index] : nullptr;
}

void CVectorTable::Remorve(int index) {
    if (InRange(index)) m_pItems[index] = nullptr;
}
