// The hardware configuration's records: the capability record read from the adapter at Init, the "dxsupport.cfg"
// records, and the rules that turn the capabilities into a capability level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d9layer/d3d9.h"

class KeyValues;

struct ShaderHardwareCaps {
    int numTextureUnits = 0;
    int numTextureStages = 0;
    bool calibratedGamma = false;
    bool hasVertexShaders = false;
    bool hasVertexShaders20 = false;
    bool hasPixelShaders = false;
    bool hasPixelShaders14 = false;
    bool hasPixelShaders20 = false;
    int noCompressedTextures = 0;
    bool anisotropicFiltering = false;
    int maxAnisotropy = 0;
    int maxTextureWidth = 256;
    int maxTextureHeight = 256;
    int maxTextureAspectRatio = 0;
    int maxPrimitiveCount = 0;
    bool depthBias = false;
    bool slopeScaleDepthBias = false;
    bool multitextureCapable = false;
    bool modulate2X = false;
    bool cubeMaps = false;
    int numPixelShaderConstants = 0;
    int numVertexShaderConstants = 0;
    int textureMemory = 0;
    int maxLights = 0;
    bool hardwareTransformAndLight = false;
    int maxBlendMatrices = 0;
    int maxBlendMatrixIndices = 0;
    int maxVertexShaderBlendMatrices = 0;
    bool mipmappedCubeMaps = false;
    bool nonPow2Textures = false;
    int capabilityLevel = 0;
    bool dynamicTextures = false;
    bool projectedBumpEnv = false;
    int maxUserClipPlanes = 0;
    bool srgb = false;
    bool rgba16Textures = false;
    bool highDynamicRange = false;
    bool sphereMapping = false;
    bool fastClipping = false;
    std::string shaderDllName;  // held whole: a long name is never cut into another one
    bool fastZReject = false;
    bool centroidHack = false;
    bool notRage128 = false;
    int vendorId = 0;
    int deviceId = 0;
    GUID deviceIdentifier{};
};

// One adapter family of "dxsupport.cfg".
struct DxSupportRecord {
    int vendorId = -1;
    int minDeviceId = -1;
    int maxDeviceId = -1;
    int dxLevel = 0;
    int createQuery = 1;
    std::string shaderDllName;
    bool fastZReject = false;
    bool fastClip = false;
    bool centroidHack = false;
};

// Appends one record per sub-key of root, in file order; sub-keys without three hexadecimal ids are skipped.
void ParseDXSupportRecords(KeyValues* root, std::vector<DxSupportRecord>& records);
// Empties records, then reads "dxsupport.cfg" under "EXECUTABLE_PATH" through the Engine file system, unless the
// command line holds "-ignoredxsupportcfg". A missing or unreadable file leaves the list empty.
void ReadDXSupportConfig(std::vector<DxSupportRecord>& records);
// The first record whose vendor matches and whose device-id range holds the device; nullptr when none.
const DxSupportRecord* FindDXSupportRecord(const std::vector<DxSupportRecord>& records, int vendorId, int deviceId);

// Fills the record from the device's capabilities and the adapter identifier (clamps and chip rules included; not
// the level, the formats, the records or the switches). srgb and rgba16 are the two format checks' answers.
void FillHardwareCaps(const D3DCAPS9& caps, const D3DADAPTER_IDENTIFIER9& identifier, bool srgb, bool rgba16,
                      ShaderHardwareCaps& record);
// The level rules (50 to 90) with processorFigure = the processor's clock figure × 1e-6.
int ComputeCapabilityLevel(const ShaderHardwareCaps& record, double processorFigure);
