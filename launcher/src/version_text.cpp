// Version numbers from version texts.
#include "launcher/version_text.h"

#include <charconv>
#include <string>

#include "engine/strtools.h"

// Joins the three dot-separated fields into one decimal number, so "1.0.12" gives 1012. The result
// 0 stands for an unusable text, and BuildUpdateChain then builds no chain.
int64_t VersionNumber(const char* text) {
    if (!text || CountFields(text, '.') != 3) return 0;
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        char field[10];  // 9 characters and the terminator
        if (!GetField(text, field, sizeof field, i, '.')) return 0;
        joined += field;
    }
    int64_t number = 0;
    std::from_chars_result result = std::from_chars(joined.data(), joined.data() + joined.size(), number);
    if (result.ec != std::errc()) return 0;
    return number;
}
