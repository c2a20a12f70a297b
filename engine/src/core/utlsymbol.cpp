// The symbol tables of the Engine library and the default table of CUtlSymbol.
#include "engine/utlsymbol.h"

#include <algorithm>
#include <cstring>

#include "engine/memalloc.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "platform/codepage.h"
#include "platform/sync.h"
#include "../base/text_words.h"

namespace {

// The one symbol lock of the library, shared by every table and by CUtlSymbol.
plat::CriticalSection& SymbolLock() {
    static plat::CriticalSection s_Lock;
    return s_Lock;
}

// The text being searched for (pool offset -1) and the table whose pool the other offsets refer to. Set under the
// symbol lock right before each search or insertion; the less functions run only while the lock is held.
const char* g_pSearchText = nullptr;
const CUtlSymbolTable* g_pCurrentTable = nullptr;

constexpr unsigned int kSearchOffset = 0xFFFFFFFFu;
constexpr unsigned short kMaxSymbols = 0xFFFF;  // 0xFFFF itself is the invalid symbol
constexpr uint64_t kEmptySlot = ~uint64_t{0};
constexpr int kFirstSlots = 64;

inline uint64_t Mix(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// The hash of a text, eight bytes at a time, optionally with ASCII letters folded: two
// texts the table's comparison finds equal hash the same. length receives the text's length.
uint32_t HashBytes(const char* text, bool fold, size_t& length) {
    length = std::strlen(text);
    uint64_t h = length * 0xC2B2AE3D27D4EB4Full;
    textwords::ForEachWord(text, length, [&](uint64_t word) { h = Mix(h, fold ? plat::LowerAsciiWord(word) : word); });
    // A full final mix: the multiplications carry a difference only upwards, and the slot is chosen by the low bits
    // (texts that differ only near the end of a word would otherwise share them).
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<uint32_t>(h ^ (h >> 33));
}

// Pool blocks grow with the pool, up to this many ranges, so a large table takes few allocations.
constexpr int kMaxBlockRanges = 16;

}  // namespace

bool CUtlSymbol::s_bAllowStaticSymbolTable = true;
CUtlSymbolTable* CUtlSymbol::s_pSymbolTable = nullptr;

namespace {

// Destroys the default table when the library unloads.
struct CDefaultTableOwner : CUtlSymbol {
    ~CDefaultTableOwner() {
        delete s_pSymbolTable;
        s_pSymbolTable = nullptr;
    }
} g_DefaultTableOwner;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------------
// CUtlSymbolTable

// The text an offset stands for: the searched text for -1, otherwise the current table's pool text.
const char* CUtlSymbolTable::OffsetText(unsigned int offset) {
    return offset == kSearchOffset ? g_pSearchText : g_pCurrentTable->PoolText(offset);
}

bool CUtlSymbolTable::SymLess(const unsigned int& a, const unsigned int& b) {
    return std::strcmp(OffsetText(a), OffsetText(b)) < 0;  // unsigned bytes; a proper prefix orders first
}

bool CUtlSymbolTable::SymLessi(const unsigned int& a, const unsigned int& b) {
    return StrICmp(OffsetText(a), OffsetText(b)) < 0;
}

CUtlSymbolTable::CUtlSymbolTable(int growSize, int initSize, bool caseInsensitive)
    : m_Lookup(growSize, initSize, caseInsensitive ? SymLessi : SymLess),
      m_nLinked(0),
      m_Offsets(0, 0),
      m_Hashes(0, 0),
      m_Blocks(0, 0),
      m_PoolRanges(0, 0),
      m_nPoolUsed(0),
      m_bFullReported(false),
      m_HashSlots(0, 0) {}

CUtlSymbolTable::~CUtlSymbolTable() {
    FreePool(0);
}

void CUtlSymbolTable::FreePool(int keepBlocks) {
    int keptRanges = 0;
    for (int i = 0; i < m_Blocks.Count(); ++i) {
        if (i < keepBlocks) {
            keptRanges += m_Blocks[i].m_nRanges;
        } else {
            LockedFree(m_Blocks[i].m_pBase);
        }
    }
    while (m_Blocks.Count() > keepBlocks) {
        m_Blocks.Remove(m_Blocks.Count() - 1);
    }
    while (m_PoolRanges.Count() > keptRanges) {
        m_PoolRanges.Remove(m_PoolRanges.Count() - 1);
    }
    m_nPoolUsed = 0;
}

CUtlSymbolTable& CUtlSymbolTable::operator=(const CUtlSymbolTable& other) {
    if (this == &other) {
        return *this;
    }
    FreePool(0);
    m_Lookup = other.m_Lookup;
    m_nLinked = other.m_nLinked;
    m_Offsets = other.m_Offsets;
    m_Hashes = other.m_Hashes;
    m_HashSlots = other.m_HashSlots;
    m_bFullReported = false;
    // Copy the pool block by block so every offset names the same text in the copy.
    unsigned int blockStart = 0;
    for (int i = 0; i < other.m_Blocks.Count() && blockStart < other.m_nPoolUsed; ++i) {
        const PoolBlock_t& source = other.m_Blocks[i];
        const size_t size = static_cast<size_t>(source.m_nRanges) * kRangeSize;
        PoolBlock_t block{static_cast<char*>(LockedAlloc(size)), source.m_nRanges};
        if (!block.m_pBase) {
            SpewError("CUtlSymbolTable: out of memory copying a table\n");
            m_Lookup.RemoveAll();
            m_nLinked = 0;
            m_Offsets.RemoveAll();
            m_Hashes.RemoveAll();
            m_HashSlots.RemoveAll();
            FreePool(0);
            return *this;
        }
        const size_t used = other.m_nPoolUsed - blockStart;
        std::memcpy(block.m_pBase, source.m_pBase, used < size ? used : size);
        m_Blocks.AddToTail(block);
        for (int r = 0; r < block.m_nRanges; ++r) {
            m_PoolRanges.AddToTail(block.m_pBase + static_cast<size_t>(r) * kRangeSize);
        }
        blockStart += static_cast<unsigned int>(size);
    }
    m_nPoolUsed = other.m_nPoolUsed;
    return *this;
}

unsigned int CUtlSymbolTable::AppendText(const char* text, size_t length, bool& ok) {
    ok = false;
    const unsigned int mappedEnd = static_cast<unsigned int>(m_PoolRanges.Count()) << kRangeShift;
    const unsigned int inRange = m_nPoolUsed & (kRangeSize - 1);
    unsigned int offset;
    if (m_nPoolUsed < mappedEnd && length <= kRangeSize - inRange) {
        offset = m_nPoolUsed;  // fits in the rest of the current range
    } else {
        // A new block starts at the next range; the rest of the current one stays unused.
        const size_t needed = (length + kRangeSize - 1) / kRangeSize;
        const size_t grown = static_cast<size_t>(std::min(std::max(m_PoolRanges.Count(), 1), kMaxBlockRanges));
        const size_t ranges = std::max(needed, grown);
        const size_t end = static_cast<size_t>(mappedEnd) + ranges * kRangeSize;
        if (end > static_cast<size_t>(kSearchOffset) || m_PoolRanges.Count() + ranges > 0x7FFFFFFF) {
            return 0;  // offsets are 32-bit and -1 is reserved
        }
        PoolBlock_t block{static_cast<char*>(LockedAlloc(ranges * kRangeSize)), static_cast<int>(ranges)};
        if (!block.m_pBase) {
            return 0;  // reported by the allocator's out-of-memory handler
        }
        if (m_Blocks.AddToTail(block) < 0) {
            LockedFree(block.m_pBase);
            return 0;
        }
        for (size_t r = 0; r < ranges; ++r) {
            m_PoolRanges.AddToTail(block.m_pBase + r * kRangeSize);
        }
        offset = mappedEnd;
    }
    char* target = m_PoolRanges[static_cast<int>(offset >> kRangeShift)] + (offset & (kRangeSize - 1));
    std::memcpy(target, text, length);
    m_nPoolUsed = offset + static_cast<unsigned int>(length);
    ok = true;
    return offset;
}

uint32_t CUtlSymbolTable::HashText(const char* text, size_t& length) const {
    return HashBytes(text, Folds(), length);
}

// Links the symbols added since the tree was last asked for, in the order they were added. Each lands on the node
// whose index is its symbol: the tree hands out its free nodes in index order. Call with the symbol lock held.
void CUtlSymbolTable::LinkPending() const {
    if (m_nLinked == m_Offsets.Count()) {
        return;
    }
    g_pCurrentTable = this;  // the elements compare through this table's pool
    while (m_nLinked < m_Offsets.Count()) {
        const unsigned short node = m_Lookup.Insert(m_Offsets[m_nLinked]);
        if (node != static_cast<unsigned short>(m_nLinked)) {
            SpewError("CUtlSymbolTable: the tree could not take symbol %d\n", m_nLinked);
            return;
        }
        ++m_nLinked;
    }
}

const CUtlSymbolTable::Tree_t& CUtlSymbolTable::Lookup() const {
    plat::CriticalSectionLock lock(SymbolLock());
    LinkPending();
    return m_Lookup;
}

// The symbol whose text the table's comparison finds equal to text (there is at most one), through the hash index.
// Call with the symbol lock held.
unsigned short CUtlSymbolTable::FindNode(const char* text, uint32_t hash) const {
    const int slots = m_HashSlots.Count();
    const bool fold = Folds();
    if (slots == 0) {
        // No index (an empty table, or one whose index could not be allocated): the walk of the tree, as its Find
        // with the key -1 goes, with one three-way comparison per node.
        LinkPending();
        unsigned short node = m_Lookup.Root();
        while (node != Tree_t::InvalidIndex()) {
            const char* stored = PoolText(m_Lookup.Element(node));
            const int order = fold ? StrICmp(text, stored) : std::strcmp(text, stored);
            if (order == 0) {
                break;
            }
            node = order < 0 ? m_Lookup.LeftChild(node) : m_Lookup.RightChild(node);
        }
        return node;
    }
    const unsigned int tag = hash & 0xFFFF0000u;
    const unsigned int mask = static_cast<unsigned int>(slots - 1);
    for (unsigned int i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t slot = m_HashSlots[static_cast<int>(i)];
        if (slot == kEmptySlot) {
            return Tree_t::InvalidIndex();
        }
        if ((slot & 0xFFFF0000u) == tag) {
            const unsigned short symbol = static_cast<unsigned short>(slot & 0xFFFF);
            const char* stored = PoolText(static_cast<unsigned int>(slot >> 32));
            if ((fold ? StrICmp(text, stored) : std::strcmp(text, stored)) == 0) {
                return symbol;
            }
        }
    }
}

namespace {
uint64_t HashSlot(unsigned int offset, uint32_t hash, unsigned int symbol) {
    return (uint64_t{offset} << 32) | (hash & 0xFFFF0000u) | symbol;
}
}  // namespace

void CUtlSymbolTable::IndexSymbol(unsigned short symbol, uint32_t hash, unsigned int offset) {
    // At most half the slots in use; a rebuilt index already holds the new symbol.
    if (2 * m_Offsets.Count() > m_HashSlots.Count()) {
        int slots = kFirstSlots;
        while (slots < 2 * m_Offsets.Count()) {
            slots *= 2;
        }
        RebuildHash(slots);
        return;
    }
    const unsigned int mask = static_cast<unsigned int>(m_HashSlots.Count() - 1);
    unsigned int i = hash & mask;
    while (m_HashSlots[static_cast<int>(i)] != kEmptySlot) {
        i = (i + 1) & mask;
    }
    m_HashSlots[static_cast<int>(i)] = HashSlot(offset, hash, symbol);
}

// Sizes the index to slots (a power of two) and enters every symbol again from its kept hash.
void CUtlSymbolTable::RebuildHash(int slots) {
    m_HashSlots.RemoveAll();
    if (m_HashSlots.InsertRangeBefore(0, slots) < 0) {
        m_HashSlots.RemoveAll();  // out of memory: the tree serves alone
        return;
    }
    std::fill(m_HashSlots.begin(), m_HashSlots.end(), kEmptySlot);
    const unsigned int mask = static_cast<unsigned int>(slots - 1);
    for (int symbol = 0; symbol < m_Hashes.Count(); ++symbol) {
        const uint32_t hash = m_Hashes[symbol];
        unsigned int i = hash & mask;
        while (m_HashSlots[static_cast<int>(i)] != kEmptySlot) {
            i = (i + 1) & mask;
        }
        m_HashSlots[static_cast<int>(i)] = HashSlot(m_Offsets[symbol], hash, static_cast<unsigned int>(symbol));
    }
}

CUtlSymbol CUtlSymbolTable::Find(const char* text) {
    if (!text) {
        return CUtlSymbol();
    }
    size_t length;
    const uint32_t hash = HashText(text, length);
    plat::CriticalSectionLock lock(SymbolLock());
    return CUtlSymbol(FindNode(text, hash));
}

CUtlSymbol CUtlSymbolTable::AddString(const char* text) {
    if (!text) {
        return CUtlSymbol();
    }
    size_t length;
    const uint32_t hash = HashText(text, length);
    plat::CriticalSectionLock lock(SymbolLock());
    const unsigned short found = FindNode(text, hash);
    if (found != Tree_t::InvalidIndex()) {
        return CUtlSymbol(found);
    }
    if (m_Offsets.Count() >= kMaxSymbols) {
        if (!m_bFullReported) {
            m_bFullReported = true;
            SpewWarning("CUtlSymbolTable: the table is full (%u symbols); \"%s\" is not added\n",
                        static_cast<unsigned>(kMaxSymbols), text);
        }
        return CUtlSymbol();
    }
    bool ok = false;
    const unsigned int offset = AppendText(text, length + 1, ok);
    if (!ok) {
        if (!m_bFullReported) {
            m_bFullReported = true;
            SpewWarning("CUtlSymbolTable: the text pool is full; \"%s\" is not added\n", text);
        }
        return CUtlSymbol();
    }
    // The new symbol is the next index in order; the tree links it when it is next asked for.
    const unsigned short symbol = static_cast<unsigned short>(m_Offsets.Count());
    if (m_Offsets.AddToTail(offset) < 0) {
        return CUtlSymbol();
    }
    if (m_Hashes.AddToTail(hash) < 0) {
        m_Offsets.Remove(symbol);
        return CUtlSymbol();
    }
    IndexSymbol(symbol, hash, offset);
    return CUtlSymbol(symbol);
}

const char* CUtlSymbolTable::String(CUtlSymbol symbol) const {
    if (!symbol.IsValid()) {
        return "";
    }
    plat::CriticalSectionLock lock(SymbolLock());
    // A symbol this table does not hold (after RemoveAll, or one of another table) names no text.
    if (static_cast<int>(symbol) >= m_Offsets.Count()) {
        return "";
    }
    return PoolText(m_Offsets[symbol]);
}

void CUtlSymbolTable::RemoveAll() {
    plat::CriticalSectionLock lock(SymbolLock());
    m_Lookup.ResetFreeList();
    m_nLinked = 0;
    m_Offsets.RemoveAll();
    m_Hashes.RemoveAll();
    m_HashSlots.RemoveAll();
    // The first block stays allocated for the texts to come; the next text is stored at offset 0.
    FreePool(1);
    m_bFullReported = false;
}

// ---------------------------------------------------------------------------------------------------------------------
// CUtlSymbol and the default table

void CUtlSymbol::Initialize() {
    plat::CriticalSectionLock lock(SymbolLock());
    if (!s_pSymbolTable) {
        s_pSymbolTable = new CUtlSymbolTable(0, 32, false);
    }
}

CUtlSymbolTable* CUtlSymbol::CurrTable() {
    Initialize();
    return s_pSymbolTable;
}

CUtlSymbol::CUtlSymbol(const char* text) {
    plat::CriticalSectionLock lock(SymbolLock());
    m_Id = CurrTable()->AddString(text);
}

const char* CUtlSymbol::String() const {
    plat::CriticalSectionLock lock(SymbolLock());
    return CurrTable()->String(*this);
}

bool CUtlSymbol::operator==(const char* text) const {
    if (!IsValid() || !text) {
        return false;
    }
    return std::strcmp(String(), text) == 0;
}

void CUtlSymbol::DisableStaticSymbolTable() {
    s_bAllowStaticSymbolTable = false;
}
