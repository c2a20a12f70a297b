// The alpha halves of DXT3 and DXT5 blocks.
#include <cmath>
#include <utility>

#include "dxt_fit.h"

namespace {

float Clamp01(float v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// The result of the one-dimensional fit of some values with levels positions between two end values.
struct AlphaFit {
    // Code 0 stands for end0 and code 1 for end1. The order the block needs is only set up by
    // WriteDxt5Alpha.
    int end0, end1;  // 0..255
    int codes[16];   // palette index per value, in the order of the values
    double error;    // sum of squared differences on the 0..255 scale
};

// Refits the end values a and b of the line a + (b - a) x t_i (t_i = position / (levels - 1)) to the values in
// the least-squares sense, within 0..1: a unconstrained, then b for that a, then a for that b. Returns the squared
// error of the result.
double RefitEnds(const float* v, const int* pos, int n, int levels, float& a, float& b) {
    // Sums of the normal equations: a value at position t weighs a by u = 1 - t and b by t.
    double s00 = 0, s01 = 0, s11 = 0, r0 = 0, r1 = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(pos[i]) / (levels - 1), u = 1 - t;
        s00 += u * u, s01 += u * t, s11 += t * t, r0 += u * v[i], r1 += t * v[i];
    }
    const double det = s00 * s11 - s01 * s01;
    double na = a, nb = b;
    // The determinant vanishes when the values share one position. Then a keeps the value passed
    // in, and the guards below leave out an end that no value depends on.
    if (det > 1e-12) {
        na = (r0 * s11 - r1 * s01) / det;
    }
    na = Clamp01(float(na));
    if (s11 > 0) {
        nb = Clamp01(float((r1 - s01 * na) / s11));
    }
    if (s00 > 0) {
        na = Clamp01(float((r0 - s01 * nb) / s00));
    }
    a = float(na), b = float(nb);
    double err = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(pos[i]) / (levels - 1);
        const double d = a + (b - a) * t - v[i];
        err += d * d;
    }
    return err;
}

// Gives each value its nearest position by counting the midpoints at or below it, so a tie goes
// up. With 6 levels from 0 to 1 the midpoints are 0.1, 0.3, 0.5, 0.7 and 0.9, and 0.5 gets
// position 3.
void AssignPositions(const float* v, int n, int levels, float a, float b, int* pos) {
    for (int i = 0; i < n; ++i) {
        int p = 0;
        for (int k = 0; k < levels - 1; ++k) {
            if (a + (b - a) * (k + 0.5f) / (levels - 1) <= v[i]) {
                ++p;
            }
        }
        pos[i] = p;
    }
}

int OccupiedCount(const int* counts, int levels) {
    int occupied = 0;
    for (int k = 0; k < levels; ++k) {
        occupied += counts[k] > 0;
    }
    return occupied;
}

