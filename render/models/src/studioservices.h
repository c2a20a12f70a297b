// Where the studio code finds the material system and the device's capability answers. The library's start-up points
// it at the library's own material system; the tests point it at a fake. Until something is set both are null and the
// studio engine's Init fails.
#pragma once

class IMaterialSystem;
struct ID3DXFont;

// The capability answers the studio code asks of the device's hardware configuration.
class IStudioHardware {
public:
    virtual bool SupportsRGBA16161616() = 0;
    virtual bool SupportsPixelShaders() = 0;
    virtual bool IsNotRage128() = 0;
    virtual void SetCubeMapsDisabled(bool off) = 0;
    virtual bool SupportsHardwareLighting() = 0;
    virtual bool SupportsCubeMaps() = 0;
    virtual int MaxNumLights() = 0;

protected:
    ~IStudioHardware() = default;
};

// The material system and hardware configuration that the studio engine's Init takes.
void SetStudioServices(IMaterialSystem* materialSystem, IStudioHardware* hardware);
IMaterialSystem* StudioServicesMaterialSystem();
IStudioHardware* StudioServicesHardware();

// Where the text drawing finds the device's two text fonts: font 0 and font 1, each null while there is none (no device
// yet). The library's start-up points it at the shader API's fonts; without a source there is no font.
typedef ID3DXFont* (*StudioFontSource_t)(int font);
void SetStudioFontSource(StudioFontSource_t source);
// The font of that number (0 or 1) from the source; null for any other number, without a source or a device.
ID3DXFont* StudioFont(int font);

// The renderer-wide warning sink: every warning of the renderer is passed here and discarded, never formatted, logged or
// shown.
void DropMessage(const char* format, ...);
