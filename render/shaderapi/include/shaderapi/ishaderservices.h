// IShaderServices: the material system's second face, through which the shader API calls back: the configuration
// record, three image-format helpers, the default shadow state, the binds of the standard and lightmap textures, and
// the release and restore of the material system's device objects around a device re-creation.
//
// The material system implements it; the shader API receives it in IShaderAPI::Init and keeps it for the life of the
// initialised state. The operations are virtual and keep this order. Not thread-safe: the renderer's one thread only.
#pragma once

#include "materialsystem/imageformat.h"

struct MaterialSystemConfig;

class IShaderServices {
public:
    // The current configuration; never null; owned by the material system.
    virtual MaterialSystemConfig* GetConfig() = 0;
    // The image-format conversion, size and table helpers (see materialsystem/imageformat.h).
    virtual bool ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst, ImageFormatCode dstFormat,
                                    int width, int height, int srcStride, int dstStride) = 0;
    virtual int GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool mipmaps) = 0;
    virtual ImageFormatInfo GetImageFormatInfo(ImageFormatCode format) = 0;
    // Records the default pass state on the shadow state.
    virtual void SetDefaultShadowState() = 0;
    // Puts every texture stage and the fixed-function defaults back through the shader API.
    virtual void ResetTextureStages() = 0;
    // Texture binds on a stage (the shader API's BindTexture).
    virtual void BindLightmap(int stage) = 0;
    virtual void BindBumpLightmap(int stage) = 0;
    virtual void BindLightmapThreeStages(int firstStage) = 0;
    virtual void BindWhite(int stage) = 0;
    virtual void BindBlack(int stage) = 0;
    virtual void BindGrey(int stage) = 0;
    virtual void BindSpecialTexture(int stage, int textureId) = 0;
    virtual void BindUtilityTexture(int stage) = 0;
    // Size of the current lightmap page.
    virtual void GetLightmapDimensions(int* width, int* height) = 0;
    virtual void BindFlatNormalMap(int stage) = 0;
    virtual void BindNormalizationCubeMap(int stage) = 0;
    // Releases the material system's device objects (textures, lightmap pages, then the caller's release functions in
    // registration order) before the device goes away.
    virtual void ReleaseDeviceObjects() = 0;
    // Makes them again after a new device exists, the caller's restore functions last.
    virtual void RestoreDeviceObjects() = 0;
    // Meshes draw nothing while set.
    virtual bool IsDrawingSkipped() = 0;

protected:
    ~IShaderServices() = default;
};
