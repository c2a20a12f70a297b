// Feeds one input through the model and mesh file validators and, when they accept it, reads everything the library
// reads in place: shared by the fuzz target and the bounded random-input test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace studiotest {

// The input is a 4-byte little-endian model length, the model file, then the mesh file. Returns a value computed from
// what was read (so nothing is optimised away); returns 0 when the model is refused.
uint64_t ExerciseStudioFiles(const uint8_t* data, size_t size);

// Packs a model and a mesh file into one input of ExerciseStudioFiles.
std::vector<uint8_t> PackStudioInput(const std::vector<uint8_t>& model, const std::vector<uint8_t>& mesh);

}  // namespace studiotest
