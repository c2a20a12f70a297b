// The resource manager: the shared registrations and name table, and one manager's units, budget and sweeps.
#include "engine/resourcemgr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "platform/clock.h"

// The two log texts, in GBK as the system writes them.
// "没找到对应的资源(%s)": no matching resource was found.
#define RES_TEXT_NOT_FOUND "\xC3\xBB\xD5\xD2\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xD7\xCA\xD4\xB4(%s)"
// "资源没有初始化(%s)": the resource has not been initialised.
#define RES_TEXT_NOT_READY "\xD7\xCA\xD4\xB4\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF(%s)"

namespace {

// A unit with the type it was made with and the length it is counted with in the size.
struct UnitEntry {
    // Owned by SharedUnits: the unit is deleted where its entry leaves the map, in ReleaseData and
    // Release.
    ResourceUnit* unit;
    // What this unit adds to the size now. It can differ from the unit's m_nLength until the next
    // Recount, so undoing a unit's share must use this value and not the length.
    int32_t counted;
    uint8_t type;
};

}  // namespace

// The units, shared by the copies of a manager.
struct CResourceMgr::SharedUnits {
    // Change it through Insert, RemoveAt and RemoveAll below, never directly, or bySymbol would go
    // on pointing at units that are gone.
    CUtlMap<unsigned short, UnitEntry, int> units;
    // Sum of the counted lengths of the entries. A unit counts from the moment it is made, with
    // its file's length, even before its data is loaded.
    int64_t size = 0;
    // Starts at 1 for the manager that makes it. Copies add one each, and the manager that brings
    // it to 0 releases the units and deletes this object.
    int holders = 1;
    // Each symbol's unit beside the map (its map index, the map's invalid index for none, with the unit and its
    // type), so that a look-up by name is one array read instead of a walk of the tree and a visit to the map's
    // element; the map keeps the order of the lists.
    struct BySymbol {
        int index;
        uint8_t type;
        ResourceUnit* unit;
    };
    // Indexed by symbol value and as long as the highest symbol inserted so far needs. Growing it
    // moves the elements, so a pointer from Lookup must not be kept across an Insert.
    std::vector<BySymbol> bySymbol;

    // The entry of a symbol that has a unit, or nullptr.
    const BySymbol* Lookup(unsigned short symbol) const {
        // Symbols come from a table shared by the managers, so one interned elsewhere may lie
        // beyond the end of this array.
        if (symbol >= bySymbol.size()) return nullptr;
        const BySymbol& entry = bySymbol[symbol];
        return entry.index == units.InvalidIndex() ? nullptr : &entry;
    }
    int Find(unsigned short symbol) const {
        const BySymbol* entry = Lookup(symbol);
        return entry ? entry->index : units.InvalidIndex();
    }
    // Overwrites the symbol's slot without looking, so the caller must have checked with Find that
    // the symbol has no unit yet. When the map refuses the entry, the array is left as it was.
    int Insert(unsigned short symbol, const UnitEntry& entry) {
        const int index = units.Insert(symbol, entry);
        if (index != units.InvalidIndex()) {
            // The filler must carry the invalid index, as a zero index would pass for a real unit.
            // With 3 slots and symbol 7 the array grows to 8, and slots 3 to 6 read as "no unit".
            if (symbol >= bySymbol.size()) bySymbol.resize(size_t(symbol) + 1, {units.InvalidIndex(), 0, nullptr});
            bySymbol[symbol] = {index, entry.type, entry.unit};
        }
        return index;
    }
    void RemoveAt(int index) {
        // The key has to be read while the map still holds the element, so the slot is cleared
        // first.
        bySymbol[units.Key(index)] = {units.InvalidIndex(), 0, nullptr};
        units.RemoveAt(index);
    }
    void RemoveAll() {
        units.RemoveAll();
        bySymbol.clear();
    }
};

// One table for the whole process: a symbol means the same name in each manager, and unit names
// and path identifiers share it.
CUtlSymbolTable CResourceMgr::m_NameIDTable(0, 32, false);
// Holds one heap-allocated record for each registered kind. The list owns them, and the unregister
// calls delete them.
CUtlMap<unsigned char, CONSTRUCT_RESUNIT*, unsigned short> CResourceMgr::m_ConstructList;
// The next kind number to hand out: the first IncreaseResType returns 4, so 0 to 3 are never given
// out by it.
int32_t CResourceMgr::m_nResTypeCount = 4;

