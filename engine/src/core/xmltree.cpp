// The XML element tree: records, entries, lookups by prefix, and their release.
#include "engine/xmltree.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/smallblock.h"
#include "xml_internal.h"

namespace {

const char16_t kCDataOpen[] = u"<![CDATA[";
const char16_t kCDataClose[] = u"]]>";
const char16_t kPreOpen[] = u"<PRE>";
const char16_t kPreClose[] = u"</PRE>";
const char16_t kScriptOpen[] = u"<Script>";
const char16_t kScriptClose[] = u"</Script>";
const char16_t kCommentOpen[] = u"<!--";
const char16_t kCommentClose[] = u"-->";
const char16_t kDocTypeOpen[] = u"<!DOCTYPE";
const char16_t kDocTypeClose[] = u">";

const TovXMLClearTag kClearTags[] = {
    {kCDataOpen, kCDataClose},     {kPreOpen, kPreClose},         {kScriptOpen, kScriptClose},
    {kCommentOpen, kCommentClose}, {kDocTypeOpen, kDocTypeClose},
};

const char* const kErrorTexts[] = {
    "No error",
    "No XML data",
    "First token not start tag",
    "Missing start tag name",
    "Missing end tag name",
    "Unmatched quote",
    "Unmatched end tag",
    "Unexpected token found",
    "Invalid tag found",
    "No elements found",
};

template <typename T>
T* NewRecord() {
    void* p = SmallBlockAlloc(sizeof(T));
    return p ? new (p) T{} : nullptr;
}

// Room for one more entry: the array grows by at least the growth step, doubling beyond it, so that elements with
// many children are built in linear time; it starts with room for a few entries, as most elements have some.
constexpr int kFirstEntries = 4;
bool MakeRoom(TovXMLElement* element, int growthStep) {
    if (element->m_nEntries < element->m_nCapacity) return true;
    if (element->m_nEntries >= kXMLMaxEntries) return false;
    const int grow = std::max({growthStep, int(element->m_nCapacity), kFirstEntries});
    return XMLEnlargeElement(element, std::min(grow, kXMLMaxEntries - int(element->m_nCapacity)));
}

// Appends an entry for record, which must already be made. False when there is no room.
bool AppendEntry(TovXMLElement* element, int32_t kind, void* record, int growthStep) {
    if (!MakeRoom(element, growthStep)) return false;
    element->m_pEntries[element->m_nEntries++] = {kind, record};
    return true;
}

// The child of element that the segment [segment, segment + length) names, or nullptr.
TovXMLElement* FindChild(TovXMLElement* element, const char16_t* segment, int length) {
    for (int i = 0; i < element->m_nEntries; ++i) {
        const TovXMLEntry& e = element->m_pEntries[i];
        if (e.m_Kind != XML_ENTRY_ELEMENT) continue;
        auto* child = static_cast<TovXMLElement*>(e.m_pRecord);
        if (child->m_pName && xml::PrefixEqualNoCase(child->m_pName, segment, length)) return child;
    }
    return nullptr;
}

TovXMLElement* WalkPath(TovXMLElement* element, const char16_t* path, bool create) {
    if (!element || !path) return nullptr;
    const char16_t* p = path;
    do {
        const char16_t* end = p;
        while (*end && *end != u'/') ++end;
        const int length = int(end - p);
        if (length == 0) return nullptr;
        TovXMLElement* child = FindChild(element, p, length);
        if (!child && create) {
            child = XMLAddChildElement(element, XMLCopyText(p, length), false, 1);
        }
        if (!child) return nullptr;
        element = child;
        p = *end ? end + 1 : end;
    } while (*p);
    return element;
}

}  // namespace