// Alternates between assigning positions for the current ends and refitting the ends for those
// positions. Once the positions settle, it tries moving single values, and at last picks codes
// against the rounded palette. The values must lie in 0..1, at most 16 of them.
AlphaFit FitAlpha(const float* v, int n, int levels) {
    AlphaFit fit{};
    // With no values the error is 0, so a candidate whose values are all covered by the fixed
    // codes cannot be beaten.
    if (n == 0) {
        fit.end0 = 0, fit.end1 = 0, fit.error = 0;
        return fit;
    }
    float a = v[0], b = v[0];
    for (int i = 1; i < n; ++i) {
        a = std::fmin(a, v[i]), b = std::fmax(b, v[i]);
    }
    int pos[16] = {};
    // The counter bounds the loop at 65 rounds, because a single move can be undone by the next
    // assignment.
    for (int counter = 64; counter >= 0; --counter) {
        int next[16];
        AssignPositions(v, n, levels, a, b, next);
        bool changed = false;
        int counts[8] = {};
        for (int i = 0; i < n; ++i) {
            changed |= next[i] != pos[i];
            pos[i] = next[i];
            ++counts[pos[i]];
        }
        const int occupied = OccupiedCount(counts, levels);
        // One occupied position cannot determine two ends, so the current ends stay. Equal values
        // end here with a == b.
        if (occupied <= 1) {
            break;
        }
        double current = RefitEnds(v, pos, n, levels, a, b);
        if (counter == 0) {
            break;
        }
        // Single moves are only tried from positions that the last assignment confirmed.
        if (changed) {
            continue;
        }
        // Single moves: the largest value of a position one up, then the smallest value of a position one down.
        bool moved = false;
        for (int pass = 0; pass < 2 && !moved; ++pass) {
            const int first = pass == 0 ? 0 : 1;
            const int last = pass == 0 ? levels - 2 : levels - 1;
            for (int k = first; k <= last && !moved; ++k) {
                // An empty position has nothing to move, and moving a lone value while two
                // positions are occupied could leave just one, which RefitEnds cannot solve.
                if (counts[k] == 0 || (counts[k] == 1 && occupied <= 2)) {
                    continue;
                }
                int pick = -1;
                for (int i = 0; i < n; ++i) {
                    if (pos[i] == k && (pick < 0 || (pass == 0 ? v[i] > v[pick] : v[i] < v[pick]))) {
                        pick = i;
                    }
                }
                int trial[16];
                for (int i = 0; i < n; ++i) trial[i] = pos[i];
                trial[pick] += pass == 0 ? 1 : -1;
                float ta = a, tb = b;
                const double err = RefitEnds(v, trial, n, levels, ta, tb);
                // Only a strict gain is taken, together with the ends refitted for it; the next
                // round assigns positions from those ends.
                if (err < current) {
                    a = ta, b = tb, current = err;
                    for (int i = 0; i < n; ++i) pos[i] = trial[i];
                    moved = true;
                }
            }
        }
        if (!moved) {
            break;
        }
    }
    auto toByte = [](float x) {
        const long r = std::lround(255.0f * x);
        return int(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    fit.end0 = toByte(a), fit.end1 = toByte(b);
    int palette[8];
    palette[0] = fit.end0, palette[1] = fit.end1;
    for (int i = 2; i < levels; ++i) {
        // Integer rounding of the steps between the ends. With 8 levels and ends 255 and 0, entry
        // 2 is (6 x 255 + 3) / 7 = 219; with 6 levels and ends 0 and 255 it is (255 + 2) / 5 = 51.
        palette[i] = ((levels - i) * fit.end0 + (i - 1) * fit.end1 + (levels - 2) / 2) / (levels - 1);
    }
    fit.error = 0;
    // The fitted positions are dropped here: rounding the ends can shift the nearest entry, so
    // codes and error come from the bytes a decoder will see. The lower code wins a tie.
    for (int i = 0; i < n; ++i) {
        const float target = 255.0f * v[i];
        int best = 0;
        float bestDist = std::fabs(palette[0] - target);
        for (int k = 1; k < levels; ++k) {
            const float d = std::fabs(palette[k] - target);
            if (d < bestDist) best = k, bestDist = d;
        }
        fit.codes[i] = best;
        fit.error += double(bestDist) * bestDist;
    }
    return fit;
}

}  // namespace

// Stores four bits per pixel, a row in two bytes with the low byte first and column 0 in the
// lowest bits. Pixels outside get 0.
void WriteDxt3Alpha(const DxtBlockPixels& px, uint8_t out[8]) {
    for (int row = 0; row < 4; ++row) {
        unsigned word = 0;
        for (int col = 0; col < 4; ++col) {
            const int p = row * 4 + col;
            if (px.inside[p]) {
                // Rounds to the nearest of 16 steps: 0.5 gives floor(7.5 + 0.5) = 8. Alpha must be
                // within 0..1, or its bits would run into the neighbouring pixels.
                word |= unsigned(std::floor(px.alpha[p] * 15.0f + 0.5f)) << (4 * col);
            }
        }
        out[2 * row] = uint8_t(word);
        out[2 * row + 1] = uint8_t(word >> 8);
    }
}

// Fits the inside alphas in up to five ways, keeps the one with the smallest error, then puts the
// two ends in the order that tells the decoder the mode.
void WriteDxt5Alpha(const DxtBlockPixels& px, uint8_t out[8]) {
    float all[16];
    int index[16];  // value number of each inside pixel
    int n = 0;
    bool anyZero = false, anyOne = false;
    for (int p = 0; p < 16; ++p) {
        if (px.inside[p]) {
            index[p] = n;
            all[n++] = px.alpha[p];
            anyZero |= px.alpha[p] == 0.0f;
            anyOne |= px.alpha[p] == 1.0f;
        }
    }
    // These defaults serve a block with no inside pixel: ends 0 and 1 with code 0 throughout,
    // which decodes to alpha 0.
    int end0 = 0, end1 = 1;
    bool eightLevel = false;
    int codes[16] = {};  // per inside value
    if (n > 0) {
        // Candidates A to E: which values take part (leave out zeros / ones) and in which mode.
        struct Candidate {
            bool enabled, dropZero, dropOne;
            int levels;
        };
        // The six-level mode has fixed codes for 0 and 255. Leaving exact zeros or ones to them
        // lets the ends close in on the remaining values.
        const Candidate candidates[5] = {{true, false, false, 8},
                                         {true, false, false, 6},
                                         {anyZero, true, false, 6},
                                         {anyOne, false, true, 6},
                                         {anyZero || anyOne, true, true, 6}};
        double bestError = 0;
        int best = -1;
        AlphaFit bestFit{};
        int bestCodes[16] = {};
        for (int c = 0; c < 5; ++c) {
            const Candidate& cand = candidates[c];
            if (!cand.enabled) {
                continue;
            }
            float values[16];
            int taken[16];  // value number -> position in values, or -6 / -7 for the fixed codes
            int m = 0;
            for (int i = 0; i < n; ++i) {
                if (cand.dropZero && all[i] == 0.0f) {
                    taken[i] = -6;
                } else if (cand.dropOne && all[i] == 1.0f) {
                    taken[i] = -7;
                } else {
                    taken[i] = m;
                    values[m++] = all[i];
                }
            }
            const AlphaFit fit = FitAlpha(values, m, cand.levels);
            // On equal errors the earlier candidate stays, so the eight-level fit is preferred.
            if (best < 0 || fit.error < bestError) {
                best = c, bestError = fit.error, bestFit = fit;
                for (int i = 0; i < n; ++i) {
                    // A negative mark turns into its fixed code: -6 becomes 6 (alpha 0) and -7
                    // becomes 7 (alpha 255).
                    bestCodes[i] = taken[i] >= 0 ? fit.codes[taken[i]] : -taken[i];
                }
            }
        }
        eightLevel = candidates[best].levels == 8;
        end0 = bestFit.end0, end1 = bestFit.end1;
        for (int i = 0; i < n; ++i) codes[i] = bestCodes[i];
        // Equal ends cannot express the eight-level mode, so the block becomes six-level with ends
        // one apart and the fitted values on code 0. For 255 the neighbour is 254, and the swap
        // below then turns code 0 into 1.
        if (end0 == end1) {
            end1 = end0 == 255 ? 254 : end0 + 1;
            eightLevel = false;
            for (int i = 0; i < n; ++i) {
                // Codes 6 and 7 are kept only if a six-level candidate won; in an eight-level fit
                // they are ordinary steps between the ends.
                if (codes[i] < 6 || candidates[best].levels == 8) codes[i] = 0;
            }
        }
        // A decoder reads eight levels when the first end is larger and six otherwise. Swapping
        // the ends mirrors the codes: for eight levels ends 10 and 200 become 200 and 10, and code
        // 2 becomes 7. For six levels 2..5 are mirrored while 6 and 7 keep their fixed meaning.
        if (eightLevel ? end0 <= end1 : end0 > end1) {
            std::swap(end0, end1);
            for (int i = 0; i < n; ++i) {
                int& c = codes[i];
                if (c < 2) {
                    c = 1 - c;
                } else if (eightLevel) {
                    c = 9 - c;
                } else if (c <= 5) {
                    c = 7 - c;
                }
            }
        }
    }
    out[0] = uint8_t(end0);
    out[1] = uint8_t(end1);
    // Three bits per pixel, pixel 0 lowest, 48 bits in all, written low byte first. Outside pixels
    // keep code 0.
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) {
        if (px.inside[p]) {
            bits |= uint64_t(codes[index[p]]) << (3 * p);
        }
    }
    for (int i = 0; i < 6; ++i) {
        out[2 + i] = uint8_t(bits >> (8 * i));
    }
}
