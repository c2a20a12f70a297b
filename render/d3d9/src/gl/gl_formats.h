// How each surface format lives in OpenGL: internal format, upload format and type, and the swizzle that gives
// D3D9's defaults for missing channels (X and absent alpha read 1, L replicates, A8 reads (0, 0, 0, a)).
#pragma once

#include <epoxy/gl.h>

#include "d3d9layer/d3d9types.h"

namespace d3d9layer {

struct GLFormat {
    D3DFORMAT format;
    GLenum internalFormat;
    GLenum srgbInternalFormat;  // 0: no sRGB form
    GLenum uploadFormat;        // for compressed formats: unused
    GLenum uploadType;
    GLint swizzle[4];  // GL_RED.. / GL_ZERO / GL_ONE
    bool compressed;
    bool depth;
};

// nullptr for a format the backend cannot hold (P8).
const GLFormat* FindGLFormat(D3DFORMAT format);

}  // namespace d3d9layer
