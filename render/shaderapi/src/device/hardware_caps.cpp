/*
 * Turns the raw Direct3D 9 capability data and the adapter identifier into one flat record, judges
 * a capability level from that record, and reads the list of per-adapter overrides.
 * FillHardwareCaps has to run before ComputeCapabilityLevel, because the level is judged from the
 * flags and counts it writes. The overrides take a separate path: they are parsed into a vector,
 * looked up by vendor and device, and left to the caller to apply. The functions share no state
 * beyond the records passed to them.
 */
#include "device/hardware_caps.h"

#include <algorithm>
#include <cstdlib>

#include "device/shaderapi_messages.h"
#include "engine/commandline.h"
#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/strtools.h"

namespace {

// A hexadecimal id ("0x" optional); -1 for a missing key or a text without a hexadecimal digit.
int ReadHexId(KeyValues* record, const char* key) {
    const char* text = record->GetString(key, nullptr);
    if (!text) {
        return -1;
    }
    char* end = nullptr;
    // Base 16 accepts the text with or without "0x": "0x1F" and "1F" both give 31. When no digit
    // is read, strtol leaves end at the start of the text, which tells a bad text from a real id
    // of 0.
    const long value = std::strtol(text, &end, 16);
    if (end == text) {
        return -1;
    }
    return static_cast<int>(value);
}

bool DescriptionHas(const D3DADAPTER_IDENTIFIER9& identifier, const char* chip) {
    return StrIStrConst(identifier.Description, chip) != nullptr;
}

// Direct3D keeps a tag in the high word of a shader version, the major number in bits 8 to 15 and
// the minor number below. Masking 0xFFFE0200 (vertex shader 2.0) leaves 0x200, so vertex and pixel
// versions can be compared with the same plain numbers.
int LowVersion(DWORD version) {
    return static_cast<int>(version & 0xFFFF);
}

}  // namespace

void ParseDXSupportRecords(KeyValues* root, std::vector<DxSupportRecord>& records) {
    for (KeyValues* sub = root->GetFirstSubKey(); sub; sub = sub->GetNextKey()) {
        DxSupportRecord record;
        record.vendorId = ReadHexId(sub, "VendorID");
        record.minDeviceId = ReadHexId(sub, "MinDeviceID");
        record.maxDeviceId = ReadHexId(sub, "MaxDeviceID");
        // -1 is the mark ReadHexId gives for an unusable id. An entry with an incomplete range is
        // dropped whole, and the order of the others is kept, which matters because
        // FindDXSupportRecord takes the first match.
        if (record.vendorId == -1 || record.minDeviceId == -1 || record.maxDeviceId == -1) {
            continue;
        }
        record.dxLevel = sub->GetInt("DXLevel", 0);
        // The "" default keeps the std::string from being built from a null pointer when the key
        // is absent.
        record.shaderDllName = sub->GetString("ShaderDLL", "");
        record.fastZReject = sub->GetInt("FastZReject", 0) != 0;
        record.fastClip = sub->GetInt("FastClip", 0) != 0;
        // A missing key means event queries are used.
        record.createQuery = sub->GetInt("CreateQuery", -1) != 0 ? 1 : 0;
        record.centroidHack = sub->GetInt("CentroidHack", 0) != 0;
        records.push_back(std::move(record));
    }
}

void ReadDXSupportConfig(std::vector<DxSupportRecord>& records) {
    records.clear();
    if (CommandLine().CheckParm("-ignoredxsupportcfg")) {
        return;
    }
    KeyValues* root = new KeyValues("dxsupport");
    if (root->LoadFromFile(&FileSystem(), "dxsupport.cfg", "EXECUTABLE_PATH")) {
        ParseDXSupportRecords(root, records);
    }
    // The tree can go now because the records hold numbers and their own std::string copies, not
    // pointers into it.
    root->deleteThis();
}

// Both ends of the id range are inclusive. Since the first match wins, a narrow range must stand
// before a wider one that also covers it. The result points into the vector, so it is valid only
// while the vector is unchanged.
const DxSupportRecord* FindDXSupportRecord(const std::vector<DxSupportRecord>& records, int vendorId, int deviceId) {
    for (const DxSupportRecord& record : records) {
        if (record.vendorId == vendorId && record.minDeviceId <= deviceId && deviceId <= record.maxDeviceId) {
            return &record;
        }
    }
    return nullptr;
}

