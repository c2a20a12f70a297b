// The Windows rectangle record: left and top inclusive, right and bottom exclusive, 32-bit signed. Plain data.
#pragma once

#include <cstdint>

struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
using RECT = tagRECT;
