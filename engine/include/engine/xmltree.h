// A small XML library over UTF-16 text: a tree of TovXMLElement records, a parser that builds one from a NUL-terminated
// UTF-16 text and a writer that turns one back into text (formatted with CR LF and one space of indentation per level,
// or on one line).
//
// It knows no entities, no namespaces and no encoding but UTF-16. Names, attribute values and texts are kept exactly
// as they stand in the source (attribute values with their quotes) and are written back exactly as stored: nothing is
// escaped, so a caller that puts outside text into a tree refuses values holding '<', '>' or '"' first. Names, paths
// and attribute names match by case-insensitive *prefix* (ASCII letters folded): a lookup of "Ser" finds "Server".
//
// Texts handed to the add operations are blocks of SmallBlockAlloc; the tree takes them over (also when an add fails:
// the text is then freed), and so are the texts and records the add operations and XMLCopyText make. A tree that
// XMLParseText builds keeps its records, entry arrays, names, texts, clear contents and attribute values in one block
// of memory per document instead, and XMLDeleteElement of its root gives it back at once; once the tree has changed
// otherwise than in its attribute values (an entry added, moved or removed, a name or text replaced), it is freed
// record by record and the memory goes back with the last of them. Its records may still be moved to another tree
// (XMLMoveEntries) and outlive their document; they are freed only through the functions here (IXMLParser's SetName
// and SetText replace names and texts). Its attribute values may be freed with SmallBlockFree and replaced with
// another small block, as values of trees built by the add operations. A tree belongs to whoever holds its root, and
// XMLDeleteElement of the root frees all of it.
//
// Limits: an element holds at most 65,535 entries (a further add fails and returns nullptr); the parser refuses
// elements nested deeper than kXMLMaxDepth levels and elements with more entries than that with error 8.
//
// Thread safety: a tree is used by one thread at a time; the functions keep no state of their own.
#pragma once

#include <cstdint>

// Kinds of entry. Attributes and content share one list in the order of creation.
enum TovXMLEntryKind : int32_t {
    XML_ENTRY_REMOVED = 0,
    XML_ENTRY_ATTRIBUTE = 1,
    XML_ENTRY_ELEMENT = 2,
    XML_ENTRY_TEXT = 3,
    XML_ENTRY_CLEAR = 4,
};

// One opening and closing tag of a section kept verbatim (comments, CDATA and a few raw blocks).
struct TovXMLClearTag {
    const char16_t* m_pOpenTag;
    const char16_t* m_pCloseTag;
};

struct TovXMLAttribute {
    char16_t* m_pName;  // owned
    char16_t*
        m_pValue;  // owned; nullptr for an attribute written without "="; a value read from a file keeps its quotes
};

struct TovXMLText {
    char16_t* m_pText;  // owned
};

struct TovXMLClear {
    const char16_t* m_pOpenTag;   // into the clear-tag table, not owned
    char16_t* m_pContents;        // owned
    const char16_t* m_pCloseTag;  // into the clear-tag table, not owned
};

struct TovXMLElement;

struct TovXMLEntry {
    int32_t m_Kind;   // TovXMLEntryKind
    void* m_pRecord;  // TovXMLAttribute, TovXMLElement, TovXMLText or TovXMLClear by kind; owned
};

struct TovXMLElement {
    char16_t* m_pName;         // owned; nullptr for the root that the parser creates
    uint16_t m_nEntries;       // entries in use
    uint16_t m_nCapacity;      // entries allocated
    uint8_t m_bDeclaration;    // opened with "<?"
    TovXMLEntry* m_pEntries;   // owned array of m_nCapacity entries
    TovXMLElement* m_pParent;  // the enclosing element, nullptr for a root
};

// Result of XMLParseText.
struct TovXMLResults {
    int32_t m_nError;   // TovXMLError
    int32_t m_nLine;    // from 1; set on an error only
    int32_t m_nColumn;  // from 1; set on an error only
};

enum TovXMLError : int32_t {
    XML_ERROR_NONE = 0,
    XML_ERROR_NO_XML = 1,
    XML_ERROR_FIRST_NOT_START_TAG = 2,
    XML_ERROR_MISSING_TAG_NAME = 3,
    XML_ERROR_MISSING_END_TAG_NAME = 4,
    XML_ERROR_NO_END_QUOTE = 5,
    XML_ERROR_UNMATCHED_END_TAG = 6,
    XML_ERROR_UNEXPECTED_TOKEN = 7,
    XML_ERROR_INVALID_TAG = 8,  // also: nested too deeply, or too many entries in one element
    XML_ERROR_NO_ELEMENTS = 9,
};

