// The six shader-model-2 programs of the screen-space effects, registered with the shader library at start-up. Their
// token streams are the ones the D3D9-shaped layer assembles into the library when it is built.
#include <cstdio>
#include <cstdlib>

#include "d3d9layer/sm2_programs.h"
#include "shaderlib.h"

namespace {

struct BuiltInProgramRegistration {
    ShaderProgramCombo combo;
    ShaderProgramRecord record;

    BuiltInProgramRegistration(int list, const char* name) {
        const d3d9layer::BuiltInProgram* program = d3d9layer::FindBuiltInProgram(name);
        if (!program) {
            // The build assembles every one of them; a missing one is a broken build.
            std::fprintf(stderr, "built-in shader program %s is missing\n", name);
            std::abort();
        }
        combo = {program->tokens, static_cast<int32_t>(program->bytes)};
        record = {1, 1, &combo, kBuiltInProgramFlags, 0, name};
        GetShaderLibrary()->AddShaderProgram(list, &record);
    }
};

// In registration order: vertex programs go to list 0, pixel programs to list 1.
BuiltInProgramRegistration g_ScreenSpaceEffectVs(0, "screenspaceeffect_vs20");
BuiltInProgramRegistration g_BlurFilterPs(1, "BlurFilter_ps20");
BuiltInProgramRegistration g_BlurFilterVs(0, "BlurFilter_vs20");
BuiltInProgramRegistration g_DownsamplePs(1, "Downsample_ps20");
BuiltInProgramRegistration g_DownsampleVs(0, "Downsample_vs20");
BuiltInProgramRegistration g_BloomPs(1, "Bloom_ps20");

}  // namespace
