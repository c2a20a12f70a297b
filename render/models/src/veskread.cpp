/*
 * Reads the two mesh texts and builds the arrays that the model code draws from. A raw mesh goes
 * through VeskParseRaw, which projects it to the screen, then VeskRasterise, which cuts its
 * triangles into horizontal spans, then VeskFinishRows, which sorts and trims the rows; this order
 * is required, as each works on the previous one's result in VeskBuild. A ladder already contains
 * its spans, so VeskReadLadder only parses it. Both routes end in VeskAssemble, which allocates
 * the final arrays, and VeskFreeMesh is the counterpart that releases them.
 */
#include "veskread.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxCount = 1 << 20;  // vertices, triangles, rows or spans a file may declare

// ---- A small scanner over a text in the C locale: numbers after optional whitespace, literal characters after
// optional whitespace (the files' line breaks, CR LF or LF, are whitespace).
class Scanner {
public:
    // The text needs no terminating NUL, since reading stops at m_End. The scanner keeps only
    // pointers, so the text must outlive it.
    Scanner(const char* text, size_t length) : m_p(text), m_End(text + length) {}
    // A failed read may already have moved past a sign or some digits, so the caller has to give
    // up rather than try another form.
    bool Int(int& v) {
        SkipSpace();
        const char* start = m_p;
        if (m_p < m_End && (*m_p == '-' || *m_p == '+')) ++m_p;
        if (m_p == m_End || !IsDigit(*m_p)) return false;
        long long value = 0;
        while (m_p < m_End && IsDigit(*m_p)) {
            value = value * 10 + (*m_p++ - '0');
            // Tested after each digit, so the 64-bit value cannot overflow however long the number
            // is. The limit applies to the magnitude, so -2147483648 is refused as well.
            if (value > 0x7FFFFFFF) return false;
        }
        v = int(*start == '-' ? -value : value);
        return true;
    }
    // Decimal reals only ("inf", "nan" and hexadecimal forms are refused).
    bool Float(float& v) {
        SkipSpace();
        const char* p = m_p;
        if (p < m_End && (*p == '-' || *p == '+')) ++p;
        if (p == m_End || !(IsDigit(*p) || *p == '.')) return false;
        // Without this test "0x1F" would be read as 0, leaving the scanner at the x.
        if (p + 1 < m_End && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
        // from_chars accepts a leading minus but not a plus, so the plus is stepped over. A text
        // such as "+-5" has already been refused above.
        const char* start = m_p < m_End && *m_p == '+' ? m_p + 1 : m_p;
        auto [end, ec] = std::from_chars(start, m_End, v, std::chars_format::general);
        if (ec != std::errc() || !std::isfinite(v)) return false;
        // The position moves past the number only on success.
        m_p = end;
        return true;
    }
    bool Lit(char c) {
        SkipSpace();
        if (m_p == m_End || *m_p != c) return false;
        ++m_p;
        return true;
    }
    // One of two literal characters; which in *which.
    bool Either(char a, char b, char* which) {
        SkipSpace();
        if (m_p == m_End || (*m_p != a && *m_p != b)) return false;
        *which = *m_p++;
        return true;
    }
    size_t Left() const { return size_t(m_End - m_p); }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    void SkipSpace() {
        while (m_p < m_End && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n')) ++m_p;
    }
    const char* m_p;
    const char* m_End;
};

bool Fits16(int v) {
    return v >= INT16_MIN && v <= INT16_MAX;
}

}  // namespace

// Lays the parts out: one block of vertices, triangles, rows and spans; stamps and UV arrays apart.
void VeskAssemble(const VeskBuild& m, s_veskmodelheader& h) {
    // The header must be zeroed or hold a mesh from an earlier call, because its pointers are
    // freed here.
    VeskFreeMesh(h);
    const size_t v = m.vertices.size(), t = m.triangles.size(), r = m.rows.size();
    size_t s = 0;
    for (const auto& row : m.rows) s += row.size();
    // The four parts share one allocation, in this order, and each pointer below is the block's
    // start plus the sizes of the parts before it. Changing the order means changing all of these
    // offsets.
    const size_t bytes = v * sizeof(VeskVertex) + t * sizeof(VeskTriangle) + r * sizeof(VeskRow) + s * sizeof(VeskSpan);
    char* block = static_cast<char*>(std::calloc(1, bytes > 0 ? bytes : 1));
    h.pVertices = reinterpret_cast<VeskVertex*>(block);
    h.pTriangles = reinterpret_cast<VeskTriangle*>(block + v * sizeof(VeskVertex));
    h.pRows = reinterpret_cast<VeskRow*>(block + v * sizeof(VeskVertex) + t * sizeof(VeskTriangle));
    auto* spans = reinterpret_cast<VeskSpan*>(block + v * sizeof(VeskVertex) + t * sizeof(VeskTriangle) +
                                              r * sizeof(VeskRow));
    // Zeroed stamps mean "not yet updated", as frame numbers start at 1.
    h.pVertexStamps = static_cast<int*>(std::calloc(v > 0 ? v : 1, sizeof(int)));
    h.pTriangleStamps = static_cast<int*>(std::calloc(t > 0 ? t : 1, sizeof(int)));
    h.pBaseUV = static_cast<float*>(std::calloc(v > 0 ? 2 * v : 1, sizeof(float)));
    h.pSpareUV = static_cast<float*>(std::calloc(v > 0 ? 2 * v : 1, sizeof(float)));
    if (v > 0) std::memcpy(h.pVertices, m.vertices.data(), v * sizeof(VeskVertex));
    // Needs two floats per vertex in baseUV; both parsers size it that way.
    if (v > 0) std::memcpy(h.pBaseUV, m.baseUV.data(), 2 * v * sizeof(float));
    for (size_t i = 0; i < t; ++i) {
        // Indices become pointers into the new block without a range test, so whoever fills the
        // build must have checked them.
        for (int k = 0; k < 3; ++k) h.pTriangles[i].pVertex[k] = h.pVertices + m.triangles[i][size_t(k)];
    }
    int minX = INT16_MAX, maxX = INT16_MIN;
    bool any = false;
    for (size_t i = 0; i < r; ++i) {
        h.pRows[i].pSpans = spans;
        h.pRows[i].nSpans = int(m.rows[i].size());
        if (!m.rows[i].empty()) {
            std::memcpy(spans, m.rows[i].data(), m.rows[i].size() * sizeof(VeskSpan));
            // Relies on spans being sorted by first column: the first gives the row's left end,
            // and the last one's end is taken as its right end.
            minX = std::min<int>(minX, m.rows[i].front().nFirstX);
            maxX = std::max<int>(maxX, m.rows[i].back().nLastX);
            any = true;
        }
        // The rows' spans lie one after another in the block, so the next row starts where this
        // one stops.
        spans += m.rows[i].size();
    }
    h.nVertexCount = int(v);
    h.nTriangleCount = int(t);
    h.nRowCount = int(r);
    h.nFirstRow = m.firstRow;
    // Without a single span the limits would still be the reversed starting values, so both become
    // 0.
    h.nMinX = int16_t(any ? minX : 0);
    h.nMaxX = int16_t(any ? maxX : 0);
}

// The ladder text into parts; false when it does not hold together.
bool VeskParseLadder(const char* text, unsigned length, VeskBuild& m) {
    Scanner in(text, length);
    int v, t, firstRow, rowCount, totalSpans;
    // An opening line "4,2,100,50,60;" declares 4 vertices, 2 triangles, 50 rows starting at
    // screen row 100, and 60 spans.
    if (!(in.Int(v) && in.Lit(',') && in.Int(t) && in.Lit(',') && in.Int(firstRow) && in.Lit(',') &&
          in.Int(rowCount) && in.Lit(',') && in.Int(totalSpans) && in.Lit(';'))) {
        return false;
    }
    // Counts within reason and within what the text can hold (every record takes several characters), so that a
    // short file cannot ask for large arrays. Triangle indices and x must fit the 16-bit span fields.
    if (v < 0 || t < 0 || rowCount < 0 || totalSpans < 0 || v > kMaxCount || t > INT16_MAX + 1 ||
        rowCount > kMaxCount || totalSpans > kMaxCount ||
        size_t(v) * 12 + size_t(t) * 8 + size_t(rowCount) * 4 + size_t(totalSpans) * 6 > in.Left()) {
        return false;
    }
    m.vertices.assign(size_t(v), VeskVertex{});
    m.baseUV.assign(size_t(v) * 2, 0.0f);
    for (int i = 0; i < v; ++i) {
        int index;
        float x, y, cu, cv, bu, bv;
        if (!(in.Int(index) && in.Lit(';') && in.Float(x) && in.Lit(',') && in.Float(y) && in.Lit(';') &&
              in.Float(cu) && in.Lit(',') && in.Float(cv) && in.Lit(';') && in.Float(bu) && in.Lit(',') &&
              in.Float(bv) && in.Lit(';'))) {
            return false;
        }
        VeskVertex& vx = m.vertices[size_t(i)];
        vx.fX = x;
        vx.fY = y;
        // The first pair of coordinates in the record is read but not kept; drawing starts from
        // the base pair, scaled to texels, so 0.5 becomes 128. The record's index is ignored too:
        // its place in the list decides.
        vx.fU = bu * 256.0f;
        vx.fV = bv * 256.0f;
        m.baseUV[size_t(i) * 2] = vx.fU;
        m.baseUV[size_t(i) * 2 + 1] = vx.fV;
    }
    m.triangles.assign(size_t(t), {0, 0, 0});
    for (int i = 0; i < t; ++i) {
        int three, a, c, b;  // first, third, second as written
        if (!(in.Int(three) && in.Lit(';') && in.Int(a) && in.Lit(',') && in.Int(c) && in.Lit(',') && in.Int(b) &&
              in.Lit(';'))) {
            return false;
        }
        for (int k : {a, b, c}) {
            // Checked here because VeskAssemble turns these numbers straight into pointers.
            if (k < 0 || k >= v) return false;
        }
        m.triangles[size_t(i)] = {a, b, c};
    }
    m.firstRow = firstRow;
    m.rows.assign(size_t(rowCount), {});
    int spansLeft = totalSpans;
    for (int r = 0; r < rowCount; ++r) {
        int index, n;
        // Comparing with the spans still unclaimed before the row is resized keeps the rows
        // together within the declared total. Claiming fewer than the total is accepted.
        if (!(in.Int(index) && in.Lit(',') && in.Int(n) && in.Lit(';')) || n < 0 || n > spansLeft) {
            return false;
        }
        spansLeft -= n;
        auto& row = m.rows[size_t(r)];
        row.resize(size_t(n));
        for (int k = 0; k < n; ++k) {
            int x0, x1, tri;
            // The ranges are tested while the values are still int; after narrowing, a large
            // column would pass as a different one.
            if (!(in.Int(x0) && in.Lit(',') && in.Int(x1) && in.Lit(',') && in.Int(tri) && in.Lit(';')) ||
                !Fits16(x0) || !Fits16(x1) || tri < 0 || tri >= t) {
                return false;
            }
            row[size_t(k)] = {int16_t(tri), int16_t(x0), int16_t(x1)};
        }
    }
    return true;
}

// The raw mesh text into the screen-space parts (no rows yet); false when it does not hold together.
bool VeskParseRaw(const char* text, unsigned length, VeskBuild& m) {
    Scanner in(text, length);
    // A list's records end in ',' except the last, which ends in ';'.
    auto endOfRecord = [&in](int i, int count) {
        char c = 0;
        // With three records the marks must be ',', ',' and ';'. An early ';' or a ',' after the
        // last record fails, so the declared count and the list have to agree.
        return in.Either(',', ';', &c) && (c == ';') == (i + 1 == count);
    };
    int v;
    if (!(in.Int(v) && in.Lit(';')) || v < 0 || v > kMaxCount || size_t(v) * 6 > in.Left()) return false;
    std::vector<std::array<float, 3>> raw(static_cast<size_t>(v));
    for (int i = 0; i < v; ++i) {
        auto& p = raw[size_t(i)];
        if (!(in.Float(p[0]) && in.Lit(';') && in.Float(p[1]) && in.Lit(';') && in.Float(p[2]) && in.Lit(';') &&
              endOfRecord(i, v))) {
            return false;
        }
    }
    int f;
    if (!(in.Int(f) && in.Lit(';')) || f < 0 || f > INT16_MAX + 1 || size_t(f) * 8 > in.Left()) return false;
    m.triangles.assign(size_t(f), {0, 0, 0});
    for (int i = 0; i < f; ++i) {
        int three, a, b, c;
        if (!(in.Int(three) && in.Lit(';') && in.Int(a) && in.Lit(',') && in.Int(b) && in.Lit(',') && in.Int(c) &&
              in.Lit(';') && endOfRecord(i, f))) {
            return false;
        }
        for (int k : {a, b, c}) {
            if (k < 0 || k >= v) return false;
        }
        // The second and third corners change places, which reverses the winding: a face
        // "3;4,7,9;" becomes (4, 9, 7). VeskRasterise keeps only one winding, so this decides
        // which faces get spans.
        m.triangles[size_t(i)] = {a, c, b};
    }
    int uvCount;
    // There may be fewer texture pairs than vertices; the remaining vertices keep 0.
    if (!(in.Int(uvCount) && in.Lit(';')) || uvCount < 0 || uvCount > v) return false;
    m.baseUV.assign(size_t(v) * 2, 0.0f);
    for (int i = 0; i < uvCount; ++i) {
        float u, w;
        if (!(in.Float(u) && in.Lit(';') && in.Float(w) && in.Lit(';') && endOfRecord(i, uvCount))) return false;
        m.baseUV[size_t(i) * 2] = u * 256.0f;
        m.baseUV[size_t(i) * 2 + 1] = w * 256.0f;
    }

    // Scale, then the 35° projection; screen positions truncated to whole numbers, which must fit the spans.
    const float s35 = std::sin(35.0f * 3.14159265358979f / 180.0f);
    const float c35 = std::cos(35.0f * 3.14159265358979f / 180.0f);
    m.vertices.assign(size_t(v), VeskVertex{});
    for (int i = 0; i < v; ++i) {
        const auto& p = raw[size_t(i)];
        // A raw point (0, 0, 0) gives x = -608.246 and y = 2158.256, so sx is about 3345.57 and sy
        // about 2974.2 - 1237.92 = 1736.28, stored as (3345, 1736).
        const float x = 3.889f * p[0] - 608.246f;
        const float y = 3.889f * p[1] + 2158.256f;
        const float z = 3.889f * p[2];
        const float sx = x + 3953.82f;
        const float sy = 2974.2f - s35 * y - c35 * z;
        // Written as a negated test so that NaN is refused along with values too large for the
        // 16-bit span columns.
        if (!(std::fabs(sx) < 32767.0f && std::fabs(sy) < 32767.0f)) return false;
        VeskVertex& vx = m.vertices[size_t(i)];
        vx.fX = std::trunc(sx);
        vx.fY = std::trunc(sy);
        vx.fU = m.baseUV[size_t(i) * 2];
        vx.fV = m.baseUV[size_t(i) * 2 + 1];
        vx.fPhaseX = float(std::rand() % 360);
        vx.fPhaseY = float(std::rand() % 360);
        const int ix = int(vx.fX), iy = int(vx.fY);
        // The first vertex sets the extent; starting from 0 instead would stretch it to the
        // screen's corner.
        if (i == 0) {
            m.minX = m.maxX = ix;
            m.minY = m.maxY = iy;
        }
        m.minX = std::min(m.minX, ix);
        m.maxX = std::max(m.maxX, ix);
        m.minY = std::min(m.minY, iy);
        m.maxY = std::max(m.maxY, iy);
    }
    // Each triangle rotated (cyclic order kept) so that its first vertex has the smallest y, the earliest on ties.
    for (auto& tri : m.triangles) {
        int top = 0;
        for (int k = 1; k < 3; ++k) {
            // Corner heights 30, 10, 20 give top = 1, and the rotation makes them 10, 20, 30. The
            // strict comparison keeps the earliest corner on ties.
            if (m.vertices[size_t(tri[size_t(k)])].fY < m.vertices[size_t(tri[size_t(top)])].fY) top = k;
        }
        std::rotate(tri.begin(), tri.begin() + top, tri.end());
    }
    return true;
}

bool VeskReadLadder(const char* text, unsigned length, s_veskmodelheader& out) {
    VeskBuild m;
    // Frees the old mesh before parsing, so after a failure the header is empty rather than still
    // holding the earlier mesh.
    VeskFreeMesh(out);
    if (text == nullptr || !VeskParseLadder(text, length, m)) {
        return false;
    }
    VeskAssemble(m, out);
    return true;
}

// Triangles, rows and spans are not freed on their own, as they lie inside the vertex block. The
// zeroed header makes a second call harmless.
void VeskFreeMesh(s_veskmodelheader& h) {
    std::free(h.pVertexStamps);
    std::free(h.pTriangleStamps);
    std::free(h.pVertices);  // the block of vertices, triangles, rows and spans
    std::free(h.pBaseUV);
    std::free(h.pSpareUV);
    std::memset(&h, 0, sizeof h);
}


// Fills m.rows with unsorted spans, index 0 standing for screen row minY, and returns their
// number, or -1 when the limit is passed.
int VeskRasterise(VeskBuild& m, int height, int minY) {
    // Growable rows (no fixed raster limits): one per screen row of the extent.
    m.rows.assign(size_t(height > 0 ? height : 0) + 1, {});
    int spans = 0;
    for (size_t t = 0; t < m.triangles.size(); ++t) {
        const VeskVertex& a = m.vertices[size_t(m.triangles[t][0])];
        const VeskVertex& b = m.vertices[size_t(m.triangles[t][1])];
        const VeskVertex& c = m.vertices[size_t(m.triangles[t][2])];
        // Twice the signed area, with y running downwards. Corners (0, 0), (0, 10), (10, 0) give
        // 100 and are kept; with the last two exchanged the result is -100 and the triangle is
        // skipped, as is one without area.
        if (!((b.fY - a.fY) * (c.fX - a.fX) - (c.fY - a.fY) * (b.fX - a.fX) > 0.0f)) {
            continue;
        }
        const VeskVertex* e[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
        // Rows run from top up to but not including bottom: heights 10 to 14 give rows 10 to 13,
        // so a triangle that starts at 14 does not cover a row twice.
        const int top = int(std::ceil(std::min({a.fY, b.fY, c.fY})));
        const int bottom = int(std::ceil(std::max({a.fY, b.fY, c.fY})));
        for (int y = top; y < bottom; ++y) {
            float xs[2];
            int n = 0;
            for (auto& edge : e) {
                const VeskVertex* p = edge[0];
                const VeskVertex* q = edge[1];
                if (p->fY > q->fY) std::swap(p, q);
                // The same half-open rule applies to each edge, so a corner where one edge ends
                // and the next begins counts once. A horizontal edge can never pass, which also
                // keeps the division below from being by zero.
                if (float(y) < p->fY || float(y) >= q->fY || n == 2) continue;
                xs[n++] = p->fX + (q->fX - p->fX) * (float(y) - p->fY) / (q->fY - p->fY);
            }
            if (n < 2) continue;
            const int first = int(std::ceil(std::min(xs[0], xs[1])));
            // Crossings at 2.5 and 6.0 give columns 3 to 5; a neighbour starting at 6.0 begins
            // with column 6, so the two neither overlap nor leave a gap.
            const int last = int(std::ceil(std::max(xs[0], xs[1]))) - 1;
            const int row = y - minY;
            // Crossings at 2.2 and 2.8 give first = 3 and last = 2: no whole column lies between
            // them and no span is stored.
            if (last < first || row < 0 || row >= int(m.rows.size())) continue;
            if (spans >= kMaxCount) {
                return -1;  // more spans than a ladder may hold
            }
            // The narrowing loses nothing for a build from VeskParseRaw, which limits both the
            // triangle count and the screen positions.
            m.rows[size_t(row)].push_back({int16_t(t), int16_t(first), int16_t(last)});
            ++spans;
        }
    }
    return spans;
}

void VeskFinishRows(VeskBuild& m) {
    for (auto& row : m.rows) {
        // UpdateRect and VeskAssemble both depend on this order. The sort is stable, so spans
        // starting in the same column stay in triangle order.
        std::stable_sort(row.begin(), row.end(),
                         [](const VeskSpan& x, const VeskSpan& y) { return x.nFirstX < y.nFirstX; });
        // Drops spans that end at column 0 or further left; one that starts left of the screen but
        // reaches past column 0 stays whole.
        row.erase(std::remove_if(row.begin(), row.end(), [](const VeskSpan& s) { return s.nLastX <= 0; }), row.end());
    }
    // Rows above screen y 0 are dropped; the rows run from max(minY, 0) up to maxY (exclusive).
    m.firstRow = std::max(m.minY, 0);
    // With minY = -5 and maxY = 20 there are 20 rows starting at 0, and row 0 comes from source
    // index 5. A mesh wholly above the screen gets no rows.
    const int count = std::max(m.maxY - m.firstRow, 0);
    std::vector<std::vector<VeskSpan>> rows(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
        const int source = m.firstRow + r - m.minY;
        if (source >= 0 && source < int(m.rows.size())) rows[size_t(r)] = std::move(m.rows[size_t(source)]);
    }
    m.rows = std::move(rows);
}

