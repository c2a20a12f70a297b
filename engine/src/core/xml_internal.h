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

// A document's storage: the parser takes the records of a tree (elements, attributes, text and clear records, entry
// arrays) and its names, texts and clear contents from one arena instead of one small block each, bump-allocated from
// chunks of the C heap, and the arena goes back to the heap with its last block. Attribute values stay small blocks
// (callers replace them in place).
//
// Every block the tree frees has an 8-byte header in front: a small block's holds its size, an arena block's its arena
// with the top bit set (no size comes near it), so one test tells where a record or text came from. The arena counts
// the records it holds (elements, attribute, text and clear records), which may leave their document (XMLMoveEntries)
// and outlive it; names, texts, clear contents and entry arrays go with their record and are not counted. Once a record
// has been moved the arena is shared and its count is changed atomically: two trees that entries were moved between
// may then be freed on two threads, as small blocks could. An arena none of whose records moved belongs to one tree,
// used by one thread at a time, and takes plain decrements.
class CArena {
public:
    // A new arena holding one reference of the caller's (released with Release), or nullptr when memory runs out.
    static CArena* Create();
    // bytes (8-byte aligned) with a header naming this arena, or nullptr when memory runs out. A record is counted:
    // its arena stays until it is freed. The counts of the records made so far are added by Commit.
    void* Alloc(size_t bytes, bool record) {
        const size_t need = kHeaderBytes + ((bytes + 7) & ~size_t(7));
        char* at = m_pNext;
        if (size_t(m_pEnd - m_pNext) >= need) {
            m_pNext += need;
        } else {
            at = AddChunk(need);
            if (!at) return nullptr;
        }
        const uint64_t header = uint64_t(reinterpret_cast<uintptr_t>(this)) | kTag | (record ? kCounted : 0);
        std::memcpy(at, &header, sizeof(header));
        m_nPending += record ? 1 : 0;
        return at + kHeaderBytes;
    }
    // Adds the records made since the last call to the count: before any block of the arena is freed.
    void Commit() {
        if (m_nPending == 0) return;
        m_nLive.fetch_add(m_nPending, std::memory_order_relaxed);
        m_nPending = 0;
    }
    // Commits, then drops the creator's reference.
    void Release() {
        Commit();
        Drop();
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

private:
    static constexpr size_t kHeaderBytes = 8;
    static constexpr uint64_t kTag = uint64_t(1) << 63;
    static constexpr uint64_t kCounted = uint64_t(1) << 62;

    struct Chunk {
        Chunk* m_pNext;
        uint64_t m_Pad;  // the blocks start 16 bytes into the chunk, as the heap aligns them
    };

    static CArena* ArenaOf(uint64_t header) {
        return reinterpret_cast<CArena*>(uintptr_t(header & ~(kTag | kCounted)));
    }
    static uint64_t Header(const void* block) {
        uint64_t header;
        std::memcpy(&header, static_cast<const char*>(block) - kHeaderBytes, sizeof(header));
        return header;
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
    void Destroy();
    // A new chunk with need bytes carved from its start, or nullptr.
    char* AddChunk(size_t need);

    std::atomic<size_t> m_nLive{1};      // the committed records and the creator's reference
    size_t m_nPending = 0;               // records made since the last Commit
    std::atomic<bool> m_bShared{false};  // a record has moved to another element
    Chunk* m_pChunks = nullptr;
    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    size_t m_nChunkBytes = 0;
};

// Frees a record, entry array or text of a tree, whichever allocator it came from; nullptr is ignored.
inline void FreeBlock(void* block) {
    if (!block) return;
    if (CArena::Owns(block)) {
        CArena::Free(block);
    } else {
        SmallBlockFree(block);
    }
}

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
