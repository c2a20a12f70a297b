// The shader model 2.0 assembler.
#include "sm2/sm2_assembler.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "d3d9layer/d3d9types.h"
#include "sm2/sm2_tokens.h"

namespace d3d9layer::sm2 {

namespace {

// Translates shader model 2.0 text into a token stream in one pass over the lines. Assemble strips
// comments, takes the version from the first line with content, then sends declarations to
// AssembleDcl, encodes def itself and looks other mnemonics up in g_Ops. Operands go through
// ParseDestination and ParseSource, which share ParseRegister. The program kind found on the
// version line is passed down to them, because it decides which register names are legal. Errors
// travel up as text, and Assemble puts the line number in front.
struct OpInfo {
    const char* name;
    Opcode opcode;
    // Source operands after the destination; -1 marks an instruction with no operands, not even a
    // destination.
    int sources;
};

const OpInfo g_Ops[] = {
    {"nop", OP_NOP, -1}, {"mov", OP_MOV, 1},   {"add", OP_ADD, 2}, {"sub", OP_SUB, 2}, {"mad", OP_MAD, 3},
    {"mul", OP_MUL, 2},  {"rcp", OP_RCP, 1},   {"rsq", OP_RSQ, 1}, {"dp3", OP_DP3, 2}, {"dp4", OP_DP4, 2},
    {"min", OP_MIN, 2},  {"max", OP_MAX, 2},   {"slt", OP_SLT, 2}, {"sge", OP_SGE, 2}, {"lrp", OP_LRP, 3},
    {"frc", OP_FRC, 1},  {"m4x4", OP_M4X4, 2}, {"abs", OP_ABS, 1}, {"cmp", OP_CMP, 3}, {"texld", OP_TEXLD, 2},
};

// The casts to unsigned char matter: isspace is undefined for negative char values.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

// Empty text gives an empty list. An empty piece between two commas is kept, so it counts as an
// operand and fails later as a register name.
std::vector<std::string> SplitOperands(const std::string& s) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, ',')) {
        parts.push_back(Trim(part));
    }
    return parts;
}

// The -1 for an unknown letter is relied on by both callers to reject it.
int ComponentIndex(char c) {
    switch (c) {
        case 'x':
        case 'r':
            return 0;
        case 'y':
        case 'g':
            return 1;
        case 'z':
        case 'b':
            return 2;
        case 'w':
        case 'a':
            return 3;
        default:
            return -1;
    }
}

// A register name: its type and number; false when it is none of the known names.
bool ParseRegister(const std::string& name, bool vertex, RegisterType& type, uint32_t& number) {
    // Matches the prefix followed by digits to the end, so "r" alone and "r1x" both fail. Numbers
    // stop at 2047, the most that the token's 11-bit field holds.
    auto numbered = [&](const char* prefix, RegisterType t) {
        const size_t n = std::strlen(prefix);
        if (name.size() <= n || name.compare(0, n, prefix) != 0) {
            return false;
        }
        for (size_t i = n; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
                return false;
            }
        }
        type = t;
        number = uint32_t(std::strtoul(name.c_str() + n, nullptr, 10));
        return number < 2048;
    };
    if (name == "oPos" || name == "oFog") {
        type = REG_RASTOUT;
        number = name == "oPos" ? 0 : 1;
        // The outputs may already be written when the result is false, so callers use them only on
        // true.
        return vertex;
    }
    if (numbered("oD", REG_ATTROUT) || numbered("oT", REG_TEXCRDOUT)) {
        return vertex;
    }
    // Texture, sampler and colour output names exist only in pixel programs; the temporary, input
    // and constant names below serve both kinds.
    if (numbered("oC", REG_COLOROUT) || numbered("t", REG_TEXTURE) || numbered("s", REG_SAMPLER)) {
        return !vertex;
    }
    return numbered("r", REG_TEMP) || numbered("v", REG_INPUT) || numbered("c", REG_CONST);
}

