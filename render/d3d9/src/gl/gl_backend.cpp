// The drawing backend on OpenGL 4.5 (compatibility profile): GL objects for the core's surfaces, textures and
// buffers, synchronised with their system memory in both directions, and draws from the core's state.
//
// D3D9's screen conventions hold through one mapping: every vertex program negates clip-space y and adds the
// half-pixel shift, and the context uses glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE). Then framebuffer row 0 is
// D3D's row 0, so uploads, read-backs, viewports and scissors take D3D's rows as they are, and the top-left fill rule
// comes out as D3D's.
#include "gl/gl_backend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "core/backend.h"
#include "gl/ff_program.h"
#include "gl/gl_context.h"
#include "gl/gl_formats.h"

namespace d3d9layer {

namespace {

// A GL texture for a layer texture (all its levels and faces) or for a standalone colour surface.
struct CGLImage {
    // Zero means the image has not been made yet; Image tests this to decide whether to create it.
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    // Null when FindGLFormat knows no match. The texture then gets a name but no storage, and
    // Upload skips it.
    const GLFormat* format = nullptr;
    // Set when the storage uses the sRGB internal format. Whether values are converted is then
    // chosen per sampler and by GL_FRAMEBUFFER_SRGB.
    bool srgb = false;
    // Texels held in the surface's own byte order: a B,G,R,A texel uploaded as R,G,B,A, which the driver copies
    // without a per-texel swizzle, and red and blue exchanged again by the sampling swizzle. Only for images that are
    // sampled and never drawn into, since a draw would write red where the surface keeps blue.
    bool memoryOrder = false;
    // A multisampled render target draws into a multisampled renderbuffer; the texture above is its resolved image.
    GLsizei samples = 0;
    // The renderbuffer draws go into, and one framebuffer each for it and for the texture, used as
    // the two ends of a blit. They stay 0 for images without multisampling.
    GLuint multisample = 0;
    GLuint multisampleFbo = 0;
    GLuint resolveFbo = 0;
};

// The GL sample count of a surface: 0 for none.
GLsizei SamplesOf(const CSurface& surface) {
    const DWORD type = surface.Desc().MultiSampleType;
    // The types from 2 upward equal their sample count; the lower ones, none and non-maskable, are
    // treated as single-sampled.
    if (type < D3DMULTISAMPLE_2_SAMPLES) {
        return 0;
    }
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    // Capped by the driver: a request for 16 where GL_MAX_SAMPLES is 8 gives 8. Colour and depth
    // surfaces both go through here, so equal requests get equal counts.
    return GLsizei(std::min<GLint>(GLint(type), most));
}

// Which side of a surface is newer.
struct CSync {
    bool memoryNewer = false;  // uploaded before GL uses it
    bool glNewer = false;      // read back before the memory is read
};

// A factor not listed becomes GL_ONE.
GLenum BlendFactor(DWORD b) {
    switch (b) {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_ONE:
            return GL_ONE;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA:
            return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR:
            return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR:
            return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT:
            return GL_SRC_ALPHA_SATURATE;
        default:
            return GL_ONE;
    }
}

// An operation not listed, like D3DBLENDOP_ADD itself, becomes GL_FUNC_ADD.
GLenum BlendEquation(DWORD op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT:
            return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT:
            return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN:
            return GL_MIN;
        case D3DBLENDOP_MAX:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

// Indexed directly by D3DCMPFUNC, whose values run from NEVER = 1 to ALWAYS = 8. The unused entry
// 0 and values above 8 give GL_ALWAYS.
GLenum CompareFunction(DWORD f) {
    static const GLenum functions[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                       GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f <= D3DCMP_ALWAYS ? functions[f] : GL_ALWAYS;
}

GLenum Primitive(D3DPRIMITIVETYPE type) {
    switch (type) {
        case D3DPT_POINTLIST:
            return GL_POINTS;
        case D3DPT_LINELIST:
            return GL_LINES;
        case D3DPT_LINESTRIP:
            return GL_LINE_STRIP;
        case D3DPT_TRIANGLESTRIP:
            return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN:
            return GL_TRIANGLE_FAN;
        default:
            return GL_TRIANGLES;
    }
}

// Splits a D3DCOLOR, laid out as A, R, G, B from the top byte, into r, g, b, a in 0 to 1:
// 0x80FF0000 gives 1, 0, 0 and about 0.502.
void UnpackColor(D3DCOLOR c, float out[4]) {
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

// Float render states are stored as the bits of a float in a DWORD. Copying the bytes recovers the
// value, where a cast would convert the integer.
float AsFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Index into both g_UniformNames and the location arrays. An entry added here needs its name at
// the same position in the table, or values go to the wrong uniform.
enum Uniform : int {
    U_pc,
    U_uAlphaRef,
    U_uAmbient,
    U_uClip,
    U_uClipMask,
    U_uFog,
    U_uFogColor,
    U_uLightAmbient,
    U_uLightAtt,
    U_uLightDiffuse,
    U_uLightDir,
    U_uLightPos,
    U_uLightSpecular,
    U_uLightSpot,
    U_uMatAmbient,
    U_uMatDiffuse,
    U_uMatEmissive,
    U_uMatPower,
    U_uMatSpecular,
    U_uPixel,
    U_uPointSize,
    U_uProj,
    U_uTFactor,
    U_uTexMat,
    U_uView,
    U_uWorld,
    U_vc,
    kUniformCount
};
// Same order as the enum above. The array size is fixed by kUniformCount, so a forgotten name
// would leave a null pointer at the end and not a compile error.
const char* const g_UniformNames[kUniformCount] = {"pc",
                                                   "uAlphaRef",
                                                   "uAmbient",
                                                   "uClip",
                                                   "uClipMask",
                                                   "uFog",
                                                   "uFogColor",
                                                   "uLightAmbient",
                                                   "uLightAtt",
                                                   "uLightDiffuse",
                                                   "uLightDir",
                                                   "uLightPos",
                                                   "uLightSpecular",
                                                   "uLightSpot",
                                                   "uMatAmbient",
                                                   "uMatDiffuse",
                                                   "uMatEmissive",
                                                   "uMatPower",
                                                   "uMatSpecular",
                                                   "uPixel",
                                                   "uPointSize",
                                                   "uProj",
                                                   "uTFactor",
                                                   "uTexMat",
                                                   "uView",
                                                   "uWorld",
                                                   "vc"};

// Mirrors the core's objects in GL on demand. SurfaceChanged and BufferChanged only mark memory as
// newer, and the next draw or clear that uses the object uploads it. Draw and Clear mark the
// render target as newer in GL, and ReadBack copies it back when asked. The maps are keyed by
// object address, so ObjectDestroyed must run before an object goes away, or a later object at the
// same address would inherit its GL state.
class CGLBackend final : public IDeviceBackend {
public:
    ~CGLBackend() override {
        // The names below belong to the layer's context, so it must be current before any of them
        // is deleted.
        MakeGLContextCurrent(nullptr);
        // Reset by hand, inside the destructor body, so that the cache deletes its programs while
        // the context is known to be current.
        m_Programs.reset();
        for (auto& [surface, fbo] : m_Framebuffers) {
            glDeleteFramebuffers(1, &fbo);
        }
        for (auto& [object, image] : m_Images) {
            DeleteImage(image);
        }
        for (auto& [surface, rb] : m_Depth) {
            glDeleteRenderbuffers(1, &rb);
        }
        for (auto& [object, buffer] : m_Buffers) {
            glDeleteBuffers(1, &buffer);
        }
        glDeleteSamplers(16, m_Samplers);
        glDeleteVertexArrays(1, &m_VertexArray);
    }

    // The context comes first, since Probe already queries GL. Only a backend that passed Probe
    // creates its vertex array, samplers and program cache, so the other methods require a
    // successful Init.
    bool Init(const CapabilityProfile& profile, std::string* error) {
        if (!MakeGLContextCurrent(error) || !Probe(profile, error)) {
            return false;
        }
        glGenVertexArrays(1, &m_VertexArray);
        glGenSamplers(16, m_Samplers);
        m_Programs = std::make_unique<CProgramCache>();
        return true;
    }

    size_t ProgramCompiles() const override { return m_Programs->Compiles(); }

    // A profile never offers what this GL cannot draw: the extensions its formats and caps rely on must be there.
    static bool Probe(const CapabilityProfile& profile, std::string* error) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        // Compares whole names one by one, so an extension whose name merely begins with the
        // wanted one does not match.
        auto has = [&](const char* name) {
            for (GLint i = 0; i < count; ++i) {
                if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))), name) == 0) {
                    return true;
                }
            }
            return false;
        };
        auto offers = [&](D3DFORMAT f) {
            return std::find(profile.textureFormats.begin(), profile.textureFormats.end(), f) !=
                   profile.textureFormats.end();
        };
        // Holds the first extension found lacking; the chain stops there, so the error text names
        // one even when several are absent.
        const char* missing = nullptr;
        if ((offers(D3DFMT_DXT1) || offers(D3DFMT_DXT3) || offers(D3DFMT_DXT5)) &&
            !has("GL_EXT_texture_compression_s3tc")) {
            missing = "GL_EXT_texture_compression_s3tc";
        } else if (!profile.srgbReadFormats.empty() && !has("GL_EXT_texture_sRGB_decode")) {
            // Each extension is required only if the profile advertises what needs it, so a
            // profile without sRGB read formats passes on a driver without the decode extension.
            missing = "GL_EXT_texture_sRGB_decode";
        } else if (profile.caps.MaxAnisotropy > 1 && !has("GL_ARB_texture_filter_anisotropic") &&
                   !has("GL_EXT_texture_filter_anisotropic")) {
            missing = "texture_filter_anisotropic";
        }
        if (missing && error) {
            *error = std::string("the GL lacks ") + missing + ", which the capability profile relies on";
        }
        return missing == nullptr;
    }

    // ---- IDeviceBackend.

    void Clear(CDevice& device, DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
               DWORD stencil) override {
        const CDeviceState& s = device.State();
        // Binds the target and uploads pending memory first, so areas outside the cleared
        // rectangles keep the right contents.
        BindTarget(s);
        float rgba[4];
        UnpackColor(color, rgba);
        glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        glClearDepth(z);
        glClearStencil(GLint(stencil));
        // glClear obeys the write masks, which an earlier draw may have left closed.
        // ApplyRenderStates sets the colour and depth masks again for the next draw.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFF);
        // With sRGB writes on, the clear colour would be converted and the stored bytes would
        // differ from the given colour.
        glDisable(GL_FRAMEBUFFER_SRGB);
        // The scissor box confines glClear to one rectangle at a time. It is switched off again
        // below because draws do not set it.
        glEnable(GL_SCISSOR_TEST);
        GLbitfield mask = 0;
        mask |= (flags & D3DCLEAR_TARGET) && s.renderTargetSurface ? GL_COLOR_BUFFER_BIT : 0;
        mask |= (flags & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0;
        mask |= (flags & D3DCLEAR_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0;
        for (DWORD i = 0; i < count; ++i) {
            glScissor(rects[i].left, rects[i].top, rects[i].right - rects[i].left, rects[i].bottom - rects[i].top);
            glClear(mask);
        }
        glDisable(GL_SCISSOR_TEST);
        if (mask & GL_COLOR_BUFFER_BIT) {
            // Only colour is tracked; ReadBack returns early for depth formats, so a depth clear
            // needs no mark.
            m_Sync[s.renderTargetSurface].glNewer = true;
        }
    }

    void Draw(CDevice& device, const CDrawCall& call) override;

    // Declines every request without touching GL or the sync flags.
    bool StretchRect(CDevice&, CSurface&, const RECT&, CSurface&, const RECT&, D3DTEXTUREFILTERTYPE) override {
        return false;
    }

    // Brings a surface's memory up to date if GL drew into it. The flag is cleared first, so
    // repeated calls without a draw or clear in between return at once.
    void ReadBack(CDevice&, CSurface& surface) override {
        CSync& sync = m_Sync[&surface];
        if (!sync.glNewer) {
            return;
        }
        sync.glNewer = false;
        const GLFormat* format = FindGLFormat(surface.Desc().Format);
        // Surfaces with an unknown, compressed or depth format keep the memory they have.
        if (!format || format->compressed || format->depth) {
            return;
        }
        BindReadFramebuffer(surface);
        // glReadPixels cannot read a multisampled framebuffer, so the samples are resolved into
        // the texture and that is read. CopyMultisample leaves framebuffer 0 bound, hence the
        // explicit bind.
        if (auto it = m_Images.find(surface.RefOwner()); it != m_Images.end() && it->second.samples) {
            CopyMultisample(it->second, surface, true);
            glBindFramebuffer(GL_FRAMEBUFFER, it->second.resolveFbo);
        }
        const D3DSURFACE_DESC& d = surface.Desc();
        const UINT row = RowBytes(surface.Format(), d.Width);
        // Unpadded rows are read straight into the surface; otherwise they go through m_Scratch
        // and are copied one by one, which leaves the padding bytes alone.
        if (surface.Pitch() == row) {
            glReadPixels(0, 0, GLsizei(d.Width), GLsizei(d.Height), format->uploadFormat, format->uploadType,
                         surface.Bits());
            return;
        }
        m_Scratch.resize(size_t(row) * d.Height);
        glReadPixels(0, 0, GLsizei(d.Width), GLsizei(d.Height), format->uploadFormat, format->uploadType,
                     m_Scratch.data());
        for (UINT y = 0; y < d.Height; ++y) {
            std::memcpy(surface.Bits() + size_t(y) * surface.Pitch(), m_Scratch.data() + size_t(y) * row, row);
        }
    }

    // The memory now counts as the truth: a GL result not yet read back is given up, and the next
    // use uploads the whole surface. A partial write to a rendered surface therefore needs
    // ReadBack before it.
    void SurfaceChanged(CSurface& surface) override {
        CSync& sync = m_Sync[&surface];
        sync.memoryNewer = true;
        sync.glNewer = false;
    }

    // Only the presence of the key matters; Buffer uploads and removes it at the next draw that
    // uses the buffer.
    void BufferChanged(CLayerObject& buffer) override { m_DirtyBuffers[&buffer] = true; }

    // Takes an owner, meaning a texture, a standalone surface or a buffer, and drops whatever was
    // made for it. Surfaces are matched through RefOwner, so they must still be alive during this
    // call.
    void ObjectDestroyed(CLayerObject& object) override {
        MakeGLContextCurrent(nullptr);
        for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();) {
            if (it->first.first->RefOwner() == &object ||
                (it->first.second && it->first.second->RefOwner() == &object)) {
                glDeleteFramebuffers(1, &it->second);
                it = m_Framebuffers.erase(it);
            } else {
                ++it;
            }
        }
        // Advances through the iterator erase returns, as the erased one is no longer valid.
        for (auto it = m_Sync.begin(); it != m_Sync.end();) {
            it = it->first->RefOwner() == &object ? m_Sync.erase(it) : std::next(it);
        }
        if (auto it = m_Images.find(&object); it != m_Images.end()) {
            DeleteImage(it->second);
            m_Images.erase(it);
        }
        for (auto it = m_Depth.begin(); it != m_Depth.end();) {
            if (it->first->RefOwner() == &object) {
                glDeleteRenderbuffers(1, &it->second);
                it = m_Depth.erase(it);
            } else {
                ++it;
            }
        }
        if (auto it = m_Buffers.find(&object); it != m_Buffers.end()) {
            glDeleteBuffers(1, &it->second);
            m_Buffers.erase(it);
        }
        m_DirtyBuffers.erase(&object);
    }

private:
    // GL ignores the name 0 in these calls, so an image without multisampling needs no special
    // case.
    static void DeleteImage(CGLImage& image) {
        glDeleteTextures(1, &image.name);
        glDeleteRenderbuffers(1, &image.multisample);
        glDeleteFramebuffers(1, &image.multisampleFbo);
        glDeleteFramebuffers(1, &image.resolveFbo);
    }

    // For a multisampled surface: its renderbuffer and the two framebuffers that copy between it and its texture.
    void MakeMultisample(CGLImage& image, const CSurface& surface) {
        image.samples = SamplesOf(surface);
        // Same internal format as the texture, so the copies between the two involve no change of
        // format.
        const GLenum internal = image.srgb ? image.format->srgbInternalFormat : image.format->internalFormat;
        glGenRenderbuffers(1, &image.multisample);
        glBindRenderbuffer(GL_RENDERBUFFER, image.multisample);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, image.samples, internal, GLsizei(surface.Desc().Width),
                                         GLsizei(surface.Desc().Height));
        glGenFramebuffers(1, &image.multisampleFbo);
        // This and the bind below replace the current framebuffer; AttachColor saves and restores
        // the binding around the call.
        glBindFramebuffer(GL_FRAMEBUFFER, image.multisampleFbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, image.multisample);
        glGenFramebuffers(1, &image.resolveFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, image.resolveFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image.name, 0);
    }

    // Copies between a multisampled renderbuffer and its texture (resolving on the way to the texture).
    static void CopyMultisample(const CGLImage& image, const CSurface& surface, bool resolve) {
        const GLint w = GLint(surface.Desc().Width), h = GLint(surface.Desc().Height);
        // Both settings would affect the blit: sRGB conversion would alter the stored values and a
        // scissor box would cut the copied area.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_SCISSOR_TEST);
        // With resolve set the samples are averaged into the texture; without it each texel is
        // copied to all samples of its pixel, which is how uploaded memory reaches the
        // renderbuffer.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve ? image.multisampleFbo : image.resolveFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve ? image.resolveFbo : image.multisampleFbo);
        // Source and destination rectangles are equal, as a blit involving a multisampled
        // framebuffer requires.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // The previous binding is lost, so callers bind the framebuffer they need afterwards.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // The texture of a layer texture or standalone colour surface, made on first use.
    CGLImage& Image(CLayerObject* owner, const CSurface& first, UINT levels, UINT faces, bool sampledOnly) {
        // operator[] adds the entry, so a caller that wants to know whether the image is new has
        // to look it up before calling here.
        CGLImage& image = m_Images[owner];
        if (image.name) {
            return image;
        }
        image.format = FindGLFormat(first.Desc().Format);
        // Decided once, when the image is made, and kept: Upload and the swizzle below must agree
        // on it for as long as the image lives.
        image.memoryOrder = sampledOnly && image.format && image.format->uploadFormat == GL_BGRA &&
                            image.format->uploadType == GL_UNSIGNED_BYTE;
        image.target = faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        image.srgb = image.format && image.format->srgbInternalFormat != 0;
        glGenTextures(1, &image.name);
        glBindTexture(image.target, image.name);
        if (image.format) {
            const GLenum internal = image.srgb ? image.format->srgbInternalFormat : image.format->internalFormat;
            // Immutable storage fixes size, format and level count for good; a changed surface is
            // re-uploaded into it and never reallocated.
            glTexStorage2D(image.target, GLsizei(levels), internal, GLsizei(first.Desc().Width),
                           GLsizei(first.Desc().Height));
            GLint swizzle[4];
            for (int c = 0; c < 4; ++c) {
                const GLint from = image.format->swizzle[c];
                // In memory order the red channel holds the surface's blue byte. A format whose
                // swizzle is red, green, blue, alpha therefore becomes blue, green, red, alpha,
                // and constants such as GL_ONE stay as they are.
                swizzle[c] = !image.memoryOrder ? from : from == GL_RED ? GL_BLUE : from == GL_BLUE ? GL_RED : from;
            }
            glTexParameteriv(image.target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
            // Tells the sampler where the chain ends: a texture with 4 levels has 3 as its
            // highest.
            glTexParameteri(image.target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
        }
        return image;
    }

    // Uploads one surface's memory into level/face of its image.
    void Upload(const CGLImage& image, CSurface& surface, UINT level, UINT face) {
        if (!image.format) {
            return;
        }
        const D3DSURFACE_DESC& d = surface.Desc();
        const UINT row = RowBytes(surface.Format(), d.Width);
        const UINT rows = RowCount(surface.Format(), d.Height);
        const uint8_t* bits = surface.Bits();
        // A padded pitch that is a whole number of texels is read in place; otherwise the rows are packed first.
        const UINT texel = surface.Format().blockBytes;
        // A row of 100 four-byte texels with a pitch of 512 can be read in place, with a row
        // length of 512 / 4 = 128 texels. Three-byte texels with a row of 300 and a pitch of 304
        // cannot, as 304 is no multiple of 3.
        const bool inPlace = surface.Pitch() == row || (!image.format->compressed && surface.Pitch() % texel == 0);
        if (!inPlace) {
            m_Scratch.resize(size_t(row) * rows);
            for (UINT y = 0; y < rows; ++y) {
                std::memcpy(m_Scratch.data() + size_t(y) * row, bits + size_t(y) * surface.Pitch(), row);
            }
            bits = m_Scratch.data();
        }
        const GLenum target =
            image.target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : image.target;
        glBindTexture(image.target, image.name);
        if (inPlace && surface.Pitch() != row) {
            // GL counts the row length in texels, not bytes.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(surface.Pitch() / texel));
        }
        if (image.format->compressed) {
            glCompressedTexSubImage2D(target, GLint(level), 0, 0, GLsizei(d.Width), GLsizei(d.Height),
                                      image.srgb ? image.format->srgbInternalFormat : image.format->internalFormat,
                                      GLsizei(size_t(row) * rows), bits);
        } else {
            // For memory order the B, G, R, A bytes are declared as RGBA, so they are stored as
            // they lie; the swizzle set in Image undoes the exchange when sampling.
            glTexSubImage2D(target, GLint(level), 0, 0, GLsizei(d.Width), GLsizei(d.Height),
                            image.memoryOrder ? GL_RGBA : image.format->uploadFormat, image.format->uploadType, bits);
        }
        // Unpack state belongs to the context, so a row length left behind would skew the next
        // upload.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        m_Sync[&surface].memoryNewer = false;
    }

    // A texture bound for sampling: its GL image with every newer level uploaded.
    const CGLImage* SampledTexture(CLayerObject* object) {
        // Returns null for an object that is neither kind of texture. The pointer stays good until
        // ObjectDestroyed removes the image, since an unordered_map does not move its elements.
        auto* texture = dynamic_cast<CTexture*>(object);
        auto* cube = dynamic_cast<CCubeTexture*>(object);
        if (!texture && !cube) {
            return nullptr;
        }
        const UINT levels = texture ? texture->Levels() : cube->Levels();
        const UINT faces = texture ? 1 : 6;
        CSurface* first = texture ? texture->Surface(0, 0) : cube->Surface(0, 0);
        // Has to be asked before Image, which inserts the entry.
        const bool fresh = m_Images.find(object) == m_Images.end();
        const DWORD usage = texture ? texture->Usage() : cube->Usage();
        // A texture with render-target usage must not use memory order, because draws write red
        // into the red channel.
        CGLImage& image = Image(object, *first, levels, faces, (usage & D3DUSAGE_RENDERTARGET) == 0);
        // An automatically mipmapped texture is written at level 0 only; the chain below is made from it.
        const bool autogen = ((texture ? texture->Usage() : cube->Usage()) & D3DUSAGE_AUTOGENMIPMAP) != 0;
        bool changed = false;
        for (UINT face = 0; face < faces; ++face) {
            for (UINT level = 0; level < (autogen ? 1 : levels); ++level) {
                CSurface* s = texture ? texture->Surface(face, level) : cube->Surface(face, level);
                auto it = m_Sync.find(s);
                // New storage has undefined contents, so each surface is uploaded once even if it
                // was never marked; after that only marked ones are.
                if (fresh || (it != m_Sync.end() && it->second.memoryNewer)) {
                    Upload(image, *s, level, face);
                    changed = true;
                }
            }
        }
        if (autogen && changed && image.format && !image.format->compressed) {
            // Works on the texture bound to the target, which is this one because Upload has just
            // bound it.
            glGenerateMipmap(image.target);
        }
        return &image;
    }

    // The colour attachment of a surface: a standalone surface's own image or a texture's level.
    void AttachColor(CSurface& surface) {
        // Expects the destination framebuffer to be bound to GL_FRAMEBUFFER. Texture surfaces and
        // standalone surfaces take different paths, told apart by the type of their owner.
        CLayerObject* owner = surface.RefOwner();
        auto* texture = dynamic_cast<CTexture*>(owner);
        auto* cube = dynamic_cast<CCubeTexture*>(owner);
        if (texture || cube) {
            // Uploads pending memory as well, so the attachment starts from the surface's current
            // contents.
            const CGLImage* image = SampledTexture(owner);
            const UINT levels = texture ? texture->Levels() : cube->Levels();
            for (UINT face = 0; face < (texture ? 1u : 6u); ++face) {
                for (UINT level = 0; level < levels; ++level) {
                    // A surface is identified only by its address here, so the faces and levels
                    // are searched for it.
                    if ((texture ? texture->Surface(face, level) : cube->Surface(face, level)) == &surface) {
                        const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
                        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, image->name, GLint(level));
                    }
                }
            }
            return;
        }
        const bool fresh = m_Images.find(owner) == m_Images.end();
        GLint bound = 0;
        // MakeMultisample and CopyMultisample bind framebuffers of their own; without restoring
        // this one the attachment below would go to the wrong one.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        CGLImage& image = Image(owner, surface, 1, 1, false);
        // Made only with the new image, since the renderbuffer lives as long as the texture does.
        if (fresh && SamplesOf(surface) > 0 && image.format) {
            MakeMultisample(image, surface);
        }
        if (fresh || m_Sync[&surface].memoryNewer) {
            Upload(image, surface, 0, 0);
            // Draws go to the renderbuffer, so uploaded texels must be copied on from the texture
            // or they would not be seen.
            if (image.samples) {
                CopyMultisample(image, surface, false);
            }
        }
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
        if (image.samples) {
            // The texture is not attached here; it receives the drawn result when ReadBack
            // resolves it.
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, image.multisample);
        } else {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image.name, 0);
        }
    }

    // Creates the depth renderbuffer on first use and keeps it per surface, so framebuffers with
    // different colour targets share the same depth contents.
    GLuint DepthBuffer(CSurface& surface) {
        GLuint& rb = m_Depth[&surface];
        if (!rb) {
            const GLFormat* format = FindGLFormat(surface.Desc().Format);
            glGenRenderbuffers(1, &rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb);
            // A sample count of 0 gives ordinary single-sampled storage. An unknown format falls
            // back to 24-bit depth with stencil.
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, SamplesOf(surface),
                                             format ? format->internalFormat : GL_DEPTH24_STENCIL8,
                                             GLsizei(surface.Desc().Width), GLsizei(surface.Desc().Height));
        }
        return rb;
    }

    // Keeps one framebuffer per colour and depth pair. Attachments are set up when the pair is
    // first seen; later calls just bind it.
    void BindFramebufferFor(CSurface* color, CSurface* depth) {
        GLuint& fbo = m_Framebuffers[{color, depth}];
        if (!fbo) {
            glGenFramebuffers(1, &fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            if (color) {
                AttachColor(*color);
            }
            if (depth) {
                // Only D24S8 carries stencil bits, so other formats are attached as depth alone.
                const bool stencil = depth->Desc().Format == D3DFMT_D24S8;
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                          GL_RENDERBUFFER, DepthBuffer(*depth));
            }
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            // Goes through AttachColor again for its upload; attaching the same image a second
            // time changes nothing.
            if (color && m_Sync[color].memoryNewer) {
                AttachColor(*color);
            }
        }
    }

    void BindTarget(const CDeviceState& s) {
        MakeGLContextCurrent(nullptr);
        CSurface* depth = s.depthStencil;
        // A depth buffer smaller than the target cannot be attached with it.
        if (depth && s.renderTargetSurface &&
            (depth->Desc().Width < s.renderTargetSurface->Desc().Width ||
             depth->Desc().Height < s.renderTargetSurface->Desc().Height ||
             SamplesOf(*depth) != SamplesOf(*s.renderTargetSurface))) {
            // The sample counts must match too, as a framebuffer mixing them is incomplete.
            // Without a depth attachment GL lets the depth test pass.
            depth = nullptr;
        }
        BindFramebufferFor(s.renderTargetSurface, depth);
    }

    // Uses the pair of this surface and no depth, so reading does not depend on which depth buffer
    // it was drawn with.
    void BindReadFramebuffer(CSurface& surface) {
        MakeGLContextCurrent(nullptr);
        BindFramebufferFor(&surface, nullptr);
    }

    // Returns the GL copy of a buffer, creating or refreshing it as needed.
    GLuint Buffer(CLayerObject* object, const CBufferData& data) {
        GLuint& name = m_Buffers[object];
        auto dirty = m_DirtyBuffers.find(object);
        if (!name) {
            glGenBuffers(1, &name);
            // This target is used for transfers because it leaves the array and element bindings
            // alone; the element binding is part of the bound vertex array.
            glBindBuffer(GL_COPY_WRITE_BUFFER, name);
            glBufferData(GL_COPY_WRITE_BUFFER, data.Length(), data.Bits(), GL_DYNAMIC_DRAW);
        } else if (dirty != m_DirtyBuffers.end()) {
            glBindBuffer(GL_COPY_WRITE_BUFFER, name);
            if (data.LockFlags() & D3DLOCK_DISCARD) {
                // Orphan the old storage, as DISCARD promises nothing of it.
                glBufferData(GL_COPY_WRITE_BUFFER, data.Length(), data.Bits(), GL_DYNAMIC_DRAW);
            } else {
                // Copies just the range reported by the lock: offset 256 and size 64 update bytes
                // 256 to 319 from the same place in memory.
                glBufferSubData(GL_COPY_WRITE_BUFFER, data.LockOffset(), data.LockSize(),
                                data.Bits() + data.LockOffset());
            }
        }
        // Also clears the mark of a buffer made just now, whose full upload already includes the
        // change.
        if (dirty != m_DirtyBuffers.end()) {
            m_DirtyBuffers.erase(dirty);
        }
        return name;
    }

    // Fills the table the first time a program is seen. Keying by program name is sound because
    // the cache deletes programs only when it is destroyed, so a name is not reused before then.
    const std::array<GLint, kUniformCount>& UniformLocations(GLuint program) {
        auto [it, inserted] = m_Locations.try_emplace(program);
        if (inserted) {
            for (int u = 0; u < kUniformCount; ++u) {
                // A name the program does not use gives -1, and glUniform calls ignore that
                // location. SetUniforms can therefore send the same set to every program.
                it->second[size_t(u)] = glGetUniformLocation(program, g_UniformNames[u]);
            }
        }
        return it->second;
    }

    void ApplyRenderStates(const CDeviceState& s, const CDevice& device);
    void SetUniforms(GLuint program, const CDeviceState& s);
    void BindTextures(GLuint program, const CDeviceState& s, const CDevice& device);
    void BindVertices(const CDeviceState& s, INT baseVertex);

    // Null until Init has succeeded.
    std::unique_ptr<CProgramCache> m_Programs;
    // Keyed by colour surface, then depth surface, which may be null.
    std::map<std::pair<CSurface*, CSurface*>, GLuint> m_Framebuffers;
    // Keyed by owner, since one GL texture covers all levels and faces; m_Sync below is keyed by
    // the single surface, since each can change separately.
    std::unordered_map<CLayerObject*, CGLImage> m_Images;
    std::unordered_map<const CSurface*, CSync> m_Sync;
    std::unordered_map<const CSurface*, GLuint> m_Depth;
    std::unordered_map<CLayerObject*, GLuint> m_Buffers;
    std::unordered_map<CLayerObject*, bool> m_DirtyBuffers;
    std::unordered_map<GLuint, std::array<GLint, kUniformCount>> m_Locations;
    // Row-packing space shared by Upload and ReadBack. Its contents mean nothing between calls.
    std::vector<uint8_t> m_Scratch;
    GLuint m_VertexArray = 0;
    // One sampler object per texture unit, rewritten from the sampler states for each draw that
    // uses the unit.
    GLuint m_Samplers[16] = {};
    std::string m_Log;
};

