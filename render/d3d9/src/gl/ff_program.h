// The fixed-function pipeline as generated GLSL: a key of the device state that changes the program, the program's
// source for a key, and the cache of compiled programs (after warm-up no draw compiles).
#pragma once

#include <epoxy/gl.h>

#include <string>
#include <unordered_map>

#include "core/device.h"
#include "gl/attributes.h"

namespace d3d9layer {

// What the program of one draw depends on, as bytes.
std::string FixedFunctionKey(const CDeviceState& state, const CDevice& device);
// The vertex and fragment sources for a key's state.
void FixedFunctionSource(const CDeviceState& state, const CDevice& device, std::string& vertex, std::string& fragment);

class CProgramCache {
public:
    ~CProgramCache();
    // The linked program for the state; 0 with a message in *log when compiling fails.
    GLuint Get(const CDeviceState& state, const CDevice& device, std::string* log);
    size_t Compiles() const { return m_Compiles; }
    size_t Size() const { return m_Programs.size(); }

private:
    std::unordered_map<std::string, GLuint> m_Programs;
    size_t m_Compiles = 0;
};

// Compiles and links a vertex and fragment source; 0 and the log on failure.
GLuint LinkProgram(const std::string& vertex, const std::string& fragment, std::string* log);

}  // namespace d3d9layer
