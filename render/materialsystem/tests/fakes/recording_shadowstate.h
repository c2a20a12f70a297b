// RecordingShadowState: a double of IShadowState that records every call (name and arguments as text); its two
// snapshot queries answer zeroed records. Generated from shaderapi/ishadershadow.h (one override per operation, in slot
// order); regenerate it when that interface changes.
#pragma once

#include "call_record.h"
#include "shaderapi/ishadershadow.h"

// Stands in for the shadow state so that a test can check which calls were made, in what order and
// with what arguments. A test passes the object where an IShadowState is expected; each override
// forwards its own name and its arguments, in declaration order, to Record from the CallRecord
// base. Setters and queries share no state: no setter writes the two public records the queries
// return, so turning depth writes on, for example, leaves the snapshot as it was.
class RecordingShadowState : public IShadowState, public CallRecord {
public:
    // Resets nothing: snapshot and shaderState keep whatever they hold.
    void SetDefaultState() override { Record("SetDefaultState"); }
    void DepthFunc(int func) override { Record("DepthFunc", func); }
    void EnableDepthWrites(bool enable) override { Record("EnableDepthWrites", enable); }
    void EnableDepthTest(bool enable) override { Record("EnableDepthTest", enable); }
    void EnablePolyOffset(bool enable) override { Record("EnablePolyOffset", enable); }
    void EnableColorWrites(bool enable) override { Record("EnableColorWrites", enable); }
    void EnableAlphaWrites(bool enable) override { Record("EnableAlphaWrites", enable); }
    void EnableBlending(bool enable) override { Record("EnableBlending", enable); }
    void BlendFunc(int srcFactor, int dstFactor) override { Record("BlendFunc", srcFactor, dstFactor); }
    void BlendOp(int op) override { Record("BlendOp", op); }
    void EnableAlphaTest(bool enable) override { Record("EnableAlphaTest", enable); }
    void AlphaFunc(int func, float reference) override { Record("AlphaFunc", func, reference); }
    void PolyMode(int face, int mode) override { Record("PolyMode", face, mode); }
    void EnableCulling(bool enable) override { Record("EnableCulling", enable); }
    void EnableConstantColor(bool enable) override { Record("EnableConstantColor", enable); }
    void EnableExtraPass(bool enable) override { Record("EnableExtraPass", enable); }
    void VertexShaderVertexFormat(unsigned int flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                  int userDataSize) override {
        // The sizes go to Record as the bare pointer, with their count as a separate argument;
        // this override reads no element itself.
        Record("VertexShaderVertexFormat", flags, texCoordCount, texCoordSizes, boneWeightCount, userDataSize);
    }
    void SetVertexShader(const char* name, int staticIndex) override { Record("SetVertexShader", name, staticIndex); }
    void SetPixelShader(const char* name, int staticIndex) override { Record("SetPixelShader", name, staticIndex); }
    void EnableLighting(bool enable) override { Record("EnableLighting", enable); }
    void EnableSpecular(bool enable) override { Record("EnableSpecular", enable); }
    void EnableSRGBWrite(bool enable) override { Record("EnableSRGBWrite", enable); }
    void EnableAmbientLightCube(bool enable) override { Record("EnableAmbientLightCube", enable); }
    void EnableVertexBlend(bool enable) override { Record("EnableVertexBlend", enable); }
    void SetStageScale(int stage, float scale) override { Record("SetStageScale", stage, scale); }
    void EnableTexture(int stage, bool enable) override { Record("EnableTexture", stage, enable); }
    void EnableTexGen(int stage, bool enable) override { Record("EnableTexGen", stage, enable); }
    void TexGen(int stage, int mode) override { Record("TexGen", stage, mode); }
    void EnableCustomPixelPipe(bool enable) override { Record("EnableCustomPixelPipe", enable); }
    void CustomTextureStages(int count) override { Record("CustomTextureStages", count); }
    void CustomTextureOperation(int stage, int channel, int operation, int arg1, int arg2) override {
        // All five arguments are ints, so the compiler would accept two of them swapped; a call
        // with (0, 1, 2, 3, 4) must reach Record in that same order.
        Record("CustomTextureOperation", stage, channel, operation, arg1, arg2);
    }
    void DrawFlags(unsigned int flags) override { Record("DrawFlags", flags); }
    void SetPixelShaderFactor(float factor) override { Record("SetPixelShaderFactor", factor); }
    void EnableAlphaCombine(bool enable) override { Record("EnableAlphaCombine", enable); }
    void EnableAlphaFromConstant(bool enable) override { Record("EnableAlphaFromConstant", enable); }
    void EnableAlphaFromVertex(bool enable) override { Record("EnableAlphaFromVertex", enable); }
    void EnableTextureAlpha(int stage, bool enable) override { Record("EnableTextureAlpha", stage, enable); }
    void EnableBlendingSeparateAlpha(bool enable) override { Record("EnableBlendingSeparateAlpha", enable); }
    void BlendFuncSeparateAlpha(int srcFactor, int dstFactor) override {
        // Recorded under its own name, so a check for "BlendFunc" must not expect this call to
        // stand in for it.
        Record("BlendFuncSeparateAlpha", srcFactor, dstFactor);
    }
    // The pointer is recorded but not kept in a field here, and no other override depends on Init
    // having run first.
    void Init(IHardwareConfig* hardware) override { Record("Init", hardware); }
    const ShadowStateSnapshot& GetCurrentSnapshot() override {
        Record("GetCurrentSnapshot");
        // Returns a reference to the member, not a copy: the caller sees later changes to it and
        // must not use it after this object is gone.
        return snapshot;
    }
    const ShadowShaderState& GetCurrentShaderState() override {
        Record("GetCurrentShaderState");
        return shaderState;
    }
    bool ComputeAggregateShadowState() override {
        Record("ComputeAggregateShadowState");
        // Empty braces value-initialise the bool, so the answer is false whatever was set before.
        return {};
    }
    // Frees nothing and ends no lifetime; the object and both records stay usable afterwards.
    void Destroy(int flags) override { Record("Destroy", flags); }

    // Public and written by no override, so a test can fill it beforehand and GetCurrentSnapshot
    // will return those values.
    ShadowStateSnapshot snapshot{};
    // The same arrangement for GetCurrentShaderState, independent of snapshot: changing one does
    // not update the other.
    ShadowShaderState shaderState{};
};
