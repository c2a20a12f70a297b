// The binary sector file: writing the built map and loading it back. Little-endian, no magic, no version; every
// field is written and read on its own. The reader checks every count and index against the file and the map it
// describes before it changes anything: a damaged file is refused and the map stays as it was.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ifile.h"
#include "engine/spew.h"
#include "route/house_info.h"
#include "route_internal.h"

using namespace route;

namespace {

// Turns a built map into one byte string and back. SectorFileBytes and ParseSectorFile must agree
// field by field, so a field added, dropped or moved in one has to change in the other and in the
// size constants. Pointers travel as array indices, with -1 read back as null. Loading goes in
// stages: ParseSectorFile fills a ParsedMap, LoadSectorBytes allocates new arrays and turns the
// indices into pointers, and only then is the old map released.
constexpr const char* kPathID = "RES_PATH";
// Sums of the fields of each fixed record. A sector is 4 bytes of line count, 40 for ten floats, 8
// for type and flags, 4 for bInclined and its filler, and 8 for first line and index: 64. The grid
// block is a 12-byte origin and five integers: 32.
constexpr int kHeaderBytes = 12, kVertexBytes = 12, kLineBytes = 20, kSectorBytes = 64, kGridBytes = 32;
// A cell without sectors still takes a 2-byte count, a 1-byte flag, three floats and a sector
// index: 2 + 1 + 12 + 4 = 19.
constexpr int kEmptyCellBytes = 19;

// Appends values low byte first on any machine, because the shifts work on the value and not on
// its memory: 0x01020304 becomes 04 03 02 01.
class CByteWriter {
public:
    void I32(int32_t v) { U32(uint32_t(v)); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_Bytes.push_back(char((v >> (8 * i)) & 0xFF));
    }
    void U16(uint16_t v) {
        m_Bytes.push_back(char(v & 0xFF));
        m_Bytes.push_back(char(v >> 8));
    }
    void U8(uint8_t v) { m_Bytes.push_back(char(v)); }
    // The bit pattern is copied, not converted, so F32 of the reader gives back the same float.
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    const std::string& Bytes() const { return m_Bytes; }

private:
    std::string m_Bytes;
};

// Reads little-endian values from a byte range; the caller checks each size before reading.
class CByteReader {
public:
    // The bytes are borrowed, so they must outlive the reader.
    CByteReader(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    size_t Left() const { return m_n - m_at; }
    size_t At() const { return m_at; }
    // Compares with what is left instead of adding to the position, so a huge request cannot wrap
    // round and pass.
    bool Has(uint64_t bytes) const { return bytes <= Left(); }
    uint32_t U32() {
        // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
        // 0x80 or more would be shifted into the sign bit.
        uint32_t v = uint32_t(m_p[m_at]) | uint32_t(m_p[m_at + 1]) << 8 | uint32_t(m_p[m_at + 2]) << 16 |
                     uint32_t(m_p[m_at + 3]) << 24;
        m_at += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    uint16_t U16() {
        uint16_t v = uint16_t(m_p[m_at] | m_p[m_at + 1] << 8);
        m_at += 2;
        return v;
    }
    uint8_t U8() { return m_p[m_at++]; }
    float F32() {
        const uint32_t v = U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    const unsigned char* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// A parsed file, held apart from the map until every check has passed.
struct ParsedLine {
    // v1 and v2 index the vertices, owner and other the sectors, partner the lines; other and
    // partner are both -1 where no sector lies across the line.
    int32_t v1, v2, owner, other, partner;
};
struct ParsedCell {
    uint16_t n;
    size_t first;  // into ParsedMap::cellSectors
    uint8_t usable;
    Vector pos;
    int32_t posSector;
};
// The first line of a sector stays an index in firstLines, since the line array it will point into
// is not allocated yet. The sector lists of the cells lie end to end in cellSectors.
struct ParsedMap {
    std::vector<Vector> vertices;
    std::vector<ParsedLine> lines;
    std::vector<sector_s> sectors;
    std::vector<int32_t> firstLines;
    Vector origin;
    int32_t cols = 0, rows = 0, total = 0;
    std::vector<ParsedCell> cells;
    std::vector<int32_t> cellSectors;
};

bool Finite(float f) { return std::isfinite(f); }

// Parses and checks the whole file; on failure `error` names the fault and `where` its byte offset.
bool ParseSectorFile(const unsigned char* data, size_t size, ParsedMap& m, const char*& error, size_t& where) {
    CByteReader in(data, size);
    // The offset is taken after the read, so it lies past the faulty value: a NaN in the first
    // vertex is reported at byte 24, after the header and all three floats.
    auto fail = [&](const char* what) {
        error = what;
        where = in.At();
        return false;
    };
    if (!in.Has(kHeaderBytes)) return fail("truncated header");
    const int32_t V = in.I32(), L = in.I32(), S = in.I32();
    if (V < 0 || L < 0 || S < 0) return fail("negative count");
    // One test covers the vertices, lines, sectors and grid block, so the loops over them read
    // without asking again. It stands before the resizes, so that a false count cannot demand
    // memory out of proportion to the file. The products are 64-bit, as a 31-bit count times 64
    // would overflow an int.
    if (!in.Has(uint64_t(V) * kVertexBytes + uint64_t(L) * kLineBytes + uint64_t(S) * kSectorBytes + kGridBytes))
        return fail("counts larger than the file");
    m.vertices.resize(size_t(V));
    for (Vector& v : m.vertices) {
        v.x = in.F32(), v.y = in.F32(), v.z = in.F32();
        if (!Finite(v.x) || !Finite(v.y) || !Finite(v.z)) return fail("vertex not a number");
    }
    m.lines.resize(size_t(L));
    for (ParsedLine& l : m.lines) {
        l.v1 = in.I32(), l.v2 = in.I32(), l.owner = in.I32(), l.other = in.I32(), l.partner = in.I32();
        if (l.v1 < 0 || l.v1 >= V || l.v2 < 0 || l.v2 >= V) return fail("bad vertex index");
        if (l.owner < 0 || l.owner >= S) return fail("bad owning sector index");
        if (l.other < -1 || l.other >= S) return fail("bad other sector index");
        if (l.partner < -1 || l.partner >= L) return fail("bad partner line index");
        // A line either has both a sector across it and a partner line there, or neither.
        if ((l.other == -1) != (l.partner == -1)) return fail("other sector and partner disagree");
    }
    m.sectors.resize(size_t(S));
    m.firstLines.resize(size_t(S));
    for (int32_t i = 0; i < S; ++i) {
        sector_s& s = m.sectors[size_t(i)];
        s = sector_s{};
        s.nLines = in.I32();
        s.fC = in.F32(), s.fA = in.F32(), s.fB = in.F32();
        s.fCenterX = in.F32(), s.fCenterY = in.F32(), s.fCenterZ = in.F32();
        s.fMinX = in.F32(), s.fMinY = in.F32(), s.fMaxX = in.F32(), s.fMaxY = in.F32();
        s.nType = in.I32();
        s.nFlags = in.I32();
        // Any non-zero byte counts as set. The three filler bytes after it are read only to step
        // over them.
        s.bInclined = in.U8() ? 1 : 0;
        in.U8(), in.U8(), in.U8();
        const int32_t first = in.I32();
        s.nIndex = in.I32();
        m.firstLines[size_t(i)] = first;
        for (float f : {s.fC, s.fA, s.fB, s.fCenterX, s.fCenterY, s.fCenterZ, s.fMinX, s.fMinY, s.fMaxX, s.fMaxY})
            if (!Finite(f)) return fail("sector value not a number");
        if (s.nLines < 0) return fail("negative line count of a sector");
        // SectorFileBytes writes the sector of a cell position by its nIndex, so the index has to
        // match the place in the array.
        if (s.nIndex != i) return fail("sector index differs from its place");
        // Added in 64 bits, since a first index near the int32 limit would overflow. With L = 10
        // and first = 8, two lines pass and three are refused.
        if (s.nLines > 0 && (first < 0 || int64_t(first) + s.nLines > L)) return fail("sector's lines out of range");
        // A sector without lines may still name a first line; LoadSectorBytes makes a pointer of
        // any index from 0 up, so it must be in range here too.
        if (s.nLines == 0 && (first < -1 || first >= L)) return fail("bad first line index");
    }
    // Every line lies in its owner's range, and partners are mutual: the partner's partner is the line itself and
    // the partner belongs to the line's other sector.
    for (int32_t i = 0; i < L; ++i) {
        const ParsedLine& l = m.lines[size_t(i)];
        const sector_s& owner = m.sectors[size_t(l.owner)];
        const int32_t first = m.firstLines[size_t(l.owner)];
        // The sum fits 32 bits because the sector loop has already held it to at most L.
        if (owner.nLines <= 0 || i < first || i >= first + owner.nLines) return fail("line outside its sector");
        if (l.partner >= 0) {
            const ParsedLine& p = m.lines[size_t(l.partner)];
            if (l.partner == i || p.partner != i || p.owner != l.other || p.other != l.owner)
                return fail("inconsistent partner lines");
        }
    }
    m.origin.x = in.F32(), m.origin.y = in.F32(), m.origin.z = in.F32();
    if (!Finite(m.origin.x) || !Finite(m.origin.y) || !Finite(m.origin.z)) return fail("origin not a number");
    m.cols = in.I32(), m.rows = in.I32();
    // Two integers that SectorFileBytes writes as zero; their values are not used.
    in.I32(), in.I32();
    m.total = in.I32();
    if (m.cols < 0 || m.rows < 0) return fail("negative grid size");
    // A grid of no cells has neither columns nor rows (a count of rows without columns would be walked for nothing).
    if ((m.cols == 0) != (m.rows == 0)) return fail("grid with columns or rows but no cells");
    if (m.total < 0) return fail("negative cell total");
    const uint64_t cellCount = uint64_t(m.cols) * uint64_t(m.rows);
    if (cellCount * kEmptyCellBytes + uint64_t(m.total) * 4 > in.Left()) return fail("grid larger than the file");
    m.cells.resize(size_t(cellCount));
    m.cellSectors.reserve(size_t(m.total));
    for (ParsedCell& c : m.cells) {
        if (!in.Has(2)) return fail("truncated cell");
        c.n = in.U16();
        // Tested before the list is read, so cellSectors cannot grow past the total it was
        // reserved for.
        if (uint64_t(m.cellSectors.size()) + c.n > uint64_t(m.total)) return fail("cell counts exceed the total");
        // The 2 bytes of the count are already read, which leaves 17 fixed bytes besides the list:
        // a cell of 3 sectors needs 12 + 17 = 29 more.
        if (!in.Has(uint64_t(c.n) * 4 + kEmptyCellBytes - 2)) return fail("truncated cell");
        c.first = m.cellSectors.size();
        for (int k = 0; k < c.n; ++k) {
            const int32_t s = in.I32();
            if (s < 0 || s >= S) return fail("bad cell sector index");
            m.cellSectors.push_back(s);
        }
        c.usable = in.U8() ? 1 : 0;
        c.pos.x = in.F32(), c.pos.y = in.F32(), c.pos.z = in.F32();
        c.posSector = in.I32();
        if (!Finite(c.pos.x) || !Finite(c.pos.y) || !Finite(c.pos.z)) return fail("cell position not a number");
        if (c.posSector < -1 || c.posSector >= S) return fail("bad cell position sector index");
    }
    // Too many entries were refused cell by cell above; this catches too few.
    if (m.cellSectors.size() != size_t(m.total)) return fail("cell counts differ from the total");
    if (in.Left() != 0) return fail("bytes after the last cell");
    return true;
}

}  // namespace

std::string CHouse_info::SectorFileBytes() {
    CByteWriter out;
    out.I32(m_nVertexCount);
    out.I32(m_nLineCount);
    out.I32(m_nSectorCount);
    for (int i = 0; i < m_nVertexCount; ++i) {
        const Vector* v = GetVertexP(i);
        out.F32(v ? v->x : 0.0f);
        out.F32(v ? v->y : 0.0f);
        // The stored z is zero whatever the vertex holds, and so is the z of the sector centre
        // further down.
        out.F32(0.0f);
    }
    for (int i = 0; i < m_nLineCount; ++i) {
        line_s* l = GetLineP(i);
        // A null line gives -1 in all five fields, a record that ParseSectorFile refuses, since a
        // line must have two vertices and an owner.
        out.I32(l ? GetVertexIndexFromPointer(l->pV1) : -1);
        out.I32(l ? GetVertexIndexFromPointer(l->pV2) : -1);
        out.I32(l ? GetSectorIndexFromPointer(l->pSector) : -1);
        out.I32(l ? GetSectorIndexFromPointer(l->pOtherSector) : -1);
        out.I32(l ? GetLineIndexFromPointer(l->pPartner) : -1);
    }
    for (int i = 0; i < m_nSectorCount; ++i) {
        const sector_s empty{};
        const sector_s& s = m_pSectors ? m_pSectors[i] : empty;
        out.I32(s.nLines);
        out.F32(s.fC);
        out.F32(s.fA);
        out.F32(s.fB);
        out.F32(s.fCenterX);
        out.F32(s.fCenterY);
        out.F32(0.0f);
        out.F32(s.fMinX);
        out.F32(s.fMinY);
        out.F32(s.fMaxX);
        out.F32(s.fMaxY);
        out.I32(s.nType);
        out.I32(s.nFlags);
        out.U8(s.bInclined ? 1 : 0);
        out.U8(0), out.U8(0), out.U8(0);
        out.I32(GetLineIndexFromPointer(s.pFirstLine));
        out.I32(s.nIndex);
    }
    out.F32(m_vMapOrigin.x);
    out.F32(m_vMapOrigin.y);
    out.F32(m_vMapOrigin.z);
    out.I32(m_nCellCols);
    out.I32(m_nCellRows);
    out.I32(0);
    out.I32(0);
    // The total stands ahead of the cells in the file, so the grid is walked twice. Both walks
    // must count a cell without a list as zero, or the sum of the cells would differ from the
    // total and the file would be refused on load.
    int64_t total = 0;
    for (int r = 0; r < m_nCellRows; ++r)
        for (int c = 0; c < m_nCellCols; ++c)
            if (const sectgroup_t* cell = GetSectorGroupP(c, r)) total += cell->ppSectors ? cell->nCount : 0;
    out.I32(int32_t(total));
    for (int r = 0; r < m_nCellRows; ++r)
        for (int c = 0; c < m_nCellCols; ++c) {
            const sectgroup_t* cell = GetSectorGroupP(c, r);
            const int n = cell && cell->ppSectors ? cell->nCount : 0;
            out.U16(uint16_t(n));
            for (int k = 0; k < n; ++k) out.I32(GetSectorIndexFromPointer(cell->ppSectors[k]));
            out.U8(cell && cell->bPosUsable ? 1 : 0);
            // Without a sector the position has no meaning: zeros and -1 are written in place of
            // whatever vPos holds.
            const sector_s* ps = cell ? cell->ValidPos.pSector : nullptr;
            out.F32(ps ? cell->ValidPos.vPos.x : 0.0f);
            out.F32(ps ? cell->ValidPos.vPos.y : 0.0f);
            out.F32(ps ? cell->ValidPos.vPos.z : 0.0f);
            out.I32(ps ? ps->nIndex : -1);
        }
    return out.Bytes();
}

bool CHouse_info::WriteRawSectorFile() {
    const std::string bytes = SectorFileBytes();
    // The rectangles are released whatever happens to the file.
    FreeCellRects();
    CFileStdio file;
    if (!file.Open(m_szSectorFile, "wb", kPathID)) {
        SpewLog("WriteRawSectorFile: cannot open %s", m_szSectorFile);
        return false;
    }
    const int written = file.Write(bytes.data(), unsigned(bytes.size()));
    file.Close();
    // A short write, as on a full disk, shows only in the count returned, so it is compared with
    // the whole length.
    if (written != int(bytes.size())) {
        SpewLog("WriteRawSectorFile: %s: wrote %d of %zu bytes", m_szSectorFile, written, bytes.size());
        return false;
    }
    return true;
}

// Returns 1 when the map was replaced and 0 otherwise. A file that cannot be opened gives 0
// without a log line. An empty file skips the read and is then refused by the parser as a
// truncated header.
int CHouse_info::ReadRawSectorFile() {
    CFileStdio file;
    if (!file.Open(m_szSectorFile, "rb", kPathID)) return 0;
    const unsigned length = file.GetLength();
    std::vector<unsigned char> data(length);
    const int got = length ? file.Read(data.data(), length) : 0;
    file.Close();
    if (got < 0 || unsigned(got) != length) {
        SpewLog("ReadRawSectorFile: %s: read %d of %u bytes", m_szSectorFile, got, length);
        return 0;
    }
    return LoadSectorBytes(data.data(), data.size()) ? 1 : 0;
}

// Works from the parsed copy and fills arrays held in locals, so a refusal or a failed allocation
// returns with the members as they were.
bool CHouse_info::LoadSectorBytes(const unsigned char* data, size_t size) {
    ParsedMap m;
    const char* error = "";
    size_t where = 0;
    if (!ParseSectorFile(data, size, m, error, where)) {
        SpewLog("ReadRawSectorFile: %s refused: %s at byte %zu", m_szSectorFile, error, where);
        return false;
    }
    const size_t V = m.vertices.size(), L = m.lines.size(), S = m.sectors.size(), C = m.cells.size();
    Vector* vertices = AllocArray<Vector>(V);
    line_s* lines = AllocArray<line_s>(L);
    sector_s* sectors = AllocArray<sector_s>(S);
    sectgroup_t* cells = AllocArray<sectgroup_t>(C);
    sector_s** pool = AllocArray<sector_s*>(m.cellSectors.size());
    // A null pointer counts as failure only where the table has entries, since an empty table may
    // have no array. On failure the arrays that were obtained are given back.
    if ((V && !vertices) || (L && !lines) || (S && !sectors) || (C && !cells) || (!m.cellSectors.empty() && !pool)) {
        FreeArray(vertices), FreeArray(lines), FreeArray(sectors), FreeArray(cells), FreeArray(pool);
        SpewLog("ReadRawSectorFile: %s: out of memory", m_szSectorFile);
        return false;
    }
    // Vertices go first, because the line loop reads their coordinates through pV1 and pV2. The
    // indices used from here on were checked by the parser.
    for (size_t i = 0; i < V; ++i) vertices[i] = m.vertices[i];
    for (size_t i = 0; i < L; ++i) {
        const ParsedLine& p = m.lines[i];
        line_s& l = lines[i];
        l.pV1 = &vertices[p.v1];
        l.pV2 = &vertices[p.v2];
        // The direction is not in the file but derived: from (10, 20) to (13, 24) it is fDx = 3,
        // fDy = 4.
        l.fDx = l.pV2->x - l.pV1->x;
        l.fDy = l.pV2->y - l.pV1->y;
        l.pSector = &sectors[p.owner];
        l.pOtherSector = p.other >= 0 ? &sectors[p.other] : nullptr;
        l.pPartner = p.partner >= 0 ? &lines[p.partner] : nullptr;
    }
    for (size_t i = 0; i < S; ++i) {
        // The copy replaces the whole struct, so the pointer, the added flag and the stamp have to
        // be set after it.
        sectors[i] = m.sectors[i];
        const int32_t first = m.firstLines[i];
        sectors[i].pFirstLine = first >= 0 ? &lines[first] : nullptr;
        // Walk sectors get the flag even if the file lacks it; CanTransit and CanCrossSector turn
        // down a sector without it.
        if (sectors[i].nType == SECTORKIND_WALK) sectors[i].nFlags |= SECTOR_WALK;
        sectors[i].nPickStamp = 0;
    }
    for (size_t i = 0; i < m.cellSectors.size(); ++i) pool[i] = &sectors[m.cellSectors[i]];
    for (size_t i = 0; i < C; ++i) {
        const ParsedCell& p = m.cells[i];
        sectgroup_t& c = cells[i];
        c.nCount = p.n;
        // Each list is a slice of the one pool. Cells of 2, 0 and 3 sectors start at 0, 2 and 2,
        // and the empty one gets null instead of its neighbour's slice.
        c.ppSectors = p.n ? pool + p.first : nullptr;
        c.nOccupant = -1;
        c.bPosUsable = p.usable;
        c.ValidPos.vPos = p.pos;
        c.ValidPos.pSector = p.posSector >= 0 ? &sectors[p.posSector] : nullptr;
    }

    // Commit: the old map goes, the new one takes its place.
    free_sectordata();
    FreeCellRects();
    m_nVertexCount = int(V);
    m_nLineCount = int(L);
    m_nSectorCount = int(S);
    m_pVertices = vertices;
    m_pLines = lines;
    m_pSectors = sectors;
    m_pCells = cells;
    m_ppCellSectorPool = pool;
    // Records that the cell lists share one pool and are not separate allocations.
    m_bSeparateCellLists = 0;
    RegisterMap(this);
    m_vMapOrigin = m.origin;
    m_nCellCols = m_nGridCols = m.cols;
    m_nCellRows = m_nGridRows = m.rows;
    BuildSectorGroupPP();
    return true;
}
