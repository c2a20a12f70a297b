// The house map's lifecycle, copies and element access.
#include "route/house_info.h"

#include <cstring>

#include "engine/spew.h"
#include "route_internal.h"

using namespace route;

// Manages the storage of a house map: vertices, lines, sectors and grid cells sit in separate
// arrays that refer to each other by raw pointers. Init leaves a map empty but usable, CopyFrom
// duplicates one map into another and moves the internal pointers onto the new arrays, and End and
// the destructor release them through free_sectordata. Array sizes come from the count and grid
// fields, so blocks sized by them must be freed before those fields change. Releasing arrays does
// not reset the counts, which is why the lookups test the array pointer as well as the index
// range.
SRect::~SRect() = default;

// Rectangles that only touch still intersect: x ranges 0..10 and 10..20 give a result with both x
// bounds at 10. On false this rectangle keeps its old corners. Both inputs are read before
// anything is written, so a or b may be this same object.
bool SRect::Intersect(const SRect& a, const SRect& b) {
    const int minX = a.ptMin.GetX() > b.ptMin.GetX() ? a.ptMin.GetX() : b.ptMin.GetX();
    const int minY = a.ptMin.GetY() > b.ptMin.GetY() ? a.ptMin.GetY() : b.ptMin.GetY();
    const int maxX = a.ptMax.GetX() < b.ptMax.GetX() ? a.ptMax.GetX() : b.ptMax.GetX();
    const int maxY = a.ptMax.GetY() < b.ptMax.GetY() ? a.ptMax.GetY() : b.ptMax.GetY();
    if (minX > maxX || minY > maxY) return false;
    ptMin.Set(minX, minY);
    ptMax.Set(maxX, maxY);
    return true;
}

// Strict on all four sides: with corners 0 and 10 only coordinates 1 to 9 are inside. A zero-width
// result of Intersect therefore contains no point.
bool SRect::IsPointInside(const IPoint& p) const {
    return p.GetX() > ptMin.GetX() && p.GetX() < ptMax.GetX() && p.GetY() > ptMin.GetY() && p.GetY() < ptMax.GetY();
}

namespace {

void ZeroBigLines(CHouse_info& map) {
    for (BigSectorLineInfo_t& line : map.m_BigSectorLines) {
        line.fX = line.fY = 0.0f;
        for (Vector& v : line.vPoints) v.SetZero();
        for (sector_s*& s : line.pSectors) s = nullptr;
        line.nCount = 0;
    }
}

// An index of -1 stays silent because the pointer-to-index lookups below return it for "none";
// other bad indices are logged.
void LogBadSectorIndex(int i) {
    if (i != -1) SpewLog("Error sectorindex=%d of scene", i);
}

// The element of `to` that sits where p sits in `from` (n elements), or nullptr when p is not one of them.
template <class T>
T* Rebase(T* p, const T* from, T* to, int n) {
    if (!p || !from || !to || n <= 0) return nullptr;
    // Compared as integers because p may point outside the array, where ordering raw pointers has
    // no guaranteed meaning.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(from);
    // The remainder test rejects an address inside an element. With 12-byte elements, base 1000
    // and n = 3, address 1024 maps to element 2, 1030 fails on the remainder and 1036 is past the
    // end.
    if (a < b || a >= b + uintptr_t(n) * sizeof(T) || (a - b) % sizeof(T) != 0) return nullptr;
    return to + (a - b) / sizeof(T);
}

}  // namespace

CHouse_info::CHouse_info()
    : m_vMapOrigin(0.0f, 0.0f, 0.0f),
      m_bInit(false),
      m_bReal3DMode(0) {
    // Arrays and counts are set by Init; they start empty so that destroying a map that never ran Init is safe.
    m_nCellCols = m_nCellRows = m_nGridCols = m_nGridRows = 0;
    m_nPickStamp = m_nVertexCount = m_nLineCount = m_nSectorCount = 0;
    m_fHouseAngle = m_fHouse2DAngle = 0.0f;
    SetIdentityVMatrix(m_ViewMatrix);
    m_ppCellIndex = nullptr;
    m_szSourceFile[0] = m_szSectorFile[0] = '\0';
    m_bConvert = 0;
    m_pVertices = nullptr;
    m_pLines = nullptr;
    m_pSectors = nullptr;
    m_pCells = nullptr;
    m_pViewPort = nullptr;
    m_pCamera = nullptr;
    m_fViewScale = 1.0f;
    m_pCellRects = nullptr;
    m_ppCellSectorPool = nullptr;
    ZeroBigLines(*this);
    m_nBigSectorLineCount = m_nBigSectorWidth = m_nBigSectorHeight = m_nBigSamplesX = m_nBigSamplesY = 0;
    m_bSeparateCellLists = 0;
}

