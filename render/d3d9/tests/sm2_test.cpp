// Shader model 2.0: the assembler and the translator checked against each other, their refusals, and the images the
// built-in programs produce through the OpenGL backend.
#include <random>

#include "core/resources.h"
#include "d3d9layer/sm2_programs.h"
#include "gl_fixture.h"
#include "sm2/sm2_assembler.h"
#include "sm2/sm2_tokens.h"
#include "sm2/sm2_translator.h"

namespace {

using namespace d3d9layer;

// The assembler turns program text into a stream of 32-bit tokens, and the translator turns such a
// stream into GLSL. The first tests need no device: they pass built-in, hand-written, broken and
// random programs through one or both and check tokens, GLSL fragments and error texts. The
// ProgramImageTest cases then create shaders from the built-in programs on the sm20 profile, draw
// over a tiny target and compare the pixels read back. There the device has to exist before
// shaders and textures are made, and the shaders are unbound before they are released.
TEST(Sm2Test, EveryBuiltInProgramTranslates) {
    size_t count = 0;
    const BuiltInProgram* programs = BuiltInPrograms(&count);
    ASSERT_EQ(count, 6u);
    for (size_t i = 0; i < count; ++i) {
        const BuiltInProgram& p = programs[i];
        // The table gives sizes in bytes while the translator counts tokens, so a size that is no
        // multiple of 4 would lose its tail in the division.
        ASSERT_EQ(p.bytes % 4, 0u);
        const size_t tokens = p.bytes / 4;
        // The upper half of the first token tells vertex programs from pixel programs. The length
        // found by walking the stream must agree with the size in the table.
        EXPECT_EQ(TokenStreamLength(p.tokens, p.tokens[0] >> 16), tokens) << p.name;
        sm2::CTranslation t;
        std::string error;
        EXPECT_TRUE(sm2::Translate(p.tokens, tokens, t, &error)) << p.name << ": " << error;
        // The translator learns the kind from the version token, so this catches a program stored
        // under a name of the other kind.
        EXPECT_EQ(t.vertex, std::string(p.name).find("_vs20") != std::string::npos) << p.name;
    }
    EXPECT_NE(FindBuiltInProgram("ScreenSpaceEffect_VS20"), nullptr);  // names compare without case
    EXPECT_EQ(FindBuiltInProgram("vertexlit_and_unlit_generic_vs20"), nullptr);
    const BuiltInProgram* bloom = FindBuiltInProgram("Bloom_ps20");
    ASSERT_NE(bloom, nullptr);
    sm2::CTranslation t;
    ASSERT_TRUE(sm2::Translate(bloom->tokens, bloom->bytes / 4, t, nullptr));
    // Bloom reads two 2D textures, the frame and the blur. A sampler the program does not declare
    // keeps the type 0.
    EXPECT_EQ(t.samplerTypes[0], sm2::SAMPLER_2D);
    EXPECT_EQ(t.samplerTypes[1], sm2::SAMPLER_2D);
    EXPECT_EQ(t.samplerTypes[2], 0u);
}

TEST(Sm2Test, AssemblerEncodesWhatTheTranslatorReads) {
    std::vector<uint32_t> tokens;
    std::string error;
    ASSERT_TRUE(
        sm2::Assemble("ps_2_0\n"
                      "def c3, 1.5, -2, 0, 0.25 ; a constant\n"
                      "dcl_centroid t2.xy\n"
                      "dcl_cube s1\n"
                      "texld r0, t2, s1\n"
                      "mad_sat r1.xw, -r0.yyzx, c3.x, c7\n"
                      "mov oC0, r1\n",
                      tokens, &error))
        << error;
    // The number in an instruction token counts the tokens after it: def has 5, the register and
    // four floats. Write masks start at bit 16 with x = 1, y = 2, z = 4, w = 8, so .xw is 9 and
    // .xy is 3. Swizzles take two bits per component from the same bit: .yyzx is 1 + (1 << 2) + (2
    // << 4) + 0 = 0x25, no swizzle is 0xE4, and .x repeated is 0, so c3 has nothing added. The
    // text after the semicolon leaves no token.
    const std::vector<uint32_t> expected = {
        sm2::kPixelVersion,
        sm2::Instruction(sm2::OP_DEF, 5),
        sm2::Register(sm2::REG_CONST, 3) | 0xF0000,
        0x3FC00000,
        0xC0000000,
        0,
        0x3E800000,
        sm2::Instruction(sm2::OP_DCL, 2),
        sm2::kParameter,
        sm2::Register(sm2::REG_TEXTURE, 2) | 0x30000 | sm2::kCentroid,
        sm2::Instruction(sm2::OP_DCL, 2),
        sm2::kParameter | (sm2::SAMPLER_CUBE << 27),
        sm2::Register(sm2::REG_SAMPLER, 1) | 0xF0000,
        sm2::Instruction(sm2::OP_TEXLD, 3),
        sm2::Register(sm2::REG_TEMP, 0) | 0xF0000,
        sm2::Register(sm2::REG_TEXTURE, 2) | (0xE4 << 16),
        sm2::Register(sm2::REG_SAMPLER, 1) | (0xE4 << 16),
        sm2::Instruction(sm2::OP_MAD, 4),
        sm2::Register(sm2::REG_TEMP, 1) | 0x90000 | sm2::kSaturate,
        sm2::Register(sm2::REG_TEMP, 0) | (0x25 << 16) | sm2::kNegate,
        sm2::Register(sm2::REG_CONST, 3),
        sm2::Register(sm2::REG_CONST, 7) | (0xE4 << 16),
        sm2::Instruction(sm2::OP_MOV, 2),
        sm2::Register(sm2::REG_COLOROUT, 0) | 0xF0000,
        sm2::Register(sm2::REG_TEMP, 1) | (0xE4 << 16),
        sm2::kEnd,
    };
    EXPECT_EQ(tokens, expected);
    sm2::CTranslation t;
    ASSERT_TRUE(sm2::Translate(tokens.data(), tokens.size(), t, &error)) << error;
    // Register numbers carry over into the GLSL names: t2 becomes vTex2, s1 becomes uTex1 and c7
    // is read from pc[7]. The cube declaration decides the sampler's GLSL type.
    EXPECT_NE(t.glsl.find("centroid in vec4 vTex2"), std::string::npos);
    EXPECT_NE(t.glsl.find("samplerCube uTex1"), std::string::npos);
    EXPECT_NE(t.glsl.find("vec4(1.5, -2, 0, 0.25)"), std::string::npos);  // def replaces the register
    EXPECT_NE(t.glsl.find("pc[7]"), std::string::npos);
}

TEST(Sm2Test, AssemblerErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Lines count from 1 and the version line is the first. A mask must keep the order x, y, z, w,
    // so .yx is refused. oC0 is an output of pixel programs and unknown in a vertex program. The
    // operand count includes the destination, so add takes 3.
    const Case cases[] = {
        {"mov r0, r1", "line 1: expected vs_2_0"},
        {"vs_2_0\nfrob r0, r1", "line 2: unknown instruction"},
        {"vs_2_0\nmov r0.yx, r1", "line 2: bad write mask"},
        {"vs_2_0\nmov r0, q1", "line 2: unknown source"},
        {"vs_2_0\nmov oC0, r1", "line 2: unknown destination"},
        {"ps_2_0\nadd r0, r1", "line 2: add takes 3 operands"},
        {"ps_2_0\ndef c0, 1, 2, x, 4", "line 2: def"},
        {"vs_2_0\ndcl_widget v0", "line 2: unknown declaration"},
        {"", "no program"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> tokens;
        std::string error;
        EXPECT_FALSE(sm2::Assemble(c.text, tokens, &error)) << c.text;
        // The expected text may stand anywhere in the message, so further detail can be added to
        // it without breaking the test.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(Sm2Test, TranslatorRefusesWhatItDoesNotKnow) {
    // The text must assemble, so that the refusal checked later comes from the translator and not
    // from the assembler.
    auto assembled = [](const char* text) {
        std::vector<uint32_t> tokens;
        EXPECT_TRUE(sm2::Assemble(text, tokens, nullptr)) << text;
        return tokens;
    };
    // r0 has a full write mask. Where it also stands as a source, the same bits are read as a
    // swizzle, which is valid too, so r0 is not what gets these streams refused.
    const uint32_t r0 = sm2::Register(sm2::REG_TEMP, 0) | 0xF0000, v0 = sm2::Register(sm2::REG_INPUT, 0) | 0xE40000;
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    };
    // The length case claims 5 tokens after mov while 2 remain, so the translator has to check the
    // count against the stream before it reads operands. The other rows cover registers used
    // without a declaration, numbers beyond the register file and tokens it cannot place.
    const Case cases[] = {
        {"no end token", {sm2::kVertexVersion, sm2::Instruction(sm2::OP_MOV, 2), r0, r0}},
        {"runs past the end", {sm2::kVertexVersion, sm2::Instruction(sm2::OP_MOV, 5), r0, sm2::kEnd}},
        {"unknown opcode", {sm2::kVertexVersion, sm2::Instruction(77, 2), r0, r0, sm2::kEnd}},
        {"undeclared input", {sm2::kVertexVersion, sm2::Instruction(sm2::OP_MOV, 2), r0, v0, sm2::kEnd}},
        {"temporary 40",
         {sm2::kVertexVersion, sm2::Instruction(sm2::OP_MOV, 2), sm2::Register(sm2::REG_TEMP, 40), r0, sm2::kEnd}},
        {"undeclared sampler", assembled("ps_2_0\ndcl t0\ntexld r0, t0, s0\nmov oC0, r0")},
        {"not a version", {0x12345678, sm2::kEnd}},
        {"empty write mask",
         {sm2::kVertexVersion, sm2::Instruction(sm2::OP_MOV, 2), sm2::Register(sm2::REG_TEMP, 0), r0, sm2::kEnd}},
    };
    for (const Case& c : cases) {
        sm2::CTranslation t;
        std::string error;
        EXPECT_FALSE(sm2::Translate(c.tokens.data(), c.tokens.size(), t, &error)) << c.what;
        // A refusal has to come with a reason when the caller passes a string for it.
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // A comment is skipped by its length.
    const std::vector<uint32_t> commented = {sm2::kVertexVersion, 0x0002FFFE, 0x0000FFFF, 0x0000FFFF, sm2::kEnd};
    sm2::CTranslation t;
    EXPECT_TRUE(sm2::Translate(commented.data(), commented.size(), t, nullptr));
}

// Random streams and texts (the sanitizer build's stand-in for the fuzz target): the translator and the assembler
// stay inside their input.
TEST(Sm2Test, RandomStreamsAreHandledSafely) {
    // The seed is fixed and the standard defines this generator's output, so a failing round comes
    // back on the next run.
    std::mt19937 random(31);
    const uint32_t words[] = {sm2::kEnd,
                              0x0001FFFE,
                              sm2::Instruction(sm2::OP_MOV, 2),
                              sm2::Instruction(sm2::OP_DCL, 2),
                              sm2::Instruction(sm2::OP_TEXLD, 3),
                              sm2::Register(sm2::REG_TEMP, 1) | 0xF0000,
                              sm2::Register(sm2::REG_SAMPLER, 0),
                              sm2::Register(sm2::REG_INPUT, 0) | 0xE40000};
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint32_t> tokens(1 + random() % 24);
        // The first token is a valid version, since otherwise the translator would give up before
        // reaching the random part.
        tokens[0] = random() % 2 ? sm2::kVertexVersion : sm2::kPixelVersion;
        for (size_t i = 1; i < tokens.size(); ++i) {
            // About two words in three come from the list, which lets a stream get through several
            // instructions before it meets noise.
            tokens[i] = random() % 3 ? words[random() % std::size(words)] : uint32_t(random());
        }
        sm2::CTranslation t;
        // The result is ignored, as either answer is fine. What counts is that the translator does
        // not read past the vector, which a sanitizer build would report.
        sm2::Translate(tokens.data(), tokens.size(), t, nullptr);
    }
    // Random program texts through the assembler, and what it accepts through the translator.
    const char* pieces[] = {"vs_2_0\n",    "ps_2_0\n",    "dcl_position v0\n",
                            "dcl t0.xy\n", "dcl_2d s0\n", "mov ",
                            "texld ",      "add_sat ",    "def c0, 1, 2, 3, 4\n",
                            "r0",          "oPos",        "oC0",
                            "v0",          "t0",          "s0",
                            "c9",          ", ",          ".xy",
                            ".w",          "-",           "\n",
                            ";",           "99999999",    "."};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // The length goes from 0 to 29 pieces, so an empty text is among the possible inputs.
        for (int i = 0, n = int(random() % 30); i < n; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        std::vector<uint32_t> tokens;
        // Text that assembles can still be refused by the translator, for example for an
        // undeclared register, so that result is not checked.
        if (sm2::Assemble(text, tokens, nullptr)) {
            sm2::CTranslation t;
            sm2::Translate(tokens.data(), tokens.size(), t, nullptr);
        }
    }
}

// The programs on the shader model 2.0 profile.
class ProgramImageTest : public CGLTest {
protected:
    // Looks up a built-in program by name and creates it on m_pDevice, which GLDevice() must have
    // set up before. The shader interfaces are separate types with their own create calls, so the
    // branch is chosen at compile time. The caller owns the returned reference and releases it.
    template <class Shader>
    Shader* Create(const char* name) {
        const BuiltInProgram* p = FindBuiltInProgram(name);
        EXPECT_NE(p, nullptr) << name;
        Shader* shader = nullptr;
        if constexpr (std::is_same_v<Shader, IDirect3DVertexShader9>) {
            EXPECT_EQ(m_pDevice->CreateVertexShader(p->tokens, &shader), S_OK) << name;
        } else {
            EXPECT_EQ(m_pDevice->CreatePixelShader(p->tokens, &shader), S_OK) << name;
        }
        return shader;
    }
};

TEST_F(ProgramImageTest, BloomAddsTheBlurToTheFrame) {
    IDirect3DDevice9* d = GLDevice(4, 4, BuiltInProfile("sm20"));
    auto* vs = Create<IDirect3DVertexShader9>("screenspaceeffect_vs20");
    auto* ps = Create<IDirect3DPixelShader9>("Bloom_ps20");
    // The textures have a single texel, so the colour read does not depend on coordinates or
    // filtering, and the result shows the program's arithmetic alone.
    IDirect3DTexture9* frame = Texture(1, 1, {0xFF804020});
    IDirect3DTexture9* black = Texture(1, 1, {0xFF000000});
    IDirect3DTexture9* blur = Texture(1, 1, {0xFFA0A0A0});
    d->SetVertexShader(vs);
    d->SetPixelShader(ps);
    d->SetTexture(0, frame);
    d->SetTexture(1, blur);
    FullScreen();
    // Red is 0x80 + 0xA0 = 0x120 and is clamped to 0xFF; green is 0x40 + 0xA0 = 0xE0 and blue 0x20
    // + 0xA0 = 0xC0.
    EXPECT_TRUE(Near(PixelAt(1, 1), 0xFFFFE0C0)) << std::hex << PixelAt(1, 1);  // saturated sum
    d->SetTexture(0, black);
    FullScreen();
    EXPECT_EQ(PixelAt(2, 3), 0xFFA0A0A0u);  // the bloom of a black frame is the blur
    // The vertex program feeds the fixed-function pixel stage too.
    d->SetPixelShader(nullptr);
    d->SetTexture(0, frame);
    // The first argument is the texture by default, so the stage returns the frame unchanged,
    // provided that the vertex program passes on usable coordinates.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    FullScreen();
    EXPECT_EQ(PixelAt(0, 0), 0xFF804020u);
    d->SetVertexShader(nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{vs, ps, frame, black, blur}) {
        o->Release();
    }
}

TEST_F(ProgramImageTest, DownsampleAveragesACheckerToGrey) {
    IDirect3DDevice9* d = GLDevice(2, 2, BuiltInProfile("sm20"));
    auto* vs = Create<IDirect3DVertexShader9>("Downsample_vs20");
    auto* ps = Create<IDirect3DPixelShader9>("Downsample_ps20");
    // White and black sit on opposite diagonals, so an even mix of the four texels gives 255 / 2 =
    // 127.5, about 0x80.
    IDirect3DTexture9* checker = Texture(2, 2, {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF});
    d->SetVertexShader(vs);
    d->SetPixelShader(ps);
    d->SetTexture(0, checker);
    // Linear filtering is needed for the first draw: with point sampling a tap at the centre would
    // return one texel, white or black.
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // Four taps around the centre of the checker, each straddling its four texels.
    const float offsets[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The program takes its four tap offsets from constants 90 to 93, one vector each with the
    // offset in x and y.
    ASSERT_EQ(d->SetVertexShaderConstantF(90, offsets, 4), S_OK);
    // The corners at -0.5 and 1.5 cover the 2x2 target exactly, because Direct3D 9 puts pixel
    // centres at whole numbers. The four corners share the coordinate (0.5, 0.5), so each pixel
    // samples the same place.
    Draw(D3DPT_TRIANGLESTRIP,
         {At(-0.5f, -0.5f, 0xFFFFFFFF, 0.5f, 0.5f), At(1.5f, -0.5f, 0xFFFFFFFF, 0.5f, 0.5f),
          At(-0.5f, 1.5f, 0xFFFFFFFF, 0.5f, 0.5f), At(1.5f, 1.5f, 0xFFFFFFFF, 0.5f, 0.5f)},
         2);
    EXPECT_TRUE(Near(PixelAt(0, 0), 0xFF808080)) << std::hex << PixelAt(0, 0);
    // Offsets of a quarter texel move each tap onto one texel: the four taps then average two white and two black.
    const float quarter[16] = {-0.25f, -0.25f, 0, 0, 0.25f, -0.25f, 0, 0, -0.25f, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0};
    ASSERT_EQ(d->SetVertexShaderConstantF(90, quarter, 4), S_OK);
    Draw(D3DPT_TRIANGLESTRIP,
         {At(-0.5f, -0.5f, 0xFFFFFFFF, 0.5f, 0.5f), At(1.5f, -0.5f, 0xFFFFFFFF, 0.5f, 0.5f),
          At(-0.5f, 1.5f, 0xFFFFFFFF, 0.5f, 0.5f), At(1.5f, 1.5f, 0xFFFFFFFF, 0.5f, 0.5f)},
         2);
    EXPECT_TRUE(Near(PixelAt(1, 1), 0xFF808080)) << std::hex << PixelAt(1, 1);
    // The shaders are unbound first, so that the device no longer holds them when the test drops
    // its own references.
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{vs, ps, checker}) {
        o->Release();
    }
}

}  // namespace