// Sets the whole GL state a draw depends on from the D3D states, without comparing against the
// previous draw. Clear changes some of the same state and relies on this to set it again.
void CGLBackend::ApplyRenderStates(const CDeviceState& s, const CDevice& device) {
    const auto& rs = s.renderStates;
    const D3DVIEWPORT9& vp = s.viewport;
    glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    glDepthRange(vp.MinZ, vp.MaxZ);
    // Both D3DZB_TRUE and D3DZB_USEW switch the test on, but only when the device has a depth
    // surface.
    const bool depth = rs[D3DRS_ZENABLE] != D3DZB_FALSE && s.depthStencil;
    (depth ? glEnable : glDisable)(GL_DEPTH_TEST);
    glDepthFunc(CompareFunction(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    // The bits are 1 for red, 2 for green, 4 for blue and 8 for alpha, so a mask of 7 keeps the
    // stored alpha.
    const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE, mask & 4 ? GL_TRUE : GL_FALSE,
                mask & 8 ? GL_TRUE : GL_FALSE);
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        // Without the separate state, alpha uses the same factors and operation as colour, and the
        // three alpha states are ignored.
        const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
        glBlendFuncSeparate(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]),
                            BlendFactor(separate ? rs[D3DRS_SRCBLENDALPHA] : rs[D3DRS_SRCBLEND]),
                            BlendFactor(separate ? rs[D3DRS_DESTBLENDALPHA] : rs[D3DRS_DESTBLEND]));
        glBlendEquationSeparate(BlendEquation(rs[D3DRS_BLENDOP]),
                                BlendEquation(separate ? rs[D3DRS_BLENDOPALPHA] : rs[D3DRS_BLENDOP]));
    } else {
        glDisable(GL_BLEND);
    }
    // With the y flip, GL's back faces are the triangles D3D sees counter-clockwise.
    const DWORD cull = rs[D3DRS_CULLMODE];
    glFrontFace(GL_CCW);
    if (cull == D3DCULL_NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(cull == D3DCULL_CW ? GL_FRONT : GL_BACK);
    }
    const DWORD fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    // Depth bias in [0, 1] depth units becomes steps of the depth buffer.
    const float bias = AsFloat(rs[D3DRS_DEPTHBIAS]);
    const float slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    if (bias != 0.0f || slope != 0.0f) {
        // glPolygonOffset counts in the smallest depth steps, so the bias is scaled by 2^16 - 1 or
        // 2^24 - 1: a bias of 0.0001 is about 6.6 steps on D16 and about 1678 on 24 bits.
        const float steps = s.depthStencil && s.depthStencil->Desc().Format == D3DFMT_D16 ? 65535.0f : 16777215.0f;
        // GL has a separate switch for each polygon mode, so setting the three together keeps the
        // bias working whatever the fill mode is.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glEnable(GL_POLYGON_OFFSET_POINT);
        glPolygonOffset(slope, bias * steps);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
        glDisable(GL_POLYGON_OFFSET_POINT);
    }
    // Conversion on write is enabled only if the target's format has an sRGB variant, which is
    // also the condition under which Image allocates sRGB storage.
    const bool srgbWrite = rs[D3DRS_SRGBWRITEENABLE] && s.renderTargetSurface &&
                           FindGLFormat(s.renderTargetSurface->Desc().Format) &&
                           FindGLFormat(s.renderTargetSurface->Desc().Format)->srgbInternalFormat;
    (srgbWrite ? glEnable : glDisable)(GL_FRAMEBUFFER_SRGB);
    // Uses the same six bits from which the fixed-function generator writes its gl_ClipDistance
    // values.
    for (int i = 0; i < 6; ++i) {
        ((rs[D3DRS_CLIPPLANEENABLE] >> i) & 1 ? glEnable : glDisable)(GL_CLIP_DISTANCE0 + i);
    }
    (rs[D3DRS_MULTISAMPLEANTIALIAS] ? glEnable : glDisable)(GL_MULTISAMPLE);
    (void)device;
}

