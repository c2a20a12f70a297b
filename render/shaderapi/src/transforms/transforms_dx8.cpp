/*
 * Keeps the matrix stacks, lights, clip planes and viewport as host-side records and passes them
 * on to the Direct3D 9 device or to vertex shader registers. Matrix edits act on the stack picked
 * by MatrixMode: BeginChange checks and flushes, the stack is edited, and Changed refreshes
 * derived values and sets dirty bits. At draw time the commit methods send what their path's bit
 * marks and clear that bit alone, so the other path still sees the change. Setters flush buffered
 * primitives before altering state those primitives depend on. A host and the stacks must be
 * supplied before matrix edits have an effect.
 */
#include "transforms/transforms_dx8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "programs/shaderprogram_manager_dx8.h"
#include "state/drop_message.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// A directional light's range: the float nearest 10^12.
constexpr float kDirectionalRange = 999999995904.0f;

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// D3DX matrices work on row vectors, with the translation in the last row. Transposed, each shader
// register holds one column, so one dot product per register gives one output component.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    return t;
}

// The depth-bias offset of the emulation: a shift of the depth by 1/16384 of the depth range.
D3DXMATRIX DepthBiasTranslation(const D3DVIEWPORT9& viewport) {
    D3DXMATRIX t;
    // Multiplied after a projection, the translation adds offset * w to z, which the divide by w
    // turns into a constant depth shift. For the range 0 … 1 it is -1/16384, about -0.000061,
    // towards the viewer.
    D3DXMatrixTranslation(&t, 0.0f, 0.0f, (viewport.MaxZ - viewport.MinZ) * (-1.0f / 16384.0f));
    return t;
}

// transpose(inverse(m)), the matrix that moves planes with the points m moves; identity when m is singular.
D3DXMATRIX PlaneMatrix(const D3DXMATRIX& m) {
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m)) D3DXMatrixIdentity(&inverse);
    return Transposed(inverse);
}

// The sort key for shader lights, lowest first. -1 marks a type that CommitShaderLights leaves out
// of the sort.
int LightTypeOrder(int type) {
    switch (type) {
        case 3:
            return 0;  // spot
        case 1:
            return 1;  // point
        case 2:
            return 2;  // directional
        default:
            return -1;
    }
}

}  // namespace

CTransformsDX8::~CTransformsDX8() {
    ReleaseStacks();
}

// Makes the whole set or nothing: stacks already held are let go first, and a failure part way
// releases those made so far.
bool CTransformsDX8::CreateStacks() {
    ReleaseStacks();
    for (auto*& stack : m_pStacks) {
        if (D3DXCreateMatrixStack(0, &stack) != S_OK) {
            stack = nullptr;
            // ReleaseStacks calls Release only on owned stacks, so ownership is claimed here to
            // free the ones made before the failure. The later slots are still null from the first
            // ReleaseStacks.
            m_OwnsStacks = true;
            ReleaseStacks();
            return false;
        }
    }
    m_OwnsStacks = true;
    return true;
}

// The old stacks are released while m_OwnsStacks still describes them; only then is the flag
// cleared for the borrowed set, which must outlive its use here.
void CTransformsDX8::UseStacks(ID3DXMatrixStack* const stacks[kStackCount]) {
    ReleaseStacks();
    for (int i = 0; i < kStackCount; ++i) m_pStacks[i] = stacks[i];
    m_OwnsStacks = false;
}

void CTransformsDX8::ReleaseStacks() {
    for (auto*& stack : m_pStacks) {
        if (stack && m_OwnsStacks) stack->Release();
        stack = nullptr;
    }
    m_OwnsStacks = false;
}

// Guards work that needs a usable device: a host is set, it is not deactivated and it has a
// device. The host test comes first because the other two call through it.
bool CTransformsDX8::Active() const {
    return m_pHost && !m_pHost->IsDeactivated() && m_pHost->GetDevice();
}

void CTransformsDX8::Reset(int viewportX, int viewportY, int viewportWidth, int viewportHeight) {
    for (int i = 0; i < kStackCount; ++i) {
        // State 2 means general contents, 0 identity and 1 camera-to-world. Although identity is
        // loaded below, 2 is stored so that the next LoadIdentity is not skipped as redundant and
        // goes through Changed.
        m_State[i] = 2;
        m_Dirty[i] = kDirtyShader | kDirtyFixed;
    }
    for (int i = kModeModel; i < kStackCount; ++i)
        if (m_pStacks[i]) m_pStacks[i]->LoadIdentity();
    for (int i : {kModeView, kModeProjection})
        if (m_pStacks[i]) m_pStacks[i]->LoadIdentity();
    // The stacks were loaded directly and not through Changed, so the values derived from the view
    // and projection are refreshed by hand.
    UpdateEyePosition();
    m_HeightClipPlaneValid = false;
    UpdateDepthBiasProjection();
    for (auto& light : m_Lights) {
        light.enabled = false;
        // Marks even the disabled state as unsent, so the next lit fixed-function commit
        // explicitly turns off whatever the device had enabled.
        light.enableDirty = kDirtyShader | kDirtyFixed;
        light.dataDirty = kDirtyShader | kDirtyFixed;
    }
    m_ClipRequestedMask = 0;
    m_ClipDirtyMask = 0;
    for (auto& plane : m_ClipPlanes) plane = ClipPlane{};
    m_Viewport = D3DVIEWPORT9{static_cast<DWORD>(viewportX),
                              static_cast<DWORD>(viewportY),
                              static_cast<DWORD>(viewportWidth),
                              static_cast<DWORD>(viewportHeight),
                              0.0f,
                              1.0f};
    if (Active() && viewportWidth > 0 && viewportHeight > 0) m_pHost->GetDevice()->SetViewport(&m_Viewport);
}

