// KeyValues: a tree of named values. A node has a name, at most one value of one of six kinds, an ordered list of
// children (a node with children is a section) and a link to the next node at its own level (its peer).
//
// Key names are interned in one process-wide, case-insensitive table of the key-values system, so "Name" and "name"
// are the same key and GetName returns the spelling under which a name was first interned. Nodes come from the
// system's pool in libEngine.so, whichever library creates them; destroy a tree with deleteThis, never with delete.
//
// A node's text and its typed value are independent: SetInt, SetFloat, SetPtr and SetColor leave a text in place, and
// a node read from text keeps that text beside the number recognised in it.
//
// Thread safety: node allocation and key-name look-ups are thread-safe; a tree itself is not locked and is used by one
// thread at a time. Conversions between narrow and wide texts are made per call and may run on several threads at
// once (on different trees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine_api.h"
#include "engine/utlvector.h"

class IBaseFileSystem;
class CUtlBuffer;
struct OPEN_FILE;
typedef OPEN_FILE* FileHandle_t;  // as in engine/filesystem.h

// A colour: four 8-bit components in order 0 to 3, passed by value.
struct Color {
    Color() = default;
    Color(int c0, int c1, int c2, int c3) { SetColor(c0, c1, c2, c3); }
    // Each component takes the low 8 bits of its argument.
    void SetColor(int c0, int c1, int c2, int c3) {
        m_Color[0] = static_cast<unsigned char>(c0);
        m_Color[1] = static_cast<unsigned char>(c1);
        m_Color[2] = static_cast<unsigned char>(c2);
        m_Color[3] = static_cast<unsigned char>(c3);
    }
    unsigned char operator[](int index) const { return m_Color[index]; }
    unsigned char& operator[](int index) { return m_Color[index]; }
    bool operator==(const Color& other) const {
        return m_Color[0] == other.m_Color[0] && m_Color[1] == other.m_Color[1] && m_Color[2] == other.m_Color[2] &&
               m_Color[3] == other.m_Color[3];
    }

    unsigned char m_Color[4] = {0, 0, 0, 0};
};

// The key-values system: the node pool and the key-name table. One instance, made by the first call of
// KeyValuesSystem() and destroyed at process exit. Every operation is thread-safe.
class IKeyValuesSystem {
public:
    // The node size becomes the larger of itself and size (bytes). Takes effect only before the first AllocNode.
    virtual void SetNodeSize(int size) = 0;
    // A block of the node pool (made at the first call with the node size, 1024 blocks per blob, growing fast), or
    // nullptr when size exceeds the pool's block size or no memory is left. Return it with FreeNode.
    virtual void* AllocNode(int size) = 0;
    // Returns a block of AllocNode to the pool (never to the heap); nullptr is ignored.
    virtual void FreeNode(void* node) = 0;
    // The symbol of a key name, adding the name when it is new; -1 for nullptr or when the table is full (65,535
    // names; logged once).
    virtual int GetKeySymbol(const char* name) = 0;
    // The text of a symbol, as first interned; "" for -1 or a symbol the table does not hold. The table owns the text
    // and never moves or removes it.
    virtual const char* GetKeyString(int symbol) = 0;
    // The symbol of a key name that is already in the table, or -1; never adds. Lookups of missing keys use it, so
    // that probing for absent keys does not fill the table.
    virtual int FindKeySymbol(const char* name) = 0;

protected:
    ~IKeyValuesSystem() = default;
};

// The key-values system of the process.
ENGINE_API IKeyValuesSystem* KeyValuesSystem();

// The 10-byte key with which files whose name contains ".mat" are unscrambled after reading (byte i of the file is
// combined by exclusive or with key[i % 10]). It must be the key of whatever produced the scrambled files. The
// default is the project's own "OribaneKV1" (4F 72 69 62 61 6E 65 4B 56 31). The scrambling hides text from a casual
// look only: it is no secret and checks nothing. Set the key before loading; not thread-safe against loads running.
ENGINE_API void SetKeyValuesMatKey(const unsigned char key[10]);
ENGINE_API void GetKeyValuesMatKey(unsigned char key[10]);

