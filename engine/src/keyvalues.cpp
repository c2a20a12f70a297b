// KeyValues nodes: construction and destruction, structure, lookups by name and path, and copies.
#include "engine/keyvalues.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/mempool_batch.h"
#include "base/mempool_walk.h"
#include "engine/spew.h"
#include "keyvalues_internal.h"

// ---- Memory: every node is a block of the key-values system's pool.

static_assert(sizeof(void*) != 8 || sizeof(KeyValues) == 80, "a node is packed into 80 bytes");

void* KeyValues::operator new(size_t size) {
    void* node = KeyValuesSystem()->AllocNode(static_cast<int>(size));
    if (node == nullptr) SpewError("KeyValues: out of memory for a node of %d bytes\n", static_cast<int>(size));
    return node;
}

void* KeyValues::operator new(size_t size, int /*blockType*/, const char* /*file*/, int /*line*/) {
    return operator new(size);
}

void KeyValues::operator delete(void* node) {
    KeyValuesSystem()->FreeNode(node);
}

void KeyValues::operator delete(void* node, int /*blockType*/, const char* /*file*/, int /*line*/) {
    KeyValuesSystem()->FreeNode(node);
}

// ---- Construction and destruction.

KeyValues::KeyValues(NoNameTag)
    : m_iKeyName(-1),
      m_iDataType(TYPE_NONE),
      m_bHasEscapeSequences(false),
      m_TextPlace(kNoText),
      m_pValue(nullptr),
      m_pPeer(nullptr),
      m_pSub(nullptr),
      m_pLinkedFrom(nullptr),
      m_pRare(nullptr) {}

KeyValues::KeyValues(const char* name) : KeyValues(NoNameTag{}) {
    m_iKeyName = KeyValuesSystem()->GetKeySymbol(name);
}

KeyValues::KeyValues(const char* name, const char* key, const char* value) : KeyValues(name) {
    SetString(key, value);
}

KeyValues::KeyValues(const char* name, const char* key, const char16_t* value) : KeyValues(name) {
    SetWString(key, value);
}

KeyValues::KeyValues(const char* name, const char* key, int value) : KeyValues(name) {
    SetInt(key, value);
}

KeyValues::KeyValues(const char* name, const char* key1, const char* value1, const char* key2, const char* value2)
    : KeyValues(name) {
    SetString(key1, value1);
    SetString(key2, value2);
}

KeyValues::KeyValues(const char* name, const char* key1, int value1, const char* key2, int value2) : KeyValues(name) {
    SetInt(key1, value1);
    SetInt(key2, value2);
}

KeyValues::~KeyValues() {
    RemoveEverything();
}

void KeyValues::deleteThis() {
    // A node still linked into a tree is cut out of it first, so the parent (or the previous peer) does not keep a
    // pointer to freed memory.
    Unlink();
    delete this;
}

void KeyValues::RemoveEverything() {
    if (FreeLoadedNodes()) {
        ResetNode();
        return;
    }
    KeyValues* sub = m_pSub;
    KeyValues* peer = m_pPeer;
    LinkSub(nullptr);
    LinkPeer(nullptr);
    DestroyChain(sub);
    DestroyChain(peer);
    ResetNode();
}

// The nodes DestroyChain has still to visit: the first levels on the caller's stack, the rest on the heap.
class KeyValues::PendingStack {
public:
    explicit PendingStack(KeyValues* first) { Push(first); }
    bool Empty() const { return m_Count == 0; }
    __attribute__((always_inline)) void Push(KeyValues* node) {
        if (m_Count < kInlineDepth) {
            m_Inline[m_Count] = node;
        } else {
            m_Deeper.push_back(node);
        }
        ++m_Count;
    }
    __attribute__((always_inline)) KeyValues* Pop() {
        --m_Count;
        if (m_Count < kInlineDepth) return m_Inline[m_Count];
        KeyValues* node = m_Deeper.back();
        m_Deeper.pop_back();
        return node;
    }

private:
    static constexpr size_t kInlineDepth = 64;
    KeyValues* m_Inline[kInlineDepth];
    std::vector<KeyValues*> m_Deeper;
    size_t m_Count = 0;
};

