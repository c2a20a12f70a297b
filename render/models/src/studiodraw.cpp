// The studio renderer's drawing: bone matrices (screen-aligned bones included), the body-part model and skin of a
// draw, each mesh's material and lighting mode, the strip groups drawn by the hardware (bone matrices loaded into the
// model matrices) or skinned in software into a dynamic mesh, and the lights handed to the material system.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/imesh.h"
#include "fast_normalize.h"
#include "mathlib/mathlib.h"
#include "shaderapi/ishaderapi.h"
#include "studiofile.h"
#include "studiorender.h"
#include "studiostats.h"
#include "studioservices.h"

using namespace studio;

namespace {

// The first of a run of matrix modes. DrawStrips adds a hardware bone slot to it, so slot 0 is the
// model matrix itself.
constexpr int kMatrixModel = 10;
constexpr int kMaxLocalLights = 20;
constexpr int kMaterialTypeEyeball = 1;
constexpr int kShaderVertexLit = 0x2;
constexpr int kShaderSoftwareLighting = 0x80;

enum : int {
    LIGHT_POINT = 1,
    LIGHT_DIRECTIONAL = 2,
    LIGHT_SPOT = 3,
    // These are bits, unlike the light types above, although the numbers overlap. Types are
    // compared with a light's type; the bits are combined into its flags by SetLocalLights.
    LIGHT_ATTEN_CONSTANT = 1,
    LIGHT_ATTEN_LINEAR = 2,
    LIGHT_ATTEN_QUADRATIC = 4,
};

// Copied instead of cast, since the matrix sits in a byte image with no promise of alignment.
matrix3x4_t ReadMatrix(const uint8_t* at) {
    matrix3x4_t m;
    std::memcpy(m.m, at, sizeof m.m);
    return m;
}

Vector Normalized(Vector v) {
    NormalizeVectorInPlace(v);
    return v;
}

Vector Cross(const Vector& a, const Vector& b) {
    Vector out;
    CrossProduct(a, b, out);
    return out;
}

// The blended matrix of one vertex.
inline void BlendMatrix(const matrix3x4_t* bones, const uint8_t* vertex, matrix3x4_t& out) {
    const int count = I16(vertex, kVertexNumBones);
    // A vertex without bones gets the identity and stays where the model stores it. With a single
    // bone the matrix is taken whole and the stored weight is not looked at.
    if (count <= 1) {
        out = count == 1 ? bones[I16(vertex, kVertexBones)] : matrix3x4_t{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        return;
    }
    float w[4];
    std::memcpy(w, vertex + kVertexWeights, sizeof w);  // the fourth weight is the further float
    const matrix3x4_t& b0 = bones[I16(vertex, kVertexBones)];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = b0.m[r][c] * w[0];
        }
    }
    // The weights are used as stored and not rescaled, so they have to add up to 1 for a vertex to
    // keep its place. Weights 0.75 and 0.25 on bones with x translations 4 and 8 give 5.
    for (int j = 1; j < count; ++j) {
        const matrix3x4_t& b = bones[I16(vertex, kVertexBones + size_t(j) * 2)];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                out.m[r][c] += b.m[r][c] * w[j];
            }
        }
    }
}

ShaderLightDesc ToShaderLight(const LightDesc_t& l) {
    ShaderLightDesc d;
    // Cleared so that a field not assigned below reads as zero. The attenuation flags and cone
    // cosines used by ComputeStudioLighting are not passed on; the cone is described by theta and
    // phi instead.
    std::memset(&d, 0, sizeof d);
    d.type = l.type;
    std::memcpy(d.color, &l.color.x, 12);
    std::memcpy(d.position, &l.position.x, 12);
    std::memcpy(d.direction, &l.direction.x, 12);
    d.range = l.range;
    d.falloff = l.exponent;
    d.attenuation0 = l.constant;
    d.attenuation1 = l.linear;
    d.attenuation2 = l.quadratic;
    d.theta = l.theta;
    d.phi = l.phi;
    return d;
}

}  // namespace

