// IXMLParser: the exported handle through which the libraries and the game read and write UTF-16 XML files. It holds
// one element of the XML tree library (engine/xmltree.h): either a whole document that it owns, or a view of an element
// inside a tree that someone else owns (the extern flag). Views stay valid as long as the tree they point into.
//
// Files: the two bytes FF FE (the UTF-16LE byte-order mark), then the UTF-16LE text without a terminator. Loading
// requires the mark; saving writes it, then the formatted text (CR LF line breaks, one space of indentation per level).
//
// Names, paths and attribute names match by case-insensitive prefix ("Na" finds "Name"; "Server/Port" follows the
// first child whose name begins with "Server"). Nothing is escaped: values and texts holding '<', '>' or '"' do not
// read back as written, so callers refuse them before SetAttribute or SetText.
//
// Thread safety: none; a handle and its tree are used by one thread at a time.
#pragma once

#include <cstdint>

#include "engine/baseobj.h"
#include "engine/engine_api.h"

struct TovXMLElement;

class ENGINE_API IXMLParser : public IBaseObj {
    DECLARE_CLASS_RECORD(IXMLParser)

public:
    // No element; owns what it later loads or builds.
    IXMLParser();
    // A view of element (extern flag set): it is never freed through this handle.
    explicit IXMLParser(TovXMLElement* element);
    // With a parent that holds an element: a view of a new child named name appended to it (of the parent's element
    // itself when name is nullptr). Without one: a new element of its own, named name when one is given.
    IXMLParser(IXMLParser* parent, const char16_t* name);
    // A copy is a view of the same element: only the original frees the tree.
    IXMLParser(const IXMLParser& other);
    IXMLParser& operator=(const IXMLParser& other);
    // Moving hands the tree (and the duty to free it) over; the source is left empty.
    IXMLParser(IXMLParser&& other) noexcept;
    IXMLParser& operator=(IXMLParser&& other) noexcept;
    // As Release.
    ~IXMLParser() override;

    // Becomes a view of element. Returns 1. A tree the handle owned is not released (the element may lie inside it):
    // callers Release first when they reuse an owning handle.
    int Build(TovXMLElement* element);
    // See the constructor of the same arguments; a tree held before is not released either. Returns 1, or 0 when the
    // element cannot be made (the parent's element holds 65,535 entries, or no memory) and the handle is then empty.
    int Build(IXMLParser* parent, const char16_t* name);
    // Frees the tree when the handle owns it, then forgets the element. The extern flag keeps its value.
    void Release();

    bool IsValid() const { return m_pElement != nullptr; }
    int IsExternBuild() const { return m_bExtern; }
    TovXMLElement* GetElement() const { return m_pElement; }

    // ---- Loading and saving.

    // Parses the NUL-terminated text; the handle then owns the new tree (a tree it owned before is released first).
    // True when a tree was built; false (and no element) on a parse error.
    bool LoadFromBuffer(const char16_t* text);
    // Reads a file through the file system (name and path identifier as CFileStdio takes them; pathID may be
    // nullptr). False when the file does not open, does not begin with FF FE, or cannot be read; the handle then
    // keeps what it had. Otherwise true, also when the text does not parse: IsValid then tells whether a tree was
    // built (the tree held before is released either way).
    bool Load(const char* name, const char* pathID);
    // The wide form: the names are converted to the code page (at most 255 bytes each, else false).
    bool Load(const char16_t* name, const char16_t* pathID);
    // Writes FF FE and the formatted text of the element. False, with the file left as it was, when there is no
    // element, its text is empty, or the file cannot be written completely: the text goes to a temporary file beside
    // the target first, which then replaces the target.
    bool Save(const char* name, const char* pathID);
    bool Save(const char16_t* name, const char16_t* pathID);
    // The formatted text of the element and its length in characters; false (text nullptr) when there is none.
    // Release the text with ReleaseXMLString.
    bool GetXMLString(char16_t*& text, int& length);
    // Frees a text of GetXMLString and sets the pointer to nullptr.
    void ReleaseXMLString(char16_t*& text);