class ENGINE_API KeyValues {
public:
    enum types_t {
        TYPE_NONE = 0,
        TYPE_STRING = 1,
        TYPE_INT = 2,
        TYPE_FLOAT = 3,
        TYPE_PTR = 4,
        TYPE_WSTRING = 5,
        TYPE_COLOR = 6,
        TYPE_NUMTYPES = 7,
    };

    // ---- Construction and destruction. Create nodes with new; they come from the key-values system's pool, and a
    // failure to get memory there is a fatal error.

    // A node named name (interned; nullptr or a full key-name table gives a node without a name, symbol -1).
    explicit KeyValues(const char* name);
    // A node named name with one child key set by SetString, SetWString or SetInt.
    KeyValues(const char* name, const char* key, const char* value);
    KeyValues(const char* name, const char* key, const char16_t* value);
    KeyValues(const char* name, const char* key, int value);
    // A node named name with two children in the order given.
    KeyValues(const char* name, const char* key1, const char* value1, const char* key2, const char* value2);
    KeyValues(const char* name, const char* key1, int value1, const char* key2, int value2);
    KeyValues(const KeyValues&) = delete;

    static void* operator new(size_t size);
    static void* operator new(size_t size, int blockType, const char* file, int line);
    static void operator delete(void* node);
    static void operator delete(void* node, int blockType, const char* file, int line);

    // Destroys this node, everything below it and every node that follows it on its peer chain, returning their
    // texts and memory. When this node is still linked (a parent's first child, or another node's peer), that link
    // is cleared first, so the tree it was in stays sound; the nodes after it on its peer chain are destroyed with it
    // (unlink it with RemoveSubKey to keep them).
    void deleteThis();

    // Destroys every child (and everything below them); the node keeps its name and its texts, its type becomes
    // none.
    void Clear();

    // ---- Names and structure.

    // The key name's text ("" for a node without a name). Owned by the key-name table; valid for the process.
    const char* GetName() const;
    int GetNameSymbol() const { return m_iKeyName; }
    // Renames the node; returns the new symbol (-1 when the name cannot be interned).
    int SetName(const char* name);

    KeyValues* GetFirstSubKey() { return m_pSub; }
    KeyValues* GetNextKey() { return m_pPeer; }
    // Sets the peer link (the node is not copied and still belongs to whoever made it; deleteThis of this node's
    // chain destroys it).
    void SetNextKey(KeyValues* node);
    // Lookups of missing keys fall back to node (not owned; nullptr: none). Copies do not carry the chain.
    void ChainKeyValue(KeyValues* node);

    // The first child whose key name has that symbol, or nullptr (children only: no chain, no creation).
    KeyValues* FindKey(int keySymbol) const;
    // Looks up a key by name or by path: "a/b/c" looks for a child a, a child b of it, and a child c of that. nullptr
    // or "" means this node. Each step takes the first child of that name, case ignored; a name missing among the
    // children is looked up in the chain node (whose own lookup of the whole remaining path is the answer). With
    // create, a missing step is appended as a new child (copying this node's escape flag) and the node it was added to
    // becomes a section (type none). nullptr when the key is missing and not created (or its name cannot be interned).
    KeyValues* FindKey(const char* keyName, bool create = false);

    // A new child named by 1 + the largest number that the children's names read as (1 when there are none, or none
    // is positive), appended at the end.
    KeyValues* CreateNewKey();

    // Takes node out of this node's children and clears its peer link, without destroying it. When node is not a
    // child (also when this node has none), only its peer link is cleared. nullptr does nothing.
    void RemoveSubKey(KeyValues* node);

    // True when the key is missing, or has type none and no children.
    bool IsEmpty(const char* keyName = nullptr);
    // The key's type, or TYPE_NONE when it is missing.
    types_t GetDataType(const char* keyName = nullptr);

    // Sets whether the text reader honours \n, \t, \\ and \" in quoted strings of this node's file. New children
    // copy the flag.
    void UsesEscapeSequences(bool state) { m_bHasEscapeSequences = state; }

