// What every libFuzzer target of the kit shares: a scratch folder of its own, and stopping on a round's fault.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <string>

// A new folder "/tmp/<prefix>XXXXXX"; aborts when none can be made.
inline std::string MakeFuzzFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
}

// A round's fault (a non-empty text) is printed and ends the run as a crash, so libFuzzer keeps the input.
inline void AbortOnFault(const std::string& fault) {
    if (fault.empty()) return;
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
}
