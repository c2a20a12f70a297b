// IHardwareConfig: the capability queries of the device, the second face of the shader API object (GetHardwareConfig).
//
// The answers come from the capability record read once by IShaderAPI::Init (capabilities of the chosen adapter, the
// clamps and chip rules, the capability level, the matching "dxsupport.cfg" record and the command-line switches) and
// from the texture-memory figure measured at every device creation. Many answers are lowered at query time by the
// material system's configuration (MaterialSystemConfig::forcedDxLevel, textureUnitLimit): when a level is forced, the
// query answers as a device of that level would. Before Init the record holds zeros, with 256 × 256 as the maximum
// texture size.
//
// The operations are virtual and keep this order. Not thread-safe: the renderer's one thread only.
#pragma once

class IHardwareConfig {
public:
    // The display format is IMAGE_FORMAT_BGRA8888.
    virtual bool HasDestAlphaBuffer() = 0;
    virtual bool ReturnFalse1() = 0;
    // GetNumTextureUnits() > 1.
    virtual bool SupportsMultitexture() = 0;
    virtual bool ReturnFalse2() = 0;
    virtual bool ReturnTrue1() = 0;
    // Bytes per pixel of the display format (0 before the first device).
    virtual int GetFrameBufferColorDepth() = 0;
    // Texture units: 2 when a level <= 71 is forced; else the device's count (at most 8), lowered to the
    // configuration's texture-unit limit when that is positive.
    virtual int GetNumTextureUnits() = 0;
    virtual bool ReturnTrue2() = 0;
    virtual bool SupportsCalibratedGamma() = 0;
    // DXT1, DXT3 and DXT5 all have a device format.
    virtual bool SupportsCompressedTextures() = 0;
    // Pixel shaders 1.x / 1.4 / 2.0 and vertex shaders 2.0; false when a level below 80 / 81 / 90 / 90 is forced.
    virtual bool SupportsPixelShaders() = 0;
    virtual bool SupportsPixelShaders_1_4() = 0;
    virtual bool SupportsPixelShaders_2_0() = 0;
    virtual bool SupportsVertexShaders_2_0() = 0;
    virtual bool ReturnTrue3() = 0;
    virtual bool ReturnTrue4() = 0;
    // MaxAnisotropy of the device, 0 without anisotropic minification.
    virtual int MaximumAnisotropicLevel() = 0;
    virtual int MaxTextureWidth() = 0;
    virtual int MaxTextureHeight() = 0;
    // Usable texture memory in bytes (measured once per adapter and kept in "vidmem.cfg").
    virtual int TextureMemorySize() = 0;
    virtual bool SupportsModulate2X() = 0;
    // False when a positive level below 70 is forced or SetCubeMapsDisabled(true) was called.
    virtual bool SupportsCubeMaps() = 0;
    virtual bool SupportsMipmappedCubemaps() = 0;
    virtual bool SupportsNonPow2Textures() = 0;
    // IMAGE_FORMAT_RGBA16161616_UNORM has a device texture format.
    virtual bool SupportsRGBA16161616() = 0;
    virtual bool IsNotRage128() = 0;
    // 2 when a level below 72 is forced; else the device's stages (at most 8).
    virtual int GetNumTextureStages() = 0;
    // 96 or 100.
    virtual int NumVertexShaderConstants() = 0;
    // 0 without pixel shaders, 8 below pixel shader 2.0, 32 with it.
    virtual int NumPixelShaderConstants() = 0;
    // At most 2.
    virtual int MaxNumLights() = 0;
    virtual bool SupportsHardwareLighting() = 0;
    virtual int MaxBlendMatrices() = 0;
    virtual int MaxBlendMatrixIndices() = 0;
    virtual int MaxTextureAspectRatio() = 0;
    // At most 16; 0 on devices with fewer than 42 vertex-shader constants.
    virtual int MaxVertexShaderBlendMatrices() = 0;
    // At most 6.
    virtual int MaxUserClipPlanes() = 0;
    virtual bool UseFastClipping() = 0;
    virtual bool UseFastZReject() = 0;
    // The capability level (50, 60, 70, 71, 80, 81 or 90), lowered to the forced level when that is smaller.
    virtual int GetDXSupportLevel() = 0;
    // "ShaderDLL" of the matching "dxsupport.cfg" record; "" when none matched. Owned by the shader API; valid until
    // the next Init.
    virtual const char* GetShaderDLLName() = 0;
    virtual bool ReturnFalse3() = 0;
    virtual bool ReturnFalse4() = 0;
    // High dynamic range: needs the shader model 2.0 caps, 16-bit-per-channel textures, sRGB and a "-shader" switch
    // whose value contains "_hdr_".
    virtual bool SupportsHDR() = 0;
    virtual bool SupportsProjectedBumpEnv() = 0;
    virtual bool SupportsSpheremapping() = 0;
    virtual bool ReturnFalse5() = 0;
    // The same answer as UseFastZReject.
    virtual bool UseFastZReject2() = 0;
    virtual bool NeedsCentroidHack() = 0;
    // While set, SupportsCubeMaps answers false.
    virtual void SetCubeMapsDisabled(bool disabled) = 0;
    // GetShaderDLLName when it is not empty, else nullptr.
    virtual const char* GetShaderDLLNameOrNull() = 0;

protected:
    ~IHardwareConfig() = default;
};
