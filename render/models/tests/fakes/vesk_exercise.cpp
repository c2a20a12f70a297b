/*
 * Drives both readers over the same bytes and adds fields of what they accept into a volatile
 * float, so that the reads cannot be optimised away. One header serves both passes.
 */
#include "vesk_exercise.h"

#include "veskread.h"

int ExerciseVeskReaders(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    int accepted = 0;
    volatile float sink = 0.0f;
    s_veskmodelheader h{};
    if (VeskReadLadder(text, unsigned(size), h)) {
        ++accepted;
        for (int i = 0; i < h.nTriangleCount; ++i) {
            for (const VeskVertex* v : h.pTriangles[i].pVertex) sink = sink + v->fX + v->fU;
        }
        for (int r = 0; r < h.nRowCount; ++r) {
            for (int k = 0; k < h.pRows[r].nSpans; ++k) {
                const VeskSpan& s = h.pRows[r].pSpans[k];
                sink = sink + h.pTriangles[s.nTriangle].pVertex[0]->fY + float(h.pTriangleStamps[s.nTriangle]);
            }
        }
    }
    // Runs after a refusal too, and has to come before the assembly further down fills h again.
    VeskFreeMesh(h);
    VeskBuild raw;
    if (VeskParseRaw(text, unsigned(size), raw)) {
        ++accepted;
        VeskRasterise(raw, raw.maxY - raw.minY, raw.minY);
        VeskFinishRows(raw);
        VeskAssemble(raw, h);
        VeskFreeMesh(h);
    }
    return accepted;
}
