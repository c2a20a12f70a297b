// libFuzzer target: one input is read as a vesk ladder text and as a raw mesh text (rasterised into rows).
#include <cstddef>
#include <cstdint>

#include "fakes/vesk_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExerciseVeskReaders(data, size);
    return 0;
}
