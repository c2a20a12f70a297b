// IShaderProgramManager: vertex declarations and the shader program dictionaries of the shader API. The shadow state
// asks it for program handles when a pass is recorded; the state transition table binds a snapshot's programs at draw
// time; the shader API forwards its dictionary operations to it.
//
// Handles are (dictionary id << 16) | instance index; -1 means no shader. The operations keep this order. Not
// thread-safe: the renderer's one thread only.
#pragma once

#include <cstdint>

#include "d3d9layer/d3d9.h"

class IShaderProgramSource;

class IShaderProgramManager {
public:
    // Both release every dictionary's device objects and forget the instances (made again on the next request).
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    // In the active dictionary: -1 for a null name, no active dictionary, an unknown name or a creation failure.
    virtual int CreateVertexShader(const char* name, int staticIndex) = 0;
    virtual int CreatePixelShader(const char* name, int staticIndex) = 0;
    // The dynamic combo indices (a negative vertex index asks for the computed combo).
    virtual void SetVertexShaderIndex(int index) = 0;
    virtual void SetPixelShaderIndex(int index) = 0;
    // Binds the handle's combo (static index + dynamic index); -1 binds none.
    virtual void SetVertexShader(int handle, int staticIndex) = 0;
    virtual void SetPixelShader(int handle, int staticIndex) = 0;
    // Forgets both bound programs and binds none.
    virtual void ResetShaderState() = 0;
    virtual IDirect3DVertexShader9* GetCurrentVertexShader() = 0;
    virtual IDirect3DPixelShader9* GetCurrentPixelShader() = 0;
    virtual uint16_t CreateShaderDictionary() = 0;
    virtual void DestroyShaderDictionary(uint16_t id) = 0;
    // Adds the source's records to the dictionary's table of their type; returns false.
    virtual bool LoadShaderDictionary(uint16_t id, IShaderProgramSource* source) = 0;
    // A negative id selects none.
    virtual void SetActiveShaderDictionary(int id) = 0;

protected:
    ~IShaderProgramManager() = default;
};
