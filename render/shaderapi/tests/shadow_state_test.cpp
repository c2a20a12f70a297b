// The shadow state: value mapping as passes are recorded, and the aggregate (blend and alpha-test values, the
// fixed-function vertex format and stage programs, shader passes).
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "d3d9layer/d3d9types.h"
#include "state/shadowstate_dx8.h"
#include "state_fakes.h"

namespace {

// Comparing and copying snapshots as raw bytes is valid only for a trivially copyable type.
static_assert(std::is_trivially_copyable_v<ShadowStateSnapshot>);
// Seven 4-byte values and four single bytes make 32 bytes per stage. A new field has to be counted
// here and in the check below, or the build stops.
static_assert(sizeof(ShadowStageState) == 7 * 4 + 4);
static_assert(sizeof(ShadowStateSnapshot) == 4 * 20 + SHADOW_STATE_STAGES * sizeof(ShadowStageState),
              "the snapshot is compared byte for byte: no implicit padding");

// Tests record state through m_Shadow's setters, then call Aggregate to derive the values that
// depend on several settings. The fakes stand for the hardware limits, the host and the program
// lookup, and can be changed between passes.
class ShadowStateTest : public ::testing::Test {
protected:
    void SetUp() override { Reinit(); }

    // Assigning a fresh object drops the pointers it held, so host, programs and hardware are
    // handed over again before Init, and the defaults are recorded last. The host's unit count is
    // copied from m_Hardware here, so a test that changes it must call this again.
    void Reinit() {
        m_Shadow = CShadowStateDX8();
        m_Host.shadow = &m_Shadow;
        m_Host.units = m_Hardware.units;
        m_Shadow.SetHost(&m_Host);
        m_Shadow.SetProgramManager(&m_Programs);
        m_Shadow.Init(&m_Hardware);
        m_Shadow.SetDefaultState();
    }

    // Returns the shadow state's own snapshot, not a copy. A reference from an earlier call shows
    // the new values after the next one, so each test finishes reading it first. The return value
    // of the computation goes to m_Result.
    const ShadowStateSnapshot& Aggregate() {
        m_Result = m_Shadow.ComputeAggregateShadowState();
        return m_Shadow.GetCurrentSnapshot();
    }

