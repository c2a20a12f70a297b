// CResourceMgr keeps the resources of one kind of content as named, reference-counted resource units
// (engine/resourceunit.h) under one path identifier and one memory budget. BuildData creates a unit on first demand
// through the creator registered for its type and counts a user; GetData loads it lazily and stamps its last use;
// ReleaseData gives it back. A unit whose last user has gone stays loaded as a cache until the loaded size exceeds one
// and a half times the budget; the four sweeps release the data of units not in use (or used recently).
//
// Unit names and path identifiers (m_NameIDTable, case-sensitive: "A.xml" and "a.xml" are two units) and the creators
// (m_ConstructList: type 0 FileUnitCreator and type 1 XMLUnitCreator from library load to unload) are shared by every
// manager of the process. Other libraries register their kinds under numbers from IncreaseResType (4, 5, 6, ...).
//
// A unit keeps the type it was made with: asking for it by name with another type fails (with the failure text)
// instead of handing out data of another kind. The size count follows each unit's loaded length and never goes below 0.
// Copies of a manager share one set of units: the last holder frees them, an explicit Release acts on them for all.
//
// Log texts (through SpewLog, in the code page GBK): "没找到对应的资源(%s)" when BuildData fails, "资源没有初始化(%s)"
// when a unit is missing or cannot be loaded.
//
// Not thread-safe: managers and the registrations are used from one thread at a time (the name table has its own lock).
#pragma once

#include <cstdint>
#include <string>

#include "engine/baseobj.h"
#include "engine/engine_api.h"
#include "engine/resourceunit.h"
#include "engine/utlmap.h"
#include "engine/utlsymbol.h"
#include "engine/utlvector.h"

// One registration: a type number and the creator of its units.
struct CONSTRUCT_RESUNIT {
    int32_t type;
    ResUnitCreator_t creator;
};

class ENGINE_API CResourceMgr : public IBaseObj {
public:
    // ---- Shared by every manager.

    static CUtlSymbolTable m_NameIDTable;  // unit names and path identifiers (grow 0, initial 32, case-sensitive)
    static CUtlMap<unsigned char, CONSTRUCT_RESUNIT*, unsigned short> m_ConstructList;  // type's low byte -> creator
    static int32_t m_nResTypeCount;  // the next type number for other libraries; starts at 4

    // Registers creator for type. 1 on success, also when the same creator is registered again; 0 (logged, nothing
    // changed) when type lies outside 0-255 or another creator holds it, or creator is nullptr.
    static int RegisterResConstruct(int type, ResUnitCreator_t creator);
    // Removes the registration of type's low byte; nothing when there is none.
    static void UnRegisterResConstruct(int type);
    // Removes every registration and frees the map's storage.
    static void UnRegisterAllResConstruct();
    // The counter's value, which then grows by one.
    static int IncreaseResType();
    static CUtlSymbolTable& GetNameTable() { return m_NameIDTable; }

    // ---- One manager.

    // No units, budget and size 0, not built.
    CResourceMgr();
    // Shares other's units (see the header comment); budget, path identifier, start time, built flag and the
    // clear-data list are copied.
    CResourceMgr(const CResourceMgr& other);
    CResourceMgr& operator=(const CResourceMgr& other);
    // Destroys the units when this is their last holder, and frees the storage.
    ~CResourceMgr() override;

    // Stores the path identifier (nullptr: none), the budget in bytes and the start time (now), and sets the built
    // flag; units already held are kept. Returns 1. The wide form converts the identifier to the code page (at most
    // 255 bytes; 0 and nothing changed when it does not fit).
    int Build(const char* pathID, unsigned budget);
    int Build(const char16_t* pathID, unsigned budget);
    int IsBuild() const { return m_bBuilt; }
    // The bytes of loaded data counted against the budget.
    int GetSize() const;

    // Creates the unit named name on first demand with the creator of type (the file opened under the manager's path
    // identifier) and counts one user. False, with the failure text logged, when the type has no creator, the file is
    // missing or empty, the name is longer than 255 bytes, or the existing unit has another type. The texts are
    // interned only once a unit has been made.
    bool BuildData(CUtlSymbol name, int type);
    bool BuildData(const char* name, int type);
    bool BuildData(const char16_t* name, int type);

    // The unit named name, loaded (on first access) and stamped with the time of use; its reference count does not
    // change. nullptr, with the text logged, when there is no such unit or it cannot be loaded. type is not looked at.
    ResourceUnit* GetResourceUnit(CUtlSymbol name, int type);
    ResourceUnit* GetResourceUnit(const char* name, int type);
    ResourceUnit* GetResourceUnit(const char16_t* name, int type);
    // The unit's data as GetResourceUnit gives it; also nullptr (logged) when the unit was made with another type.
    void* GetData(CUtlSymbol name, int type);
    void* GetData(const char* name, int type);
    void* GetData(const char16_t* name, int type);

    // Drops one reference, and up to count in all while references remain. When none remains and the size exceeds
    // budget × 3 / 2, the unit is released and destroyed; otherwise it stays loaded for the next BuildData. Nothing for
    // a name without a unit.
    void ReleaseData(CUtlSymbol name, int count);
    void ReleaseData(const char* name, int count);
    void ReleaseData(const char16_t* name, int count);

    // Empties list and fills it with every unit whose reference count is above 0, in the order of the name symbols
    // (the order in which names were first interned). Returns the number.
    int GetResourceUnit(CUtlVector<void*>& list);
    // The same with the data of the units that also hold data. type is not looked at.
    int GetData(CUtlVector<void*>& list, int type);
    // The manager's clear-data list refilled with the data pointers of the units in use that hold data, in the same
    // order. The manager owns it.
    CUtlVector<uintptr_t>* GetClearData();

    // Release the data of the units (they stay and are loaded again by the next GetData) whose reference count is at
    // most n; whose last use is later than t (milliseconds since Build); either; both.
    void RemoveAllNoUseByRef(unsigned n);
    void RemoveAllNoUseByTime(unsigned t);
    void RemoveAllNoUseByRefOrTime(unsigned n, unsigned t);
    void RemoveAllNoUseByRefAndTime(unsigned n, unsigned t);

    // Releases and destroys every unit (of every copy sharing them), empties the clear-data list and clears the built
    // flag.
    void Release();
    // Logs "----------------CResourceMgr::OutputResInfo( )------------------" and one "name\trefs\tlast use" line per
    // unit, in symbol order.
    void OutputResInfo();

private:
    struct SharedUnits;

    int InitResourceUnit(CUtlSymbol name, int type);
    int InitResourceUnit(const char* name, int type);
    // The unit at index of the unit map, loaded when it has no data and stamped; nullptr (logged) when it cannot load.
    ResourceUnit* UseUnit(int index, CUtlSymbol name);

    SharedUnits* m_pShared;
    CUtlVector<uintptr_t> m_ClearData;
    uint64_t m_nStartTime = 0;
    unsigned m_nBudget = 0;
    std::string m_PathID;
    bool m_bHasPathID = false;
    int m_bBuilt = 0;
};
