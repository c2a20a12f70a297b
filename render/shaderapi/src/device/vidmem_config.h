// "vidmem.cfg": the usable texture memory of the last adapter, measured once by a probe and kept in a 20-byte
// little-endian file under "EXECUTABLE_PATH": the adapter's 16-byte device identifier (Data1 as 4 bytes, Data2 and
// Data3 as 2 bytes each, then Data4) and the int32 byte count.
#pragma once

#include <cstdint>

#include "d3d9layer/d3d9.h"

// The stored count when the file holds all 20 bytes and its identifier equals id.
bool ReadVidMemConfig(const GUID& id, int32_t* bytes);
// Writes the file; nothing when it cannot be opened.
void WriteVidMemConfig(const GUID& id, int32_t bytes);
// Makes 256 × 256 single-level default-pool textures of format until one fails (or the total would pass INT32_MAX),
// counting textureBytes for each, then releases them, the last first.
int32_t ProbeTextureMemory(IDirect3DDevice9* device, D3DFORMAT format, int32_t textureBytes);
// The whole procedure: the file's count on a match; 64 MB without writing for the reference device; else the probe,
// whose result is written.
int32_t DetermineTextureMemory(IDirect3DDevice9* device, const GUID& id, D3DDEVTYPE deviceType, D3DFORMAT format,
                               int32_t textureBytes);