namespace {

// The Engine's own kinds, registered while the library is loaded (after the statics above, in this file's order).
struct CEngineRegistrations {
    CEngineRegistrations() {
        CResourceMgr::RegisterResConstruct(0, FileUnitCreator);
        CResourceMgr::RegisterResConstruct(1, XMLUnitCreator);
    }
    // Objects of one file are destroyed in reverse order, so the list still exists here. It clears
    // the kinds other code registered too, not just the two above.
    ~CEngineRegistrations() { CResourceMgr::UnRegisterAllResConstruct(); }
} g_EngineRegistrations;

// Moves the size by a unit's new length and remembers it; the size never goes below 0.
void Recount(int64_t& size, UnitEntry& entry, int32_t length) {
    // Takes the old share out and puts the new one in: with size 100 and counted 40, a length of
    // 60 gives 120, and a length of 0 gives 60.
    size = std::max<int64_t>(0, size + int64_t(length) - int64_t(entry.counted));
    entry.counted = length;
}

}  // namespace

// ---- Registrations

int CResourceMgr::RegisterResConstruct(int type, ResUnitCreator_t creator) {
    // The key is one byte, so a wider number would fall on another kind's key once cast.
    if (type < 0 || type > 255 || !creator) {
        SpewLog("CResourceMgr::RegisterResConstruct( ) refused type %d: outside 0-255 or no creator", type);
        return 0;
    }
    const unsigned char key = static_cast<unsigned char>(type);
    const unsigned short at = m_ConstructList.Find(key);
    if (at != m_ConstructList.InvalidIndex()) {
        // Registering the same pair again counts as success and adds no second record, so repeated
        // start-up code does no harm. A different creator is refused instead of replacing the
        // first.
        if (m_ConstructList[at]->creator == creator) return 1;
        SpewLog("CResourceMgr::RegisterResConstruct( ) refused type %d: another creator holds it", type);
        return 0;
    }
    auto* registration = new CONSTRUCT_RESUNIT{type, creator};
    if (m_ConstructList.Insert(key, registration) == m_ConstructList.InvalidIndex()) {
        delete registration;
        return 0;
    }
    return 1;
}

void CResourceMgr::UnRegisterResConstruct(int type) {
    const unsigned short at = m_ConstructList.Find(static_cast<unsigned char>(type));
    if (at == m_ConstructList.InvalidIndex()) return;
    // The record is deleted before its element, because the element holds the only pointer to it.
    delete m_ConstructList[at];
    m_ConstructList.RemoveAt(at);
}

void CResourceMgr::UnRegisterAllResConstruct() {
    // Deleting the records leaves the map's nodes alone, so the walk can go on. The pointers
    // dangle until Purge drops the nodes.
    for (unsigned short i = m_ConstructList.FirstInOrder(); i != m_ConstructList.InvalidIndex();
         i = m_ConstructList.NextInOrder(i)) {
        delete m_ConstructList[i];
    }
    m_ConstructList.Purge();
}

// Only hands out a number; the caller still has to register a creator under it.
int CResourceMgr::IncreaseResType() {
    return m_nResTypeCount++;
}

// ---- Lifetime

CResourceMgr::CResourceMgr() : m_pShared(new SharedUnits) {}

// The copy sees the same units and the same size, while budget, path identifier, start time and
// the list of GetClearData are its own from then on.
CResourceMgr::CResourceMgr(const CResourceMgr& other)
    : IBaseObj(other),
      m_pShared(other.m_pShared),
      m_ClearData(other.m_ClearData),
      m_nStartTime(other.m_nStartTime),
      m_nBudget(other.m_nBudget),
      m_PathID(other.m_PathID),
      m_bHasPathID(other.m_bHasPathID),
      m_bBuilt(other.m_bBuilt) {
    ++m_pShared->holders;
}

