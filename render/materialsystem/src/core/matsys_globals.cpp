/*
 * Keeps one MaterialSystemGlobals, built on first use, which the functions below read afresh on
 * each call.
 */
#include "matsys_globals.h"

#include "shaderapi/ishaderapi.h"

MaterialSystemGlobals& MatSysGlobals() {
    static MaterialSystemGlobals globals;
    return globals;
}

void FlushIfBound(IMaterial* material) {
    MaterialSystemGlobals& g = MatSysGlobals();
    // Variables without an owner pass null, and nothing is flushed until a shader API is stored.
    if (material && material == g.currentMaterial && g.shaderAPI) {
        g.shaderAPI->FlushBufferedPrimitives();
    }
}

IHardwareConfig* GetShaderHardwareConfig() {
    return MatSysGlobals().hardwareConfig;
}

IShaderPassHelper* GetShaderPassHelper() {
    return MatSysGlobals().passHelper;
}