// Runs the default constructor first, since CopyFrom overwrites the array pointers without freeing
// what they held.
CHouse_info::CHouse_info(const CHouse_info& other) : CHouse_info() { CopyFrom(other); }

CHouse_info& CHouse_info::operator=(const CHouse_info& other) {
    // Self-assignment must be skipped: the frees below would destroy the source before it is
    // copied.
    if (this != &other) {
        free_sectordata();
        // Has to precede CopyFrom, which replaces the grid size used to count the rectangles and
        // then nulls the pointer.
        FreeCellRects();
        CopyFrom(other);
    }
    return *this;
}

CHouse_info::~CHouse_info() {
    End();
    // A map that was never initialised, or was ended, may still hold a grid's rectangles or arrays of a failed step.
    free_sectordata();
    FreeCellRects();
    m_Route.End();
}

// Copies every field; the arrays are duplicated with their internal pointers moved onto the copies. Expects this
// map to hold no arrays.
void CHouse_info::CopyFrom(const CHouse_info& o) {
    m_nCellCols = o.m_nCellCols;
    m_nCellRows = o.m_nCellRows;
    m_vMapOrigin = o.m_vMapOrigin;
    m_nGridCols = o.m_nGridCols;
    m_nGridRows = o.m_nGridRows;
    m_nPickStamp = o.m_nPickStamp;
    m_fHouseAngle = o.m_fHouseAngle;
    m_fHouse2DAngle = o.m_fHouse2DAngle;
    m_ViewMatrix = o.m_ViewMatrix;
    m_ptViewPos = o.m_ptViewPos;
    std::memcpy(m_szSourceFile, o.m_szSourceFile, sizeof(m_szSourceFile));
    m_bConvert = o.m_bConvert;
    std::memcpy(m_szSectorFile, o.m_szSectorFile, sizeof(m_szSectorFile));
    m_bInit = o.m_bInit;
    m_pViewPort = o.m_pViewPort;
    m_pCamera = o.m_pCamera;
    m_bReal3DMode = o.m_bReal3DMode;
    m_fViewScale = o.m_fViewScale;
    m_nBigSectorLineCount = o.m_nBigSectorLineCount;
    m_nBigSectorWidth = o.m_nBigSectorWidth;
    m_nBigSectorHeight = o.m_nBigSectorHeight;
    m_nBigSamplesX = o.m_nBigSamplesX;
    m_nBigSamplesY = o.m_nBigSamplesY;

    // A count is taken as zero when its source array is null, so nothing is read through a null
    // pointer even though the count field itself is copied unchanged.
    const int nv = o.m_pVertices ? o.m_nVertexCount : 0;
    const int nl = o.m_pLines ? o.m_nLineCount : 0;
    const int ns = o.m_pSectors ? o.m_nSectorCount : 0;
    const int nc = o.m_pCells ? o.m_nCellCols * o.m_nCellRows : 0;
    m_nVertexCount = o.m_nVertexCount;
    m_nLineCount = o.m_nLineCount;
    m_nSectorCount = o.m_nSectorCount;
    m_pVertices = AllocArray<Vector>(size_t(nv));
    m_pLines = AllocArray<line_s>(size_t(nl));
    m_pSectors = AllocArray<sector_s>(size_t(ns));
    // After these raw copies the pointers inside lines and sectors still lead into the source map;
    // the loops below must move each of them before the copy is used.
    if (nv) std::memcpy(static_cast<void*>(m_pVertices), o.m_pVertices, sizeof(Vector) * size_t(nv));
    if (nl) std::memcpy(static_cast<void*>(m_pLines), o.m_pLines, sizeof(line_s) * size_t(nl));
    if (ns) std::memcpy(static_cast<void*>(m_pSectors), o.m_pSectors, sizeof(sector_s) * size_t(ns));
    // Moves a sector pointer to the same index in this map; null, or a pointer outside the
    // source's sector array, becomes null.
    auto sec = [&](sector_s* s) { return Rebase(s, o.m_pSectors, m_pSectors, ns); };
    for (int i = 0; i < nl; ++i) {
        line_s& l = m_pLines[i];
        l.pV1 = Rebase(l.pV1, o.m_pVertices, m_pVertices, nv);
        l.pV2 = Rebase(l.pV2, o.m_pVertices, m_pVertices, nv);
        l.pSector = sec(l.pSector);
        l.pOtherSector = sec(l.pOtherSector);
        l.pPartner = Rebase(l.pPartner, o.m_pLines, m_pLines, nl);
    }
    for (int i = 0; i < ns; ++i) m_pSectors[i].pFirstLine = Rebase(m_pSectors[i].pFirstLine, o.m_pLines, m_pLines, nl);

    // The copy's cell lists always live in one pool of its own.
    m_pCells = AllocArray<sectgroup_t>(size_t(nc));
    size_t total = 0;
    for (int i = 0; i < nc; ++i) total += o.m_pCells[i].ppSectors ? o.m_pCells[i].nCount : 0;
    m_ppCellSectorPool = AllocArray<sector_s*>(total);
    m_bSeparateCellLists = 0;
    size_t next = 0;
    for (int i = 0; i < nc; ++i) {
        const sectgroup_t& from = o.m_pCells[i];
        sectgroup_t& to = m_pCells[i];
        to = from;
        to.ValidPos.pSector = sec(from.ValidPos.pSector);
        // The struct assignment also copied the source's list pointer; it is dropped so that the
        // two maps never share a list.
        to.ppSectors = nullptr;
        if (from.ppSectors && from.nCount) {
            to.ppSectors = m_ppCellSectorPool + next;
            for (int k = 0; k < from.nCount; ++k) to.ppSectors[k] = sec(from.ppSectors[k]);
            // Lists are packed back to back: counts 3, 0 and 2 need a pool of 5, with the first
            // list at offset 0 and the third at offset 3.
            next += from.nCount;
        } else {
            to.nCount = from.ppSectors ? 0 : from.nCount;
        }
    }
    if (o.m_ppCellIndex && nc) {
        m_ppCellIndex = AllocArray<sectgroup_t*>(size_t(nc));
        for (int i = 0; i < nc; ++i) m_ppCellIndex[i] = Rebase(o.m_ppCellIndex[i], o.m_pCells, m_pCells, nc);
    }
    m_pCellRects = nullptr;  // alive only inside a build or a load
    RegisterMap(this);

    std::memcpy(static_cast<void*>(m_BigSectorLines), o.m_BigSectorLines, sizeof(m_BigSectorLines));
    for (BigSectorLineInfo_t& line : m_BigSectorLines)
        for (sector_s*& s : line.pSectors) s = sec(s);

    m_SpritePos = o.m_SpritePos;
    m_SpritePos.pSector = sec(o.m_SpritePos.pSector);
    m_Route = o.m_Route;
    // These positions may still name sectors of the source map. One that cannot be moved becomes
    // null, and BuildGroundRoute returns 0 when the start or end sector is null.
    for (CSpritePos* p : {&m_Route.m_CurPos, &m_Route.m_StartPos, &m_Route.m_EndPos})
        if (p->pSector) p->pSector = sec(p->pSector);
    for (int i = 0; m_Route.m_pRecords && i < m_Route.m_nCrossNum; ++i)
        m_Route.m_pRecords[i].pSector = sec(m_Route.m_pRecords[i].pSector);
}

