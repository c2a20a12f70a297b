// The state transition table.
// These operations answer as stubs (nothing done, a zero or empty answer) until their part of the shader API is built
// here.
#include "device/shaderapi_dx8.h"

StateSnapshot_t CShaderAPIDX8::TakeSnapshot() {
    return 0;
}
