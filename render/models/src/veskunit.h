// VeskABIUnit: the resource unit of one vesk model (models/veskabi.h). The resource manager makes it on first demand
// through CreateVeskABIUnit, registered under the library's vesk type number at load; Load reads the abi file into a
// CVeskAbi that the unit owns until Release.
#pragma once

#include "engine/resourceunit.h"

class VeskABIUnit : public ResourceUnit {
    DECLARE_CLASS_RECORD(VeskABIUnit)

public:
    ~VeskABIUnit() override;
    // Destroys the model; data nullptr, length 0.
    void Release() override;
    // Interns the name and path identifier in the manager's name table; length 0. 1, or 0 for a null name.
    int Build(_ResourceUnit_Info* info) override;
    // A new model filled by LDfread_abi (name, path identifier) becomes the data. 1.
    int Load() override;
};

// The creator: a unit built for name and pathID, or nullptr when Build fails.
ResourceUnit* CreateVeskABIUnit(const char* name, const char* pathID);
