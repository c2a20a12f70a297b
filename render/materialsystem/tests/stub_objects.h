// Small stand-ins for textures and materials that count their references and precaches.
#pragma once

#include <string>

#include "fakes/empty_material.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/itexture.h"

// Both classes answer queries with fixed values or from public fields that a test can set
// directly, and neither touches a device. AddRef and ReleaseRef just move a counter, which the
// count getters read back. Reaching zero deletes nothing, so whoever created the object still has
// to destroy it.
class StubTexture : public ITexture {
public:
    // The name is copied into the string, so the caller's buffer need not outlive the object.
    explicit StubTexture(const char* name, bool translucent = false) : name(name), translucent(translucent) {}
    std::string name;
    bool translucent;
    // Starts at 0 rather than 1, so balanced calls return it to 0 and one release too many leaves
    // -1.
    int refs = 0;
    int width = 32;
    int height = 32;

    const char* GetName() override { return name.c_str(); }
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    int GetActualWidth() override { return width; }
    int GetActualHeight() override { return height; }
    int GetFrameCount() override { return 1; }
    bool IsTranslucent() override { return translucent; }
    bool IsMipmapped() override { return false; }
    void SampleLowResColor(float, float, Vector&) override {}
    void AddRef() override { ++refs; }
    void ReleaseRef() override { --refs; }
    void SetTextureRegenerator(ITextureRebuilder*) override {}
    void Download(const TexRect*) override {}
    // Four bytes per pixel with no mip levels: the default 32 by 32 gives 4096.
    int GetMemoryBytes() override { return width * height * 4; }
    int GetTextureHandle(int) override { return 0; }
    void Bind(int, int) override {}
    int GetRefCount() override { return refs; }
    void GetReflectivity(Vector&) override {}
    bool SetAsRenderTarget() override { return false; }
    bool IsRenderTarget() override { return false; }
    bool IsCubeMap() override { return false; }
    bool IsNormalMap() override { return false; }
    bool IsProcedural() override { return false; }
    bool IsError() override { return false; }
    void ReleaseDeviceTextures() override {}
    void ApplySamplerState() override {}
    void PrecacheHeader() override {}
    void CopyFrameBufferToTexture() override {}
    int GetImageFormat() override { return 0; }
};

class StubMaterial : public EmptyMaterial {
public:
    explicit StubMaterial(const char* name) : name(name) {}
    std::string name;
    int refs = 0;
    int precaches = 0;

    const char* GetName() override { return name.c_str(); }
    int GetNumAnimationFrames() override { return 1; }
    void AddRef() override { ++refs; }
    void ReleaseRef() override { --refs; }
    int GetReferenceCount() override { return refs; }
    bool Precache() override {
        // Repeated calls are counted too, so three calls leave 3.
        ++precaches;
        return true;
    }
    // True even while the precache count is 0, so code that asks here first may never call
    // Precache.
    bool IsPrecached() override { return true; }
};
