// CMaterialVar: the one implementation of IMaterialVariable, a named value of one of nine types that converts on read.
// Texture and material values hold a reference; strings and matrices are owned copies. Every setter flushes the
// buffered primitives first when the owning material is the one bound, so queued geometry keeps the old value.
// Rendering thread only.
#pragma once

#include "materialsystem/imaterialvar.h"
#include "mathlib/vmatrix.h"

class CUtlSymbolTable;

// The value -1 of a texture variable: the current local cube map, which holds no reference.
inline ITexture* const kLocalCubeMapTexture = reinterpret_cast<ITexture*>(static_cast<intptr_t>(-1));

// The process-wide table of variable names (case-sensitive; names are lower-cased before they go in).
CUtlSymbolTable& MaterialVarNameTable();
// The symbol of a name after lower-casing it, added when new; 0xFFFF for nullptr.
unsigned short MaterialVarSymbol(const char* name);
// The symbol of a name after lower-casing it when the table has it, else 0xFFFF; never adds.
unsigned short FindMaterialVarSymbol(const char* name);

class CMaterialVar final : public IMaterialVariable {
public:
    CMaterialVar(IMaterial* owner, const char* name);
    ~CMaterialVar() override;
    CMaterialVar(const CMaterialVar&) = delete;
    CMaterialVar& operator=(const CMaterialVar&) = delete;

    const char* GetName() override;
    unsigned short GetNameAsSymbol() override { return m_Name; }
    void SetFloatValue(float value) override;
    float GetFloatValue() override;
    void SetIntValue(int value) override;
    int GetIntValue() override;
    void SetStringValue(const char* value) override;
    const char* GetStringValue() override;
    void SetFourCCValue(FourCC code, void* data) override;
    void GetFourCCValue(FourCC* code, void** data) override;
    void SetVecValue4(float x, float y, float z, float w) override;
    void SetVecValue3(float x, float y, float z) override;
    void SetVecValue2(float x, float y) override;
    void SetVecValue(const float* values, int count) override;
    const float* GetVecValuePtr() override;
    void GetVecValueN(float* out, int count) override;
    int VectorSize() override { return m_Count; }
    ITexture* GetTextureValue() override;
    void SetTextureValue(ITexture* texture) override;
    ITexture* GetTextureValue2() override { return GetTextureValue(); }
    IMaterial* GetMaterialValue() override;
    void SetMaterialValue(IMaterial* material) override;
    MaterialVarType GetType() override { return m_Type; }
    bool IsDefined() override { return m_Type != MATERIAL_VAR_TYPE_UNDEFINED; }
    void SetUndefined() override;
    void SetMatrixValue(const VMatrix& m) override;
    const VMatrix& GetMatrixValue() override;
    void CopyFrom(IMaterialVariable* other) override;

    IMaterial* GetOwner() const { return m_Owner; }

private:
    void ReleaseValue();
    const char* OwnerName() const;

    IMaterial* m_Owner;
    unsigned short m_Name;
    uint8_t m_Count = 0;
    MaterialVarType m_Type = MATERIAL_VAR_TYPE_UNDEFINED;
    union {
        float m_Float;
        int m_Int;
        char* m_String;
        ITexture* m_Texture;
        IMaterial* m_Material;
        VMatrix* m_Matrix;
        struct {
            FourCC code;
            void* data;
        } m_FourCC;
        float m_Vec[4];
    };
};

IMaterialVariable* CreateMaterialVarString(IMaterial* owner, const char* name, const char* text);
IMaterialVariable* CreateMaterialVarVector(IMaterial* owner, const char* name, const float* values, int count);
IMaterialVariable* CreateMaterialVarFloat(IMaterial* owner, const char* name, float value);
IMaterialVariable* CreateMaterialVarInt(IMaterial* owner, const char* name, int value);
IMaterialVariable* CreateMaterialVarUndefined(IMaterial* owner, const char* name);
IMaterialVariable* CreateMaterialVarMatrix(IMaterial* owner, const char* name, const VMatrix& m);