void CTransformsDX8::ForgetRequested() {
    m_AmbientColor = 0;
    m_BoneCount = 0;
    // -1 serves as "unknown": any ordinary grey value differs from it and gets past the equality
    // test in SetMaterialGrey.
    m_MaterialGrey = -1.0f;
    m_AmbientConstantsDirty = true;
    m_AmbientTextureDirty = true;
}

// ---- Matrices.

const D3DXMATRIX& CTransformsDX8::Top(int mode) const {
    // A shared fallback for an invalid mode or a stack that is not there, so callers always get a
    // readable matrix. Otherwise the reference is to the stack's live top and follows later edits;
    // copy it if the old value is needed.
    static const D3DXMATRIX identity = Identity();
    if (mode < 0 || mode >= kStackCount || !m_pStacks[mode]) return identity;
    return *m_pStacks[mode]->GetTop();
}

void CTransformsDX8::MatrixMode(int mode) {
    m_MatrixMode = mode;
    // Modes 2 to 9 map to D3DTS_TEXTURE0 to D3DTS_TEXTURE7: mode 4 gives D3DTS_TEXTURE0 + 2. Other
    // modes store -1, and Changed reads the target only in a texture mode.
    m_TextureTransformTarget = IsTextureMode() ? static_cast<int>(D3DTS_TEXTURE0) + mode - 2 : -1;
}

// Push duplicates the top, so the current matrix keeps its value and neither a flush nor a dirty
// mark is needed.
void CTransformsDX8::PushMatrix() {
    if (ValidMode()) Current()->Push();
}

// The first half of a matrix edit; a true result is followed by the stack operation and then
// Changed. The flush has to precede the edit so that primitives already buffered are drawn with
// the old matrix.
bool CTransformsDX8::BeginChange() {
    if (!Active() || !ValidMode()) return false;
    if (!IsTextureMode()) m_pHost->FlushBufferedPrimitives();
    return true;
}

// Dereferences the host and device without a test, so callers check Active first, directly or
// through BeginChange.
void CTransformsDX8::SetTransformCounted(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX& m) {
    m_pHost->GetDevice()->SetTransform(type, &m);
    m_pHost->CountDynamicState();
}

// The second half of a matrix edit, called once the stack holds its new top, because the derived
// values and the texture transform are read back from there.
void CTransformsDX8::Changed(uint8_t state) {
    const int mode = m_MatrixMode;
    // An identity texture matrix switches the stage's transform off; any other state enables it
    // with three output coordinates. Mode 2 is stage 0.
    if (IsTextureMode()) m_pHost->SetTextureTransformFlags(mode - 2, state == 0 ? D3DTTFF_DISABLE : D3DTTFF_COUNT3);
    m_State[mode] = state;
    m_Dirty[mode] = kDirtyShader | kDirtyFixed;
    if (mode == kModeView) UpdateEyePosition();
    if (mode == kModeProjection) UpdateDepthBiasProjection();
    // The device planes are computed from view * projection, so a change to either makes all six
    // stale: (1 << 6) - 1 = 63.
    if (mode == kModeView || mode == kModeProjection) m_ClipDirtyMask = (1u << kMaxClipPlanes) - 1;
    if (IsTextureMode())
        SetTransformCounted(static_cast<D3DTRANSFORMSTATETYPE>(m_TextureTransformTarget), *Current()->GetTop());
}

void CTransformsDX8::PopMatrix() {
    if (!BeginChange()) return;
    Current()->Pop();
    // The contents uncovered by the pop have no recorded state, so they count as general.
    Changed(2);
}

void CTransformsDX8::LoadMatrix(const float* m) {
    bool identity = true;
    // Indices 0, 5, 10 and 15 are the diagonal. A matrix within 0.001 of identity in every element
    // is replaced by exact identity, which lets LoadIdentity skip repeated loads; an offset of
    // 0.0005 is therefore lost. A NaN fails the comparison and takes the general path.
    for (int i = 0; i < 16 && identity; ++i) identity = std::fabs(m[i] - (i % 5 == 0 ? 1.0f : 0.0f)) <= 0.001f;
    if (identity) {
        LoadIdentity();
        return;
    }
    if (!BeginChange()) return;
    const D3DXMATRIX matrix(m);
    Current()->LoadMatrix(&matrix);
    Changed(2);
}

