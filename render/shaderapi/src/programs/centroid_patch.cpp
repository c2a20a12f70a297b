/*
 * Steps through the token stream by each instruction's encoded length and sets the centroid bit in
 * place on the selected texture register declarations.
 */
#include "programs/centroid_patch.h"

#include <cstddef>

namespace {

constexpr uint32_t PS_2_0_VERSION = 0xFFFF0200u;
constexpr uint32_t END_TOKEN = 0x0000FFFFu;
constexpr uint32_t COMMENT_OPCODE = 0xFFFEu;
constexpr uint32_t DCL_OPCODE = 31;
constexpr uint32_t TEXTURE_REGISTER = 3;
constexpr uint32_t CENTROID_BIT = 0x200000u;

// The type is split in the token: bits 28-30 give its low three bits, bits 11-12 its upper two.
uint32_t RegisterType(uint32_t token) {
    return ((token >> 28) & 0x7) | ((token >> 8) & 0x18);
}

}  // namespace

bool PatchCentroidSampling(std::vector<uint32_t>& tokens, uint32_t mask) {
    if (tokens.empty() || tokens[0] != PS_2_0_VERSION) {
        return true;
    }
    size_t i = 1;
    while (i < tokens.size()) {
        const uint32_t token = tokens[i];
        if (token == END_TOKEN) {
            return true;
        }
        const uint32_t opcode = token & 0xFFFF;
        size_t length;
        if (opcode == COMMENT_OPCODE) {
            length = token >> 16;
        } else {
            length = (token >> 24) & 0xF;
            if (opcode == DCL_OPCODE && length >= 2 && i + 2 < tokens.size()) {
                const uint32_t usage = tokens[i + 1];
                uint32_t& destination = tokens[i + 2];
                const uint32_t reg = destination & 0x7FF;
                // A nonzero field in bits 27-30 marks a sampler declaration, which is left alone;
                // reg < 32 keeps the shift of mask defined.
                if (((usage >> 27) & 0xF) == 0 && RegisterType(destination) == TEXTURE_REGISTER && reg < 32 &&
                    ((mask >> reg) & 1)) {
                    destination |= CENTROID_BIT;
                }
            }
        }
        // With 10 tokens and i = 7, a length of 2 is the most that fits.
        if (length >= tokens.size() - i) {
            return false;
        }
        i += 1 + length;
    }
    return false;
}
