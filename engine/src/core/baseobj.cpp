// The root class record and the walk over base records.
#include "engine/baseobj.h"

const CClass IBaseObj::classIBaseObj = {"IBaseObj", nullptr};

int CClass::IsDerivedFrom(const CClass* pClass) const {
    for (const CClass* p = this; p; p = p->m_pBaseClass) {
        if (p == pClass) return 1;
    }
    return 0;
}

IBaseObj::~IBaseObj() = default;

const CClass* IBaseObj::GetClass() const {
    return &classIBaseObj;
}

int IBaseObj::IsKindOf(const CClass* pClass) const {
    return GetClass()->IsDerivedFrom(pClass);
}