// Appends m after the current matrix (top = top * m), so with row vectors it acts on points last.
void CTransformsDX8::MultMatrix(const float* m) {
    if (!BeginChange()) return;
    const D3DXMATRIX matrix(m);
    Current()->MultMatrix(&matrix);
    Changed(2);
}

// Puts m before the current matrix (top = m * top), so it acts on points first. Ortho,
// PerspectiveX and PickMatrix compose in this way too.
void CTransformsDX8::MultMatrixLocal(const float* m) {
    if (!BeginChange()) return;
    const D3DXMATRIX matrix(m);
    Current()->MultMatrixLocal(&matrix);
    Changed(2);
}

void CTransformsDX8::LoadIdentity() {
    // The state test comes before BeginChange, so a repeated identity load costs no flush and
    // dirties nothing.
    if (!ValidMode() || m_State[m_MatrixMode] == 0) return;
    if (!BeginChange()) return;
    Current()->LoadIdentity();
    Changed(0);
}

void CTransformsDX8::LoadCameraToWorld() {
    if (!ValidMode() || m_State[m_MatrixMode] == 1) return;
    if (!BeginChange()) return;
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &Top(kModeView))) D3DXMatrixIdentity(&inverse);
    // Only the rotation part of the inverse view is kept. Zeroing the last row drops the camera
    // position, so directions turn from camera to world space without being moved.
    inverse.m[3][0] = inverse.m[3][1] = inverse.m[3][2] = 0.0f;
    Current()->LoadMatrix(&inverse);
    Changed(1);
}

void CTransformsDX8::Ortho(double left, double bottom, double right, double top, double zNear, double zFar) {
    if (!BeginChange()) return;
    D3DXMATRIX m;
    // The parameters arrive as left, bottom, right, top, while D3DX wants left, right, bottom,
    // top.
    D3DXMatrixOrthoOffCenterRH(&m, static_cast<float>(left), static_cast<float>(right), static_cast<float>(bottom),
                               static_cast<float>(top), static_cast<float>(zNear), static_cast<float>(zFar));
    Current()->MultMatrixLocal(&m);
    Changed(2);
}

void CTransformsDX8::PerspectiveX(double fovX, double aspect, double zNear, double zFar) {
    if (!BeginChange()) return;
    // D3DX takes the view size at the near plane. The angle is the full horizontal one in degrees,
    // so pi / 360 both halves it and converts it: fovX 90 with zNear 1 gives 2 * tan(45°) = 2. The
    // height is that width divided by the aspect.
    const float width = static_cast<float>(2.0 * zNear * std::tan(fovX * M_PI / 360.0));
    D3DXMATRIX m;
    D3DXMatrixPerspectiveRH(&m, width, width / static_cast<float>(aspect), static_cast<float>(zNear),
                            static_cast<float>(zFar));
    Current()->MultMatrixLocal(&m);
    Changed(2);
}

// Enlarges a small window rectangle centred on (x, y) until it fills clip space. The size and the
// viewport extents must be non-zero, as they are divided by.
void CTransformsDX8::PickMatrix(int x, int y, int width, int height) {
    if (!BeginChange()) return;
    const float vx = static_cast<float>(m_Viewport.X), vy = static_cast<float>(m_Viewport.Y);
    const float vw = static_cast<float>(m_Viewport.Width), vh = static_cast<float>(m_Viewport.Height);
    const float sx = 2.0f * static_cast<float>(width) / vw;
    const float sy = 2.0f * static_cast<float>(height) / vh;
    D3DXMATRIX m{};
    std::memset(m.m, 0, sizeof(m.m));
    // The scale reduces to viewport width / pick width: 640 and 64 give sx = 0.2 and a factor of
    // 10.
    m.m[0][0] = 2.0f / sx;
    m.m[1][1] = 2.0f / sy;
    m.m[2][2] = 1.0f;
    m.m[3][3] = 1.0f;
    // Moves the pick centre to the origin after the scaling. With the viewport at 0, 640 wide, and
    // x = 480, the centre is at 0.5 in clip units; scaled by 10 it is 5, and this term is -2 * 0.5
    // / 0.2 = -5.
    m.m[3][0] = -2.0f * ((static_cast<float>(x) - vx) * 2.0f / vw - 1.0f) / sx;
    m.m[3][1] = -2.0f * ((static_cast<float>(y) - vy) * 2.0f / vh - 1.0f) / sy;
    Current()->MultMatrixLocal(&m);
    Changed(2);
}

void CTransformsDX8::Rotate(float angle, float x, float y, float z) {
    if (!BeginChange()) return;
    const D3DXVECTOR3 axis(x, y, z);
    // The angle comes in degrees and D3DX expects radians. The rotation is applied before the
    // current matrix, in local space.
    Current()->RotateAxisLocal(&axis, angle * kPi / 180.0f);
    Changed(2);
}

void CTransformsDX8::Translate(float x, float y, float z) {
    if (!BeginChange()) return;
    Current()->TranslateLocal(x, y, z);
    Changed(2);
}

