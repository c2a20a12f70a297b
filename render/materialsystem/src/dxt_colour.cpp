// The colour half of a DXT block: the single-colour table fit, the cluster fit along the colours' principal
// direction with its ordering history, the constrained refit, and the final fit over quantised candidates.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dxt_fit.h"

namespace {

// The number of orderings remembered for spotting a repeat.
constexpr int kHistory = 16;

struct Vec3 {
    double v[3];
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
};

Vec3 Make(double a, double b, double c) {
    return Vec3{{a, b, c}};
}
Vec3 operator+(const Vec3& a, const Vec3& b) {
    return Make(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
    return Make(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}
Vec3 operator*(double s, const Vec3& a) {
    return Make(s * a[0], s * a[1], s * a[2]);
}
double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The distinct (weighted, mean-removed) colours of a block and their frequencies.
struct ColourSet {
    int count = 0;
    Vec3 y[16];
    // Each entry is the share of the gathered pixels with that colour, so the entries in use add
    // up to 1 apart from rounding.
    double freq[16];
};

using Ordering = std::array<int8_t, 16>;

// The result of a cluster fit: its error, its end colours (mean-removed weighted space), the positions in use.
struct ClusterResult {
    double error = 0;
    // end1 is the colour at the last occupied position, which need not be position 3.
    Vec3 end0{}, end1{};
    // 2, 3 or 4: the palette spacing the fit calls for, from which WriteDxtColour chooses its
    // candidates.
    int positions = 4;
    bool valid = false;
};

// --- Principal direction ---------------------------------------------------------------------------------------

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 Multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Finds the direction of greatest spread by raising the matrix of summed products y y^T to a high
// power, where its largest eigenvalue dominates. The result has unit length, with an arbitrary
// sign.
Vec3 PrincipalDirection(const Vec3* y, int n) {
    Mat3 s{};
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) s[a][b] += y[i][a] * y[i][b];
    Mat3 m2 = s;
    for (int round = 0; round < 3; ++round) {
        const double trace = s[0][0] + s[1][1] + s[2][2];
        // Without any spread there is no direction to find, so the grey diagonal is returned.
        if (!(trace > 0)) {
            return Make(0.57735026, 0.57735026, 0.57735026);
        }
        // A trace of 3.5 puts the largest eigenvalue between about 1.17 and 3.5. The 256th power
        // taken below then neither vanishes nor overflows: 3.5^256 is about 1e139.
        const double scale = 3.5 / trace;
        for (auto& row : s)
            for (double& e : row) e *= scale;
        // Each step raises s to its fourth power, so four steps give the 256th. m2 is left holding
        // the square root of the final s.
        for (int i = 0; i < 4; ++i) {
            m2 = Multiply(s, s);
            s = Multiply(m2, m2);
        }
    }
    int k = 0;
    for (int i = 1; i < 3; ++i) {
        if (s[i][i] >= s[k][k]) k = i;
    }
    // Since s = m2 x m2 and m2 is symmetric, s[k][k] is the squared length of column k of m2.
    // Dividing that column by the root normalises it; the largest diagonal entry gives the most
    // reliable column.
    const double len = std::sqrt(s[k][k]);
    if (!(len > 0)) {
        return Make(0.57735026, 0.57735026, 0.57735026);
    }
    return Make(m2[0][k] / len, m2[1][k] / len, m2[2][k] / len);
}

// --- Orderings -----------------------------------------------------------------------------------------------------

// The distinct colours sorted by their projection onto dir, ascending; ties keep the earlier colour, or with
// laterFirst the later one.
Ordering SortAlong(const ColourSet& set, const Vec3& dir, bool laterFirst) {
    Ordering order{};
    double key[16];
    for (int i = 0; i < set.count; ++i) {
        order[i] = int8_t(i);
        key[i] = Dot(set.y[i], dir);
    }
    // std::sort is not stable, so the index decides between equal projections and makes the order
    // reproducible. Entries past count stay 0 and are not compared.
    std::sort(order.begin(), order.begin() + set.count, [&](int8_t a, int8_t b) {
        if (key[a] != key[b]) return key[a] < key[b];
        return laterFirst ? a > b : a < b;
    });
    return order;
}

// A ring of the latest orderings, by which RunAttempt notices that it has begun to repeat itself.
struct History {
    Ordering entries[kHistory];
    int size = 0;  // entries held (at most kHistory)
    int newest = -1;

    // Once the ring is full, the oldest ordering is overwritten.
    void Add(const Ordering& o) {
        newest = (newest + 1) % kHistory;
        entries[newest] = o;
        size = std::min(size + 1, kHistory);
    }
    // Whether o or its reverse equals an entry other than the newest.
    bool MatchesOlder(const Ordering& o, int n) const {
        // A reversed ordering describes the same line walked from its other end and would lead to
        // the same fits, so it counts as a repeat.
        Ordering reversed{};
        for (int i = 0; i < n; ++i) reversed[i] = o[n - 1 - i];
        for (int e = 0; e < size; ++e) {
            if (e == newest) continue;
            if (std::equal(o.begin(), o.begin() + n, entries[e].begin()) ||
                std::equal(reversed.begin(), reversed.begin() + n, entries[e].begin())) {
                return true;
            }
        }
        return false;
    }
};

// --- Cluster fits --------------------------------------------------------------------------------------------------

// Run sums of the sorted colours, as prefix sums.
struct Prefix {
    // Entry i covers the first i sorted colours, hence 17 entries for 16 colours. The run from i
    // up to but not including j sums to f[j] - f[i].
    double f[17];
    Vec3 fy[17];
    double q = 0;  // sum of f |y|^2
};

// Prepares the sums once per ordering, so that ClusterFit can rate a split without going over its
// colours again.
Prefix BuildPrefix(const ColourSet& set, const Ordering& order) {
    Prefix p{};
    p.f[0] = 0;
    p.fy[0] = Make(0, 0, 0);
    for (int i = 0; i < set.count; ++i) {
        const int c = order[i];
        p.f[i + 1] = p.f[i] + set.freq[c];
        p.fy[i + 1] = p.fy[i] + set.freq[c] * set.y[c];
        p.q += set.freq[c] * Dot(set.y[c], set.y[c]);
    }
    return p;
}

double Clamp(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Tries every split of the sorted colours into four runs at positions 0..3 and keeps the one with the smallest
// residual (a later split on equal residuals). constrained: the end colours are fitted per channel inside lo..hi.
ClusterResult ClusterFit(const ColourSet& set, const Ordering& order, bool constrained, const Vec3& lo,
                         const Vec3& hi) {
    const Prefix p = BuildPrefix(set, order);
    const int n = set.count;
    ClusterResult best;
    // The runs are [0, i), [i, j), [j, k) and [k, n). Starting i at 1 keeps position 0 occupied;
    // the other runs may be empty. Sixteen colours give 816 splits.
    for (int i = n; i >= 1; --i) {
        for (int j = n; j >= i; --j) {
            for (int k = n; k >= j; --k) {
                const double f0 = p.f[i], f1 = p.f[j] - p.f[i], f2 = p.f[k] - p.f[j], f3 = p.f[n] - p.f[k];
                const Vec3 y0 = p.fy[i], y1 = p.fy[j] - p.fy[i], y2 = p.fy[k] - p.fy[j], y3 = p.fy[n] - p.fy[k];
                // Equal prefix entries subtract to exactly 0, so these tests reliably recognise an
                // empty run.
                const int lastRun = f3 > 0 ? 3 : f2 > 0 ? 2 : f1 > 0 ? 1 : 0;
                if (lastRun == 0) {
                    continue;  // every colour at one position: singular
                }
                // The model is y = a + s x d with s = 0..3. w, s1 and s2 are the sums of f, f s
                // and f s^2, and ty and sy are the colour sums weighted by 1 and by s.
                const double w = f0 + f1 + f2 + f3;
                const double s1 = f1 + 2 * f2 + 3 * f3;
                const double s2 = f1 + 4 * f2 + 9 * f3;
                const Vec3 sy = y1 + 2.0 * y2 + 3.0 * y3;
                const Vec3 ty = y0 + y1 + y2 + y3;
                const double det = w * s2 - s1 * s1;
                if (!(det > 1e-12)) {
                    continue;
                }
                Vec3 a{}, d{};
                double error;
                // Solves the normal equations for all three channels at once. Halves of -1 and +1
                // at positions 0 and 3 give s1 = 1.5, s2 = 4.5, det = 2.25 and sy = 1.5, so d =
                // 2/3, a = -1, the far end is +1 and the error 0.
                if (!constrained) {
                    d = (1.0 / det) * (w * sy - s1 * ty);
                    a = (1.0 / w) * (ty - s1 * d);
                    error = p.q - (Dot(a, ty) + Dot(d, sy));
                } else {
                    // Per channel, with b the value at position lastRun: a unconstrained, b for that a, a for that b.
                    const double L = lastRun;
                    Vec3 b{};
                    for (int c = 0; c < 3; ++c) {
                        const double dd = (w * sy[c] - s1 * ty[c]) / det;
                        // Clamping a first and then solving b for the clamped a lets the second
                        // end make up for what the first lost at the border.
                        double av = Clamp((ty[c] - s1 * dd) / w, lo[c], hi[c]);
                        // value at s: a + s (b - a) / L; minimise over b then over a.
                        // sum f (y - a (1 - s/L) - b s/L)^2
                        const double suu = w - 2 * s1 / L + s2 / (L * L);
                        const double sut = s1 / L - s2 / (L * L);
                        const double stt = s2 / (L * L);
                        const double ruy = ty[c] - sy[c] / L;
                        const double rty = sy[c] / L;
                        double bv = Clamp((rty - sut * av) / stt, lo[c], hi[c]);
                        if (suu > 0) av = Clamp((ruy - sut * bv) / suu, lo[c], hi[c]);
                        a[c] = av;
                        b[c] = bv;
                    }
                    // Turns the pair of ends back into a start and a step per position, so the
                    // code below can treat both branches alike.
                    d = (1.0 / L) * (b - a);
                    error = 0;
                    const double fr[4] = {f0, f1, f2, f3};
                    const Vec3 yr[4] = {y0, y1, y2, y3};
                    // sum over runs of sum f |y - (a + s d)|^2 = q - 2 sum_s (a + s d).Y_s + sum_s F_s |a + s d|^2
                    error = p.q;
                    for (int s = 0; s < 4; ++s) {
                        const Vec3 pt = a + double(s) * d;
                        error += -2 * Dot(pt, yr[s]) + fr[s] * Dot(pt, pt);
                    }
                }
                if (!best.valid || error <= best.error) {
                    best.valid = true;
                    best.error = error;
                    best.end0 = a;
                    best.end1 = a + double(lastRun) * d;
                    const int nonEmpty = (f0 > 0) + (f1 > 0) + (f2 > 0) + (f3 > 0);
                    // Two occupied runs count as 2 however far apart they are, because
                    // WriteDxtColour tries several spacings for them. Runs at 0, 1 and 3 give 4;
                    // runs at 0, 1 and 2 give 3.
                    best.positions = nonEmpty == 2 ? 2 : f3 > 0 ? 4 : 3;
                }
            }
        }
    }
    return best;
}

// One attempt of the ordering scheme. firstDirection, when given, replaces the first pass's cluster fit.
struct Attempt {
    // Holds the last valid cluster fit, not the smallest one seen; it stays invalid if no fit
    // succeeded.
    ClusterResult result;
    Ordering final{};
    // Stays 0 when the first direction leads straight to a known ordering, in which case result
    // holds nothing to compare.
    int fits = 0;
};

// Alternates between fitting the newest ordering and sorting the colours along the line just
// fitted, until an ordering repeats or the counter reaches 0. The history must already hold an
// ordering unless firstDirection is given, and startCounter must not be negative. A start of 16
// allows 17 passes.
Attempt RunAttempt(const ColourSet& set, History& history, int startCounter, bool constrained, bool alwaysResort,
                   const Vec3* firstDirection, const Vec3& lo, const Vec3& hi) {
    Attempt at;
    const int n = set.count;
    for (int counter = startCounter;; --counter) {
        Vec3 dir;
        if (firstDirection && counter == startCounter) {
            dir = *firstDirection;
        } else {
            const ClusterResult r = ClusterFit(set, history.entries[history.newest], constrained, lo, hi);
            ++at.fits;
            if (r.valid) at.result = r;
            dir = r.end1 - r.end0;
        }
        history.Add(SortAlong(set, dir, false));
        bool matches = history.MatchesOlder(history.entries[history.newest], n);
        // A repeat may be due only to equal projections, so the same direction is tried once more
        // with ties the other way round. In the last pass this happens only with alwaysResort.
        if (matches && (counter != 0 || alwaysResort)) {
            // Overwrites the newest entry instead of adding one, so the rejected ordering does not
            // remain in the history.
            history.entries[history.newest] = SortAlong(set, dir, true);
            matches = history.MatchesOlder(history.entries[history.newest], n);
        }
        if (matches || counter == 0) {
            break;
        }
    }
    // The last ordering is kept because the constrained run starts from it.
    at.final = history.entries[history.newest];
    return at;
}

// --- Single-colour table -------------------------------------------------------------------------------------------

int Expand(int q, int bits) {
    return (q << (8 - bits)) | (q >> (2 * bits - 8));
}

// A pair of levels whose palette entry is exactly the table index: n goes into the first end
// colour and q into the second. used is false for values no pair reaches.
struct SingleEntry {
    bool used = false;
    uint8_t n = 0, q = 0;
    int distance = 0;
};

// [channel kind: 0 five bits, 1 six bits][row][value]
struct SingleTable {
    SingleEntry e[2][3][256];
};

// Built on the first call and then shared. The rows are the end itself, the midpoint of
// three-colour mode and the entry two thirds of the way to the second end in four-colour mode.
const SingleTable& GetSingleTable() {
    static const SingleTable table = [] {
        SingleTable t;
        for (int kind = 0; kind < 2; ++kind) {
            const int bits = kind == 0 ? 5 : 6;
            const int top = (1 << bits) - 1;
            for (int n = top; n >= 0; --n) {
                for (int q = top; q >= 0; --q) {
                    const int en = Expand(n, bits), eq = Expand(q, bits);
                    const int values[3] = {en, (en + eq) / 2, (en + 2 * eq + 1) / 3};
                    const int distance = std::abs(eq - en);
                    for (int row = 0; row < 3; ++row) {
                        SingleEntry& s = t.e[kind][row][values[row]];
                        // Among the pairs for a value the closest ends win, and the descending
                        // loops settle ties for the larger n. Five-bit midpoint 4 comes from
                        // levels 1 and 0, as (8 + 0) / 2. In row 0 the closest pair has n == q.
                        if (!s.used || distance < s.distance) {
                            s.used = true, s.n = uint8_t(n), s.q = uint8_t(q), s.distance = distance;
                        }
                    }
                }
            }
        }
        return t;
    }();
    return table;
}

// --- Quantisation and the block ------------------------------------------------------------------------------------

struct Quantised {
    int c0[3], c1[3];  // quantised levels per channel (5, 6, 5 bits)
    bool fourColour;
    int indices[16];   // per distinct colour
    double error;
};

constexpr int kBits[3] = {5, 6, 5};

// Distinct colours in unweighted 0..255 units for the quantisation search.
struct QuantSet {
    // The search measures errors against 8-bit palette entries, so the colours are kept in their
    // units and weighted only when a distance is taken.
    int count;
    double c255[16][3];
    double freq[16];
};

// Rounds both ends to 5, 6 and 5 bits by trying the level below and the level above in every
// channel, 64 combinations in all, and keeps the one with the smallest total error in the given
// mode. The ends are in weighted units and may lie outside the colour range.
Quantised Quantise(const QuantSet& qs, const double e0[3], const double e1[3], bool fourColour, const double w[3]) {
    // Two level choices per end colour and channel.
    int choice[3][2][2];  // [channel][end][lower/upper] level
    for (int ch = 0; ch < 3; ++ch) {
        const int bits = kBits[ch], top = (1 << bits) - 1;
        const double e[2] = {e0[ch], e1[ch]};
        for (int end = 0; end < 2; ++end) {
            double u = w[ch] > 0 ? 255.0 * e[end] / w[ch] : 0.0;
            // Extrapolated candidates can leave the range, so they are cut back to it here.
            u = Clamp(u, 0, 255);
            int level = int(u) >> (8 - bits);
            // Expanding can overshoot the value: for 130 in five bits the shift gives 16, which
            // expands to 132, so the lower choice becomes 15 (123) and the upper 16. At the
            // highest level both choices coincide.
            if (Expand(level, bits) > u && level > 0) --level;
            choice[ch][end][0] = level;
            choice[ch][end][1] = level < top ? level + 1 : level;
        }
    }
    // Per channel and choice combination (end0 choice + 2 x end1 choice): palette and squared distances.
    const int entries = fourColour ? 4 : 3;
    double dist[3][4][4][16];  // [channel][combo][entry][colour]
    for (int ch = 0; ch < 3; ++ch) {
        for (int combo = 0; combo < 4; ++combo) {
            const int p0 = Expand(choice[ch][0][combo & 1], kBits[ch]);
            const int p1 = Expand(choice[ch][1][combo >> 1], kBits[ch]);
            int pal[4] = {p0, p1, 0, 0};
            if (fourColour) {
                // This rounding also appears in GetSingleTable and in the winner's palette below;
                // the three must agree or the chosen indices would not fit the measured errors.
                // Ends 0 and 255 give 85 and 170.
                pal[2] = (2 * p0 + p1 + 1) / 3;
                pal[3] = (p0 + 2 * p1 + 1) / 3;
            } else {
                // Three-colour mode offers only three entries here, since WriteColourBlock gives
                // index 3 to pixels outside.
                pal[2] = (p0 + p1) / 2;
            }
            for (int e = 0; e < entries; ++e) {
                for (int i = 0; i < qs.count; ++i) {
                    const double dd = w[ch] * (pal[e] - qs.c255[i][ch]);
                    dist[ch][combo][e][i] = dd * dd;
                }
            }
        }
    }
    Quantised best{};
    best.error = -1;
    // The combination packs three two-bit choices, so a rating needs only sums from the distance
    // table. Combination 27 means r = 3, g = 2, b = 1: red takes the upper level at both ends,
    // green only at the second, blue only at the first.
    for (int combo = 0; combo < 64; ++combo) {
        const int r = combo & 3, g = (combo >> 2) & 3, b = combo >> 4;
        double error = 0;
        for (int i = 0; i < qs.count; ++i) {
            double m = 0;
            for (int e = 0; e < entries; ++e) {
                const double d = dist[0][r][e][i] + dist[1][g][e][i] + dist[2][b][e][i];
                if (e == 0 || d < m) m = d;
            }
            error += qs.freq[i] * m;
        }
        // A strict comparison keeps the earliest combination on equal errors; -1 marks that none
        // has been rated yet.
        if (best.error < 0 || error < best.error) {
            best.error = error;
            const int sel[3] = {r, g, b};
            for (int ch = 0; ch < 3; ++ch) {
                best.c0[ch] = choice[ch][0][sel[ch] & 1];
                best.c1[ch] = choice[ch][1][sel[ch] >> 1];
            }
        }
    }
    best.fourColour = fourColour;
    // Indices of the winner.
    const int sel[3] = {0, 0, 0};
    (void)sel;
    // The search kept only levels, so the palette is built once more for the winner and each
    // distinct colour takes its nearest entry, the lowest index on a tie.
    int pal[4][3];
    for (int ch = 0; ch < 3; ++ch) {
        const int p0 = Expand(best.c0[ch], kBits[ch]), p1 = Expand(best.c1[ch], kBits[ch]);
        pal[0][ch] = p0, pal[1][ch] = p1;
        if (fourColour) {
            pal[2][ch] = (2 * p0 + p1 + 1) / 3;
            pal[3][ch] = (p0 + 2 * p1 + 1) / 3;
        } else {
            pal[2][ch] = (p0 + p1) / 2;
        }
    }
    for (int i = 0; i < qs.count; ++i) {
        int bi = 0;
        double bd = 0;
        for (int e = 0; e < entries; ++e) {
            double d = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const double dd = w[ch] * (pal[e][ch] - qs.c255[i][ch]);
                d += dd * dd;
            }
            if (e == 0 || d < bd) bi = e, bd = d;
        }
        best.indices[i] = bi;
    }
    return best;
}

// Red takes the top five bits, green the middle six and blue the lowest five.
int Pack565(const int c[3]) {
    return (c[0] << 11) | (c[1] << 5) | c[2];
}

// Writes the colour half from two quantised colours, their mode and a palette index per pixel (outside: -1).
void WriteColourBlock(const int c0q[3], const int c1q[3], bool fourColour, const int* pixelIndex, uint8_t out[8]) {
    unsigned c0 = unsigned(Pack565(c0q)), c1 = unsigned(Pack565(c1q));
    int idx[16];
    for (int p = 0; p < 16; ++p) idx[p] = pixelIndex[p];
    // Equal ends are made distinct in three-colour mode with the inside pixels on index 0, so the
    // added colour is not used by them. For 0xFFFF the second end wraps to 0, and the swap below
    // moves the pixels to index 1.
    if (c0 == c1) {
        c1 = (c0 + 1) & 0xFFFF;
        fourColour = false;
        for (int p = 0; p < 16; ++p) {
            if (idx[p] >= 0) idx[p] = 0;
        }
    }
    // A DXT1 decoder reads four colours when the first end is larger and three otherwise, so the
    // ends are swapped if their order says the wrong mode.
    if (fourColour ? c0 <= c1 : c0 > c1) {
        std::swap(c0, c1);
        for (int p = 0; p < 16; ++p) {
            if (idx[p] < 0) continue;
            if (fourColour) {
                // Exchanging the ends of four colours swaps index 0 with 1 and 2 with 3. With
                // three colours only 0 and 1 change places, as the midpoint stays where it is.
                idx[p] ^= 1;
            } else if (idx[p] < 2) {
                idx[p] = 1 - idx[p];
            }
        }
    }
    unsigned bits = 0;
    for (int p = 0; p < 16; ++p) {
        // Outside pixels get index 3, which is transparent black in three-colour mode but an
        // ordinary palette entry in four-colour mode. Two bits per pixel, pixel 0 lowest.
        bits |= unsigned(idx[p] < 0 ? 3 : idx[p]) << (2 * p);
    }
    out[0] = uint8_t(c0), out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1), out[3] = uint8_t(c1 >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace

// Picks the path by the number of colours: no inside pixel, one colour from the table, two colours
// used directly as ends, or more by cluster fits. The last two then compete as several quantised
// candidates. With fourColourOnly no candidate relies on the midpoint of three-colour mode.
void WriteDxtColour(const DxtBlockPixels& px, const float weightsIn[3], bool fourColourOnly, uint8_t out[8]) {
    double w[3];
    // Negative weights count as 0. Such a channel plays no part in the fits, and the divisions by
    // weight below test for it.
    for (int c = 0; c < 3; ++c) w[c] = weightsIn[c] > 0 ? weightsIn[c] : 0.0;

    // Gather.
    int gathered = 0;
    int pixelColour[16];  // gathered number of each pixel, -1 outside
    Vec3 x[16];
    for (int p = 0; p < 16; ++p) {
        pixelColour[p] = -1;
        if (px.inside[p]) {
            pixelColour[p] = gathered;
            x[gathered++] = Make(px.colour[p][0] * w[0], px.colour[p][1] * w[1], px.colour[p][2] * w[2]);
        }
    }
    int pixelIndex[16];
    // Equal zero ends make WriteColourBlock store 0 and 1 with index 3 throughout, a fully
    // transparent DXT1 block.
    if (gathered == 0) {
        for (int p = 0; p < 16; ++p) pixelIndex[p] = -1;
        const int zero[3] = {0, 0, 0};
        WriteColourBlock(zero, zero, false, pixelIndex, out);
        return;
    }

    // Single colour.
    bool single = true;
    int firstPixel = 0;
    while (!px.inside[firstPixel]) ++firstPixel;
    for (int p = 0; p < 16 && single; ++p) {
        if (!px.inside[p]) continue;
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(px.colour[p][c] - px.colour[firstPixel][c]) > 1.0f / 2048.0f) single = false;
        }
    }
    if (single) {
        const SingleTable& table = GetSingleTable();
        double rowError[3] = {0, 0, 0};
        int rowN[3][3], rowQ[3][3];
        // Each row puts the whole block on one palette entry, so the channels can be looked up
        // independently and their errors added.
        for (int row = 0; row < 3; ++row) {
            for (int ch = 0; ch < 3; ++ch) {
                const int kind = ch == 1 ? 1 : 0;
                const double xc = x[0][ch];
                const double target = w[ch] > 0 ? xc * 255.0 / w[ch] : 0.0;
                const int v = int(Clamp(std::floor(target + 0.5), 0, 255));
                // Searches outward from the target for the nearest values the row can reach. Both
                // 0 and 255 are reachable in every row, so at least one direction succeeds, and
                // the clamps below cover colours outside 0..1.
                int up = int(std::ceil(target)), down = int(std::floor(target));
                while (up <= 255 && !table.e[kind][row][std::max(up, 0)].used) ++up;
                while (down >= 0 && !table.e[kind][row][std::min(down, 255)].used) --down;
                if (up < 0) up = 0;
                if (down > 255) down = 255;
                auto err = [&](int value) {
                    const double d = value * w[ch] - xc * 255.0;
                    return d * d;
                };
                int pick;
                if (up > 255) {
                    pick = down;
                } else if (down < 0) {
                    pick = up;
                } else {
                    const double eu = err(up), ed = err(down);
                    // On equal errors an odd rounded target goes up and an even one down: a target
                    // of exactly 4 lies between 0 and 8 in five-bit row 0 and takes 0.
                    pick = eu < ed ? up : ed < eu ? down : (v & 1) ? up : down;
                }
                const SingleEntry& e = table.e[kind][row][pick];
                rowN[row][ch] = e.n, rowQ[row][ch] = e.q;
                rowError[row] += err(pick);
            }
        }
        int bestRow = 0;
        for (int row = 1; row < 3; ++row) {
            // The midpoint exists only in three-colour mode, which the caller has ruled out.
            if (fourColourOnly && row == 1) continue;
            if (rowError[row] < rowError[bestRow]) bestRow = row;
        }
        // Row 0 has equal ends, so index 1 names the same colour as index 0. Rows 1 and 2 use the
        // midpoint and the two-thirds entry.
        const int index = bestRow == 0 ? 1 : bestRow == 1 ? 2 : 3;
        for (int p = 0; p < 16; ++p) pixelIndex[p] = px.inside[p] ? index : -1;
        WriteColourBlock(rowN[bestRow], rowQ[bestRow], bestRow == 2, pixelIndex, out);
        return;
    }

    // Mean, box and distinct colours.
    Vec3 mean = Make(0, 0, 0);
    for (int i = 0; i < gathered; ++i) mean = mean + x[i];
    mean = (1.0 / gathered) * mean;
    Vec3 y[16];
    for (int i = 0; i < gathered; ++i) y[i] = x[i] - mean;
    // The weighted colour range 0..w, moved by the mean like the colours, which gives the limits
    // for the fitted ends.
    const Vec3 lo = Make(-mean[0], -mean[1], -mean[2]);
    const Vec3 hi = Make(w[0] - mean[0], w[1] - mean[1], w[2] - mean[2]);
    ColourSet set;
    int distinctOf[16];
    Vec3 distinctX[16];
    // Exactly equal weighted colours are merged and their shares added: 3 equal pixels out of 12
    // get 0.25. This shortens the split search without changing the sums.
    for (int i = 0; i < gathered; ++i) {
        int d = 0;
        while (d < set.count && !(distinctX[d][0] == x[i][0] && distinctX[d][1] == x[i][1] && distinctX[d][2] == x[i][2]))
            ++d;
        if (d == set.count) {
            distinctX[d] = x[i];
            set.y[d] = y[i];
            set.freq[d] = 0;
            ++set.count;
        }
        set.freq[d] += 1.0 / gathered;
        distinctOf[i] = d;
    }

    Vec3 e0, e1;
    int positions;
    // Two colours are their own ends, so no fit is needed; only their place in the palette remains
    // open.
    if (set.count == 2) {
        e0 = distinctX[0], e1 = distinctX[1];
        positions = 2;
    } else {
        History history;
        history.Add(SortAlong(set, PrincipalDirection(y, gathered), false));
        // The first attempt starts from the ordering along the principal direction.
        const Attempt first = RunAttempt(set, history, 16, false, false, nullptr, lo, hi);
        // The second attempt starts from the two distinct colours farthest apart.
        int fa = 0, fb = 1;
        double far = -1;
        for (int a = 0; a < set.count; ++a) {
            for (int b = a + 1; b < set.count; ++b) {
                const Vec3 d = set.y[b] - set.y[a];
                if (Dot(d, d) > far) far = Dot(d, d), fa = a, fb = b;
            }
        }
        const Vec3 diff = set.y[fb] - set.y[fa];
        const Vec3 dir = (1.0 / std::sqrt(far)) * diff;
        // Both attempts share one history, so the second stops as soon as it meets an ordering the
        // first has already been through.
        const Attempt second = RunAttempt(set, history, 16, false, false, &dir, lo, hi);
        // The second attempt counts only if it made a valid fit, and it wins on equal errors.
        const Attempt& kept =
            (second.fits > 0 && second.result.valid && second.result.error <= first.result.error) ? second : first;
        ClusterResult result = kept.result;
        bool outside = false;
        for (int c = 0; c < 3; ++c) {
            // The free fit knows no limits, so either end may have left the colour range.
            outside |= result.end0[c] < lo[c] || result.end0[c] > hi[c] || result.end1[c] < lo[c] ||
                       result.end1[c] > hi[c];
        }
        if (outside) {
            // A fresh history holding only the final ordering lets the constrained run visit
            // orderings the free fits have already used.
            History fresh;
            fresh.Add(kept.final);
            const Attempt constrained = RunAttempt(set, fresh, 8, true, true, nullptr, lo, hi);
            if (constrained.result.valid) result = constrained.result;
        }
        // Back from mean-removed to plain weighted colours.
        e0 = result.end0 + mean;
        e1 = result.end1 + mean;
        positions = result.positions;
    }

    // Final fit over the candidates.
    QuantSet qs;
    qs.count = set.count;
    for (int i = 0; i < set.count; ++i) {
        qs.freq[i] = set.freq[i];
        for (int c = 0; c < 3; ++c) qs.c255[i][c] = w[c] > 0 ? distinctX[i][c] * 255.0 / w[c] : 0.0;
    }
    struct Candidate {
        Vec3 a, b;
        bool four;
    };
    // Nine is the most that can be entered: the first, two more with three colours and six with
    // four, when positions is 2 and both modes are allowed.
    Candidate cands[9];
    int nc = 0;
    cands[nc++] = {e0, e1, fourColourOnly || positions == 4};
    if (positions == 2) {
        if (!fourColourOnly) {
            // The ends are extended so that a wanted colour falls on an interpolated entry, which
            // may come closer after rounding than an end can. Here the midpoint of 2 e0 - e1 and
            // e1 is e0.
            cands[nc++] = {2.0 * e0 - e1, e1, false};
            cands[nc++] = {e0, 2.0 * e1 - e0, false};
        }
        cands[nc++] = {e0, e1, true};
        // With e0 = 90 and e1 = 120 the far end becomes 180, and the entry at one third, (2 x 90 +
        // 180) / 3, is 120. The following lines place the pair on the other spacings.
        cands[nc++] = {e0, 3.0 * e1 - 2.0 * e0, true};
        cands[nc++] = {3.0 * e0 - 2.0 * e1, e1, true};
        cands[nc++] = {2.0 * e0 - e1, 2.0 * e1 - e0, true};
        cands[nc++] = {1.5 * e0 - 0.5 * e1, e1, true};
        cands[nc++] = {e0, 1.5 * e1 - 0.5 * e0, true};
    } else if (positions == 3) {
        // Fits three evenly spaced colours into four entries by extending one end. With e0 = 60
        // and e1 = 120 the first end is 30, and the entries 60, 90 and 120 are the three wanted.
        cands[nc++] = {1.5 * e0 - 0.5 * e1, e1, true};
        cands[nc++] = {e0, 1.5 * e1 - 0.5 * e0, true};
    }
    Quantised best{};
    for (int c = 0; c < nc; ++c) {
        const double a[3] = {cands[c].a[0], cands[c].a[1], cands[c].a[2]};
        const double b[3] = {cands[c].b[0], cands[c].b[1], cands[c].b[2]};
        const Quantised q = Quantise(qs, a, b, cands[c].four, w);
        // On equal errors the earlier candidate stays, so the ends as fitted are preferred to
        // extended ones.
        if (c == 0 || q.error < best.error) best = q;
    }
    for (int p = 0; p < 16; ++p) {
        // Goes from the pixel to its gathered number, from there to its distinct colour and to
        // that colour's index; pixels outside stay at -1.
        pixelIndex[p] = pixelColour[p] < 0 ? -1 : best.indices[distinctOf[pixelColour[p]]];
    }
    WriteColourBlock(best.c0, best.c1, best.fourColour, pixelIndex, out);
}
