/*
 * Stores one named material value in a tagged union and converts it when it is read as another
 * type. Setters that replace the value keep one order: flush queued primitives through
 * FlushIfBound, secure the new value by copying it or taking a reference, let ReleaseValue drop
 * the old one, then write the tag and the union member. Getters test the tag first, because it
 * alone tells which member is live. Names are kept as symbols in a table shared between variables,
 * and text results share one buffer, so the pointer from GetStringValue lasts only until the next
 * such call on any variable.
 */
#include "materialvar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../dropmessage.h"
#include "engine/utlsymbol.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/itexture.h"
#include "matsys_globals.h"
#include "name_fold.h"

// Built on the first call, so a variable created during static initialization still finds a ready
// table.
CUtlSymbolTable& MaterialVarNameTable() {
    static CUtlSymbolTable table(0, 32, false);
    return table;
}

unsigned short MaterialVarSymbol(const char* name) {
    // LowerCaseName turns nullptr into an empty string, so without this test a missing name would
    // be added to the table as the empty name.
    if (!name) {
        return CUtlSymbol::kInvalid;
    }
    return MaterialVarNameTable().AddString(LowerCaseName(name).c_str());
}

unsigned short FindMaterialVarSymbol(const char* name) {
    if (!name) {
        return CUtlSymbol::kInvalid;
    }
    return MaterialVarNameTable().Find(LowerCaseName(name).c_str());
}

namespace {

const float g_ZeroVector[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// The static object lets GetMatrixValue return a reference that stays valid after the call.
const VMatrix& IdentityMatrix() {
    static const VMatrix identity = IdentityVMatrix();
    return identity;
}

// Text results share one buffer, as callers expect; it grows to hold the longest text (a name or a matrix of large
// numbers) instead of overflowing.
std::string& TextBuffer() {
    static std::string buffer;
    return buffer;
}

void AppendFormat(std::string& out, const char* format, double value) {
    char piece[64];
    int n = std::snprintf(piece, sizeof(piece), format, value);
    // snprintf returns the full length without the terminator: 63 characters still fit in piece,
    // while 64 take the second pass, which formats into n + 1 bytes and then trims the terminator
    // off.
    if (n >= static_cast<int>(sizeof(piece))) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), format, value);
        big.resize(static_cast<size_t>(n));
        out += big;
    } else {
        out.append(piece, static_cast<size_t>(n));
    }
}

// The local cube map marker is the address -1, not an object, so this test has to come before any
// call through a stored texture pointer.
bool IsRealTexture(ITexture* texture) {
    return texture && texture != kLocalCubeMapTexture;
}

}  // namespace

// The owner is kept as a plain pointer with no reference taken, and may be null: flushing and
// precaching are then skipped. The type starts as undefined, so the first setter has nothing to
// release.
CMaterialVar::CMaterialVar(IMaterial* owner, const char* name) : m_Owner(owner), m_Name(MaterialVarSymbol(name)) {
    std::memset(m_Vec, 0, sizeof(m_Vec));
}

CMaterialVar::~CMaterialVar() {
    ReleaseValue();
}

// Frees or unreferences what the current tag says the union holds, then zeroes the union. The tag
// itself is left as it was, so a setter must write the new m_Type straight after. A FourCC's data
// pointer is not owned and is merely forgotten.
void CMaterialVar::ReleaseValue() {
    switch (m_Type) {
        case MATERIAL_VAR_TYPE_STRING:
            delete[] m_String;
            break;
        case MATERIAL_VAR_TYPE_TEXTURE:
            if (IsRealTexture(m_Texture)) {
                m_Texture->ReleaseRef();
            }
            break;
        case MATERIAL_VAR_TYPE_MATRIX:
            delete m_Matrix;
            break;
        case MATERIAL_VAR_TYPE_MATERIAL:
            if (m_Material) {
                m_Material->ReleaseRef();
            }
            break;
        default:
            break;
    }
    // Clearing the pointers as well makes a second release harmless: delete of nullptr does
    // nothing, and the reference-counted cases test for null.
    std::memset(m_Vec, 0, sizeof(m_Vec));
}

const char* CMaterialVar::OwnerName() const {
    return m_Owner ? m_Owner->GetName() : "NULL material";
}

const char* CMaterialVar::GetName() {
    // A variable created with a null name carries the invalid symbol, which must not be looked up
    // in the table.
    if (m_Name == CUtlSymbol::kInvalid) {
        DropMessage("m_pName is NULL for CMaterialVar\n");
        return "";
    }
    return MaterialVarNameTable().String(m_Name);
}