// Writes count vertices to out in the order of ids, so the result lines up with the strip group's
// own vertex numbering. ids are relative to vertices, and poseToWorld must cover every bone the
// vertices name.
void SkinStudioVertices(const matrix3x4_t* poseToWorld, const uint8_t* vertices, const int16_t* ids, int count,
                        const float scroll[5], StudioSkinnedVertex* out) {
    const float expansion = scroll[0];
    // scroll[0] is a distance along the normal, and scroll[1] and scroll[2] are the texture
    // offset. scroll[3] and scroll[4] act here only as a switch: with both at 0 the offset is
    // ignored.
    const bool shift = scroll[3] != 0.0f || scroll[4] != 0.0f;
    const float du = shift ? scroll[1] : 0.0f, dv = shift ? scroll[2] : 0.0f;
    // Normals go through the math library's fast normalisation: with SSE set up, its refined reciprocal square root
    // (relative error below 1e-6) computed here in line; otherwise whatever its fast slot holds.
    const bool sse = IsSSEEnabled();
    for (int i = 0; i < count; ++i) {
        // The next vertex is fetched ahead; the id table ends with four spares so that this stays inside it.
        __builtin_prefetch(vertices + int64_t(ids[i + 4]) * kVertexSize);
        const uint8_t* v = vertices + int64_t(ids[i]) * kVertexSize;
        matrix3x4_t m;
        BlendMatrix(poseToWorld, v, m);
        float p[3], n[3];
        std::memcpy(p, v + kVertexPosition, 12);
        std::memcpy(n, v + kVertexNormal, 12);
        // Pushes the vertex out along its stored normal before the bones are applied. Expansion 2
        // with normal (0, 0, 1) raises z by 2 in the model's reference pose, and the bone matrix
        // then carries that offset along.
        if (expansion != 0.0f) {
            for (int k = 0; k < 3; ++k) {
                p[k] += expansion * n[k];
            }
        }
        StudioSkinnedVertex& o = out[i];
        Vector normal;
        for (int r = 0; r < 3; ++r) {
            // The position takes the matrix's translation; the normal on the next line is a
            // direction and leaves it out.
            o.position[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + m.m[r][3];
            normal[r] = m.m[r][0] * n[0] + m.m[r][1] * n[1] + m.m[r][2] * n[2];
        }
        // Blending several bone matrices generally shortens the normal, so it is brought back to
        // unit length. ComputeStudioLighting relies on that when it uses the squared components as
        // weights.
        if (sse) {
            NormalizeFastSSE(normal);
        } else {
            MathFunctionTable::NormalizeVectorFast(normal);
        }
        std::memcpy(o.normal, &normal.x, 12);
        o.texCoord[0] = F32(v, kVertexTexCoord) - du;
        o.texCoord[1] = F32(v, kVertexTexCoord + 4) - dv;
    }
}

// Lights one point with the ambient cube plus each local light in turn. n must be of unit length,
// and the flags of each light must describe its attenuation terms, as SetLocalLights arranges. The
// result is not limited to 1; DrawSoftware clamps it.
void ComputeStudioLighting(const Vector4 cube[6], int count, const LightDesc_t* lights, const Vector& position,
                           const Vector& n, Vector& out) {
    // The sign of each component picks a face: even entries are the positive side and odd ones the
    // negative, in the order of GetAmbientLightDirections.
    const Vector4& cx = cube[n.x >= 0.0f ? 0 : 1];
    const Vector4& cy = cube[n.y >= 0.0f ? 2 : 3];
    const Vector4& cz = cube[n.z >= 0.0f ? 4 : 5];
    const float xx = n.x * n.x, yy = n.y * n.y, zz = n.z * n.z;
    // For a unit normal the three squares add up to 1, so this is a weighted mean of three faces.
    // A normal of (0.6, 0, 0.8) takes 0.36 of the +x face and 0.64 of the +z face.
    out.Set(xx * cx.x + yy * cy.x + zz * cz.x, xx * cx.y + yy * cy.y + zz * cz.y, xx * cx.z + yy * cy.z + zz * cz.z);
    for (int i = 0; i < count; ++i) {
        const LightDesc_t& l = lights[i];
        Vector toLight = l.type == LIGHT_DIRECTIONAL ? Vector(-l.direction.x, -l.direction.y, -l.direction.z)
                                                     : Vector(l.position.x - position.x, l.position.y - position.y,
                                                              l.position.z - position.z);
        // Measured before toLight is normalised below. For a directional light it is the length of
        // the direction vector, not a distance to anything.
        const float distance = std::sqrt(DotProduct(toLight, toLight));
        float attenuation;
        // A range of 0 means no limit.
        if (l.range != 0.0f && distance > l.range) {
            attenuation = 0.0f;
        } else if (l.flags == LIGHT_ATTEN_CONSTANT) {
            attenuation = 1.0f / l.constant;
        } else if (l.flags == LIGHT_ATTEN_LINEAR) {
            attenuation = 1.0f / (distance * l.linear);
        } else if (l.flags == LIGHT_ATTEN_QUADRATIC) {
            attenuation = 1.0f / (distance * distance);
        } else {
            // Used when several attenuation terms are set. With constant 1, linear 0.5, quadratic
            // 0.25 and distance 2 the terms are 1, 1 and 1, giving a third.
            attenuation = 1.0f / (distance * l.linear + distance * distance * l.quadratic + l.constant);
        }
        NormalizeVectorInPlace(toLight);
        float influence;
        if (l.type == LIGHT_DIRECTIONAL) {
            // A directional light's vector points away from the light, so the sign is turned to
            // compare it with the normal.
            influence = std::max(0.0f, -DotProduct(n, l.direction));
        } else {
            influence = std::max(0.0f, DotProduct(n, toLight));
            if (l.type == LIGHT_SPOT) {
                // The cosine of the angle between the spot's axis and the line from the light to
                // the point. Cosines fall as angles grow, so a value at or below cosOuter lies
                // outside the cone, and one at or above cosInner gets full strength.
                const float dot = -DotProduct(toLight, l.direction);
                if (dot <= l.cosOuter) {
                    influence = 0.0f;
                } else if (dot < l.cosInner) {
                    // Reached only with dot strictly between the two cosines, so the divisor is
                    // positive and t lies between 0 and 1. With cosOuter 0.5, cosInner 0.9 and dot
                    // 0.7, t is 0.5, and exponent 2 makes it 0.25. Exponents 0 and 1 both leave
                    // the ramp linear.
                    float t = (dot - l.cosOuter) / (l.cosInner - l.cosOuter);
                    if (l.exponent != 1.0f && l.exponent != 0.0f) {
                        t = std::pow(t, l.exponent);
                    }
                    influence *= t;
                }
            }
        }
        const float scale = influence * attenuation;
        if (scale > 0.0f) {
            VectorMultiplyAdd(out, scale, l.color, out);
        }
    }
}

// Keeps the bone's position and replaces its axes so that it turns with the viewer. DrawModel uses
// the result in place of the bone's own matrix.
matrix3x4_t BuildScreenAlignedBone(const matrix3x4_t& boneToWorld, uint32_t flags, const Vector& viewOrigin) {
    const Vector p(boneToWorld.m[0][3], boneToWorld.m[1][3], boneToWorld.m[2][3]);
    const Vector toView = Normalized(Vector(viewOrigin.x - p.x, viewOrigin.y - p.y, viewOrigin.z - p.z));
    Vector x, y;
    if (flags & BONE_SCREEN_ALIGN_SPHERE) {
        // The x axis points at the viewer, and y is made level by crossing world up with it. For a
        // viewer straight along +x the axes come out as the world's own x, y and z.
        x = toView;
        y = Normalized(Cross(Vector(0, 0, 1), x));
    } else {
        // Keeps the bone's own x axis, copied as it stands, so the bone only turns about that axis
        // to face the viewer.
        x = Vector(boneToWorld.m[0][0], boneToWorld.m[1][0], boneToWorld.m[2][0]);
        y = Normalized(Cross(toView, x));
    }
    const Vector z = Normalized(Cross(x, y));
    matrix3x4_t out;
    for (int r = 0; r < 3; ++r) {
        out.m[r][0] = x[r];
        out.m[r][1] = y[r];
        out.m[r][2] = z[r];
        out.m[r][3] = p[r];
    }
    return out;
}

void CStudioRender::SetViewState(const Vector& origin, const Vector& right, const Vector& up, const Vector& forward) {
    // DrawModel reads the origin for screen-aligned bones, so the view has to be set before such a
    // model is drawn.
    m_ViewOrigin = origin;
    m_ViewRight = right;
    m_ViewUp = up;
    m_ViewForward = forward;
}

const Vector* CStudioRender::GetAmbientLightDirections() const {
    // The order is a contract: SetAmbientLightColors takes its six colours in this order, and
    // ComputeStudioLighting indexes the cube by it.
    static const Vector directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    return directions;
}

void CStudioRender::SetAmbientLightColors(const Vector* colors) {
    for (int i = 0; i < 6; ++i) {
        // Stored even when there is no material system, because software lighting reads this copy
        // and not the device's.
        m_AmbientCube[i] = Vector4(colors[i].x, colors[i].y, colors[i].z, 1.0f);
    }
    if (m_pMaterialSystem == nullptr) {
        return;
    }
    if (m_pHardware != nullptr && m_pHardware->SupportsCubeMaps()) {
        m_pMaterialSystem->SetAmbientLightCube(m_AmbientCube);
    } else {
        // Without cube support one flat colour is sent, made from the first face alone: a
        // component of 0.5 becomes 0.7.
        m_pMaterialSystem->SetAmbient(colors[0].x * 1.4f, colors[0].y * 1.4f, colors[0].z * 1.4f);
    }
}

int CStudioRender::SetLocalLights(int count, const LightDesc_t* lights) {
    m_nLocalLights = std::clamp(count, 0, kMaxLocalLights);
    for (int i = 0; i < m_nLocalLights; ++i) {
        LightDesc_t& l = m_LocalLights[i];
        l = lights[i];
        // Worked out anew from the coefficients, replacing whatever flags the caller passed.
        // Constant 1 with quadratic 0.5 gives 1 | 4 = 5, which sends ComputeStudioLighting to its
        // general formula.
        l.flags = (l.constant != 0.0f ? LIGHT_ATTEN_CONSTANT : 0) | (l.linear != 0.0f ? LIGHT_ATTEN_LINEAR : 0) |
                  (l.quadratic != 0.0f ? LIGHT_ATTEN_QUADRATIC : 0);
    }
    const int slots = m_pHardware != nullptr ? m_pHardware->MaxNumLights() : 0;
    if (m_pMaterialSystem == nullptr) {
        // The result is the number of device slots, not the number of lights kept; the lights were
        // stored above and still serve software lighting.
        return slots;
    }
    // Only the device's own slots are addressed, however many lights were kept.
    const int sent = m_pHardware != nullptr && m_pHardware->SupportsHardwareLighting() ? std::min(m_nLocalLights, slots)
                                                                                        : 0;
    for (int i = 0; i < sent; ++i) {
        m_pMaterialSystem->SetLight(i, ToShaderLight(m_LocalLights[i]));
    }
    // Slots left over are overwritten with a zeroed light, or lights from an earlier call would go
    // on shining. With 8 slots and 3 lights, slots 3 to 7 are cleared.
    ShaderLightDesc off;
    std::memset(&off, 0, sizeof off);
    for (int i = sent; i < slots; ++i) {
        m_pMaterialSystem->SetLight(i, off);
    }
    return slots;
}

int CStudioRender::SetFlexWeights(int count, const float* weights) {
    const int n = std::clamp(count, 0, 128);
    // With a count of 0 nothing is copied, so weights is not read then. Entries past n keep the
    // values of earlier calls, and the result tells how many were accepted.
    if (n > 0) {
        std::memcpy(m_FlexWeights, weights, size_t(n) * sizeof(float));
    }
    return n;
}

void CStudioRender::SetTextureScroll(const float scroll[5]) {
    // DrawModel calls this with the draw's own scroll values, so a setting made beforehand does
    // not outlast the next draw. SkinStudioVertices gives the five values their meaning.
    std::memcpy(m_TextureScroll, scroll, sizeof m_TextureScroll);
}

// Also corrects bodyPart in the caller, which must use the corrected value to look up the model.
// Gives -1 when the body part has no models.
int CStudioRender::SelectBodyPartModel(const studiohdr_t* header, int& bodyPart, int index) {
    if (bodyPart < 0 || bodyPart >= HdrInt(header, kHdrNumBodyParts)) {
        bodyPart = 0;
    }
    const int count = I32(BodyPart(header, bodyPart), kBodyPartNumModels);
    if (count <= 0) {
        return -1;
    }
    // Wraps the index in both directions, since % keeps the sign of a negative number: with 3
    // models, 4 becomes 1 and -1 becomes 2.
    return ((index % count) + count) % count;
}

int CStudioRender::DrawModel(DrawModelInfo& info, int flags) {
    // Cleared ahead of the tests below, so the outputs are defined even when nothing is drawn.
    info.outputs[0] = info.outputs[1] = 0;
    studiohwdata_t* hw = info.hardwareData;
    if (info.header == nullptr || hw == nullptr || hw->lods.empty() || m_pMaterialSystem == nullptr) {
        return 0;
    }
    if (flags & 0x10) {
        m_pMaterialSystem->Flush(true);
        m_pMaterialSystem->Flush(true);
    }
    const studiohdr_t* hdr = info.header;
    const int numBones = HdrInt(hdr, kHdrNumBones);
    for (int i = 0; i < numBones; ++i) {
        const uint8_t* bone = Bone(hdr, i);
        const uint32_t boneFlags = uint32_t(I32(bone, kBoneFlags));
        // Takes a vertex from the reference pose into the bone's space. Multiplied by the bone's
        // world matrix it gives the one matrix that both the hardware and the software path skin
        // with.
        const matrix3x4_t poseToBone = ReadMatrix(bone + kBonePoseToBone);
        if (boneFlags & (BONE_SCREEN_ALIGN_SPHERE | BONE_SCREEN_ALIGN_CYLINDER)) {
            ConcatMatrix3x4(BuildScreenAlignedBone(m_BoneToWorld[i], boneFlags, m_ViewOrigin), poseToBone,
                            m_PoseToWorld[i]);
        } else {
            ConcatMatrix3x4(m_BoneToWorld[i], poseToBone, m_PoseToWorld[i]);
        }
    }

    // The model matrix is saved and set to identity because the bone matrices already lead to
    // world space. The push is matched by the pop at the end, so no return may be added between
    // them.
    m_pMaterialSystem->MatrixMode(kMatrixModel);
    m_pMaterialSystem->PushMatrix();
    m_pMaterialSystem->LoadIdentity();
    SetTextureScroll(info.textureScroll);
    m_pHeader = hdr;
    // A level outside the range takes the nearest one: with 3 levels, a request for 5 uses level
    // 2. The list is known not to be empty from the test at the top.
    const StudioLODData& lod = hw->lods[size_t(std::clamp(info.lod, 0, hw->NumLODs() - 1))];

    int triangles = 0;
    int bodyPart = info.bodyPart;
    // A body part at or above the count draws nothing. A negative one passes this test, and
    // SelectBodyPartModel turns it into 0.
    if (bodyPart < HdrInt(hdr, kHdrNumBodyParts)) {
        const int index = SelectBodyPartModel(hdr, bodyPart, info.modelIndex);
        if (index >= 0) {
            triangles = DrawSelectedModel(Model(BodyPart(hdr, bodyPart), index), lod, info.skin);
        }
    }
    // The mode is chosen again because DrawStrips may have left a bone slot selected, and the pop
    // has to act on the model matrix.
    m_pMaterialSystem->MatrixMode(kMatrixModel);
    m_pMaterialSystem->PopMatrix();
    return triangles;
}

int CStudioRender::DrawSelectedModel(const uint8_t* model, const StudioLODData& lod, int skin) {
    const studiohdr_t* hdr = m_pHeader;
    if (lod.meshes.empty()) {
        return 0;
    }
    const int families = HdrInt(hdr, kHdrNumSkinFamilies);
    // A non-zero override replaces the skin asked for by the draw. Overrides at or past the family
    // count, like skins out of range below, fall back to row 0.
    if (m_Config.skinOverride != 0) {
        skin = m_Config.skinOverride < families ? m_Config.skinOverride : 0;
    }
    const int row = skin > 0 && skin < families ? skin : 0;

    const int numBones = HdrInt(hdr, kHdrNumBones);
    for (int i = 0; i < numBones; ++i) {
        const matrix3x4_t& m = m_PoseToWorld[i];
        float* out = m_ModelMatrices[i];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Turns the 3x4 matrix into a 4x4 one stored column by column: row 0, column 1
                // goes to out[4], and the translation goes to out[12] to out[14]. DrawStripGroups
                // and DrawStrips load these copies.
                out[c * 4 + r] = m.m[r][c];
            }
            out[12 + r] = m.m[r][3];
        }
        out[3] = out[7] = out[11] = 0.0f;
        out[15] = 1.0f;
    }

    const bool hasMouths = HdrInt(hdr, kHdrNumMouths) > 0;
    int triangles = 0;
    for (int k = 0; k < I32(model, kModelNumMeshes); ++k) {
        const uint8_t* mesh = Mesh(model, k);
        // The skin table maps the mesh's material number to an entry in the level's material list.
        // Without skin families the entry is -1 and the mesh has no material of its own, so it is
        // drawn only when a material is forced.
        const int entry = families > 0 ? SkinEntry(hdr, row, I32(mesh, kMeshMaterial)) : -1;
        IMaterial* own = entry >= 0 && size_t(entry) < lod.materials.size() ? lod.materials[size_t(entry)] : nullptr;
        IMaterial* material = own;
        if (m_pForcedMaterial != nullptr) {
            material = m_pForcedMaterial;
            if (m_ForcedMaterialMode == 1) {
                bool found = false;
                IMaterialVariable* var = material->FindVar("$translucent_material", &found, false);
                // Lets the forced material see the cut-out or blended areas of the mesh's own.
                // Null is written for opaque meshes so that the value set for the previous mesh
                // does not linger.
                if (found && var != nullptr) {
                    var->SetMaterialValue(own != nullptr && (own->IsTranslucent() || own->IsAlphaTested()) ? own
                                                                                                           : nullptr);
                }
            }
        }
        if (material == nullptr) {
            continue;
        }
        material->SetAlphaModulation(m_AlphaModulation);
        material->SetColorModulation(m_ColorModulation.x, m_ColorModulation.y, m_ColorModulation.z);
        m_pMaterialSystem->Bind(material);

        // Mouth treatment belongs to the mesh's own material, so a forced material switches it
        // off.
        const bool mouth = m_pForcedMaterial == nullptr && entry >= 0 && size_t(entry) < lod.mouthFlags.size() &&
                           lod.mouthFlags[size_t(entry)] != 0;
        // 0 leaves lighting to the material, 1 has DrawSoftware light each vertex, and 2 marks a
        // mouth. A mouth takes precedence over 1, so its vertices get no computed colour.
        int lightingMode = 0;
        const int shaderFlags = material->GetShaderFlags();
        if (mouth && hasMouths) {
            lightingMode = 2;
        } else if ((shaderFlags & kShaderVertexLit) &&
                   (m_Config.forceSoftwareLighting || (shaderFlags & kShaderSoftwareLighting) ||
                    m_pHardware == nullptr ||
                    (!m_pHardware->SupportsPixelShaders() && !m_pHardware->SupportsHardwareLighting()))) {
            lightingMode = 1;
        }
        if ((lightingMode == 2 && !m_Config.drawMouths) || I32(mesh, kMeshMaterialType) == kMaterialTypeEyeball) {
            continue;  // mouths are not drawn; eyeballs are drawn by nothing
        }
        const int id = I32(mesh, kMeshId);
        // The mesh's id, not its position in the loop, picks its data in this level of detail.
        // Meshes whose id falls outside the level's list are skipped.
        if (id >= 0 && size_t(id) < lod.meshes.size()) {
            triangles += DrawStripGroups(mesh, model, const_cast<StudioMeshData&>(lod.meshes[size_t(id)]),
                                         lightingMode, material);
        }
    }
    // The last strip may have left a bone count set, which would otherwise carry over to whatever
    // is drawn next.
    m_pMaterialSystem->SetNumBoneWeights(0);
    return triangles;
}

