// The shader model 2.0 translator.
#include "sm2/sm2_translator.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "d3d9layer/d3d9types.h"
#include "gl/attributes.h"
#include "sm2/sm2_tokens.h"

namespace d3d9layer::sm2 {

namespace {

// Turns one shader model 2.0 token stream into GLSL text in a single forward pass. Translate walks
// the tokens and hands declarations to Declare and arithmetic to Emit, which names its operands
// through Source and DestinationName and appends one statement to the body. They share one CState,
// so a dcl or def has to come before the instructions that use it. The GLSL header is built after
// the walk, once the declared inputs and samplers are known, and the body is then pasted into
// main. The first failure ends the walk with a message and leaves the caller's result untouched.
constexpr uint32_t kTemps = 32;
// These two limits have to agree with the array sizes spelled out in the GLSL header, vc[256] and
// pc[32]; a larger limit here would let programs index past the uniform array.
constexpr uint32_t kVertexConsts = 256;
constexpr uint32_t kPixelConsts = 32;

struct CState {
    bool vertex = false;
    std::string body;
    std::map<uint32_t, std::string> defs;  // constant register -> literal
    std::set<uint32_t> inputs;             // v# declared (vertex: with a location)
    std::map<uint32_t, GLuint> locations;  // vertex v# -> attribute location
    std::set<uint32_t> textures;           // t# declared (pixel)
    std::set<uint32_t> centroid;           // t# with centroid
    // The sampler kind from the dcl of each s#. Zero means undeclared: texld refuses such a
    // sampler and the header gives it no uniform.
    uint32_t samplers[16] = {};
    std::string error;
};

// Always returns false, so a caller can record the message and leave in one return, or chain it
// after || as need does in Emit.
bool Fail(CState& s, const std::string& what) {
    s.error = what;
    return false;
}

// A temporary register, readable and writable.
bool TempName(CState& s, uint32_t n, std::string& name) {
    if (n >= kTemps) {
        return Fail(s, "temporary register out of range");
    }
    name = "r" + std::to_string(n);
    return true;
}

// The GLSL name of a register used as a source (before swizzle).
bool SourceName(CState& s, uint32_t token, std::string& name) {
    const RegisterType type = TypeOf(token);
    const uint32_t n = NumberOf(token);
    switch (type) {
        case REG_TEMP:
            return TempName(s, n, name);
        case REG_CONST: {
            if (n >= (s.vertex ? kVertexConsts : kPixelConsts)) {
                return Fail(s, "constant register out of range");
            }
            // A def wins over the uniform array: its literal is pasted in place of the register
            // name. The lookup happens while the instruction is translated, so a def further down
            // the stream does not reach it.
            auto it = s.defs.find(n);
            name = it != s.defs.end() ? it->second : std::string(s.vertex ? "vc[" : "pc[") + std::to_string(n) + "]";
            return true;
        }
        case REG_INPUT:
            if (s.vertex) {
                // The header writes an "in" variable for each entry of locations, so an undeclared
                // v# would name a variable that the GLSL does not have.
                if (!s.locations.count(n)) {
                    return Fail(s, "input register not declared");
                }
                name = "v" + std::to_string(n);
            } else {
                if (n > 1) {
                    return Fail(s, "colour input out of range");
                }
                name = n == 0 ? "vDiffuse" : "vSpecular";
            }
            return true;
        case REG_TEXTURE:
            if (s.vertex || n >= 8) {
                return Fail(s, "texture coordinate register out of range");
            }
            name = "vTex" + std::to_string(n);
            return true;
        default:
            return Fail(s, "register type not readable");
    }
}

// The GLSL l-value of a destination register.
bool DestinationName(CState& s, uint32_t token, std::string& name) {
    const RegisterType type = TypeOf(token);
    const uint32_t n = NumberOf(token);
    switch (type) {
        case REG_TEMP:
            return TempName(s, n, name);
        case REG_RASTOUT:
            if (!s.vertex || n > 1) {
                return Fail(s, "output register out of range");
            }
            name = n == 0 ? "oPos" : "oFog";
            return true;
        case REG_ATTROUT:
            if (!s.vertex || n > 1) {
                return Fail(s, "colour output out of range");
            }
            name = n == 0 ? "vDiffuse" : "vSpecular";
            return true;
        case REG_TEXCRDOUT:
            if (!s.vertex || n >= 8) {
                return Fail(s, "texture coordinate output out of range");
            }
            name = "vTex" + std::to_string(n);
            return true;
        case REG_COLOROUT:
            if (s.vertex || n != 0) {
                return Fail(s, "colour output out of range");
            }
            name = "oColor";
            return true;
        default:
            return Fail(s, "register type not writable");
    }
}

// Builds the text of a source operand from its register name, then the swizzle, then the sign. The
// result is a plain name, a literal or a parenthesised term, so it can be pasted beside any
// operator without changing precedence.
bool Source(CState& s, uint32_t token, std::string& text) {
    if (!(token & kParameter)) {
        return Fail(s, "parameter token expected");
    }
    std::string name;
    if (!SourceName(s, token, name)) {
        return false;
    }
    // Two bits per component, x lowest. 0x1B reads as 3, 2, 1, 0 from the low end and gives
    // ".wzyx"; 0x00 gives ".xxxx".
    const uint32_t swizzle = (token >> 16) & 0xFF;
    if (swizzle != kIdentitySwizzle) {
        name = "(" + name + ").";
        for (int i = 0; i < 4; ++i) {
            name += "xyzw"[(swizzle >> (2 * i)) & 3];
        }
    }
    text = (token & kNegate) ? "(-" + name + ")" : name;
    return true;
}

// Bit 0 is x and bit 3 is w, so mask 5 gives ".xz". A full mask needs no suffix. Mask 0 also
// yields an empty string, which would mean a full write, so Emit refuses it before asking.
const char* MaskSuffix(uint32_t mask) {
    static const char* suffixes[16] = {"",   ".x",  ".y",  ".xy",  ".z",  ".xz",  ".yz",  ".xyz",
                                       ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", ""};
    return suffixes[mask & 0xF];
}

// Translates one instruction. p[0] is the destination and the length - 1 tokens after it are
// sources; the caller has checked that all of them lie inside the stream. An expression four
// components wide is built first, then saturation and the write mask are applied to it.
bool Emit(CState& s, uint32_t opcode, const uint32_t* p, uint32_t length) {
    if (length < 1 || !(p[0] & kParameter)) {
        return Fail(s, "instruction without a destination");
    }
    std::string dst;
    if (!DestinationName(s, p[0], dst)) {
        return false;
    }
    std::vector<std::string> src(length - 1);
    for (uint32_t i = 1; i < length; ++i) {
        // m4x4 names the first of four constant registers; texld names a sampler.
        if ((opcode == OP_M4X4 && i == 2) || (opcode == OP_TEXLD && i == 2)) {
            continue;
        }
        if (!Source(s, p[i], src[i - 1])) {
            return false;
        }
    }
    // The length includes the destination, so an add with two sources has length 3.
    auto need = [&](uint32_t n) { return length == n + 1 || Fail(s, "wrong operand count"); };
    // The operations that are one expression of their sources: $0, $1 and $2 stand for them.
    struct Form {
        uint32_t opcode, sources;
        const char* expression;
    };
    // Scalar results are spread with vec4(...) so that any write mask can follow. lrp weighs by
    // its first source: 0.25, 8 and 4 give mix(4, 8, 0.25) = 5. cmp picks per component: the
    // comparison becomes 1.0 or 0.0, and mix then returns $1 where $0 is at least zero and $2
    // elsewhere.
    static const Form forms[] = {
        {OP_MOV, 1, "$0"},
        {OP_ADD, 2, "$0 + $1"},
        {OP_SUB, 2, "$0 - $1"},
        {OP_MUL, 2, "$0 * $1"},
        {OP_MAD, 3, "$0 * $1 + $2"},
        {OP_RCP, 1, "vec4(rcp1(($0).x))"},
        {OP_RSQ, 1, "vec4(rsq1(($0).x))"},
        {OP_DP3, 2, "vec4(dot(($0).xyz, ($1).xyz))"},
        {OP_DP4, 2, "vec4(dot($0, $1))"},
        {OP_MIN, 2, "min($0, $1)"},
        {OP_MAX, 2, "max($0, $1)"},
        {OP_SLT, 2, "vec4(lessThan($0, $1))"},
        {OP_SGE, 2, "vec4(greaterThanEqual($0, $1))"},
        {OP_LRP, 3, "mix($2, $1, $0)"},
        {OP_FRC, 1, "fract($0)"},
        {OP_ABS, 1, "abs($0)"},
        {OP_CMP, 3, "mix($2, $1, vec4(greaterThanEqual($0, vec4(0.0))))"},
    };
    std::string expr;
    const Form* form = nullptr;
    for (const Form& f : forms) {
        form = f.opcode == opcode ? &f : form;
    }
    // The opcode comes from the low 16 bits of a token, so this marker cannot collide with a real
    // one.
    constexpr uint32_t kOneExpression = 0xFFFFFFFFu;
    switch (form ? kOneExpression : opcode) {
        case kOneExpression: {
            if (!need(form->sources)) {
                return false;
            }
            // The digit after $ is the index into src. need has just matched the operand count to
            // the form, so the index stays in range.
            for (const char* c = form->expression; *c; ++c) {
                if (*c == '$') {
                    expr += src[size_t(*++c - '0')];
                } else {
                    expr += *c;
                }
            }
            break;
        }
        case OP_M4X4: {
            // need runs first, so p[2] is read only when it exists. The last register has to fit
            // too: in a vertex program c252 passes (252 + 4 = 256) and c253 is refused.
            if (!need(2) || TypeOf(p[2]) != REG_CONST ||
                NumberOf(p[2]) + 4 > (s.vertex ? kVertexConsts : kPixelConsts)) {
                return Fail(s, "m4x4 needs four constant registers");
            }
            std::string rows[4];
            for (uint32_t r = 0; r < 4; ++r) {
                // Each row goes through SourceName, so rows set by def are used as literals here
                // as well.
                if (!SourceName(s, Register(REG_CONST, NumberOf(p[2]) + r), rows[r])) {
                    return false;
                }
            }
            expr = "vec4(dot(" + src[0] + ", " + rows[0] + "), dot(" + src[0] + ", " + rows[1] + "), dot(" + src[0] +
                   ", " + rows[2] + "), dot(" + src[0] + ", " + rows[3] + "))";
            break;
        }
        case OP_TEXLD: {
            // The range test on the sampler number has to precede the lookup in the 16-entry
            // array.
            if (!need(2) || s.vertex || TypeOf(p[2]) != REG_SAMPLER || NumberOf(p[2]) >= 16 ||
                !s.samplers[NumberOf(p[2])]) {
                return Fail(s, "texld needs a declared sampler");
            }
            const uint32_t n = NumberOf(p[2]);
            // A cube lookup takes a three-component direction, a 2D lookup two coordinates.
            expr = "texture(uTex" + std::to_string(n) + ", (" + src[0] + ")" +
                   (s.samplers[n] == SAMPLER_CUBE ? ".xyz)" : ".xy)");
            break;
        }
        default:
            return Fail(s, "unknown instruction " + std::to_string(opcode));
    }
    const uint32_t mask = (p[0] >> 16) & 0xF;
    if (mask == 0) {
        return Fail(s, "empty write mask");
    }
    if (p[0] & kSaturate) {
        expr = "clamp(" + expr + ", 0.0, 1.0)";
    }
    const char* suffix = MaskSuffix(mask);
    if (dst == "oFog") {
        s.body += "    oFog = (" + expr + ").x;\n";
    } else {
        // The same suffix stands on both sides so the widths match, as in "r0.xy = (r1 + r2).xy;".
        // GLSL evaluates the right side before it assigns, so a register may be both source and
        // destination.
        s.body += "    " + dst + suffix + " = (" + expr + ")" + suffix + ";\n";
    }
    return true;
}

// Records one dcl. Samplers are handled first because their usage token carries a kind; for a
// vertex input the same token carries a usage and an index.
bool Declare(CState& s, uint32_t usage, uint32_t reg) {
    const RegisterType type = TypeOf(reg);
    const uint32_t n = NumberOf(reg);
    if (type == REG_SAMPLER) {
        // 0x90000000 shifted right by 27 is 18, and the low four bits of that are 2.
        const uint32_t kind = (usage >> 27) & 0xF;
        if (s.vertex || n >= 16 || (kind != SAMPLER_2D && kind != SAMPLER_CUBE)) {
            return Fail(s, "unsupported sampler declaration");
        }
        s.samplers[n] = kind;
        return true;
    }
    if (s.vertex) {
        if (type != REG_INPUT || n >= 16) {
            return Fail(s, "unsupported vertex declaration");
        }
        // The element is a vehicle for the lookup by usage: 0x80010005 gives usage 5 (TEXCOORD)
        // with index 1. The location comes from the usage, not from the v# number.
        D3DVERTEXELEMENT9 element{0, 0, D3DDECLTYPE_FLOAT4, 0, BYTE(usage & 0x1F), BYTE((usage >> 16) & 0xF)};
        GLuint location;
        if (!AttributeLocationOf(element, location)) {
            return Fail(s, "unsupported input usage");
        }
        s.locations[n] = location;
        return true;
    }
    if (type == REG_TEXTURE && n < 8) {
        s.textures.insert(n);
        if (reg & kCentroid) {
            s.centroid.insert(n);
        }
        return true;
    }
    // Nothing to record: the pixel header declares both colour varyings whether or not the program
    // does.
    if (type == REG_INPUT && n < 2) {
        return true;
    }
    return Fail(s, "unsupported pixel declaration");
}

}  // namespace

// On failure out is not written. The error pointer may be null, in which case the message is
// dropped.
bool Translate(const uint32_t* tokens, size_t count, CTranslation& out, std::string* error) {
    CState s;
    auto fail = [&](const std::string& what) {
        // An empty text means that a helper has already left its message in s.error.
        if (error) {
            *error = what.empty() ? s.error : what;
        }
        return false;
    };
    if (!tokens || count < 2 || (tokens[0] != kVertexVersion && tokens[0] != kPixelVersion)) {
        return fail("not a vs_2_0 or ps_2_0 token stream");
    }
    s.vertex = tokens[0] == kVertexVersion;
    size_t i = 1;
    bool ended = false;
    while (i < count) {
        const uint32_t token = tokens[i];
        if (token == kEnd) {
            ended = true;
            break;
        }
        // A comment carries its length in the upper 16 bits: 0x0002FFFE skips itself and two more
        // tokens. A length past the end makes the loop stop, and the stream is then refused for
        // its missing end token.
        if ((token & 0xFFFF) == kComment) {
            i += 1 + (token >> 16);
            continue;
        }
        const uint32_t opcode = token & 0xFFFF;
        const uint32_t length = (token >> 24) & 0xF;
        // This has to hold before p is used, since Declare, Emit and the def branch index p
        // without knowing count.
        if (i + 1 + length > count) {
            return fail("an instruction runs past the end of the stream");
        }
        const uint32_t* p = tokens + i + 1;
        if (opcode == OP_DCL) {
            if (length != 2 || !Declare(s, p[0], p[1])) {
                return fail(length != 2 ? "dcl takes two tokens" : "");
            }
        } else if (opcode == OP_DEF) {
            if (length != 5 || TypeOf(p[0]) != REG_CONST ||
                NumberOf(p[0]) >= (s.vertex ? kVertexConsts : kPixelConsts)) {
                return fail("def takes a constant register and four numbers");
            }
            float v[4];
            std::memcpy(v, p + 1, 16);
            char literal[128];
            // Nine significant digits are enough for a float to survive the trip through text
            // unchanged.
            std::snprintf(literal, sizeof(literal), "vec4(%.9g, %.9g, %.9g, %.9g)", double(v[0]), double(v[1]),
                          double(v[2]), double(v[3]));
            s.defs[NumberOf(p[0])] = literal;
        } else if (opcode != OP_NOP) {
            if (!Emit(s, opcode, p, length)) {
                return fail("");
            }
        }
        i += 1 + length;
    }
    if (!ended) {
        return fail("no end token");
    }

    std::string g = "#version 450 compatibility\n";
    if (s.vertex) {
        // The inputs are bound by explicit location, so their order in the text does not matter.
        for (const auto& [reg, location] : s.locations) {
            g += "layout(location = " + std::to_string(location) + ") in vec4 v" + std::to_string(reg) + ";\n";
        }
        g += "uniform vec4 vc[256];\nuniform vec2 uPixel;\nuniform vec4 uClip[6];\nuniform int uClipMask;\n"
             "out vec4 vDiffuse;\nout vec4 vSpecular;\nout float vFog;\n";
        // All eight coordinates are declared on both sides, used or not, so a vertex and a pixel
        // program agree on these varyings without knowing each other.
        for (int t = 0; t < 8; ++t) {
            g += "out vec4 vTex" + std::to_string(t) + ";\n";
        }
    } else {
        g += "in vec4 vDiffuse;\nin vec4 vSpecular;\n";
        for (int t = 0; t < 8; ++t) {
            g += std::string(s.centroid.count(uint32_t(t)) ? "centroid " : "") + "in vec4 vTex" + std::to_string(t) +
                 ";\n";
        }
        g += "uniform vec4 pc[32];\nout vec4 oColor;\n";
        for (int n = 0; n < 16; ++n) {
            if (s.samplers[n]) {
                g += std::string("uniform ") + (s.samplers[n] == SAMPLER_CUBE ? "samplerCube" : "sampler2D") + " uTex" +
                     std::to_string(n) + ";\n";
            }
        }
    }
    // Division by zero gives a large finite number here instead of an infinity, and rsq takes the
    // magnitude of its input first.
    g += "float rcp1(float x) { return x == 0.0 ? 3.0e38 : 1.0 / x; }\n"
         "float rsq1(float x) { x = abs(x); return x == 0.0 ? 3.0e38 : inversesqrt(x); }\n"
         "void main() {\n";
    // Zeroing the temporaries gives a defined value to a component that is read before it is
    // written.
    for (uint32_t t = 0; t < kTemps; ++t) {
        g += "    vec4 r" + std::to_string(t) + " = vec4(0.0);\n";
    }
    if (s.vertex) {
        // Defaults are set before the body, so outputs the program leaves alone still have a
        // value: white diffuse, black specular, zero coordinates.
        g += "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n    vDiffuse = vec4(1.0);\n    vSpecular = vec4(0.0);\n"
             "    vFog = 1.0;\n";
        for (int t = 0; t < 8; ++t) {
            g += "    vTex" + std::to_string(t) + " = vec4(0.0);\n";
        }
        g += s.body;
        // A negative distance clips the vertex; the constant 1.0 keeps everything when the plane's
        // bit is off. The planes are tested against oPos as the program wrote it, before the flip
        // and shift below.
        for (int i = 0; i < 6; ++i) {
            const std::string n = std::to_string(i);
            g += "    gl_ClipDistance[" + n + "] = ((uClipMask >> " + n + ") & 1) != 0 ? dot(uClip[" + n +
                 "], oPos) : 1.0;\n";
        }
        // The shift is multiplied by w so that it survives the perspective divide: (x + w * p) / w
        // = x / w + p.
        g += "    gl_Position = vec4(oPos.x + oPos.w * uPixel.x, -oPos.y + oPos.w * uPixel.y, oPos.z, oPos.w);\n";
    } else {
        g += "    oColor = vec4(0.0);\n" + s.body;
    }
    g += "}\n";
    out.vertex = s.vertex;
    out.glsl = std::move(g);
    std::memcpy(out.samplerTypes, s.samplers, sizeof(out.samplerTypes));
    return true;
}

}  // namespace d3d9layer::sm2