// Freed blocks, linked into a list as they come and returned to the pool in one step when the walk ends.
class KeyValues::NodeBatch {
public:
    NodeBatch() : m_Chain(kvsys::NodePool()) {}
    // The node must not be read again.
    __attribute__((always_inline)) void Add(KeyValues* node) { m_Chain.Add(node); }

private:
    MemoryPoolChain m_Chain;
};

namespace {

// Set for good by the first SetNextKey that links a node. Until then every link of every tree was made by the tree's
// own operations (loads, keys created, children removed, copies), which give each node one incoming link at most and
// never close a loop: a chain given to DestroyChain is then a plain tree, which it frees without the back-link
// bookkeeping.
std::atomic<bool> g_ChainsMade{false};

}  // namespace

void KeyValues::DestroyChain(KeyValues* first) {
    if (first == nullptr) return;
    kvsys::TreesChanged();  // the nodes' blocks may come back as other nodes
    if (!g_ChainsMade.load(std::memory_order_relaxed)) {
        DestroyTree(first);
        return;
    }
    // An explicit stack instead of recursion: a section with very many keys, or a deep one, cannot exhaust the
    // thread's stack. The first levels live on this one.
    PendingStack pending(first);
    NodeBatch freed;
    while (!pending.Empty()) {
        KeyValues* node = pending.Pop();
        node->Unlink();  // also breaks a peer loop that comes back to a node already taken
        KeyValues* sub = node->m_pSub;
        KeyValues* peer = node->m_pPeer;
        node->LinkSub(nullptr);
        node->LinkPeer(nullptr);
        if (peer) pending.Push(peer);
        if (sub) pending.Push(sub);
        // No children or peers left: only the texts and the block remain.
        node->FreeAll();
        freed.Add(node);
    }
}

void KeyValues::DestroyTree(KeyValues* first) {
    // Each node is reached by one link only, from a node freed here: nothing outside the chain points into it, so no
    // link needs clearing. The walk goes in the order a load made the nodes, and so mostly in address order: the next
    // node is taken from its guessed address while its link is still being read.
    PendingStack pending(first);
    NodeBatch freed;
    KeyValues* previous = poolwalk::Before(first);
    KeyValues* node = pending.Pop();
    for (;;) {
        // The nodes a few strides on are asked for early (a prefetch of any address is harmless).
        __builtin_prefetch(poolwalk::Ahead(previous, node, 8), 1);
        KeyValues* sub = node->m_pSub;
        KeyValues* peer = node->m_pPeer;
        node->FreeAll();
        freed.Add(node);
        KeyValues* next;
        if (sub) {
            if (peer) pending.Push(peer);
            next = sub;
        } else if (peer) {
            next = peer;
        } else if (!pending.Empty()) {
            next = pending.Pop();
        } else {
            break;
        }
        next = poolwalk::Confirmed(next, poolwalk::Next(previous, node));
        previous = node;
        node = next;
    }
}

void KeyValues::NoteChainMade() {
    if (!g_ChainsMade.load(std::memory_order_relaxed)) g_ChainsMade.store(true, std::memory_order_relaxed);
}

bool KeyValues::ChainsMade() {
    return g_ChainsMade.load(std::memory_order_relaxed);
}

void KeyValues::KeepLoadedNodes(LoadedNodes* loaded) {
    if (m_pRare == nullptr) m_pRare = NewRare();
    delete m_pRare->m_pLoaded;  // an earlier load's, lapsed: this node had no children left
    m_pRare->m_pLoaded = loaded;
}

bool KeyValues::FreeLoadedNodes() {
    if (m_pRare == nullptr || m_pRare->m_pLoaded == nullptr) return false;
    LoadedNodes* loaded = m_pRare->m_pLoaded;
    m_pRare->m_pLoaded = nullptr;
    const bool whole = kvsys::EpochIs(loaded->m_Epoch);
    if (whole) {
        // Nothing has changed since the load: the children and the peers after this node are the load's nodes and
        // nothing else, none linked from outside the tree or holding heap memory. They are not read.
        kvsys::TreesChanged();  // their blocks will come back as other nodes
        m_pSub = nullptr;
        m_pPeer = nullptr;
        kvsys::GiveNodeRuns(loaded->m_Runs.data(), loaded->m_Runs.size());
    }
    delete loaded;
    DropRareIfEmpty();
    return whole;
}

