// The format table of the drawing backend.
#include "gl/gl_formats.h"

namespace d3d9layer {

namespace {

// Maps D3D9 surface formats to the GL storage, upload layout and channel swizzle that reproduce
// them; FindGLFormat looks a row up by its D3D format. The swizzle turns storage back into what a
// shader expects: an L8 byte of 0x80 sits in red and reads as (0x80, 0x80, 0x80, 1) in byte terms,
// while A8L8 takes alpha from green. X8R8G8B8 is stored like A8R8G8B8 and differs only in reading
// alpha as one. Compressed and depth rows hold 0 as upload format and type, so uploading code must
// look at those flags first.
const GLFormat g_GLFormats[] = {
    {D3DFMT_A8R8G8B8,
     GL_RGBA8,
     GL_SRGB8_ALPHA8,
     GL_BGRA,
     GL_UNSIGNED_BYTE,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     false,
     false},
    {D3DFMT_X8R8G8B8,
     GL_RGBA8,
     GL_SRGB8_ALPHA8,
     GL_BGRA,
     GL_UNSIGNED_BYTE,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
     false,
     false},
    {D3DFMT_R8G8B8, GL_RGB8, GL_SRGB8, GL_BGR, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false, false},
    {D3DFMT_R5G6B5, GL_RGB565, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false, false},
    {D3DFMT_X1R5G5B5,
     GL_RGB5_A1,
     0,
     GL_BGRA,
     GL_UNSIGNED_SHORT_1_5_5_5_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
     false,
     false},
    {D3DFMT_A1R5G5B5,
     GL_RGB5_A1,
     0,
     GL_BGRA,
     GL_UNSIGNED_SHORT_1_5_5_5_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     false,
     false},
    {D3DFMT_A4R4G4B4,
     GL_RGBA4,
     0,
     GL_BGRA,
     GL_UNSIGNED_SHORT_4_4_4_4_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     false,
     false},
    {D3DFMT_L8, GL_R8, 0, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}, false, false},
    {D3DFMT_A8L8, GL_RG8, 0, GL_RG, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_GREEN}, false, false},
    {D3DFMT_A8, GL_R8, 0, GL_RED, GL_UNSIGNED_BYTE, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}, false, false},
    {D3DFMT_V8U8, GL_RG8_SNORM, 0, GL_RG, GL_BYTE, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}, false, false},
    {D3DFMT_Q8W8V8U8, GL_RGBA8_SNORM, 0, GL_RGBA, GL_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, false},
    {D3DFMT_A16B16G16R16,
     GL_RGBA16,
     0,
     GL_RGBA,
     GL_UNSIGNED_SHORT,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     false,
     false},
    {D3DFMT_A16B16G16R16F, GL_RGBA16F, 0, GL_RGBA, GL_HALF_FLOAT, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, false},
    {D3DFMT_DXT1,
     GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT,
     0,
     0,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     true,
     false},
    {D3DFMT_DXT3,
     GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT,
     0,
     0,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     true,
     false},
    {D3DFMT_DXT5,
     GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT,
     0,
     0,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
     true,
     false},
    {D3DFMT_D24S8, GL_DEPTH24_STENCIL8, 0, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, true},
    {D3DFMT_D24X8, GL_DEPTH_COMPONENT24, 0, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, true},
    {D3DFMT_D16, GL_DEPTH_COMPONENT16, 0, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, true},
    {D3DFMT_D32, GL_DEPTH_COMPONENT32, 0, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, true},
};

}  // namespace

// Scans from the top and returns the first match; each format has a single row, so the order of
// rows carries no meaning. The pointer refers to the static table: the caller does not free it,
// and it stays valid between calls.
const GLFormat* FindGLFormat(D3DFORMAT format) {
    for (const GLFormat& f : g_GLFormats) {
        if (f.format == format) {
            return &f;
        }
    }
    // Reached for a format without a row, so callers must test the result before reading its
    // fields.
    return nullptr;
}

}  // namespace d3d9layer
