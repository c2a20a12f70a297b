// IMaterialShader: a shader as the shader driver and materials see it: its name, fallback, parameter table, the three
// entry points (parameter initialisation, instance initialisation, drawing) and its flag word.
// The operations are virtual and keep this order. Rendering thread only.
#pragma once

class IMaterialVariable;
class IShaderDriver;
class IShaderAPI;
class IShadowState;

// The type of a shader parameter; the shader driver applies defaults by it.
enum ShaderParamType : int {
    SHADER_PARAM_TYPE_TEXTURE = 0,
    SHADER_PARAM_TYPE_INTEGER = 1,
    SHADER_PARAM_TYPE_COLOR = 2,
    SHADER_PARAM_TYPE_VEC2 = 3,
    SHADER_PARAM_TYPE_VEC3 = 4,
    SHADER_PARAM_TYPE_VEC4 = 5,
    SHADER_PARAM_TYPE_NO_DEFAULT = 6,
    SHADER_PARAM_TYPE_FLOAT = 7,
    SHADER_PARAM_TYPE_BOOL = 8,
    SHADER_PARAM_TYPE_FOURCC = 9,
    SHADER_PARAM_TYPE_MATRIX = 10,
    SHADER_PARAM_TYPE_MATERIAL = 11,
};

class IMaterialShader {
public:
    virtual const char* GetName() = 0;
    // The shader to use instead on this hardware; nullptr when this one draws.
    virtual const char* GetFallbackShader(IMaterialVariable** params) = 0;
    virtual int GetNumParams() = 0;
    virtual void InitShaderParams(IMaterialVariable** params, const char* materialName) = 0;
    virtual void InitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) = 0;
    // Snapshot phase: shadow given, dynamic null; draw phase: the reverse. modulation: bit 0 colour, bit 1 alpha.
    virtual void DrawElements(IMaterialVariable** params, int modulation, IShadowState* shadow,
                              IShaderAPI* dynamic) = 0;
    // Parameter queries by index (0 to GetNumParams() - 1); nullptr or 0 out of range.
    virtual const char* GetParamName(int index) = 0;
    virtual const char* GetParamHelp(int index) = 0;
    virtual ShaderParamType GetParamType(int index) = 0;
    virtual const char* GetParamDefault(int index) = 0;
    virtual int GetFlags() = 0;
    virtual int ComputeModulationFlags(IMaterialVariable** params) = 0;
    virtual bool QueryParams(IMaterialVariable** params) = 0;
    virtual void SetDictionary(int dictionary) = 0;
    virtual int GetDictionary() = 0;

protected:
    ~IMaterialShader() = default;
};
