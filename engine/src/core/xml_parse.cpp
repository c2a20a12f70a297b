// The XML tokenizer and the recursive parser that builds a tree from a NUL-terminated UTF-16 text.
//
// The grammar is the system's own, not XML's: no entities, names and end tags match by case-insensitive prefix, a
// declaration element ("<?xml ...?>") takes what follows as its content, and the end of the text closes everything
// without an error. Two guards are ours: nesting deeper than kXMLMaxDepth and elements with more than 65,535 entries
// fail with error 8 instead of overflowing the stack or the 16-bit entry count.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/smallblock.h"
#include "engine/xmltree.h"
#include "platform/threadslot.h"
#include "xml_internal.h"

namespace {

enum class Tok : int32_t {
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

// Sixteen bytes, so that a token comes back in registers; a clear token's pair is the parser's m_pClear.
struct Token {
    const char16_t* start = nullptr;
    int32_t length = 0;
    Tok kind = Tok::End;
};

// The characters that may end a text token: NUL, blanks, '<', '=', '>', and '/' (when '>' follows).
struct TextEnds {
    bool of[0x80];
    constexpr TextEnds() : of() {
        for (const char16_t c : u"\t\n\r <=>/") of[c] = true;  // the literal's terminator marks NUL
    }
};
constexpr TextEnds kMayEndText;

// The characters that start a token other than text (besides "/>"): NUL, blanks, '<', quotes, '=' and '>'.
struct OtherStarts {
    bool of[0x80];
    constexpr OtherStarts() : of() {
        for (const char16_t c : u"\t\n\r <\"'=>") of[c] = true;  // the literal's terminator marks NUL
    }
};
constexpr OtherStarts kStartsOther;

// How an element's parse ended.
enum class Close {
    Closed,      // by its own end tag or "/>"
    ForeignEnd,  // by an end tag naming another element (m_pForeignEnd): an enclosing element may match it
    AtEnd,       // the text ended
    Failed,      // an error was recorded
};

// The entry stack of a thread's parses, kept from one parse to the next up to kKeptStackEntries entries, so that a
// parse does not grow it again.
struct CEntryStack {
    TovXMLEntry* m_pEntries = nullptr;
    size_t m_nCapacity = 0;
    ~CEntryStack() { std::free(m_pEntries); }
};
constexpr size_t kKeptStackEntries = size_t(1) << 16;

plat::ThreadSlot<CEntryStack>& StackSlot() {
    static plat::ThreadSlot<CEntryStack> s_Slot;
    return s_Slot;
}

class CParser {
public:
    CParser(const char16_t* text, xml::CArena* arena) : m_pPos(text), m_pArena(arena) {
        m_pKept = StackSlot().Get();
        if (m_pKept) {
            m_pStack = std::exchange(m_pKept->m_pEntries, nullptr);
            m_nStackCapacity = std::exchange(m_pKept->m_nCapacity, 0);
        }
    }
    ~CParser() {
        if (m_pKept && !m_pKept->m_pEntries && m_nStackCapacity <= kKeptStackEntries) {
            m_pKept->m_pEntries = m_pStack;
            m_pKept->m_nCapacity = m_nStackCapacity;
        } else {
            std::free(m_pStack);
        }
    }
    CParser(const CParser&) = delete;
    CParser& operator=(const CParser&) = delete;