CResourceMgr& CResourceMgr::operator=(const CResourceMgr& other) {
    if (this == &other) return *this;
    // Taking the new share before dropping the old one keeps the units alive when both managers
    // already share them: 2 holders become 3, then 2, and never reach 0.
    ++other.m_pShared->holders;
    if (--m_pShared->holders == 0) {
        // Release works through m_pShared, so it must run before the object is deleted and the
        // pointer replaced.
        Release();
        delete m_pShared;
    }
    m_pShared = other.m_pShared;
    m_ClearData = other.m_ClearData;
    m_nStartTime = other.m_nStartTime;
    m_nBudget = other.m_nBudget;
    m_PathID = other.m_PathID;
    m_bHasPathID = other.m_bHasPathID;
    m_bBuilt = other.m_bBuilt;
    return *this;
}

CResourceMgr::~CResourceMgr() {
    // Another holder still uses the units when the count stays above 0, so the last manager to go
    // does the cleaning up.
    if (--m_pShared->holders == 0) {
        Release();
        delete m_pShared;
    }
}

// Sets the path identifier, the budget and the zero point of the last-use times. Units already
// held are kept, with the times they were given before.
int CResourceMgr::Build(const char* pathID, unsigned budget) {
    // Null and "" are told apart by this flag, since m_PathID stores "" for both. InitResourceUnit
    // passes a null on to the creator as null.
    m_bHasPathID = pathID != nullptr;
    m_PathID = pathID ? pathID : "";
    m_nBudget = budget;
    m_nStartTime = plat::TimeMs64();
    m_bBuilt = 1;
    return 1;
}

int CResourceMgr::Build(const char16_t* pathID, unsigned budget) {
    if (!pathID) return Build(static_cast<const char*>(nullptr), budget);
    char narrow[256];
    if (!WideCharToChar(pathID, narrow, sizeof(narrow))) return 0;
    return Build(narrow, budget);
}

int CResourceMgr::GetSize() const {
    // The size is kept in 64 bits and capped here: 3,000,000,000 is reported as 2,147,483,647 and
    // not as a negative number.
    return int(std::min<int64_t>(m_pShared->size, INT32_MAX));
}

// ---- Units by name

namespace {

// The low 32 bits of the milliseconds since start.
uint32_t Since(uint64_t start) {
    // Wraps to 0 after 2^32 milliseconds, about 49.7 days.
    return uint32_t(plat::TimeMs64() - start);
}

}  // namespace

// Makes the unit and registers it under its name without loading data or taking a reference;
// UseUnit loads it on first use. Returns 0, with nothing left behind in the map or the size, for a
// null or over-long name, an unknown kind, a creator that fails or a name that already has a unit.
int CResourceMgr::InitResourceUnit(const char* name, int type) {
    if (!name || std::strlen(name) > 255) return 0;
    const unsigned short at = m_ConstructList.Find(static_cast<unsigned char>(type));
    if (at == m_ConstructList.InvalidIndex()) return 0;
    ResourceUnit* unit = m_ConstructList[at]->creator(name, m_bHasPathID ? m_PathID.c_str() : nullptr);
    if (!unit) return 0;
    // The creator interned the name; a kind of another library may not have, so the name is made sure of here.
    const CUtlSymbol symbol = unit->m_Name.IsValid() ? unit->m_Name : m_NameIDTable.AddString(name);
    // One name has at most one unit, whatever its kind. The check comes after the creator has run,
    // so a duplicate costs a unit that is thrown away again.
    if (!symbol.IsValid() || m_pShared->Find(symbol) != m_pShared->units.InvalidIndex()) {
        unit->Release();
        delete unit;
        return 0;
    }
    UnitEntry entry = {unit, 0, static_cast<uint8_t>(type)};
    // Must come before the insert: the map keeps its own copy of the entry, and that copy has to
    // hold the counted length.
    Recount(m_pShared->size, entry, unit->m_nLength);
    const int index = m_pShared->Insert(symbol, entry);
    if (index == m_pShared->units.InvalidIndex()) {
        // Takes back the share added above, since no entry will remain to carry it.
        m_pShared->size = std::max<int64_t>(0, m_pShared->size - entry.counted);
        unit->Release();
        delete unit;
        return 0;
    }
    unit->m_nLastUse = Since(m_nStartTime);
    return 1;
}