void CTransformsDX8::Scale(float x, float y, float z) {
    if (!BeginChange()) return;
    Current()->ScaleLocal(x, y, z);
    Changed(2);
}

void CTransformsDX8::ScaleXY(float x, float y) {
    Scale(x, y, 1.0f);
}

void CTransformsDX8::GetMatrix(int mode, float* dst) const {
    // Leaves dst untouched while deactivated, so the caller must not rely on it having been
    // filled.
    if (m_pHost && m_pHost->IsDeactivated()) return;
    std::memcpy(dst, Top(mode).m, 16 * sizeof(float));
}

void CTransformsDX8::GetWorldSpaceCameraPosition(float* position) const {
    std::memcpy(position, m_EyePosition, 3 * sizeof(float));
}

// Recovers the camera position without a full inverse: each component is minus the dot product of
// a rotation row with the translation row. This holds for a view made of rotation and translation
// only. With no rotation and a translation of (0, 0, -5), the eye is at (0, 0, 5).
void CTransformsDX8::UpdateEyePosition() {
    const auto& m = Top(kModeView).m;
    m_EyePosition[0] = -(m[0][1] * m[3][1] + m[0][2] * m[3][2] + m[0][0] * m[3][0]);
    m_EyePosition[1] = -(m[1][1] * m[3][1] + m[1][0] * m[3][0] + m[1][2] * m[3][2]);
    m_EyePosition[2] = -(m[2][1] * m[3][1] + m[2][0] * m[3][0] + m[2][2] * m[3][2]);
    m_EyePosition[3] = 1.0f;
}

void CTransformsDX8::UpdateDepthBiasProjection() {
    if (!m_pHost || !m_pHost->LacksFullDepthBias()) return;
    const D3DXMATRIX t = DepthBiasTranslation(m_Viewport);
    if (m_HeightClipActive)
        m_OffsetClippedProjection = m_ClippedProjection * t;
    else
        m_OffsetProjection = Top(kModeProjection) * t;
}

// Picks among four matrices by two questions: whether the height clip is active, and whether the
// current snapshot wants a depth bias that the device cannot fully provide. The offset versions
// are prepared beforehand; nothing is computed here.
const D3DXMATRIX& CTransformsDX8::DrawProjection() const {
    const bool offset = m_pHost && m_pHost->LacksFullDepthBias() && m_pHost->SnapshotWantsDepthBias();
    if (m_HeightClipActive) return offset ? m_OffsetClippedProjection : m_ClippedProjection;
    return offset ? m_OffsetProjection : Top(kModeProjection);
}

void CTransformsDX8::UpdateHeightClip(int mode, float z) {
    if (mode != 1 && mode != 2) {
        m_HeightClipActive = false;
        return;
    }
    // The plane is positive on the side that is kept. Mode 1 with z = 100 gives (0, 0, 1, -100): a
    // point at height 130 yields 30 and stays, one at 80 yields -20 and is clipped. Mode 2 flips
    // both signs.
    const float plane[4] = {0.0f, 0.0f, mode == 1 ? 1.0f : -1.0f, mode == 1 ? -z : z};
    m_HeightClipActive = true;
    if (m_HeightClipPlaneValid && std::memcmp(plane, m_HeightClipPlane, sizeof(plane)) == 0) return;
    std::memcpy(m_HeightClipPlane, plane, sizeof(plane));
    m_HeightClipPlaneValid = true;
    ComputeHeightClipProjection();
}

// Clips without a user clip plane by making the near plane do the work. The world-space plane is
// carried into clip space and takes the place of the z output, and Direct3D discards what has z
// below 0. Depth values then measure distance from the height plane instead of the usual depth.
void CTransformsDX8::ComputeHeightClipProjection() {
    const D3DXMATRIX n = PlaneMatrix(Top(kModeView) * Top(kModeProjection));
    const D3DXPLANE plane{m_HeightClipPlane[0], m_HeightClipPlane[1], m_HeightClipPlane[2], m_HeightClipPlane[3]};
    D3DXPLANE normalised;
    D3DXPlaneNormalize(&normalised, &plane);
    const D3DXVECTOR4 v{normalised.a, normalised.b, normalised.c, normalised.d};
    D3DXVECTOR4 p;
    D3DXVec4Transform(&p, &v, &n);
    D3DXMATRIX c = Identity();
    // Filling the third column makes z the dot product of the clip-space point with p, while x, y
    // and w pass through unchanged.
    c.m[0][2] = p.x;
    c.m[1][2] = p.y;
    c.m[2][2] = p.z;
    c.m[3][2] = p.w;
    m_ClippedProjection = Top(kModeProjection) * c;
    if (m_pHost && m_pHost->LacksFullDepthBias() && m_pHost->SnapshotWantsDepthBias())
        m_OffsetClippedProjection = m_ClippedProjection * DepthBiasTranslation(m_Viewport);
}

// ---- Lights.

