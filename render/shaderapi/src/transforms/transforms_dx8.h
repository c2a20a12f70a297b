// The shader API's immediate-mode matrices, lights, clip planes, viewport and height clip: 26 matrix stacks (view,
// projection, eight texture transforms, sixteen world matrices), two lights with their sort for the shader path, the
// ambient colour and cube, and the lazy per-draw commits of both the fixed-function and the shader path.
//
// Texture transforms reach the device at once; view, projection, world matrices, lights and clip planes are marked
// dirty (bit 0: shader constants, bit 1: fixed-function state) and committed by CommitFixedFunction /
// CommitShaderPath / CommitClipPlanes from the draw. Not thread-safe.
#pragma once

#include <cstdint>

#include "d3d9layer/d3dx9.h"
#include "shaderapi/ishaderapi.h"
#include "transforms/itransformhost.h"

class CTransformsDX8 {
public:
    static constexpr int kStackCount = 26;
    static constexpr int kLightCount = 2;
    static constexpr int kMaxClipPlanes = 6;
    static constexpr int kModeView = 0;
    static constexpr int kModeProjection = 1;
    static constexpr int kModeModel = 10;
    static constexpr uint8_t kDirtyShader = 1;
    static constexpr uint8_t kDirtyFixed = 2;

    CTransformsDX8() = default;
    explicit CTransformsDX8(ITransformHost* host) : m_pHost(host) {}
    ~CTransformsDX8();
    CTransformsDX8(const CTransformsDX8&) = delete;
    CTransformsDX8& operator=(const CTransformsDX8&) = delete;

    void SetHost(ITransformHost* host) { m_pHost = host; }
    // Makes the 26 stacks (device creation); false when a stack cannot be made.
    bool CreateStacks();
    // Works on stacks made and released by the caller (the device object's own 26 stacks).
    void UseStacks(ID3DXMatrixStack* const stacks[kStackCount]);
    // Releases the stacks made by CreateStacks; forgets borrowed ones.
    void ReleaseStacks();
    // Defaults: every stack general and dirty, identity in 10 … 25, 0, 1; lights off; clip planes cleared; the
    // viewport (x, y, width, height) with depth 0 … 1.
    void Reset(int viewportX, int viewportY, int viewportWidth, int viewportHeight);
    // The render-state reset's forgetting: ambient colour 0, no bones, the grey material unknown (the next
    // SetMaterialGrey sends), the ambient-cube constants and texture stale. Sends nothing.
    void ForgetRequested();

    // Matrices.
    void MatrixMode(int mode);
    int GetMatrixMode() const { return m_MatrixMode; }
    void PushMatrix();
    void PopMatrix();
    void LoadMatrix(const float* m);
    void MultMatrix(const float* m);
    void MultMatrixLocal(const float* m);
    void LoadIdentity();
    void LoadCameraToWorld();
    void Ortho(double left, double bottom, double right, double top, double zNear, double zFar);
    void PerspectiveX(double fovX, double aspect, double zNear, double zFar);
    void PickMatrix(int x, int y, int width, int height);
    void Rotate(float angle, float x, float y, float z);
    void Translate(float x, float y, float z);
    void Scale(float x, float y, float z);
    void ScaleXY(float x, float y);
    void GetMatrix(int mode, float* dst) const;
    const D3DXMATRIX& Top(int mode) const;
    void GetWorldSpaceCameraPosition(float* position) const;
    uint8_t StackState(int mode) const { return m_State[mode]; }
    uint8_t StackDirty(int mode) const { return m_Dirty[mode]; }
    // The projection that reaches the device and the shader registers (height clip and depth-bias emulation).
    const D3DXMATRIX& DrawProjection() const;

    // Lights.
    void SetLight(int index, const ShaderLightDesc& desc);
    // nullptr for an index outside the two slots.
    ShaderLightDesc* GetLight(int index);
    const D3DLIGHT9& DeviceLight(int index) const { return m_Lights[index].device; }
    bool IsLightEnabled(int index) const { return m_Lights[index].enabled; }
    void SetAmbient(float r, float g, float b);
    D3DCOLOR GetAmbient() const { return m_AmbientColor; }
    void SetAmbientLightCube(const Vector4 cube[6]);
    // The grey material of the render-state reset: diffuse, ambient and specular (v, v, v, v), power 8; sent also
    // while deactivated, only when v changed.
    void SetMaterialGrey(float v);
    // The six colours as UpdateAmbientCubeTexture takes them.
    const float (*AmbientCube() const)[4] { return m_AmbientCube; }
    bool AmbientCubeIsZero() const;
    // The internal ambient-cube texture is stale; TakeAmbientTextureDirty clears the mark.
    bool TakeAmbientTextureDirty();
    void CommitAmbientCubeConstants();
    // The last shader-light sort: count and, per light, its type order (spot 0, point 1, directional 2).
    int SortedLightCount() const { return m_SortedCount; }
    int SortedLightOrder(int j) const { return m_SortedOrder[j]; }
    // The light-combination index of the last sort, the ambient cube and whether the drawn mesh has a colour stream.
    int ComputeLightCombo(bool colorStream) const;