    // ---- Reading values. Each looks the key up with FindKey(key, false) (nullptr or "": this node) and returns the
    // default when it is missing. Conversions by type:
    //   GetInt    string: decimal integer of the text (leading white space and a sign allowed; 0 when none; saturated
    //   at
    //             the 32-bit range); int; float truncated toward zero (saturated); pointer: its low 32 bits; wide text
    //             as for a string; none and colour: the 4 low value bytes as an integer.
    //   GetFloat  string: the decimal real of the text (no "0x", "inf" or "nan" forms; 0 when none); int converted;
    //             float; every other type 0.
    //   GetPtr    pointer: the pointer; every other type nullptr.
    //   GetString string: the text. int and pointer ("%d" of the low 32 bits), float ("%f") and wide text (UTF-8) are
    //             converted and stored with SetString, so the key becomes a string key. None and colour: the default.
    //             The text belongs to the node and stays valid until the key's value changes or the tree is destroyed.
    //   GetWString wide text: the text. string (read as UTF-8), int and pointer ("%d") and float ("%f") are converted
    //             and stored with SetWString, so the key becomes a wide key. None and colour: the default.
    //             Ownership as for GetString. Invalid UTF-8 or UTF-16 units become '?'.
    //   GetColor  string: up to four decimal reals separated by white space, each truncated toward zero and cut to its
    //             low 8 bits (missing ones 0); int: component 0 = its low 8 bits; float: component 0 = low 8 bits of
    //             its truncation; colour: the colour; every other type, and a missing key, all 0.
    int GetInt(const char* keyName = nullptr, int defaultValue = 0);
    float GetFloat(const char* keyName = nullptr, float defaultValue = 0.0f);
    void* GetPtr(const char* keyName = nullptr, void* defaultValue = nullptr);
    const char* GetString(const char* keyName = nullptr, const char* defaultValue = "");
    const char16_t* GetWString(const char* keyName = nullptr, const char16_t* defaultValue = u"");
    Color GetColor(const char* keyName = nullptr);

    // ---- Writing values. Each finds or creates the key with FindKey(key, true); nothing happens when the key cannot
    // be created (a full key-name table).
    // SetString and SetWString free both texts, store a copy of value (nullptr: the empty text) and set type string
    // or wide. The numeric setters store the value and set their type, leaving the texts as they were.
    void SetString(const char* keyName, const char* value);
    void SetWString(const char* keyName, const char16_t* value);
    void SetInt(const char* keyName, int value);
    void SetFloat(const char* keyName, float value);
    void SetPtr(const char* keyName, void* value);
    void SetColor(const char* keyName, Color value);

    // ---- Copies. Neither copies the escape flag or the chain link.

    // Destroys everything below and after this node and resets it, then makes it a copy of source, its children and
    // the peers that follow source. Number keys without children get the text of their value ("%d", "%f").
    // Assigning a node to itself, or a node of this node's own tree, is safe.
    KeyValues& operator=(KeyValues& source);
    // A new tree: this node and everything below it, without the peers that follow this node. Number keys are copied
    // without a text. The caller owns the copy (deleteThis).
    KeyValues* MakeCopy() const;

    // ---- The text format. Grammar: white space is bytes 1 to 32; "//" starts a comment to the end of its line;
    // "{" and "}" are tokens; a quoted token runs to the next '"' and may hold any byte but NUL (with the escape flag:
    // \n, \t, \\ and \" stand for their characters; after a lead byte of the code page the next byte is taken as it
    // is); a bare token runs to white space, a quote, a brace or the end. The text is a list of "name { body }" and
    // "#include name"; a body is a list of "key value" and "key { body }". A value is classified as a float when the
    // decimal real conversion takes the whole text and more than the integer conversion, else as an integer when
    // the integer conversion takes the whole text, else as a string; its text is kept in every case. A token longer
    // than 1,023 bytes is refused (one developer message) and ends the load; sections nest at most 256 deep, deeper
    // text ends the load. The reader's messages are developer messages of level 1.
    //
    // All loads of the process (text and Lmt) are serialised by one re-entrant load lock.