// The argument is ignored and nothing is loaded. Old data is released before the grid size is
// zeroed, because freeing per-cell lists and rectangles loops over that size.
bool CHouse_info::Init(const char*) {
    if (m_bInit) {
        free_sectordata();
        ReleaseBigSector();
    }
    FreeCellRects();
    m_bInit = false;
    m_nPickStamp = 0;
    free_sectordata();
    m_bConvert = 0;
    m_szSourceFile[0] = '\0';
    m_szSectorFile[0] = '\0';
    m_nCellCols = m_nCellRows = m_nGridCols = m_nGridRows = 0;
    m_nVertexCount = m_nLineCount = m_nSectorCount = 0;
    m_fHouseAngle = m_fHouse2DAngle = 0.0f;
    m_ptViewPos.Set(-1, -1);
    m_bInit = true;
    m_Route.Init(12.0f);
    m_Route.m_CurPos.pSector = nullptr;
    m_pViewPort = nullptr;
    m_pCamera = nullptr;
    m_nBigSectorLineCount = 0;
    m_fViewScale = 1.0f;
    ZeroBigLines(*this);
    m_nBigSectorWidth = m_nBigSectorHeight = m_nBigSamplesX = m_nBigSamplesY = 0;
    return true;
}

// The rectangles are freed even when the map is not initialised, as they do not depend on m_bInit.
void CHouse_info::End() {
    if (m_bInit) {
        free_sectordata();
        ReleaseBigSector();
    }
    FreeCellRects();
    m_bInit = false;
}