// Sends the state values the programs read. glUniform acts on the program in use, so Draw calls
// glUseProgram with this program first.
void CGLBackend::SetUniforms(GLuint program, const CDeviceState& s) {
    // Locations are looked up once per program.
    const std::array<GLint, kUniformCount>& locations = UniformLocations(program);
    auto loc = [&](Uniform u) { return locations[u]; };
    // GL_FALSE sends the row-major words untransposed, which the generated source counts on when
    // it writes M * v. The first element's address serves for the whole array, as the matrices lie
    // one after another.
    glUniformMatrix4fv(loc(U_uWorld), 4, GL_FALSE, &s.world[0].m[0][0]);
    glUniformMatrix4fv(loc(U_uView), 1, GL_FALSE, &s.view.m[0][0]);
    glUniformMatrix4fv(loc(U_uProj), 1, GL_FALSE, &s.projection.m[0][0]);
    glUniformMatrix4fv(loc(U_uTexMat), 8, GL_FALSE, &s.texture[0].m[0][0]);
    // Half a pixel in clip units: at a viewport width of 800 it is 1/800, while a full pixel is
    // 2/800.
    glUniform2f(loc(U_uPixel), 1.0f / float(s.viewport.Width), 1.0f / float(s.viewport.Height));
    const D3DMATERIAL9& m = s.material;
    // The four floats of a D3DCOLORVALUE are adjacent, so the address of r serves as a vec4.
    glUniform4fv(loc(U_uMatDiffuse), 1, &m.Diffuse.r);
    glUniform4fv(loc(U_uMatAmbient), 1, &m.Ambient.r);
    glUniform4fv(loc(U_uMatSpecular), 1, &m.Specular.r);
    glUniform4fv(loc(U_uMatEmissive), 1, &m.Emissive.r);
    glUniform1f(loc(U_uMatPower), m.Power);
    float ambient[4];
    UnpackColor(s.renderStates[D3DRS_AMBIENT], ambient);
    glUniform4fv(loc(U_uAmbient), 1, ambient);
    // Lights in camera space, in index order.
    float diffuse[8][4] = {}, specular[8][4] = {}, lightAmbient[8][4] = {}, position[8][4] = {}, direction[8][4] = {},
          attenuation[8][4] = {}, spot[8][4] = {};
    int j = 0;
    const D3DMATRIX& v = s.view;
    for (const auto& [index, slot] : s.lights) {
        // The same filter and limit as EnabledLights, so slot j here is light j in the generated
        // code. Disabled lights take no slot.
        if (!slot.enabled || j >= 8) {
            continue;
        }
        const D3DLIGHT9& l = slot.light;
        std::memcpy(diffuse[j], &l.Diffuse, 16);
        std::memcpy(specular[j], &l.Specular, 16);
        std::memcpy(lightAmbient[j], &l.Ambient, 16);
        const float p[3] = {l.Position.x, l.Position.y, l.Position.z};
        const float d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        for (int c = 0; c < 3; ++c) {
            // Row vector times the view matrix, with its translation row. A view that only shifts
            // z by 10 moves a light at (1, 2, 3) to (1, 2, 13); the direction on the next line
            // leaves the translation out and stays unchanged.
            position[j][c] = p[0] * v.m[0][c] + p[1] * v.m[1][c] + p[2] * v.m[2][c] + v.m[3][c];
            direction[j][c] = d[0] * v.m[0][c] + d[1] * v.m[1][c] + d[2] * v.m[2][c];
        }
        const float length = std::sqrt(direction[j][0] * direction[j][0] + direction[j][1] * direction[j][1] +
                                       direction[j][2] * direction[j][2]);
        // The length test sits in the loop condition, so a zero direction is left at zero and not
        // divided by zero.
        for (int c = 0; c < 3 && length > 0; ++c) {
            direction[j][c] /= length;
        }
        attenuation[j][0] = l.Attenuation0, attenuation[j][1] = l.Attenuation1, attenuation[j][2] = l.Attenuation2;
        attenuation[j][3] = l.Range;
        // Theta and Phi are full cone angles, while the shader compares against the angle from the
        // axis, hence the halves: a Theta of 60 degrees gives cos 30, about 0.866.
        spot[j][0] = std::cos(l.Theta / 2), spot[j][1] = std::cos(l.Phi / 2), spot[j][2] = l.Falloff;
        ++j;
    }
    // The arrays are sent whole; slots past the last enabled light are zero and the generated code
    // does not read them.
    glUniform4fv(loc(U_uLightDiffuse), 8, &diffuse[0][0]);
    glUniform4fv(loc(U_uLightSpecular), 8, &specular[0][0]);
    glUniform4fv(loc(U_uLightAmbient), 8, &lightAmbient[0][0]);
    glUniform4fv(loc(U_uLightPos), 8, &position[0][0]);
    glUniform4fv(loc(U_uLightDir), 8, &direction[0][0]);
    glUniform4fv(loc(U_uLightAtt), 8, &attenuation[0][0]);
    glUniform4fv(loc(U_uLightSpot), 8, &spot[0][0]);
    glUniform2f(loc(U_uFog), AsFloat(s.renderStates[D3DRS_FOGSTART]), AsFloat(s.renderStates[D3DRS_FOGEND]));
    glUniform1f(loc(U_uPointSize), AsFloat(s.renderStates[D3DRS_POINTSIZE]));
    glUniform4fv(loc(U_uClip), 6, &s.clipPlanes[0][0]);
    float color[4];
    UnpackColor(s.renderStates[D3DRS_TEXTUREFACTOR], color);
    glUniform4fv(loc(U_uTFactor), 1, color);
    UnpackColor(s.renderStates[D3DRS_FOGCOLOR], color);
    glUniform4fv(loc(U_uFogColor), 1, color);
    // Left in the range 0 to 255, because the shader scales the pixel's alpha to the same steps
    // before comparing.
    glUniform1f(loc(U_uAlphaRef), float(s.renderStates[D3DRS_ALPHAREF] & 0xFF));
    // Program constants and the clip planes of a vertex program.
    glUniform4fv(loc(U_vc), GLsizei(std::min<size_t>(s.vertexConstants.size(), 256)), s.vertexConstants[0].data());
    // At most 32 constants are sent. The generated fixed-function source declares neither pc, vc
    // nor uClipMask, so for it these calls meet location -1 and do nothing.
    glUniform4fv(loc(U_pc), GLsizei(std::min<size_t>(s.pixelConstants.size(), 32)), s.pixelConstants[0].data());
    glUniform1i(loc(U_uClipMask), GLint(s.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F));
}

