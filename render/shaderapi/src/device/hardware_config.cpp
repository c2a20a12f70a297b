// The hardware configuration: the capability record read at Init and the IHardwareConfig answers, lowered at query
// time by the level that the material system's configuration forces.
#include <algorithm>

#include "device/shaderapi_dx8.h"
#include "engine/commandline.h"
#include "engine/strtools.h"
#include "materialsystem/imaterialsystem.h"
#include "mathlib/processor.h"

// Rebuilds m_Caps from the factory. The format tables must be probed and the support records read
// beforehand, since both are consulted here. False means that the adapter could not be queried or
// that the effective level is below 60.
bool CShaderAPIDX8::DetermineHardwareCaps() {
    D3DCAPS9 caps{};
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (FAILED(m_pD3D->GetDeviceCaps(m_nAdapter, m_DeviceType, &caps)) ||
        FAILED(m_pD3D->GetAdapterIdentifier(m_nAdapter, 0, &identifier))) {
        return false;
    }
    const bool srgb = SUCCEEDED(m_pD3D->CheckDeviceFormat(m_nAdapter, m_DeviceType, D3DFMT_X8R8G8B8,
                                                          D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE,
                                                          D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8));
    const bool rgba16 = m_pD3D->CheckDeviceFormat(m_nAdapter, m_DeviceType, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                                  D3DFMT_A16B16G16R16) == S_OK;
    // textureMemory is not among the values determined here, so it is carried over the reset of
    // the record.
    const int textureMemory = m_Caps.textureMemory;
    m_Caps = ShaderHardwareCaps{};
    m_Caps.textureMemory = textureMemory;
    m_Caps.vendorId = static_cast<int>(identifier.VendorId);
    m_Caps.deviceId = static_cast<int>(identifier.DeviceId);
    m_Caps.deviceIdentifier = identifier.DeviceIdentifier;
    FillHardwareCaps(caps, identifier, srgb, rgba16, m_Caps);
    m_Caps.noCompressedTextures = m_Formats.SupportsCompressedTextureFormats() ? 0 : 1;

    const double processorFigure = static_cast<double>(GetProcessorInfo()->clock) * 1e-6;
    m_Caps.capabilityLevel = ComputeCapabilityLevel(m_Caps, processorFigure);
    // GetDXSupportLevel includes the forced level, so a configuration that forces 50 fails here
    // even on a level 90 device. The test comes before the support record and "-dxlevel" are
    // applied, so neither can lift a device over it.
    if (GetDXSupportLevel() < 60) {
        return false;
    }

    const int dxLevelSwitch = CommandLine().ParmInt("-dxlevel", 0);
    if (const DxSupportRecord* record = FindDXSupportRecord(m_DxSupportRecords, m_Caps.vendorId, m_Caps.deviceId)) {
        m_Caps.fastClipping = record->fastClip;
        m_Caps.fastZReject = record->fastZReject;
        m_Caps.centroidHack = record->centroidHack;
        m_nCreateQuery = record->createQuery;
        m_Caps.shaderDllName = record->shaderDllName;
        // Within a matching record the switch outranks the record's level but can only raise the
        // computed one: with 81 computed, "-dxlevel 90" gives 90 and "-dxlevel 70" leaves 81.
        // Without the switch, the record's level replaces the computed one in either direction.
        if (dxLevelSwitch > 0) {
            m_Caps.capabilityLevel = std::max(m_Caps.capabilityLevel, dxLevelSwitch);
        } else if (record->dxLevel > 0) {
            m_Caps.capabilityLevel = record->dxLevel;
        }
    }

    // highDynamicRange survives only when the "-shader" name contains "_hdr_"; without the switch
    // it is cleared whatever the device can do.
    const char* shader = CommandLine().ParmString("-shader", nullptr);
    if (!shader || !StrIStrConst(shader, "_hdr_")) {
        m_Caps.highDynamicRange = false;
    }
    return true;
}

// 0 means that nothing is forced, which is also the answer without services or a configuration.
// The value is read again at each query, so a changed configuration takes effect without
// determining the capabilities again.
int CShaderAPIDX8::ForcedDxLevel() {
    const MaterialSystemConfig* config = m_pServices ? m_pServices->GetConfig() : nullptr;
    return config ? config->forcedDxLevel : 0;
}

bool CShaderAPIDX8::HasDestAlphaBuffer() {
    return m_Formats.DisplayFormat() == IMAGE_FORMAT_BGRA8888;
}

bool CShaderAPIDX8::SupportsMultitexture() {
    return GetNumTextureUnits() > 1;
}