namespace xml {

namespace {

// The first chunk holds the records of a small document; each further one is twice as large, up to the cap, so that a
// large document takes few chunks. A request beyond a quarter of the chunk size gets a chunk of its own.
constexpr size_t kFirstChunkBytes = 2048;
constexpr size_t kMaxChunkBytes = size_t(1) << 20;

// The chunks that hold a slot given to the small-block allocator: they stay for the life of the process, as the
// small-block allocator's own chunks do, linked here so that they are never taken for leaks.
std::mutex g_RetainedLock;
void* g_pRetainedChunks = nullptr;

}  // namespace

CArena* CArena::Create() {
    void* p = std::malloc(sizeof(CArena));
    if (!p) return nullptr;
    // Headers keep the arena's address in their low 48 bits, which user addresses fit.
    if ((uintptr_t(p) & kAddressMask) != uintptr_t(p)) {
        std::free(p);
        return nullptr;
    }
    auto* arena = new (p) CArena;
    arena->m_pEmpty = static_cast<TovXMLEntry*>(arena->Alloc(sizeof(TovXMLEntry), false));
    if (!arena->m_pEmpty) {
        arena->Destroy();
        return nullptr;
    }
    return arena;
}

char* CArena::AddChunk(size_t need, Stream& stream) {
    const size_t next = stream.m_nChunkBytes ? std::min(stream.m_nChunkBytes * 2, kMaxChunkBytes) : kFirstChunkBytes;
    // A large block gets a chunk of its own, and the current chunk stays in use.
    const bool own = need > next / 4;
    const size_t bytes = own ? need : next;
    auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + bytes));
    if (!chunk) return nullptr;
    *chunk = {m_pChunks, bytes, need, &stream == &m_Attributes};
    m_pChunks = chunk;
    char* const start = reinterpret_cast<char*>(chunk + 1);
    if (own) return start;
    if (Chunk* const current = stream.m_pCurrent) {
        current->m_nUsed = size_t(stream.m_pNext - reinterpret_cast<char*>(current + 1));
    }
    stream.m_pCurrent = chunk;
    stream.m_nChunkBytes = next;
    stream.m_pNext = start + need;
    stream.m_pEnd = start + next;
    return start;
}

void CArena::ReleaseValue(TovXMLAttribute* a) {
    uint64_t header = Header(a);
    if ((header & (kTag | kSlot)) == (kTag | kSlot)) {
        // The slot is released once: the record no longer holds it.
        header &= ~kSlot;
        std::memcpy(reinterpret_cast<char*>(a) - kHeaderBytes, &header, sizeof(header));
        if (a->m_pValue == Slot(a)) return;
        ArenaOf(header)->GiveAway(Slot(a));
    }
    if (a->m_pValue) SmallBlockFree(a->m_pValue);
}

void CArena::ReleaseWhole() {
    // The attribute chunks hold records with their slots end to end; the header of each record tells its slot's size.
    for (const Chunk* c = m_pChunks; c; c = c->m_pNext) {
        if (!c->m_bAttributes) continue;
        const char* p = reinterpret_cast<const char*>(c + 1);
        const char* const end = p + (c == m_Attributes.m_pCurrent ? size_t(m_Attributes.m_pNext - p) : c->m_nUsed);
        while (p < end) {
            uint64_t header;
            std::memcpy(&header, p, sizeof(header));
            auto* const a = reinterpret_cast<TovXMLAttribute*>(const_cast<char*>(p) + kHeaderBytes);
            p += kHeaderBytes + sizeof(TovXMLAttribute) + 8 * ((header >> kSlotUnitsShift) & 0xFF);
            char16_t* const value = a->m_pValue;
            if (header & kSlot) {
                if (value == Slot(a)) continue;
                GiveAway(Slot(a));
            }
            if (value) SmallBlockFree(value);
        }
    }
    Destroy();
}

void CArena::GiveAway(const char16_t* slot) {
    std::lock_guard<std::mutex> lock(g_RetainedLock);
    if (m_bKeepAll) return;
    if (m_nGiven == m_nGivenCapacity) {
        const size_t capacity = m_nGivenCapacity ? m_nGivenCapacity * 2 : 4;
        void* grown = std::realloc(m_pGiven, capacity * sizeof(*m_pGiven));
        if (!grown) {
            m_bKeepAll = true;
            return;
        }
        m_pGiven = static_cast<const char16_t**>(grown);
        m_nGivenCapacity = capacity;
    }
    m_pGiven[m_nGiven++] = slot;
}

