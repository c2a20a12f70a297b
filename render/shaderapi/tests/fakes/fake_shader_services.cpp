/*
 * Passes the image-format questions on to the global helper functions and turns the other calls
 * shown here into lines of one shared log. Bind and reset calls reach the log through Log, while
 * release and restore write their own lines with the CreateDevice count of the layer's call
 * record. Nothing here empties the log, so lines pile up across objects until a caller clears it.
 */
#include "fakes/fake_shader_services.h"

#include "d3d9layer/d3d9layer_control.h"

std::vector<std::string>& EventLog() {
    static std::vector<std::string> s_Log;
    return s_Log;
}

void CFakeShaderServices::Log(const char* name, int a, int b) {
    std::string text = name;
    // -100 means "argument not given": ("BindWhite", 3) becomes "BindWhite(3)",
    // ("BindSpecialTexture", 2, 5) becomes "BindSpecialTexture(2, 5)", and a name alone stays
    // bare.
    if (a != -100) {
        text += "(" + std::to_string(a) + (b != -100 ? ", " + std::to_string(b) : std::string()) + ")";
    }
    EventLog().push_back(text);
}

bool CFakeShaderServices::ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst,
                                             ImageFormatCode dstFormat, int width, int height, int srcStride,
                                             int dstStride) {
    // The leading :: is needed: without it the name would find this member, which would call
    // itself.
    return ::ConvertImageFormat(src, srcFormat, dst, dstFormat, width, height, srcStride, dstStride);
}

int CFakeShaderServices::GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool mipmaps) {
    return ::GetImageMemoryRequired(width, height, format, mipmaps);
}

ImageFormatInfo CFakeShaderServices::GetImageFormatInfo(ImageFormatCode format) {
    return *::GetImageFormatInfo(format);
}

void CFakeShaderServices::GetLightmapDimensions(int* width, int* height) {
    *width = 512;
    *height = 256;
}

// The release and restore note how many devices the factory had made by then.
void CFakeShaderServices::ReleaseDeviceObjects() {
    ++releaseCount;
    EventLog().push_back("ReleaseDeviceObjects after CreateDevice #" +
                         std::to_string(d3d9layer::CallRecord().Count("CreateDevice")));
}

void CFakeShaderServices::RestoreDeviceObjects() {
    ++restoreCount;
    EventLog().push_back("RestoreDeviceObjects after CreateDevice #" +
                         std::to_string(d3d9layer::CallRecord().Count("CreateDevice")));
}
