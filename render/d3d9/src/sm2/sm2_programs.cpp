// Look-up of the built-in programs.
#include "d3d9layer/sm2_programs.h"

#include <strings.h>

namespace d3d9layer {

// Looks a built-in program up by name, ignoring case, or hands out the whole table with its size;
// a null or unknown name gives nullptr.
const BuiltInProgram* FindBuiltInProgram(const char* name) {
    for (size_t i = 0; name && i < g_BuiltInProgramCount; ++i) {
        if (strcasecmp(g_BuiltInPrograms[i].name, name) == 0) {
            return &g_BuiltInPrograms[i];
        }
    }
    return nullptr;
}

const BuiltInProgram* BuiltInPrograms(size_t* count) {
    if (count) {
        *count = g_BuiltInProgramCount;
    }
    return g_BuiltInPrograms;
}

}  // namespace d3d9layer
