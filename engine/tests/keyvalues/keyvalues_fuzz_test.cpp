// Bounded random input for the key-value readers (the fuzz run of the text and Lmt readers): random bytes and
// mutations of valid files never crash a reader or make it read past its data (each input lies in a heap block of
// exactly its size, so the sanitizer build catches any over-read), and whatever the text reader makes of garbage, the
// buffer writer's text of it reads back and is written again the same (once emptied sections have dropped out).
// ORIBANE_FUZZ_ITERATIONS sets the number of rounds (default 3000) for longer runs by hand. Inputs that once failed are
// kept in fixtures/ and replayed first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/keyvalues.h"
#include "engine/utlbuffer.h"
#include "keyvalues_util.h"

namespace {

using kvtest::Tree;

int Iterations() {
    const char* text = std::getenv("ORIBANE_FUZZ_ITERATIONS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 3000;
}

std::string BufferText(CUtlBuffer& buffer) {
    return std::string(static_cast<const char*>(buffer.Base()), static_cast<size_t>(buffer.TellPut()));
}

std::string WriteAll(KeyValues* kv) {
    CUtlBuffer buffer(0, 0, false);
    for (KeyValues* k = kv; k; k = k->GetNextKey()) k->RecursiveSaveToFile(buffer, 0);
    return BufferText(buffer);
}

// Parses text from an exact-size block, then writes and reads the result until the text is stable. Each round may
// only drop sections that became empty (a section whose keys all have no value is written as an empty section,
// which reads back as a key without a value, which is not written), so the text settles within its depth.
void CheckText(const std::string& input, bool escapes) {
    std::unique_ptr<char[]> block(new char[input.size() + 1]);
    std::memcpy(block.get(), input.data(), input.size());
    block[input.size()] = '\0';
    Tree kv(new KeyValues("fuzz"));
    kv->UsesEscapeSequences(escapes);
    ASSERT_TRUE(kv->LoadFromBuffer("fuzz.txt", block.get()));
    std::string written = WriteAll(kv.get());
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 300) << "no stable text for input: " << input;
        Tree again(new KeyValues(nullptr));  // without a name of its own: an empty text writes nothing again
        again->UsesEscapeSequences(escapes);
        again->LoadFromBuffer("again.txt", written.c_str());
        const std::string next = WriteAll(again.get());
        if (next == written) break;
        ASSERT_LT(next.size(), written.size()) << "a round only drops text; input: " << input;
        written = next;
    }
}

void CheckLmt(const std::string& input) {
    std::unique_ptr<char[]> block(new char[input.size() ? input.size() : 1]);
    std::memcpy(block.get(), input.data(), input.size());
    Tree kv(new KeyValues("fuzz"));
    kv->LoadFromLmtBuffer(block.get(), static_cast<int>(input.size()));
    kvtest::Dump(kv.get());
}

std::string Mutate(std::string text, std::mt19937& rng, const std::string& alphabet) {
    for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0; --edits) {
        const size_t at = text.empty() ? 0 : rng() % text.size();
        const char c = (rng() % 4 == 0) ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        switch (rng() % 4) {
            case 0:
                if (!text.empty()) text[at] = c;
                break;
            case 1:
                text.insert(at, 1, c);
                break;
            case 2:
                if (!text.empty()) text.erase(at, 1 + rng() % 3);
                break;
            default:
                if (!text.empty()) text.insert(at, text.substr(at, rng() % 16));  // repeat a run
                break;
        }
    }
    return text;
}

std::vector<std::string> Fixtures(const std::string& extension) {
    std::vector<std::string> inputs;
    const std::filesystem::path folder = std::filesystem::path(ORIBANE_SOURCE_DIR) / "engine/tests/keyvalues/fixtures";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() != extension) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        inputs.push_back(bytes.str());
    }
    return inputs;
}

TEST(KeyValuesFuzz, TextReader) {
    for (const std::string& fixture : Fixtures(".txt")) {
        CheckText(fixture, false);
        CheckText(fixture, true);
    }
    const std::string seeds[] = {
        "\"root\" { \"a\" \"1\" \"b\" \"2.5e3\" \"c\" { \"d\" \"x\\\"y\\\\z\" } } // note\n#include \"x.txt\"\nnext { "
        "}",
        "a { b { c { d { e 1 } } } } \"\xb1\xed\" { \"\x81\x5c\" \"\x95\x7b\" k \"\" }",
    };
    const std::string alphabet = "{}\"\\/ \t\n#include0123456789.eE+-abcx\x81\x5c\xb1";
    std::mt19937 rng(20261227);
    const int n = Iterations();
    for (int i = 0; i < n; ++i) {
        std::string random;
        const size_t length = rng() % 64;
        for (size_t k = 0; k < length; ++k) random += alphabet[rng() % alphabet.size()];
        CheckText(random, i % 2 == 0);
        CheckText(Mutate(seeds[i % 2], rng, alphabet), i % 3 == 0);
        if (HasFatalFailure()) return;
    }
}

TEST(KeyValuesFuzz, LmtReader) {
    for (const std::string& fixture : Fixtures(".lmt")) CheckLmt(fixture);
    const std::string valid = std::string(
        "\x03\x00mat\x03\x00\x01\x00"
        "a\x01\x01\x00x\x01\x00"
        "b\x02\x05\x00\x00\x00"
        "\x01\x00"
        "c\x03\x00\x00\x20\x40",
        30);
    const std::string alphabet = std::string("\x00\x01\x02\x03\x04\xe8\x03\xe9\xff\x7f\x80", 11);
    std::mt19937 rng(1227);
    const int n = Iterations();
    for (int i = 0; i < n; ++i) {
        std::string random;
        const size_t length = rng() % 40;
        for (size_t k = 0; k < length; ++k) random += static_cast<char>(rng());
        CheckLmt(random);
        CheckLmt(Mutate(valid, rng, alphabet));
        CheckLmt(valid.substr(0, rng() % valid.size()));
    }
}

}  // namespace
