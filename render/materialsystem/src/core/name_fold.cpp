#include "name_fold.h"

std::string LowerCaseName(const char* name, bool foldSlashes) {
    std::string out(name ? name : "");
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
            ++i;  // a lead byte: its trail byte is part of the character
        } else if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        } else if (c == '\\' && foldSlashes) {
            out[i] = '/';
        }
    }
    return out;
}
