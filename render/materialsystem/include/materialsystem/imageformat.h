// Image formats of the renderer: the ImageFormatCode enumeration with its format table, the size rules for images and
// mip chains, and the free functions that convert pixels between formats (row converters through RGBA8888, the DXT1
// and DXT5 block decoders, block encoding through the block compressor, gamma copy, a linear-light box downsampler,
// mip-chain building, square-image rotations and flips, normal-map conversions).
//
// Shared by the shader API, the material system and the models. Every function runs on the caller's thread; none is
// re-entrant (the decoders keep per-block scratch and the gamma tables are cached in static storage), and the renderer
// drives them from its one thread. Nothing is logged: failures are reported by the boolean results only.
#pragma once

#include <cstdint>

using uint8 = uint8_t;

// Signed 32-bit codes. Codes 0 to 24 have a row in the format table; -1, -2 and 25 are the extra codes below.
enum ImageFormatCode : int32_t {
    IMAGE_FORMAT_USE_RGBA8888 = -2,  // accepted by VtfImage::Init and VtfImage::ConvertFormat, which use RGBA8888
    IMAGE_FORMAT_NONE = -1,          // no format
    IMAGE_FORMAT_RGBA8888 = 0,       // bytes R, G, B, A
    IMAGE_FORMAT_ABGR8888,           // bytes A, B, G, R
    IMAGE_FORMAT_RGB888,             // bytes R, G, B
    IMAGE_FORMAT_BGR888,             // bytes B, G, R
    IMAGE_FORMAT_RGB565,             // 16 bits; no converter
    IMAGE_FORMAT_I8,                 // intensity byte
    IMAGE_FORMAT_IA88,               // bytes I, A
    IMAGE_FORMAT_P8,                 // palette index; no converter
    IMAGE_FORMAT_A8,                 // alpha byte
    IMAGE_FORMAT_RGB888_BLUESCREEN,  // bytes R, G, B; (0, 0, 255) stands for a transparent pixel
    IMAGE_FORMAT_BGR888_BLUESCREEN,  // bytes B, G, R; pure blue stands for a transparent pixel
    IMAGE_FORMAT_ARGB8888,           // bytes A, R, G, B
    IMAGE_FORMAT_BGRA8888,           // bytes B, G, R, A
    IMAGE_FORMAT_DXT1,               // S3TC DXT1, 8 bytes per 4x4 block
    IMAGE_FORMAT_DXT3,               // S3TC DXT3, 16 bytes per block (encoded, never decoded)
    IMAGE_FORMAT_DXT5,               // S3TC DXT5, 16 bytes per block
    IMAGE_FORMAT_BGRX8888,           // bytes B, G, R, padding
    IMAGE_FORMAT_BGR565,             // little-endian 16 bits: 15-11 R, 10-5 G, 4-0 B
    IMAGE_FORMAT_BGRX5551,           // 16 bits: 15 padding, 14-10 R, 9-5 G, 4-0 B
    IMAGE_FORMAT_BGRA4444,           // 16 bits: 15-12 A, 11-8 R, 7-4 G, 3-0 B
    IMAGE_FORMAT_DXT1_ONEBITALPHA,   // DXT1 blocks; sized, decoded and encoded exactly as IMAGE_FORMAT_DXT1
    IMAGE_FORMAT_BGRA5551,           // 16 bits: 15 A, 14-10 R, 9-5 G, 4-0 B
    IMAGE_FORMAT_UV88,               // bytes U, V (signed offsets)
    IMAGE_FORMAT_UVWQ8888,           // bytes U, V, W, Q
    IMAGE_FORMAT_RGBA16161616F,      // four 16-bit floats; no converter
    IMAGE_FORMAT_RGBA16161616_UNORM, // four 16-bit unsigned normalised channels; only for render targets; no converter
};

// The number of table rows (codes 0 to 24).
constexpr int NUM_IMAGE_FORMATS = 25;

// One row of the format table.
struct ImageFormatInfo {
    const char* m_pName;  // the enumerator's name, e.g. "IMAGE_FORMAT_RGBA8888"
    int m_NumBytes;       // bytes per pixel; 0 for the block-compressed formats
    int m_NumRedBits;
    int m_NumGreenBits;
    int m_NumBlueBits;
    int m_NumAlphaBits;
    bool m_IsCompressed;
};

// The row of a code. Codes 0 to 24 give their table row and 25 (IMAGE_FORMAT_RGBA16161616_UNORM) a row of its own
// (8 bytes, 16 bits per channel); any other code gives a row named "IMAGE_FORMAT_NONE" with 0 bytes and no bits.
// Never null; the rows are static.
const ImageFormatInfo* GetImageFormatInfo(ImageFormatCode format);

// True for a code with a table row (0 to 24).
bool IsValidImageFormat(ImageFormatCode format);

// True for the block-compressed codes: DXT1, DXT3, DXT5 and DXT1_ONEBITALPHA.
bool IsDxtFormat(ImageFormatCode format);

// Mip levels down to 1x1: 0 when either size is 0 or negative; else 1 plus one per halving step (each size halves,
// never below 1) until both are 1. 256x64 has 9 levels.
int CountMipLevels(int width, int height);

// Bytes of one image (withMips false) or of its whole mip chain. Uncompressed: bytes per pixel x width x height.
// Block formats: each size 1 to 3 is raised to 4, then (width x height) >> 4 blocks of 8 (DXT1, DXT1_ONEBITALPHA) or
// 16 (DXT3, DXT5) bytes. With mips the levels are summed from (width, height) down to 1x1, each size halving but never
// below 1. Sizes of 0 or less give 0. 64-bit, so no shape the file formats allow overflows.
int64_t GetImageMemoryRequired64(int width, int height, ImageFormatCode format, bool withMips);
// The same as an int (the callers' interface); the result must fit, which it does for every image below 2 GB.
int GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool withMips);

