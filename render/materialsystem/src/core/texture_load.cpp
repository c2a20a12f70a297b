// Where a texture's pixels come from: its file (or the sprite file the texture manager read ahead), its regenerator,
// or the error pattern. Everything goes through one shared image, made on first use.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/strtools.h"
#include "engine/utlbuffer.h"
#include "matsys_globals.h"
#include "shaderapi/ishaderapi.h"
#include "texture.h"
#include "texturemanager.h"

namespace {

// Bytes read before anything else is known about the file. The body is read in behind them, so the
// load buffer is never smaller than this.
constexpr int kHeaderBytes = 64;
// Paths are kept below this length (a longer one is refused, never cut, since a cut name opens another file).
constexpr size_t kMaxPath = 256;

// One image serves every texture, so each load overwrites the pixels of the one before; a caller
// has to finish with the returned image before another texture loads.
VtfImage* g_SharedImage = nullptr;

bool DeviceActive() {
    IShaderAPI* api = MatSysGlobals().shaderAPI;
    return api && api->IsDeviceActive();
}

// Used only to keep the missing-file message quiet for this one name; the texture still gets the
// error pattern.
bool IsEnvCubemap(const char* name) {
    return StrICmp(name, "env_cubemap") == 0;
}

}  // namespace

VtfImage* SharedVtfImage() {
    if (!g_SharedImage) {
        g_SharedImage = CreateVtfImage();
    }
    return g_SharedImage;
}

// Clearing the pointer lets a later SharedVtfImage() make a new image, but pointers handed out
// earlier are dead after this.
void DestroySharedVtfImage() {
    DestroyVtfImage(g_SharedImage);
    g_SharedImage = nullptr;
}

// Taking the read-ahead buffer removes it from the manager, so it feeds one load only; a later
// load goes to the disk unless the name was preloaded again.
VtfImage* CMatTexture::LoadPixels() {
    CMatTextureDict& manager = TextureManagerObject();
    CUtlBuffer* preloaded = manager.TakePreloadedTexture(GetName());
    // An entry without memory stands for a sprite file that could not be read: the texture reads its file instead.
    if (preloaded && preloaded->Base() && preloaded->Size() > 0) {
        VtfImage* image = LoadFromBuffer(*preloaded);
        // The manager no longer lists this buffer, so it has to be freed here, whether the load
        // worked or ended in the error texture.
        manager.FreePreloadedBuffer(preloaded);
        return image;
    }
    if (preloaded) {
        manager.FreePreloadedBuffer(preloaded);
    }
    return LoadFromFile();
}

// Copies the header's size, format, flags and frame count into the texture before any pixels are
// read, because ComputeActualSize has to run on them to tell how much of the body to load.
bool CMatTexture::ReadHeaderFrom(CUtlBuffer& buffer, VtfImage* image) {
    if (!image->Unserialize(buffer, true)) {
        return false;
    }
    SetParameters(image->GetWidth(), image->GetHeight(), image->GetFormat(), static_cast<uint32_t>(image->GetFlags()),
                  image->GetFrameCount());
    m_Reflectivity = image->GetReflectivity();
    return true;
}