void CMaterialVar::SetFloatValue(float value) {
    // An equal value returns before the flush, so setting the same number repeatedly does not
    // break up batched primitives. NaN never equals itself and so takes the full path each time.
    if (m_Type == MATERIAL_VAR_TYPE_FLOAT && m_Float == value) {
        return;
    }
    FlushIfBound(m_Owner);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_FLOAT;
    m_Float = value;
}

// Vectors convert by their first component and strings by their leading number: "0.5 abc" gives
// 0.5 and text without a number gives 0.
float CMaterialVar::GetFloatValue() {
    switch (m_Type) {
        case MATERIAL_VAR_TYPE_FLOAT:
            return m_Float;
        case MATERIAL_VAR_TYPE_VECTOR:
            return m_Vec[0];
        case MATERIAL_VAR_TYPE_STRING:
            return static_cast<float>(std::atof(m_String));
        case MATERIAL_VAR_TYPE_INT:
            return static_cast<float>(m_Int);
        case MATERIAL_VAR_TYPE_FOURCC:
            DropMessage("CMaterialVar::GetFloatValue: Unknown material var type\n");
            return 0.0f;
        default:
            return 0.0f;
    }
}

void CMaterialVar::SetIntValue(int value) {
    if (m_Type == MATERIAL_VAR_TYPE_INT && m_Int == value) {
        return;
    }
    FlushIfBound(m_Owner);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_INT;
    m_Int = value;
}

// Floats are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Strings stop at the first
// character that is not part of an integer: "12.7" gives 12.
int CMaterialVar::GetIntValue() {
    switch (m_Type) {
        case MATERIAL_VAR_TYPE_FLOAT:
            return static_cast<int>(m_Float);
        case MATERIAL_VAR_TYPE_VECTOR:
            return static_cast<int>(m_Vec[0]);
        case MATERIAL_VAR_TYPE_STRING:
            return std::atoi(m_String);
        case MATERIAL_VAR_TYPE_INT:
            return m_Int;
        case MATERIAL_VAR_TYPE_FOURCC:
            DropMessage("CMaterialVar::GetIntValue: Unknown material var type\n");
            return 0;
        default:
            return 0;
    }
}

// Null is stored as an empty string, so m_String is never null under the string tag and the
// getters can parse it untested. There is no equality test: each call flushes if the owner is
// bound.
void CMaterialVar::SetStringValue(const char* value) {
    FlushIfBound(m_Owner);
    // Copy before releasing: value may be this variable's own text.
    const char* text = value ? value : "";
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_STRING;
    m_String = copy;
}

// A float 0.5 reads as "0.500000" and the vector (1, 0.5) as "[ 1.000000 0.500000 ]". The buffer
// is emptied first, so a null texture or material, or the local cube map, reads as empty text.
const char* CMaterialVar::GetStringValue() {
    std::string& out = TextBuffer();
    out.clear();
    switch (m_Type) {
        case MATERIAL_VAR_TYPE_FLOAT:
            AppendFormat(out, "%f", m_Float);
            break;
        case MATERIAL_VAR_TYPE_STRING:
            out = m_String;
            break;
        case MATERIAL_VAR_TYPE_VECTOR:
            out = "[ ";
            for (int i = 0; i < m_Count; ++i) {
                AppendFormat(out, "%f ", m_Vec[i]);
            }
            out += "]";
            break;
        case MATERIAL_VAR_TYPE_TEXTURE:
            if (IsRealTexture(m_Texture)) {
                out = m_Texture->GetName();
            }
            break;
        case MATERIAL_VAR_TYPE_INT: {
            // The longest int, -2147483648, needs 11 characters and a terminator, so 16 bytes are
            // enough.
            char piece[16];
            std::snprintf(piece, sizeof(piece), "%d", m_Int);
            out = piece;
            break;
        }
        case MATERIAL_VAR_TYPE_UNDEFINED:
            out = "<UNDEFINED>";
            break;
        case MATERIAL_VAR_TYPE_MATRIX:
            out = "[ ";
            // The columns form the outer loop, so the text runs down each column in turn: m[1][0]
            // is the second number and m[0][3] the thirteenth.
            for (int column = 0; column < 4; ++column) {
                for (int row = 0; row < 4; ++row) {
                    AppendFormat(out, "%.3f ", m_Matrix->m[row][column]);
                }
            }
            out += "]";
            break;
        case MATERIAL_VAR_TYPE_MATERIAL:
            if (m_Material) {
                out = m_Material->GetName();
            }
            break;
        default:
            DropMessage("CMaterialVar::GetStringValue: Unknown material var type\n");
            break;
    }
    return out.c_str();
}

void CMaterialVar::SetFourCCValue(FourCC code, void* data) {
    // Both the code and the pointer must match; what data points to is not compared, so changing
    // it in place causes no flush here.
    if (m_Type == MATERIAL_VAR_TYPE_FOURCC && m_FourCC.code == code && m_FourCC.data == data) {
        return;
    }
    FlushIfBound(m_Owner);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_FOURCC;
    m_FourCC.code = code;
    m_FourCC.data = data;
}