// Converts width x height pixels of src (srcFormat) into dst (dstFormat). A stride is the byte distance from one row
// to the next; 0 means tightly packed rows. The paths, the first that applies:
//  1. equal block formats: the blocks are copied (strides ignored);
//  2. RGBA8888, RGB888, BGRA8888 or BGRX8888 to DXT1, DXT3 or DXT5: strides must be 0, and either size above 4 must
//     be a multiple of 4 (the encoder writes whole blocks); the block compressor encodes the image;
//  3. DXT1 or DXT5 to RGBA8888, RGB888, BGR888, BGRA8888, BGRX8888, BGR565, BGRX5551, BGRA4444 or BGRA5551: strides
//     must be 0; decoded with the deliberately non-standard decoder (5:6:5 widened without bit replication; a DXT1
//     three-colour block's index 3 is transparent cyan (0, 255, 255, 0); a DXT5 colour half is always four-colour).
//     Pixels outside the whole blocks of sizes above 4 that are not multiples of 4 are written as zero bytes.
//     A DXT3 source is refused;
//  4. any other pair with a block format: refused;
//  5. otherwise row by row through RGBA8888: equal formats copy the rows; different formats need a to-RGBA8888
//     converter for the source and a from-RGBA8888 converter for the destination. Rows of any width are converted.
// Returns true when the conversion was done; a refused conversion writes nothing into dst. src and dst must not
// overlap (except for an equal-format copy onto itself).
bool ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst, ImageFormatCode dstFormat, int width,
                        int height, int srcStride, int dstStride);

// The block compressor's encode mode for a target format: 256 for DXT3, 512 for DXT5, 0 otherwise (DXT1).
int GetDxtEncodeMode(ImageFormatCode format);

// A row converter: count pixels from src to dst. The to-converters write RGBA8888, the from-converters read it.
using ImageRowConverter = void (*)(const uint8* src, uint8* dst, int count);
// Null when the format has no converter (RGB565, P8, the block formats, the 16-bit-channel formats, unknown codes).
ImageRowConverter GetToRGBA8888Converter(ImageFormatCode format);
ImageRowConverter GetFromRGBA8888Converter(ImageFormatCode format);

// Box-downsamples an RGBA8888 image. Equal sizes: GammaCopyRGBA8888 and true. False when a size is not a power of two
// or a destination size exceeds the source size. Colour mode averages red, green and blue in linear light
// (pow(v / 255, srcGamma)) and writes clamp(trunc(pow(colorScale x average / 255, 1 / dstGamma) x 255 + 0.5));
// normal-map mode averages the raw values and writes trunc(colorScale x (average - 127) + 127) (no clamp: the byte
// keeps the low 8 bits). Alpha is always averaged raw and rounded. src and dst must not overlap.
bool DownsampleRGBA8888(const uint8* src, uint8* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                        float srcGamma, float dstGamma, float colorScale, bool normalMap);

// Copies width x height RGBA8888 pixels. Equal gammas copy (nothing when src == dst); different gammas map red, green
// and blue through clamp(trunc(pow(i / 255, srcGamma / dstGamma) x 255 + 0.5)) and keep alpha. src may equal dst.
void GammaCopyRGBA8888(const uint8* src, uint8* dst, int width, int height, float srcGamma, float dstGamma);

// Writes successive mip levels of an RGBA8888 source, each downsampled from the full-size source (colour mode, colour
// scale 1) and converted to dstFormat, one after another into dst. levelCount > 0 writes that many levels; 0 writes
// every level down to 1x1. dst holds GetImageMemoryRequired of the levels written. Returns false, after writing the
// levels before it, when a level cannot be downsampled or converted (or the scratch memory cannot be had).
bool BuildConvertedMipChain(const uint8* srcRGBA8888, uint8* dst, int width, int height, ImageFormatCode dstFormat,
                            float srcGamma, float dstGamma, int levelCount);

// In-place operations on a square image of size x size pixels (x to the right, y downwards). Each returns false for a
// block-compressed or unknown format (nothing changed) and true otherwise.
//   RotateImage90: new(x, y) = old(size - 1 - y, x). RotateImage180: twice that.
//   FlipImageVertical: new(x, y) = old(x, size - 1 - y). FlipImageHorizontal: new(x, y) = old(size - 1 - x, y).
bool RotateImage90(uint8* image, int size, ImageFormatCode format);
bool RotateImage180(uint8* image, int size, ImageFormatCode format);
bool FlipImageVertical(uint8* image, int size, ImageFormatCode format);
bool FlipImageHorizontal(uint8* image, int size, ImageFormatCode format);

// Normal maps (RGBA8888 sources of width x height pixels). UVWQ8888: U = R - 127, V = G - 127 (mod 256, signed bytes),
// W = 127, Q = A. UV88: U and V as above. RenormalizeNormalMap: each pixel's ((c - 128) / 127) vector is normalised
// (MathFunctionTable::NormalizeVector) and written back as trunc(c x 127 + 128); alpha untouched.
void NormalMapToUVWQ8888(const uint8* srcRGBA8888, int width, int height, uint8* dst);
void NormalMapToUV88(const uint8* srcRGBA8888, int width, int height, uint8* dst);
void RenormalizeNormalMap(uint8* dataRGBA8888, int pixelCount);