int CStudioRender::DrawStripGroups(const uint8_t* studioMesh, const uint8_t* model, StudioMeshData& mesh,
                                   int lightingMode, IMaterial* material) {
    int triangles = 0;
    for (StudioStripGroup& group : mesh.stripGroups) {
        // One reason is enough for the software path. Lighting mode 1 is among them because the
        // lit colour depends on each vertex's skinned position and normal, which the hardware path
        // does not hand back.
        const bool software = (group.flags & STRIPGROUP_IS_FLEXED) || !(group.flags & STRIPGROUP_IS_HWSKINNED) ||
                              !group.hardwareVertices || lightingMode == 1 || m_Config.forceSoftwareSkin ||
                              material->IsSoftwareSkinned();
        if (software) {
            triangles += DrawSoftware(studioMesh, model, group, lightingMode);
            continue;
        }
        if (group.mesh == nullptr) {
            continue;
        }
        // With a single bone its matrix is the model matrix. It is loaded for each group, since
        // DrawSoftware leaves the identity there after an earlier group.
        if (HdrInt(m_pHeader, kHdrNumBones) == 1) {
            m_pMaterialSystem->MatrixMode(kMatrixModel);
            m_pMaterialSystem->LoadMatrixArray(m_ModelMatrices[0]);
        }
        DrawStrips(group.mesh, group, true);
        for (int t : group.stripTriangles) {
            triangles += t;
        }
    }
    return triangles;
}