// For another type the caller gets the code 'UNKN', packed with the first letter in the lowest
// byte (0x4E4B4E55), and a null data pointer, so both outputs are written on either path.
void CMaterialVar::GetFourCCValue(FourCC* code, void** data) {
    if (m_Type == MATERIAL_VAR_TYPE_FOURCC) {
        *code = m_FourCC.code;
        *data = m_FourCC.data;
        return;
    }
    *code = static_cast<FourCC>('U') | static_cast<FourCC>('N') << 8 | static_cast<FourCC>('K') << 16 |
            static_cast<FourCC>('N') << 24;
    *data = nullptr;
    DropMessage("CMaterialVar::GetFourCCValue: variable \"%s\" is not a FourCC value\n", GetName());
}

void CMaterialVar::SetVecValue4(float x, float y, float z, float w) {
    const float values[4] = {x, y, z, w};
    SetVecValue(values, 4);
}

void CMaterialVar::SetVecValue3(float x, float y, float z) {
    const float values[3] = {x, y, z};
    SetVecValue(values, 3);
}

void CMaterialVar::SetVecValue2(float x, float y) {
    const float values[2] = {x, y};
    SetVecValue(values, 2);
}

void CMaterialVar::SetVecValue(const float* values, int count) {
    FlushIfBound(m_Owner);
    // The value holds four floats: larger counts are clamped.
    count = std::clamp(count, 0, 4);
    // values may point into this variable's own m_Vec, as GetVecValuePtr hands it out, and
    // ReleaseValue zeroes that. The local copy also pads: a count of 2 stores (x, y, 0, 0) with
    // VectorSize 2.
    float copy[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::copy(values, values + count, copy);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_VECTOR;
    m_Count = static_cast<uint8_t>(count);
    std::copy(copy, copy + 4, m_Vec);
}

// Does not convert: anything but a vector reads as four zeros, even a float. The pointer for a
// vector leads into the live value, so a later setter changes what it shows.
const float* CMaterialVar::GetVecValuePtr() {
    return m_Type == MATERIAL_VAR_TYPE_VECTOR ? m_Vec : g_ZeroVector;
}

// Scalars are spread over the components: an int 3 read with count 2 gives 3, 3. A vector may be
// read past its own size, since the rest is zero: (1, 2) read with count 3 gives 1, 2, 0.
void CMaterialVar::GetVecValueN(float* out, int count) {
    count = std::clamp(count, 0, 4);
    switch (m_Type) {
        case MATERIAL_VAR_TYPE_FLOAT:
            std::fill(out, out + count, m_Float);
            break;
        case MATERIAL_VAR_TYPE_INT:
            std::fill(out, out + count, static_cast<float>(m_Int));
            break;
        case MATERIAL_VAR_TYPE_VECTOR:
            std::copy(m_Vec, m_Vec + count, out);
            break;
        case MATERIAL_VAR_TYPE_UNDEFINED:
        case MATERIAL_VAR_TYPE_MATRIX:
            std::fill(out, out + count, 0.0f);
            break;
        default:
            DropMessage("CMaterialVar::GetVecValue: trying to get a vec value for %s which is of type %d\n", GetName(),
                        static_cast<int>(m_Type));
            break;
    }
}

ITexture* CMaterialVar::GetTextureValue() {
    // Precaching comes before the type test, so any change it makes to this variable is seen
    // below.
    if (m_Owner) {
        m_Owner->Precache();
    }
    if (m_Type == MATERIAL_VAR_TYPE_TEXTURE) {
        if (m_Texture) {
            // No reference is added for the caller, and the result may be the local cube map
            // marker, which must not be dereferenced.
            return m_Texture;
        }
        DropMessage("Invalid texture value in CMaterialVar::GetTextureValue\n");
    } else {
        DropMessage("Requesting texture value from var \"%s\" which is not a texture value (material: %s)\n", GetName(),
                    OwnerName());
    }
    return MatSysGlobals().errorTexture;
}

void CMaterialVar::SetTextureValue(ITexture* texture) {
    if (m_Type == MATERIAL_VAR_TYPE_TEXTURE && m_Texture == texture) {
        return;
    }
    FlushIfBound(m_Owner);
    // The new reference is taken before the old value is released, in case the old value was what
    // kept the new texture alive.
    if (IsRealTexture(texture)) {
        texture->AddRef();
    }
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_TEXTURE;
    m_Texture = texture;
}

IMaterial* CMaterialVar::GetMaterialValue() {
    if (m_Owner) {
        m_Owner->Precache();
    }
    if (m_Type == MATERIAL_VAR_TYPE_MATERIAL) {
        // A null material is a valid value here and is returned without a message, unlike a null
        // texture, which is replaced by the error texture.
        return m_Material;
    }
    DropMessage("Requesting material value from var \"%s\" which is not a material value (material: %s)\n", GetName(),
                OwnerName());
    return nullptr;
}

void CMaterialVar::SetMaterialValue(IMaterial* material) {
    if (m_Type == MATERIAL_VAR_TYPE_MATERIAL && m_Material == material) {
        return;
    }
    FlushIfBound(m_Owner);
    // As with textures, the new reference comes before the release of the old value.
    if (material) {
        material->AddRef();
    }
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_MATERIAL;
    m_Material = material;
}

void CMaterialVar::SetUndefined() {
    if (m_Type == MATERIAL_VAR_TYPE_UNDEFINED) {
        return;
    }
    FlushIfBound(m_Owner);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_UNDEFINED;
}

void CMaterialVar::SetMatrixValue(const VMatrix& m) {
    FlushIfBound(m_Owner);
    // m may be the reference GetMatrixValue returned for this same variable, so it is copied
    // before ReleaseValue deletes the stored matrix.
    VMatrix* copy = new VMatrix(m);
    ReleaseValue();
    m_Type = MATERIAL_VAR_TYPE_MATRIX;
    m_Matrix = copy;
}

const VMatrix& CMaterialVar::GetMatrixValue() {
    return m_Type == MATERIAL_VAR_TYPE_MATRIX ? *m_Matrix : IdentityMatrix();
}

// Reads other through its interface by its own type, so no conversion takes place, and stores
// through the setters, which do the flushing, copying and reference counting. A null source or a
// self-copy changes nothing.
void CMaterialVar::CopyFrom(IMaterialVariable* other) {
    if (!other || other == this) {
        return;
    }
    switch (other->GetType()) {
        case MATERIAL_VAR_TYPE_FLOAT:
            SetFloatValue(other->GetFloatValue());
            break;
        case MATERIAL_VAR_TYPE_STRING:
            // If other is a CMaterialVar, this text sits in the shared buffer; SetStringValue
            // makes its own copy, so later reads cannot alter it.
            SetStringValue(other->GetStringValue());
            break;
        case MATERIAL_VAR_TYPE_VECTOR:
            SetVecValue(other->GetVecValuePtr(), other->VectorSize());
            break;
        case MATERIAL_VAR_TYPE_TEXTURE:
            // This read precaches other's owner, and a CMaterialVar holding a null texture yields
            // the error texture, which is then what gets stored.
            SetTextureValue(other->GetTextureValue());
            break;
        case MATERIAL_VAR_TYPE_INT:
            SetIntValue(other->GetIntValue());
            break;
        case MATERIAL_VAR_TYPE_FOURCC: {
            FourCC code;
            void* data;
            other->GetFourCCValue(&code, &data);
            SetFourCCValue(code, data);
            break;
        }
        case MATERIAL_VAR_TYPE_UNDEFINED:
            SetUndefined();
            break;
        case MATERIAL_VAR_TYPE_MATRIX:
            SetMatrixValue(other->GetMatrixValue());
            break;
        case MATERIAL_VAR_TYPE_MATERIAL:
            SetMaterialValue(other->GetMaterialValue());
            break;
    }
}

// The new variable belongs to the caller. Like the other creators that go through a setter, this
// flushes queued primitives when owner is the bound material.
IMaterialVariable* CreateMaterialVarString(IMaterial* owner, const char* name, const char* text) {
    auto* var = new CMaterialVar(owner, name);
    var->SetStringValue(text);
    return var;
}

IMaterialVariable* CreateMaterialVarVector(IMaterial* owner, const char* name, const float* values, int count) {
    auto* var = new CMaterialVar(owner, name);
    var->SetVecValue(values, count);
    return var;
}

IMaterialVariable* CreateMaterialVarFloat(IMaterial* owner, const char* name, float value) {
    auto* var = new CMaterialVar(owner, name);
    var->SetFloatValue(value);
    return var;
}

IMaterialVariable* CreateMaterialVarInt(IMaterial* owner, const char* name, int value) {
    auto* var = new CMaterialVar(owner, name);
    var->SetIntValue(value);
    return var;
}

// The constructor already leaves the value undefined, so no setter runs and nothing is flushed.
IMaterialVariable* CreateMaterialVarUndefined(IMaterial* owner, const char* name) {
    return new CMaterialVar(owner, name);
}

IMaterialVariable* CreateMaterialVarMatrix(IMaterial* owner, const char* name, const VMatrix& m) {
    auto* var = new CMaterialVar(owner, name);
    var->SetMatrixValue(m);
    return var;
}
