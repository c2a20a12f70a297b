// IMaterialVariable: one named, typed value of a material (a shader parameter such as "$basetexture" or an extra key of
// the material file). Materials own their variables; a failed look-up gives the shared "$dummyVar" integer variable.
// The operations are virtual and keep this order. Not thread-safe (rendering thread only).
#pragma once

#include <cstdint>

class IMaterial;
class ITexture;
class VMatrix;

enum MaterialVarType : uint8_t {
    MATERIAL_VAR_TYPE_FLOAT = 0,
    MATERIAL_VAR_TYPE_STRING = 1,
    MATERIAL_VAR_TYPE_VECTOR = 2,
    MATERIAL_VAR_TYPE_TEXTURE = 3,
    MATERIAL_VAR_TYPE_INT = 4,
    MATERIAL_VAR_TYPE_FOURCC = 5,
    MATERIAL_VAR_TYPE_UNDEFINED = 6,
    MATERIAL_VAR_TYPE_MATRIX = 7,
    MATERIAL_VAR_TYPE_MATERIAL = 8,
};

typedef uint32_t FourCC;

class IMaterialVariable {
public:
    virtual const char* GetName() = 0;
    virtual unsigned short GetNameAsSymbol() = 0;
    virtual void SetFloatValue(float value) = 0;
    virtual float GetFloatValue() = 0;
    virtual void SetIntValue(int value) = 0;
    virtual int GetIntValue() = 0;
    virtual void SetStringValue(const char* value) = 0;
    // The value as text in one shared buffer that the next call overwrites.
    virtual const char* GetStringValue() = 0;
    virtual void SetFourCCValue(FourCC code, void* data) = 0;
    virtual void GetFourCCValue(FourCC* code, void** data) = 0;
    virtual void SetVecValue4(float x, float y, float z, float w) = 0;
    virtual void SetVecValue3(float x, float y, float z) = 0;
    virtual void SetVecValue2(float x, float y) = 0;
    virtual void SetVecValue(const float* values, int count) = 0;
    virtual const float* GetVecValuePtr() = 0;
    virtual void GetVecValueN(float* out, int count) = 0;
    virtual int VectorSize() = 0;
    virtual ITexture* GetTextureValue() = 0;
    virtual void SetTextureValue(ITexture* texture) = 0;
    virtual ITexture* GetTextureValue2() = 0;
    virtual IMaterial* GetMaterialValue() = 0;
    virtual void SetMaterialValue(IMaterial* material) = 0;
    virtual MaterialVarType GetType() = 0;
    virtual bool IsDefined() = 0;
    virtual void SetUndefined() = 0;
    virtual void SetMatrixValue(const VMatrix& m) = 0;
    virtual const VMatrix& GetMatrixValue() = 0;
    virtual void CopyFrom(IMaterialVariable* other) = 0;
    virtual ~IMaterialVariable() = default;
};
