// VtfImage: the in-memory form of a VTF texture file: one image with its whole mip chain, its faces (1, or 7 for a
// cube map: six cube faces and a sphere-map face) and its animation frames, an optional small low-resolution copy, a
// reflectivity colour, a bump scale and the texture flags. It reads and writes the file through CUtlBuffer, answers
// size and offset questions, converts its pixels to another format and offers the image operations of a texture tool.
//
// The file, little-endian: a 64-byte header (signature "VTF\0", version 7.x, header size 64, width and height u16,
// flags u32, frame count and start frame u16, reflectivity 3 x f32 at 32, bump scale f32 at 48, image format i32 at
// 52, mip level count u8 at 56, low-resolution format i32 at 57, low-resolution width and height u8 at 61 and 62),
// then the low-resolution image, then for each mip level from the smallest to the largest, each frame, each face,
// that level's bytes. A cube map stores 7 faces per frame from version 7.1 on, 6 in version 7.0.
//
// In memory the image buffer runs frame by frame, face by face, then level 0 (largest) to the smallest. Buffers grow
// but never shrink; growing discards the old contents. Warnings go to DropMessage (discarded).
//
// Not thread-safe: one object is used from the renderer's one thread.
#pragma once

#include <cstdint>

#include "materialsystem/imageformat.h"
#include "mathlib/vector.h"

class CUtlBuffer;

// Texture flags this file and its tools interpret (the texture objects interpret the rest).
enum VtfTextureFlags : uint32_t {
    TEXTUREFLAGS_NORMAL = 0x80,              // a normal map
    TEXTUREFLAGS_ONEBITALPHA = 0x1000,       // alpha kinds
    TEXTUREFLAGS_EIGHTBITALPHA = 0x2000,
    TEXTUREFLAGS_ENVMAP = 0x4000,            // a cube map
    TEXTUREFLAGS_MIPFADE = 0x80000,          // WriteMipFadeAlpha in FinishImage
    TEXTUREFLAGS_MIPDARKEN = 0x100000,       // mip levels darkened by 1 / 2^level
    TEXTUREFLAGS_NORMALMIPS = 0x200000,      // mips in normal-map mode
};

// A rectangle of pixels.
struct TexRect {
    int32_t x, y, width, height;
};

class VtfImage {
public:
    VtfImage();

    // Sets up an empty image of the given shape: false, changing nothing, for a cube map (flag 0x4000) whose width
    // differs from its height, for sizes that are not powers of two (0 passes), sizes above 65535 or a frame count
    // below 1 (the file cannot hold them), a format without a table row, or an image of 2 GB or more.
    // IMAGE_FORMAT_USE_RGBA8888 becomes RGBA8888. The mip count comes from CountMipLevels, the face count is 7 for
    // a cube map, else 1; the low-resolution sizes become 0; the version becomes 7.1 (the file Serialize writes);
    // the image buffer holds GetTotalBytes() undefined bytes.
    virtual bool Init(int width, int height, ImageFormatCode format, int flags, int frameCount);
    virtual void StoreBumpScale(float scale);
    virtual void StoreReflectivity(const Vector& reflectivity);
    // Records the low-resolution shape and grows its buffer to the image size.
    virtual void AllocLowResImage(int width, int height, ImageFormatCode format);

    // Reads a file from the buffer's get position. The readable data ends at the buffer's put position when that lies
    // past the get position, else at the buffer's size. Refused (false, with a warning) are: a header shorter than 64
    // bytes, a wrong signature, a major version other than 7, a header size other than 64, a non-square cube map, a
    // size of 0, a frame count of 0, an image format or (with low-resolution sizes) a low-resolution format without a
    // table row, a mip level count of 0 or above the one the sizes allow, and an image of 2 GB or more. The mip count
    // is CountMipLevels of the sizes whatever the header says; the header's count says how many levels the file holds
    // (GetFileMipCount). headerOnly stops after the header. skipMipLevels > 0 loads the image from level
    // skipMipLevels on (at most so that one level remains); a file that holds no more levels than that is refused
    // ("Warning! Encountered old format VTF file; please rebuild it!\n"). Levels the file does not hold, and face 6
    // of a version 7.0 cube map, are zero-filled. False when the data is shorter than the header says; nothing is
    // read past the readable end. A failed read leaves the object in a shape that must not be used.
    virtual bool Unserialize(CUtlBuffer& buf, bool headerOnly = false, int skipMipLevels = 0);
    // Writes the file as version 7.1 with all faces. False without image data or when the buffer reports an error.
    virtual bool Serialize(CUtlBuffer& buf);

