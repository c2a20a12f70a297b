// libFuzzer target for the command line: build with clang and -DORIBANE_FUZZ=ON. It runs in a scratch folder that
// holds two parameter files, "p" and "q q", for the input's '@' names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commandline_fuzz_shared.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        if (chdir(MakeFuzzFolder("commandlinefuzz").c_str()) != 0) abort();
        for (const char* name : {"p", "q q"}) {
            FILE* f = std::fopen(name, "wb");
            if (!f) abort();
            std::fputs("-a \"b c\"\r\n-d 2 +e", f);
            std::fclose(f);
        }
        return true;
    }();
    (void)ready;
    AbortOnFault(clfuzz::FuzzCommandLineOnce(data, size));
    return 0;
}
