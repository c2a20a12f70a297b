// Helpers shared by the XML tree, parser, writer and document.
#pragma once

#include <cstdint>

#include "engine/xmltree.h"

namespace xml {

inline char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

inline bool IsBlank(char16_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}

// A new element record (SmallBlockAlloc) with the name taken over (freed when the record cannot be made), or nullptr.
TovXMLElement* NewElement(char16_t* name, TovXMLElement* parent, bool declaration);

// True when the first length characters of text equal prefix, ASCII case ignored (text may be shorter: then false).
bool PrefixEqualNoCase(const char16_t* text, const char16_t* prefix, int length);

// The clear-tag pair whose opening tag starts at text (ASCII case ignored), or nullptr.
inline const TovXMLClearTag* MatchClearOpen(const char16_t* text) {
    // Every opening tag is '<' followed by '!', 'P' or 'S': most tags are told apart by their second character.
    const char16_t second = FoldAscii(text[0] == u'<' ? text[1] : 0);
    if (second != u'!' && second != u'p' && second != u's') return nullptr;
    int count = 0;
    const TovXMLClearTag* tags = XMLClearTags(&count);
    for (int i = 0; i < count; ++i) {
        const char16_t* tag = tags[i].m_pOpenTag;
        int k = 0;
        while (tag[k] && FoldAscii(text[k]) == FoldAscii(tag[k])) ++k;
        if (!tag[k]) return &tags[i];
    }
    return nullptr;
}

}  // namespace xml