    // ---- Navigation. Without an element these give nullptr, 0 or nothing.

    // The index-th child element (counting element entries only, from 0), or nullptr.
    TovXMLElement* GetChild(int index);
    TovXMLElement* operator[](int index) { return GetChild(index); }
    // The element at path ("Server/Port"), or nullptr.
    TovXMLElement* GetChild(const char16_t* path);
    TovXMLElement* operator[](const char16_t* path) { return GetChild(path); }
    int GetChildCount();

    // The element's name (nullptr for a nameless one). The tree owns it.
    const char16_t* GetName();
    // Replaces the name with a copy of name (nullptr: nameless).
    void SetName(const char16_t* name);
    // The text of the first text entry, or nullptr. The tree owns it.
    const char16_t* GetText();
    // Replaces the first text entry's text with a copy of text (nullptr: ""), or appends a text entry when there is
    // none (nothing happens when the element holds 65,535 entries).
    void SetText(const char16_t* text);
    // Clears the element at path (nullptr: this handle's element): its entries and name go, the empty nameless element
    // stays in place and writes nothing. Nothing happens when there is no element or the path finds nothing.
    void Destroy(const char16_t* path = nullptr);

    // ---- Attributes: the first attribute whose name begins with name, ASCII case ignored.

    // Copies the value without one leading and one trailing double quote (single quotes stay) into buffer, which holds
    // len + 1 characters, and returns true, when the attribute exists and its stored value has at most len characters.
    // Otherwise buffer gets the empty text and the result is false. An attribute without a value gives "" and true.
    bool GetAttribute(const char16_t* name, char16_t* buffer, int len);
    // The same into len bytes of the code page (terminator included); false when the text does not fit.
    bool GetAttribute(const char16_t* name, char* buffer, int len);
    // Typed reads of a value stored in double quotes ("5"): true whenever the attribute exists, also when its text is
    // not a number (value is then unchanged); false when it is missing. Integers wrap to the type's width (unsigned
    // char and short keep the low bits; long is 32 bits); the 64-bit form reads a signed number; float reads decimal
    // forms only.
    bool GetAttribute(const char16_t* name, unsigned char& value);
    bool GetAttribute(const char16_t* name, short& value);
    bool GetAttribute(const char16_t* name, unsigned short& value);
    bool GetAttribute(const char16_t* name, int& value);
    bool GetAttribute(const char16_t* name, unsigned int& value);
    bool GetAttribute(const char16_t* name, long& value);
    bool GetAttribute(const char16_t* name, float& value);
    bool GetAttribute(const char16_t* name, uint64_t& value);

    // An existing attribute's value becomes value wrapped in one pair of double quotes (a second pair when value is
    // quoted already); a new attribute gets a copy of name and of value with the double quotes it lacks at either end.
    // True unless the attribute could not be added (65,535 entries, no memory, or no element).
    bool SetAttribute(const char16_t* name, const char16_t* value);
    // The same from the code page.
    bool SetAttribute(const char16_t* name, const char* value);
    // Typed writes: the decimal text in double quotes; float with six decimals; the 64-bit form printed as signed.
    // long holds 32-bit values: one outside that range is refused (false).
    bool SetAttribute(const char16_t* name, unsigned char value);
    bool SetAttribute(const char16_t* name, short value);
    bool SetAttribute(const char16_t* name, unsigned short value);
    bool SetAttribute(const char16_t* name, int value);
    bool SetAttribute(const char16_t* name, unsigned int value);
    bool SetAttribute(const char16_t* name, long value);
    bool SetAttribute(const char16_t* name, float value);
    bool SetAttribute(const char16_t* name, uint64_t value);

private:
    TovXMLElement* m_pElement = nullptr;
    int m_bExtern = 0;  // non-zero: the element belongs to another tree or handle
};
