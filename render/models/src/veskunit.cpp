/*
 * Holds one CVeskAbi behind m_pData: the creator builds the named unit, a later Load replaces the
 * model with one freshly read, and Release or the destructor deletes it.
 */
#include "veskunit.h"

#include <memory>

#include "engine/resourcemgr.h"
#include "library_load.h"
#include "models/veskabi.h"

DEFINE_CLASS_RECORD(VeskABIUnit, ResourceUnit);

VeskABIUnit::~VeskABIUnit() {
    VeskABIUnit::Release();
}

void VeskABIUnit::Release() {
    // The cast restores the type whose destructor delete must run; a null pointer is harmless, so
    // releasing twice is allowed.
    delete static_cast<CVeskAbi*>(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
}

int VeskABIUnit::Build(_ResourceUnit_Info* info) {
    return BuildResourceUnitNames(*this, info);
}

int VeskABIUnit::Load() {
    Release();
    CUtlSymbolTable& table = CResourceMgr::GetNameTable();
    auto abi = std::make_unique<CVeskAbi>();
    abi->LDfread_abi(table.String(m_Name), m_PathID.IsValid() ? table.String(m_PathID) : nullptr, nullptr);
    m_pData = abi.release();
    return 1;
}

ResourceUnit* CreateVeskABIUnit(const char* name, const char* pathID) {
    auto unit = std::make_unique<VeskABIUnit>();
    _ResourceUnit_Info info{int32_t(sizeof(_ResourceUnit_Info)), name, pathID};
    if (unit->Build(&info) == 0) {
        return nullptr;
    }
    return unit.release();
}