// The answer is in bytes per pixel, not bits: a 32-bit display format gives 4.
int CShaderAPIDX8::GetFrameBufferColorDepth() {
    return ImageFormatBytesPerPixel(m_Formats.DisplayFormat());
}

// A forced level is checked first and leaves textureUnitLimit unread. The test uses the effective
// level, so forcing 90 on a level 70 device also answers 2.
int CShaderAPIDX8::GetNumTextureUnits() {
    if (ForcedDxLevel() != 0 && GetDXSupportLevel() <= 71) {
        return 2;
    }
    const MaterialSystemConfig* config = m_pServices ? m_pServices->GetConfig() : nullptr;
    if (config && config->textureUnitLimit > 0) {
        return std::min(m_Caps.numTextureUnits, config->textureUnitLimit);
    }
    return m_Caps.numTextureUnits;
}

// The level counts only while one is forced. Otherwise the capability flag decides alone, even
// when a slow processor brought the computed level below what the shaders would allow. The 1.4 and
// 2.0 queries below follow the same pattern with their own thresholds.
bool CShaderAPIDX8::SupportsPixelShaders() {
    return !(ForcedDxLevel() != 0 && GetDXSupportLevel() < 80) && m_Caps.hasPixelShaders;
}

bool CShaderAPIDX8::SupportsPixelShaders_1_4() {
    return !(ForcedDxLevel() != 0 && GetDXSupportLevel() < 81) && m_Caps.hasPixelShaders14;
}

bool CShaderAPIDX8::SupportsPixelShaders_2_0() {
    return !(ForcedDxLevel() != 0 && GetDXSupportLevel() < 90) && m_Caps.hasPixelShaders20;
}

bool CShaderAPIDX8::SupportsVertexShaders_2_0() {
    return !(ForcedDxLevel() != 0 && GetDXSupportLevel() < 90) && m_Caps.hasVertexShaders20;
}

bool CShaderAPIDX8::SupportsCubeMaps() {
    if (ForcedDxLevel() > 0 && GetDXSupportLevel() < 70) {
        return false;
    }
    return !m_bCubeMapsDisabled && m_Caps.cubeMaps;
}

bool CShaderAPIDX8::SupportsMipmappedCubemaps() {
    return !(ForcedDxLevel() > 0 && GetDXSupportLevel() < 70) && m_Caps.mipmappedCubeMaps;
}

bool CShaderAPIDX8::SupportsRGBA16161616() {
    return m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_RGBA16161616_UNORM) != IMAGE_FORMAT_NONE;
}

int CShaderAPIDX8::GetNumTextureStages() {
    if (ForcedDxLevel() != 0 && GetDXSupportLevel() < 72) {
        return 2;
    }
    return m_Caps.numTextureStages;
}

bool CShaderAPIDX8::SupportsHardwareLighting() {
    return !(ForcedDxLevel() > 0 && GetDXSupportLevel() < 70) && m_Caps.hardwareTransformAndLight;
}

// Under a forced level below 70 the answer is a single matrix, not 0. The two index and shader
// counts below do the same.
int CShaderAPIDX8::MaxBlendMatrices() {
    return (ForcedDxLevel() > 0 && GetDXSupportLevel() < 70) ? 1 : m_Caps.maxBlendMatrices;
}

int CShaderAPIDX8::MaxBlendMatrixIndices() {
    return (ForcedDxLevel() > 0 && GetDXSupportLevel() < 70) ? 1 : m_Caps.maxBlendMatrixIndices;
}

int CShaderAPIDX8::MaxVertexShaderBlendMatrices() {
    return (ForcedDxLevel() > 0 && GetDXSupportLevel() < 70) ? 1 : m_Caps.maxVertexShaderBlendMatrices;
}

// Forcing can only lower the level: with a capability level of 81, forcing 60 gives 60 and forcing
// 90 still gives 81.
int CShaderAPIDX8::GetDXSupportLevel() {
    const int forced = ForcedDxLevel();
    if (forced != 0 && forced < m_Caps.capabilityLevel) {
        return forced;
    }
    return m_Caps.capabilityLevel;
}

bool CShaderAPIDX8::SupportsHDR() {
    return !(ForcedDxLevel() > 0 && GetDXSupportLevel() < 90) && m_Caps.highDynamicRange;
}

// The pointer belongs to the string in m_Caps and goes stale when DetermineHardwareCaps rebuilds
// the record.
const char* CShaderAPIDX8::GetShaderDLLNameOrNull() {
    return m_Caps.shaderDllName.empty() ? nullptr : m_Caps.shaderDllName.c_str();
}
