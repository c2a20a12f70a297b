// Papers: the paper resource unit and the paper handle.
#include "paper.h"

#include <strings.h>

#include <cstring>

#include "dunmere/dunmere.h"
#include "engine/ifile.h"
#include "engine/resourcemgr.h"
#include "engine/strtools.h"
#include "library_load.h"
#include "models/imageseq.h"
#include "models/sprite.h"
#include "platform/clock.h"

DEFINE_CLASS_RECORD(PaperUnit, ResourceUnit);
DEFINE_CLASS_RECORD(CWarpPaper, IBaseObj);
DEFINE_CLASS_RECORD(BASEUNIT, CWarpPaper);
DEFINE_CLASS_RECORD(IMAGEUNIT, BASEUNIT);

namespace {

// Null selects the platform clock. SerialImageNow tests it at each call, so a clock can be set, or
// reset with null, at any time.
uint32_t (*g_Clock)() = nullptr;

int PaperType() {
    return MirrolanResTypes().paper;
}

}  // namespace

void SetSerialImageClock(uint32_t (*clock)()) {
    g_Clock = clock;
}

uint32_t SerialImageNow() {
    return g_Clock != nullptr ? g_Clock() : timeGetTime();
}

int PaperKindOf(const char* name) {
    if (name == nullptr) {
        return CWarpPaper::KIND_NONE;
    }
    const char* dot = std::strrchr(name, '.');
    // Only the text after the last dot counts, in any case: "ui/Logo.BIM" is KIND_BIM, but
    // "logo.bim.txt" has no kind.
    if (dot == nullptr || std::strlen(dot + 1) > 10) {
        return CWarpPaper::KIND_NONE;
    }
    if (strcasecmp(dot + 1, "bim") == 0) {
        return CWarpPaper::KIND_BIM;
    }
    if (strcasecmp(dot + 1, "vmt") == 0) {
        return CWarpPaper::KIND_VMT;
    }
    return CWarpPaper::KIND_NONE;
}

// ---- PaperUnit

PaperUnit::~PaperUnit() {
    // Named with its class because a virtual call in a destructor would not reach a derived
    // override anyway.
    PaperUnit::Release();
}

void PaperUnit::Release() {
    if (m_pData != nullptr) {
        // The data pointer has no type of its own, so the kind decides which destructor runs. The
        // kind must not change while data is held.
        if (m_nKind == CWarpPaper::KIND_BIM) {
            delete static_cast<CBitImage*>(m_pData);
        } else {
            delete static_cast<C_Sprite*>(m_pData);
        }
    }
    // Freed after the image, which was built from this buffer. A sprite has no file buffer.
    ReleaseFileBuffer(m_pFileBuffer);
    m_pFileBuffer = nullptr;
    m_pData = nullptr;
    m_nLength = 0;
}

int PaperUnit::Build(_ResourceUnit_Info* info) {
    if (info == nullptr || info->name == nullptr) {
        return 0;
    }
    CUtlSymbolTable& table = CResourceMgr::GetNameTable();
    m_Name = table.AddString(info->name);
    m_PathID = info->pathID != nullptr ? table.AddString(info->pathID) : CUtlSymbol();
    m_nKind = PaperKindOf(info->name);
    if (m_nKind == CWarpPaper::KIND_BIM) {
        // The length is known before the file is read; Load replaces it with the number of bytes
        // actually read.
        m_nLength = GetFileLength(info->name, info->pathID);
        return 1;
    }
    // An unknown extension is refused here, so CreatePaperUnit returns null and no such unit comes
    // to exist.
    return m_nKind == CWarpPaper::KIND_VMT ? 1 : 0;
}

int PaperUnit::Load() {
    CUtlSymbolTable& table = CResourceMgr::GetNameTable();
    const char* name = table.String(m_Name);
    const char* pathID = m_PathID.IsValid() ? table.String(m_PathID) : nullptr;
    // Drops what an earlier Load left, so loading twice does not leak. A failed load therefore
    // leaves the unit empty and not with its old paper.
    Release();
    if (m_nKind == CWarpPaper::KIND_BIM) {
        unsigned length = 0;
        void* buffer = LoadFileToBuffer(name, pathID, &length);
        if (buffer == nullptr) {
            return 0;
        }
        CBitImage* image = new CBitImage();
        BitImageSource source{int(length), buffer};
        // Nothing has been stored in the unit yet, so on failure the image and the buffer must
        // both be freed here.
        if (!image->Build(&source)) {
            delete image;
            ReleaseFileBuffer(buffer);
            return 0;
        }
        // The buffer is kept as long as the image, and from here Release frees both.
        m_pFileBuffer = buffer;
        m_pData = image;
        m_nLength = int(length);
        return 1;
    }
    if (m_nKind == CWarpPaper::KIND_VMT) {
        C_Sprite* sprite = new C_Sprite();
        sprite->Init(name);
        m_pData = sprite;
        return 1;
    }
    return 0;
}