void CArena::Destroy() {
    auto holdsGiven = [this](const Chunk* c) {
        if (m_bKeepAll) return true;
        const auto* start = reinterpret_cast<const char*>(c + 1);
        for (size_t i = 0; i < m_nGiven; ++i) {
            const auto* at = reinterpret_cast<const char*>(m_pGiven[i]);
            if (at >= start && at < start + c->m_nBytes) return true;
        }
        return false;
    };
    const bool given = m_bKeepAll || m_nGiven != 0;
    std::unique_lock<std::mutex> lock(g_RetainedLock, std::defer_lock);
    if (given) lock.lock();
    for (Chunk* c = m_pChunks; c;) {
        Chunk* const next = c->m_pNext;
        if (given && holdsGiven(c)) {
            c->m_pNext = static_cast<Chunk*>(g_pRetainedChunks);
            g_pRetainedChunks = c;
        } else {
            std::free(c);
        }
        c = next;
    }
    std::free(m_pGiven);
    this->~CArena();
    std::free(this);
}

// XMLDeleteElement without the test for a whole tree: the walk below a tree being freed record by record.
void DeleteElement(TovXMLElement* element);

// FreeRecord, compiled into the loops that free a tree.
[[gnu::always_inline]] inline void FreeRecordHere(int32_t kind, void* record) {
    switch (kind) {
        case XML_ENTRY_ATTRIBUTE: {
            auto* a = static_cast<TovXMLAttribute*>(record);
            CArena::ReleaseValue(a);
            xml::FreeBlock(a->m_pName);
            xml::FreeBlock(a);
            break;
        }
        case XML_ENTRY_ELEMENT:
            DeleteElement(static_cast<TovXMLElement*>(record));
            break;
        case XML_ENTRY_TEXT: {
            auto* t = static_cast<TovXMLText*>(record);
            xml::FreeBlock(t->m_pText);
            xml::FreeBlock(t);
            break;
        }
        case XML_ENTRY_CLEAR: {
            auto* c = static_cast<TovXMLClear*>(record);
            xml::FreeBlock(c->m_pContents);
            xml::FreeBlock(c);
            break;
        }
        default:
            break;
    }
}

// Frees an entry's record and texts. Texts go in the reverse of the order the parser makes them (a name before its
// value), as do the entries of an element (XMLClearElement): the small-block free lists, which hand out the most
// recently freed block first, then give the next document the blocks in the order the last one took them.
void FreeEntry(TovXMLEntry& entry) {
    FreeRecord(entry.m_Kind, entry.m_pRecord);
    entry.m_Kind = XML_ENTRY_REMOVED;
    entry.m_pRecord = nullptr;
}

void FreeRecord(int32_t kind, void* record) {
    FreeRecordHere(kind, record);
}

void DeleteElement(TovXMLElement* element) {
    // As XMLClearElement, without clearing what goes with the record.
    const TovXMLEntry* const entries = element->m_pEntries;
    for (int i = element->m_nEntries; i-- > 0;) FreeRecordHere(entries[i].m_Kind, entries[i].m_pRecord);
    FreeBlock(element->m_pEntries);
    FreeBlock(element->m_pName);
    FreeBlock(element);
}

void TouchElement(const TovXMLElement* element) {
    CArena::Touch(element->m_pEntries);
    CArena::Touch(element->m_pName);
}

TovXMLElement* NewElement(char16_t* name, TovXMLElement* parent, bool declaration) {
    auto* element = static_cast<TovXMLElement*>(SmallBlockAlloc(sizeof(TovXMLElement)));
    if (!element) {
        xml::FreeBlock(name);
        return nullptr;
    }
    XMLInitElement(element, name, parent, declaration);
    return element;
}