void KeyValues::FreeTexts() {
    if (m_TextPlace == kTextOnHeap) std::free(m_pHeapText);
    m_TextPlace = kNoText;
    if (m_pRare != nullptr) SetWText(nullptr);
}

void KeyValues::FreeAll() {
    FreeTexts();
    if (m_pRare != nullptr) {
        delete m_pRare->m_pLoaded;
        std::free(m_pRare);  // what is left of it holds only the chain link and the load's blocks
        m_pRare = nullptr;
    }
}

KeyValues::Rare* KeyValues::NewRare() {
    auto* rare = static_cast<Rare*>(std::malloc(sizeof(Rare)));
    if (rare == nullptr) SpewError("KeyValues: out of memory for a node's wide text or chain\n");
    rare->m_wsValue = nullptr;
    rare->m_pChain = nullptr;
    rare->m_pLoaded = nullptr;
    return rare;
}

void KeyValues::DropRareIfEmpty() {
    if (m_pRare != nullptr && m_pRare->m_wsValue == nullptr && m_pRare->m_pChain == nullptr &&
        m_pRare->m_pLoaded == nullptr) {
        std::free(m_pRare);
        m_pRare = nullptr;
    }
}

void KeyValues::SetWText(char16_t* owned) {
    if (m_pRare == nullptr) {
        if (owned == nullptr) return;
        m_pRare = NewRare();
    }
    if (owned != nullptr) kvsys::TreesChanged();  // the node holds heap memory now
    std::free(m_pRare->m_wsValue);
    m_pRare->m_wsValue = owned;
    DropRareIfEmpty();
}

void KeyValues::SetChain(KeyValues* node) {
    if (m_pRare == nullptr) {
        if (node == nullptr) return;
        m_pRare = NewRare();
    }
    if (node != nullptr) kvsys::TreesChanged();  // the node holds heap memory now
    m_pRare->m_pChain = node;
    DropRareIfEmpty();
}

void KeyValues::ChainKeyValue(KeyValues* node) {
    SetChain(node);
}

void KeyValues::ResetNode() {
    kvsys::TreesChanged();
    FreeAll();
    m_iKeyName = -1;
    m_pValue = nullptr;
    m_iDataType = TYPE_NONE;
    m_bHasEscapeSequences = false;
}

void KeyValues::Clear() {
    KeyValues* sub = m_pSub;
    LinkSub(nullptr);
    DestroyChain(sub);
    m_iDataType = TYPE_NONE;
}

// ---- Links.

void KeyValues::LinkSub(KeyValues* node) {
    kvsys::TreesChanged();
    if (m_pSub && m_pSub->m_pLinkedFrom == this) m_pSub->m_pLinkedFrom = nullptr;
    m_pSub = node;
    if (node) node->m_pLinkedFrom = this;
}

void KeyValues::LinkPeer(KeyValues* node) {
    kvsys::TreesChanged();
    if (m_pPeer && m_pPeer->m_pLinkedFrom == this) m_pPeer->m_pLinkedFrom = nullptr;
    m_pPeer = node;
    if (node) node->m_pLinkedFrom = this;
}

void KeyValues::Unlink() {
    KeyValues* from = m_pLinkedFrom;
    if (from == nullptr) return;
    kvsys::TreesChanged();
    if (from->m_pSub == this) {
        from->m_pSub = nullptr;
    } else if (from->m_pPeer == this) {
        from->m_pPeer = nullptr;
    }
    m_pLinkedFrom = nullptr;
}

void KeyValues::SetNextKey(KeyValues* node) {
    // A link made from outside may share a node between chains or close a loop: destruction takes the careful walk
    // from now on.
    if (node) NoteChainMade();
    LinkPeer(node);
}

void KeyValues::AppendChild(KeyValues* child, KeyValues* last) {
    if (last == nullptr) {
        last = m_pSub;
        while (last && last->m_pPeer) last = last->m_pPeer;
    }
    if (last) {
        last->LinkPeer(child);
    } else {
        LinkSub(child);
    }
}

