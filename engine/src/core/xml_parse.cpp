// The XML tokenizer and the recursive parser that builds a tree from a NUL-terminated UTF-16 text.
//
// The grammar is the system's own, not XML's: no entities, names and end tags match by case-insensitive prefix, a
// declaration element ("<?xml ...?>") takes what follows as its content, and the end of the text closes everything
// without an error. Two guards are ours: nesting deeper than kXMLMaxDepth and elements with more than 65,535 entries
// fail with error 8 instead of overflowing the stack or the 16-bit entry count.
#include <cstring>
#include <string>

#include "engine/xmltree.h"
#include "xml_internal.h"

namespace {

enum class Tok {
    End,
    Clear,       // an opening tag of the clear-tag table
    Quoted,      // a quoted run, both quotes included
    EndTagOpen,  // "</"
    DeclOpen,    // "<?"
    TagOpen,     // "<"
    Equals,      // "="
    Greater,     // ">"
    TagClose,    // "/>"
    Text,
};

struct Token {
    Tok kind = Tok::End;
    const char16_t* start = nullptr;
    int length = 0;
    const TovXMLClearTag* clear = nullptr;
};

// The characters that may end a text token: NUL, blanks, '<', '=', '>', and '/' (when '>' follows).
struct TextEnds {
    bool of[0x80];
    constexpr TextEnds() : of() {
        for (const char16_t c : u"\t\n\r <=>/") of[c] = true;  // the literal's terminator marks NUL
    }
};
constexpr TextEnds kMayEndText;

// How an element's parse ended.
enum class Close {
    Closed,      // by its own end tag or "/>"
    ForeignEnd,  // by an end tag naming another element (m_pForeignEnd): an enclosing element may match it
    AtEnd,       // the text ended
    Failed,      // an error was recorded
};

class CParser {
public:
    explicit CParser(const char16_t* text) : m_pPos(text) {}

    // Parses the whole text into root. The error code (XML_ERROR_NONE on success).
    int Run(TovXMLElement* root) {
        if (ParseContent(root, 0) == Close::Failed) return m_nError;
        return XML_ERROR_NONE;
    }

    const char16_t* ErrorPosition() const { return m_pErrorPos; }

private:
    Close Fail(int error, const char16_t* where) {
        if (m_nError == XML_ERROR_NONE) {
            m_nError = error;
            m_pErrorPos = where;
        }
        return Close::Failed;
    }

    void SkipBlanks() {
        while (xml::IsBlank(*m_pPos)) ++m_pPos;
    }

    // One token from the current position. In content a quote without a partner later in the text is ordinary text
    // (so that a lone apostrophe does not refuse the document); inside a tag it is error 5.
    Token Next(bool content) {
        SkipBlanks();
        Token t;
        t.start = m_pPos;
        const char16_t c = *m_pPos;
        if (c == 0) return t;
        if (c == u'<') {
            if (const TovXMLClearTag* clear = xml::MatchClearOpen(m_pPos)) {
                t.kind = Tok::Clear;
                t.clear = clear;
                m_pPos += std::char_traits<char16_t>::length(clear->m_pOpenTag);
                return t;
            }
            if (m_pPos[1] == u'/') {
                t.kind = Tok::EndTagOpen;
                m_pPos += 2;
            } else if (m_pPos[1] == u'?') {
                t.kind = Tok::DeclOpen;
                m_pPos += 2;
            } else {
                t.kind = Tok::TagOpen;
                m_pPos += 1;
            }
            return t;
        }
        if (c == u'"' || c == u'\'') {
            const char16_t* q = m_pPos + 1;
            while (*q && *q != c) ++q;
            if (*q) {
                t.kind = Tok::Quoted;
                t.length = int(q + 1 - m_pPos);
                m_pPos = q + 1;
                SkipBlanks();
                return t;
            }
            if (!content) {
                Fail(XML_ERROR_NO_END_QUOTE, m_pPos);
                return t;
            }
            // Falls through: a text token that starts with the quote.
        } else if (c == u'=' || c == u'>') {
            t.kind = c == u'=' ? Tok::Equals : Tok::Greater;
            m_pPos += 1;
            return t;
        } else if (c == u'/' && m_pPos[1] == u'>') {
            t.kind = Tok::TagClose;
            m_pPos += 2;
            return t;
        }
        const char16_t* p = m_pPos + 1;
        for (;; ++p) {
            const char16_t d = *p;
            if (d >= 0x80 || !kMayEndText.of[d]) continue;
            if (d == u'/' && p[1] != u'>') continue;
            break;
        }
        t.kind = Tok::Text;
        t.length = int(p - m_pPos);
        m_pPos = xml::IsBlank(*p) ? p + 1 : p;
        return t;
    }