    // Reads the file name through fs ("rb", path ID) and parses it into this node; a name containing ".mat" is
    // unscrambled first (SetKeyValuesMatKey). False when the file cannot be opened or no memory is left for its
    // text; otherwise true. Includes are looked up below the folder of name, through fs's search paths only.
    bool LoadFromFile(IBaseFileSystem* fs, const char* resourceName, const char* pathID = nullptr);
    // Parses a NUL-terminated text into this node. The first top-level key names this node (its children are
    // appended after those it has); each further one becomes a new peer after the previous one; included files'
    // keys follow as peers, in include order. resourceName names the text in messages and is the base of relative
    // includes; fs nullptr ignores includes. An include that leads back to a file being read, or nests more than 16
    // deep, is refused with a message. Malformed text ends the section or the load where it stands, keeping what was
    // read. Always true.
    bool LoadFromBuffer(const char* resourceName, const char* buffer, IBaseFileSystem* fs = nullptr,
                        const char* pathID = nullptr);
    // Appends this node and its subtree as text to buffer (either mode; no NULs are written), indented by depth
    // tabs: the name line, "{", one line "key" TAB TAB "text" for every child without children that has a non-empty
    // text (whatever its type), the sections, "}". When this node uses escape sequences, \\, \", \n and \t are
    // written escaped; whatever would not read back as it is (a '"' without escapes, an empty name, a token over
    // 1,023 bytes) is left out with a developer message.
    void RecursiveSaveToFile(CUtlBuffer& buffer, int depth);

    // ---- The binary "Lmt" format: u16 n, n name bytes, u16 count, then per entry u16 k, k key bytes, u8 type
    // (1: u16 m and m text bytes; 2: int32; 3: float32), little-endian, nothing else.

    // Writes this flat tree as an Lmt file (name under the path ID's write path; missing folders are made). Written
    // are the children without children that hold a non-empty text, with the type of their value (int and float
    // keys their number, every other type its text as type 1). False, leaving an existing file untouched, when the
    // tree cannot be written as Lmt (no first child, a first child with children, an empty or over-long name, key or
    // text (1 to 1,000 bytes), more than 32,767 entries) or the file cannot be written; the file is replaced only
    // once the new one is complete.
    bool SaveToFile(IBaseFileSystem* fs, const char* name, const char* pathID = nullptr);
    // Reads an Lmt tree from the buffer's get position (whatever its mode) into this node: the name, then the
    // entries as children appended after any it has. False for a length outside 1 to 1,000, a type other than 1, 2
    // and 3, or data that end early; what was read stays (the entry with the refused type included). Never reads
    // past the buffer's capacity.
    bool LoadFromLmtBuffer(CUtlBuffer& buffer);
    bool LoadFromLmtBuffer(const void* data, int size);
    // Reads the whole file through fs ("rb", path ID) and parses it as above; never unscrambled. When the file does
    // not open, logs "Error open file <name>" through SpewLog and returns false.
    bool LoadFromLmtFile(IBaseFileSystem* fs, const char* name, const char* pathID = nullptr);

private:
    friend class KeyValuesTestAccess;  // the tests reach the private file writer through it

    // The next token of the text at *cursor (nullptr at the end, on a malformed quoted string or an over-long token,
    // then *cursor is at the end). quoted tells whether it was quoted. The token stays valid until the next call.
    const char* ReadToken(const char** cursor, bool& quoted);
    // Reads the body of a section into this node, after its opening brace.
    void RecursiveLoadFromBuffer(const char* resourceName, const char** cursor);
    void ParseIncludedKeys(const char* resourceName, const char* includeName, IBaseFileSystem* fs, const char* pathID,
                           CUtlVector<KeyValues*>& includedKeys);
    void AppendIncludedKeys(CUtlVector<KeyValues*>& includedKeys);
    // Writes this node and its subtree as text into an open file of fs, indented by depth tabs.
    void RecursiveSaveToFile(IBaseFileSystem* fs, FileHandle_t handle, int depth);
    void WriteIndents(IBaseFileSystem* fs, FileHandle_t handle, int indentLevel);
    void WriteIndents(CUtlBuffer& buffer, int indentLevel);
    // Writes text with every '"' preceded by a backslash.
    void WriteConvertedString(IBaseFileSystem* fs, FileHandle_t handle, const char* text);
    // Writes the Lmt form of this tree into an open file; false when it cannot be represented or not all was
    // written.
    bool VmtSaveToBitFile(IBaseFileSystem* fs, FileHandle_t handle);