VtfImage* CMatTexture::LoadFromFile() {
    VtfImage* image = SharedVtfImage();
    const std::string texPath = std::string("materials/") + GetName() + ".tex";
    const std::string vtfPath = std::string("materials/") + GetName() + ".vtf";
    // The two paths differ only in an extension of equal length, so checking one covers both.
    if (vtfPath.size() >= kMaxPath) {
        DropMessage("\"%s\": name too long\n", GetName());
        return MakeErrorTexture();
    }
    // The .tex file wins when both exist; the .vtf is opened only if the first open fails.
    FileHandle_t file = FileSystem().Open(texPath.c_str(), "rb");
    if (!file) {
        file = FileSystem().Open(vtfPath.c_str(), "rb");
    }
    if (!file) {
        if (!IsEnvCubemap(GetName())) {
            DropMessage("\"%s\": can't be found on disk\n", vtfPath.c_str());
        }
        return MakeErrorTexture();
    }
    const int fileSize = FileSystem().Size(file);
    std::vector<uint8_t> data(kHeaderBytes);
    const int headerGot = FileSystem().Read(data.data(), kHeaderBytes, file);
    // A failed read may return a negative count; it becomes an empty buffer, which the header
    // parse then gets to refuse.
    CUtlBuffer header(data.data(), headerGot > 0 ? headerGot : 0, false);
    if (!ReadHeaderFrom(header, image)) {
        DropMessage("Error reading material \"%s\"\n", GetName());
        FileSystem().Close(file);
        return MakeErrorTexture();
    }
    const int skip = ComputeActualSize(false);
    // Only the levels still needed; never more than the file holds (a hostile header asks for any amount).
    int wanted = image->GetFileSize(skip);
    // A size outside the file's falls back to the whole file: a header asking for 1000000 bytes of
    // a 5000-byte file gives 5000. A 40-byte file gives 64, so the subtraction in the body read
    // cannot go negative.
    if (wanted < kHeaderBytes || wanted > fileSize) {
        wanted = std::max(fileSize, kHeaderBytes);
    }
    // Growing the vector keeps the 64 bytes already read, and the file position stands just behind
    // them, so the next read continues without a seek.
    data.resize(static_cast<size_t>(wanted));
    const int bodyGot = FileSystem().Read(data.data() + kHeaderBytes, wanted - kHeaderBytes, file);
    FileSystem().Close(file);
    // Only bytes that arrived are counted, so a short read reaches the image as a shorter buffer
    // and not as zero-filled pixels.
    CUtlBuffer body(data.data(), kHeaderBytes + (bodyGot > 0 ? bodyGot : 0), false);
    if (!image->Unserialize(body, false, skip)) {
        DropMessage("Error reading in file \"%s\"\n", GetName());
        return MakeErrorTexture();
    }
    return FinishLoad(image);
}

// The same two passes as LoadFromFile, header first and then the needed levels, but over memory; a
// failure here gives the error texture without a message of its own.
VtfImage* CMatTexture::LoadFromBuffer(CUtlBuffer& buffer) {
    VtfImage* image = SharedVtfImage();
    buffer.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
    if (!ReadHeaderFrom(buffer, image)) {
        return MakeErrorTexture();
    }
    const int skip = ComputeActualSize(false);
    // The header pass moved the read position, and the second pass parses from the start again.
    buffer.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
    if (!image->Unserialize(buffer, false, skip)) {
        return MakeErrorTexture();
    }
    return FinishLoad(image);
}

VtfImage* CMatTexture::FinishLoad(VtfImage* image) {
    // The device gets the levels the file holds, not more (the others would be zeros).
    m_ActualWidth = static_cast<uint16_t>(image->GetWidth());
    m_ActualHeight = static_cast<uint16_t>(image->GetHeight());
    // A texture expecting 10 levels from a file that holds 7 ends with 7; a file count of 0 is
    // treated as 1.
    m_MipLevels = static_cast<uint16_t>(std::min<int>(m_MipLevels, std::max(image->GetFileMipCount(), 1)));
    // Has to come before the overrides: they may reinitialise the image, and the low-res view
    // draws from the copy kept here.
    KeepLowResCopy(image);
    if (!IsProcedural()) {
        ApplyDebugOverrides(image);
    }
    // A conversion the image cannot make (a DXT3 source without compressed textures, say) must not upload
    // uninitialised pixels under the new format.
    if (!ConvertToDeviceFormat(image)) {
        DropMessage("Error converting texture \"%s\"\n", GetName());
        return MakeErrorTexture();
    }
    return image;
}