// Binds textures and samplers for the units the program reads. It runs after BindTarget, whose
// uploads bind textures on a unit of their own and could otherwise replace one bound here.
void CGLBackend::BindTextures(GLuint program, const CDeviceState& s, const CDevice& device) {
    // The samplers a pixel program declares, or the stages the fixed-function cascade runs.
    bool used[16] = {};
    if (s.pixelShader) {
        for (int i = 0; i < 16; ++i) {
            used[i] = s.pixelShader->Translation().samplerTypes[i] != 0;
        }
    } else {
        const int limit = int(std::min<DWORD>(device.Caps().MaxTextureBlendStages, 8));
        // Ends at the first disabled stage, like ActiveStages, so the units bound are those the
        // generated source samples.
        for (int i = 0; i < limit && s.stageStates[i][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++i) {
            used[i] = true;
        }
    }
    for (int i = 0; i < 16; ++i) {
        // A used stage without a texture needs no unit in the fixed-function case, as the
        // generator writes a constant and declares no sampler.
        if (!used[i] || !s.textures[i]) {
            continue;
        }
        // Uploads bind on the active unit, so the unit is chosen first.
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        const CGLImage* image = SampledTexture(s.textures[i]);
        if (!image) {
            continue;
        }
        // SampledTexture binds only when it creates or uploads, so an image that was already up to
        // date still has to be bound.
        glBindTexture(image->target, image->name);
        const auto& ss = s.samplerStates[i];
        const GLuint sampler = m_Samplers[i];
        auto wrap = [](DWORD a) {
            // Address modes other than clamp and mirror become repeat.
            return a == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : a == D3DTADDRESS_MIRROR ? GL_MIRRORED_REPEAT : GL_REPEAT;
        };
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap(ss[D3DSAMP_ADDRESSU]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap(ss[D3DSAMP_ADDRESSV]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, wrap(ss[D3DSAMP_ADDRESSW]));
        // The filter values are ordered none, point, linear, anisotropic, so this test takes
        // anisotropic as linear too.
        const bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
        const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        const DWORD mip = ss[D3DSAMP_MIPFILTER];
        // Without a mip filter the plain minification filters stay, and GL then reads only the
        // base level.
        GLenum min = minLinear ? GL_LINEAR : GL_NEAREST;
        if (mip == D3DTEXF_POINT) {
            min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        } else if (mip >= D3DTEXF_LINEAR) {
            min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        }
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(min));
        const bool anisotropic = ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC;
        // The value is limited to 1 to 16, so 0 becomes 1 and 32 becomes 16; a ratio of 1 turns
        // anisotropy off for the other filters.
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY,
                            anisotropic ? float(std::clamp<DWORD>(ss[D3DSAMP_MAXANISOTROPY], 1, 16)) : 1.0f);
        // Storage is sRGB wherever the format allows it, so a sampler without SRGBTEXTURE has to
        // skip decoding explicitly to get the stored values.
        if (image->srgb) {
            glSamplerParameteri(sampler, GL_TEXTURE_SRGB_DECODE_EXT,
                                ss[D3DSAMP_SRGBTEXTURE] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
        }
        // A bound sampler object overrides the filter and wrap parameters of the texture itself.
        glBindSampler(GLuint(i), sampler);
        const std::string name = "uTex" + std::to_string(i);
        // Points the sampler uniform at unit i. The lookup is by name on each draw, since these
        // names are not in the uniform table.
        glUniform1i(glGetUniformLocation(program, name.c_str()), i);
    }
    // Back to unit 0, so uploads and binds outside this method do not disturb a higher unit.
    glActiveTexture(GL_TEXTURE0);
}

// Points the attributes at the streams. It needs a declaration, and a buffer on each stream that
// the declaration's readable elements name.
void CGLBackend::BindVertices(const CDeviceState& s, INT baseVertex) {
    glBindVertexArray(m_VertexArray);
    // The one vertex array is shared by all draws, so arrays enabled for the previous declaration
    // must be switched off or GL would still read them.
    for (GLuint i = 0; i < 16; ++i) {
        glDisableVertexAttribArray(i);
    }
    // Defaults for what the declaration lacks: white diffuse, black specular.
    glVertexAttrib4f(kAttrColor0, 1, 1, 1, 1);
    glVertexAttrib4f(kAttrColor1, 0, 0, 0, 0);
    glVertexAttrib4f(kAttrBlendWeight, 0, 0, 0, 0);
    glVertexAttrib3f(kAttrNormal, 0, 0, 0);
    for (const D3DVERTEXELEMENT9& e : s.declaration->Elements()) {
        GLuint location;
        if (!AttributeLocationOf(e, location)) {
            continue;
        }
        const CStreamBinding& b = s.streams[e.Stream];
        // glVertexAttribPointer records the buffer bound at the time of the call, so each element
        // binds its own stream's buffer first.
        glBindBuffer(GL_ARRAY_BUFFER, Buffer(b.buffer, *b.buffer));
        // For a stream offset of 64, an element offset of 12, base vertex 10 and stride 32 this is
        // 64 + 12 + 320 = 396. A negative base vertex wraps as unsigned and still adds up
        // correctly.
        const auto offset = reinterpret_cast<const void*>(uintptr_t(b.offset) + uintptr_t(e.Offset) +
                                                          uintptr_t(int64_t(baseVertex) * b.stride));
        const GLsizei stride = GLsizei(b.stride);
        glEnableVertexAttribArray(location);
        switch (e.Type) {
            case D3DDECLTYPE_FLOAT1:
            case D3DDECLTYPE_FLOAT2:
            case D3DDECLTYPE_FLOAT3:
            case D3DDECLTYPE_FLOAT4:
                // FLOAT1 to FLOAT4 have the values 0 to 3, so the type plus one is the component
                // count.
                glVertexAttribPointer(location, GLint(e.Type) + 1, GL_FLOAT, GL_FALSE, stride, offset);
                break;
            case D3DDECLTYPE_D3DCOLOR:
                // D3DCOLOR lies in memory as B, G, R, A. GL_BGRA puts the channels in order, and
                // GL accepts it here only with normalised values.
                glVertexAttribPointer(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, offset);
                break;
            case D3DDECLTYPE_UBYTE4:
                // Unlike colours, these bytes arrive unnormalised, as 0.0 to 255.0; the shorts
                // below keep their integer values as well.
                glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, offset);
                break;
            case D3DDECLTYPE_SHORT2:
                glVertexAttribPointer(location, 2, GL_SHORT, GL_FALSE, stride, offset);
                break;
            case D3DDECLTYPE_SHORT4:
                glVertexAttribPointer(location, 4, GL_SHORT, GL_FALSE, stride, offset);
                break;
            default:
                // A type without a case leaves its array off, so the attribute reads its constant
                // value.
                glDisableVertexAttribArray(location);
                break;
        }
    }
}

