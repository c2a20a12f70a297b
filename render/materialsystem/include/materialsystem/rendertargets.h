// The named render-target textures the library exports to the game, and the screen-space bloom pass built from
// them. Each getter creates its texture on the first request through the texture manager and remembers it until the
// next device restore, after which the first request looks it up again. The textures belong to the texture manager.
// Rendering thread only.
#pragma once

class ITexture;

#define ORIBANE_RENDERTARGET_API __attribute__((visibility("default")))

// "_rt_PowerOfTwoFB": a power-of-two copy of the frame buffer.
ORIBANE_RENDERTARGET_API ITexture* GetPowerOfTwoFrameBufferTexture();
// "_rt_Camera".
ORIBANE_RENDERTARGET_API ITexture* GetCameraTexture();
// "_rt_FullFrameFB": a copy of the whole frame.
ORIBANE_RENDERTARGET_API ITexture* GetFullFrameFrameBufferTexture();
// "_rt_WaterReflection" and "_rt_WaterRefraction".
ORIBANE_RENDERTARGET_API ITexture* GetWaterReflectionTexture();
ORIBANE_RENDERTARGET_API ITexture* GetWaterRefractionTexture();
// "_rt_SmallHDR0" and "_rt_SmallHDR1": quarter-size buffers of the bloom pass.
ORIBANE_RENDERTARGET_API ITexture* GetSmallBufferHDR0();
ORIBANE_RENDERTARGET_API ITexture* GetSmallBufferHDR1();

// Copies the frame so far into "_rt_FullFrameFB" and draws it downsampled into "_rt_SmallHDR0" with the material
// "dev/downsample"; the render target and the viewport are as before afterwards. Does nothing when the material does
// not exist.
ORIBANE_RENDERTARGET_API void DoScreenSpaceBloom();
