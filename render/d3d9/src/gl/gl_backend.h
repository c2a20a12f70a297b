// The OpenGL drawing backend of the layer.
#pragma once

#include <string>

#include "core/device.h"

namespace d3d9layer {

// Attaches a GL backend to the device; false with a message when no GL context can be made.
bool AttachGLBackend(CDevice& device, std::string* error);

}  // namespace d3d9layer