    // True when the text at p begins with the element's name (over the name's length, ASCII case ignored).
    static bool NameMatches(const TovXMLElement* e, const char16_t* p) {
        if (!e->m_pName) return false;
        const int length = int(std::char_traits<char16_t>::length(e->m_pName));
        return xml::PrefixEqualNoCase(p, e->m_pName, length);
    }

    // The same-name test of start tags: the name matches and is followed by a tab, line feed, space or '>'.
    static bool StartNameEquals(const TovXMLElement* e, const char16_t* p) {
        if (!NameMatches(e, p)) return false;
        const char16_t after = p[std::char_traits<char16_t>::length(e->m_pName)];
        return after == 9 || after == 10 || after == 32 || after == u'>';
    }

    // Adds the attribute [name, name + nameLength) with the value of token value (nullptr: none). For a declaration
    // element a trailing '?' is cut from the value, and from a value-less name (which is then dropped when empty).
    bool AddAttribute(TovXMLElement* e, const Token& name, const Token* value) {
        int nameLength = name.length;
        if (!value && e->m_bDeclaration && name.start[nameLength - 1] == u'?') {
            if (--nameLength == 0) return true;
        }
        char16_t* valueText = nullptr;
        if (value) {
            int valueLength = value->length;
            if (e->m_bDeclaration && valueLength > 0 && value->start[valueLength - 1] == u'?') --valueLength;
            valueText = valueLength > 0 ? XMLCopyText(value->start, valueLength) : XMLCopyText(u"", 0);
            if (!valueText) return false;
        }
        return XMLAddAttribute(e, XMLCopyText(name.start, nameLength), valueText, 1) != nullptr;
    }

