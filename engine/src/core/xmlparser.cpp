// IXMLParser: ownership, binding, navigation, names and texts, and loading from a buffer.
#include "engine/xmlparser.h"

#include <utility>

#include "engine/smallblock.h"
#include "engine/xmltree.h"
#include "xml_internal.h"

// Gives access to an XML element tree through a handle that holds one element pointer and a flag
// telling whether the tree belongs to someone else. Building without a usable parent, or loading
// text, makes the handle the owner; attaching to an element or copying makes it a view. Release
// consults the flag, so a view must not outlive the tree it points into. Navigation and edits go
// to the XML tree functions, and most methods on an empty handle do nothing or return null, zero
// or false.
DEFINE_CLASS_RECORD(IXMLParser, IBaseObj);

namespace {

// True when element lies in the tree whose root (or any element) is top, i.e. top is element or one of its ancestors.
bool Inside(const TovXMLElement* element, const TovXMLElement* top) {
    // A null element is inside nothing, so assigning from an empty handle frees the owned tree.
    for (const TovXMLElement* e = element; e; e = e->m_pParent) {
        if (e == top) return true;
    }
    return false;
}

}  // namespace

IXMLParser::IXMLParser() = default;

IXMLParser::IXMLParser(TovXMLElement* element) : m_pElement(element), m_bExtern(1) {}

IXMLParser::IXMLParser(IXMLParser* parent, const char16_t* name) {
    if (parent) m_bExtern = 1;
    Build(parent, name);
}

// Copies are views: two handles owning one tree would free it twice.
IXMLParser::IXMLParser(const IXMLParser& other) : IBaseObj(other), m_pElement(other.m_pElement), m_bExtern(1) {}

IXMLParser& IXMLParser::operator=(const IXMLParser& other) {
    if (this == &other) return *this;
    // The tree owned so far goes, unless the new element lies inside it (then it is kept, as before, to stay valid).
    if (!m_bExtern && m_pElement && !Inside(other.m_pElement, m_pElement)) XMLDeleteElement(m_pElement);
    m_pElement = other.m_pElement;
    m_bExtern = 1;
    return *this;
}

// The source keeps its flag but loses its element, so its destructor has nothing to free.
IXMLParser::IXMLParser(IXMLParser&& other) noexcept
    : IBaseObj(other), m_pElement(std::exchange(other.m_pElement, nullptr)), m_bExtern(other.m_bExtern) {}

IXMLParser& IXMLParser::operator=(IXMLParser&& other) noexcept {
    if (this == &other) return *this;
    if (!m_bExtern && m_pElement && !Inside(other.m_pElement, m_pElement)) XMLDeleteElement(m_pElement);
    m_pElement = std::exchange(other.m_pElement, nullptr);
    m_bExtern = other.m_bExtern;
    return *this;
}

IXMLParser::~IXMLParser() {
    Release();
}

int IXMLParser::Build(TovXMLElement* element) {
    m_pElement = element;
    m_bExtern = 1;
    return 1;
}

int IXMLParser::Build(IXMLParser* parent, const char16_t* name) {
    if (parent && parent->m_pElement) {
        m_bExtern = 1;
        // Without a name the handle views the parent's own element; no child is added.
        if (!name) {
            m_pElement = parent->m_pElement;
            return 1;
        }
        m_pElement = XMLAddChildElement(parent->m_pElement, XMLCopyText(name, 0), false, 1);
    } else {
        // A parent handle that holds no element also ends here and yields a separate, owned root.
        m_bExtern = 0;
        m_pElement = xml::NewElement(name ? XMLCopyText(name, 0) : nullptr, nullptr, false);
        // A null name is allowed, but a name whose copy failed must not leave a nameless root
        // behind.
        if (m_pElement && name && !m_pElement->m_pName) {
            XMLDeleteElement(m_pElement);
            m_pElement = nullptr;
        }
    }
    return m_pElement ? 1 : 0;
}

void IXMLParser::Release() {
    if (!m_bExtern) XMLDeleteElement(m_pElement);
    m_pElement = nullptr;
}