bool ParseDestination(const std::string& text, bool vertex, bool saturate, uint32_t& token, std::string& error) {
    const size_t dot = text.find('.');
    RegisterType type;
    uint32_t number;
    if (!ParseRegister(text.substr(0, dot), vertex, type, number)) {
        error = "unknown destination register \"" + text + "\"";
        return false;
    }
    // Without a mask all four components are written.
    uint32_t mask = 0xF;
    if (dot != std::string::npos) {
        mask = 0;
        int last = -1;
        for (char c : text.substr(dot + 1)) {
            const int i = ComponentIndex(c);
            // Components must rise strictly: "xz" gives mask 5, while "zx" and "xx" fail. An
            // unknown letter is -1, which is never above last, so the same test catches it.
            if (i <= last) {
                error = "bad write mask \"" + text + "\"";
                return false;
            }
            mask |= 1u << i;
            last = i;
        }
    }
    // For example, "r1.xy" becomes 0x80030001: the parameter bit, mask 3 in bits 16-19 and
    // register 1.
    token = Register(type, number) | (mask << 16) | (saturate ? kSaturate : 0);
    return true;
}

// Takes the text by value because a leading minus is cut off before the register is parsed. For
// example, "-c3.w" becomes 0xA1FF0003.
bool ParseSource(std::string text, bool vertex, uint32_t& token, std::string& error) {
    bool negate = false;
    if (!text.empty() && text[0] == '-') {
        negate = true;
        text = Trim(text.substr(1));
    }
    const size_t dot = text.find('.');
    RegisterType type;
    uint32_t number;
    if (!ParseRegister(text.substr(0, dot), vertex, type, number)) {
        error = "unknown source register \"" + text + "\"";
        return false;
    }
    uint32_t swizzle = kIdentitySwizzle;
    if (dot != std::string::npos) {
        const std::string s = text.substr(dot + 1);
        if (s.empty() || s.size() > 4) {
            error = "bad swizzle \"" + text + "\"";
            return false;
        }
        swizzle = 0;
        for (size_t i = 0; i < 4; ++i) {
            // A short swizzle repeats its last letter: ".w" reads w four times, and ".xy" reads x,
            // y, y, y, which encodes as 0x54.
            const int c = ComponentIndex(s[std::min(i, s.size() - 1)]);
            if (c < 0) {
                error = "bad swizzle \"" + text + "\"";
                return false;
            }
            swizzle |= uint32_t(c) << (2 * i);
        }
    }
    token = Register(type, number) | (swizzle << 16) | (negate ? kNegate : 0);
    return true;
}

struct Usage {
    const char* name;
    uint32_t usage;
};
const Usage g_Usages[] = {
    {"position", D3DDECLUSAGE_POSITION}, {"blendweight", D3DDECLUSAGE_BLENDWEIGHT},   {"normal", D3DDECLUSAGE_NORMAL},
    {"color", D3DDECLUSAGE_COLOR},       {"texcoord", D3DDECLUSAGE_TEXCOORD},         {"tangent", D3DDECLUSAGE_TANGENT},
    {"binormal", D3DDECLUSAGE_BINORMAL}, {"blendindices", D3DDECLUSAGE_BLENDINDICES},
};

// Appends three tokens for a declaration: instruction, usage and register. Nothing is appended
// unless the whole line parses.
bool AssembleDcl(const std::string& mnemonic, const std::string& operands, bool vertex, std::vector<uint32_t>& out,
                 std::string& error) {
    // Skips "dcl_"; a bare dcl leaves the kind empty, which only pixel programs accept.
    const std::string kind = mnemonic.size() > 4 ? mnemonic.substr(4) : "";
    uint32_t usageToken = kParameter;
    uint32_t destination;
    if (kind == "2d" || kind == "cube") {
        // The sampler type starts at bit 27, so 2d gives 0x90000000 and cube 0x98000000.
        usageToken |= (kind == "2d" ? SAMPLER_2D : SAMPLER_CUBE) << 27;
    } else if (vertex) {
        bool found = false;
        for (const Usage& u : g_Usages) {
            const size_t n = std::strlen(u.name);
            // No usage name is a prefix of another, so at most one entry matches. For "texcoord3"
            // the rest, "3", becomes the index in bits 16-19; no digits means index 0.
            if (kind.compare(0, n, u.name) == 0) {
                const std::string index = kind.substr(n);
                usageToken |= u.usage | (uint32_t(index.empty() ? 0 : std::atoi(index.c_str())) << 16);
                // Anything but digits after the name leaves the declaration unknown.
                found = index.find_first_not_of("0123456789") == std::string::npos;
            }
        }
        if (!found) {
            error = "unknown declaration \"" + mnemonic + "\"";
            return false;
        }
    } else if (!kind.empty() && kind != "centroid") {
        error = "unknown declaration \"" + mnemonic + "\"";
        return false;
    }
    if (!ParseDestination(operands, vertex, false, destination, error)) {
        return false;
    }
    // Only pixel programs get here with centroid, as the usage search rejects it for vertex
    // programs.
    if (kind == "centroid") {
        destination |= kCentroid;
    }
    out.insert(out.end(), {Instruction(OP_DCL, 2), usageToken, destination});
    return true;
}

}  // namespace

