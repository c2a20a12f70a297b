// The XML writer: a tree back into UTF-16 text, measured by a first pass and written by a second with the same rules.
// Nothing is escaped and the declaration flag is not written: "<?xml version='1.0'?>" comes back as an ordinary
// element "<xml version='1.0'>" that encloses what followed it.
#include <climits>
#include <cstring>
#include <string>

#include "engine/smallblock.h"
#include "engine/xmltree.h"
#include "xml_internal.h"

namespace {

// Counts the characters the writer would produce.
struct CMeasure {
    size_t m_nLength = 0;
    void Put(const char16_t* text) { m_nLength += std::char_traits<char16_t>::length(text); }
    void Put(char16_t) { ++m_nLength; }
    void Spaces(int n) { m_nLength += size_t(n); }
};

// Writes into a buffer that the measuring pass sized.
struct CEmit {
    char16_t* m_pOut;
    void Put(const char16_t* text) {
        const size_t n = std::char_traits<char16_t>::length(text);
        std::memcpy(m_pOut, text, n * sizeof(char16_t));
        m_pOut += n;
    }
    void Put(char16_t c) { *m_pOut++ = c; }
    void Spaces(int n) {
        for (int i = 0; i < n; ++i) *m_pOut++ = u' ';
    }
};

bool HasContent(const TovXMLElement* e) {
    for (int i = 0; i < e->m_nEntries; ++i) {
        const int32_t kind = e->m_pEntries[i].m_Kind;
        if (kind == XML_ENTRY_ELEMENT || kind == XML_ENTRY_TEXT || kind == XML_ENTRY_CLEAR) return true;
    }
    return false;
}

// A name or value that ends in '/' keeps a space before a tag's '>': "/>" would close the element instead.
bool EndsInSlash(const char16_t* text) {
    const size_t n = std::char_traits<char16_t>::length(text);
    return n > 0 && text[n - 1] == u'/';
}

// True when "<" and the name, followed by next, would not read back as a tag opener and that name: a name that begins
// with '/' or '?' (an end tag or a declaration), or whose text begins a clear section ("<PRE>", "<!--"). A blank
// after the '<' keeps it a tag opener.
bool NeedsBlankAfterOpener(const char16_t* name, char16_t next) {
    if (name[0] == u'/' || name[0] == u'?') return true;
    std::u16string tag = u"<";
    tag += name;
    tag += next;
    return xml::MatchClearOpen(tag.c_str()) != nullptr;
}

template <typename Sink>
void Write(Sink& out, const TovXMLElement* e, int indent, bool formatted) {
    const int pad = formatted ? indent : 0;
    const bool named = e->m_pName && e->m_pName[0];
    if (named) {
        out.Spaces(pad);
        out.Put(u'<');
        bool attributes = false;
        for (int i = 0; i < e->m_nEntries && !attributes; ++i) {
            const auto* a = static_cast<const TovXMLAttribute*>(e->m_pEntries[i].m_pRecord);
            attributes = e->m_pEntries[i].m_Kind == XML_ENTRY_ATTRIBUTE && a->m_pName && a->m_pName[0];
        }
        const char16_t next = attributes ? u' ' : (HasContent(e) ? u'>' : u'/');
        if (NeedsBlankAfterOpener(e->m_pName, next)) out.Put(u' ');
        out.Put(e->m_pName);
        const char16_t* last = e->m_pName;  // what the tag's end follows
        for (int i = 0; i < e->m_nEntries; ++i) {
            if (e->m_pEntries[i].m_Kind != XML_ENTRY_ATTRIBUTE) continue;
            const auto* a = static_cast<const TovXMLAttribute*>(e->m_pEntries[i].m_pRecord);
            if (!a->m_pName || !a->m_pName[0]) continue;
            out.Put(u' ');
            out.Put(a->m_pName);
            last = a->m_pName;
            if (a->m_pValue && a->m_pValue[0]) {
                out.Put(u'=');
                out.Put(a->m_pValue);
                last = a->m_pValue;
            }
        }
        // The separator after the name or the last attribute becomes the tag's end.
        if (!HasContent(e)) {
            out.Put(u"/>");
            if (formatted) out.Put(u"\r\n");
            return;
        }
        if (EndsInSlash(last)) out.Put(u' ');
        out.Put(u'>');
        if (formatted) out.Put(u"\r\n");
    }
    const int inner = named ? indent + 1 : indent;
    for (int i = 0; i < e->m_nEntries; ++i) {
        const TovXMLEntry& entry = e->m_pEntries[i];
        switch (entry.m_Kind) {
            case XML_ENTRY_ELEMENT:
                Write(out, static_cast<const TovXMLElement*>(entry.m_pRecord), inner, formatted);
                break;
            case XML_ENTRY_TEXT: {
                const auto* t = static_cast<const TovXMLText*>(entry.m_pRecord);
                if (!t->m_pText || !t->m_pText[0]) break;
                if (formatted) out.Spaces(indent + 1);
                out.Put(t->m_pText);
                if (formatted) out.Put(u"\r\n");
                break;
            }
            case XML_ENTRY_CLEAR: {
                const auto* c = static_cast<const TovXMLClear*>(entry.m_pRecord);
                if (formatted) out.Spaces(indent + 1);
                out.Put(c->m_pOpenTag);
                if (c->m_pContents) out.Put(c->m_pContents);
                out.Put(c->m_pCloseTag);
                if (formatted) out.Put(u"\r\n");
                break;
            }
            default:
                break;
        }
    }
    if (named) {
        out.Spaces(pad);
        out.Put(u"</");
        out.Put(e->m_pName);
        if (EndsInSlash(e->m_pName)) out.Put(u' ');
        out.Put(u'>');
        if (formatted) out.Put(u"\r\n");
    }
}

}  // namespace

char16_t* XMLCreateString(const TovXMLElement* element, bool formatted, int* length) {
    if (length) *length = 0;
    if (!element) return nullptr;
    CMeasure measure;
    Write(measure, element, 0, formatted);
    if (measure.m_nLength > size_t(INT_MAX) - 1) return nullptr;
    auto* text = static_cast<char16_t*>(SmallBlockAlloc((measure.m_nLength + 1) * sizeof(char16_t)));
    if (!text) return nullptr;
    CEmit emit{text};
    Write(emit, element, 0, formatted);
    *emit.m_pOut = 0;
    if (length) *length = int(measure.m_nLength);
    return text;
}
