// What every libFuzzer target of the kit shares: a scratch folder of its own, and stopping on a round's fault.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A new folder "/tmp/<prefix>XXXXXX", removed with what it holds when the run ends; aborts when none can be made.
inline std::string MakeFuzzFolder(const char* prefix) {
    static std::vector<std::string> folders;
    static const bool registered = std::atexit([] {
        std::error_code ignored;
        for (const std::string& folder : folders) std::filesystem::remove_all(folder, ignored);
    }) == 0;
    (void)registered;
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    folders.push_back(pattern);
    return pattern;
}

// A round's fault (a non-empty text) is printed and ends the run as a crash, so libFuzzer keeps the input.
inline void AbortOnFault(const std::string& fault) {
    if (fault.empty()) return;
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
}