    // The attributes of a start tag, up to ">" (returns Closed with *toContent set) or "/>".
    Close ParseAttributes(TovXMLElement* e, bool* toContent) {
        *toContent = false;
        Token name;
        int state = 0;  // 0 expecting a name, 1 after a name, 2 after "="
        for (;;) {
            const Token t = Next(false);
            if (m_nError) return Close::Failed;
            if (t.kind == Tok::End) {
                if (state != 0 && !AddAttribute(e, name, nullptr)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                return Close::AtEnd;
            }
            switch (state) {
                case 0:
                    if (t.kind == Tok::Text) {
                        name = t;
                        state = 1;
                        continue;
                    }
                    break;
                case 1:
                    if (t.kind == Tok::Text) {
                        if (!AddAttribute(e, name, nullptr)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                        name = t;
                        continue;
                    }
                    if (t.kind == Tok::Equals) {
                        state = 2;
                        continue;
                    }
                    if (t.kind == Tok::Greater || t.kind == Tok::TagClose) {
                        if (!AddAttribute(e, name, nullptr)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                    }
                    break;
                default:
                    if (t.kind == Tok::Text || t.kind == Tok::Quoted) {
                        if (!AddAttribute(e, name, &t)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                        state = 0;
                        continue;
                    }
                    return Fail(XML_ERROR_UNEXPECTED_TOKEN, t.start);
            }
            if (t.kind == Tok::Greater) {
                *toContent = true;
                return Close::Closed;
            }
            if (t.kind == Tok::TagClose) return Close::Closed;
            return Fail(XML_ERROR_UNEXPECTED_TOKEN, t.start);
        }
    }

    // Adds the pending text run [start, end) with its trailing blanks cut.
    bool FlushText(TovXMLElement* e, const char16_t*& start, const char16_t* end) {
        if (!start) return true;
        const char16_t* begin = start;
        start = nullptr;
        while (end > begin && xml::IsBlank(end[-1])) --end;
        if (end == begin) return true;
        return XMLAddText(e, XMLCopyText(begin, int(end - begin)), 1) != nullptr;
    }

    // What an element does with an end tag (at name, opened at where) that closed one of its children or that it met
    // itself: at the root an error, else closes the element, passing the end tag up when it names another.
    Close TakeEndTag(const TovXMLElement* e, const char16_t* name, const char16_t* where) {
        if (!e->m_pName) return Fail(XML_ERROR_UNMATCHED_END_TAG, where);
        if (NameMatches(e, name)) return Close::Closed;
        m_pForeignEnd = name;
        m_pForeignWhere = where;
        return Close::ForeignEnd;
    }

    Close ParseChild(TovXMLElement* e, const Token& opener, int depth) {
        const Token name = Next(false);
        if (m_nError) return Close::Failed;
        if (name.kind != Tok::Text) return Fail(XML_ERROR_MISSING_TAG_NAME, name.start);
        if (depth + 1 > kXMLMaxDepth) return Fail(XML_ERROR_INVALID_TAG, opener.start);
        const bool declaration = opener.kind == Tok::DeclOpen && !StartNameEquals(e, name.start);
        TovXMLElement* child = XMLAddChildElement(e, XMLCopyText(name.start, name.length), declaration, 1);
        if (!child) return Fail(XML_ERROR_INVALID_TAG, opener.start);
        bool toContent = false;
        const Close r = ParseAttributes(child, &toContent);
        if (r == Close::Closed && toContent) return ParseContent(child, depth + 1);
        return r;
    }

    Close ParseContent(TovXMLElement* e, int depth) {
        const char16_t* run = nullptr;  // the pending text run
        for (;;) {
            const Token t = Next(true);
            switch (t.kind) {
                case Tok::Text:
                case Tok::Quoted:
                case Tok::Equals:
                    if (!run) run = t.start;
                    continue;
                case Tok::Greater:
                case Tok::TagClose:
                    return Fail(XML_ERROR_UNEXPECTED_TOKEN, t.start);
                case Tok::End:
                    // Text pending at the end of the text is kept.
                    if (!FlushText(e, run, m_pPos)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                    return Close::AtEnd;
                default:
                    break;
            }
            if (!FlushText(e, run, t.start)) return Fail(XML_ERROR_INVALID_TAG, t.start);
            if (t.kind == Tok::Clear) {
                const char16_t* close = t.clear->m_pCloseTag;
                const size_t closeLength = std::char_traits<char16_t>::length(close);
                const char16_t* contents = m_pPos;
                const char16_t* found = Find(contents, close, closeLength);
                if (!found) return Fail(XML_ERROR_UNMATCHED_END_TAG, t.start);
                char16_t* copy = found > contents ? XMLCopyText(contents, int(found - contents)) : XMLCopyText(u"", 0);
                if (!XMLAddClearSection(e, copy, t.clear, 1)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                m_pPos = found + closeLength;
                continue;
            }
            if (t.kind == Tok::EndTagOpen) {
                const Token name = Next(false);
                if (m_nError) return Close::Failed;
                if (name.kind != Tok::Text) return Fail(XML_ERROR_MISSING_END_TAG_NAME, name.start);
                const Token greater = Next(false);
                if (m_nError) return Close::Failed;
                if (greater.kind != Tok::Greater) return Fail(XML_ERROR_MISSING_END_TAG_NAME, greater.start);
                return TakeEndTag(e, name.start, t.start);
            }
            const Close r = ParseChild(e, t, depth);
            if (r == Close::Closed) continue;
            // The child was closed by an end tag that named another element: this one or an enclosing one.
            if (r == Close::ForeignEnd) return TakeEndTag(e, m_pForeignEnd, m_pForeignWhere);
            return r;
        }
    }

    // The first occurrence of the pattern at or after p (compared with case), or nullptr.
    static const char16_t* Find(const char16_t* p, const char16_t* pattern, size_t length) {
        for (; *p; ++p) {
            if (*p == pattern[0] && std::char_traits<char16_t>::compare(p, pattern, length) == 0) return p;
        }
        return nullptr;
    }

    const char16_t* m_pPos;
    int m_nError = XML_ERROR_NONE;
    const char16_t* m_pErrorPos = nullptr;
    const char16_t* m_pForeignEnd = nullptr;
    const char16_t* m_pForeignWhere = nullptr;
};

}  // namespace

TovXMLElement* XMLParseText(const char16_t* text, TovXMLResults* results) {
    if (results) *results = {XML_ERROR_NONE, 0, 0};
    if (!text) {
        if (results) results->m_nError = XML_ERROR_NO_XML;
        return nullptr;
    }
    TovXMLElement* root = xml::NewElement(nullptr, nullptr, false);
    if (!root) {
        if (results) results->m_nError = XML_ERROR_INVALID_TAG;
        return nullptr;
    }
    CParser parser(text);
    const int error = parser.Run(root);
    if (error == XML_ERROR_NONE) return root;
    XMLDeleteElement(root);
    if (results) {
        results->m_nError = error;
        int line = 1, column = 1;
        for (const char16_t* p = text; p < parser.ErrorPosition(); ++p) {
            if (*p == u'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        results->m_nLine = line;
        results->m_nColumn = column;
    }
    return nullptr;
}
