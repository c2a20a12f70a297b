// SubBodyGroup_t: one body-group layer of an animating entity. The model render draws the model once per entry with
// that body group's sub-model and that skin; with scrollOn not 0 the speeds are added to the offsets on each draw
// (wrapped into [0, 1]).
#pragma once

#include "models/mirrolan_api.h"

struct MIRROLAN_API SubBodyGroup_t {
    int subModel = 0;
    int bodyGroup = 0;
    int skin = 0;
    float scrollOn = 0.0f;
    float uOffset = 0.0f;
    float vOffset = 0.0f;
    float uSpeed = 0.0f;
    float vSpeed = 0.0f;
};