void KeyValues::RemoveSubKey(KeyValues* node) {
    if (node == nullptr) return;
    if (m_pSub == node) {
        LinkSub(node->m_pPeer);
    } else {
        for (KeyValues* k = m_pSub; k; k = k->m_pPeer) {
            if (k->m_pPeer == node) {
                k->LinkPeer(node->m_pPeer);
                break;
            }
        }
    }
    node->LinkPeer(nullptr);
}

// ---- Names and lookups.

const char* KeyValues::GetName() const {
    return KeyValuesSystem()->GetKeyString(m_iKeyName);
}

int KeyValues::SetName(const char* name) {
    kvsys::TreesChanged();
    m_iKeyName = KeyValuesSystem()->GetKeySymbol(name);
    return m_iKeyName;
}

KeyValues* KeyValues::FindKey(int keySymbol) const {
    if (keySymbol < 0 || m_pSub == nullptr) return nullptr;
    if (KeyValues* known = kvsys::IndexedChild(this, keySymbol)) return known;
    // Children made one after another lie one after another in the pool: the walk goes on from the guessed next
    // child while its link is still being read (the answer is always the link's).
    KeyValues* k = m_pSub;
    KeyValues* previous = poolwalk::Before(k);
    for (int steps = 0;; ++steps) {
        if (k->m_iKeyName == keySymbol) {
            // A child far down is remembered for the next look-up of its name.
            if (steps >= kIndexAfter) kvsys::RememberChild(this, keySymbol, k);
            return k;
        }
        KeyValues* next = poolwalk::Confirmed(k->m_pPeer, poolwalk::Next(previous, k));
        if (next == nullptr) return nullptr;
        previous = k;
        k = next;
    }
}

KeyValues* KeyValues::CreateKey(const char* name) {
    return CreateKeyAfter(name, nullptr);
}

KeyValues* KeyValues::CreateKeyAfter(const char* name, KeyValues* last) {
    const int symbol = KeyValuesSystem()->GetKeySymbol(name);
    if (symbol < 0) return nullptr;  // the key-name table is full (logged by the table)
    KeyValues* child = new KeyValues(NoNameTag{});
    child->m_iKeyName = symbol;
    child->m_bHasEscapeSequences = m_bHasEscapeSequences;
    AppendChild(child, last);
    return child;
}

KeyValues* KeyValues::FindKey(const char* keyName, bool create) {
    if (keyName == nullptr || *keyName == '\0') return this;
    KeyValues* node = this;
    const char* path = keyName;
    for (;;) {
        // The segment runs to the first '/' or the end, whole whatever its length (a cut segment would name another
        // key); one scan finds both.
        const char* end = strchrnul(path, '/');
        const bool last = *end == '\0';

        // A lookup never adds to the key-name table: a name the table lacks matches no child.
        KeyValues* found = node->FindKey(kvsys::FindKeySymbol(path, static_cast<size_t>(end - path)));
        if (found == nullptr && node->Chain()) {
            // Found only through the chain: the chain's own lookup of the whole remaining path is the answer.
            found = node->Chain()->FindKey(path, false);
            if (found) return found;
        }
        if (found == nullptr) {
            if (!create) return nullptr;
            found = last ? node->CreateKey(path) : node->CreateKey(std::string(path, end).c_str());
            if (found == nullptr) return nullptr;
            node->m_iDataType = TYPE_NONE;  // it is a section now
        }
        if (last) return found;
        node = found;
        path = end + 1;
        if (*path == '\0') return node;
    }
}

KeyValues* KeyValues::CreateNewKey() {
    // 64-bit arithmetic: a child named "2147483647" is followed by "2147483648".
    int64_t largest = 0;
    for (KeyValues* k = m_pSub; k; k = k->m_pPeer) {
        const char* end;
        const int64_t value = kvnum::ParseInt(k->GetName(), &end);
        if (value > largest) largest = value;
    }
    char name[kvnum::kFormatSize];
    std::snprintf(name, sizeof name, "%lld", static_cast<long long>(largest + 1));
    return CreateKey(name);
}

bool KeyValues::IsEmpty(const char* keyName) {
    KeyValues* key = FindKey(keyName, false);
    return key == nullptr || (key->m_iDataType == TYPE_NONE && key->m_pSub == nullptr);
}

