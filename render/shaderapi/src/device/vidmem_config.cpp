/*
 * Finds out how much texture memory an adapter has and remembers the answer between runs.
 * DetermineTextureMemory ties the steps together: it tries the stored record, falls back to a
 * fixed figure for the reference device, and otherwise fills the memory with textures and stores
 * the count. Reading and writing share the same byte helpers, so the record's layout is defined in
 * one place. The file holds a single record, so a write for one adapter replaces that of another.
 */
#include "device/vidmem_config.h"

#include <climits>
#include <cstring>
#include <vector>

#include "engine/filesystem.h"

namespace {

constexpr const char* VIDMEM_FILE = "vidmem.cfg";
constexpr const char* VIDMEM_PATH_ID = "EXECUTABLE_PATH";
// 16 bytes of identifier and 4 of count.
constexpr int VIDMEM_FILE_SIZE = 20;
constexpr int32_t REFERENCE_DEVICE_MEMORY = 0x4000000;  // 64 MB

// Shifting makes the byte order independent of the processor: 0x4000000 in 4 bytes becomes 00 00
// 00 04.
void PutLE(uint8_t* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t GetLE(const uint8_t* in, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // The byte is widened to unsigned first: as an int, a byte of 0x80 or more shifted by 24
        // would reach the sign bit.
        value |= uint32_t(in[i]) << (8 * i);
    }
    return value;
}

// The fields are written one by one because the first three are integers with a byte order; Data4
// is already a byte array and is copied as it is.
void PutGuid(uint8_t* out, const GUID& id) {
    PutLE(out, id.Data1, 4);
    PutLE(out + 4, id.Data2, 2);
    PutLE(out + 6, id.Data3, 2);
    std::memcpy(out + 8, id.Data4, 8);
}

}  // namespace

// The output is left untouched whenever the result is false.
bool ReadVidMemConfig(const GUID& id, int32_t* bytes) {
    IBaseFileSystem& fs = FileSystem();
    FileHandle_t file = fs.Open(VIDMEM_FILE, "rb", VIDMEM_PATH_ID);
    if (!file) {
        return false;
    }
    uint8_t data[VIDMEM_FILE_SIZE];
    // A short or truncated file never counts: only a whole record is compared.
    const int got = fs.Read(data, VIDMEM_FILE_SIZE, file);
    fs.Close(file);
    if (got != VIDMEM_FILE_SIZE) {
        return false;
    }
    uint8_t expected[16];
    PutGuid(expected, id);
    if (std::memcmp(data, expected, sizeof expected) != 0) {
        return false;
    }
    *bytes = static_cast<int32_t>(GetLE(data + 16, 4));
    return true;
}

void WriteVidMemConfig(const GUID& id, int32_t bytes) {
    IBaseFileSystem& fs = FileSystem();
    FileHandle_t file = fs.Open(VIDMEM_FILE, "wb", VIDMEM_PATH_ID);
    if (!file) {
        // A failed write costs only time: the next run finds no matching record and probes again.
        return;
    }
    uint8_t data[VIDMEM_FILE_SIZE];
    PutGuid(data, id);
    PutLE(data + 16, static_cast<uint32_t>(bytes), 4);
    fs.Write(data, VIDMEM_FILE_SIZE, file);
    fs.Close(file);
}

int32_t ProbeTextureMemory(IDirect3DDevice9* device, D3DFORMAT format, int32_t textureBytes) {
    std::vector<IDirect3DTexture9*> textures;
    int32_t total = 0;
    // Bounded by the device's memory, and by the 32-bit total, which saturates instead of wrapping.
    while (textureBytes > 0 && total <= INT32_MAX - textureBytes) {
        IDirect3DTexture9* texture = nullptr;
        // Failure is the expected end of the loop. The textures are held until then, so that each
        // one takes further memory, and the default pool is used because managed textures could be
        // evicted to make room.
        if (FAILED(device->CreateTexture(256, 256, 1, 0, format, D3DPOOL_DEFAULT, &texture, nullptr))) {
            break;
        }
        textures.push_back(texture);
        total += textureBytes;
    }
    for (auto it = textures.rbegin(); it != textures.rend(); ++it) {
        (*it)->Release();
    }
    return total;
}

int32_t DetermineTextureMemory(IDirect3DDevice9* device, const GUID& id, D3DDEVTYPE deviceType, D3DFORMAT format,
                               int32_t textureBytes) {
    int32_t bytes = 0;
    // The file is consulted before the device type, so a matching record wins even for the
    // reference device.
    if (ReadVidMemConfig(id, &bytes)) {
        return bytes;
    }
    if (deviceType == D3DDEVTYPE_REF) {
        return REFERENCE_DEVICE_MEMORY;
    }
    bytes = ProbeTextureMemory(device, format, textureBytes);
    WriteVidMemConfig(id, bytes);
    return bytes;
}
