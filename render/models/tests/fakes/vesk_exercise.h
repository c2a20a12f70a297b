// Runs the vesk text readers on one input, as a ladder text and as a raw mesh text (with its rows), and touches
// everything a reader accepted. The fuzz target and the random-input test share it.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns how many of the two readers accepted the input.
int ExerciseVeskReaders(const uint8_t* data, size_t size);