    // Where the low-resolution image lies in the file: start 64, size its bytes (0 when there is none).
    virtual void GetLowResFileSpan(int* start, int* size) const;
    // Where one frame, face and level lie in the file read last (or the file Serialize writes); a version 7.0 cube
    // map answers face 6 as face 5.
    virtual void GetImageFileSpan(int frame, int face, int mip, int* start, int* size) const;
    // Bytes of the file from level skipMipLevels on: 64 + low-resolution size + the levels the file holds from
    // skipMipLevels to its smallest, for every stored face and frame.
    virtual int GetFileSize(int skipMipLevels = 0) const;

    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetMipCount() const;
    // max(width >> mip, 1) x bytes per pixel (0 for block formats).
    virtual int GetRowBytes(int mip) const;
    virtual ImageFormatCode GetFormat() const;
    virtual int GetFaceCount() const;
    virtual int GetFrameCount() const;
    virtual int GetFlags() const;
    virtual float GetBumpScale() const;
    virtual int GetLowResWidth() const;
    virtual int GetLowResHeight() const;
    virtual ImageFormatCode GetLowResFormat() const;
    virtual const Vector& GetReflectivity() const;
    virtual bool IsCubeMap() const;
    virtual bool IsNormalMap() const;
    // Each size shifted right by mip, at least 1.
    virtual void GetMipDimensions(int mip, int* width, int* height) const;
    virtual int GetMipBytes(int mip) const;
    // A rectangle of level 0 mapped onto level mip (s = 1 / 2^mip): x' = trunc(x s), y' = trunc(y s),
    // width' = ceil((x + width) s) - x', height' = ceil((y + height) s) - y'.
    virtual void ScaleRectToMip(const TexRect* in, int mip, TexRect* out) const;
    // Sum of the level sizes from firstMip to the smallest.
    virtual int GetFaceBytes(int firstMip = 0) const;
    // Face size x face count x frame count.
    virtual int GetTotalBytes() const;
    // Addresses inside the image buffer; the arguments must lie inside the image's shape.
    virtual uint8* GetPixelAddress(int frame, int face, int mip, int x, int y);
    virtual uint8* GetImageData(int frame = 0, int face = 0, int mip = 0);
    virtual uint8* GetImageBase();
    virtual uint8* GetLowResData();

    // Converts every level of every frame and face to format (IMAGE_FORMAT_USE_RGBA8888 means RGBA8888); with
    // normalToDudv an RGBA8888 normal map becomes UV88 or UVWQ8888. Returns true when the image is in format
    // afterwards. Nothing changes, and the result is false, without image data, when normalToDudv is set and the
    // target is neither UV88 nor UVWQ8888, when a level's conversion is refused, or when the scratch memory cannot
    // be had.
    virtual bool ConvertFormat(ImageFormatCode format, bool normalToDudv = false);

    // Tool operations, for an RGBA8888 image (they do nothing in any other format).
    // Renders a sphere map seen along lookDir (0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z) from faces 0 to 5 of each frame
    // into face 6 with its mip chain. Cube maps only.
    virtual void GenerateSphereMapFace(int lookDir);
    // Turns and flips cube faces 0 to 5 of every level and frame in place. Cube maps only.
    virtual void ReorientCubeFaces();
    // Every level from 1 on downsampled from level 0 (gamma 2.2; darkened with 0x100000; normal-map mode with 0x80
    // or 0x200000, renormalised with 0x80).
    virtual void BuildMipLevels();
    // Alpha of level i becomes trunc(255 / 2^i).
    virtual void WriteMipFadeAlpha();
    // The mean linear colour (TextureToLinear) of level 0 over the frames and faces.
    virtual void MeasureReflectivity();
    // Clears flag 0x1000 and sets 0x2000.
    virtual void SetAlphaFlags();
    // Downsamples level 0 of frame 0, face 0 into the low-resolution image. False when the sizes do not allow it or
    // the conversion into the low-resolution format is refused.
    virtual bool BuildLowResImage();
    // Cube maps: ReorientCubeFaces, then GenerateSphereMapFace(lookDir) when asked; then BuildMipLevels,
    // WriteMipFadeAlpha with flag 0x80000, MeasureReflectivity and SetAlphaFlags.
    virtual void FinishImage(bool generateSphereMap, int lookDir);

    virtual ~VtfImage();

    // The number of mip levels, counted from the image's level 0, that the file read last holds (after a skip, the
    // levels from the skipped one on); equal to GetMipCount() for an image made by Init. The texture objects upload
    // at most this many levels: the others were not in the file.
    int GetFileMipCount() const;
    int GetStartFrame() const;
    int GetMajorVersion() const;
    int GetMinorVersion() const;

    VtfImage(const VtfImage&) = delete;
    VtfImage& operator=(const VtfImage&) = delete;

private:
    int64_t LevelBytes(int mip) const;
    int64_t FaceBytes64(int firstMip) const;
    int64_t TotalBytes64() const;
    int FacesStoredPerFrame() const;
    bool GrowImageBuffer(int64_t bytes);
    bool GrowLowResBuffer(int64_t bytes);

    int32_t m_Width = 0;
    int32_t m_Height = 0;
    ImageFormatCode m_Format = IMAGE_FORMAT_NONE;
    int32_t m_MipCount = 0;
    int32_t m_FaceCount = 0;
    int32_t m_FrameCount = 0;
    int64_t m_ImageCapacity = 0;
    uint32_t m_Flags = 0;
    uint8* m_pImageData = nullptr;
    Vector m_Reflectivity{1.0f, 1.0f, 1.0f};
    float m_BumpScale = 1.0f;
    int32_t m_StartFrame = 0;
    int64_t m_LowResCapacity = 0;
    ImageFormatCode m_LowResFormat = IMAGE_FORMAT_NONE;
    int32_t m_LowResWidth = 0;
    int32_t m_LowResHeight = 0;
    uint8* m_pLowResData = nullptr;
    int32_t m_MajorVersion = 7;
    int32_t m_MinorVersion = 1;
    int32_t m_FileMipCount = 0;
};

// A new, empty image (format IMAGE_FORMAT_NONE, no buffers). Release it with DestroyVtfImage.
VtfImage* CreateVtfImage();
// Destroys an image; nullptr is ignored.
void DestroyVtfImage(VtfImage* image);
