/*
 * Fills and hands out the brightness table held in the shared globals; a rebuild overwrites it in
 * place, so a pointer fetched earlier sees the new values.
 */
#include "texture_gamma.h"

#include <cmath>

#include "matsys_globals.h"

static_assert(sizeof(MaterialSystemGlobals::linearToScreenTable) == kLinearToScreenEntries * sizeof(float));

void BuildGammaRamps(float gamma, float /*textureGamma*/, float overbright, bool /*allowLowGamma*/, bool linear) {
    if (linear) {
        gamma = 1.0f;
    }
    MaterialSystemGlobals& g = MatSysGlobals();
    const float effective = g.hardwareConfig ? overbright : 1.0f;
    g.config.overbright = effective;
    const float scale = effective == 2.0f ? 0.5f : effective == 4.0f ? 0.25f : 1.0f;
    for (int i = 0; i < kLinearToScreenEntries; ++i) {
        const float value = std::pow(static_cast<float>(i) / 1024.0f, 1.0f / gamma) * scale;
        // At gamma 2 and scale 0.5, entry 1024 becomes 0.5 and entry 4095 just under 1.
        g.linearToScreenTable[i] = value < 1.0f ? value : 1.0f;
    }
}

const float* GetLinearToScreenTable() {
    return MatSysGlobals().linearToScreenTable;
}