// Unlike End, this leaves m_bInit set and the cell rectangles in place.
void CHouse_info::release_data() {
    free_sectordata();
    ReleaseBigSector();
}

void CHouse_info::release_sec() { free_sectordata(); }

void CHouse_info::free_sectordata() {
    // A grid built here owns one block per cell; a loaded grid's lists point into the pool.
    if (m_bSeparateCellLists) free_createsectorgroup();
    UnregisterMap(this);
    FreeArray(m_pVertices);
    FreeArray(m_pLines);
    FreeArray(m_pSectors);
    FreeArray(m_pCells);
    FreeArray(m_ppCellIndex);
    FreeArray(m_ppCellSectorPool);
}

void CHouse_info::free_createsectorgroup() {
    if (!m_bSeparateCellLists) return;  // the lists of a loaded map live in the pool
    const int n = m_nCellCols * m_nCellRows;
    for (int i = 0; m_pCells && i < n; ++i) {
        FreeArray(m_pCells[i].ppSectors);
        m_pCells[i].nCount = 0;
    }
    m_bSeparateCellLists = 0;
}

void CHouse_info::FreeCellRects() {
    if (!m_pCellRects) return;
    const int n = m_nCellCols * m_nCellRows;
    // Destructors are called by hand because the block is released as raw memory. The grid size
    // must still be the one the rectangles were created with.
    for (int i = 0; i < n; ++i) m_pCellRects[i].~SRect();
    LockedFree(m_pCellRects);
    m_pCellRects = nullptr;
}

// Clears the lines and their count but keeps the width, height and sample numbers, which Init
// resets.
void CHouse_info::ReleaseBigSector() {
    ZeroBigLines(*this);
    m_nBigSectorLineCount = 0;
}

sector_s* CHouse_info::GetSectorp(int i) {
    if (m_pSectors && i >= 0 && i < m_nSectorCount) return &m_pSectors[i];
    LogBadSectorIndex(i);
    return nullptr;
}

line_s* CHouse_info::GetLineP(int i) { return m_pLines && i >= 0 && i < m_nLineCount ? &m_pLines[i] : nullptr; }

Vector* CHouse_info::GetVertexP(int i) {
    return m_pVertices && i >= 0 && i < m_nVertexCount ? &m_pVertices[i] : nullptr;
}

// Cells are stored row by row: with 10 columns, column 2 of row 1 is element 12. The column needs
// its own check, since column 10 of row 0 would otherwise yield the first cell of row 1.
sectgroup_t* CHouse_info::GetSectorGroupP(int col, int row) {
    if (!m_pCells || col < 0 || col >= m_nCellCols || row < 0 || row >= m_nCellRows) return nullptr;
    return &m_pCells[row * m_nCellCols + col];
}

SRect* CHouse_info::GetSectorGroupPGroupData(int col, int row) {
    if (!m_pCellRects || col < 0 || col >= m_nCellCols || row < 0 || row >= m_nCellRows) return nullptr;
    return &m_pCellRects[row * m_nCellCols + col];
}

// Rebasing the array onto itself returns s unchanged when it is exactly one of the sectors, so the
// difference from the base is its index; otherwise the result is -1.
int CHouse_info::GetSectorIndexFromPointer(sector_s* s) {
    sector_s* base = m_pSectors;
    sector_s* hit = Rebase(s, base, base, m_nSectorCount);
    return hit ? int(hit - base) : -1;
}

int CHouse_info::GetLineIndexFromPointer(line_s* l) {
    line_s* hit = Rebase(l, m_pLines, m_pLines, m_nLineCount);
    return hit ? int(hit - m_pLines) : -1;
}

int CHouse_info::GetVertexIndexFromPointer(Vector* v) {
    Vector* hit = Rebase(v, m_pVertices, m_pVertices, m_nVertexCount);
    return hit ? int(hit - m_pVertices) : -1;
}

// Returns -1 for a bad index, a value with every bit set, so compare with -1 before testing single
// flags.
int CHouse_info::GetSectorFlag(int i) {
    sector_s* s = GetSectorp(i);
    return s ? s->nFlags : -1;
}

void CHouse_info::SetSectorFlag(int i, int flags) {
    if (sector_s* s = GetSectorp(i)) s->nFlags = flags;
}

// With flags 6 and bits 2, on leaves 6 and off gives 4; other flags are untouched, and a bad index
// changes nothing.
void CHouse_info::ModifySectorFlag(int i, int bits, bool on) {
    if (sector_s* s = GetSectorp(i)) s->nFlags = on ? (s->nFlags | bits) : (s->nFlags & ~bits);
}