// loadMatrices is true for the group's static mesh, which the hardware skins, and false for
// vertices already in world space, where bone weights must be off.
void CStudioRender::DrawStrips(IRenderMesh* mesh, const StudioStripGroup& group, bool loadMatrices) {
    if (!loadMatrices) {
        m_pMaterialSystem->SetNumBoneWeights(0);
    }
    for (const StudioStripHeader& strip : group.strips) {
        if (loadMatrices) {
            m_pMaterialSystem->SetNumBoneWeights(strip.numBones);
            // A strip lists only the bone slots that change, so later strips depend on matrices
            // loaded by earlier ones. The strips must be drawn in order, each after its own
            // changes.
            for (const StudioBoneStateChange& change : strip.boneStateChanges) {
                ++m_BoneStateChanges;
                GetStudioStats().AddBoneStateChange();
                // Slot 3 selects mode 13.
                m_pMaterialSystem->MatrixMode(kMatrixModel + change.hardwareSlot);
                m_pMaterialSystem->LoadMatrixArray(m_ModelMatrices[change.bone]);
            }
        }
        mesh->SetPrimitiveType((strip.flags & STRIP_IS_TRISTRIP) ? MATERIAL_TRIANGLE_STRIP : MATERIAL_TRIANGLES);
        mesh->SetColorMesh(nullptr);
        // Strip offsets are relative to the group: a group starting at index 300 with a strip at
        // offset 60 draws from index 360.
        mesh->Draw(group.firstIndex + strip.indexOffset, strip.numIndices);
    }
}

