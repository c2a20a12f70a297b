// The layer's window objects: a client size and the image that Present writes.
#pragma once

#include "d3d9layer/d3d9layer_control.h"

struct LayerWindow {
    d3d9layer::WindowImage image;
};
