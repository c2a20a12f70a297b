// The paper resource unit: what a paper name of a resource manager loads, a Dunmere CBitImage over the whole "bim"
// file or a C_Sprite for a "vmt" sprite material. Registered under the paper type number at library load.
#pragma once

#include <cstdint>

#include "engine/resourceunit.h"

class PaperUnit : public ResourceUnit {
    DECLARE_CLASS_RECORD(PaperUnit)

public:
    ~PaperUnit() override;
    // The file buffer released, the image or sprite deleted; data null, length 0.
    void Release() override;
    // Interns the name and path identifier. "bim": length = the file's length, kind 1; "vmt": kind 3; any other
    // extension fails.
    int Build(_ResourceUnit_Info* info) override;
    // "bim": the whole file, checked and wrapped by a CBitImage; "vmt": a C_Sprite inited with the name. 1 on success.
    int Load() override;

    int GetKind() const { return m_nKind; }

private:
    void* m_pFileBuffer = nullptr;
    int m_nKind = 0;
};

ResourceUnit* CreatePaperUnit(const char* name, const char* pathID);

// The paper kind of a name by its extension (after the last '.', at most 10 characters, any case): 1 "bim", 3 "vmt",
// 0 for anything else.
int PaperKindOf(const char* name);

// The 32-bit millisecond clock of the image sequences (timeGetTime unless a test sets another); null restores it.
void SetSerialImageClock(uint32_t (*clock)());
uint32_t SerialImageNow();