ResourceUnit* CreatePaperUnit(const char* name, const char* pathID) {
    PaperUnit* unit = new PaperUnit();
    _ResourceUnit_Info info{int32_t(sizeof(_ResourceUnit_Info)), name, pathID};
    if (!unit->Build(&info)) {
        delete unit;
        return nullptr;
    }
    return unit;
}

// ---- CWarpPaper

CWarpPaper::CWarpPaper(const CWarpPaper& other)
    : IBaseObj(other), m_nKind(other.m_nKind), m_Name(other.m_Name), m_nSpare(other.m_nSpare), m_pMgr(other.m_pMgr) {
    // The copy's own reference.
    if (m_pMgr != nullptr && !m_pMgr->BuildData(m_Name, PaperType())) {
        // A non-null manager means that this handle holds one reference. A copy that could not get
        // its own becomes an empty handle, so it never gives back one it did not take.
        m_pMgr = nullptr;
    }
}

CWarpPaper& CWarpPaper::operator=(const CWarpPaper& other) {
    if (this != &other) {
        // With two handles on one paper, the count goes from 2 to 3 for the copy, back to 2 at
        // Release, and stays there, because the copy is emptied before its destructor runs.
        CWarpPaper copy(other);
        Release();
        m_nKind = copy.m_nKind;
        m_Name = copy.m_Name;
        m_nSpare = copy.m_nSpare;
        m_pMgr = copy.m_pMgr;
        copy.m_pMgr = nullptr;  // the reference moves to this handle
    }
    return *this;
}

CWarpPaper::~CWarpPaper() {
    Release();
}

int CWarpPaper::Build(const char* name, CResourceMgr* mgr) {
    // The old paper is given up first, so a Build that fails leaves an empty handle and not the
    // previous paper.
    Release();
    m_nKind = PaperKindOf(name);
    if (m_nKind == KIND_NONE || mgr == nullptr) {
        m_nKind = KIND_NONE;
        return 0;
    }
    m_Name = CResourceMgr::GetNameTable().AddString(name);
    if (!mgr->BuildData(m_Name, PaperType())) {
        // No reference was taken: Release must not drop another holder's.
        return 0;
    }
    m_pMgr = mgr;
    return 1;
}

int CWarpPaper::Build(const char16_t* name, CResourceMgr* mgr) {
    char text[257];
    if (name == nullptr || !WideCharToChar(name, text, sizeof text)) {
        Release();
        m_nKind = KIND_NONE;
        return 0;
    }
    return Build(text, mgr);
}

CVPaper* CWarpPaper::GetPaper() {
    if (m_pMgr == nullptr) {
        return nullptr;
    }
    // Asked for at each call and not cached, because the manager may have released and reloaded
    // the data since the last one.
    void* data = m_pMgr->GetData(m_Name, PaperType());
    if (data == nullptr) {
        return nullptr;
    }
    // The untyped pointer must go back to the exact type PaperUnit stored before it converts to
    // CVPaper, as the base need not lie at the same address. Handle and unit agree on the kind
    // because both take it from PaperKindOf on the same name.
    if (m_nKind == KIND_VMT) {
        return static_cast<C_Sprite*>(data);
    }
    return static_cast<CBitImage*>(data);
}

int CWarpPaper::X() {
    CVPaper* paper = GetPaper();
    return paper != nullptr ? paper->x : 0;
}

int CWarpPaper::Y() {
    CVPaper* paper = GetPaper();
    return paper != nullptr ? paper->y : 0;
}

int CWarpPaper::CX() {
    CVPaper* paper = GetPaper();
    return paper != nullptr ? paper->cx : 0;
}

int CWarpPaper::CY() {
    CVPaper* paper = GetPaper();
    return paper != nullptr ? paper->cy : 0;
}

int CWarpPaper::Paint(IImageDataBuffer* surface, int px, int py, PAINT_TYPE type, const IRect* clip) {
    CVPaper* paper = GetPaper();
    // An empty handle or a paper that cannot be loaded paints nothing and gives 0.
    return paper != nullptr ? paper->Paint(surface, px, py, type, clip) : 0;
}

int CWarpPaper::Paint(IImageDataBuffer* surface, int px, int py, int a, int b, int c, int d, PAINT_TYPE type,
                      const IRect* clip) {
    CVPaper* paper = GetPaper();
    return paper != nullptr ? paper->Paint(surface, px, py, a, b, c, d, type, clip) : 0;
}

void CWarpPaper::Release() {
    if (m_pMgr != nullptr) {
        m_pMgr->ReleaseData(m_Name, 0);
        // Makes a repeated Release do nothing, which Build, assignment and the destructor rely on.
        m_pMgr = nullptr;
    }
}

const char* CWarpPaper::GetName() const {
    return m_pMgr != nullptr ? CResourceMgr::GetNameTable().String(m_Name) : nullptr;
}
