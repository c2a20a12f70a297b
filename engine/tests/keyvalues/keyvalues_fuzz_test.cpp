// Bounded random input for the key-value readers, through the rounds of their libFuzzer targets
// (fuzz/keyvalues_fuzz_shared.h): random bytes and mutations of valid files never crash a reader or make it read past
// its data, and what a reader makes of them is written back and read as the same again.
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
#include "fuzz/keyvalues_fuzz_shared.h"

namespace {


// Feeds fixtures, random strings and damaged copies of valid input to the key-value readers. Each
// test replays its fixtures first and then runs Iterations() rounds through CheckText or CheckLmt,
// where an empty string from the kvfuzz call means success and other text is the failure message.
// The generators have fixed seeds, so a rerun repeats the same inputs, and a higher round count
// extends that sequence instead of replacing it.
int Iterations() {
    const char* text = std::getenv("ORIBANE_FUZZ_ITERATIONS");
    // atoi gives 0 for text without a leading number, so such text falls back to 3000, as do an
    // unset variable, 0 and negative values.
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 3000;
}

void CheckText(const std::string& input, bool escapes) {
    ASSERT_EQ(kvfuzz::FuzzTextOnce(input.data(), input.size(), escapes), "") << "input: " << input;
}

void CheckLmt(const std::string& input) {
    // The input is binary, so PrintToString escapes the unprintable bytes in the message.
    ASSERT_EQ(kvfuzz::FuzzLmtOnce(input.data(), input.size()), "") << "input: " << testing::PrintToString(input);
}

std::string Mutate(std::string text, std::mt19937& rng, const std::string& alphabet) {
    for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0; --edits) {
        // Avoids a modulo by zero on empty text. Position 0 is still valid for the insert case, so
        // a text that was erased completely can grow again.
        const size_t at = text.empty() ? 0 : rng() % text.size();
        // About one edit in four may use any byte; the rest stay within the alphabet, which keeps
        // the input close to the format.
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
                // substr stops at the end of the text and returns a copy, so inserting into the
                // same string is fine. "abcd" at 1 with length 2 becomes "abcbcd".
                if (!text.empty()) text.insert(at, text.substr(at, rng() % 16));  // repeat a run
                break;
        }
    }
    return text;
}

std::vector<std::string> Fixtures(const std::string& extension) {
    std::vector<std::string> inputs;
    const std::filesystem::path folder = std::filesystem::path(ORIBANE_SOURCE_DIR) / "engine/tests/keyvalues/fixtures";
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and the test goes on without fixtures.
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
        // The seed follows i % 2 and the escape flag i % 3, so six rounds pair both seeds with
        // both settings. With i % 2 for both, each seed would only ever see one.
        CheckText(Mutate(seeds[i % 2], rng, alphabet), i % 3 == 0);
        // An ASSERT inside CheckText leaves only that helper; this check ends the test at the
        // first failing round.
        if (HasFatalFailure()) return;
    }
}

TEST(KeyValuesFuzz, LmtReader) {
    for (const std::string& fixture : Fixtures(".lmt")) CheckLmt(fixture);
    // The explicit length 30 keeps the NUL bytes, at which a plain literal conversion would stop.
    // The literal is split before a, b and c because they are hex digits and would be taken into
    // the preceding \x00 escape.
    const std::string valid = std::string(
        "\x03\x00mat\x03\x00\x01\x00"
        "a\x01\x01\x00x\x01\x00"
        "b\x02\x05\x00\x00\x00"
        "\x01\x00"
        "c\x03\x00\x00\x20\x40",
        30);
    // The first byte is NUL, so without the length 11 the alphabet would be empty and Mutate would
    // take a modulo by zero.
    const std::string alphabet = std::string("\x00\x01\x02\x03\x04\xe8\x03\xe9\xff\x7f\x80", 11);
    std::mt19937 rng(1227);
    const int n = Iterations();
    for (int i = 0; i < n; ++i) {
        std::string random;
        const size_t length = rng() % 40;
        for (size_t k = 0; k < length; ++k) random += static_cast<char>(rng());
        CheckLmt(random);
        CheckLmt(Mutate(valid, rng, alphabet));
        // The length runs from 0 to 29, so the valid file is always cut short by at least one
        // byte.
        CheckLmt(valid.substr(0, rng() % valid.size()));
    }
}

}  // namespace
