// Helpers shared by the XML tree, parser, writer and document.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/smallblock.h"
#include "engine/xmltree.h"

namespace xml {

inline char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

// Tab, line feed, carriage return and space: one test of a bit mask.
inline bool IsBlank(char16_t c) {
    return c <= 32 && ((uint64_t(0x100002600) >> c) & 1) != 0;
}

// A document's storage: the parser takes every record of a tree (elements, attributes, text and clear records, entry
// arrays) with its names, texts and values from one arena instead of one small block each, bump-allocated from chunks
// of the C heap. A tree that nothing has changed but its attribute values is released at once with its root, chunk by
// chunk, without a walk; otherwise the arena goes back to the heap with the last of its records.
//
// Every block the tree frees has an 8-byte header in front: a small block's holds its size, an arena block's its arena
// with the top bit set (no size comes near it), so one test tells where a record or text came from. The arena counts
// the records it holds (elements, attribute, text and clear records), which may leave their document (XMLMoveEntries)
// and outlive it; names, texts, clear contents and entry arrays go with their record and are not counted. Once a record
// has been moved the arena is shared and its count is changed atomically: two trees that entries were moved between
// may then be freed on two threads, as small blocks could. An arena none of whose records moved belongs to one tree,
// used by one thread at a time, and takes plain decrements.
//
// Attribute values are a caller's to replace in place: SmallBlockFree of the value and another small block put there
// (IXMLParser's SetAttribute does the same through ReleaseValue). A parsed value therefore sits in a slot right after
// its attribute record, shaped as a small block (its header holds its size), so that SmallBlockFree takes it as one:
// the small-block allocator then owns that memory for good, and the arena keeps the chunk holding it when it goes
// (for the life of the process). The value is the arena's as long as the attribute's pointer still names its slot; a
// slot the caller gave away is told by the pointer naming something else while the record's header still marks the
// slot as its own. Values too long for a small-block class are small blocks of their own. Attribute records and their
// slots lie end to end in chunks of their own, so that releasing a whole tree reads just them, in one pass, to find
// the values that are no longer the arena's.
//
// Parsed elements without entries point at one empty entry array of their arena, so that every change to a parsed
// element finds the arena through its entry array (Touch) and the arena knows that its tree no longer holds only its
// own blocks: then the tree is freed record by record, as any tree.
class CArena {
public:
    // A new arena holding one reference of the caller's (released with Release or ReleaseAll), or nullptr when memory
    // runs out.
    static CArena* Create();

    // bytes (8-byte aligned) with a header naming this arena, or nullptr when memory runs out. A record is counted:
    // its arena stays until it is freed. The counts of the records made so far are added by Commit.
    void* Alloc(size_t bytes, bool record) {
        char* at = Bump(kHeaderBytes + Round(bytes));
        if (!at) return nullptr;
        Stamp(at, record);
        return at + kHeaderBytes;
    }

    // A counted record of recordBytes (a multiple of 8) followed by a copy of [text, text + length) with a terminator
    // (an uncounted block of its own), or nullptr. *copy gets the copy.
    [[gnu::always_inline]] void* AllocWithText(size_t recordBytes, const char16_t* text, size_t length,
                                               char16_t** copy) {
        const size_t textBytes = Round((length + 1) * sizeof(char16_t));
        char* at = Bump(2 * kHeaderBytes + recordBytes + textBytes);
        if (!at) return nullptr;
        Stamp(at, true);
        char* const textAt = at + kHeaderBytes + recordBytes;
        Stamp(textAt, false);
        *copy = CopyText(reinterpret_cast<char16_t*>(textAt + kHeaderBytes), text, length);
        return at + kHeaderBytes;
    }

    // A copy of [text, text + length) with a terminator, or nullptr.
    [[gnu::always_inline]] char16_t* CopyOf(const char16_t* text, size_t length) {
        auto* copy = static_cast<char16_t*>(Alloc((length + 1) * sizeof(char16_t), false));
        return copy ? CopyText(copy, text, length) : nullptr;
    }

    // A parsed attribute named name (a text of the arena): its record and the copy of its value in the slot after
    // the record (value nullptr: none) from one bump of the attribute stream. nullptr when memory runs out.
    [[gnu::always_inline]] inline TovXMLAttribute* NewAttribute(char16_t* name, const char16_t* value,
                                                                size_t valueLength);

    // Adds the records made since the last call to the count: before any block of the arena is freed.
    void Commit() {
        if (m_nPending == 0) return;
        m_nLive.fetch_add(m_nPending, std::memory_order_relaxed);
        m_nPending = 0;
    }
    // The parse of root succeeded: the tree holds only the arena's blocks, and root's release may free them at once.
    // Commits, then drops the creator's reference.
    void Release(TovXMLElement* root) {
        m_pRoot = root;
        m_bIntact.store(true, std::memory_order_relaxed);
        Commit();
        Drop();
    }
    // The parse failed: frees everything at once (nothing made has left the parser).
    void ReleaseAll() { ReleaseWhole(); }