int CResourceMgr::InitResourceUnit(CUtlSymbol name, int type) {
    return name.IsValid() ? InitResourceUnit(m_NameIDTable.String(name), type) : 0;
}

// Makes sure the unit exists and takes one reference on it, to be given back through ReleaseData.
// The data itself is loaded later, by GetData or GetResourceUnit.
bool CResourceMgr::BuildData(const char* name, int type) {
    if (!name) return false;
    CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    // Find, unlike AddString, adds nothing to the table, so asking for an unknown name uses up no
    // symbol.
    const CUtlSymbol symbol = m_NameIDTable.Find(name);
    int at = symbol.IsValid() ? m_pShared->Find(symbol) : units.InvalidIndex();
    if (at == units.InvalidIndex()) {
        // The name is looked up afresh because it may have been interned just now, while the unit
        // was made.
        if (InitResourceUnit(name, type)) at = m_pShared->Find(m_NameIDTable.Find(name));
    } else if (units[at].type != static_cast<uint8_t>(type)) {
        at = units.InvalidIndex();  // a unit of another kind is not handed out as this one
    }
    if (at == units.InvalidIndex()) {
        SpewLog(RES_TEXT_NOT_FOUND, name);
        return false;
    }
    // The first build brings a new unit from its starting count up by one, and each later build of
    // the same name adds another.
    units[at].unit->IncreaseRef();
    return true;
}

bool CResourceMgr::BuildData(CUtlSymbol name, int type) {
    if (!name.IsValid()) {
        SpewLog(RES_TEXT_NOT_FOUND, "");
        return false;
    }
    return BuildData(m_NameIDTable.String(name), type);
}

bool CResourceMgr::BuildData(const char16_t* name, int type) {
    char narrow[256];
    if (!name || !WideCharToChar(name, narrow, sizeof(narrow))) return false;
    return BuildData(narrow, type);
}

// The shared last step of the look-ups: loads the data if it is missing and notes the time of use.
// The index must be a valid one of the map. When loading fails the unit stays registered, so a
// later call tries again.
ResourceUnit* CResourceMgr::UseUnit(int index, CUtlSymbol name) {
    UnitEntry& entry = m_pShared->units[index];
    ResourceUnit* unit = entry.unit;
    if (!unit->m_pData) {
        if (!unit->Load()) {
            SpewLog(RES_TEXT_NOT_READY, m_NameIDTable.String(name));
            return nullptr;
        }
        // After a sweep the entry counts 0, so the reloaded length is added in full. On a first
        // load of unchanged length the size does not move.
        Recount(m_pShared->size, entry, unit->m_nLength);
    }
    unit->m_nLastUse = Since(m_nStartTime);
    return unit;
}

// The kind is not compared here, unlike in GetData. No reference is taken: the pointer is good
// until a ReleaseData or Release deletes the unit.
ResourceUnit* CResourceMgr::GetResourceUnit(CUtlSymbol name, int /*type*/) {
    CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    const int at = name.IsValid() ? m_pShared->Find(name) : units.InvalidIndex();
    if (at == units.InvalidIndex()) {
        SpewLog(RES_TEXT_NOT_READY, m_NameIDTable.String(name));
        return nullptr;
    }
    return UseUnit(at, name);
}

ResourceUnit* CResourceMgr::GetResourceUnit(const char* name, int type) {
    const CUtlSymbol symbol = name ? m_NameIDTable.Find(name) : CUtlSymbol();
    if (!symbol.IsValid()) {
        SpewLog(RES_TEXT_NOT_READY, name ? name : "");
        return nullptr;
    }
    return GetResourceUnit(symbol, type);
}

ResourceUnit* CResourceMgr::GetResourceUnit(const char16_t* name, int type) {
    // Null or a failed conversion ends the call without a log line, whereas the narrow overload
    // logs both a null and an unknown name.
    char narrow[256];
    if (!name || !WideCharToChar(name, narrow, sizeof(narrow))) return nullptr;
    return GetResourceUnit(narrow, type);
}

