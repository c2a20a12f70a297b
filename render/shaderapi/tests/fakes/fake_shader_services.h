// A stand-in for the material system's IShaderServices face (the material system does not exist yet): it holds a
// configuration record, answers the image-format helpers from the format table, and records every call by name in
// an event log shared with the other recording doubles, so tests can check what happened in which order.
#pragma once

#include <string>
#include <vector>

#include "materialsystem/imaterialsystem.h"
#include "shaderapi/ishaderservices.h"

// One shared, ordered log of what the doubles saw.
std::vector<std::string>& EventLog();

class CFakeShaderServices final : public IShaderServices {
public:
    MaterialSystemConfig config{};
    int releaseCount = 0;
    int restoreCount = 0;

    MaterialSystemConfig* GetConfig() override { return &config; }
    bool ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst, ImageFormatCode dstFormat,
                            int width, int height, int srcStride, int dstStride) override;
    int GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool mipmaps) override;
    ImageFormatInfo GetImageFormatInfo(ImageFormatCode format) override;
    void SetDefaultShadowState() override { Log("SetDefaultShadowState"); }
    void ResetTextureStages() override { Log("ResetTextureStages"); }
    void BindLightmap(int stage) override { Log("BindLightmap", stage); }
    void BindBumpLightmap(int stage) override { Log("BindBumpLightmap", stage); }
    void BindLightmapThreeStages(int stage) override { Log("BindLightmapThreeStages", stage); }
    void BindWhite(int stage) override { Log("BindWhite", stage); }
    void BindBlack(int stage) override { Log("BindBlack", stage); }
    void BindGrey(int stage) override { Log("BindGrey", stage); }
    void BindSpecialTexture(int stage, int id) override { Log("BindSpecialTexture", stage, id); }
    void BindUtilityTexture(int stage) override { Log("BindUtilityTexture", stage); }
    void GetLightmapDimensions(int* width, int* height) override;
    void BindFlatNormalMap(int stage) override { Log("BindFlatNormalMap", stage); }
    void BindNormalizationCubeMap(int stage) override { Log("BindNormalizationCubeMap", stage); }
    void ReleaseDeviceObjects() override;
    void RestoreDeviceObjects() override;
    bool IsDrawingSkipped() override { return false; }

private:
    static void Log(const char* name, int a = -100, int b = -100);
};