    // The empty entry array of the arena's elements without entries.
    TovXMLEntry* EmptyEntries() const { return m_pEmpty; }

    // Frees the whole tree of root at once when root is the root the parser made and the tree holds only the
    // arena's blocks: true, and the tree is gone. False (nothing done) otherwise.
    static bool ReleaseTree(TovXMLElement* root) {
        if (!Owns(root)) return false;
        CArena* const arena = ArenaOf(Header(root));
        if (arena->m_pRoot != root || !arena->m_bIntact.load(std::memory_order_relaxed) ||
            arena->m_bShared.load(std::memory_order_relaxed)) {
            return false;
        }
        arena->ReleaseWhole();
        return true;
    }

    // The tree holding block (a block of SmallBlockAlloc or of an arena) changes: a tree freed record by record.
    static void Touch(const void* block) {
        if (block && Owns(block)) ArenaOf(Header(block))->m_bIntact.store(false, std::memory_order_relaxed);
    }

    // Marks the arena of a record (of SmallBlockAlloc or of an arena) that moves to another element as shared.
    static void Moving(const void* record) {
        const uint64_t header = Header(record);
        if (header & kCounted) ArenaOf(header)->m_bShared.store(true, std::memory_order_relaxed);
    }

    // True when block (of SmallBlockAlloc or of an arena) came from an arena.
    static bool Owns(const void* block) { return (Header(block) & kTag) != 0; }
    // Releases an arena block: its arena goes with its last record and its creator's reference.
    static void Free(void* block) {
        const uint64_t header = Header(block);
        if (header & kCounted) ArenaOf(header)->Drop();
    }

    // Releases the value of attribute a (of SmallBlockAlloc or of an arena) before the value is replaced or the
    // record freed: a small block is freed, the arena's own slot left alone. m_pValue is left as it is.
    static void ReleaseValue(TovXMLAttribute* a);

private:
    static constexpr size_t kHeaderBytes = 8;
    static constexpr uint64_t kTag = uint64_t(1) << 63;
    static constexpr uint64_t kCounted = uint64_t(1) << 62;
    static constexpr uint64_t kSlot = 1;  // an attribute record whose slot holds its value (arenas are 8-aligned)
    // An attribute record's header holds the size of its slot in 8-byte units in bits 48 to 55, above the arena's
    // address (user addresses have 47 bits).
    static constexpr int kSlotUnitsShift = 48;
    static constexpr uint64_t kAddressMask = ((uint64_t(1) << kSlotUnitsShift) - 1) & ~uint64_t(7);
    // The largest small block of a size class (SmallBlockAlloc(992) and its header): larger ones come from the heap.
    static constexpr size_t kSmallBlockLimit = 1000;

    // The blocks start 32 bytes into a chunk, aligned as the heap aligns them.
    struct Chunk {
        Chunk* m_pNext;
        size_t m_nBytes;  // after this header
        size_t m_nUsed;   // of an attribute chunk that is not the current one: the bytes its records take
        bool m_bAttributes;
    };
    // Where bump allocation goes on: the records of the tree, or its attribute records with their slots, which lie
    // together so that the release of the whole tree reads them in one pass.
    struct Stream {
        char* m_pNext = nullptr;
        char* m_pEnd = nullptr;
        Chunk* m_pCurrent = nullptr;
        size_t m_nChunkBytes = 0;
    };

    static size_t Round(size_t bytes) { return (bytes + 7) & ~size_t(7); }
    static CArena* ArenaOf(uint64_t header) { return reinterpret_cast<CArena*>(uintptr_t(header & kAddressMask)); }
    static uint64_t Header(const void* block) {
        uint64_t header;
        std::memcpy(&header, static_cast<const char*>(block) - kHeaderBytes, sizeof(header));
        return header;
    }
    static char16_t* Slot(const TovXMLAttribute* a) {
        return reinterpret_cast<char16_t*>(const_cast<char*>(reinterpret_cast<const char*>(a + 1) + kHeaderBytes));
    }
    [[gnu::always_inline]] static char16_t* CopyText(char16_t* to, const char16_t* from, size_t length) {
        CopyShort(to, from, length * sizeof(char16_t));
        to[length] = 0;
        return to;
    }
    // memcpy for the short runs of names and values: up to 32 bytes as two overlapping loads and stores of a fixed
    // size, which stay inside both ranges.
    [[gnu::always_inline]] static void CopyShort(void* to, const void* from, size_t n) {
        auto* d = static_cast<char*>(to);
        const auto* s = static_cast<const char*>(from);
        auto two = [&](auto tag) {
            constexpr size_t k = sizeof(tag);
            decltype(tag) a, b;
            std::memcpy(&a, s, k);
            std::memcpy(&b, s + n - k, k);
            std::memcpy(d, &a, k);
            std::memcpy(d + n - k, &b, k);
        };
        struct Bytes16 {
            uint64_t lo, hi;
        };
        if (n >= 16) {
            if (n > 32) {
                std::memcpy(d, s, n);
            } else {
                two(Bytes16{});
            }
        } else if (n >= 8) {
            two(uint64_t{});
        } else if (n >= 4) {
            two(uint32_t{});
        } else if (n >= 2) {
            two(uint16_t{});
        }
    }

