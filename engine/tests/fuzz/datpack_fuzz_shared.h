// One round of the pack-directory fuzzing, shared by the libFuzzer target and the bounded random test: the bytes are
// written as "<folder>/models.dat", mounted, a few names are read through the file system, and the pack is removed.
// A served entry larger than the file aborts (an out-of-bounds read shows under the sanitizers).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/filesystem.h"

inline bool FuzzPackOnce(const std::string& folder, const void* data, size_t size) {
    FILE* f = fopen((folder + "/models.dat").c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    CBaseFileSystem& fs = FileSystem();
    if (!fs.AddSearchPath((folder + "/models").c_str(), "FUZZ", PATH_ADD_TO_TAIL)) return false;
    for (const char* name : {"a.tex", "sub/b.txt", "after.txt", "numbers.txt", "deflated.txt", "x"}) {
        FileHandle_t file = fs.Open(name, "rb", "FUZZ");
        if (!file) continue;
        char buffer[4096];
        size_t total = 0;
        int got;
        while ((got = fs.Read(buffer, sizeof(buffer), file)) > 0) total += size_t(got);
        fs.Seek(file, -3, FILESYSTEM_SEEK_TAIL);
        fs.Read(buffer, sizeof(buffer), file);
        fs.Close(file);
        if (total > size) abort();
    }
    fs.RemoveSearchPath(nullptr, "FUZZ");
    return true;
}
