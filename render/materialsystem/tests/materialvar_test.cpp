// Material variables: the cross-type conversions, the texture and material references, the flush when the owner is
// bound, and the shared text buffer.
#include "materialvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes/recording_shaderapi.h"
#include "matsys_globals.h"
#include "stub_objects.h"

namespace {

// One row of the conversion table. The row holds a factory rather than a variable, so the loop
// builds each one just before reading it and deletes it before the next.
struct VarCase {
    const char* label;
    IMaterialVariable* (*make)();
    float asFloat;
    int asInt;
    const char* asText;
};

IMaterialVariable* MakeString() {
    return CreateMaterialVarString(nullptr, "$s", "0.5");
}
IMaterialVariable* MakeFloat() {
    return CreateMaterialVarFloat(nullptr, "$f", 2.7f);
}
IMaterialVariable* MakeInt() {
    return CreateMaterialVarInt(nullptr, "$i", -3);
}
// The array is gone once this returns, so the table's reads pass only if the variable has kept the
// three numbers itself.
IMaterialVariable* MakeVector() {
    const float v[3] = {1, 2, 3};
    return CreateMaterialVarVector(nullptr, "$v", v, 3);
}
IMaterialVariable* MakeUndefined() {
    return CreateMaterialVarUndefined(nullptr, "$u");
}
IMaterialVariable* MakeMatrix() {
    return CreateMaterialVarMatrix(nullptr, "$m", IdentityVMatrix());
}

TEST(MaterialVar, ReadsConvertAcrossTypes) {
    // Each row gives one value read as float, int and text. The float row shows that int reads
    // truncate: 2.7 gives 2, where rounding would give 3. A vector reads as its first component,
    // and undefined and matrix values read as zero. Vector text has six decimals and matrix text
    // three, so the strings must match to the character.
    const VarCase cases[] = {
        {"string", MakeString, 0.5f, 0, "0.5"},
        {"float", MakeFloat, 2.7f, 2, "2.700000"},
        {"int", MakeInt, -3.0f, -3, "-3"},
        {"vector", MakeVector, 1.0f, 1, "[ 1.000000 2.000000 3.000000 ]"},
        {"undefined", MakeUndefined, 0.0f, 0, "<UNDEFINED>"},
        {"matrix", MakeMatrix, 0.0f, 0,
         "[ 1.000 0.000 0.000 0.000 0.000 1.000 0.000 0.000 0.000 0.000 1.000 0.000 0.000 0.000 0.000 1.000 ]"},
    };
    for (const VarCase& c : cases) {
        SCOPED_TRACE(c.label);
        IMaterialVariable* var = c.make();
        EXPECT_FLOAT_EQ(var->GetFloatValue(), c.asFloat);
        EXPECT_EQ(var->GetIntValue(), c.asInt);
        EXPECT_STREQ(var->GetStringValue(), c.asText);
        // The variable was made with a null owner, so the test has to delete it itself.
        delete var;
    }
}

TEST(MaterialVar, VectorReadsFillAndClamp) {
    IMaterialVariable* f = CreateMaterialVarFloat(nullptr, "$f", 0.25f);
    // The nines mark slots that have not been written. 0.25 is exact in binary, so the plain
    // comparison below holds.
    float out[4] = {9, 9, 9, 9};
    f->GetVecValueN(out, 4);
    for (float v : out) {
        EXPECT_EQ(v, 0.25f);
    }
    // A vector shorter than four has zeros beyond its count; counts above four are clamped, not overrun.
    const float five[5] = {1, 2, 3, 4, 5};
    f->SetVecValue(five, 5);
    EXPECT_EQ(f->VectorSize(), 4);
    // The four slots held 1, 2, 3, 4 before this call. Reading 0 in the last two shows that the
    // shorter value clears them rather than leaving the old 3 and 4.
    f->SetVecValue2(7, 8);
    EXPECT_EQ(f->VectorSize(), 2);
    EXPECT_EQ(f->GetVecValuePtr()[2], 0.0f);
    EXPECT_EQ(f->GetVecValuePtr()[3], 0.0f);
    // Eight values are asked for, but a vector holds at most four, so slot 4 must still be 9 after
    // the read.
    float wide[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    f->GetVecValueN(wide, 8);
    EXPECT_EQ(wide[0], 7.0f);
    EXPECT_EQ(wide[4], 9.0f);

    // A string leaves the output alone; other types give the static zero vector and identity.
    f->SetStringValue("x");
    // The value 5 differs both from the 0.25 read earlier and from zero, so either kind of write
    // to the output would show.
    out[0] = 5;
    f->GetVecValueN(out, 1);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(f->GetVecValuePtr()[0], 0.0f);
    EXPECT_EQ(f->GetMatrixValue().m[2][2], 1.0f);
    delete f;
}

TEST(MaterialVar, NamesAreFoldedIntoOneTable) {
    IMaterialVariable* a = CreateMaterialVarInt(nullptr, "$BaseTexture", 1);
    IMaterialVariable* b = CreateMaterialVarInt(nullptr, "$basetexture", 2);
    EXPECT_EQ(a->GetNameAsSymbol(), b->GetNameAsSymbol());
    EXPECT_STREQ(a->GetName(), "$basetexture");
    // A null name is accepted and reads back as an empty string, not as a null pointer.
    IMaterialVariable* unnamed = CreateMaterialVarInt(nullptr, nullptr, 0);
    EXPECT_STREQ(unnamed->GetName(), "");
    delete a;
    delete b;
    delete unnamed;
}

TEST(MaterialVar, FourCCOfAnotherTypeIsUnknown) {
    IMaterialVariable* var = CreateMaterialVarInt(nullptr, "$c", 4);
    FourCC code = 0;
    // The pointer starts out non-null so that the null stored by the read is visible. The code is
    // compared byte by byte in memory order.
    void* data = &code;
    var->GetFourCCValue(&code, &data);
    EXPECT_EQ(std::memcmp(&code, "UNKN", 4), 0);
    EXPECT_EQ(data, nullptr);
    int payload = 0;
    var->SetFourCCValue(0x31323334, &payload);
    var->GetFourCCValue(&code, &data);
    EXPECT_EQ(code, 0x31323334u);
    EXPECT_EQ(data, &payload);
    EXPECT_EQ(var->GetFloatValue(), 0.0f);
    delete var;
}

TEST(MaterialVar, TexturesHoldOneReference) {
    // The three stubs are declared outside the inner block so that they outlive the variables that
    // count references on them.
    StubTexture error("error");
    StubTexture tex("a");
    StubTexture other("b");
    MatSysGlobals().errorTexture = &error;
    {
        CMaterialVar var(nullptr, "$t");
        var.SetTextureValue(&tex);
        EXPECT_EQ(tex.refs, 1);
        var.SetTextureValue(&tex);  // the same texture again changes nothing
        EXPECT_EQ(tex.refs, 1);
        EXPECT_STREQ(var.GetStringValue(), "a");
        EXPECT_EQ(var.GetTextureValue(), &tex);
        var.SetTextureValue(&other);
        EXPECT_EQ(tex.refs, 0);
        EXPECT_EQ(other.refs, 1);
        var.SetTextureValue(kLocalCubeMapTexture);  // the local cube map holds no reference
        EXPECT_EQ(other.refs, 0);
        var.SetTextureValue(nullptr);  // nor does null, which reads as the error texture
        EXPECT_EQ(var.GetTextureValue(), &error);
        var.SetTextureValue(&tex);
        // Copies take their own reference.
        CMaterialVar copy(nullptr, "$copy");
        copy.CopyFrom(&var);
        EXPECT_EQ(tex.refs, 2);
    }
    // The block's end destroyed both the variable and its copy, and each gave back its own
    // reference: 2 down to 0.
    EXPECT_EQ(tex.refs, 0);
    // A read of another type is never null.
    CMaterialVar f(nullptr, "$f");
    f.SetFloatValue(1.0f);
    EXPECT_EQ(f.GetTextureValue(), &error);
    // The error texture is a local of this test, so the global must not keep pointing at it.
    MatSysGlobals().errorTexture = nullptr;
}

TEST(MaterialVar, MaterialValuesHoldOneReferenceAndPrecacheTheOwner) {
    StubMaterial owner("owner");
    StubMaterial value("value");
    {
        CMaterialVar var(&owner, "$m");
        // Reading the value before one is set gives null and precaches the owner once.
        EXPECT_EQ(var.GetMaterialValue(), nullptr);
        EXPECT_EQ(owner.precaches, 1);
        var.SetMaterialValue(&value);
        var.SetMaterialValue(&value);
        EXPECT_EQ(value.refs, 1);
        EXPECT_EQ(var.GetMaterialValue(), &value);
        EXPECT_STREQ(var.GetStringValue(), "value");
    }
    EXPECT_EQ(value.refs, 0);
}

TEST(MaterialVar, SettersFlushOnlyForTheBoundOwnerAndRealChanges) {
    RecordingShaderAPI api;
    StubMaterial owner("owner");
    StubMaterial other("other");
    MatSysGlobals().shaderAPI = &api;
    CMaterialVar var(&owner, "$x");

    MatSysGlobals().currentMaterial = &other;
    // The value is stored although another material is bound, which is why the same 1.0 counts as
    // unchanged further down.
    var.SetFloatValue(1.0f);
    EXPECT_EQ(api.CountOf("FlushBufferedPrimitives"), 0u);

    MatSysGlobals().currentMaterial = &owner;
    var.SetFloatValue(1.0f);  // unchanged: no flush
    var.SetIntValue(3);
    var.SetIntValue(3);
    var.SetUndefined();
    var.SetUndefined();
    // One flush comes from float to int 3 and one from int to undefined. The repeated calls add
    // none.
    EXPECT_EQ(api.CountOf("FlushBufferedPrimitives"), 2u);
    // Strings, vectors and matrices always replace and flush.
    var.SetStringValue("a");
    var.SetStringValue("a");
    var.SetVecValue3(1, 2, 3);
    var.SetVecValue3(1, 2, 3);
    var.SetMatrixValue(IdentityVMatrix());
    // The two earlier flushes plus two strings, two vectors and one matrix make seven.
    EXPECT_EQ(api.CountOf("FlushBufferedPrimitives"), 7u);

    // Both globals point at locals of this test and must be cleared before those are destroyed.
    MatSysGlobals().currentMaterial = nullptr;
    MatSysGlobals().shaderAPI = nullptr;
}

TEST(MaterialVar, OwnStringAndLongTextsAreSafe) {
    CMaterialVar var(nullptr, "$s");
    var.SetStringValue("self");
    var.SetStringValue(var.GetStringValue());  // the shared buffer as the new value
    EXPECT_STREQ(var.GetStringValue(), "self");
    std::string longText(3000, 'x');
    var.SetStringValue(longText.c_str());
    EXPECT_EQ(std::string(var.GetStringValue()), longText);
    VMatrix big;
    for (auto& row : big.m) {
        for (float& v : row) {
            // With three decimals this number takes 44 characters: a sign, 39 digits, the point
            // and three zeros. Sixteen of them make 704, well past the 512 checked below, and the
            // value still fits a float.
            v = -3.0e38f;
        }
    }
    var.SetMatrixValue(big);
    EXPECT_GT(std::strlen(var.GetStringValue()), 512u);
}

}  // namespace
