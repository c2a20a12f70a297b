// The process's GL context on EGL's surfaceless platform.
#include "gl/gl_context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

namespace d3d9layer {

namespace {

// Builds one EGL display and OpenGL context on the first call and keeps them, with the outcome and
// any error text, in g_Context. MakeGLContextCurrent is the way in: it runs Create once, and
// Create goes through platform, display, API, context and fixed GL state, stopping at the first
// step that fails.
struct CContext {
    bool tried = false;
    bool ok = false;
    std::string error;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

CContext g_Context;

// Reads eglGetError here, so it must run before any other EGL call replaces the code of the step
// that failed.
bool Fail(const char* what) {
    g_Context.error = std::string(what) + " (EGL error " + std::to_string(eglGetError()) + ")";
    return false;
}

bool Create() {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless")) {
        return Fail("EGL has no surfaceless platform");
    }
    g_Context.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (g_Context.display == EGL_NO_DISPLAY || !eglInitialize(g_Context.display, &major, &minor)) {
        return Fail("cannot initialise the surfaceless EGL display");
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        return Fail("EGL offers no OpenGL");
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    // No config is named because the context is never bound to an EGL surface.
    g_Context.context = eglCreateContext(g_Context.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (g_Context.context == EGL_NO_CONTEXT) {
        return Fail("cannot make an OpenGL 4.5 compatibility context");
    }
    if (!eglMakeCurrent(g_Context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_Context.context)) {
        return Fail("cannot make the context current");
    }
    // D3D9's conventions: depth in [0, 1]; the y flip and half-pixel shift are done by every vertex program.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // GL takes flat-shaded values from the last vertex by default, D3D9 from the first.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // Rows are packed without padding; at GL's default of 4, a 9-byte row of three RGB pixels
    // would be read as 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    return true;
}

}  // namespace

bool MakeGLContextCurrent(std::string* error) {
    if (!g_Context.tried) {
        // Set before Create runs, so a failed attempt is not repeated.
        g_Context.tried = true;
        g_Context.ok = Create();
    } else if (g_Context.ok) {
        // Binds again in case another context has become current on this thread since.
        eglMakeCurrent(g_Context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_Context.context);
    }
    if (!g_Context.ok && error) {
        *error = g_Context.error;
    }
    return g_Context.ok;
}

}  // namespace d3d9layer
