// GLSL for the fixed-function pipeline: vertex blending, lights, vertex fog, texture-coordinate generation and
// transforms, clip planes; the eight-stage texture cascade, specular, alpha test and fog.
#include "gl/ff_program.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace d3d9layer {

namespace {

// Turns the device's fixed-function state into GLSL and keeps the linked programs.
// FixedFunctionKey packs the state the generator branches on into raw bytes, and
// CProgramCache::Get looks that key up, running FixedFunctionSource and LinkProgram on a miss.
// Matrices, colours, light parameters and the alpha reference stay out of the key because they
// reach the shader as uniforms. Key and source share the same small helpers; a new branch in the
// generator needs its state in the key as well, or two different states would share one program.
// Linking and the cache's destructor need a current GL context.
void Push(std::string& key, uint32_t v) {
    key.append(reinterpret_cast<const char*>(&v), 4);
}

// 0 none, 1 2-D, 2 cube.
int TextureKind(const CLayerObject* texture) {
    if (!texture) {
        return 0;
    }
    // Anything that is not a cube texture counts as 2-D, which decides between sampler2D with .xy
    // and samplerCube with .xyz in the pixel stage.
    return dynamic_cast<const CCubeTexture*>(texture) ? 2 : 1;
}

// What the vertex declaration supplies, reduced to what the generated source depends on. A
// texComponents entry of 0 means the set is absent; otherwise it is the number of components
// stored per vertex.
struct CInputs {
    bool position = false, weight = false, normal = false, color0 = false, color1 = false;
    int texComponents[8] = {};
};

// Walks the declaration through AttributeLocationOf, so the generator and the vertex binding agree
// on which elements count. Without a declaration everything reads as absent.
CInputs InputsOf(const CDeviceState& s) {
    CInputs in;
    if (!s.declaration) {
        return in;
    }
    // Indexed by D3DDECLTYPE, from FLOAT1 (0) to SHORT4 (7): a SHORT2 set has type 6 and so 2
    // components.
    static const int components[] = {1, 2, 3, 4, 4, 4, 2, 4};
    for (const D3DVERTEXELEMENT9& e : s.declaration->Elements()) {
        GLuint location;
        if (!AttributeLocationOf(e, location)) {
            continue;
        }
        switch (location) {
            case kAttrPosition:
                in.position = true;
                break;
            case kAttrBlendWeight:
                in.weight = true;
                break;
            case kAttrNormal:
                in.normal = true;
                break;
            case kAttrColor0:
                in.color0 = true;
                break;
            case kAttrColor1:
                in.color1 = true;
                break;
            default:
                // Blend indices, tangent and binormal also land in this default branch; the range
                // check keeps them from being taken for texture sets.
                if (location >= kAttrTexCoord0 && location < kAttrTexCoord0 + 8) {
                    in.texComponents[location - kAttrTexCoord0] = components[e.Type];
                }
        }
    }
    return in;
}

// The stages the cascade runs: up to the first whose colour op is DISABLE.
int ActiveStages(const CDeviceState& s, const CDevice& device) {
    // The device's own stage limit counts as well as the array limit, so a stage beyond the
    // advertised caps is not generated even if its state is set.
    const int limit = int(std::min<DWORD>(device.Caps().MaxTextureBlendStages, D3D_MAX_TEXTURE_STAGES));
    int n = 0;
    while (n < limit && s.stageStates[n][D3DTSS_COLOROP] != D3DTOP_DISABLE) {
        ++n;
    }
    return n;
}

// The first eight enabled lights in the order of s.lights. Position j in this list is the index
// into the uLight arrays, so CGLBackend::SetUniforms must filter and count in the same way. The
// pointers refer into s.lights and hold only while that container is unchanged.
std::vector<std::pair<DWORD, const CLightSlot*>> EnabledLights(const CDeviceState& s) {
    std::vector<std::pair<DWORD, const CLightSlot*>> lights;
    for (const auto& [index, slot] : s.lights) {
        if (slot.enabled && lights.size() < 8) {
            lights.emplace_back(index, &slot);
        }
    }
    return lights;
}

bool Lighting(const CDeviceState& s) {
    return s.renderStates[D3DRS_LIGHTING] != 0;
}
// Decides whether the vertex stage computes vFog. When this is false vFog is written as 1, and the
// fog mix in the pixel stage then leaves the colour as it was.
bool VertexFog(const CDeviceState& s) {
    return s.renderStates[D3DRS_FOGENABLE] && s.renderStates[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR;
}
// The D3DVBF_1WEIGHTS to D3DVBF_3WEIGHTS values are 1 to 3, so the state itself is the number of
// explicit weights. Without a weight element in the declaration the result is 0 and the vertex
// uses uWorld[0] alone.
int BlendWeights(const CDeviceState& s, const CInputs& in) {
    const DWORD blend = s.renderStates[D3DRS_VERTEXBLEND];
    return in.weight && blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS ? int(blend) : 0;
}

// Builds the GLSL expression for one stage argument. The result is a plain name, a vec4(...) call
// or a parenthesised term, so Operation can join it with operators without adding brackets.
std::string Argument(DWORD arg, const char* texture) {
    std::string v;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE:
            v = "diffuse";
            break;
        case D3DTA_CURRENT:
            v = "current";
            break;
        case D3DTA_TEXTURE:
            v = texture;
            break;
        case D3DTA_TFACTOR:
            v = "uTFactor";
            break;
        case D3DTA_SPECULAR:
            v = "specular";
            break;
        default:
            v = "current";
            break;
    }
    // Replication comes before the complement: TEXTURE with both modifiers on stage 0 becomes
    // "(vec4(1.0) - vec4(t0.a))".
    if (arg & D3DTA_ALPHAREPLICATE) {
        v = "vec4(" + v + ".a)";
    }
    if (arg & D3DTA_COMPLEMENT) {
        v = "(vec4(1.0) - " + v + ")";
    }
    return v;
}

// One stage operation on vec4 arguments; the caller takes .rgb or .a.
std::string Operation(DWORD op, const std::string& a1, const std::string& a2, const char* texture) {
    // The returned text is not bracketed as a whole, so the caller has to wrap it before taking a
    // component; "a + b.rgb" would swizzle only the last term.
    switch (op) {
        case D3DTOP_SELECTARG1:
            return a1;
        case D3DTOP_SELECTARG2:
            return a2;
        case D3DTOP_MODULATE:
            return a1 + " * " + a2;
        case D3DTOP_MODULATE2X:
            return "2.0 * " + a1 + " * " + a2;
        case D3DTOP_MODULATE4X:
            return "4.0 * " + a1 + " * " + a2;
        case D3DTOP_ADD:
            return a1 + " + " + a2;
        case D3DTOP_ADDSIGNED:
            return a1 + " + " + a2 + " - vec4(0.5)";
        case D3DTOP_ADDSIGNED2X:
            return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
        case D3DTOP_SUBTRACT:
            return a1 + " - " + a2;
        case D3DTOP_BLENDDIFFUSEALPHA:
            // mix(x, y, f) is x * (1 - f) + y * f, so the second argument goes first: with a
            // diffuse alpha of 0.25 the result is a quarter of a1 and three quarters of a2.
            return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
        case D3DTOP_BLENDTEXTUREALPHA:
            return "mix(" + a2 + ", " + a1 + ", " + texture + ".a)";
        case D3DTOP_BLENDFACTORALPHA:
            return "mix(" + a2 + ", " + a1 + ", uTFactor.a)";
        case D3DTOP_BLENDCURRENTALPHA:
            return "mix(" + a2 + ", " + a1 + ", current.a)";
        // An operation without a case of its own passes its first argument through.
        default:
            return a1;
    }
}

// Gives the condition under which a pixel is kept, over the names a (alpha) and r (reference) that
// the alpha-test line declares. An unlisted function counts as passing.
const char* Compare(DWORD func) {
    switch (func) {
        case D3DCMP_NEVER:
            return "false";
        case D3DCMP_LESS:
            return "a < r";
        case D3DCMP_EQUAL:
            return "a == r";
        case D3DCMP_LESSEQUAL:
            return "a <= r";
        case D3DCMP_GREATER:
            return "a > r";
        case D3DCMP_NOTEQUAL:
            return "a != r";
        case D3DCMP_GREATEREQUAL:
            return "a >= r";
        default:
            return "true";
    }
}

void Append(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// printf-style append to a source string. The attribute on the declaration above lets the compiler
// check the arguments against the format.
void Append(std::string& s, const char* format, ...) {
    // One call can add at most 511 characters, since vsnprintf cuts the rest. Longer fixed text is
    // therefore added with += and generated text in several calls.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    s += line;
}

}  // namespace

// Concatenates fixed-size fields with two variable-length parts, the lights and the stages, each
// delimited so that different states cannot yield the same bytes by shifting.
std::string FixedFunctionKey(const CDeviceState& s, const CDevice& device) {
    std::string key;
    key.reserve(160);
    const CInputs in = InputsOf(s);
    // One bit per input: position, normal and first colour together give 1 + 4 + 8 = 13.
    Push(key, uint32_t(in.position) | uint32_t(in.weight) << 1 | uint32_t(in.normal) << 2 | uint32_t(in.color0) << 3 |
                  uint32_t(in.color1) << 4);
    for (int c : in.texComponents) {
        key.push_back(char(c));
    }
    const bool lighting = Lighting(s);
    // LOCALVIEWER is kept even with lighting off, because reflection-vector texture coordinates
    // read it too.
    Push(key, uint32_t(lighting) | uint32_t(s.renderStates[D3DRS_SPECULARENABLE] != 0) << 1 |
                  uint32_t(s.renderStates[D3DRS_LOCALVIEWER] != 0) << 2 |
                  uint32_t(s.renderStates[D3DRS_NORMALIZENORMALS] != 0) << 3 | uint32_t(VertexFog(s)) << 4 |
                  uint32_t(s.renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT) << 5 |
                  uint32_t(s.renderStates[D3DRS_ALPHATESTENABLE] != 0) << 6 |
                  uint32_t(s.renderStates[D3DRS_FOGENABLE] != 0) << 7);
    Push(key, uint32_t(BlendWeights(s, in)));
    Push(key, s.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F);
    // With the alpha test off the function is stored as 0, so changing ALPHAFUNC then does not
    // create another program.
    Push(key, s.renderStates[D3DRS_ALPHATESTENABLE] ? s.renderStates[D3DRS_ALPHAFUNC] : 0);
    if (lighting) {
        for (const auto& [index, slot] : EnabledLights(s)) {
            key.push_back(char(slot->light.Type));
        }
        // Light types start at 1, so a 0 byte can end the list: a point light followed by a
        // directional one gives the bytes 1, 3, 0. Without the terminator the list could run into
        // the stage data.
        key.push_back(0);
    }
    const int stages = ActiveStages(s, device);
    // The count goes first because it tells how many stage records follow.
    Push(key, uint32_t(stages));
    for (int i = 0; i < stages; ++i) {
        const auto& t = s.stageStates[i];
        for (D3DTEXTURESTAGESTATETYPE type :
             {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
              D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS}) {
            Push(key, t[type]);
        }
        // The kind of the bound texture, not its identity, is part of the key: it picks the
        // sampler type, or constant white when the stage has no texture.
        key.push_back(char(TextureKind(s.textures[i])));
    }
    return key;
}

// Writes both sources from the state. The two halves have to agree on vDiffuse, vSpecular, vFog
// and vTex0 to vTex7, including the flat qualifier, or the link fails.
void FixedFunctionSource(const CDeviceState& s, const CDevice& device, std::string& vs, std::string& fs) {
    const CInputs in = InputsOf(s);
    const bool lighting = Lighting(s);
    const bool specularOn = s.renderStates[D3DRS_SPECULARENABLE] != 0;
    const bool fog = VertexFog(s);
    const int weights = BlendWeights(s, in);
    const int stages = ActiveStages(s, device);
    const auto lights = lighting ? EnabledLights(s) : decltype(EnabledLights(s)){};
    // Flat shading switches off interpolation of the two colours; fog and texture coordinates stay
    // interpolated.
    const char* interpolation = s.renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? "flat " : "";
    const DWORD clipMask = s.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F;

    // ---- Vertex stage. Matrices arrive as D3D's row-major words, which GLSL reads as the transpose, so
    // "M * v" here is D3D's "v × M".
    vs = "#version 450 compatibility\n";
    // The explicit locations are those BindVertices enables. These five inputs are declared even
    // if the declaration lacks them; colour, weight and normal then read the constant attribute
    // values set there.
    Append(vs, "layout(location = %u) in vec4 aPosition;\n", kAttrPosition);
    Append(vs, "layout(location = %u) in vec4 aWeight;\n", kAttrBlendWeight);
    Append(vs, "layout(location = %u) in vec3 aNormal;\n", kAttrNormal);
    Append(vs, "layout(location = %u) in vec4 aColor0;\n", kAttrColor0);
    Append(vs, "layout(location = %u) in vec4 aColor1;\n", kAttrColor1);
    for (int i = 0; i < 8; ++i) {
        // A set that is declared only when present must not be named later on, which is why the
        // coordinate source checks for 0 components.
        if (in.texComponents[i]) {
            Append(vs, "layout(location = %u) in vec4 aTex%d;\n", kAttrTexCoord0 + i, i);
        }
    }
    vs +=
        "uniform mat4 uWorld[4];\nuniform mat4 uView;\nuniform mat4 uProj;\nuniform mat4 uTexMat[8];\n"
        "uniform vec2 uPixel;\nuniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive;\n"
        "uniform float uMatPower;\nuniform vec4 uAmbient;\nuniform vec4 uLightDiffuse[8], uLightSpecular[8], "
        "uLightAmbient[8], uLightPos[8], uLightDir[8], uLightAtt[8], uLightSpot[8];\n"
        "uniform vec2 uFog;\nuniform float uPointSize;\nuniform vec4 uClip[6];\n";
    Append(vs, "%sout vec4 vDiffuse;\n%sout vec4 vSpecular;\nout float vFog;\n", interpolation, interpolation);
    for (int i = 0; i < 8; ++i) {
        Append(vs, "out vec4 vTex%d;\n", i);
    }
    vs += "void main() {\n    vec4 p = vec4(aPosition.xyz, 1.0);\n";
    // Without normals n is zero, so the dot products below give no diffuse or specular light.
    vs += in.normal ? "    vec3 n = aNormal;\n" : "    vec3 n = vec3(0.0);\n";
    if (weights > 0) {
        // The last weight is implicit: 1 - the sum of the others.
        vs +=
            "    float w[4] = float[4](aWeight.x, aWeight.y, aWeight.z, 0.0);\n    float rest = 1.0;\n"
            "    vec4 wp = vec4(0.0);\n    vec3 wn = vec3(0.0);\n";
        // Each explicit weight is taken off rest, and the next matrix receives what remains. With
        // two weights of 0.5 and 0.3, uWorld[2] gets 0.2. Normals use the inverse transpose of
        // world-view, which keeps them perpendicular under non-uniform scaling.
        Append(vs,
               "    for (int i = 0; i < %d; ++i) { wp += w[i] * (uWorld[i] * p); wn += w[i] * "
               "(transpose(inverse(mat3(uView * uWorld[i]))) * n); rest -= w[i]; }\n",
               weights);
        Append(vs,
               "    wp += rest * (uWorld[%d] * p);\n    wn += rest * (transpose(inverse(mat3(uView * uWorld[%d]))) "
               "* n);\n    vec4 cp = uView * wp;\n    vec3 cn = wn;\n",
               weights, weights);
    } else {
        vs +=
            "    vec4 cp = uView * (uWorld[0] * p);\n"
            "    vec3 cn = transpose(inverse(mat3(uView * uWorld[0]))) * n;\n";
    }
    if (s.renderStates[D3DRS_NORMALIZENORMALS]) {
        // The length test keeps a zero normal from being normalised, which would divide by zero.
        vs += "    if (dot(cn, cn) > 0.0) cn = normalize(cn);\n";
    }
    if (lighting) {
        vs += "    vec3 diffuseSum = vec3(0.0), specularSum = vec3(0.0), ambientSum = uAmbient.rgb;\n";
        vs += s.renderStates[D3DRS_LOCALVIEWER] ? "    vec3 toEye = -normalize(cp.xyz);\n"
                                                : "    vec3 toEye = vec3(0.0, 0.0, 1.0);\n";
        for (size_t j = 0; j < lights.size(); ++j) {
            const D3DLIGHTTYPE type = lights[j].second->light.Type;
            Append(vs, "    {\n        vec3 L; float att = 1.0;\n");
            if (type == D3DLIGHT_DIRECTIONAL) {
                // Directional lights keep att at 1. Nothing normalises L here, so the shader
                // relies on SetUniforms sending a unit direction.
                Append(vs, "        L = -uLightDir[%zu].xyz;\n", j);
            } else {
                // uLightAtt holds the three attenuation factors and the range in w. With factors
                // 1, 0 and 0.01 a light 10 units away gives 1 / (1 + 0 + 1) = 0.5; beyond the
                // range it gives 0. The 1e-20 floors avoid dividing by zero.
                Append(
                    vs,
                    "        vec3 d = uLightPos[%zu].xyz - cp.xyz; float dist = length(d); L = d / max(dist, 1e-20);\n"
                    "        att = dist > uLightAtt[%zu].w ? 0.0 : 1.0 / max(uLightAtt[%zu].x + uLightAtt[%zu].y * "
                    "dist + uLightAtt[%zu].z * dist * dist, 1e-20);\n",
                    j, j, j, j, j);
                if (type == D3DLIGHT_SPOT) {
                    // uLightSpot holds the cosine of half the inner angle, the cosine of half the
                    // outer angle and the falloff. With cosines 0.866 and 0.707, a rho of 0.8
                    // gives about 0.585 raised to the falloff. The power is reached only when rho
                    // lies between the two, so its divisor is positive.
                    Append(vs,
                           "        float rho = dot(normalize(uLightDir[%zu].xyz), -L);\n"
                           "        float spot = rho > uLightSpot[%zu].x ? 1.0 : rho <= uLightSpot[%zu].y ? 0.0 : "
                           "pow((rho - uLightSpot[%zu].y) / (uLightSpot[%zu].x - uLightSpot[%zu].y), "
                           "uLightSpot[%zu].z);\n        att *= spot;\n",
                           j, j, j, j, j, j, j);
                }
            }
            // The ambient part is attenuated by distance and cone but does not depend on the
            // normal.
            Append(vs, "        ambientSum += uLightAmbient[%zu].rgb * att;\n", j);
            Append(
                vs,
                "        float nl = max(dot(cn, L), 0.0);\n        diffuseSum += uLightDiffuse[%zu].rgb * nl * att;\n",
                j);
            if (specularOn) {
                // A surface facing away from the light gets no highlight, even where the half
                // vector would still give a positive nh.
                Append(vs,
                       "        vec3 h = normalize(L + toEye);\n        float nh = max(dot(cn, h), 0.0);\n"
                       "        if (nl > 0.0) specularSum += uLightSpecular[%zu].rgb * pow(nh, uMatPower) * att;\n",
                       j);
            }
            vs += "    }\n";
        }
        // Lit colours come from the material uniforms and are clamped here, before interpolation.
        // The alpha is the material's diffuse alpha and is untouched by the lights.
        vs +=
            "    vDiffuse = vec4(clamp(uMatAmbient.rgb * ambientSum + uMatDiffuse.rgb * diffuseSum + "
            "uMatEmissive.rgb, 0.0, 1.0), clamp(uMatDiffuse.a, 0.0, 1.0));\n"
            "    vSpecular = vec4(clamp(uMatSpecular.rgb * specularSum, 0.0, 1.0), 0.0);\n";
    } else {
        // Without lighting the vertex colours pass straight through, with opaque white and zero
        // specular standing in for missing ones.
        vs += in.color0 ? "    vDiffuse = aColor0;\n" : "    vDiffuse = vec4(1.0);\n";
        vs += in.color1 ? "    vSpecular = aColor1;\n" : "    vSpecular = vec4(0.0);\n";
    }
    // uFog holds start and end. With 10 and 50, a depth of 20 gives (50 - 20) / 40 = 0.75, meaning
    // three quarters of the pixel's own colour remains.
    vs += fog ? "    vFog = clamp((uFog.y - abs(cp.z)) / (uFog.y - uFog.x), 0.0, 1.0);\n" : "    vFog = 1.0;\n";
    for (int i = 0; i < stages; ++i) {
        const DWORD index = s.stageStates[i][D3DTSS_TEXCOORDINDEX];
        // TEXCOORDINDEX packs the coordinate set in its low 16 bits and the generation mode in the
        // high 16; the low byte of the transform flags is the component count.
        const DWORD set = index & 0xFFFF;
        const DWORD flags = s.stageStates[i][D3DTSS_TEXTURETRANSFORMFLAGS];
        const DWORD count = flags & 0xFF;
        std::string source;
        switch (index & 0xFFFF0000) {
            case D3DTSS_TCI_CAMERASPACENORMAL:
                source = "vec4(cn, 1.0)";
                break;
            case D3DTSS_TCI_CAMERASPACEPOSITION:
                source = "vec4(cp.xyz, 1.0)";
                break;
            case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR:
                source = s.renderStates[D3DRS_LOCALVIEWER] ? "vec4(reflect(normalize(cp.xyz), cn), 1.0)"
                                                           : "vec4(reflect(vec3(0.0, 0.0, -1.0), cn), 1.0)";
                break;
            case D3DTSS_TCI_SPHEREMAP:
                source = "vec4(sphere(reflect(normalize(cp.xyz), cn)), 0.0, 1.0)";
                break;
            default: {
                const int c = set < 8 ? in.texComponents[set] : 0;
                // A set that is absent or numbered above 7 has no aTex input to name, so a
                // constant coordinate is used in its place.
                if (c == 0) {
                    source = "vec4(0.0, 0.0, 0.0, 1.0)";
                } else if (count != D3DTTFF_DISABLE && c < 4) {
                    // D3D pads the input with 1 in the first missing component, so a 2-float set takes its
                    // translation from row 3.
                    static const char* pads[] = {"", "vec4(aTex%u.x, 1.0, 0.0, 0.0)", "vec4(aTex%u.xy, 1.0, 0.0)",
                                                 "vec4(aTex%u.xyz, 1.0)"};
                    char text[64];
                    std::snprintf(text, sizeof(text), pads[c], set);
                    source = text;
                } else {
                    // Used unpadded when there is no transform or four components are stored. GL
                    // fills the missing components of an attribute with 0, 0, 1.
                    source = "aTex" + std::to_string(set);
                }
            }
        }
        if (count != D3DTTFF_DISABLE) {
            Append(vs, "    vTex%d = uTexMat[%d] * %s;\n", i, i, source.c_str());
            if (flags & D3DTTFF_PROJECTED) {
                // Indexed by the component count, this picks the last transformed component as the
                // divisor: a count of 3 divides by z, which leaves x/z and y/z for the lookup.
                static const char* last[] = {"x", "x", "y", "z", "w"};
                Append(vs, "    vTex%d /= vTex%d.%s;\n", i, i, last[std::min<DWORD>(count, 4)]);
            }
        } else {
            Append(vs, "    vTex%d = %s;\n", i, source.c_str());
        }
    }
    vs += "    vec4 clip = uProj * cp;\n";
    for (int i = 0; i < 6; ++i) {
        // Only planes in the mask get a distance. ApplyRenderStates enables GL_CLIP_DISTANCE from
        // the same bits, and an enabled distance that is never written would be undefined.
        if (clipMask & (1u << i)) {
            Append(vs, "    gl_ClipDistance[%d] = dot(uClip[%d], clip);\n", i, i);
        }
    }
    // uPixel is one over the viewport size. Clip space spans 2 units, so at a width of 640 the
    // added 1/640 is half a pixel; multiplying by w cancels the later perspective divide.
    vs +=
        "    gl_PointSize = uPointSize;\n"
        "    gl_Position = vec4(clip.x + clip.w * uPixel.x, -clip.y + clip.w * uPixel.y, clip.z, clip.w);\n}\n";
    // The helper is put before main because GLSL needs a function declared before it is called. A
    // reflection of (0, 0, -1) makes m zero, and the centre of the map is returned.
    vs.insert(vs.find("void main()"),
              "vec2 sphere(vec3 r) { float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n"
              "    return m > 0.0 ? r.xy / m + 0.5 : vec2(0.5); }\n");

    // ---- Pixel stage.
    fs = "#version 450 compatibility\n";
    Append(fs, "%sin vec4 vDiffuse;\n%sin vec4 vSpecular;\nin float vFog;\n", interpolation, interpolation);
    for (int i = 0; i < 8; ++i) {
        Append(fs, "in vec4 vTex%d;\n", i);
    }
    fs += "uniform vec4 uTFactor;\nuniform vec4 uFogColor;\nuniform float uAlphaRef;\nout vec4 oColor;\n";
    for (int i = 0; i < stages; ++i) {
        const int kind = TextureKind(s.textures[i]);
        // A sampler is declared only for stages with a texture, matching the texture reads below.
        if (kind) {
            Append(fs, "uniform %s uTex%d;\n", kind == 2 ? "samplerCube" : "sampler2D", i);
        }
    }
    // Stage 0 sees the diffuse colour as its "current" argument, since no earlier stage has
    // produced one.
    fs += "void main() {\n    vec4 diffuse = vDiffuse;\n    vec4 specular = vSpecular;\n    vec4 current = diffuse;\n";
    for (int i = 0; i < stages; ++i) {
        const auto& t = s.stageStates[i];
        const int kind = TextureKind(s.textures[i]);
        char texture[16];
        std::snprintf(texture, sizeof(texture), "t%d", i);
        if (kind == 2) {
            Append(fs, "    vec4 t%d = texture(uTex%d, vTex%d.xyz);\n", i, i, i);
        } else if (kind == 1) {
            Append(fs, "    vec4 t%d = texture(uTex%d, vTex%d.xy);\n", i, i, i);
        } else {
            // With no texture bound, texture arguments read as white, so modulating with them
            // changes nothing.
            Append(fs, "    vec4 t%d = vec4(1.0);\n", i);
        }
        const std::string colour = Operation(t[D3DTSS_COLOROP], Argument(t[D3DTSS_COLORARG1], texture),
                                             Argument(t[D3DTSS_COLORARG2], texture), texture);
        // A disabled alpha operation carries the alpha of the previous stage forward.
        std::string alpha = "current";
        if (t[D3DTSS_ALPHAOP] != D3DTOP_DISABLE) {
            alpha = Operation(t[D3DTSS_ALPHAOP], Argument(t[D3DTSS_ALPHAARG1], texture),
                              Argument(t[D3DTSS_ALPHAARG2], texture), texture);
        }
        // Colour and alpha are assigned in one statement, so both read the value of the previous
        // stage. Clamping per stage matters: a MODULATE2X of 0.8 and 0.9 gives 1.44 and enters the
        // next stage as 1.0.
        Append(fs, "    current = clamp(vec4((%s).rgb, (%s).a), 0.0, 1.0);\n", colour.c_str(), alpha.c_str());
    }
    // Specular is added after the cascade and before fog, and leaves alpha alone, so the alpha
    // test sees the cascade's alpha.
    if (specularOn) {
        fs += "    current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    }
    if (s.renderStates[D3DRS_ALPHATESTENABLE]) {
        // Compared as D3D does: the 8-bit alpha against the 8-bit reference.
        Append(fs, "    { float a = floor(current.a * 255.0 + 0.5); float r = uAlphaRef; if (!(%s)) discard; }\n",
               Compare(s.renderStates[D3DRS_ALPHAFUNC]));
    }
    // Fog comes last, so it also covers the specular light; a vFog of 1 keeps the pixel's colour
    // and 0 replaces it with the fog colour.
    if (s.renderStates[D3DRS_FOGENABLE]) {
        fs += "    current.rgb = mix(uFogColor.rgb, current.rgb, vFog);\n";
    }
    fs += "    oColor = current;\n}\n";
}

namespace {
// True when the compile or link status of a shader or program is good; else its log (and the source) into *log.
template <class GetStatus, class GetLog>
bool Succeeded(GLuint object, GLenum status, GetStatus getStatus, GetLog getLog, std::string* log,
               const std::string& source) {
    GLint ok = 0;
    getStatus(object, status, &ok);
    if (!ok && log) {
        // The buffer is zeroed and one byte is held back, so the text is terminated even if the
        // driver writes nothing. A longer message is cut.
        char message[2048] = {};
        getLog(object, sizeof(message) - 1, nullptr, message);
        *log = std::string(message) + "\n" + source;
    }
    return ok != 0;
}
}  // namespace

// Compiles and links in order and stops at the first failure, leaving no GL object behind. On
// success the caller owns the program.
GLuint LinkProgram(const std::string& vertex, const std::string& fragment, std::string* log) {
    auto compile = [&](GLenum type, const std::string& text) -> GLuint {
        const GLuint shader = glCreateShader(type);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        if (!Succeeded(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, log, text)) {
            glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    // The fragment source is not compiled after a vertex failure, so *log still holds the vertex
    // message.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment) : 0;
    if (!vs || !fs) {
        if (vs) {
            glDeleteShader(vs);
        }
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // An output location takes effect at the next link, so this has to come before glLinkProgram.
    glBindFragDataLocation(program, 0, "oColor");
    glLinkProgram(program);
    // Attached shaders are only marked here; GL frees them once the program itself is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!Succeeded(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, log, std::string())) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Programs are deleted nowhere else, so a program name handed out by Get stays valid, and is not
// reused, for the cache's lifetime.
CProgramCache::~CProgramCache() {
    for (auto& [key, program] : m_Programs) {
        glDeleteProgram(program);
    }
}

// The key is built from the fixed-function state even when shaders are bound, so one shader pair
// can have several entries. The returned program still belongs to the cache.
GLuint CProgramCache::Get(const CDeviceState& state, const CDevice& device, std::string* log) {
    // A bound program replaces its half; the key names the programs by their serials.
    const CVertexShader* vsProgram = state.vertexShader;
    const CPixelShader* psProgram = state.pixelShader;
    std::string key = FixedFunctionKey(state, device);
    Push(key, uint32_t(vsProgram ? vsProgram->Serial() : 0));
    Push(key, uint32_t(psProgram ? psProgram->Serial() : 0));
    auto it = m_Programs.find(key);
    if (it != m_Programs.end()) {
        return it->second;
    }
    std::string vertex, fragment;
    FixedFunctionSource(state, device, vertex, fragment);
    if (vsProgram) {
        vertex = vsProgram->Translation().glsl;
    }
    if (psProgram) {
        fragment = psProgram->Translation().glsl;
    }
    // Counts attempts, including builds that fail.
    ++m_Compiles;
    const GLuint program = LinkProgram(vertex, fragment, log);
    if (program) {
        // A failed build is not stored, so the next draw with the same state tries again and
        // reports again.
        m_Programs.emplace(std::move(key), program);
    }
    return program;
}

}  // namespace d3d9layer