    // need bytes (a multiple of 8) from the current chunk or a new one, or nullptr.
    char* Bump(size_t need, Stream& stream) {
        char* const at = stream.m_pNext;
        if (size_t(stream.m_pEnd - at) >= need) {
            stream.m_pNext = at + need;
            return at;
        }
        return AddChunk(need, stream);
    }
    char* Bump(size_t need) { return Bump(need, m_Records); }
    void Stamp(char* at, bool record) {
        const uint64_t header = uint64_t(reinterpret_cast<uintptr_t>(this)) | kTag | (record ? kCounted : 0);
        std::memcpy(at, &header, sizeof(header));
        m_nPending += record ? 1 : 0;
    }

    void Drop() {
        size_t left;
        if (m_bShared.load(std::memory_order_relaxed)) {
            left = m_nLive.fetch_sub(1, std::memory_order_acq_rel) - 1;
        } else {
            left = m_nLive.load(std::memory_order_relaxed) - 1;
            m_nLive.store(left, std::memory_order_relaxed);
        }
        if (left == 0) Destroy();
    }
    // Releases every listed value, then the arena.
    void ReleaseWhole();
    // Frees the chunks, but for those holding a slot given to the small-block allocator, and the arena.
    void Destroy();
    // Notes that the slot went to the small-block allocator.
    void GiveAway(const char16_t* slot);
    // A new chunk of the stream with need bytes carved from its start, or nullptr.
    char* AddChunk(size_t need, Stream& stream);

    std::atomic<size_t> m_nLive{1};      // the committed records and the creator's reference
    size_t m_nPending = 0;               // records made since the last Commit
    std::atomic<bool> m_bShared{false};  // a record has moved to another element
    std::atomic<bool> m_bIntact{false};  // the tree of m_pRoot holds only the arena's blocks
    TovXMLElement* m_pRoot = nullptr;
    TovXMLEntry* m_pEmpty = nullptr;
    Chunk* m_pChunks = nullptr;
    Stream m_Records;
    Stream m_Attributes;
    const char16_t** m_pGiven = nullptr;  // slots given to the small-block allocator (under a lock)
    size_t m_nGiven = 0;
    size_t m_nGivenCapacity = 0;
    bool m_bKeepAll = false;  // a slot was given away and could not be noted: no chunk goes back to the heap
};

inline TovXMLAttribute* CArena::NewAttribute(char16_t* name, const char16_t* value, size_t valueLength) {
    const size_t valueTotal = kHeaderBytes + (valueLength + 1) * sizeof(char16_t);
    const bool slot = value && valueTotal <= kSmallBlockLimit;
    const size_t slotBytes = slot ? Round(valueTotal) : 0;
    char* const at = Bump(kHeaderBytes + sizeof(TovXMLAttribute) + slotBytes, m_Attributes);
    if (!at) return nullptr;
    const uint64_t header = uint64_t(reinterpret_cast<uintptr_t>(this)) | kTag | kCounted | (slot ? kSlot : 0) |
                            (uint64_t(slotBytes / 8) << kSlotUnitsShift);
    std::memcpy(at, &header, sizeof(header));
    ++m_nPending;
    auto* const a = reinterpret_cast<TovXMLAttribute*>(at + kHeaderBytes);
    a->m_pName = name;
    a->m_pValue = nullptr;  // the record is in the stream from here on, read by the release of the whole tree
    if (slot) {
        // The slot's header holds the size a small block of its class would hold.
        char* const slotAt = at + kHeaderBytes + sizeof(TovXMLAttribute);
        std::memcpy(slotAt, &valueTotal, sizeof(valueTotal));
        a->m_pValue = CopyText(reinterpret_cast<char16_t*>(slotAt + kHeaderBytes), value, valueLength);
    } else if (value) {
        auto* copy = static_cast<char16_t*>(SmallBlockAlloc((valueLength + 1) * sizeof(char16_t)));
        if (!copy) return nullptr;
        std::memcpy(copy, value, valueLength * sizeof(char16_t));
        copy[valueLength] = 0;
        a->m_pValue = copy;
    }
    return a;
}

// Frees a record, entry array or text of a tree, whichever allocator it came from; nullptr is ignored.
inline void FreeBlock(void* block) {
    if (!block) return;
    if (CArena::Owns(block)) {
        CArena::Free(block);
    } else {
        SmallBlockFree(block);
    }
}

// Tells the arena of a parsed element that its tree changes (see CArena::Touch); other elements are left alone.
void TouchElement(const TovXMLElement* element);

// Frees an entry's record with its texts (child elements with everything below them) and marks it removed.
void FreeEntry(TovXMLEntry& entry);
// Frees a record of the kind with its texts (an element with everything below it).
void FreeRecord(int32_t kind, void* record);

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
