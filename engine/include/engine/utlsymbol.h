// Symbols: CUtlSymbolTable interns texts and names each distinct text by a CUtlSymbol, a 16-bit handle that is cheap
// to copy, store and compare. CUtlSymbol also has a process-wide default table (case-sensitive), created on first use.
//
// Both classes live once, in libEngine.so.
//
// Thread safety: one re-entrant symbol lock, shared by every table of the library, guards AddString, Find, String,
// RemoveAll and the CUtlSymbol text constructor and String. Construction, destruction and assignment of a table are
// not locked. The texts of a table never move: a pointer returned by String stays valid while any thread adds texts,
// until the table is emptied (RemoveAll), assigned to or destroyed.
#pragma once

#include <cstdint>

#include "engine/engine_api.h"
#include "engine/utlrbtree.h"
#include "engine/utlvector.h"

class CUtlSymbolTable;

class ENGINE_API CUtlSymbol {
public:
    static constexpr unsigned short kInvalid = 0xFFFF;

    // The invalid symbol ("no text").
    CUtlSymbol() : m_Id(kInvalid) {}
    CUtlSymbol(unsigned short id) : m_Id(id) {}  // NOLINT: symbols convert from their value
    // The symbol of text in the default table, adding the text when it is new (nullptr: the invalid symbol).
    CUtlSymbol(const char* text);  // NOLINT
    CUtlSymbol(const CUtlSymbol& other) = default;
    CUtlSymbol& operator=(const CUtlSymbol& other) = default;

    bool IsValid() const { return m_Id != kInvalid; }
    operator unsigned short() const { return m_Id; }
    bool operator==(const CUtlSymbol& other) const { return m_Id == other.m_Id; }
    // False for the invalid symbol or nullptr; otherwise the default table's text equals text byte for byte.
    bool operator==(const char* text) const;

    // The text of this symbol in the default table; "" for the invalid symbol. See the header comment for how long
    // the pointer stays valid; the table owns the text.
    const char* String() const;

    // Clears s_bAllowStaticSymbolTable. The default table is still created on first use.
    static void DisableStaticSymbolTable();

    static bool s_bAllowStaticSymbolTable;  // initially true

protected:
    // Creates the default table once (CUtlSymbolTable(0, 32, false)); CurrTable returns it after Initialize.
    static void Initialize();
    static CUtlSymbolTable* CurrTable();

    static CUtlSymbolTable* s_pSymbolTable;  // the default table, nullptr until first use

    unsigned short m_Id;
};

class ENGINE_API CUtlSymbolTable {
public:
    // growSize and initSize are the tree's (its first initSize nodes are allocated at once); caseInsensitive chooses
    // SymLessi (ASCII letters folded; the trail byte of a double-byte character is never folded) over SymLess.
    explicit CUtlSymbolTable(int growSize = 0, int initSize = 32, bool caseInsensitive = false);
    ~CUtlSymbolTable();

    // Makes this table an independent copy of other: the same symbols name the same texts in both. Not locked.
    CUtlSymbolTable& operator=(const CUtlSymbolTable& other);
    CUtlSymbolTable(const CUtlSymbolTable& other) = delete;

    // The symbol of text, adding it when it is new (search and insertion in one hold of the lock). The invalid
    // symbol for nullptr, and when the table already holds 65,535 symbols (logged once per table) or its text pool
    // is exhausted.
    CUtlSymbol AddString(const char* text);

    // The symbol of text, or the invalid symbol when it is absent or text is nullptr; never adds.
    CUtlSymbol Find(const char* text);

    // The interned text of a symbol; "" for the invalid symbol (or one this table does not hold). The table owns
    // the text.
    const char* String(CUtlSymbol symbol) const;

    // Forgets every symbol; old symbols of this table become meaningless. The next text is stored at offset 0.
    void RemoveAll();

protected:
    using Tree_t = CUtlRedBlackTree<unsigned int, unsigned short>;

    static bool SymLess(const unsigned int& a, const unsigned int& b);
    static bool SymLessi(const unsigned int& a, const unsigned int& b);

    // The tree of the table's symbols in text order, each node's element the pool offset of its text and each
    // node's index its symbol. New symbols are linked into it when it is asked for, not when they are added (look-ups
    // go through the hash index), so read it only through this function, and not while other threads use the table.
    const Tree_t& Lookup() const;

    // The text at a pool offset.
    const char* PoolText(unsigned int offset) const {
        return m_PoolRanges[static_cast<int>(offset >> kRangeShift)] + (offset & (kRangeSize - 1));
    }
    // Bytes of the pool in use (the offset of the next text, before any alignment to a new range).
    unsigned int PoolUsed() const { return m_nPoolUsed; }
    // The number of symbols; they are 0 to SymbolCount() - 1, in the order their texts were added.
    int SymbolCount() const { return m_Offsets.Count(); }

    // The text pool is made of blocks that never move. Pool offsets stay 32-bit: offset >> kRangeShift picks a
    // 4 KB range of the pool, m_PoolRanges maps it to its address. A text never spans two blocks; blocks cover one or
    // more consecutive ranges (more as the pool grows, and as many as a long text needs).
    static constexpr unsigned int kRangeShift = 12;
    static constexpr unsigned int kRangeSize = 1u << kRangeShift;

    struct PoolBlock_t {
        char* m_pBase;
        int m_nRanges;
    };

    // Symbols are handed out in order (a table never removes one alone, and RemoveAll starts again at 0), so a new
    // text's symbol is the count of symbols: the index the tree gives the node when it links it.
    mutable Tree_t m_Lookup;  // symbols 0 .. m_nLinked - 1 are linked into it
    mutable int m_nLinked;
    CUtlVector<unsigned int> m_Offsets;  // the pool offset of each symbol's text
    CUtlVector<unsigned int> m_Hashes;   // the 32-bit hash of each symbol's text
    CUtlVector<PoolBlock_t> m_Blocks;    // owned blocks in pool order
    CUtlVector<char*> m_PoolRanges;      // the address of each range of the pool
    unsigned int m_nPoolUsed;            // offset of the next free byte
    bool m_bFullReported;                // the full-table warning has been given
    // The hash index: open addressing, a power of two of slots, each (pool offset << 32) | (upper 16 bits of the
    // text's 32-bit hash << 16) | symbol, all bits set when empty; the lower bits of the hash pick the first slot.
    // Texts hash with ASCII letters folded in a case-insensitive table. Under the symbol lock.
    CUtlVector<uint64_t> m_HashSlots;

private:
    static const char* OffsetText(unsigned int offset);
    bool Folds() const { return m_Lookup.LessFunc() == &SymLessi; }
    unsigned short FindNode(const char* text, uint32_t hash) const;
    uint32_t HashText(const char* text, size_t& length) const;
    void IndexSymbol(unsigned short symbol, uint32_t hash, unsigned int offset);
    void RebuildHash(int slots);
    void LinkPending() const;
    unsigned int AppendText(const char* text, size_t length, bool& ok);
    void FreePool(int keepBlocks);
};
