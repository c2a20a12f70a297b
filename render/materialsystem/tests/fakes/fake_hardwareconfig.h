// FakeHardwareConfig: a double of IHardwareConfig whose every answer is a public field (zero unless a test sets it).
// Generated from shaderapi/ihardwareconfig.h; regenerate it when that interface changes.
#pragma once

#include "shaderapi/ihardwareconfig.h"

// Lets a test describe a graphics card by assigning plain fields before, or while, the code under
// test queries the interface. Each getter returns the field of the same name with a lower-case
// first letter, read at the moment of the call, so a change made in mid-test shows up in the next
// query. Nothing is checked or derived between fields, which means a test has to set a consistent
// combination itself.
class FakeHardwareConfig : public IHardwareConfig {
public:
    // The empty braces value-initialise the field: false for a bool, 0 for an int, null for a
    // pointer. Without them a default-constructed double would hold indeterminate values and tests
    // could differ from run to run.
    bool hasDestAlphaBuffer = {};
    bool returnFalse1 = {};
    bool supportsMultitexture = {};
    bool returnFalse2 = {};
    // Starts as false in spite of its name, like the other returnTrue fields. A test whose code
    // depends on the true answer has to set it.
    bool returnTrue1 = {};
    int getFrameBufferColorDepth = {};
    int getNumTextureUnits = {};
    bool returnTrue2 = {};
    bool supportsCalibratedGamma = {};
    bool supportsCompressedTextures = {};
    bool supportsPixelShaders = {};
    bool supportsPixelShaders_1_4 = {};
    // Independent of the other shader fields: setting this one to true leaves supportsPixelShaders
    // and supportsPixelShaders_1_4 at false, and getDXSupportLevel at 0.
    bool supportsPixelShaders_2_0 = {};
    bool supportsVertexShaders_2_0 = {};
    bool returnTrue3 = {};
    bool returnTrue4 = {};
    int maximumAnisotropicLevel = {};
    int maxTextureWidth = {};
    int maxTextureHeight = {};
    int textureMemorySize = {};
    bool supportsModulate2X = {};
    bool supportsCubeMaps = {};
    bool supportsMipmappedCubemaps = {};
    bool supportsNonPow2Textures = {};
    bool supportsRGBA16161616 = {};
    bool isNotRage128 = {};
    // Separate from getNumTextureUnits: setting one to 4 leaves the other at 0, so code that reads
    // both needs both set.
    int getNumTextureStages = {};
    int numVertexShaderConstants = {};
    int numPixelShaderConstants = {};
    int maxNumLights = {};
    bool supportsHardwareLighting = {};
    int maxBlendMatrices = {};
    int maxBlendMatrixIndices = {};
    int maxTextureAspectRatio = {};
    int maxVertexShaderBlendMatrices = {};
    int maxUserClipPlanes = {};
    bool useFastClipping = {};
    bool useFastZReject = {};
    int getDXSupportLevel = {};
    // Holds a borrowed pointer that is handed out unchanged, so the text must outlive the queries.
    // It is null until set, and code that reads the name as a string needs it assigned first.
    const char* getShaderDLLName = {};
    bool returnFalse3 = {};
    bool returnFalse4 = {};
    bool supportsHDR = {};
    bool supportsProjectedBumpEnv = {};
    bool supportsSpheremapping = {};
    bool returnFalse5 = {};
    // Not tied to useFastZReject; the two getters can give different answers.
    bool useFastZReject2 = {};
    bool needsCentroidHack = {};
    // Has its own storage, so assigning getShaderDLLName does not change this answer.
    const char* getShaderDLLNameOrNull = {};

    bool HasDestAlphaBuffer() override { return hasDestAlphaBuffer; }
    bool ReturnFalse1() override { return returnFalse1; }
    bool SupportsMultitexture() override { return supportsMultitexture; }
    bool ReturnFalse2() override { return returnFalse2; }
    bool ReturnTrue1() override { return returnTrue1; }
    int GetFrameBufferColorDepth() override { return getFrameBufferColorDepth; }
    int GetNumTextureUnits() override { return getNumTextureUnits; }
    bool ReturnTrue2() override { return returnTrue2; }
    bool SupportsCalibratedGamma() override { return supportsCalibratedGamma; }
    bool SupportsCompressedTextures() override { return supportsCompressedTextures; }
    bool SupportsPixelShaders() override { return supportsPixelShaders; }
    bool SupportsPixelShaders_1_4() override { return supportsPixelShaders_1_4; }
    bool SupportsPixelShaders_2_0() override { return supportsPixelShaders_2_0; }
    bool SupportsVertexShaders_2_0() override { return supportsVertexShaders_2_0; }
    bool ReturnTrue3() override { return returnTrue3; }
    bool ReturnTrue4() override { return returnTrue4; }
    int MaximumAnisotropicLevel() override { return maximumAnisotropicLevel; }
    int MaxTextureWidth() override { return maxTextureWidth; }
    int MaxTextureHeight() override { return maxTextureHeight; }
    int TextureMemorySize() override { return textureMemorySize; }
    bool SupportsModulate2X() override { return supportsModulate2X; }
    bool SupportsCubeMaps() override { return supportsCubeMaps; }
    bool SupportsMipmappedCubemaps() override { return supportsMipmappedCubemaps; }
    bool SupportsNonPow2Textures() override { return supportsNonPow2Textures; }
    bool SupportsRGBA16161616() override { return supportsRGBA16161616; }
    bool IsNotRage128() override { return isNotRage128; }
    int GetNumTextureStages() override { return getNumTextureStages; }
    int NumVertexShaderConstants() override { return numVertexShaderConstants; }
    int NumPixelShaderConstants() override { return numPixelShaderConstants; }
    int MaxNumLights() override { return maxNumLights; }
    bool SupportsHardwareLighting() override { return supportsHardwareLighting; }
    int MaxBlendMatrices() override { return maxBlendMatrices; }
    int MaxBlendMatrixIndices() override { return maxBlendMatrixIndices; }
    int MaxTextureAspectRatio() override { return maxTextureAspectRatio; }
    int MaxVertexShaderBlendMatrices() override { return maxVertexShaderBlendMatrices; }
    int MaxUserClipPlanes() override { return maxUserClipPlanes; }
    bool UseFastClipping() override { return useFastClipping; }
    bool UseFastZReject() override { return useFastZReject; }
    int GetDXSupportLevel() override { return getDXSupportLevel; }
    const char* GetShaderDLLName() override { return getShaderDLLName; }
    bool ReturnFalse3() override { return returnFalse3; }
    bool ReturnFalse4() override { return returnFalse4; }
    bool SupportsHDR() override { return supportsHDR; }
    bool SupportsProjectedBumpEnv() override { return supportsProjectedBumpEnv; }
    bool SupportsSpheremapping() override { return supportsSpheremapping; }
    bool ReturnFalse5() override { return returnFalse5; }
    bool UseFastZReject2() override { return useFastZReject2; }
    bool NeedsCentroidHack() override { return needsCentroidHack; }
    // The request is dropped: supportsCubeMaps keeps its value, so SupportsCubeMaps() answers the
    // same before and after SetCubeMapsDisabled(true).
    void SetCubeMapsDisabled(bool) override {}
    const char* GetShaderDLLNameOrNull() override { return getShaderDLLNameOrNull; }
};