KeyValues::types_t KeyValues::GetDataType(const char* keyName) {
    KeyValues* key = FindKey(keyName, false);
    return key ? static_cast<types_t>(key->m_iDataType) : TYPE_NONE;
}

// ---- Copies.

KeyValues& KeyValues::operator=(KeyValues& source) {
    // Copy first, into a node of its own: source may be this node or lie in the branch of the tree about to go.
    KeyValues* copy = new KeyValues(NoNameTag{});
    copy->RecursiveCopyKeyValues(source);
    RemoveEverything();
    // Move the copy's fields into this node and its links over to it.
    KeyValues* sub = copy->m_pSub;
    KeyValues* peer = copy->m_pPeer;
    copy->LinkSub(nullptr);
    copy->LinkPeer(nullptr);
    kvsys::TreesChanged();
    m_iKeyName = copy->m_iKeyName;
    if (copy->m_TextPlace == kTextInline) {
        std::memcpy(m_InlineText, copy->m_InlineText, kInlineText);
    } else if (copy->m_TextPlace == kTextOnHeap) {
        m_pHeapText = copy->m_pHeapText;
    }
    m_TextPlace = copy->m_TextPlace;
    m_pRare = copy->m_pRare;  // the copy's wide text (a copy has no chain link)
    m_pValue = copy->m_pValue;
    m_iDataType = copy->m_iDataType;
    copy->m_TextPlace = kNoText;
    copy->m_pRare = nullptr;
    LinkSub(sub);
    LinkPeer(peer);
    copy->deleteThis();
    return *this;
}

void KeyValues::RecursiveCopyKeyValues(KeyValues& source) {
    KeyValues* dst = this;
    const KeyValues* src = &source;
    for (;;) {
        dst->m_iKeyName = src->m_iKeyName;
        if (src->m_pSub == nullptr) {
            dst->m_iDataType = src->m_iDataType;
            char text[kvnum::kFormatSize];
            switch (src->m_iDataType) {
                case TYPE_STRING:
                    if (src->Text()) dst->SetStringValue(src->Text());
                    break;
                case TYPE_INT:
                    dst->m_iValue = src->m_iValue;
                    kvnum::FormatInt(text, src->m_iValue);
                    dst->SetStringValue(text);
                    break;
                case TYPE_FLOAT:
                    dst->m_flValue = src->m_flValue;
                    kvnum::FormatFloat(text, src->m_flValue);
                    dst->SetStringValue(text);
                    break;
                case TYPE_PTR:
                    dst->m_pValue = src->m_pValue;
                    break;
                case TYPE_COLOR:
                    std::memcpy(dst->m_Color, src->m_Color, sizeof dst->m_Color);
                    break;
                case TYPE_WSTRING:
                    if (src->WText()) dst->SetWStringValue(src->WText());
                    break;
                default:
                    break;
            }
        } else {
            KeyValues* child = new KeyValues(NoNameTag{});
            dst->LinkSub(child);
            child->RecursiveCopyKeyValues(*src->m_pSub);  // recursion only into sections; peers are walked here
        }
        if (src->m_pPeer == nullptr || src->m_pPeer == &source) break;
        KeyValues* next = new KeyValues(NoNameTag{});
        dst->LinkPeer(next);
        dst = next;
        src = src->m_pPeer;
    }
}

KeyValues* KeyValues::MakeCopy() const {
    KeyValues* copy = new KeyValues(NoNameTag{});
    copy->m_iKeyName = m_iKeyName;
    copy->m_iDataType = m_iDataType;
    switch (m_iDataType) {
        case TYPE_STRING:
            if (Text()) copy->SetStringValue(Text());
            break;
        case TYPE_INT:
        case TYPE_FLOAT:
        case TYPE_PTR:
        case TYPE_COLOR:
            copy->m_pValue = m_pValue;  // the whole value field: a pointer needs all 8 bytes
            break;
        case TYPE_WSTRING:
            if (WText()) copy->SetWStringValue(WText());
            break;
        default:
            break;
    }
    KeyValues* last = nullptr;
    for (const KeyValues* k = m_pSub; k; k = k->m_pPeer) {
        KeyValues* child = k->MakeCopy();
        copy->AppendChild(child, last);
        last = child;
    }
    return copy;
}
