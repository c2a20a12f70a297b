// Drawing into textures and back: the current render target, copies of the frame buffer into textures, a full-screen
// quad drawn with any material, the exported named render targets and the screen-space bloom pass.
#include "materialsystem/rendertargets.h"

#include <algorithm>
#include <vector>

#include "materialsystem.h"
#include "materialsystem/imageformat.h"
#include "materialsystem/imesh.h"
#include "materialsystem/itexture.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/pixelwriter.h"

// ---- The current render target.

void CMaterialSystem::SetRenderTarget(ITexture* texture) {
    if (texture == m_RenderTarget) {
        return;
    }
    // SetAsRenderTarget selects the texture when it is one.
    if (!texture || !texture->SetAsRenderTarget()) {
        Api()->SetRenderTarget(-1, -1);
        m_RenderTarget = nullptr;
        return;
    }
    m_RenderTarget = texture;
}

void CMaterialSystem::CopyRenderTargetToTexture(ITexture* texture) {
    if (texture) {
        texture->CopyFrameBufferToTexture();
    }
}

void CMaterialSystem::CopyFrameBufferToTexture(ITexture* texture) {
    if (!texture) {
        return;
    }
    // Only what both the texture and the render target hold is copied: reading the texture's declared size from a
    // smaller target would read past it. The buffer starts zeroed, so a read-back that fails leaves black, not
    // whatever the heap held.
    int targetWidth = 0;
    int targetHeight = 0;
    if (m_RenderTarget) {
        targetWidth = m_RenderTarget->GetActualWidth();
        targetHeight = m_RenderTarget->GetActualHeight();
    } else {
        Api()->GetBackBufferDimensions(&targetWidth, &targetHeight);
    }
    const int width = std::min({texture->GetWidth(), texture->GetActualWidth(), targetWidth});
    const int height = std::min({texture->GetHeight(), texture->GetActualHeight(), targetHeight});
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<unsigned char> pixels(
        static_cast<size_t>(GetImageMemoryRequired(width, height, IMAGE_FORMAT_RGB888, false)) + 4, 0);
    Api()->ReadPixels(0, 0, width, height, pixels.data(), IMAGE_FORMAT_RGB888);

    Api()->ModifyTexture(texture->GetTextureHandle(0));
    CPixelWriter writer;
    if (!Api()->TexLock(0, 0, 0, 0, width, height, writer)) {
        return;
    }
    const unsigned char* p = pixels.data();
    for (int y = 0; y < height; ++y) {
        writer.Seek(0, y);
        for (int x = 0; x < width; ++x, p += 3) {
            writer.WriteColorKeepAlpha(p[0], p[1], p[2]);
        }
    }
    Api()->TexUnlock();
}

// ---- The full-screen quad.

void CMaterialSystem::DrawScreenSpaceQuad(IMaterial* material) {
    int width = 0;
    int height = 0;
    GetRenderTargetDimensions(&width, &height);
    if (width <= 0 || height <= 0) {
        return;
    }
    // Half a texel in, so that texel centres meet pixel centres; each sum is taken in single precision as written.
    const float du = 0.5f / static_cast<float>(width);
    const float dv = 0.5f / static_cast<float>(height);
    const float left = 2.0f * du;
    const float top = 2.0f * dv;
    const float right = (1.0f - du) + du;
    const float bottom = (1.0f - dv) + dv;

    Bind(material, nullptr);
    IRenderMesh* mesh = GetDynamicMesh(true, nullptr, nullptr, nullptr);
    if (!mesh) {
        return;
    }
    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
    builder.SetPrimitiveType(MATERIAL_QUADS);
    builder.SetGenerateIndices(true);
    const float corners[4][4] = {
        {-1.0f, -1.0f, left, bottom}, {-1.0f, 1.0f, left, top}, {1.0f, 1.0f, right, top}, {1.0f, -1.0f, right, bottom}};
    for (const float* c : corners) {
        builder.Position3f(c[0], c[1], 0.0f);
        builder.TexCoord2f(0, c[2], c[3]);
        builder.NextVertex();
    }
    builder.End(false, false);
    mesh->Draw(-1, 0);
}

// ---- The named render targets.

namespace {

struct NamedRenderTarget {
    const char* name;
    ITexture* texture;
    bool restoreRegistered;
};

NamedRenderTarget g_NamedTargets[] = {
    {"_rt_PowerOfTwoFB", nullptr, false},    {"_rt_Camera", nullptr, false},
    {"_rt_FullFrameFB", nullptr, false},     {"_rt_WaterReflection", nullptr, false},
    {"_rt_WaterRefraction", nullptr, false}, {"_rt_SmallHDR0", nullptr, false},
    {"_rt_SmallHDR1", nullptr, false},
};

// After a device restore the first request looks the texture up again.
template <int N>
void ForgetNamedTarget() {
    g_NamedTargets[N].texture = nullptr;
}

template <int N>
ITexture* NamedTarget() {
    NamedRenderTarget& target = g_NamedTargets[N];
    if (!target.texture) {
        bool found = false;
        target.texture = GetGlobalMaterialSystem()->FindTexture(target.name, &found, true);
        if (!target.restoreRegistered) {
            GetGlobalMaterialSystem()->AddRestoreFunc(&ForgetNamedTarget<N>);
            target.restoreRegistered = true;
        }
    }
    return target.texture;
}

}  // namespace

ITexture* GetPowerOfTwoFrameBufferTexture() {
    return NamedTarget<0>();
}
ITexture* GetCameraTexture() {
    return NamedTarget<1>();
}
ITexture* GetFullFrameFrameBufferTexture() {
    return NamedTarget<2>();
}
ITexture* GetWaterReflectionTexture() {
    return NamedTarget<3>();
}
ITexture* GetWaterRefractionTexture() {
    return NamedTarget<4>();
}
ITexture* GetSmallBufferHDR0() {
    return NamedTarget<5>();
}
ITexture* GetSmallBufferHDR1() {
    return NamedTarget<6>();
}

// ---- Bloom.

void DoScreenSpaceBloom() {
    IMaterialSystem* system = GetGlobalMaterialSystem();
    bool found = false;
    IMaterial* downsample = system->FindMaterial("dev/downsample", &found, true);
    if (!found) {
        return;
    }
    ITexture* previousTarget = system->GetRenderTarget();
    // The pass draws with the small buffer's viewport; the caller's comes back afterwards.
    int x = 0, y = 0, w = 0, h = 0;
    system->GetViewport(&x, &y, &w, &h);
    ITexture* full = GetFullFrameFrameBufferTexture();
    ITexture* small = GetSmallBufferHDR0();
    if (!full || !small) {
        return;
    }
    system->CopyRenderTargetToTexture(full);
    system->SetRenderTarget(small);
    system->Viewport(0, 0, small->GetActualWidth(), small->GetActualHeight());
    system->DrawScreenSpaceQuad(downsample);
    system->SetRenderTarget(previousTarget);
    system->Viewport(x, y, w, h);
}