// Finds units that BuildData or InitResourceUnit made and never makes one itself. Loaded data is
// returned straight from the symbol array; otherwise UseUnit loads it. The pointer belongs to the
// unit and dies with the next sweep or release that covers it.
void* CResourceMgr::GetData(CUtlSymbol name, int type) {
    const SharedUnits::BySymbol* entry = name.IsValid() ? m_pShared->Lookup(name) : nullptr;
    // A unit of another kind is not handed out as this one.
    if (entry == nullptr || entry->type != static_cast<uint8_t>(type)) {
        SpewLog(RES_TEXT_NOT_READY, m_NameIDTable.String(name));
        return nullptr;
    }
    ResourceUnit* unit = entry->unit;
    if (unit->m_pData) {
        unit->m_nLastUse = Since(m_nStartTime);  // loaded: the map's entry is not needed
        return unit->m_pData;
    }
    unit = UseUnit(entry->index, name);
    // A unit whose Load succeeds without setting data, as the base class does, still gives nullptr
    // here.
    return unit ? unit->m_pData : nullptr;
}

void* CResourceMgr::GetData(const char* name, int type) {
    const CUtlSymbol symbol = name ? m_NameIDTable.Find(name) : CUtlSymbol();
    if (!symbol.IsValid()) {
        SpewLog(RES_TEXT_NOT_READY, name ? name : "");
        return nullptr;
    }
    return GetData(symbol, type);
}

void* CResourceMgr::GetData(const char16_t* name, int type) {
    char narrow[256];
    if (!name || !WideCharToChar(name, narrow, sizeof(narrow))) return nullptr;
    return GetData(narrow, type);
}

// Gives back references and deletes the unit only when none is left and the size is over one and a
// half times the budget. Below that the unit stays as a cache, data included, for the next
// BuildData.
void CResourceMgr::ReleaseData(CUtlSymbol name, int count) {
    CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    const int at = name.IsValid() ? m_pShared->Find(name) : units.InvalidIndex();
    if (at == units.InvalidIndex()) return;
    UnitEntry& entry = units[at];
    ResourceUnit* unit = entry.unit;
    unit->DecreaseRef();
    // One reference was dropped above, so a count of 0 or less acts as 1. With 2 references and a
    // count of 5 the loop stops once the unit reaches 0.
    for (int dropped = 1; dropped < count && unit->m_nRefCount > 0; ++dropped) unit->DecreaseRef();
    // 64-bit arithmetic: budget × 3 would wrap in 32 bits for budgets above 1,431,655,765.
    if (unit->m_nRefCount <= 0 && m_pShared->size > int64_t(uint64_t(m_nBudget) * 3 / 2)) {
        // The entry lives inside the map, so its share is taken off before RemoveAt; the local
        // pointer keeps the unit reachable for the delete after it.
        Recount(m_pShared->size, entry, 0);
        unit->Release();
        m_pShared->RemoveAt(at);
        delete unit;
    }
}

void CResourceMgr::ReleaseData(const char* name, int count) {
    const CUtlSymbol symbol = name ? m_NameIDTable.Find(name) : CUtlSymbol();
    if (symbol.IsValid()) ReleaseData(symbol, count);
}

void CResourceMgr::ReleaseData(const char16_t* name, int count) {
    char narrow[256];
    if (name && WideCharToChar(name, narrow, sizeof(narrow))) ReleaseData(narrow, count);
}

// ---- Lists and sweeps

int CResourceMgr::GetResourceUnit(CUtlVector<void*>& list) {
    list.RemoveAll();
    const CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    for (int i = units.FirstInOrder(); i != units.InvalidIndex(); i = units.NextInOrder(i)) {
        // Referenced units are listed whether or not their data is loaded; the list does not own
        // them and takes no references.
        if (units[i].unit->m_nRefCount > 0) list.AddToTail(units[i].unit);
    }
    return list.Count();
}

int CResourceMgr::GetData(CUtlVector<void*>& list, int /*type*/) {
    list.RemoveAll();
    const CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    for (int i = units.FirstInOrder(); i != units.InvalidIndex(); i = units.NextInOrder(i)) {
        const ResourceUnit* unit = units[i].unit;
        // Lists data that is already in memory and loads nothing, so a referenced unit that was
        // never used or was swept is left out.
        if (unit->m_nRefCount > 0 && unit->m_pData) list.AddToTail(unit->m_pData);
    }
    return list.Count();
}