    // Helpers of our own, not exported (PLAT_HIDDEN); CreateKey and RecursiveCopyKeyValues are exported members.
    struct NoNameTag {};
    // A node without a name and all fields zero, for copies (their key symbols are copied, not looked up).
    PLAT_HIDDEN explicit KeyValues(NoNameTag);
    // The text reader's new node: every field written once, in order (the pool's block holds whatever it held).
    PLAT_HIDDEN KeyValues(int keySymbol, bool escapes, KeyValues* linkedFrom);
    // Removes everything below and after the node and resets it; the node's own memory stays.
    ~KeyValues();

    // A new child named name at the end of the children (copying the escape flag); this node's type is unchanged.
    // nullptr when the name cannot be interned.
    KeyValues* CreateKey(const char* name);
    // The copy step of operator=: this fresh node becomes a copy of source and of the peers after it.
    void RecursiveCopyKeyValues(KeyValues& source);

    // Destroys first, everything below it and its following peers, without recursion.
    PLAT_HIDDEN static void DestroyChain(KeyValues* first);
    // DestroyChain's walk while no SetNextKey has linked a node in the process (then every chain is a plain tree).
    PLAT_HIDDEN static void DestroyTree(KeyValues* first);
    // SetNextKey's mark that chains may now be shared or looped, and whether it was made (for the tests).
    PLAT_HIDDEN static void NoteChainMade();
    PLAT_HIDDEN static bool ChainsMade();
    class PendingStack;
    class NodeBatch;
    // FindKey(int) remembers a child found after walking past this many others.
    static constexpr int kIndexAfter = 8;
    // Frees the texts and resets every field to those of a new node; children and peers are not touched.
    PLAT_HIDDEN void ResetNode();
    PLAT_HIDDEN void RemoveEverything();
    // Appends child after the last child (last: the known last child, or nullptr to walk to it).
    PLAT_HIDDEN void AppendChild(KeyValues* child, KeyValues* last = nullptr);
    // The links to the first child and to the peer. Every change goes through these, so the node they point at knows
    // which node points at it (m_pLinkedFrom).
    PLAT_HIDDEN void LinkSub(KeyValues* node);
    PLAT_HIDDEN void LinkPeer(KeyValues* node);
    // Clears the link that points at this node, if any.
    PLAT_HIDDEN void Unlink();
    PLAT_HIDDEN void FreeTexts();
    PLAT_HIDDEN void SetStringValue(const char* value);
    PLAT_HIDDEN void SetStringValue(const char* value, size_t length);
    PLAT_HIDDEN void SetWStringValue(const char16_t* value);
    // "%d" of an int or of a pointer's low 32 bits, "%f" of a float, into text (kvnum::kFormatSize bytes); false for
    // the other types.
    PLAT_HIDDEN bool FormatNumberValue(char* text) const;
    // A new child after last (nullptr: walk to the last child); nullptr when the name cannot be interned.
    PLAT_HIDDEN KeyValues* CreateKeyAfter(const char* name, KeyValues* last);
    // Sets a value read from text into the reader's new node (no text yet): the text, and the number it is
    // classified as.
    PLAT_HIDDEN void SetValueFromText(const char* text, size_t length);
    // The text reader's tokens: in place in the text being read (not terminated), or in the token area when escapes
    // changed their bytes. NextToken reads the next one as ReadToken does (false where ReadToken gives nullptr);
    // TokenText gives it terminated, in the token area; ReadTokenCopy is the reader of tokens with escapes.
    struct Token {
        const char* text = nullptr;
        size_t length = 0;
        bool quoted = false;
    };
    PLAT_HIDDEN bool NextToken(const char** cursor, Token& token);
    PLAT_HIDDEN static bool CheckTokenLength(const char** cursor, const Token& token);
    PLAT_HIDDEN static const char* TokenText(const Token& token);
    PLAT_HIDDEN const char* ReadTokenCopy(const char** cursor, bool& quoted);
    // Node blocks taken from the pool a batch at a time; those left over go back when the stock ends.
    class NodeStock;
    // RecursiveLoadFromBuffer with the nodes from stock (one stock serves a whole load); true when a value went on
    // the heap.
    PLAT_HIDDEN bool ReadBody(const char** cursor, NodeStock& stock);
    // A load keeps its blocks with the node (KeepLoadedNodes) from this many nodes on.
    static constexpr size_t kKeepLoadedAfter = 32;
    // A new child named by a token after last, its key name looked up once, its block from stock; nullptr when the
    // name cannot be interned.
    PLAT_HIDDEN KeyValues* CreateKeyFromToken(const Token& name, KeyValues* last, NodeStock& stock);
    // The text writers' one walk: sink receives every piece of text (byte count given, no NULs).
    using TextSink = void (*)(void* context, const char* text, size_t length);
    PLAT_HIDDEN void WriteText(TextSink sink, void* context, int depth, bool typedValues);
    // The Lmt bytes of this tree; false when it cannot be represented.
    PLAT_HIDDEN bool BuildLmt(std::string& out);

