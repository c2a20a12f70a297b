// The material system's light-to-screen table: 4096 entries mapping a linear light value i / 1024 (0 to 4) to a
// screen value between 0 and 1, for the display gamma and the overbright factor. Built when the configuration
// changes; read by the lightmaps and the standard textures. Rendering thread only.
#pragma once

constexpr int kLinearToScreenEntries = 4096;

// Builds the table: entry i = min(pow(i / 1024, 1 / gamma) x scale, 1), with gamma 1 when linear is set and scale
// 0.5 for an effective overbright of 2, 0.25 for 4, else 1. The effective overbright is overbright when the hardware
// configuration exists (it always supports overbright), else 1; it is written into the configuration's overbright.
// textureGamma and allowLowGamma do not change the table.
void BuildGammaRamps(float gamma, float textureGamma, float overbright, bool allowLowGamma, bool linear);

// The table (kLinearToScreenEntries floats, MaterialSystemGlobals::linearToScreenTable; zeros until the first build).
const float* GetLinearToScreenTable();
