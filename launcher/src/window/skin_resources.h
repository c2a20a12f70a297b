// The launcher's embedded pictures: Windows BMP files named by their resource id ("150") or resource name
// ("STARTGAMEU"), as the program carries them. The data is made at build time (art/make_skin.py).
#pragma once

#include <cstddef>

struct SkinResource {
    const char* name;
    const unsigned char* data;
    size_t size;
};

extern const SkinResource kSkinResources[];
extern const size_t kSkinResourceCount;