CUtlVector<uintptr_t>* CResourceMgr::GetClearData() {
    // The list is a member that is rebuilt on each call, so a result from an earlier call changes
    // under its holder. Its addresses are not kept up to date when data is released.
    m_ClearData.RemoveAllAndFree();
    const CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    for (int i = units.FirstInOrder(); i != units.InvalidIndex(); i = units.NextInOrder(i)) {
        const ResourceUnit* unit = units[i].unit;
        if (unit->m_nRefCount > 0 && unit->m_pData) m_ClearData.AddToTail(reinterpret_cast<uintptr_t>(unit->m_pData));
    }
    return &m_ClearData;
}

namespace {

// Releases the data of every unit the test selects; the units stay.
template <typename Test>
void Sweep(CUtlMap<unsigned short, UnitEntry, int>& units, int64_t& size, Test test) {
    // No element is removed, so the index stays good for NextInOrder. A swept unit has no data and
    // counts 0, and the next GetData loads it again.
    for (int i = units.FirstInOrder(); i != units.InvalidIndex(); i = units.NextInOrder(i)) {
        UnitEntry& entry = units[i];
        if (!test(*entry.unit)) continue;
        Recount(size, entry, 0);
        entry.unit->Release();
    }
}

}  // namespace

void CResourceMgr::RemoveAllNoUseByRef(unsigned n) {
    // 0 selects the units nobody references. With 1, units that still have one holder lose their
    // data too, and pointers got from GetData for them are no longer valid.
    Sweep(m_pShared->units, m_pShared->size, [n](const ResourceUnit& u) { return u.m_nRefCount <= int(n); });
}

// Releases the units used after t, as the system always did (no caller relies on the other reading).
void CResourceMgr::RemoveAllNoUseByTime(unsigned t) {
    // t is in milliseconds since Build, like m_nLastUse: with t at 5,000 a unit used at 6,000 is
    // released and one used at 4,000 stays. References are not looked at.
    Sweep(m_pShared->units, m_pShared->size, [t](const ResourceUnit& u) { return u.m_nLastUse > t; });
}

void CResourceMgr::RemoveAllNoUseByRefOrTime(unsigned n, unsigned t) {
    Sweep(m_pShared->units, m_pShared->size,
          [n, t](const ResourceUnit& u) { return u.m_nRefCount <= int(n) || u.m_nLastUse > t; });
}

void CResourceMgr::RemoveAllNoUseByRefAndTime(unsigned n, unsigned t) {
    Sweep(m_pShared->units, m_pShared->size,
          [n, t](const ResourceUnit& u) { return u.m_nRefCount <= int(n) && u.m_nLastUse > t; });
}

// Deletes the units regardless of their references, and empties the set for each manager that
// shares it, though only this one is marked as not built. The registrations and the name table
// stay.
void CResourceMgr::Release() {
    CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    for (int i = units.FirstInOrder(); i != units.InvalidIndex(); i = units.NextInOrder(i)) {
        Recount(m_pShared->size, units[i], 0);
        units[i].unit->Release();
        delete units[i].unit;
    }
    // The map and the symbol array still hold the deleted units' pointers up to this point, so
    // nothing may look up a name in between.
    m_pShared->RemoveAll();
    m_ClearData.RemoveAllAndFree();
    m_bBuilt = 0;
}

void CResourceMgr::OutputResInfo() {
    SpewLog("----------------CResourceMgr::OutputResInfo( )------------------");
    const CUtlMap<unsigned short, UnitEntry, int>& units = m_pShared->units;
    for (int i = units.FirstInOrder(); i != units.InvalidIndex(); i = units.NextInOrder(i)) {
        const ResourceUnit* unit = units[i].unit;
        // Columns are the name, the reference count and the last use in milliseconds since the
        // start time. Units without references or data are printed too.
        SpewLog("%s\t%d\t%d", m_NameIDTable.String(units.Key(i)), unit->m_nRefCount, int(unit->m_nLastUse));
    }
}