void CTransformsDX8::SetLight(int index, const ShaderLightDesc& desc) {
    if (index < 0 || index >= kLightCount) {
        DropMessage("CShaderAPIDX8::SetLight: light %d out of range\n", index);
        return;
    }
    Light& light = m_Lights[index];
    // The description is stored even for a light that ends up off, so GetLight returns the last
    // request.
    light.desc = desc;
    if (Active()) m_pHost->FlushBufferedPrimitives();
    // Type 0 turns the light off. The enable mark is set only on a real change, and the device
    // record keeps its old contents.
    if (desc.type == 0) {
        if (light.enabled) {
            light.enabled = false;
            light.enableDirty = kDirtyShader | kDirtyFixed;
        }
        return;
    }
    if (!light.enabled) {
        light.enabled = true;
        light.enableDirty = kDirtyShader | kDirtyFixed;
    }
    D3DLIGHT9& d = light.device;
    switch (desc.type) {
        case 1:
            d.Type = D3DLIGHT_POINT;
            d.Range = desc.range;
            break;
        case 2:
            d.Type = D3DLIGHT_DIRECTIONAL;
            d.Range = kDirectionalRange;
            break;
        case 3:
            d.Type = D3DLIGHT_SPOT;
            d.Range = desc.range;
            break;
        default:
            light.enabled = false;
            return;
    }
    d.Diffuse = D3DCOLORVALUE{desc.color[0], desc.color[1], desc.color[2], 1.0f};
    d.Specular = d.Diffuse;
    d.Ambient = D3DCOLORVALUE{0, 0, 0, 0};
    d.Position = D3DVECTOR{desc.position[0], desc.position[1], desc.position[2]};
    d.Direction = D3DVECTOR{desc.direction[0], desc.direction[1], desc.direction[2]};
    d.Falloff = desc.falloff;
    d.Attenuation0 = desc.attenuation0;
    d.Attenuation1 = desc.attenuation1;
    d.Attenuation2 = desc.attenuation2;
    // Direct3D limits the outer cone to pi and wants the inner cone no wider than the outer. Theta
    // is held at least 0.001 below phi, which also keeps the cosine difference in
    // CommitShaderLights from being zero: phi 1.0 with theta 1.0 stores 0.999, while theta 0.5 is
    // kept.
    d.Phi = std::min(desc.phi, 3.1415927f);
    d.Theta = desc.theta - d.Phi > -0.001f ? d.Phi - 0.001f : desc.theta;
    light.dataDirty = kDirtyShader | kDirtyFixed;
}

// The pointer gives access to the stored description. Writing through it neither rebuilds the
// device record nor sets a dirty mark; SetLight does both.
ShaderLightDesc* CTransformsDX8::GetLight(int index) {
    if (index < 0 || index >= kLightCount) return nullptr;
    return &m_Lights[index].desc;
}

void CTransformsDX8::SetAmbient(float r, float g, float b) {
    // Scales by 255 and truncates, so 0.5 becomes 127. Inputs are expected in 0 … 1, because the
    // mask keeps the low eight bits and does not clamp.
    const auto channel = [](float c) { return static_cast<DWORD>(static_cast<int>(c * 255.0f)) & 0xFF; };
    m_AmbientColor = D3DCOLOR_ARGB(255, channel(r), channel(g), channel(b));
    if (m_pHost) m_pHost->SetRenderStateCached(D3DRS_AMBIENT, m_AmbientColor);
}

void CTransformsDX8::SetAmbientLightCube(const Vector4 cube[6]) {
    float values[6][4];
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 4; ++c) values[i][c] = cube[i][c];
    if (std::memcmp(values, m_AmbientCube, sizeof(values)) == 0) return;
    std::memcpy(m_AmbientCube, values, sizeof(values));
    // The cube has two consumers, the shader constants and the texture, each with its own mark
    // because they are brought up to date separately.
    m_AmbientConstantsDirty = true;
    m_AmbientTextureDirty = true;
}

void CTransformsDX8::SetMaterialGrey(float v) {
    if (v == m_MaterialGrey || !m_pHost || !m_pHost->GetDevice()) return;
    D3DMATERIAL9 material{};
    material.Diffuse = material.Ambient = material.Specular = D3DCOLORVALUE{v, v, v, v};
    material.Emissive = D3DCOLORVALUE{0, 0, 0, 0};
    material.Power = 8.0f;
    m_pHost->GetDevice()->SetMaterial(&material);
    // Remembered only after the material was sent, so a call made without a device does not
    // suppress a later one.
    m_MaterialGrey = v;
    m_pHost->CountDynamicState();
}

bool CTransformsDX8::AmbientCubeIsZero() const {
    // Only the three colour components count; a non-zero fourth component still leaves the cube
    // zero.
    for (const auto& face : m_AmbientCube)
        for (int c = 0; c < 3; ++c)
            if (face[c] != 0.0f) return false;
    return true;
}

// Reads the results of the last CommitShaderLights, so a shader-path commit with vertex lighting
// has to come first for the index to match the current lights.
int CTransformsDX8::ComputeLightCombo(bool colorStream) const {
    return CShaderProgramManagerDX8::ComputeLightCombination(m_SortedCount, m_SortedOrder, !AmbientCubeIsZero(),
                                                             colorStream);
}

