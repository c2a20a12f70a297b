// A library with its own copy of the math library; it exports only these probes.
#include "mathlib/mathlib.h"
#include "mathlib/processor.h"
#include "platform/export.h"

#define TWIN_CAT2(a, b) a##b
#define TWIN_CAT(a, b) TWIN_CAT2(a, b)
#define TWIN_FN(name) TWIN_CAT(TWIN_PREFIX, name)

extern "C" {

// The renderer's set-up: every instruction set allowed.
PLAT_EXPORT void TWIN_FN(_Init)() {
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);
}
PLAT_EXPORT float TWIN_FN(_CosOfZero)() {
    return MathFunctionTable::Cos(0.0f);
}
PLAT_EXPORT bool TWIN_FN(_Initialized)() {
    return MathLibraryInitialized;
}
PLAT_EXPORT bool TWIN_FN(_SSEEnabled)() {
    return IsSSEEnabled();
}
PLAT_EXPORT float TWIN_FN(_SineTable64)() {
    return SineTable[64];
}
PLAT_EXPORT const ProcessorInfo* TWIN_FN(_Record)() {
    return GetProcessorInfo();
}
}