    // Parses the whole text into root. The error code (XML_ERROR_NONE on success); on an error, what was built below
    // root is left to the arena, which the caller releases whole.
    int Run(TovXMLElement* root) {
        if (ParseContent(root, 0) != Close::Failed && Attach(root, 0)) return XML_ERROR_NONE;
        return m_nError;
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

    // Appends an entry to the element whose entries begin at stack index base. False when that element holds the
    // most entries an element can, or memory runs out.
    bool Push(size_t base, int32_t kind, void* record) {
        if (m_nStack - base >= size_t(kXMLMaxEntries)) return false;
        if (m_nStack == m_nStackCapacity) {
            const size_t capacity = m_nStackCapacity ? m_nStackCapacity * 2 : 64;
            void* grown = std::realloc(m_pStack, capacity * sizeof(TovXMLEntry));
            if (!grown) return false;
            m_pStack = static_cast<TovXMLEntry*>(grown);
            m_nStackCapacity = capacity;
        }
        m_pStack[m_nStack++] = {kind, record};
        return true;
    }

    // Gives element the entries from stack index base on, in an array of their exact number. False (an error
    // recorded) when memory runs out.
    bool Attach(TovXMLElement* element, size_t base) {
        const size_t count = m_nStack - base;
        if (count == 0) {
            element->m_pEntries = m_pArena->EmptyEntries();
            return true;
        }
        auto* entries = static_cast<TovXMLEntry*>(m_pArena->Alloc(count * sizeof(TovXMLEntry), false));
        if (!entries) {
            Fail(XML_ERROR_INVALID_TAG, m_pPos);
            return false;
        }
        if (count <= 4) {
            for (size_t i = 0; i < count; ++i) entries[i] = m_pStack[base + i];
        } else {
            std::memcpy(entries, m_pStack + base, count * sizeof(TovXMLEntry));
        }
        element->m_pEntries = entries;
        element->m_nEntries = element->m_nCapacity = uint16_t(count);
        m_nStack = base;
        return true;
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
                m_pClear = clear;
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
        const char16_t* p = TextEnd(m_pPos + 1);
        t.kind = Tok::Text;
        t.length = int(p - m_pPos);
        m_pPos = xml::IsBlank(*p) ? p + 1 : p;
        return t;
    }

    // Moves over the text, quoted and "=" tokens of content from the current position (run: where the run they make
    // starts, set at the first of them), up to the next other token: as Next(true) would, token by token.
    void ScanRun(const char16_t*& run) {
        const char16_t* p = m_pPos;
        for (;;) {
            while (xml::IsBlank(*p)) ++p;
            const char16_t c = *p;
            if (c == 0 || c == u'<' || c == u'>' || (c == u'/' && p[1] == u'>')) break;
            if (!run) run = p;
            if (c == u'=') {
                ++p;
                continue;
            }
            if (c == u'"' || c == u'\'') {
                const char16_t* q = p + 1;
                while (*q && *q != c) ++q;
                if (*q) {
                    p = q + 1;
                    continue;
                }
                // No partner: a text token that starts with the quote.
            }
            p = TextEnd(p + 1);
        }
        m_pPos = p;
    }

    // The end of a text token whose characters go on at p: NUL, a blank, '<', '=', '>' or "/>".
    static const char16_t* TextEnd(const char16_t* p) {
        for (;; ++p) {
            const char16_t d = *p;
            if (d > u'>' || !kMayEndText.of[d]) continue;  // letters and most signs: above the greater-than sign
            if (d == u'/' && p[1] != u'>') continue;
            return p;
        }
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

    // True when a text token starts at p, which holds c (blanks skipped): not NUL, '<', a quote, '=', '>' or "/>".
    static bool TextStarts(char16_t c, const char16_t* p) {
        if (c < 0x80 && kStartsOther.of[c]) return false;
        return c != u'/' || p[1] != u'>';
    }

    // Adds the attribute [name, nameEnd) with the value [value, valueEnd) (value nullptr: none) to the element whose
    // entries begin at base. For a declaration element a trailing '?' is cut from the value, and from a value-less
    // name (which is then dropped when empty).
    bool AddAttribute(TovXMLElement* e, size_t base, const char16_t* name, const char16_t* nameEnd,
                      const char16_t* value, const char16_t* valueEnd) {
        if (e->m_bDeclaration) {
            if (!value && nameEnd[-1] == u'?' && --nameEnd == name) return true;
            if (value && valueEnd > value && valueEnd[-1] == u'?') --valueEnd;
        }
        char16_t* const copy = m_pArena->CopyOf(name, size_t(nameEnd - name));
        TovXMLAttribute* a = copy ? m_pArena->NewAttribute(copy, value, value ? size_t(valueEnd - value) : 0) : nullptr;
        return a && Push(base, XML_ENTRY_ATTRIBUTE, a);
    }

    // A quote at p that no partner closes inside a tag: error 5; one that has a partner is a token out of place.
    Close BadQuote(const char16_t* p) {
        const char16_t* q = p + 1;
        while (*q && *q != *p) ++q;
        return Fail(*q ? XML_ERROR_UNEXPECTED_TOKEN : XML_ERROR_NO_END_QUOTE, p);
    }

    // The attributes of a start tag, up to ">" (returns Closed with *toContent set) or "/>", scanned as the tokens of
    // Next(false) would give them: a name (a text token), then "=" and a value (a text or quoted token), or another
    // name, or the end of the tag, which add the pending name without a value.
    Close ParseAttributes(TovXMLElement* e, size_t base, bool* toContent) {
        *toContent = false;
        const char16_t* p = m_pPos;
        for (;;) {
            // Expecting a name.
            while (xml::IsBlank(*p)) ++p;
            char16_t c = *p;
            if (!TextStarts(c, p)) {
                m_pPos = p;
                if (c == 0) return Close::AtEnd;
                if (c == u'>') {
                    m_pPos = p + 1;
                    *toContent = true;
                    return Close::Closed;
                }
                if (c == u'/') {  // "/>"
                    m_pPos = p + 2;
                    return Close::Closed;
                }
                if (c == u'"' || c == u'\'') return BadQuote(p);
                return Fail(XML_ERROR_UNEXPECTED_TOKEN, p);
            }
            const char16_t* name = p;
            const char16_t* nameEnd = TextEnd(p + 1);
            p = nameEnd;
            // After a name.
            for (;;) {
                while (xml::IsBlank(*p)) ++p;
                c = *p;
                if (c == u'=') break;
                if (TextStarts(c, p)) {
                    if (!AddAttribute(e, base, name, nameEnd, nullptr, nullptr)) return Fail(XML_ERROR_INVALID_TAG, p);
                    name = p;
                    nameEnd = TextEnd(p + 1);
                    p = nameEnd;
                    continue;
                }
                m_pPos = p;
                if (c == u'"' || c == u'\'') return BadQuote(p);
                if (c == 0 || c == u'>' || c == u'/') {
                    if (!AddAttribute(e, base, name, nameEnd, nullptr, nullptr)) return Fail(XML_ERROR_INVALID_TAG, p);
                    if (c == 0) return Close::AtEnd;
                    m_pPos = p + (c == u'>' ? 1 : 2);
                    *toContent = c == u'>';
                    return Close::Closed;
                }
                return Fail(XML_ERROR_UNEXPECTED_TOKEN, p);
            }
            // After "=": the value.
            ++p;
            while (xml::IsBlank(*p)) ++p;
            c = *p;
            const char16_t* value = p;
            if (c == u'"' || c == u'\'') {
                const char16_t* q = p + 1;
                while (*q && *q != c) ++q;
                if (!*q) return Fail(XML_ERROR_NO_END_QUOTE, p);
                p = q + 1;
            } else if (TextStarts(c, p)) {
                p = TextEnd(p + 1);
            } else if (c == 0) {
                // The text ends after "=": the name is added without a value.
                m_pPos = p;
                if (!AddAttribute(e, base, name, nameEnd, nullptr, nullptr)) return Fail(XML_ERROR_INVALID_TAG, p);
                return Close::AtEnd;
            } else {
                return Fail(XML_ERROR_UNEXPECTED_TOKEN, p);
            }
            if (!AddAttribute(e, base, name, nameEnd, value, p)) return Fail(XML_ERROR_INVALID_TAG, value);
        }
    }

    // Adds the pending text run [start, end) with its trailing blanks cut.
    bool FlushText(size_t base, const char16_t*& start, const char16_t* end) {
        if (!start) return true;
        const char16_t* begin = start;
        start = nullptr;
        while (end > begin && xml::IsBlank(end[-1])) --end;
        if (end == begin) return true;
        char16_t* copy;
        auto* t =
            static_cast<TovXMLText*>(m_pArena->AllocWithText(sizeof(TovXMLText), begin, size_t(end - begin), &copy));
        if (!t) return false;
        t->m_pText = copy;
        return Push(base, XML_ENTRY_TEXT, t);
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

    Close ParseChild(TovXMLElement* e, size_t base, const Token& opener, int depth) {
        // The tag name: a text token (the common case is scanned here, the rest through Next).
        SkipBlanks();
        Token name;
        if (TextStarts(*m_pPos, m_pPos)) {
            name.start = m_pPos;
            m_pPos = TextEnd(m_pPos + 1);
            name.length = int(m_pPos - name.start);
            name.kind = Tok::Text;
        } else {
            name = Next(false);
            if (m_nError) return Close::Failed;
            if (name.kind != Tok::Text) return Fail(XML_ERROR_MISSING_TAG_NAME, name.start);
        }
        if (depth + 1 > kXMLMaxDepth) return Fail(XML_ERROR_INVALID_TAG, opener.start);
        const bool declaration = opener.kind == Tok::DeclOpen && !StartNameEquals(e, name.start);
        char16_t* childName;
        auto* child = static_cast<TovXMLElement*>(
            m_pArena->AllocWithText(sizeof(TovXMLElement), name.start, size_t(name.length), &childName));
        if (!child) return Fail(XML_ERROR_INVALID_TAG, opener.start);
        *child = {childName, 0, 0, uint8_t(declaration ? 1 : 0), nullptr, e};
        if (!Push(base, XML_ENTRY_ELEMENT, child)) return Fail(XML_ERROR_INVALID_TAG, opener.start);
        const size_t childBase = m_nStack;
        bool toContent = false;
        Close r = ParseAttributes(child, childBase, &toContent);
        if (r == Close::Closed && toContent) r = ParseContent(child, depth + 1);
        if (r != Close::Failed && !Attach(child, childBase)) return Close::Failed;
        return r;
    }

    // The content of e, whose entries begin at the top of the stack.
    Close ParseContent(TovXMLElement* e, int depth) {
        const size_t base = m_nStack;
        const char16_t* run = nullptr;  // the pending text run
        for (;;) {
            ScanRun(run);
            Token t;
            // A less-than sign and a letter that begins no clear tag open a start tag; the rest goes through Next.
            const char16_t second = *m_pPos == u'<' ? xml::FoldAscii(m_pPos[1]) : 0;
            if (second >= u'a' && second <= u'z' && second != u'p' && second != u's') {
                t.start = m_pPos++;
                t.kind = Tok::TagOpen;
            } else {
                t = Next(true);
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
                        if (!FlushText(base, run, m_pPos)) return Fail(XML_ERROR_INVALID_TAG, t.start);
                        return Close::AtEnd;
                    default:
                        break;
                }
            }
            if (run && !FlushText(base, run, t.start)) return Fail(XML_ERROR_INVALID_TAG, t.start);
            if (t.kind == Tok::Clear) {
                const TovXMLClearTag* const clear = m_pClear;
                const char16_t* close = clear->m_pCloseTag;
                const size_t closeLength = std::char_traits<char16_t>::length(close);
                const char16_t* contents = m_pPos;
                const char16_t* found = Find(contents, close, closeLength);
                if (!found) return Fail(XML_ERROR_UNMATCHED_END_TAG, t.start);
                char16_t* copy;
                auto* c = static_cast<TovXMLClear*>(
                    m_pArena->AllocWithText(sizeof(TovXMLClear), contents, size_t(found - contents), &copy));
                if (!c) return Fail(XML_ERROR_INVALID_TAG, t.start);
                *c = {clear->m_pOpenTag, copy, clear->m_pCloseTag};
                if (!Push(base, XML_ENTRY_CLEAR, c)) return Fail(XML_ERROR_INVALID_TAG, t.start);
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
            const Close r = ParseChild(e, base, t, depth);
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
    xml::CArena* m_pArena;
    CEntryStack* m_pKept = nullptr;  // the thread's kept stack, which m_pStack came from
    // The entries of the open elements, each element's after its parent's: an element gets its array when it closes.
    TovXMLEntry* m_pStack = nullptr;
    size_t m_nStack = 0;
    size_t m_nStackCapacity = 0;
    int m_nError = XML_ERROR_NONE;
    const char16_t* m_pErrorPos = nullptr;
    const TovXMLClearTag* m_pClear = nullptr;  // the pair of the last clear token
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
    // The tree's records come from one arena, which goes with the tree or the last of them.
    xml::CArena* arena = xml::CArena::Create();
    auto* root = arena ? static_cast<TovXMLElement*>(arena->Alloc(sizeof(TovXMLElement), true)) : nullptr;
    if (!root) {
        if (arena) arena->ReleaseAll();
        if (results) results->m_nError = XML_ERROR_INVALID_TAG;
        return nullptr;
    }
    *root = {nullptr, 0, 0, 0, nullptr, nullptr};
    CParser parser(text, arena);
    const int error = parser.Run(root);
    if (error == XML_ERROR_NONE) {
        arena->Release(root);
        return root;
    }
    arena->ReleaseAll();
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
