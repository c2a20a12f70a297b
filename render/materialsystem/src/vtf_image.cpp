// VtfImage: shape, sizes and spans, reading and writing the file, format conversion.
#include "materialsystem/vtfimage.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "dropmessage.h"
#include "engine/scratch.h"
#include "engine/utlbuffer.h"

namespace {

// Holds one texture with its frames, cube faces and mip levels, and moves it to and from the
// file's byte layout. In memory each face keeps its levels together, largest first; in the file
// levels come smallest first, each with its frames and faces inside, so reading and writing place
// levels through GetImageData. Init or Unserialize sets the shape from which offsets and sizes are
// computed, so one of them must succeed first; a header-only read gives sizes but no pixels.
// Buffers are reused and replaced only when a larger one is needed.
constexpr int kHeaderSize = 64;
constexpr int64_t kMaxImageBytes = std::numeric_limits<int32_t>::max();

bool IsPowerOfTwoOrZero(int v) {
    return (v & (v - 1)) == 0;
}

// The bytes that can still be read at the get position (see Unserialize).
int64_t Available(const CUtlBuffer& buf) {
    if (!buf.IsValid() || buf.TellGet() < 0) {
        return 0;
    }
    // A put position past the get position marks the end of the written bytes; otherwise
    // everything up to Size() counts as filled, as for a buffer whose put position is 0.
    const int64_t end = buf.TellPut() > buf.TellGet() ? buf.TellPut() : buf.Size();
    return end > buf.TellGet() ? end - buf.TellGet() : 0;
}

// Reads n bytes when they are there; a short read sets the buffer's error state and reads nothing.
bool GetBytes(CUtlBuffer& buf, void* dst, int64_t n) {
    if (n == 0) {
        return buf.IsValid();
    }
    // The test comes before dst is touched, so Unserialize can pass a null dst with a length it
    // knows is too long, just to set the error.
    if (n < 0 || n > Available(buf)) {
        buf.CheckGet(std::numeric_limits<int>::max());  // sets the read error
        return false;
    }
    buf.Get(dst, int(n));
    return true;
}

uint16_t Read16(const uint8* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Read32(const uint8* p) {
    // Built byte by byte, so p may be unaligned, as the low-res format at offset 57 is. Each byte
    // is widened first so that the shift by 24 cannot run into a sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float ReadFloat(const uint8* p) {
    const uint32_t bits = Read32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void Write16(uint8* p, unsigned v) {
    p[0] = uint8(v), p[1] = uint8(v >> 8);
}
void Write32(uint8* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8(v >> (8 * i));
}
void WriteFloat(uint8* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Write32(p, bits);
}

}  // namespace

VtfImage::VtfImage() = default;

VtfImage::~VtfImage() {
    delete[] m_pImageData;
    delete[] m_pLowResData;
}

VtfImage* CreateVtfImage() {
    return new VtfImage;
}

void DestroyVtfImage(VtfImage* image) {
    delete image;
}

// Keeps the old pixels only when the buffer is big enough already. Otherwise they are freed before
// the new allocation, and if that fails the image has no buffer and a capacity of 0.
bool VtfImage::GrowImageBuffer(int64_t bytes) {
    if (bytes <= m_ImageCapacity) {
        return true;
    }
    delete[] m_pImageData;
    m_pImageData = new (std::nothrow) uint8[size_t(bytes)];
    m_ImageCapacity = m_pImageData ? bytes : 0;
    return m_pImageData != nullptr;
}

bool VtfImage::GrowLowResBuffer(int64_t bytes) {
    if (bytes <= m_LowResCapacity && m_pLowResData) {
        return true;
    }
    delete[] m_pLowResData;
    // At least one byte is allocated, so a texture without a low-res image still gets a non-null
    // pointer; Unserialize takes null as a failed allocation.
    m_pLowResData = new (std::nothrow) uint8[size_t(bytes > 0 ? bytes : 1)];
    m_LowResCapacity = m_pLowResData ? bytes : 0;
    return m_pLowResData != nullptr;
}

// Sets the shape and makes room for it, but does not clear the pixels. The shape members are set
// only after every check has passed.
bool VtfImage::Init(int width, int height, ImageFormatCode format, int flags, int frameCount) {
    if ((flags & TEXTUREFLAGS_ENVMAP) && width != height) {
        DropMessage("Height and width must be equal for cubemaps!\n");
        return false;
    }
    if (!IsPowerOfTwoOrZero(width) || !IsPowerOfTwoOrZero(height)) {
        DropMessage("Image dimensions must be power of 2!\n");
        return false;
    }
    if (format == IMAGE_FORMAT_USE_RGBA8888) {
        format = IMAGE_FORMAT_RGBA8888;
    }
    // The file keeps sizes and the frame count in 16 bits.
    if (width < 0 || height < 0 || width > 65535 || height > 65535 || frameCount < 1 || frameCount > 65535 ||
        !IsValidImageFormat(format)) {
        DropMessage("Image shape cannot be stored in a VTF file!\n");
        return false;
    }
    // A temporary object lets TotalBytes64 work out the new size before this one changes. It never
    // gets a buffer of its own.
    VtfImage shape;
    shape.m_Width = width, shape.m_Height = height, shape.m_Format = format, shape.m_FrameCount = frameCount;
    shape.m_MipCount = CountMipLevels(width, height);
    shape.m_FaceCount = (flags & TEXTUREFLAGS_ENVMAP) ? 7 : 1;
    const int64_t total = shape.TotalBytes64();
    // A 32768 x 32768 RGBA8888 image needs 4294967296 bytes for its first level alone, above the
    // limit of 2147483647. The limit also lets GetTotalBytes return the size as an int.
    if (total > kMaxImageBytes || !GrowImageBuffer(total)) {
        DropMessage("Image too large!\n");
        return false;
    }
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_Flags = uint32_t(flags);
    m_FrameCount = frameCount;
    m_MipCount = shape.m_MipCount;
    m_FileMipCount = m_MipCount;
    m_FaceCount = shape.m_FaceCount;
    // Zero sizes drop the old low-res image. Its buffer stays for reuse, and Serialize then writes
    // 0 bytes from it.
    m_LowResWidth = 0;
    m_LowResHeight = 0;
    // The spans now describe the file Serialize writes, not a file read before.
    m_MajorVersion = 7;
    m_MinorVersion = 1;
    return true;
}

void VtfImage::StoreBumpScale(float scale) {
    m_BumpScale = scale;
}

void VtfImage::StoreReflectivity(const Vector& reflectivity) {
    m_Reflectivity = reflectivity;
}

// The bytes are not filled in here. A failed allocation is not returned; it shows as a null
// GetLowResData.
void VtfImage::AllocLowResImage(int width, int height, ImageFormatCode format) {
    m_LowResWidth = width;
    m_LowResHeight = height;
    m_LowResFormat = format;
    GrowLowResBuffer(GetImageMemoryRequired64(width, height, format, false));
}

// Reads the header, the low-res image and then the mip levels from the buffer's get position.
// Members change only once the whole header has been accepted, so a refused header leaves the
// image as it was. With headerOnly set, the skip count is not applied and the pixel buffers are
// not touched.
bool VtfImage::Unserialize(CUtlBuffer& buf, bool headerOnly, int skipMipLevels) {
    uint8 header[kHeaderSize] = {};
    if (!GetBytes(buf, header, kHeaderSize)) {
        DropMessage("*** Error unserializing VTF file... is the file empty?\n");
        return false;
    }
    // The fourth byte compared is the literal's closing zero.
    if (std::memcmp(header, "VTF", 4) != 0) {
        DropMessage("*** Tried to load a non-VTF file as a VTF file!\n");
        return false;
    }
    const int major = int(Read32(header + 4));
    const int minor = int(Read32(header + 8));
    if (major != 7) {
        DropMessage("*** Encountered VTF file with an invalid version!\n");
        return false;
    }
    // A header of another size would be misread field by field.
    if (Read32(header + 12) != kHeaderSize) {
        DropMessage("*** Encountered VTF file with an invalid header size!\n");
        return false;
    }
    const int width = Read16(header + 16);
    const int height = Read16(header + 18);
    const uint32_t flags = Read32(header + 20);
    if ((flags & TEXTUREFLAGS_ENVMAP) && width != height) {
        DropMessage("*** Encountered VTF non-square cubemap!\n");
        return false;
    }
    if (width == 0 || height == 0) {
        DropMessage("*** Encountered VTF invalid texture size!\n");
        return false;
    }
    const int frameCount = Read16(header + 24);
    const ImageFormatCode format = ImageFormatCode(int32_t(Read32(header + 52)));
    const int fileMipCount = header[56];
    const ImageFormatCode lowResFormat = ImageFormatCode(int32_t(Read32(header + 57)));
    int lowResWidth = header[61], lowResHeight = header[62];
    if (lowResWidth == 0 || lowResHeight == 0) {
        // If either side is 0 there is no low-res image. Both become 0, so its size is 0 and its
        // format code need not be valid.
        lowResWidth = lowResHeight = 0;
    }
    // Checked before any of them is used for a size: the table has rows for codes 0 to 24 only.
    if (frameCount == 0 || !IsValidImageFormat(format) || (lowResWidth != 0 && !IsValidImageFormat(lowResFormat))) {
        DropMessage("*** Encountered VTF file with an invalid format or frame count!\n");
        return false;
    }
    const int mipCount = CountMipLevels(width, height);
    // The file may hold fewer levels than the full chain, for example 1 for a 256 x 256 texture
    // whose chain has 9.
    if (fileMipCount == 0 || fileMipCount > mipCount) {
        DropMessage("*** Encountered VTF file with an invalid mip count!\n");
        return false;
    }

    m_Width = width;
    m_Height = height;
    m_Flags = flags;
    m_Format = format;
    m_FrameCount = frameCount;
    m_StartFrame = Read16(header + 26);
    m_Reflectivity.Set(ReadFloat(header + 32), ReadFloat(header + 36), ReadFloat(header + 40));
    m_BumpScale = ReadFloat(header + 48);
    m_MajorVersion = major;
    m_MinorVersion = minor;
    m_LowResFormat = lowResFormat;
    m_MipCount = mipCount;
    m_FileMipCount = fileMipCount;
    m_FaceCount = (flags & TEXTUREFLAGS_ENVMAP) ? 7 : 1;
    m_LowResWidth = lowResWidth;
    m_LowResHeight = lowResHeight;
    if (headerOnly) {
        return true;
    }

    const int64_t lowResBytes = GetImageMemoryRequired64(lowResWidth, lowResHeight, lowResFormat, false);
    if (lowResBytes > Available(buf)) {
        GetBytes(buf, nullptr, lowResBytes);
        return false;
    }
    AllocLowResImage(lowResWidth, lowResHeight, lowResFormat);
    if (!m_pLowResData || !GetBytes(buf, m_pLowResData, lowResBytes)) {
        return false;
    }

    int skip = skipMipLevels > 0 ? skipMipLevels : 0;
    if (skip > 0) {
        // At least one level stays, and the file must hold a level from the skipped ones on.
        if (skip > mipCount - 1) {
            skip = mipCount - 1;
        }
        if (skip > 0 && fileMipCount <= skip) {
            DropMessage("Warning! Encountered old format VTF file; please rebuild it!\n");
            return false;
        }
        // The members can serve as outputs because GetMipDimensions reads both before it writes
        // either. With skip = 2, a 256 x 256 texture with 9 levels becomes 64 x 64 with 7.
        GetMipDimensions(skip, &m_Width, &m_Height);
        m_MipCount -= skip;
        m_FileMipCount -= skip;
    }

    const int facesRead = FacesStoredPerFrame();
    int64_t bytesToRead = 0;
    for (int m = 0; m < m_FileMipCount; ++m) {
        bytesToRead += LevelBytes(m) * facesRead * m_FrameCount;
    }
    const int64_t total = TotalBytes64();
    // Checked before the buffer grows, so a hostile header cannot make a huge allocation.
    if (bytesToRead > Available(buf)) {
        GetBytes(buf, nullptr, bytesToRead);
        return false;
    }
    if (total > kMaxImageBytes || !GrowImageBuffer(total)) {
        DropMessage("*** Encountered VTF file too large to load!\n");
        return false;
    }
    // Smallest level first, as stored. The skipped levels are the largest ones and lie at the end
    // of the file, so they are simply not read and no seek is needed.
    for (int m = m_MipCount - 1; m >= 0; --m) {
        const int64_t levelBytes = LevelBytes(m);
        for (int frame = 0; frame < m_FrameCount; ++frame) {
            for (int face = 0; face < m_FaceCount; ++face) {
                uint8* level = GetImageData(frame, face, m);
                // Levels the file lacks, and the sphere-map face a 7.0 cube map lacks, would otherwise keep the
                // previous texture's pixels.
                if (m >= m_FileMipCount || face >= facesRead) {
                    std::memset(level, 0, size_t(levelBytes));
                } else if (!GetBytes(buf, level, levelBytes)) {
                    return false;
                }
            }
        }
    }
    return buf.IsValid();
}

// Writes version 7.1 whatever version was read, hence with m_FaceCount faces and the full mip
// chain. Header bytes that are not set below, such as 28 to 31, stay zero from the initializer.
bool VtfImage::Serialize(CUtlBuffer& buf) {
    if (!m_pImageData) {
        DropMessage("*** Unable to serialize... have no image data!\n");
        return false;
    }
    uint8 header[kHeaderSize] = {};
    std::memcpy(header, "VTF", 4);
    Write32(header + 4, 7);
    Write32(header + 8, 1);
    Write32(header + 12, kHeaderSize);
    Write16(header + 16, unsigned(m_Width));
    Write16(header + 18, unsigned(m_Height));
    Write32(header + 20, m_Flags);
    Write16(header + 24, unsigned(m_FrameCount));
    Write16(header + 26, unsigned(m_StartFrame));
    WriteFloat(header + 32, m_Reflectivity.x);
    WriteFloat(header + 36, m_Reflectivity.y);
    WriteFloat(header + 40, m_Reflectivity.z);
    WriteFloat(header + 48, m_BumpScale);
    Write32(header + 52, uint32_t(m_Format));
    header[56] = uint8(m_MipCount);
    Write32(header + 57, uint32_t(m_LowResFormat));
    header[61] = uint8(m_LowResWidth);
    header[62] = uint8(m_LowResHeight);
    buf.Put(header, kHeaderSize);
    if (!buf.IsValid()) {
        return false;
    }
    if (m_pLowResData) {
        const int64_t lowResBytes = GetImageMemoryRequired64(m_LowResWidth, m_LowResHeight, m_LowResFormat, false);
        if (lowResBytes > m_LowResCapacity) {
            return false;
        }
        buf.Put(m_pLowResData, int(lowResBytes));
        if (!buf.IsValid()) {
            return false;
        }
    }
    // The order of level, then frame, then face must match the one Unserialize reads and
    // GetImageFileSpan counts by.
    for (int m = m_MipCount - 1; m >= 0; --m) {
        const int levelBytes = int(LevelBytes(m));
        for (int frame = 0; frame < m_FrameCount; ++frame) {
            for (int face = 0; face < m_FaceCount; ++face) {
                buf.Put(GetImageData(frame, face, m), levelBytes);
            }
        }
    }
    return buf.IsValid();
}

// A 7.0 cube map has 6 faces in the file while memory keeps 7, so file offsets use this count and
// memory offsets use m_FaceCount.
int VtfImage::FacesStoredPerFrame() const {
    if (IsCubeMap() && m_MajorVersion == 7 && m_MinorVersion <= 0) {
        return 6;
    }
    return m_FaceCount;
}

void VtfImage::GetLowResFileSpan(int* start, int* size) const {
    *start = kHeaderSize;
    *size = int(GetImageMemoryRequired64(m_LowResWidth, m_LowResHeight, m_LowResFormat, false));
}

void VtfImage::GetImageFileSpan(int frame, int face, int mip, int* start, int* size) const {
    const int faces = FacesStoredPerFrame();
    // The seventh face of a 7.0 cube map is not in the file, so it gets the span of the last
    // stored one.
    if (face >= faces) {
        face = faces - 1;
    }
    int64_t offset = kHeaderSize + GetImageMemoryRequired64(m_LowResWidth, m_LowResHeight, m_LowResFormat, false);
    // Steps over the smaller levels, which are stored first. A 4 x 4 RGBA8888 image with one
    // frame, one face and no low-res part has its 1 x 1 level at 64, 2 x 2 at 68 and 4 x 4 at 84.
    for (int m = m_FileMipCount - 1; m > mip; --m) {
        offset += LevelBytes(m) * faces * m_FrameCount;
    }
    const int64_t levelBytes = LevelBytes(mip);
    offset += levelBytes * faces * frame + levelBytes * face;
    *start = int(offset);
    *size = int(levelBytes);
}

int VtfImage::GetFileSize(int skipMipLevels) const {
    int64_t bytes = kHeaderSize + GetImageMemoryRequired64(m_LowResWidth, m_LowResHeight, m_LowResFormat, false);
    // For a 4 x 4 RGBA8888 image with one frame, one face and no low-res part, skipping 0 levels
    // gives 64 + 64 + 16 + 4 = 148. Skipping 1 gives 84, just where the largest level starts.
    for (int m = skipMipLevels > 0 ? skipMipLevels : 0; m < m_FileMipCount; ++m) {
        bytes += LevelBytes(m) * FacesStoredPerFrame() * m_FrameCount;
    }
    return int(bytes);
}

int VtfImage::GetWidth() const {
    return m_Width;
}
int VtfImage::GetHeight() const {
    return m_Height;
}
int VtfImage::GetMipCount() const {
    return m_MipCount;
}
int VtfImage::GetFileMipCount() const {
    return m_FileMipCount;
}
int VtfImage::GetRowBytes(int mip) const {
    const int w = m_Width >> mip;
    // DXT formats have 0 bytes per pixel in the table, so the result is 0 for them and
    // GetPixelAddress cannot tell their pixels apart.
    return (w > 1 ? w : 1) * GetImageFormatInfo(m_Format)->m_NumBytes;
}
ImageFormatCode VtfImage::GetFormat() const {
    return m_Format;
}
int VtfImage::GetFaceCount() const {
    return m_FaceCount;
}
int VtfImage::GetFrameCount() const {
    return m_FrameCount;
}
int VtfImage::GetFlags() const {
    return int(m_Flags);
}
float VtfImage::GetBumpScale() const {
    return m_BumpScale;
}
int VtfImage::GetLowResWidth() const {
    return m_LowResWidth;
}
int VtfImage::GetLowResHeight() const {
    return m_LowResHeight;
}
ImageFormatCode VtfImage::GetLowResFormat() const {
    return m_LowResFormat;
}
const Vector& VtfImage::GetReflectivity() const {
    return m_Reflectivity;
}
bool VtfImage::IsCubeMap() const {
    return (m_Flags & TEXTUREFLAGS_ENVMAP) != 0;
}
bool VtfImage::IsNormalMap() const {
    return (m_Flags & TEXTUREFLAGS_NORMAL) != 0;
}
int VtfImage::GetStartFrame() const {
    return m_StartFrame;
}
int VtfImage::GetMajorVersion() const {
    return m_MajorVersion;
}
int VtfImage::GetMinorVersion() const {
    return m_MinorVersion;
}

void VtfImage::GetMipDimensions(int mip, int* width, int* height) const {
    // A side that shifts down to 0 is held at 1: 8 x 2 at level 2 is 2 x 1.
    const int w = m_Width >> mip, h = m_Height >> mip;
    *width = w > 1 ? w : 1;
    *height = h > 1 ? h : 1;
}

int64_t VtfImage::LevelBytes(int mip) const {
    int w, h;
    GetMipDimensions(mip, &w, &h);
    return GetImageMemoryRequired64(w, h, m_Format, false);
}

int VtfImage::GetMipBytes(int mip) const {
    return int(LevelBytes(mip));
}

void VtfImage::ScaleRectToMip(const TexRect* in, int mip, TexRect* out) const {
    if (mip == 0) {
        *out = *in;
        return;
    }
    const float s = 1.0f / float(1 << mip);
    out->x = int(in->x * s);
    out->y = int(in->y * s);
    // The left edge is rounded down and the right edge up, so partly covered pixels are included:
    // x = 3 with width 5 at level 1 spans 1.5 to 4 and becomes x = 1, width 3. Beyond level 0, in
    // and out must be different objects, since out->x is already written when in->x is read again.
    out->width = int(std::ceil((in->x + in->width) * s)) - out->x;
    out->height = int(std::ceil((in->y + in->height) * s)) - out->y;
}

int64_t VtfImage::FaceBytes64(int firstMip) const {
    int64_t bytes = 0;
    for (int m = firstMip; m < m_MipCount; ++m) {
        bytes += LevelBytes(m);
    }
    return bytes;
}

int64_t VtfImage::TotalBytes64() const {
    return FaceBytes64(0) * m_FaceCount * m_FrameCount;
}

int VtfImage::GetFaceBytes(int firstMip) const {
    return int(FaceBytes64(firstMip));
}

int VtfImage::GetTotalBytes() const {
    return int(TotalBytes64());
}

uint8* VtfImage::GetImageData(int frame, int face, int mip) {
    // Whole faces are stepped over first, then the larger levels of this face. In a 4 x 4 RGBA8888
    // cube map a face takes 84 bytes, so frame 1, face 2, level 1 starts at 84 * (7 + 2) + 64 =
    // 820.
    int64_t offset = FaceBytes64(0) * (int64_t(m_FaceCount) * frame + face);
    for (int m = 0; m < mip; ++m) {
        offset += LevelBytes(m);
    }
    return m_pImageData + offset;
}

uint8* VtfImage::GetPixelAddress(int frame, int face, int mip, int x, int y) {
    return GetImageData(frame, face, mip) + int64_t(y) * GetRowBytes(mip) +
           int64_t(x) * GetImageFormatInfo(m_Format)->m_NumBytes;
}

uint8* VtfImage::GetImageBase() {
    return m_pImageData;
}

uint8* VtfImage::GetLowResData() {
    return m_pLowResData;
}

// Converts every level into scratch memory and copies the result back at the end, so a level that
// cannot be converted leaves pixels and format as they were. A request for the current format
// succeeds before the normal-map checks are reached.
bool VtfImage::ConvertFormat(ImageFormatCode format, bool normalToDudv) {
    if (!m_pImageData) {
        return false;
    }
    if (format == IMAGE_FORMAT_USE_RGBA8888) {
        format = IMAGE_FORMAT_RGBA8888;
    }
    if (format == m_Format) {
        return true;
    }
    if (normalToDudv && format != IMAGE_FORMAT_UV88 && format != IMAGE_FORMAT_UVWQ8888) {
        return false;
    }
    if (!IsValidImageFormat(format) || (normalToDudv && m_Format != IMAGE_FORMAT_RGBA8888)) {
        return false;
    }
    VtfImage target;
    target.m_Width = m_Width, target.m_Height = m_Height, target.m_Format = format;
    target.m_MipCount = m_MipCount, target.m_FaceCount = m_FaceCount, target.m_FrameCount = m_FrameCount;
    const int64_t newTotal = target.TotalBytes64();
    if (newTotal > kMaxImageBytes) {
        return false;
    }
    uint8* scratch = static_cast<uint8*>(ScratchAlloc(size_t(newTotal > 0 ? newTotal : 1)));
    if (!scratch) {
        return false;
    }
    target.m_pImageData = scratch;  // borrowed for the offsets only
    bool ok = true;
    // The loops stop through ok and not by returning, so that the borrowed pointer is reset and
    // ScratchFree is reached after a failure too.
    for (int frame = 0; frame < m_FrameCount && ok; ++frame) {
        for (int face = 0; face < m_FaceCount && ok; ++face) {
            for (int m = 0; m < m_MipCount && ok; ++m) {
                int w, h;
                GetMipDimensions(m, &w, &h);
                const uint8* src = GetImageData(frame, face, m);
                uint8* dst = target.GetImageData(frame, face, m);
                if (!normalToDudv) {
                    ok = ConvertImageFormat(src, m_Format, dst, format, w, h, 0, 0);
                } else if (format == IMAGE_FORMAT_UV88) {
                    NormalMapToUV88(src, w, h, dst);
                } else {
                    NormalMapToUVWQ8888(src, w, h, dst);
                }
            }
        }
    }
    // The destructor of target would otherwise call delete[] on scratch memory that did not come
    // from new[].
    target.m_pImageData = nullptr;
    // GrowImageBuffer may free the old pixels, so it must come after the last level has been
    // converted.
    if (ok && GrowImageBuffer(newTotal)) {
        std::memcpy(m_pImageData, scratch, size_t(newTotal));
        m_Format = format;
    } else {
        ok = false;
    }
    ScratchFree();
    return ok;
}