bool PrefixEqualNoCase(const char16_t* text, const char16_t* prefix, int length) {
    for (int i = 0; i < length; ++i) {
        if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
        if (text[i] == 0) return false;
    }
    return true;
}

}  // namespace xml

char16_t* XMLCopyText(const char16_t* text, int n) {
    if (!text) return nullptr;
    const size_t length = n > 0 ? size_t(n) : std::char_traits<char16_t>::length(text);
    auto* copy = static_cast<char16_t*>(SmallBlockAlloc((length + 1) * sizeof(char16_t)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    return copy;
}

const char* XMLErrorText(int error) {
    if (error < 0 || error >= int(std::size(kErrorTexts))) return "Unknown";
    return kErrorTexts[error];
}

const TovXMLClearTag* XMLClearTags(int* count) {
    if (count) *count = int(std::size(kClearTags));
    return kClearTags;
}

void XMLInitElement(TovXMLElement* element, char16_t* name, TovXMLElement* parent, bool declaration) {
    element->m_pName = name;
    element->m_nEntries = 0;
    element->m_nCapacity = 0;
    element->m_bDeclaration = declaration ? 1 : 0;
    element->m_pEntries = nullptr;
    element->m_pParent = parent;
}

bool XMLEnlargeElement(TovXMLElement* element, int count) {
    if (count <= 0) return true;
    const int capacity = int(element->m_nCapacity) + count;
    if (capacity > kXMLMaxEntries) return false;
    void* entries;
    if (element->m_pEntries && xml::CArena::Owns(element->m_pEntries)) {
        // A parsed element's array fits its entries exactly: adding to it moves it to a small block, and its tree
        // holds other blocks than its arena's from now on.
        xml::CArena::Touch(element->m_pEntries);
        entries = SmallBlockAlloc(size_t(capacity) * sizeof(TovXMLEntry));
        if (!entries) return false;
        std::memcpy(entries, element->m_pEntries, size_t(element->m_nEntries) * sizeof(TovXMLEntry));
        xml::CArena::Free(element->m_pEntries);
    } else {
        entries = SmallBlockRealloc(element->m_pEntries, size_t(capacity) * sizeof(TovXMLEntry));
        if (!entries) return false;
    }
    element->m_pEntries = static_cast<TovXMLEntry*>(entries);
    element->m_nCapacity = uint16_t(capacity);
    return true;
}

TovXMLElement* XMLAddChildElement(TovXMLElement* element, char16_t* name, bool declaration, int growthStep) {
    TovXMLElement* child = xml::NewElement(name, element, declaration);
    if (!child) return nullptr;
    if (!AppendEntry(element, XML_ENTRY_ELEMENT, child, growthStep)) {
        XMLDeleteElement(child);
        return nullptr;
    }
    return child;
}

TovXMLAttribute* XMLAddAttribute(TovXMLElement* element, char16_t* name, char16_t* value, int growthStep) {
    auto* attribute = NewRecord<TovXMLAttribute>();
    if (attribute) {
        attribute->m_pName = name;
        attribute->m_pValue = value;
        if (AppendEntry(element, XML_ENTRY_ATTRIBUTE, attribute, growthStep)) return attribute;
    }
    xml::FreeBlock(name);
    xml::FreeBlock(value);
    SmallBlockFree(attribute);
    return nullptr;
}

TovXMLText* XMLAddText(TovXMLElement* element, char16_t* text, int growthStep) {
    auto* record = NewRecord<TovXMLText>();
    if (record) {
        record->m_pText = text;
        if (AppendEntry(element, XML_ENTRY_TEXT, record, growthStep)) return record;
    }
    xml::FreeBlock(text);
    SmallBlockFree(record);
    return nullptr;
}

TovXMLClear* XMLAddClearSection(TovXMLElement* element, char16_t* contents, const TovXMLClearTag* tag, int growthStep) {
    auto* record = NewRecord<TovXMLClear>();
    if (record) {
        record->m_pOpenTag = tag->m_pOpenTag;
        record->m_pContents = contents;
        record->m_pCloseTag = tag->m_pCloseTag;
        if (AppendEntry(element, XML_ENTRY_CLEAR, record, growthStep)) return record;
    }
    xml::FreeBlock(contents);
    SmallBlockFree(record);
    return nullptr;
}

TovXMLClear* XMLAddCData(TovXMLElement* element, char16_t* contents, int growthStep) {
    return XMLAddClearSection(element, contents, &kClearTags[0], growthStep);
}

bool XMLMoveEntries(TovXMLElement* destination, TovXMLElement* source, int sourceIndex, int count) {
    if (sourceIndex < 0 || count < 0 || sourceIndex + count > source->m_nEntries || destination == source) {
        return false;
    }
    const int free = int(destination->m_nCapacity) - int(destination->m_nEntries);
    if (count > free && !XMLEnlargeElement(destination, count - free)) return false;
    if (count == 0) return true;
    // Both trees now hold records of another.
    xml::TouchElement(destination);
    xml::TouchElement(source);
    for (int i = 0; i < count; ++i) {
        TovXMLEntry& e = source->m_pEntries[sourceIndex + i];
        if (e.m_Kind == XML_ENTRY_ELEMENT) static_cast<TovXMLElement*>(e.m_pRecord)->m_pParent = destination;
        if (e.m_pRecord) xml::CArena::Moving(e.m_pRecord);
        destination->m_pEntries[destination->m_nEntries++] = e;
        e = {XML_ENTRY_REMOVED, nullptr};
    }
    return true;
}

TovXMLElement* XMLFindElementByPath(TovXMLElement* element, const char16_t* path) {
    return WalkPath(element, path, false);
}

TovXMLElement* XMLFindOrCreateElementByPath(TovXMLElement* element, const char16_t* path) {
    return WalkPath(element, path, true);
}

TovXMLElement* XMLNextChildElement(TovXMLElement* element, int* index) {
    for (int i = std::max(*index, 0); i < element->m_nEntries; ++i) {
        if (element->m_pEntries[i].m_Kind == XML_ENTRY_ELEMENT) {
            *index = i + 1;
            return static_cast<TovXMLElement*>(element->m_pEntries[i].m_pRecord);
        }
    }
    return nullptr;
}

TovXMLAttribute* XMLNextAttribute(TovXMLElement* element, int* index) {
    for (int i = std::max(*index, 0); i < element->m_nEntries; ++i) {
        if (element->m_pEntries[i].m_Kind == XML_ENTRY_ATTRIBUTE) {
            *index = i + 1;
            return static_cast<TovXMLAttribute*>(element->m_pEntries[i].m_pRecord);
        }
    }
    return nullptr;
}

TovXMLAttribute* XMLFindAttribute(TovXMLElement* element, const char16_t* name) {
    if (!element || !name) return nullptr;
    const int length = int(std::char_traits<char16_t>::length(name));
    for (int i = 0; i < element->m_nEntries; ++i) {
        const TovXMLEntry& e = element->m_pEntries[i];
        if (e.m_Kind != XML_ENTRY_ATTRIBUTE) continue;
        auto* a = static_cast<TovXMLAttribute*>(e.m_pRecord);
        if (a->m_pName && xml::PrefixEqualNoCase(a->m_pName, name, length)) return a;
    }
    return nullptr;
}

void XMLClearElement(TovXMLElement* element) {
    if (!element) return;
    xml::TouchElement(element);
    for (int i = element->m_nEntries; i-- > 0;) xml::FreeEntry(element->m_pEntries[i]);
    xml::FreeBlock(element->m_pEntries);
    xml::FreeBlock(element->m_pName);
    element->m_pEntries = nullptr;
    element->m_pName = nullptr;
    element->m_nEntries = 0;
    element->m_nCapacity = 0;
}

void XMLDeleteElement(TovXMLElement* element) {
    if (!element) return;
    // A parsed tree that only its attribute values changed in goes at once; anything else record by record.
    if (xml::CArena::ReleaseTree(element)) return;
    xml::CArena::Touch(element);
    xml::DeleteElement(element);
}
