// Run-time class records: each class that is to be told apart at run time derives from IBaseObj and holds a static
// CClass record naming it and pointing at its base class's record. Identity is by the record's address, so the records
// live once, in libEngine.so, and other libraries refer to them across the boundary.
// Records are constants; all functions are thread-safe.
#pragma once

#include "engine/engine_api.h"

struct ENGINE_API CClass {
    const char* m_pName;         // the class's name as declared ("IBaseObj")
    const CClass* m_pBaseClass;  // the base class's record; nullptr for a root

    // 1 when this record or one reached through the base records is pClass (compared by address), otherwise 0.
    // pClass nullptr: 0.
    int IsDerivedFrom(const CClass* pClass) const;
};

class ENGINE_API IBaseObj {
public:
    IBaseObj() = default;
    IBaseObj(const IBaseObj&) = default;
    IBaseObj& operator=(const IBaseObj&) { return *this; }  // copies nothing
    virtual ~IBaseObj();

    // The object's class record (IBaseObj's own: classIBaseObj).
    virtual const CClass* GetClass() const;

    // 1 when the object's class record or one of its base records is pClass (by address), otherwise 0.
    // pClass nullptr: 0.
    int IsKindOf(const CClass* pClass) const;

    static const CClass classIBaseObj;
};

// Declares a class's record and its GetClass override inside the class body, e.g.
//     class ENGINE_API IPoint : public IBaseObj { DECLARE_CLASS_RECORD(IPoint) ... };
// and defines them in one source file of the library that exports the class:
//     DEFINE_CLASS_RECORD(IPoint, IBaseObj);
#define DECLARE_CLASS_RECORD(className)       \
public:                                       \
    static const CClass class##className;     \
    const CClass* GetClass() const override { \
        return &class##className;             \
    }

#define DEFINE_CLASS_RECORD(className, baseName) \
    const CClass className::class##className = {#className, &baseName::class##baseName}