    // The fields are packed into 80 bytes, so a load writes (and a destruction reads) less memory per key: the
    // type, the flag and where the text is share the name's word, the text lives in the node when it is short and
    // its pointer takes the same bytes when it is not, and the wide text and the chain link, which few nodes have,
    // are in a record of their own.
    enum TextPlace : uint8_t { kNoText = 0, kTextInline = 1, kTextOnHeap = 2 };
    // The blocks a text load into this node made its nodes from (keyvalues_internal.h).
    struct LoadedNodes;
    struct Rare {
        char16_t* m_wsValue;  // owned UTF-16 text (C heap) or nullptr
        KeyValues* m_pChain;  // lookup fallback (not owned) or nullptr
        LoadedNodes* m_pLoaded;  // owned, or nullptr
    };
    int32_t m_iKeyName;   // key-name symbol, -1 for none
    uint8_t m_iDataType;  // types_t
    bool m_bHasEscapeSequences;
    uint8_t m_TextPlace;  // TextPlace
    union {               // by type: int, float, pointer (not owned) or colour
        int32_t m_iValue;
        float m_flValue;
        void* m_pValue;
        unsigned char m_Color[4];
    };
    KeyValues* m_pPeer;        // the next node at this level (owned by the chain's first node)
    KeyValues* m_pSub;         // the first child (owned)
    KeyValues* m_pLinkedFrom;  // the node whose m_pSub or m_pPeer points here, or nullptr
    Rare* m_pRare;             // owned (C heap) while the node has a wide text or a chain link, else nullptr
    // A string value shorter than this lives in the node itself: most values are short, and a load then takes no
    // heap block for them.
    static constexpr size_t kInlineText = 32;
    union {
        char* m_pHeapText;  // owned text (C heap), when m_TextPlace is kTextOnHeap (or nullptr: no memory was left)
        char m_InlineText[kInlineText];
    };

    // The text (nullptr: none), the wide text (nullptr: none) and the chain link.
    const char* Text() const {
        return m_TextPlace == kTextInline ? m_InlineText : m_TextPlace == kTextOnHeap ? m_pHeapText : nullptr;
    }
    const char16_t* WText() const { return m_pRare ? m_pRare->m_wsValue : nullptr; }
    KeyValues* Chain() const { return m_pRare ? m_pRare->m_pChain : nullptr; }
    // Replace the wide text (taking an owned one; the old one is freed) and the chain link; the record is made and
    // freed as they need it.
    PLAT_HIDDEN void SetWText(char16_t* owned);
    PLAT_HIDDEN void SetChain(KeyValues* node);
    PLAT_HIDDEN static Rare* NewRare();
    // Frees the record when nothing in it is left.
    PLAT_HIDDEN void DropRareIfEmpty();
    // After a text load into this node that had no children and no peers: the load's blocks are kept with the node
    // while the load made no heap text and had no includes, so that the nodes can go back to the pool whole (see
    // RemoveEverything).
    PLAT_HIDDEN void KeepLoadedNodes(LoadedNodes* loaded);
    // Returns the children and the peers after this node to the pool whole when nothing in any tree has changed
    // since the load into this node; false (nothing done) otherwise.
    PLAT_HIDDEN bool FreeLoadedNodes();
    // FreeTexts, and the record with the chain link: the node is going or being reset.
    PLAT_HIDDEN void FreeAll();
};
