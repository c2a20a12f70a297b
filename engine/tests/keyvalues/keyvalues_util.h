// Test helpers for key-value trees: parsing and random trees (ownership, the dump and the door to the private
// writers are in keyvalues_dump.h).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "keyvalues_dump.h"

namespace kvtest {

inline Tree Parse(const std::string& text, bool escapes = false, const char* name = "test") {
    Tree kv(new KeyValues(name));
    kv->UsesEscapeSequences(escapes);
    kv->LoadFromBuffer(name, text.c_str());
    return kv;
}

// Random trees whose every leaf can be written as text: names and strings over an alphabet with quotes,
// backslashes, white space, braces, comment marks and GBK characters (quotes only with escapes), strings that start
// with a letter (so they stay strings), integers and floats of every magnitude.
class RandomTrees {
public:
    explicit RandomTrees(unsigned seed) : m_Rng(seed) {}

    std::string Text(bool escapes, size_t maxLength = 12) {
        static const char kAscii[] = "abcXYZ019 _-.{}/\\#:\t\n\"";
        std::string out(1, "abcdefgh"[m_Rng() % 8]);
        const size_t length = m_Rng() % maxLength;
        while (out.size() < length) {
            const unsigned pick = m_Rng() % 10;
            if (pick == 0) {
                out += static_cast<char>(0x81 + m_Rng() % 0x7E);  // a lead byte
                unsigned trail = 0x40 + m_Rng() % 0xBF;           // and a trail byte (0x5C, '{', '}' included)
                if (trail == 0x7F) trail = 0x5C;
                out += static_cast<char>(trail);
                continue;
            }
            const char c = kAscii[m_Rng() % (sizeof kAscii - 1)];
            if (c == '"' && !escapes) continue;
            out += c;
        }
        return out;
    }

    float Float() {
        static const float kSpecial[] = {2.5f,    1e-7f,  -0.0f,  0.1f,        1.0f / 3,
                                         3.4e38f, 1e-38f, 1e-45f, 123456.789f, -7.0f};
        if (m_Rng() % 2) return kSpecial[m_Rng() % 10];
        uint32_t bits = static_cast<uint32_t>(m_Rng());
        if (((bits >> 23) & 0xFF) == 0xFF) bits &= ~(1u << 30);  // finite only
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // Fills kv with up to width children, sections down to depth.
    void Fill(KeyValues* kv, bool escapes, int depth, int width = 5) {
        const int count = 1 + static_cast<int>(m_Rng() % width);
        for (int i = 0; i < count; ++i) {
            const std::string name = Text(escapes);
            const unsigned kind = m_Rng() % (depth > 0 ? 4 : 3);
            KeyValues* child = new KeyValues(name.c_str());
            child->UsesEscapeSequences(escapes);
            switch (kind) {
                case 0:
                    child->SetString(nullptr, Text(escapes, 40).c_str());
                    break;
                case 1:
                    child->SetInt(nullptr, static_cast<int>(m_Rng()));
                    break;
                case 2:
                    child->SetFloat(nullptr, Float());
                    break;
                default:
                    Fill(child, escapes, depth - 1, width);
                    break;
            }
            Append(kv, child);
        }
    }

private:
    static void Append(KeyValues* parent, KeyValues* child) {
        KeyValues* last = parent->GetFirstSubKey();
        if (last == nullptr) {
            // The public way to a first child of any name: an anchor child, the new one after it, the anchor removed.
            KeyValues* anchor = parent->CreateNewKey();
            anchor->SetNextKey(child);
            parent->RemoveSubKey(anchor);
            anchor->deleteThis();
            return;
        }
        while (last->GetNextKey()) last = last->GetNextKey();
        last->SetNextKey(child);
    }

    std::mt19937 m_Rng;
};

}  // namespace kvtest