// Elements nested deeper than this below the root are refused by the parser (error 8).
inline constexpr int kXMLMaxDepth = 256;
// Entries one element can hold.
inline constexpr int kXMLMaxEntries = 0xFFFF;

// ---- Parsing and writing.

// Parses the whole NUL-terminated text under a new nameless root and returns it (the caller owns it: XMLDeleteElement),
// or nullptr on an error, when the tree is discarded. results (may be nullptr) gets the error code, and on an error
// also the line and column of the token where it was found. The end of the text closes every open element without an
// error; text pending there is kept. text nullptr: nullptr with XML_ERROR_NO_XML.
TovXMLElement* XMLParseText(const char16_t* text, TovXMLResults* results);

// A new NUL-terminated text of element and its entries (release with SmallBlockFree), formatted (CR LF, one space of
// indentation per level) or on one line; *length (may be nullptr) gets its length in characters without the NUL. An
// empty tree gives the empty text. nullptr for no element or when memory runs out.
char16_t* XMLCreateString(const TovXMLElement* element, bool formatted, int* length);

// The text of an error code; "Unknown" for any other code.
const char* XMLErrorText(int error);

// ---- Finding.

// Follows a path of names separated by '/' (a '/' at the very end ends it) from element: each segment matches the
// first child element whose name begins with it, ASCII case ignored (nameless children are skipped). nullptr when a
// segment is empty or matches nothing, or for a null element or path.
TovXMLElement* XMLFindElementByPath(TovXMLElement* element, const char16_t* path);
// As XMLFindElementByPath, but appends a child named by the segment wherever none matches. nullptr for a null element
// or path, an empty segment, or when a child cannot be added.
TovXMLElement* XMLFindOrCreateElementByPath(TovXMLElement* element, const char16_t* path);

// The first child element at entry index *index or after it; *index moves past it. nullptr (index unchanged) when
// there is none.
TovXMLElement* XMLNextChildElement(TovXMLElement* element, int* index);
// As XMLNextChildElement for attributes.
TovXMLAttribute* XMLNextAttribute(TovXMLElement* element, int* index);

// The first attribute whose name begins with name (over name's length, ASCII case ignored), or nullptr.
TovXMLAttribute* XMLFindAttribute(TovXMLElement* element, const char16_t* name);

// ---- Building. Each add appends one entry and takes over the texts it is given; growthStep is the least number of
// entries the array grows by when full (it grows geometrically beyond that). On failure (65,535 entries, or no memory)
// the texts are freed and nullptr (false) is returned.

// Initialises an element record of the caller's in place (not one of a tree): no entries, name taken over, parent and
// declaration flag as given.
void XMLInitElement(TovXMLElement* element, char16_t* name, TovXMLElement* parent, bool declaration);
// Makes room for count more entries. False when that would pass 65,535 entries or memory runs out.
bool XMLEnlargeElement(TovXMLElement* element, int count);
// A new child element named name (nullptr: nameless) appended to element.
TovXMLElement* XMLAddChildElement(TovXMLElement* element, char16_t* name, bool declaration, int growthStep);
// A new attribute (value nullptr: written without "=").
TovXMLAttribute* XMLAddAttribute(TovXMLElement* element, char16_t* name, char16_t* value, int growthStep);
// A new text entry.
TovXMLText* XMLAddText(TovXMLElement* element, char16_t* text, int growthStep);
// A new clear section with a pair of the clear-tag table (XMLClearTags).
TovXMLClear* XMLAddClearSection(TovXMLElement* element, char16_t* contents, const TovXMLClearTag* tag, int growthStep);
// The same as a CDATA section (the first pair of the table).
TovXMLClear* XMLAddCData(TovXMLElement* element, char16_t* contents, int growthStep);
// Moves count entries from source (from index sourceIndex) to the end of destination; the source entries become
// removed entries, and moved child elements get destination as their parent. False (nothing moved) when the range
// lies outside source or destination cannot hold them.
bool XMLMoveEntries(TovXMLElement* destination, TovXMLElement* source, int sourceIndex, int count);

// The clear-tag table in search order: CDATA, <PRE>, <Script>, comments, <!DOCTYPE. *count gets its size.
const TovXMLClearTag* XMLClearTags(int* count);

// ---- Removing.

// Deletes every entry (child elements recursively), the entry array and the name; the record stays, empty, nameless,
// with its parent. Null is ignored.
void XMLClearElement(TovXMLElement* element);
// XMLClearElement, then frees the record itself. Null is ignored.
void XMLDeleteElement(TovXMLElement* element);

// ---- Texts.

// A new copy (SmallBlockAlloc) of the first n characters of text (n > 0: the caller guarantees that they exist), or of
// the whole text for n = 0, terminated. nullptr for null text or when memory runs out.
char16_t* XMLCopyText(const char16_t* text, int n);
