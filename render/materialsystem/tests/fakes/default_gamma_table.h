// The display gamma table of the default configuration (display gamma 2.2, overbright 2: a scale of 0.5), written
// into the material system's globals as the gamma-ramp build would, for tests that convert lightmap samples.
#pragma once

#include <algorithm>
#include <cmath>

#include "matsys_globals.h"

inline void FillDefaultGammaTable() {
    float* table = MatSysGlobals().linearToScreenTable;
    for (int i = 0; i < 4096; ++i) {
        table[i] = std::min(std::pow(i / 1024.0f, 1.0f / 2.2f) * 0.5f, 1.0f);
    }
}