// Reading clears the mark, so the caller that receives true must do the update.
bool CTransformsDX8::TakeAmbientTextureDirty() {
    const bool dirty = m_AmbientTextureDirty;
    m_AmbientTextureDirty = false;
    return dirty;
}

void CTransformsDX8::CommitAmbientCubeConstants() {
    if (!m_AmbientConstantsDirty || !m_pHost) return;
    // Six faces of one register each, 21 to 26.
    m_pHost->SetVertexShaderConstant(21, m_AmbientCube[0], 6, false);
    m_AmbientConstantsDirty = false;
}

// ---- Bones.

bool CTransformsDX8::SetNumBoneWeights(int count) {
    if (count == m_BoneCount) return false;
    if (Active()) m_pHost->FlushBufferedPrimitives();
    m_BoneCount = count;
    return true;
}

void CTransformsDX8::SetSkinningMatrices(bool usesVertexShader) {
    if (m_BoneCount == 0 || !Active()) return;
    if (usesVertexShader) {
        // Limited by the device and by the 16 world stacks, 26 - 10.
        const int count = std::clamp(m_pHost->MaxVertexShaderBlendMatrices(), 0, kStackCount - kModeModel);
        for (int i = 0; i < count; ++i) {
            const D3DXMATRIX t = Transposed(Top(kModeModel + i));
            // Three registers per bone are enough: after transposing, the fourth row of an affine
            // matrix is the constant 0, 0, 0, 1. Bone 2 goes to registers 48 to 50.
            m_pHost->SetVertexShaderConstant(42 + 3 * i, t.m[0], 3, true);
            m_Dirty[kModeModel + i] &= ~kDirtyShader;
        }
        m_pHost->CountVertexTransforms(count);
        return;
    }
    const int count = std::clamp(m_pHost->MaxBlendMatrices(), 0, kStackCount - kModeModel);
    // Starts at 1 because CommitFixedFunction sends world matrix 0.
    for (int i = 1; i < count; ++i) {
        if (!(m_Dirty[kModeModel + i] & kDirtyFixed)) continue;
        SetTransformCounted(D3DTS_WORLDMATRIX(i), Top(kModeModel + i));
        m_Dirty[kModeModel + i] &= ~kDirtyFixed;
    }
}

// ---- Clip planes, viewport.

void CTransformsDX8::SetClipPlane(int index, const float* plane) {
    if (index < 0 || index >= kMaxClipPlanes) {
        DropMessage("CShaderAPIDX8::SetClipPlane: plane %d out of range\n", index);
        return;
    }
    // The caller's fourth value is a distance, as in n · p = d, while D3DX planes use n · p + d,
    // so the sign is flipped. RequestedClipPlane returns this stored form.
    const float stored[4] = {plane[0], plane[1], plane[2], -plane[3]};
    if (std::memcmp(stored, m_ClipPlanes[index].requested, sizeof(stored)) == 0) return;
    if (Active()) m_pHost->FlushBufferedPrimitives();
    m_ClipDirtyMask |= 1u << index;
    std::memcpy(m_ClipPlanes[index].requested, stored, sizeof(stored));
}

void CTransformsDX8::EnableClipPlane(int index, bool enable) {
    if (index < 0 || index >= kMaxClipPlanes) {
        DropMessage("CShaderAPIDX8::EnableClipPlane: plane %d out of range\n", index);
        return;
    }
    const uint32_t bit = 1u << index;
    // An unchanged request returns before the flush, so repeated calls do not break up batches.
    if (((m_ClipRequestedMask & bit) != 0) == enable) return;
    if (Active()) m_pHost->FlushBufferedPrimitives();
    m_ClipRequestedMask = enable ? (m_ClipRequestedMask | bit) : (m_ClipRequestedMask & ~bit);
    if (m_pHost) m_pHost->SetRenderStateCached(D3DRS_CLIPPLANEENABLE, m_ClipRequestedMask);
}

// Sends the enabled planes that are stale, transformed by the current view and projection. It must
// run after the matrices of the draw are set.
void CTransformsDX8::CommitClipPlanes() {
    if (m_ClipRequestedMask == 0 || !Active()) return;
    const D3DXMATRIX n = PlaneMatrix(Top(kModeView) * Top(kModeProjection));
    const int planes = std::clamp(m_pHost->MaxUserClipPlanes(), 0, kMaxClipPlanes);
    for (int i = 0; i < planes; ++i) {
        const uint32_t bit = 1u << i;
        // A disabled plane keeps its dirty bit, so it is still computed when it is enabled later.
        if (!(m_ClipRequestedMask & bit) || !(m_ClipDirtyMask & bit)) continue;
        m_ClipDirtyMask &= ~bit;
        const float* r = m_ClipPlanes[i].requested;
        const D3DXPLANE requested{r[0], r[1], r[2], r[3]};
        D3DXPLANE p;
        D3DXPlaneTransform(&p, &requested, &n);
        const float values[4] = {p.a, p.b, p.c, p.d};
        // Compares the transformed result with what the device last received, since a dirty mark
        // does not mean the values differ.
        if (std::memcmp(values, m_ClipPlanes[i].device, sizeof(values)) == 0) continue;
        m_pHost->GetDevice()->SetClipPlane(static_cast<DWORD>(i), values);
        std::memcpy(m_ClipPlanes[i].device, values, sizeof(values));
    }
}