// The order of the assignments matters: later fields are computed from earlier ones in r (texture
// sizes, shader flags, clip planes), and the chip rules at the end overwrite values set above
// them.
void FillHardwareCaps(const D3DCAPS9& caps, const D3DADAPTER_IDENTIFIER9& identifier, bool srgb, bool rgba16,
                      ShaderHardwareCaps& r) {
    // The minimum is taken while the value is still unsigned, so a huge reported count becomes 8
    // and not a negative int.
    r.numTextureUnits = static_cast<int>(std::min<DWORD>(caps.MaxSimultaneousTextures, 8));
    r.numTextureStages = static_cast<int>(std::min<DWORD>(caps.MaxTextureBlendStages, 8));
    r.calibratedGamma = (caps.Caps2 & D3DCAPS2_CANCALIBRATEGAMMA) != 0;
    r.hasVertexShaders = LowVersion(caps.VertexShaderVersion) >= 0x100;
    r.hasVertexShaders20 = LowVersion(caps.VertexShaderVersion) >= 0x200;
    r.hasPixelShaders = LowVersion(caps.PixelShaderVersion) >= 0x100;
    r.hasPixelShaders14 = LowVersion(caps.PixelShaderVersion) >= 0x104;
    r.hasPixelShaders20 = LowVersion(caps.PixelShaderVersion) >= 0x200;
    r.anisotropicFiltering = (caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) != 0;
    r.maxAnisotropy = r.anisotropicFiltering ? static_cast<int>(caps.MaxAnisotropy) : 0;
    r.maxTextureWidth = static_cast<int>(caps.MaxTextureWidth);
    r.maxTextureHeight = static_cast<int>(caps.MaxTextureHeight);
    // A reported ratio of 0 sets no limit of its own, so the longer side stands in: 4096 x 2048
    // gives 4096. Width and height must already be filled.
    r.maxTextureAspectRatio = caps.MaxTextureAspectRatio != 0 ? static_cast<int>(caps.MaxTextureAspectRatio)
                                                              : std::max(r.maxTextureWidth, r.maxTextureHeight);
    r.maxPrimitiveCount = static_cast<int>(caps.MaxPrimitiveCount);
    r.depthBias = (caps.RasterCaps & D3DPRASTERCAPS_DEPTHBIAS) != 0;
    r.slopeScaleDepthBias = (caps.RasterCaps & D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS) != 0;
    r.multitextureCapable = true;
    // Both operations are needed; a device with only one of the two bits does not count as
    // modulate2X.
    const DWORD modulateAdd = D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_ADD;
    r.modulate2X = (caps.TextureOpCaps & modulateAdd) == modulateAdd;
    r.cubeMaps = (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) != 0;
    r.numPixelShaderConstants = !r.hasPixelShaders ? 0 : (r.hasPixelShaders20 ? 32 : 8);
    // Only two answers are possible: a device reporting 96 gives 96, and one reporting 256 gives
    // 100.
    r.numVertexShaderConstants = caps.MaxVertexShaderConst < 101 ? 96 : 100;
    // A signed comparison, as the device reports a count.
    r.maxLights = std::min(static_cast<int>(caps.MaxActiveLights), 2);
    r.hardwareTransformAndLight = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
    r.maxBlendMatrices = static_cast<int>(caps.MaxVertexBlendMatrices);
    r.maxBlendMatrixIndices = static_cast<int>(caps.MaxVertexBlendMatrixIndex);
    // Devices with fewer than 42 constants (no vertex shaders) have none rather than a negative count.
    r.maxVertexShaderBlendMatrices = std::clamp((static_cast<int>(caps.MaxVertexShaderConst) - 42) / 3, 0, 16);
    r.mipmappedCubeMaps = (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0;
    r.nonPow2Textures = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    r.dynamicTextures = (caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES) != 0;
    // This capability bit reports a lack, so the test is the reverse of its neighbours.
    r.projectedBumpEnv = (caps.TextureCaps & D3DPTEXTURECAPS_NOPROJECTEDBUMPENV) == 0;
    r.maxUserClipPlanes = static_cast<int>(std::min<DWORD>(caps.MaxUserClipPlanes, 6));
    r.srgb = srgb;
    r.rgba16Textures = rgba16;
    r.highDynamicRange = r.hasPixelShaders20 && r.hasVertexShaders20 && rgba16 &&
                         (caps.Caps3 & D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD) != 0 &&
                         (caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0 && srgb;
    r.sphereMapping = (caps.VertexProcessingCaps & D3DVTXPCAPS_TEXGEN_SPHEREMAP) != 0;
    // Starting value only; DetermineHardwareCaps replaces it when a support record matches the
    // adapter.
    r.fastClipping = r.maxUserClipPlanes == 0;
    r.fastZReject = false;
    r.centroidHack = false;
    r.shaderDllName.clear();

    // Chip rules, after the texture-operation rule.
    if (DescriptionHas(identifier, "Rage Pro")) {
        // Either of these two values alone is enough to keep ComputeCapabilityLevel from answering
        // 60.
        r.numTextureUnits = 1;
        r.multitextureCapable = false;
    }
    r.notRage128 = !DescriptionHas(identifier, "Rage 128");
    if (DescriptionHas(identifier, "Voodoo 3") || DescriptionHas(identifier, "G400")) {
        r.modulate2X = false;
    }
}

// The rules run from the highest level down, and a processor that is too slow falls through to the
// next one. A device with 2.0 shaders and clip planes at a figure of 1000 misses 1350, passes 850
// and gets 81, because its pixel shader version also satisfies 1.4.
int ComputeCapabilityLevel(const ShaderHardwareCaps& r, double processorFigure) {
    if (r.hasVertexShaders20 && r.hasPixelShaders20 && r.maxUserClipPlanes > 0) {
        if (processorFigure >= 1350.0) {
            return 90;
        }
        DropMessage("Graphics Subsystem Supports DX9, but processor is too slow.");
    }
    if (r.hasPixelShaders && r.hasVertexShaders) {
        if (processorFigure >= 850.0) {
            return r.hasPixelShaders14 ? 81 : 80;
        }
        DropMessage("Graphics Card Supports DX8, but processor is too slow.");
    }
    // Needs no processor figure. A device with shaders also lands here when its processor missed
    // both limits above.
    if (r.hardwareTransformAndLight && r.cubeMaps && r.maxBlendMatrices >= 2) {
        return r.maxBlendMatrices >= 3 ? 71 : 70;
    }
    if (r.numTextureUnits >= 2 && r.multitextureCapable) {
        return 60;
    }
    return 50;
}