// The order matters: the target is bound first because its uploads change bindings, then the
// program, since the uniform calls in the next steps act on the program in use, and the vertex
// data last.
void CGLBackend::Draw(CDevice& device, const CDrawCall& call) {
    const CDeviceState& s = device.State();
    BindTarget(s);
    const GLuint program = m_Programs->Get(s, device, &m_Log);
    if (!program) {
        // A program the driver refuses is a fault of the generator or translator: say so, draw nothing.
        std::fprintf(stderr, "D3D9-shaped layer: a draw's program did not build:\n%s\n", m_Log.c_str());
        return;
    }
    glUseProgram(program);
    ApplyRenderStates(s, device);
    SetUniforms(program, s);
    BindTextures(program, s, device);
    if (call.indexed) {
        // The base vertex moves the attribute pointers, so indices stay as the caller wrote them.
        BindVertices(s, call.baseVertex);
        // The element buffer binding is stored in the vertex array, so it must follow
        // BindVertices, which binds that array.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffer(s.indices, *s.indices));
        const UINT size = s.indices->IndexSize();
        glDrawElements(Primitive(call.type), GLsizei(call.elementCount),
                       size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(uintptr_t(call.start) * size));
    } else {
        // Here the start vertex goes to glDrawArrays, so the attribute pointers get no base
        // offset.
        BindVertices(s, 0);
        glDrawArrays(Primitive(call.type), GLint(call.start), GLsizei(call.elementCount));
    }
    // Unbound so that later element buffer binds do not alter the shared vertex array.
    glBindVertexArray(0);
    if (s.renderTargetSurface) {
        // Makes the next ReadBack of the target fetch the pixels; a draw refused above never gets
        // here and leaves the flag alone.
        m_Sync[s.renderTargetSurface].glNewer = true;
    }
}

}  // namespace

// The device takes ownership of the backend only after Init has succeeded. On failure it keeps
// what it had, and the new backend is destroyed on return.
bool AttachGLBackend(CDevice& device, std::string* error) {
    auto backend = std::make_unique<CGLBackend>();
    if (!backend->Init(device.Profile(), error)) {
        return false;
    }
    device.SetBackend(std::move(backend));
    return true;
}

}  // namespace d3d9layer
