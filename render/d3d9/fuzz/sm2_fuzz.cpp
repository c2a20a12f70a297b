// Fuzz target: shader model 2.0 token streams through the translator, and the same bytes as program text through
// the assembler (whose output then goes through the translator too).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sm2/sm2_assembler.h"
#include "sm2/sm2_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> tokens(size / 4);
    if (!tokens.empty()) {
        std::memcpy(tokens.data(), data, tokens.size() * 4);
        d3d9layer::sm2::CTranslation t;
        d3d9layer::sm2::Translate(tokens.data(), tokens.size(), t, nullptr);
    }
    std::vector<uint32_t> assembled;
    if (d3d9layer::sm2::Assemble(std::string(reinterpret_cast<const char*>(data), size), assembled, nullptr)) {
        d3d9layer::sm2::CTranslation t;
        d3d9layer::sm2::Translate(assembled.data(), assembled.size(), t, nullptr);
    }
    return 0;
}
