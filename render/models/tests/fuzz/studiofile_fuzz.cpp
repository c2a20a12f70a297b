// libFuzzer target: one input is a model file and a mesh file (see ExerciseStudioFiles).
#include <cstddef>
#include <cstdint>

#include "fakes/studio_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    studiotest::ExerciseStudioFiles(data, size);
    return 0;
}