void CTransformsDX8::Viewport(int x, int y, int width, int height) {
    if (!Active()) return;
    int limitWidth = 0, limitHeight = 0;
    if (m_pHost->GetViewportLimit(&limitWidth, &limitHeight)) {
        // Only the size is limited, independently of x and y.
        width = std::min(width, limitWidth);
        height = std::min(height, limitHeight);
    }
    m_pHost->FlushBufferedPrimitives();
    m_Viewport.X = static_cast<DWORD>(x);
    m_Viewport.Y = static_cast<DWORD>(y);
    m_Viewport.Width = static_cast<DWORD>(std::max(width, 0));
    m_Viewport.Height = static_cast<DWORD>(std::max(height, 0));
    // An empty viewport is recorded and reported by GetViewport but not sent to the device.
    if (m_Viewport.Width != 0 && m_Viewport.Height != 0) m_pHost->GetDevice()->SetViewport(&m_Viewport);
}

void CTransformsDX8::GetViewport(int* x, int* y, int* width, int* height) const {
    *x = static_cast<int>(m_Viewport.X);
    *y = static_cast<int>(m_Viewport.Y);
    *width = static_cast<int>(m_Viewport.Width);
    *height = static_cast<int>(m_Viewport.Height);
}

void CTransformsDX8::DepthRange(float zNear, float zFar) {
    // The equality test spares a flush. The new range shares one record with the rectangle, so
    // both go out together.
    if (!Active() || (zNear == m_Viewport.MinZ && zFar == m_Viewport.MaxZ)) return;
    m_pHost->FlushBufferedPrimitives();
    m_Viewport.MinZ = zNear;
    m_Viewport.MaxZ = zFar;
    if (m_Viewport.Width != 0 && m_Viewport.Height != 0) m_pHost->GetDevice()->SetViewport(&m_Viewport);
}

// ---- Draw-time commits.

void CTransformsDX8::CommitFixedFunction(bool usesVertexLighting) {
    if (!Active()) return;
    if (m_Dirty[kModeView] & kDirtyFixed) {
        SetTransformCounted(D3DTS_VIEW, Top(kModeView));
        m_Dirty[kModeView] &= ~kDirtyFixed;
    }
    if (m_Dirty[kModeProjection] & kDirtyFixed) {
        // Sends DrawProjection rather than the stack top, so that the height clip and depth offset
        // take effect.
        SetTransformCounted(D3DTS_PROJECTION, DrawProjection());
        m_Dirty[kModeProjection] &= ~kDirtyFixed;
    }
    if (m_Dirty[kModeModel] & kDirtyFixed) {
        SetTransformCounted(D3DTS_WORLDMATRIX(0), Top(kModeModel));
        m_Dirty[kModeModel] &= ~kDirtyFixed;
    }
    // Light marks stay set through unlit draws and are handled by the next lit one.
    if (!usesVertexLighting) return;
    const int lights = std::clamp(m_pHost->MaxNumLights(), 0, kLightCount);
    for (int i = 0; i < lights; ++i) {
        Light& light = m_Lights[i];
        if (light.enableDirty & kDirtyFixed) {
            m_pHost->GetDevice()->LightEnable(static_cast<DWORD>(i), light.enabled ? TRUE : FALSE);
            light.enableDirty &= ~kDirtyFixed;
        }
        // Data of a disabled light is held back with its mark intact, so it is sent once the light
        // is enabled.
        if (light.enabled && (light.dataDirty & kDirtyFixed)) {
            m_pHost->GetDevice()->SetLight(static_cast<DWORD>(i), &light.device);
            light.dataDirty &= ~kDirtyFixed;
        }
    }
}

// The shader counterpart of CommitFixedFunction. Registers 4 to 7 take model * view * projection,
// 8 to 11 view * projection, 12 to 15 model * view, and 42 to 44 the model matrix.
void CTransformsDX8::CommitShaderPath(bool usesVertexLighting) {
    if (!Active()) return;
    const bool viewDirty = m_Dirty[kModeView] & kDirtyShader;
    const bool projectionDirty = m_Dirty[kModeProjection] & kDirtyShader;
    const bool modelDirty = m_Dirty[kModeModel] & kDirtyShader;
    if (m_pHost->HasPixelShaders()) {
        if (viewDirty) m_pHost->RecomputeFogConstants();
        if (viewDirty || projectionDirty || modelDirty) {
            const D3DXMATRIX viewProjection = Top(kModeView) * DrawProjection();
            // View * projection does not involve the model matrix, so a change of model alone
            // skips these four registers.
            if (viewDirty || projectionDirty)
                m_pHost->SetVertexShaderConstant(8, Transposed(viewProjection).m[0], 4, false);
            const D3DXMATRIX modelView = Top(kModeModel) * Top(kModeView);
            m_pHost->SetVertexShaderConstant(12, Transposed(modelView).m[0], 4, false);
            m_pHost->SetVertexShaderConstant(4, Transposed(Top(kModeModel) * viewProjection).m[0], 4, false);
        }
    }
    if (modelDirty) {
        m_pHost->SetVertexShaderConstant(42, Transposed(Top(kModeModel)).m[0], 3, false);
        m_pHost->CountVertexTransforms(3);
    }
    // Cleared after the three tests above have used them; the fixed-function bits are left for the
    // other path.
    for (int mode : {kModeView, kModeProjection, kModeModel}) m_Dirty[mode] &= ~kDirtyShader;
    if (usesVertexLighting) CommitShaderLights();
}