// Builds into a local vector, so the caller's tokens are left alone on failure.
bool Assemble(std::string_view text, std::vector<uint32_t>& tokens, std::string* error) {
    std::vector<uint32_t> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    bool vertex = false;
    std::string message;
    // Captures the line counter by reference, so the message names the line being read at the time
    // of the call.
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = "line " + std::to_string(number) + ": " + what;
        }
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        // The second marker is searched for in the already shortened line, so the earlier of the
        // two decides where the text ends.
        for (const char* marker : {"//", ";"}) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) {
                line.resize(at);
            }
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        const size_t space = line.find_first_of(" \t");
        const std::string mnemonic = line.substr(0, space);
        const std::string operands = space == std::string::npos ? "" : Trim(line.substr(space));
        // An empty output means that no version line has been seen yet, since the version is the
        // first token pushed.
        if (out.empty()) {
            if (mnemonic != "vs_2_0" && mnemonic != "ps_2_0") {
                return fail("expected vs_2_0 or ps_2_0");
            }
            vertex = mnemonic == "vs_2_0";
            out.push_back(vertex ? kVertexVersion : kPixelVersion);
            continue;
        }
        if (mnemonic.compare(0, 3, "dcl") == 0) {
            if (!AssembleDcl(mnemonic, operands, vertex, out, message)) {
                return fail(message);
            }
            continue;
        }
        const std::vector<std::string> parts = SplitOperands(operands);
        if (mnemonic == "def") {
            uint32_t destination;
            // The count is tested first so that parts[0] exists, and the type is read only after
            // the destination has parsed. A wrong count or a non-constant register leaves the
            // message empty and gets the general text.
            if (parts.size() != 5 || !ParseDestination(parts[0], vertex, false, destination, message) ||
                TypeOf(destination) != REG_CONST) {
                return fail(message.empty() ? "def needs a constant register and four numbers" : message);
            }
            out.insert(out.end(), {Instruction(OP_DEF, 5), destination});
            for (int i = 1; i < 5; ++i) {
                char* end = nullptr;
                const float v = std::strtof(parts[size_t(i)].c_str(), &end);
                // Leftover characters are an error: "1.0f" stops at the f and is rejected.
                if (!end || *end) {
                    return fail("def: \"" + parts[size_t(i)] + "\" is not a number");
                }
                uint32_t bits;
                // Copies the float's bits unchanged, so 1.0 is stored as 0x3F800000.
                std::memcpy(&bits, &v, 4);
                out.push_back(bits);
            }
            continue;
        }
        // The suffix is removed before the look-up and survives only as the saturate bit of the
        // destination token.
        const bool saturate = mnemonic.size() > 4 && mnemonic.compare(mnemonic.size() - 4, 4, "_sat") == 0;
        const std::string base = saturate ? mnemonic.substr(0, mnemonic.size() - 4) : mnemonic;
        const OpInfo* op = nullptr;
        for (const OpInfo& o : g_Ops) {
            if (base == o.name) {
                op = &o;
            }
        }
        if (!op) {
            return fail("unknown instruction \"" + mnemonic + "\"");
        }
        // Must come before the count check: -1 + 1 would match an empty operand list, and parts[0]
        // would not exist.
        if (op->sources < 0) {
            out.push_back(Instruction(op->opcode, 0));
            continue;
        }
        if (int(parts.size()) != op->sources + 1) {
            return fail(std::string(op->name) + " takes " + std::to_string(op->sources + 1) + " operands");
        }
        uint32_t destination;
        if (!ParseDestination(parts[0], vertex, saturate, destination, message)) {
            return fail(message);
        }
        // The length field counts the destination as well as the sources, so mad, with three
        // sources, gives 0x04000004.
        out.push_back(Instruction(op->opcode, uint32_t(op->sources) + 1));
        out.push_back(destination);
        for (int i = 1; i <= op->sources; ++i) {
            uint32_t source;
            if (!ParseSource(parts[size_t(i)], vertex, source, message)) {
                return fail(message);
            }
            out.push_back(source);
        }
    }
    // Text with only blank lines and comments ends up here.
    if (out.empty()) {
        return fail("no program");
    }
    out.push_back(kEnd);
    tokens = std::move(out);
    return true;
}

}  // namespace d3d9layer::sm2
