// One round of the XML parser's fuzzing, shared by the libFuzzer target and the bounded random test: the bytes are
// UTF-16 code units (little-endian pairs, up to the first NUL), parsed; a tree is written plain and formatted, and
// unless a text or element name of the tree holds a quote, each text reads back as the same tree (but for the
// declaration flag and empty attribute values, which are not written) and is written the same again. Returns what went wrong, or an empty text.
#pragma once

#include <cstdint>
#include <string>

#include "engine/smallblock.h"
#include "engine/xmltree.h"
#include "xml/xml_dump.h"

namespace xmlfuzz {

// The text of a tree, or none.
inline bool Write(const TovXMLElement* root, bool formatted, std::u16string& out) {
    int length = -1;
    char16_t* text = XMLCreateString(root, formatted, &length);
    if (!text) return false;
    out = text;
    SmallBlockFree(text);
    return int(out.size()) == length;
}

// True when a text or an element name of the tree holds a quote: in content a quote pairs with the next one anywhere
// after it, so what pairs can change once the parser's dropped characters (blanks, the rest of an end tag's name) are
// gone or the end tags the writer adds repeat a name.
inline bool TextHoldsQuote(const TovXMLElement* e) {
    if (e->m_pName && std::u16string(e->m_pName).find_first_of(u"'\"") != std::u16string::npos) return true;
    for (int i = 0; i < e->m_nEntries; ++i) {
        const TovXMLEntry& entry = e->m_pEntries[i];
        if (entry.m_Kind == XML_ENTRY_ELEMENT && TextHoldsQuote(static_cast<const TovXMLElement*>(entry.m_pRecord)))
            return true;
        if (entry.m_Kind != XML_ENTRY_TEXT) continue;
        const std::u16string text = static_cast<const TovXMLText*>(entry.m_pRecord)->m_pText;
        if (text.find_first_of(u"'\"") != std::u16string::npos) return true;
    }
    return false;
}

inline std::string FuzzXmlTextOnce(const std::u16string& text) {
    TovXMLElement* root = XMLParseText(text.c_str(), nullptr);
    if (!root) return {};
    const std::string tree = Dump(root, true);
    std::string fault;
    for (bool formatted : {false, true}) {
        std::u16string written;
        if (!Write(root, formatted, written)) {
            fault = "the writer's text or length is wrong";
            break;
        }
        TovXMLElement* back = XMLParseText(written.c_str(), nullptr);
        if (!back && TextHoldsQuote(root)) continue;
        if (!back) {
            fault = "written text does not parse: " + U8(written.c_str());
            break;
        }
        const std::string again = Dump(back, true);
        std::u16string rewritten;
        const bool wrote = Write(back, formatted, rewritten);
        XMLDeleteElement(back);
        if (TextHoldsQuote(root)) continue;
        if (again != tree) {
            fault = "written text reads back as another tree:\n" + tree + "\n" + again + "\n" + U8(written.c_str());
            break;
        }
        if (!wrote || rewritten != written) {
            fault = "written differently the second time: " + U8(written.c_str());
            break;
        }
    }
    XMLDeleteElement(root);
    return fault;
}

inline std::string FuzzXmlOnce(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = char16_t(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        text += c;
    }
    return FuzzXmlTextOnce(text);
}

}  // namespace xmlfuzz