// Turns the texture itself into a 32 x 32 check pattern, so callers always get an image to upload.
// Size, format and flags read from a bad file are replaced, not kept.
VtfImage* CMatTexture::MakeErrorTexture() {
    VtfImage* image = SharedVtfImage();
    const uint32_t flags = m_Flags & ~TEXFLAG_DEVICE_TEXTURES;
    image->Init(32, 32, IMAGE_FORMAT_BGRA8888, static_cast<int>(flags), 1);
    SetParameters(32, 32, IMAGE_FORMAT_BGRA8888, flags, 1);
    m_Reflectivity.Set(0.5f, 0.5f, 0.5f);
    // Set by hand and not through ComputeActualSize, so that the texture agrees with the 32 x 32
    // image just made.
    m_ActualWidth = m_ActualHeight = 32;
    m_MipLevels = 1;
    TextureManagerObject().GenerateErrorTexture(this, image);
    ConvertToDeviceFormat(image);
    // The flag marks the object as showing the pattern in place of its own pixels; it is set last
    // because SetParameters was given the flags without it.
    m_Flags = (m_Flags & ~TEXFLAG_PROCEDURAL) | TEXFLAG_ERROR;
    return image;
}

void CMatTexture::KeepLowResCopy(VtfImage* image) {
    const int width = image->GetLowResWidth(), height = image->GetLowResHeight();
    // Emptied first so that a reload from a file without a small image does not keep the old one.
    // The size is set only after a successful conversion, so a non-empty m_LowRes has a matching
    // width and height.
    m_LowRes.clear();
    m_LowResWidth = m_LowResHeight = 0;
    if (width == 0 || height == 0 || !image->GetLowResData()) {
        return;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    if (ConvertImageFormat(image->GetLowResData(), image->GetLowResFormat(), rgb.data(), IMAGE_FORMAT_RGB888, width,
                           height, 0, 0)) {
        m_LowRes = std::move(rgb);
        m_LowResWidth = static_cast<uint8_t>(width);
        m_LowResHeight = static_cast<uint8_t>(height);
    }
}

void CMatTexture::ApplyDebugOverrides(VtfImage* image) {
    if (m_Flags & TEXFLAG_NO_DEBUG_OVERRIDE) {
        return;
    }
    const MaterialSystemConfig& config = MatSysGlobals().config;
    // This override wins when both are switched on, since its branch returns before the low-res
    // test.
    if (config.showMipLevels) {
        SetParameters(m_Width, m_Height, IMAGE_FORMAT_BGR888, m_Flags, m_FrameCount);
        ComputeActualSize(false);
        // The image takes the size the device gets, so that each level's pixels match the level uploaded.
        if (!image->Init(m_ActualWidth, m_ActualHeight, IMAGE_FORMAT_BGR888, static_cast<int>(m_Flags), m_FrameCount)) {
            return;
        }
        m_MipLevels = static_cast<uint16_t>(std::min(m_MipLevels, static_cast<uint16_t>(image->GetMipCount())));
        for (int frame = 0; frame < image->GetFrameCount(); ++frame) {
            for (int face = 0; face < image->GetFaceCount(); ++face) {
                for (int mip = 0; mip < image->GetMipCount(); ++mip) {
                    // The three low bits of the level number plus one pick red, green and blue:
                    // level 0 (1) is red, level 1 (2) green, level 2 (3) yellow, level 3 (4) blue,
                    // level 6 (7) white and level 7 (8) black.
                    const int n = mip + 1;
                    const uint8_t bgr[3] = {static_cast<uint8_t>((n & 4) ? 255 : 0),
                                            static_cast<uint8_t>((n & 2) ? 255 : 0),
                                            static_cast<uint8_t>((n & 1) ? 255 : 0)};
                    uint8_t* level = image->GetImageData(frame, face, mip);
                    // BGR888 takes three bytes a pixel, so the byte count of a level divided by 3
                    // gives its pixels.
                    const int pixels = image->GetMipBytes(mip) / 3;
                    for (int p = 0; p < pixels; ++p) {
                        std::memcpy(level + p * 3, bgr, 3);
                    }
                }
            }
        }
        return;
    }
    // Only a plain single image qualifies; animated textures, cube maps and normal maps keep their
    // own pixels.
    if (config.showLowResImage && image->GetFrameCount() == 1 && image->GetFaceCount() == 1 && !image->IsNormalMap() &&
        !m_LowRes.empty()) {
        const int width = m_LowResWidth, height = m_LowResHeight;
        const uint32_t flags = (m_Flags & ~0x70B2u) | TEXFLAG_POINT_SAMPLE | TEXFLAG_NO_MIPS;
        if (!image->Init(width, height, IMAGE_FORMAT_BGR888, static_cast<int>(flags), 1)) {
            return;
        }
        // The declared size stays as it was and only the actual size shrinks to the small image,
        // so code asking for the texture's size sees no change.
        SetParameters(m_Width, m_Height, IMAGE_FORMAT_BGR888, flags, 1);
        m_ActualWidth = static_cast<uint16_t>(width);
        m_ActualHeight = static_cast<uint16_t>(height);
        m_MipLevels = 1;
        uint8_t* level = image->GetImageData(0, 0, 0);
        for (int p = 0; p < width * height; ++p) {
            // The kept copy is in red, green, blue order and the image in blue, green, red, so the
            // outer two bytes change places.
            level[p * 3 + 0] = m_LowRes[static_cast<size_t>(p) * 3 + 2];
            level[p * 3 + 1] = m_LowRes[static_cast<size_t>(p) * 3 + 1];
            level[p * 3 + 2] = m_LowRes[static_cast<size_t>(p) * 3 + 0];
        }
    }
}

// Without an active device there is nothing to match, so the pixels stay in their own format and
// this counts as success. On failure m_Format is left alone, and FinishLoad falls back to the
// error texture.
bool CMatTexture::ConvertToDeviceFormat(VtfImage* image) {
    if (!DeviceActive()) {
        return true;
    }
    const ImageFormatCode device = ChooseDeviceFormat(image->GetFormat());
    // Relies on m_Format naming the image's present format; code that reinitialises the image in
    // another format has to call SetParameters with it first.
    if (device == m_Format) {
        return true;
    }
    if (!image->ConvertFormat(device, false)) {
        return false;
    }
    m_Format = device;
    return true;
}

// Counts how often the declared width is halved to reach the actual one: 1024 declared and 256
// actual gives 2. Only the width is compared, and an actual width of 0 gives 0.
int CMatTexture::DeclaredToActualMip() const {
    int mip = 0;
    while (m_ActualWidth > 0 && (m_Width >> mip) > m_ActualWidth) {
        ++mip;
    }
    return mip;
}

VtfImage* CMatTexture::PrepareProceduralPixels(const TexRect* rect) {
    VtfImage* image = SharedVtfImage();
    ComputeActualSize(false);
    const ImageFormatCode device = DeviceActive() ? ChooseDeviceFormat(m_Format) : m_Format;
    // The image is made in the device's format from the start, so the regenerator writes final
    // pixels and no conversion follows.
    if (!image->Init(m_ActualWidth, m_ActualHeight, device, static_cast<int>(m_Flags), m_FrameCount)) {
        DropMessage("Error making texture \"%s\"\n", GetName());
        return MakeErrorTexture();
    }
    m_Format = device;
    TexRect area{0, 0, m_ActualWidth, m_ActualHeight};
    if (rect) {
        // The caller's rectangle is in declared texels, while the image may be smaller; it is
        // scaled down by the same number of halvings.
        image->ScaleRectToMip(rect, DeclaredToActualMip(), &area);
    }
    if (m_pRegenerator) {
        m_pRegenerator->RegenerateBits(this, image, &area);
    } else {
        // Reached when a texture is downloaded before its regenerator is set, as happens inside
        // CreateProceduralTexture.
        TextureManagerObject().GenerateErrorTexture(this, image);
    }
    return image;
}