int CStudioRender::DrawSoftware(const uint8_t* studioMesh, const uint8_t* model, StudioStripGroup& group,
                                int lightingMode) {
    m_pMaterialSystem->MatrixMode(kMatrixModel);
    // The vertices come out of SkinStudioVertices in world space, so a matrix left by a hardware
    // group would move them a second time.
    m_pMaterialSystem->LoadIdentity();
    // The group's static mesh is handed over because its indices are used again: the builder below
    // is told to expect none, and DrawStrips still draws the group's own index ranges.
    IRenderMesh* mesh = m_pMaterialSystem->GetDynamicMesh(false, nullptr, group.mesh, nullptr);
    if (mesh == nullptr) {
        return 0;
    }
    const int count = group.numVertices;
    // The buffer only grows and is shared by all groups, so entries past count may be left from a
    // larger group and must not be read.
    if (m_Staging.size() < size_t(count)) {
        m_Staging.resize(size_t(count));
    }
    // The group's vertex ids count from the mesh's first vertex, not from the model's, hence the
    // offset.
    const uint8_t* vertices = Vertex(model, I32(studioMesh, kMeshVertexOffset));
    SkinStudioVertices(m_PoseToWorld, vertices, group.vertexIds.data(), count, m_TextureScroll, m_Staging.data());

    CMeshBuilder builder;
    builder.Begin(mesh, MATERIAL_TRIANGLES, count, 0);
    // Vertices go in by staging order, since the group's indices refer to that order.
    for (int i = 0; i < count; ++i) {
        const StudioSkinnedVertex& v = m_Staging[size_t(i)];
        builder.Position3f(v.position[0], v.position[1], v.position[2]);
        builder.Normal3f(v.normal[0], v.normal[1], v.normal[2]);
        builder.TexCoord2f(0, v.texCoord[0], v.texCoord[1]);
        if (lightingMode == 1) {
            // The lit colour; the material applies the colour and alpha modulation itself.
            Vector lit;
            // Uses the skinned position and normal, in the same world space as the lights.
            ComputeStudioLighting(m_AmbientCube, m_nLocalLights, m_LocalLights,
                                  Vector(v.position[0], v.position[1], v.position[2]),
                                  Vector(v.normal[0], v.normal[1], v.normal[2]), lit);
            // Several lights can add up to more than 1, so each channel is held to 0..1 before it
            // is packed. Alpha is fixed at 1.
            const float rgba[4] = {std::clamp(lit.x, 0.0f, 1.0f), std::clamp(lit.y, 0.0f, 1.0f),
                                   std::clamp(lit.z, 0.0f, 1.0f), 1.0f};
            builder.PackColor4f(rgba);
        }
        builder.NextVertex();
    }
    // The dynamic mesh has to be finished before the strips draw from it.
    builder.End();
    DrawStrips(mesh, group, false);
    int triangles = 0;
    for (int t : group.stripTriangles) {
        triangles += t;
    }
    return triangles;
}
