// The OpenGL 4.5 compatibility context the drawing backend draws with: one per process, made on EGL's surfaceless
// platform (no display, no GPU needed: Mesa's llvmpipe), drawing only into framebuffer objects.
#pragma once

#include <string>

namespace d3d9layer {

// Makes the context current on first use. False with a message when EGL or the context cannot be made (the message
// is kept and returned again on later calls). Not thread-safe: the layer's one thread.
bool MakeGLContextCurrent(std::string* error);

}  // namespace d3d9layer
