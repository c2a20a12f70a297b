// Test helpers: UTF-16 literals from UTF-8 and a compact, readable dump of an XML tree.
//
// Dump form: an element is its name ("#" for none, "?" after it for the declaration flag) and its entries in braces,
// separated by blanks: @name or @name=value for attributes, "text" for texts, !open|contents|close for clear
// sections. <a x='1' y>t</a> parses into #{a{@x='1' @y "t"}}.
#pragma once

#include <string>

#include "engine/smallblock.h"
#include "engine/xmltree.h"
#include "platform/codepage.h"

inline std::u16string U16(const std::string& utf8) {
    return plat::Utf8ToWide(utf8);
}

inline std::string U8(const char16_t* text) {
    return text ? plat::WideToUtf8(text) : std::string("(null)");
}

// asWritten leaves out what the writer does not write: the declaration flag, and an attribute value that is empty.
inline std::string Dump(const TovXMLElement* e, bool asWritten = false) {
    std::string out = e->m_pName ? U8(e->m_pName) : "#";
    if (e->m_bDeclaration && !asWritten) out += "?";
    out += "{";
    bool first = true;
    for (int i = 0; i < e->m_nEntries; ++i) {
        const TovXMLEntry& entry = e->m_pEntries[i];
        if (entry.m_Kind == XML_ENTRY_REMOVED) continue;
        if (!first) out += " ";
        first = false;
        switch (entry.m_Kind) {
            case XML_ENTRY_ATTRIBUTE: {
                const auto* a = static_cast<const TovXMLAttribute*>(entry.m_pRecord);
                out += "@" + U8(a->m_pName);
                if (a->m_pValue && (a->m_pValue[0] || !asWritten)) out += "=" + U8(a->m_pValue);
                break;
            }
            case XML_ENTRY_ELEMENT:
                out += Dump(static_cast<const TovXMLElement*>(entry.m_pRecord), asWritten);
                break;
            case XML_ENTRY_TEXT:
                out += "\"" + U8(static_cast<const TovXMLText*>(entry.m_pRecord)->m_pText) + "\"";
                break;
            case XML_ENTRY_CLEAR: {
                const auto* c = static_cast<const TovXMLClear*>(entry.m_pRecord);
                out += "!" + U8(c->m_pOpenTag) + "|" + U8(c->m_pContents) + "|" + U8(c->m_pCloseTag);
                break;
            }
            default:
                out += "?kind";
        }
    }
    return out + "}";
}

// Parses text; the dump of the tree, or "error <code> at <line>:<column>".
inline std::string ParseDump(const std::string& utf8) {
    const std::u16string text = U16(utf8);
    TovXMLResults results{-1, -1, -1};
    TovXMLElement* root = XMLParseText(text.c_str(), &results);
    if (!root) {
        return "error " + std::to_string(results.m_nError) + " at " + std::to_string(results.m_nLine) + ":" +
               std::to_string(results.m_nColumn);
    }
    std::string dump = results.m_nError == 0 ? Dump(root) : "error code set on success";
    XMLDeleteElement(root);
    return dump;
}

// The text XMLCreateString writes for the tree parsed from utf8 (UTF-8), or "error".
inline std::string Rewrite(const std::string& utf8, bool formatted) {
    const std::u16string text = U16(utf8);
    TovXMLElement* root = XMLParseText(text.c_str(), nullptr);
    if (!root) return "error";
    int length = -1;
    char16_t* out = XMLCreateString(root, formatted, &length);
    std::string result = U8(out);
    if (int(std::char_traits<char16_t>::length(out)) != length) result = "length mismatch";
    SmallBlockFree(out);
    XMLDeleteElement(root);
    return result;
}
