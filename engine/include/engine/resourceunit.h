// Resource units: one named, reference-counted resource that the resource manager (engine/resourcemgr.h) creates on
// first demand, loads lazily, stamps with its last use and unloads under memory pressure. ResourceUnit is the base
// that other libraries derive their kinds from; the Engine library provides FileUnit (the raw bytes of a file,
// resource type 0) and XMLUnit (a parsed XML document held as an IXMLParser, resource type 1).
//
// Units are created by a creator function, owned and destroyed by the manager, which calls Release before destroying
// one. Copies copy every field (the data pointer is shared): only one of them may release the data.
//
// Not thread-safe: units are used from one thread at a time (the name table has its own lock).
#pragma once

#include <cstdint>

#include "engine/baseobj.h"
#include "engine/engine_api.h"
#include "engine/utlsymbol.h"

// What a creator hands to Build.
struct _ResourceUnit_Info {
    int32_t size;        // the size of this record (filled in by the creators, not read by the units)
    const char* name;    // the file name
    const char* pathID;  // the path identifier, or nullptr
};

class ENGINE_API ResourceUnit : public IBaseObj {
    DECLARE_CLASS_RECORD(ResourceUnit)

public:
    // No name or path identifier (invalid symbols), last use, reference count and length 0, no data.
    ResourceUnit();
    ResourceUnit(const ResourceUnit&) = default;
    ResourceUnit& operator=(const ResourceUnit&) = default;
    ~ResourceUnit() override;

    // Lets the data go: the base forgets it (data nullptr, length 0) without freeing anything.
    virtual void Release();
    // Prepares the unit for info's name and path identifier without loading it; non-zero on success.
    virtual int Build(_ResourceUnit_Info* info) = 0;
    // Loads the data; non-zero on success. The base has nothing to load and returns 1.
    virtual int Load();

    // True while the manager counts a user of the unit.
    bool IsBuild() const { return m_nRefCount > 0; }
    void IncreaseRef() { ++m_nRefCount; }
    void DecreaseRef() { --m_nRefCount; }
    int GetLength() const { return m_nLength; }

    uint32_t m_nLastUse = 0;  // milliseconds from the manager's start to the last access
    int32_t m_nRefCount = 0;
    CUtlSymbol m_Name;        // in CResourceMgr::m_NameIDTable
    CUtlSymbol m_PathID;      // in CResourceMgr::m_NameIDTable
    int32_t m_nLength = 0;    // bytes: the file's length for the Engine's kinds
    void* m_pData = nullptr;  // the loaded resource, or nullptr
};

// The raw bytes of a file (data: a buffer of LoadFileToBuffer).
class ENGINE_API FileUnit : public ResourceUnit {
    DECLARE_CLASS_RECORD(FileUnit)

public:
    // Frees the buffer (ReleaseFileBuffer); data nullptr, length 0.
    void Release() override;
    // Measures the file (GetFileLength); a missing or empty file fails (0) and interns nothing. On success the name and
    // path identifier are added to the manager's name table.
    int Build(_ResourceUnit_Info* info) override;
    // Reads the whole file; the length becomes its current size. 0 when it cannot be read.
    int Load() override;
};

// A parsed XML document (data: an IXMLParser that owns its tree). The file may start with the byte-order mark FF FE or
// not; it is UTF-16LE either way.
class ENGINE_API XMLUnit : public ResourceUnit {
    DECLARE_CLASS_RECORD(XMLUnit)

public:
    // Destroys the parser and its tree; data nullptr, length 0.
    void Release() override;
    // As FileUnit::Build.
    int Build(_ResourceUnit_Info* info) override;
    // Reads the file and parses its text; 0 (no data) when it cannot be read or does not parse.
    int Load() override;
};

// A creator: makes a unit of its kind and builds it for name and pathID, or returns nullptr (the unit destroyed) when
// Build fails. The manager owns what it returns.
typedef ResourceUnit* (*ResUnitCreator_t)(const char* name, const char* pathID);

ENGINE_API ResourceUnit* FileUnitCreator(const char* name, const char* pathID);
ENGINE_API ResourceUnit* XMLUnitCreator(const char* name, const char* pathID);
