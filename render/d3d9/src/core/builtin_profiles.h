// The built-in capability profiles, compiled in from render/d3d9/profiles/*.profile by the build.
#pragma once

namespace d3d9layer {

struct BuiltInProfileText {
    const char* name;  // the file name without ".profile"
    const char* text;
};

extern const BuiltInProfileText g_BuiltInProfileTexts[];
extern const unsigned g_BuiltInProfileCount;

}  // namespace d3d9layer
