// One round of the key-value readers' fuzzing, shared by the libFuzzer targets and the bounded random tests. Each
// input lies in a heap block of exactly its size, so the sanitizers catch any read past it. Each returns what went
// wrong, or an empty text.
//
// Text: whatever the reader makes of the bytes, the buffer writer's text of it reads back and is written again the
// same, once emptied sections have dropped out (a section whose keys all have no value is written as an empty
// section, which reads back as a key without a value, which is not written; so the text settles within its depth).
// Lmt: whatever the reader loads, a flat tree's Lmt bytes read back as the same tree and are written the same again.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/keyvalues.h"
#include "engine/utlbuffer.h"
#include "keyvalues/keyvalues_dump.h"

namespace kvfuzz {

using kvtest::Tree;

inline std::string WriteAll(KeyValues* kv) {
    CUtlBuffer buffer(0, 0, false);
    for (KeyValues* k = kv; k; k = k->GetNextKey()) k->RecursiveSaveToFile(buffer, 0);
    return std::string(static_cast<const char*>(buffer.Base()), static_cast<size_t>(buffer.TellPut()));
}

inline std::string FuzzTextOnce(const void* data, size_t size, bool escapes) {
    std::unique_ptr<char[]> block(new char[size + 1]);
    std::memcpy(block.get(), data, size);
    block[size] = '\0';
    Tree kv(new KeyValues("fuzz"));
    kv->UsesEscapeSequences(escapes);
    if (!kv->LoadFromBuffer("fuzz.txt", block.get())) return "the text load returned false";
    std::string written = WriteAll(kv.get());
    for (int round = 0;; ++round) {
        if (round == 300) return "no stable text";
        Tree again(new KeyValues(nullptr));  // without a name of its own: an empty text writes nothing again
        again->UsesEscapeSequences(escapes);
        again->LoadFromBuffer("again.txt", written.c_str());
        const std::string next = WriteAll(again.get());
        if (next == written) return {};
        if (next.size() >= written.size()) return "a round did more than drop text:\n" + written + "\n" + next;
        written = next;
    }
}

inline std::string FuzzLmtOnce(const void* data, size_t size) {
    std::unique_ptr<char[]> block(new char[size ? size : 1]);
    std::memcpy(block.get(), data, size);
    Tree kv(new KeyValues("fuzz"));
    if (!kv->LoadFromLmtBuffer(block.get(), static_cast<int>(size))) return {};  // a refused entry keeps its type
    const std::string tree = kvtest::Dump(kv.get());
    std::string bytes;
    if (!KeyValuesTestAccess::BuildLmt(kv.get(), bytes)) return {};  // not flat, or nothing read
    Tree back(new KeyValues("x"));
    if (!back->LoadFromLmtBuffer(bytes.data(), static_cast<int>(bytes.size()))) return "written Lmt does not load";
    const std::string again = kvtest::Dump(back.get());
    if (again != tree) return "Lmt round trip changed the tree:\n" + tree + "\n" + again;
    std::string rewritten;
    if (!KeyValuesTestAccess::BuildLmt(back.get(), rewritten) || rewritten != bytes) return "Lmt written differently";
    return {};
}

}  // namespace kvfuzz