// Serves a pass whose projection alone may differ, for example when the depth offset is switched.
// The view and model bits are left set, so a later CommitShaderPath still handles changes to those
// matrices.
void CTransformsDX8::CommitProjection(bool shaderPath) {
    if (!Active()) return;
    if (shaderPath) {
        if (!(m_Dirty[kModeProjection] & kDirtyShader)) return;
        if (m_pHost->HasPixelShaders()) {
            const D3DXMATRIX viewProjection = Top(kModeView) * DrawProjection();
            m_pHost->SetVertexShaderConstant(8, Transposed(viewProjection).m[0], 4, false);
            m_pHost->SetVertexShaderConstant(12, Transposed(Top(kModeModel) * Top(kModeView)).m[0], 4, false);
            m_pHost->SetVertexShaderConstant(4, Transposed(Top(kModeModel) * viewProjection).m[0], 4, false);
        }
        m_Dirty[kModeProjection] &= ~kDirtyShader;
        return;
    }
    if (m_Dirty[kModeProjection] & kDirtyFixed) {
        SetTransformCounted(D3DTS_PROJECTION, DrawProjection());
        m_Dirty[kModeProjection] &= ~kDirtyFixed;
    }
}

void CTransformsDX8::MarkProjectionDirty() {
    UpdateDepthBiasProjection();
    if (m_HeightClipActive) ComputeHeightClipProjection();
    // Both bits are added, as the next draw may use either path.
    m_Dirty[kModeProjection] |= kDirtyShader | kDirtyFixed;
}

// Any stale light causes a full rebuild, because one change can shift the register block of the
// other light.
void CTransformsDX8::CommitShaderLights() {
    bool dirty = false;
    for (const auto& light : m_Lights) dirty |= ((light.dataDirty | light.enableDirty) & kDirtyShader) != 0;
    if (!dirty) return;
    m_SortedCount = 0;
    for (int i = 0; i < kLightCount; ++i) {
        Light& light = m_Lights[i];
        light.dataDirty &= ~kDirtyShader;
        light.enableDirty &= ~kDirtyShader;
        const int order = LightTypeOrder(light.desc.type);
        if (!light.enabled || order < 0) continue;
        // Stable insertion: after every light of the same or a lower order.
        int j = m_SortedCount++;
        // With a directional light in slot 0 and a spot in slot 1, order 2 is placed first, then
        // shifted up by order 0. The result is orders 0, 2 and slots 1, 0.
        for (; j > 0 && m_SortedOrder[j - 1] > order; --j) {
            m_SortedOrder[j] = m_SortedOrder[j - 1];
            m_SortedSlot[j] = m_SortedSlot[j - 1];
        }
        m_SortedOrder[j] = order;
        m_SortedSlot[j] = i;
    }
    for (int j = 0; j < m_SortedCount; ++j) {
        const D3DLIGHT9& d = m_Lights[m_SortedSlot[j]].device;
        // Five registers per light: colour, direction, position, spot terms and attenuation. The
        // spot row starts with neutral values that only a spot light replaces.
        float registers[5][4] = {
            {d.Diffuse.r, d.Diffuse.g, d.Diffuse.b, d.Diffuse.a},   {d.Direction.x, d.Direction.y, d.Direction.z, 0.0f},
            {d.Position.x, d.Position.y, d.Position.z, 1.0f},       {0.0f, 1.0f, 1.0f, 1.0f},
            {d.Attenuation0, d.Attenuation1, d.Attenuation2, 0.0f},
        };
        if (d.Type == D3DLIGHT_SPOT) {
            // The angles are full cone angles, hence the halving. The last term is the reciprocal
            // of the falloff width: theta 60° and phi 90° give 1 / (0.866 - 0.707), about 6.3. The
            // test avoids a division by zero.
            const float cosTheta = std::cos(d.Theta * 0.5f), cosPhi = std::cos(d.Phi * 0.5f);
            registers[3][0] = d.Falloff;
            registers[3][1] = cosTheta;
            registers[3][2] = cosPhi;
            registers[3][3] = cosTheta > cosPhi ? 1.0f / (cosTheta - cosPhi) : 0.0f;
        }
        // The first sorted light fills registers 27 to 31, the second 32 to 36.
        m_pHost->SetVertexShaderConstant(27 + 5 * j, registers[0], 5, false);
    }
}