    // Bones.
    int GetCurrentNumBones() const { return m_BoneCount; }
    // Stores the count (after a flush); the caller applies the vertex blend. False when unchanged.
    bool SetNumBoneWeights(int count);
    // usesVertexShader: the bound material's vertex format has VERTEX_FORMAT_VERTEX_SHADER.
    void SetSkinningMatrices(bool usesVertexShader);

    // Clip planes, viewport, height clip.
    void SetClipPlane(int index, const float* plane);
    void EnableClipPlane(int index, bool enable);
    const float* RequestedClipPlane(int index) const { return m_ClipPlanes[index].requested; }
    void Viewport(int x, int y, int width, int height);
    void GetViewport(int* x, int* y, int* width, int* height) const;
    const D3DVIEWPORT9& GetViewportRecord() const { return m_Viewport; }
    void DepthRange(float zNear, float zFar);
    // mode 0 off, 1 clip below z, 2 clip above z.
    void UpdateHeightClip(int mode, float z);
    bool IsHeightClipActive() const { return m_HeightClipActive; }

    // Draw-time commits.
    void CommitFixedFunction(bool usesVertexLighting);
    void CommitShaderPath(bool usesVertexLighting);
    void CommitClipPlanes();
    // The projection of one pass: the transform registers (shader path) or D3DTS_PROJECTION, each only when dirty.
    void CommitProjection(bool shaderPath);
    // The depth-bias emulation changed: the projection reaches both paths again at the next commit.
    void MarkProjectionDirty();

private:
    struct Light {
        ShaderLightDesc desc{};
        D3DLIGHT9 device{};
        bool enabled = false;
        uint8_t dataDirty = 0;
        uint8_t enableDirty = 0;
    };
    struct ClipPlane {
        float requested[4] = {};
        float device[4] = {0, 0, 0, -9999.0f};
    };

    bool Active() const;
    bool IsTextureMode() const { return m_MatrixMode >= 2 && m_MatrixMode <= 9; }
    ID3DXMatrixStack* Current() const { return m_pStacks[m_MatrixMode]; }
    bool ValidMode() const { return m_MatrixMode >= 0 && m_MatrixMode < kStackCount && m_pStacks[m_MatrixMode]; }
    // Flush (not for texture modes); false when the change must be skipped.
    bool BeginChange();
    void Changed(uint8_t state);
    void UpdateEyePosition();
    void UpdateDepthBiasProjection();
    void ComputeHeightClipProjection();
    void SetTransformCounted(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX& m);
    void CommitShaderLights();

    ITransformHost* m_pHost = nullptr;
    ID3DXMatrixStack* m_pStacks[kStackCount] = {};
    bool m_OwnsStacks = false;
    uint8_t m_State[kStackCount] = {};
    uint8_t m_Dirty[kStackCount] = {};
    int m_MatrixMode = 0;
    int m_TextureTransformTarget = -1;
    float m_EyePosition[4] = {0, 0, 0, 1};
    D3DXMATRIX m_OffsetProjection{};
    D3DXMATRIX m_ClippedProjection{};
    D3DXMATRIX m_OffsetClippedProjection{};
    bool m_HeightClipActive = false;
    float m_HeightClipPlane[4] = {0, 0, 0, 0};
    bool m_HeightClipPlaneValid = false;

    Light m_Lights[kLightCount];
    D3DCOLOR m_AmbientColor = 0;
    float m_MaterialGrey = -1.0f;
    float m_AmbientCube[6][4] = {};
    bool m_AmbientConstantsDirty = false;
    bool m_AmbientTextureDirty = false;
    int m_SortedCount = 0;
    int m_SortedOrder[kLightCount] = {};
    int m_SortedSlot[kLightCount] = {};
    int m_BoneCount = 0;

    ClipPlane m_ClipPlanes[kMaxClipPlanes];
    uint32_t m_ClipRequestedMask = 0;
    uint32_t m_ClipDirtyMask = 0;

    D3DVIEWPORT9 m_Viewport{0, 0, 0, 0, 0.0f, 1.0f};
};