// The old tree goes before parsing, so text must not point into it, and a failed parse leaves the
// handle empty.
bool IXMLParser::LoadFromBuffer(const char16_t* text) {
    if (!m_bExtern) XMLDeleteElement(m_pElement);
    m_pElement = XMLParseText(text, nullptr);
    m_bExtern = 0;
    return m_pElement != nullptr;
}

// The length counts char16_t units, not bytes. The caller owns the text and returns it through
// ReleaseXMLString.
bool IXMLParser::GetXMLString(char16_t*& text, int& length) {
    length = 0;
    text = m_pElement ? XMLCreateString(m_pElement, true, &length) : nullptr;
    return text != nullptr;
}

void IXMLParser::ReleaseXMLString(char16_t*& text) {
    SmallBlockFree(text);
    text = nullptr;
}

TovXMLElement* IXMLParser::GetChild(int index) {
    if (!m_pElement || index < 0) return nullptr;
    int position = 0;
    // Only child elements use up the index: with entries attribute, A, text, B, index 1 skips A
    // and returns B.
    while (TovXMLElement* child = XMLNextChildElement(m_pElement, &position)) {
        if (index-- == 0) return child;
    }
    return nullptr;
}

// Each segment between slashes matches the first child whose name begins with it, ignoring case,
// so "it" finds "Item". An empty segment, as in "a//b", finds nothing.
TovXMLElement* IXMLParser::GetChild(const char16_t* path) {
    return m_pElement ? XMLFindElementByPath(m_pElement, path) : nullptr;
}

int IXMLParser::GetChildCount() {
    if (!m_pElement) return 0;
    int count = 0;
    for (int i = 0; i < m_pElement->m_nEntries; ++i) {
        if (m_pElement->m_pEntries[i].m_Kind == XML_ENTRY_ELEMENT) ++count;
    }
    return count;
}

const char16_t* IXMLParser::GetName() {
    return m_pElement ? m_pElement->m_pName : nullptr;
}

void IXMLParser::SetName(const char16_t* name) {
    if (!m_pElement) return;
    // Copying first keeps the old name when allocation fails, and lets name point into the current
    // one.
    char16_t* copy = name ? XMLCopyText(name, 0) : nullptr;
    if (name && !copy) return;
    // Must precede the free: it marks the tree as changed, so that deletion later goes record by
    // record.
    xml::TouchElement(m_pElement);
    xml::FreeBlock(m_pElement->m_pName);
    m_pElement->m_pName = copy;
}

namespace {

TovXMLText* FirstText(TovXMLElement* element) {
    for (int i = 0; i < element->m_nEntries; ++i) {
        if (element->m_pEntries[i].m_Kind == XML_ENTRY_TEXT) {
            return static_cast<TovXMLText*>(element->m_pEntries[i].m_pRecord);
        }
    }
    return nullptr;
}

}  // namespace

const char16_t* IXMLParser::GetText() {
    if (!m_pElement) return nullptr;
    const TovXMLText* text = FirstText(m_pElement);
    return text ? text->m_pText : nullptr;
}

// Null stores an empty text instead of removing the entry. Only the first text entry is replaced;
// later ones stay.
void IXMLParser::SetText(const char16_t* text) {
    if (!m_pElement) return;
    char16_t* copy = XMLCopyText(text ? text : u"", 0);
    if (!copy) return;
    if (TovXMLText* first = FirstText(m_pElement)) {
        xml::CArena::Touch(first->m_pText);
        xml::FreeBlock(first->m_pText);
        first->m_pText = copy;
    } else {
        XMLAddText(m_pElement, copy, 1);
    }
}

void IXMLParser::Destroy(const char16_t* path) {
    if (!m_pElement) return;
    // Clearing frees the entries and the name but keeps the record in its parent, so handles to it
    // stay valid. Being nameless, it is no longer found by path, yet GetChildCount still counts
    // it.
    XMLClearElement(path ? XMLFindElementByPath(m_pElement, path) : m_pElement);
}