    // The three fakes come before m_Shadow, which is given their addresses, so they are destroyed
    // after it.
    CFakeHardwareConfig m_Hardware;
    CFakeShadowHost m_Host;
    CRecordingPrograms m_Programs;
    CShadowStateDX8 m_Shadow;
    bool m_Result = false;
};

// Reversed depth swaps less with greater, with or without equality; never, equal, not-equal and
// always read the same both ways. Values outside 0 to 7 become ALWAYS.
TEST_F(ShadowStateTest, DepthFunctionsFollowTheReversingFlag) {
    const struct {
        int func;
        int32_t normal;
        int32_t reversed;
    } cases[] = {
        {0, D3DCMP_NEVER, D3DCMP_NEVER},          {1, D3DCMP_LESS, D3DCMP_GREATER},
        {2, D3DCMP_EQUAL, D3DCMP_EQUAL},          {3, D3DCMP_LESSEQUAL, D3DCMP_GREATEREQUAL},
        {4, D3DCMP_GREATER, D3DCMP_LESS},         {5, D3DCMP_NOTEQUAL, D3DCMP_NOTEQUAL},
        {6, D3DCMP_GREATEREQUAL, D3DCMP_LESSEQUAL}, {7, D3DCMP_ALWAYS, D3DCMP_ALWAYS},
        {9, D3DCMP_ALWAYS, D3DCMP_ALWAYS},        {-1, D3DCMP_ALWAYS, D3DCMP_ALWAYS},
    };
    for (const auto& c : cases) {
        m_Host.reversed = false;
        m_Shadow.DepthFunc(c.func);
        EXPECT_EQ(m_Shadow.GetCurrentSnapshot().depthFunc, c.normal) << c.func;
        // The function is mapped as it is recorded and can be read without aggregating. That is
        // also why DepthFunc is called again after the flag changes.
        m_Host.reversed = true;
        m_Shadow.DepthFunc(c.func);
        EXPECT_EQ(m_Shadow.GetCurrentSnapshot().depthFunc, c.reversed) << c.func;
    }
}

TEST_F(ShadowStateTest, DefaultPassRecordsTheDefaults) {
    const ShadowStateSnapshot& s = Aggregate();
    // False means that the pass needs no further pass.
    EXPECT_FALSE(m_Result);
    EXPECT_EQ(s.depthFunc, D3DCMP_LESSEQUAL);
    EXPECT_EQ(s.depthWrite, 1);
    EXPECT_EQ(s.depthTest, 1);
    // The three low bits are red, green and blue; alpha writes are off by default.
    EXPECT_EQ(s.colorWriteMask, 0x7);
    EXPECT_EQ(s.fillMode, D3DFILL_SOLID);
    EXPECT_EQ(s.culling, 1);
    EXPECT_EQ(s.srcBlend, D3DBLEND_ONE);
    EXPECT_EQ(s.dstBlend, D3DBLEND_ZERO);
    EXPECT_EQ(s.blendOp, D3DBLENDOP_ADD);
    EXPECT_EQ(s.alphaFunc, D3DCMP_GREATEREQUAL);
    EXPECT_EQ(s.alphaRef, 0);
    // No shader has been named, so the pass is left to the fixed-function pipeline.
    EXPECT_EQ(s.fixedFunctionPending, 1);
    EXPECT_EQ(s.vertexFormat, VERTEX_POSITION);
    EXPECT_FLOAT_EQ(s.pixelShaderFactor, 1.0f);
    // Draw flags 1 (position only), no texture, no vertex colour: stage 0 selects the constant colour.
    EXPECT_EQ(s.stages[0].colorOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s.stages[0].colorArg1, D3DTA_TFACTOR);
    EXPECT_EQ(s.stages[0].alphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s.stages[0].alphaArg1, D3DTA_TFACTOR);
    for (int i = 1; i < m_Hardware.stages; ++i) {
        // Stage 0 does all the work; the stages after it are switched off but still get a defined
        // coordinate set, their own index.
        EXPECT_EQ(s.stages[i].colorOp, D3DTOP_DISABLE) << i;
        EXPECT_EQ(s.stages[i].texCoordIndex, i) << i;
    }
    // -1 stands for no program, as with the handles of the program manager.
    EXPECT_EQ(m_Shadow.GetCurrentShaderState().vertexShader, -1);
    EXPECT_EQ(m_Shadow.GetCurrentShaderState().pixelShader, -1);
}

// Values set for a disabled feature do not reach the snapshot. Two passes that differ in nothing
// but unused values therefore compare equal byte for byte.
TEST_F(ShadowStateTest, AlphaTestAndBlendValuesOnlyWhenEnabled) {
    m_Shadow.AlphaFunc(4, 0.5f);
    m_Shadow.BlendFunc(4, 5);
    m_Shadow.BlendFuncSeparateAlpha(6, 7);
    const ShadowStateSnapshot& off = Aggregate();
    EXPECT_EQ(off.alphaFunc, D3DCMP_GREATEREQUAL);
    EXPECT_EQ(off.alphaRef, 0);
    EXPECT_EQ(off.srcBlend, D3DBLEND_ONE);
    EXPECT_EQ(off.dstBlend, D3DBLEND_ZERO);
    EXPECT_EQ(off.srcBlendAlpha, D3DBLEND_ONE);

    // Enabling is enough: the functions recorded above were remembered and need not be sent again.
    m_Shadow.EnableAlphaTest(true);
    m_Shadow.EnableBlending(true);
    m_Shadow.EnableBlendingSeparateAlpha(true);
    const ShadowStateSnapshot& on = Aggregate();
    EXPECT_EQ(on.alphaFunc, D3DCMP_GREATER);
    // 0.5 * 255 = 127.5, cut off to 127 and not rounded up.
    EXPECT_EQ(on.alphaRef, 127);
    EXPECT_EQ(on.srcBlend, D3DBLEND_SRCALPHA);
    EXPECT_EQ(on.dstBlend, D3DBLEND_INVSRCALPHA);
    EXPECT_EQ(on.srcBlendAlpha, D3DBLEND_DESTALPHA);
    EXPECT_EQ(on.dstBlendAlpha, D3DBLEND_INVDESTALPHA);

    // Invalid values fall back; an invalid alpha function records nothing.
    m_Shadow.BlendFunc(11, -1);
    m_Shadow.BlendOp(7);
    m_Shadow.AlphaFunc(8, 0.1f);
    const ShadowStateSnapshot& bad = Aggregate();
    EXPECT_EQ(bad.srcBlend, D3DBLEND_ONE);
    // An invalid destination factor becomes ONE too, which differs from the ZERO of a default
    // pass.
    EXPECT_EQ(bad.dstBlend, D3DBLEND_ONE);
    EXPECT_EQ(bad.blendOp, D3DBLENDOP_ADD);
    EXPECT_EQ(bad.alphaFunc, D3DCMP_GREATER);
    // The reference of the refused call is dropped together with its function; 0.1 would have
    // given 25.
    EXPECT_EQ(bad.alphaRef, 127);
}

TEST_F(ShadowStateTest, WritesMasksAndFillModes) {
    m_Shadow.EnableAlphaWrites(true);
    // Alpha is bit 3, so 0x7 becomes 0xF. Turning the colour writes off then removes the low three
    // bits and leaves 0x8, since the two switches are independent.
    EXPECT_EQ(m_Shadow.GetCurrentSnapshot().colorWriteMask, 0xF);
    m_Shadow.EnableColorWrites(false);
    EXPECT_EQ(m_Shadow.GetCurrentSnapshot().colorWriteMask, 0x8);
    m_Shadow.PolyMode(0, 1);
    EXPECT_EQ(m_Shadow.GetCurrentSnapshot().fillMode, D3DFILL_WIREFRAME);
    m_Shadow.PolyMode(1, 0);  // face 1 is ignored
    m_Shadow.PolyMode(0, 3);  // invalid
    EXPECT_EQ(m_Shadow.GetCurrentSnapshot().fillMode, D3DFILL_WIREFRAME);
    // Face 2 is accepted like face 0, and mode 0 means points.
    m_Shadow.PolyMode(2, 0);
    EXPECT_EQ(m_Shadow.GetCurrentSnapshot().fillMode, D3DFILL_POINT);
}

// The number of coordinate sets is stored from bit 15, and the size of set i from bit 18 + 3 * i.
// Using set 1 or 2 also brings in the sets below it: 0x10000 asks for set 2 and gives a count of
// 3, each set with two components.
TEST_F(ShadowStateTest, FixedFunctionVertexFormatFromDrawFlags) {
    const struct {
        unsigned int flags;
        bool lighting;
        VertexFormat format;
    } cases[] = {
        {0x1 | 0x4 | 0x10, false, VERTEX_POSITION | VERTEX_COLOR | (1u << 15) | (2u << 18)},
        {0x1 | 0x100, false, VERTEX_POSITION | (2u << 15) | (2u << 18) | (2u << 21)},
        {0x1 | 0x10000, false, VERTEX_POSITION | (3u << 15) | (2u << 18) | (2u << 21) | (2u << 24)},
        {0x1, true, VERTEX_POSITION | VERTEX_NORMAL | VERTEX_COLOR},
        {0xFFFFFFFFu, false,
         VERTEX_POSITION | VERTEX_NORMAL | VERTEX_COLOR | VERTEX_TANGENT_S | VERTEX_TANGENT_T | (3u << 15) |
             (2u << 18) | (2u << 21) | (2u << 24)},
    };
    for (const auto& c : cases) {
        // Clears what the previous case recorded, so that each format comes from its own flags
        // alone.
        m_Shadow.SetDefaultState();
        m_Shadow.DrawFlags(c.flags);
        // Lighting adds the normal and the colour to the format even though the draw flags ask for
        // the position alone.
        m_Shadow.EnableLighting(c.lighting);
        EXPECT_EQ(Aggregate().vertexFormat, c.format) << std::hex << c.flags;
    }
    // Vertex blending adds bone weights (2 with 4 matrices) and the bone index with indexed blending.
    m_Hardware.blendMatrixIndices = 1;
    m_Shadow.SetDefaultState();
    m_Shadow.EnableVertexBlend(true);
    // The weight count is stored from bit 9, hence 2 << 9.
    EXPECT_EQ(Aggregate().vertexFormat, VERTEX_POSITION | VERTEX_BONE_INDEX | (2u << 9));
    // Without blend matrices vertex blending is not recorded.
    m_Hardware.blendMatrices = 0;
    m_Shadow.SetDefaultState();
    // The hardware object is read again for this pass; lowering its limit takes effect without
    // another Init.
    m_Shadow.EnableVertexBlend(true);
    EXPECT_EQ(Aggregate().vertexBlend, 0);
}

TEST_F(ShadowStateTest, TexturedStagesModulateByTheirScale) {
    m_Shadow.DrawFlags(0x1 | 0x4 | 0x10 | 0x20);
    m_Shadow.EnableTexture(0, true);
    m_Shadow.EnableTexture(1, true);
    m_Shadow.SetStageScale(1, 2.0f);
    const ShadowStateSnapshot& s = Aggregate();
    // Stage 0 multiplies its texture by the vertex colour; later textured stages multiply theirs
    // by the result so far, CURRENT.
    EXPECT_EQ(s.stages[0].colorOp, D3DTOP_MODULATE);
    EXPECT_EQ(s.stages[0].colorArg1, D3DTA_TEXTURE);
    EXPECT_EQ(s.stages[0].colorArg2, D3DTA_DIFFUSE);
    EXPECT_EQ(s.stages[1].colorOp, D3DTOP_MODULATE2X);
    EXPECT_EQ(s.stages[1].colorArg2, D3DTA_CURRENT);
    // The scale applies to colour only, so alpha keeps the plain MODULATE.
    EXPECT_EQ(s.stages[1].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(s.stages[1].texCoordIndex, 0);  // 0x20: stage 1 reads set 0
    EXPECT_EQ(s.stages[2].colorOp, D3DTOP_DISABLE);
    EXPECT_EQ(s.stages[1].textureEnable, 1);
    EXPECT_EQ(s.stages[2].textureEnable, 0);

    // Without vertex colour the texture is modulated by the constant colour; scale 4 gives MODULATE4X.
    m_Shadow.DrawFlags(0x1 | 0x10);
    m_Shadow.SetStageScale(0, 4.0f);
    const ShadowStateSnapshot& t = Aggregate();
    // Flags, textures and scales persist between aggregations until they are set again, so both
    // textures are still on here and only the flags and stage 0's scale are new.
    EXPECT_EQ(t.stages[0].colorOp, D3DTOP_MODULATE4X);
    EXPECT_EQ(t.stages[0].colorArg2, D3DTA_TFACTOR);
    EXPECT_EQ(t.stages[0].alphaArg2, D3DTA_TFACTOR);

    // Without the modulate-2x capability the scale is not recorded.
    m_Hardware.modulate2x = false;
    // Starts from a fresh object, because the scales and textures recorded above would otherwise
    // carry over.
    Reinit();
    m_Shadow.EnableTexture(0, true);
    m_Shadow.DrawFlags(0x1 | 0x4 | 0x10);
    m_Shadow.SetStageScale(0, 2.0f);
    // The same operation as with a scale of 1: the request for 2 is dropped without an error.
    EXPECT_EQ(Aggregate().stages[0].colorOp, D3DTOP_MODULATE);
}

// The constant colour needs a stage of its own behind the last texture. With one texture that is
// stage 1, which multiplies it into the result of stage 0.
TEST_F(ShadowStateTest, ConstantColourTakesTheStageAfterTheLastOrReportsNoFreeStage) {
    m_Shadow.DrawFlags(0x1 | 0x4 | 0x10);
    m_Shadow.EnableTexture(0, true);
    m_Shadow.EnableConstantColor(true);
    const ShadowStateSnapshot& s = Aggregate();
    EXPECT_FALSE(m_Result);
    EXPECT_EQ(s.constantColorNoFreeStage, 0);
    // The shortage has its own byte in the snapshot and is not signalled through the top bit of
    // the vertex format.
    EXPECT_EQ(s.vertexFormat & 0x80000000u, 0u);
    EXPECT_EQ(s.stages[1].colorOp, D3DTOP_MODULATE);
    EXPECT_EQ(s.stages[1].colorArg1, D3DTA_TFACTOR);
    EXPECT_EQ(s.stages[1].colorArg2, D3DTA_CURRENT);
    EXPECT_EQ(s.stages[1].alphaArg1, D3DTA_TFACTOR);

    // Gives every texture unit a texture, which leaves no stage for the constant colour.
    for (int i = 1; i < m_Hardware.units; ++i) {
        m_Shadow.EnableTexture(i, true);
    }
    const ShadowStateSnapshot& full = Aggregate();
    // The same true also reports an explicitly requested extra pass; the byte below tells the two
    // causes apart.
    EXPECT_TRUE(m_Result);
    EXPECT_EQ(full.constantColorNoFreeStage, 1);

    // The byte belongs to the pass: the next pass with a free stage clears it.
    m_Shadow.SetDefaultState();
    m_Shadow.DrawFlags(0x1 | 0x4);
    m_Shadow.EnableConstantColor(true);
    const ShadowStateSnapshot& next = Aggregate();
    EXPECT_FALSE(m_Result);
    EXPECT_EQ(next.constantColorNoFreeStage, 0);
    // No texture with vertex colour and a constant colour: stage 0 modulates the two.
    EXPECT_EQ(next.stages[0].colorArg1, D3DTA_TFACTOR);
    EXPECT_EQ(next.stages[0].colorArg2, D3DTA_DIFFUSE);
    EXPECT_EQ(next.stages[0].colorOp, D3DTOP_MODULATE);
    // Without a texture both colours fit into stage 0, so no second stage is spent.
    EXPECT_EQ(next.stages[1].colorOp, D3DTOP_DISABLE);
}

TEST_F(ShadowStateTest, VertexColourWithoutTextureByScale) {
    m_Shadow.DrawFlags(0x1 | 0x4);
    // The vertex colour is the second argument, so selecting it passes it through unchanged.
    EXPECT_EQ(Aggregate().stages[0].colorOp, D3DTOP_SELECTARG2);
    m_Shadow.SetStageScale(0, 2.0f);
    const ShadowStateSnapshot& add = Aggregate();
    // Doubling is done by adding the vertex colour to itself, which needs no constant. Alpha is
    // passed through unscaled.
    EXPECT_EQ(add.stages[0].colorOp, D3DTOP_ADD);
    EXPECT_EQ(add.stages[0].colorArg1, D3DTA_DIFFUSE);
    EXPECT_EQ(add.stages[0].alphaOp, D3DTOP_SELECTARG2);
    // A scale of 4 or more sets no operation: the previous aggregation's operations stay.
    m_Shadow.SetStageScale(0, 4.0f);
    const ShadowStateSnapshot& kept = Aggregate();
    EXPECT_EQ(kept.stages[0].colorOp, D3DTOP_ADD);
    EXPECT_EQ(kept.stages[0].alphaOp, D3DTOP_SELECTARG2);
}

TEST_F(ShadowStateTest, UntexturedStageWithScaleUsesTheConstantColour) {
    m_Shadow.DrawFlags(0x1 | 0x4 | 0x10);
    m_Shadow.EnableTexture(0, true);
    // Stage 1 has a scale but no texture. It has to multiply by something to apply the scale, so
    // the constant colour is used there, with MODULATE2X where a scale of 1 would give MODULATE.
    m_Shadow.SetStageScale(1, 2.0f);
    m_Shadow.EnableConstantColor(true);
    const ShadowStateSnapshot& s = Aggregate();
    EXPECT_EQ(s.stages[1].colorArg1, D3DTA_TFACTOR);
    EXPECT_EQ(s.stages[1].colorOp, D3DTOP_MODULATE2X);
    // The constant colour was consumed there: stage 2 stays disabled.
    EXPECT_EQ(s.stages[2].colorOp, D3DTOP_DISABLE);
}

TEST_F(ShadowStateTest, AmbientCubeUsesStageZeroWithCameraSpaceNormals) {
    m_Shadow.DrawFlags(0x1 | 0x4);
    m_Shadow.EnableAmbientLightCube(true);
    const ShadowStateSnapshot& s = Aggregate();
    EXPECT_EQ(s.ambientCube, 1);
    // The cube switches stage 0's texture on by itself; the test never enables it.
    EXPECT_EQ(s.stages[0].textureEnable, 1);
    EXPECT_EQ(s.stages[0].texCoordIndex, int32_t(D3DTSS_TCI_CAMERASPACENORMAL));
    EXPECT_EQ(s.stages[0].colorOp, D3DTOP_ADDSIGNED2X);
    EXPECT_EQ(s.stages[0].alphaOp, D3DTOP_SELECTARG1);
    // The coordinates are generated from the normal, so the format must include it even though
    // neither the draw flags nor lighting ask for one.
    EXPECT_EQ(s.vertexFormat & VERTEX_NORMAL, uint32_t(VERTEX_NORMAL));
}

// The generation mode occupies the upper bits and the coordinate set the lower ones, so mode 1 on
// set 1 gives 0x20000 | 1 = 0x20001. Where sphere mapping is not supported, mode 2 falls back to
// the reflection vector.
TEST_F(ShadowStateTest, TextureCoordinateGeneration) {
    const struct {
        int mode;
        bool sphere;
        int32_t bits;
    } cases[] = {
        {0, true, D3DTSS_TCI_PASSTHRU},
        {1, true, D3DTSS_TCI_CAMERASPACEPOSITION},
        {2, true, D3DTSS_TCI_SPHEREMAP},
        {2, false, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
        {3, true, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
        {4, true, D3DTSS_TCI_CAMERASPACENORMAL},
    };
    for (const auto& c : cases) {
        m_Hardware.sphereMapping = c.sphere;
        m_Shadow.SetDefaultState();
        m_Shadow.DrawFlags(0x1 | 0x100 | 0x200);  // stages 0 and 1 read set 1
        m_Shadow.TexGen(1, c.mode);
        m_Shadow.TexGen(1, 9);  // an unknown mode leaves it
        m_Shadow.EnableTexGen(1, true);
        const ShadowStateSnapshot& s = Aggregate();
        EXPECT_EQ(s.stages[1].texCoordIndex, 1 | c.bits) << c.mode;
        // Stage 0 reads the same set but has no generation enabled, so its index stays free of
        // mode bits.
        EXPECT_EQ(s.stages[0].texCoordIndex, 1) << c.mode;
    }
    // Out-of-range stages are ignored.
    m_Shadow.TexGen(7, 1);
    m_Shadow.EnableTexGen(-1, true);
    m_Shadow.EnableTexture(4, true);
    Aggregate();
    // The snapshot does have a stage 4, so the read is valid and shows that the call left no
    // trace.
    EXPECT_EQ(m_Shadow.GetCurrentSnapshot().stages[4].textureEnable, 0);
}

TEST_F(ShadowStateTest, CustomPixelPipeMapsOperationsAndDisablesTheRest) {
    m_Shadow.DrawFlags(0x1 | 0x4 | 0x10);
    m_Shadow.EnableCustomPixelPipe(true);
    m_Shadow.CustomTextureStages(2);
    // The arguments are stage, channel (0 colour, 1 alpha), operation and the two sources. The
    // numbers are the class's own and are translated to Direct3D values; 7, for instance, becomes
    // ADDSIGNED2X.
    m_Shadow.CustomTextureOperation(0, 0, 7, 0, 1);
    m_Shadow.CustomTextureOperation(0, 1, 2, 3, 4);
    m_Shadow.CustomTextureOperation(1, 0, 10, 6, 8);
    m_Shadow.CustomTextureOperation(1, 1, 99, 9, 99);
    const ShadowStateSnapshot& s = Aggregate();
    EXPECT_EQ(s.stages[0].colorOp, D3DTOP_ADDSIGNED2X);
    EXPECT_EQ(s.stages[0].colorArg1, D3DTA_TEXTURE);
    EXPECT_EQ(s.stages[0].colorArg2, D3DTA_DIFFUSE);
    EXPECT_EQ(s.stages[0].alphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s.stages[0].alphaArg1, D3DTA_TFACTOR);
    EXPECT_EQ(s.stages[0].alphaArg2, D3DTA_CURRENT);
    EXPECT_EQ(s.stages[1].colorOp, D3DTOP_BLENDCURRENTALPHA);
    // Some source numbers stand for a register with modifiers: 6 is the complement of specular,
    // and 8 the complement of the texture's alpha copied to all channels.
    EXPECT_EQ(s.stages[1].colorArg1, int32_t(D3DTA_SPECULAR | D3DTA_COMPLEMENT));
    EXPECT_EQ(s.stages[1].colorArg2, int32_t(D3DTA_TEXTURE | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE));
    // The unknown operation 99 falls back to MODULATE and the unknown source 99 to the texture,
    // while 9 is a known source, specular.
    EXPECT_EQ(s.stages[1].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(s.stages[1].alphaArg1, D3DTA_SPECULAR);
    EXPECT_EQ(s.stages[1].alphaArg2, D3DTA_TEXTURE);
    // Stages at or past the count of 2 are disabled.
    EXPECT_EQ(s.stages[2].colorOp, D3DTOP_DISABLE);
    EXPECT_EQ(s.stages[2].colorArg2, D3DTA_CURRENT);
    // The count is limited to the hardware's stages.
    m_Shadow.CustomTextureOperation(3, 0, 0, 0, 1);
    m_Shadow.CustomTextureStages(20);
    EXPECT_EQ(Aggregate().stages[3].colorOp, D3DTOP_MODULATE);
}

TEST_F(ShadowStateTest, AlphaCombiningRebuildsTheAlphaOperations) {
    // Texture alpha on stage 1, constant alpha and vertex alpha pending.
    m_Shadow.DrawFlags(0x1 | 0x4 | 0x10 | 0x20);
    m_Shadow.EnableAlphaCombine(true);
    m_Shadow.EnableTextureAlpha(1, true);
    m_Shadow.EnableAlphaFromConstant(true);
    m_Shadow.EnableAlphaFromVertex(true);
    const ShadowStateSnapshot& s = Aggregate();
    EXPECT_EQ(s.stages[1].textureEnable, 1);  // texture alpha turns the stage's texture on
    // Stage 0 has no texture alpha, so the pending constant and vertex alpha are multiplied there.
    // Stage 1 then multiplies the texture's alpha by that result, giving the product of all three.
    EXPECT_EQ(s.stages[0].alphaArg1, D3DTA_TFACTOR);
    EXPECT_EQ(s.stages[0].alphaArg2, D3DTA_DIFFUSE);
    EXPECT_EQ(s.stages[0].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(s.stages[1].alphaArg1, D3DTA_TEXTURE);
    EXPECT_EQ(s.stages[1].alphaArg2, D3DTA_CURRENT);
    EXPECT_EQ(s.stages[1].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(s.stages[2].alphaOp, D3DTOP_DISABLE);

    // Texture alpha on stage 0 only, nothing pending: select the texture's alpha.
    m_Shadow.SetDefaultState();
    m_Shadow.DrawFlags(0x1 | 0x10);
    m_Shadow.EnableAlphaCombine(true);
    m_Shadow.EnableTextureAlpha(0, true);
    const ShadowStateSnapshot& t = Aggregate();
    // With no earlier alpha to combine there is nothing to multiply by, so the first argument is
    // passed through.
    EXPECT_EQ(t.stages[0].alphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(t.stages[0].alphaArg1, D3DTA_TEXTURE);
    EXPECT_EQ(t.stages[1].alphaOp, D3DTOP_DISABLE);

    // Vertex alpha without a texture alpha and without vertex colour in the flags: vertex alpha is not pending.
    m_Shadow.SetDefaultState();
    m_Shadow.DrawFlags(0x1);
    m_Shadow.EnableAlphaCombine(true);
    m_Shadow.EnableAlphaFromVertex(true);
    EXPECT_EQ(Aggregate().stages[0].alphaOp, D3DTOP_DISABLE);
    // Only the vertex-colour flag is new; the alpha settings recorded above still hold and now
    // take effect.
    m_Shadow.DrawFlags(0x1 | 0x4);
    const ShadowStateSnapshot& v = Aggregate();
    EXPECT_EQ(v.stages[0].alphaOp, D3DTOP_SELECTARG2);
    EXPECT_EQ(v.stages[0].alphaArg2, D3DTA_DIFFUSE);
}

// With shaders named, the fixed-function settings have no meaning. They are reset to fixed values,
// so that passes differing only in them give the same snapshot; texture enables and the pixel
// shader factor are kept, because shaders use them.
TEST_F(ShadowStateTest, ShaderPassResetsTheStagesAndKeepsItsTextures) {
    m_Hardware.pixelShaders = true;
    Reinit();
    m_Shadow.EnableLighting(true);
    m_Shadow.EnableSpecular(true);
    m_Shadow.EnableTexture(0, true);
    m_Shadow.EnableTexture(2, true);
    m_Shadow.SetPixelShaderFactor(2.5f);
    m_Shadow.SetVertexShader("screenspaceeffect_vs20", 0);
    m_Shadow.SetPixelShader("Bloom_ps20", 3);
    // Sizes per coordinate set, two components for set 0 and three for set 1; they end up at bits
    // 18 and 21 of the format, after the count of 2 at bit 15.
    const int sizes[2] = {2, 3};
    m_Shadow.VertexShaderVertexFormat(VERTEX_POSITION, 2, sizes, 0, 0);
    const ShadowStateSnapshot& s = Aggregate();
    EXPECT_EQ(s.fixedFunctionPending, 0);
    EXPECT_EQ(s.vertexFormat, VERTEX_POSITION | VERTEX_FORMAT_VERTEX_SHADER | (2u << 15) | (2u << 18) | (3u << 21));
    EXPECT_EQ(s.lighting, 0);
    EXPECT_EQ(s.specular, 0);
    EXPECT_FLOAT_EQ(s.pixelShaderFactor, 2.5f);
    EXPECT_EQ(s.stages[0].textureEnable, 1);
    EXPECT_EQ(s.stages[1].textureEnable, 0);
    EXPECT_EQ(s.stages[2].textureEnable, 1);
    for (int i = 0; i < m_Hardware.stages; ++i) {
        EXPECT_EQ(s.stages[i].colorOp, D3DTOP_DISABLE) << i;
        // Each stage goes back to its own coordinate set, textured or not.
        EXPECT_EQ(s.stages[i].texCoordIndex, i) << i;
    }
    const ShadowShaderState& shaders = m_Shadow.GetCurrentShaderState();
    // The names were turned into handles by the program manager. The pixel shader's static index
    // is kept beside its handle and is not part of it.
    EXPECT_EQ(shaders.vertexShader, 0x10000);
    EXPECT_EQ(shaders.pixelShader, 0x10001);
    EXPECT_EQ(shaders.pixelShaderStaticIndex, 3);
}

// An explicit request alone makes the aggregation return true, without any shortage of stages.
TEST_F(ShadowStateTest, ExtraPassIsReported) {
    m_Shadow.EnableExtraPass(true);
    Aggregate();
    EXPECT_TRUE(m_Result);
}

}  // namespace
