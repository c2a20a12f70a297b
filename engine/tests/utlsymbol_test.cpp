#include "engine/utlsymbol.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "test_files.h"

namespace {

// Exposes the pool of a table for the checks of where texts are stored.
class TestTable : public CUtlSymbolTable {
public:
    using CUtlSymbolTable::CUtlSymbolTable;
    unsigned PoolBytes() const { return PoolUsed(); }
    unsigned OffsetOf(CUtlSymbol symbol) const { return Lookup().Element(symbol); }

    // The tree's texts in order, after checking that every symbol is a node of it holding its own text.
    std::vector<std::string> TreeTexts() const {
        const Tree_t& tree = Lookup();
        EXPECT_EQ(static_cast<int>(tree.Count()), SymbolCount());
        for (int s = 0; s < SymbolCount(); ++s) {
            const auto symbol = static_cast<unsigned short>(s);
            EXPECT_TRUE(tree.IsValidIndex(symbol)) << s;
            EXPECT_STREQ(PoolText(tree.Element(symbol)), String(CUtlSymbol(symbol))) << s;
        }
        std::vector<std::string> texts;
        for (unsigned short n = tree.FirstInOrder(); n != Tree_t::InvalidIndex(); n = tree.NextInOrder(n)) {
            texts.push_back(PoolText(tree.Element(n)));
        }
        return texts;
    }
};

struct Kind {
    const char* name;
    bool caseInsensitive;
};
const Kind kKinds[] = {{"case-sensitive", false}, {"case-insensitive", true}};

TEST(UtlSymbolTable, EdgeCases) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TestTable table(0, 32, kind.caseInsensitive);

        // Letter case: one symbol keeping the first spelling, or two.
        const CUtlSymbol model = table.AddString("Model");
        const CUtlSymbol upper = table.AddString("MODEL");
        EXPECT_TRUE(model.IsValid());
        EXPECT_EQ(model == upper, kind.caseInsensitive);
        EXPECT_STREQ(table.String(upper), kind.caseInsensitive ? "Model" : "MODEL");

        // The same text again: the same symbol, and the pool does not grow.
        const unsigned used = table.PoolBytes();
        EXPECT_EQ(table.AddString("Model"), model);
        EXPECT_EQ(table.PoolBytes(), used);

        // A text never added is not found, and the search stores nothing.
        EXPECT_FALSE(table.Find("texture").IsValid());
        EXPECT_EQ(table.PoolBytes(), used);

        // A proper prefix is a text of its own.
        const CUtlSymbol ab = table.AddString("ab");
        const CUtlSymbol abc = table.AddString("abc");
        EXPECT_NE(ab, abc);
        EXPECT_EQ(table.Find("ab"), ab);
        EXPECT_EQ(table.Find("abc"), abc);

        // The empty text is a valid symbol.
        const CUtlSymbol empty = table.AddString("");
        EXPECT_TRUE(empty.IsValid());
        EXPECT_STREQ(table.String(empty), "");
        EXPECT_EQ(table.Find(""), empty);

        // No text.
        EXPECT_FALSE(table.AddString(nullptr).IsValid());
        EXPECT_FALSE(table.Find(nullptr).IsValid());
        EXPECT_STREQ(table.String(CUtlSymbol()), "");

        // RemoveAll forgets everything; the pool restarts at offset 0.
        table.RemoveAll();
        EXPECT_FALSE(table.Find("Model").IsValid());
        EXPECT_FALSE(table.Find("").IsValid());
        EXPECT_STREQ(table.String(model), "");
        const CUtlSymbol next = table.AddString("next");
        EXPECT_EQ(table.OffsetOf(next), 0u);
        EXPECT_STREQ(table.String(next), "next");
        EXPECT_EQ(table.Find("next"), next);
    }
}

TEST(UtlSymbolTable, BothKindsAgreeWithStdMap) {
    struct CaseLess {
        bool operator()(const std::string& a, const std::string& b) const {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::mt19937 rng(5);
    // 0x80 and 0xFF order above every ASCII byte (bytes are unsigned) and are not lead bytes, so a letter after
    // them still folds. '@', '[', '`' and '{' border the letters and never fold; texts up to 20 bytes are hashed in
    // words of eight and a rest.
    const char alphabet[] = "aAbBzZ_1\x80\xFF@[`{";
    TestTable sensitive(0, 32, false);
    TestTable insensitive(0, 32, true);
    std::map<std::string, CUtlSymbol> sensitiveOracle;
    std::map<std::string, CUtlSymbol, CaseLess> insensitiveOracle;
    std::map<unsigned short, std::string> firstSpelling;
    std::set<unsigned short> usedSymbols;
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        const int length = static_cast<int>(rng() % 7 + (i % 3 == 0 ? rng() % 15 : 0));
        for (int c = 0; c < length; ++c) {
            text += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        if (rng() % 4 == 0) {
            const bool known = sensitiveOracle.count(text) != 0;
            EXPECT_EQ(sensitive.Find(text.c_str()).IsValid(), known) << text;
            continue;
        }
        const CUtlSymbol s = sensitive.AddString(text.c_str());
        const auto [it, added] = sensitiveOracle.emplace(text, s);
        ASSERT_EQ(s, it->second) << text;
        if (added) {
            ASSERT_TRUE(usedSymbols.insert(s).second) << "a new text got a symbol in use: " << text;
        }

        const CUtlSymbol si = insensitive.AddString(text.c_str());
        const auto [iti, addedi] = insensitiveOracle.emplace(text, si);
        ASSERT_EQ(si, iti->second) << text;
        if (addedi) {
            firstSpelling[si] = text;
        }
        ASSERT_EQ(insensitive.String(si), firstSpelling[si]) << text;
    }
    for (const auto& [text, symbol] : sensitiveOracle) {
        EXPECT_EQ(sensitive.String(symbol), text);
    }
}

// The tree is linked when it is asked for: it then holds every symbol added before, in text order, whether it was
// last asked for long ago, just before a RemoveAll or in the table a copy was made from.
TEST(UtlSymbolTable, TreeHoldsEverySymbolInTextOrder) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const auto before = [&](const std::string& a, const std::string& b) {
            return kind.caseInsensitive ? strcasecmp(a.c_str(), b.c_str()) < 0 : a < b;
        };
        std::mt19937 rng(11);
        TestTable table(0, 32, kind.caseInsensitive);
        std::vector<std::string> added;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 700; ++i) {
                const std::string text = (rng() % 2 ? "Tex" : "tex") + std::to_string(rng() % 3000);
                if (table.Find(text.c_str()).IsValid()) continue;
                ASSERT_EQ(static_cast<int>(table.AddString(text.c_str())), static_cast<int>(added.size()));
                added.push_back(text);
            }
            std::vector<std::string> expected = added;
            std::sort(expected.begin(), expected.end(), before);
            EXPECT_EQ(table.TreeTexts(), expected) << "round " << round;
            if (round == 1) {
                TestTable copy(0, 32, kind.caseInsensitive);
                for (int i = 0; i < 50; ++i) table.AddString(("late" + std::to_string(i)).c_str());
                for (int i = 0; i < 50; ++i) added.push_back("late" + std::to_string(i));
                copy = table;  // the copy carries the symbols the original has not linked yet
                expected = added;
                std::sort(expected.begin(), expected.end(), before);
                EXPECT_EQ(copy.TreeTexts(), expected);
                EXPECT_EQ(table.TreeTexts(), expected);
            }
            if (round == 2) {
                table.RemoveAll();
                added.clear();
                EXPECT_TRUE(table.TreeTexts().empty());
            }
        }
    }
}

TEST(UtlSymbolTable, DoubleByteTextsInCaseInsensitiveTable) {
    TestTable table(0, 32, true);
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"\xB0\x41", "\xB0\x61", false},   // trail bytes 'A' and 'a': two different characters
        {"A\xB0\x41", "a\xB0\x41", true},  // the ASCII letter before still folds
        {"\xB0\x41Z", "\xB0\x41z", true},  // and so does the one after the character
        {"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4", true},
        {"\x81\x5A", "\x81\x7A", false},
    };
    for (const Case& c : cases) {
        const CUtlSymbol a = table.AddString(c.a);
        const CUtlSymbol b = table.AddString(c.b);
        EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
        EXPECT_STREQ(table.String(a), c.a);
        EXPECT_EQ(table.Find(c.b), b);
    }
}

TEST(UtlSymbolTable, LongTextsAndStablePointers) {
    TestTable table;
    std::vector<std::string> texts;
    std::vector<CUtlSymbol> symbols;
    std::vector<const char*> pointers;
    for (size_t length : {3u, 4095u, 10u, 4096u, 4097u, 1u, 10000u, 0u, 4094u, 20u}) {
        for (int copy = 0; copy < 3; ++copy) {
            std::string text(length, static_cast<char>('a' + copy));
            text += std::to_string(texts.size());
            texts.push_back(text);
            symbols.push_back(table.AddString(text.c_str()));
            pointers.push_back(table.String(symbols.back()));
        }
    }
    for (int i = 0; i < 3000; ++i) {
        table.AddString(("filler" + std::to_string(i)).c_str());
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(table.String(symbols[i]), pointers[i]) << "a text moved";
        EXPECT_EQ(texts[i], pointers[i]);
        EXPECT_EQ(table.Find(texts[i].c_str()), symbols[i]);
    }
}

TEST(UtlSymbolTable, CopiesAreIndependent) {
    TestTable original(0, 32, true);
    std::vector<CUtlSymbol> symbols;
    for (int i = 0; i < 500; ++i) {
        symbols.push_back(original.AddString(("Name" + std::to_string(i) + std::string(i % 7 * 900, 'x')).c_str()));
    }
    TestTable copy;
    copy.AddString("dropped by the assignment");
    copy = original;
    for (int i = 0; i < 500; ++i) {
        EXPECT_STREQ(copy.String(symbols[i]), original.String(symbols[i]));
        EXPECT_NE(copy.String(symbols[i]), original.String(symbols[i]));  // its own pool
    }
    EXPECT_EQ(copy.Find("NAME0"), symbols[0]);  // still case-insensitive
    EXPECT_FALSE(copy.Find("dropped by the assignment").IsValid());
    const CUtlSymbol added = copy.AddString("only in the copy");
    EXPECT_FALSE(original.Find("only in the copy").IsValid());
    original.RemoveAll();
    EXPECT_STREQ(copy.String(symbols[42]), "Name42");
    EXPECT_STREQ(copy.String(added), "only in the copy");
}

TEST(UtlSymbolTable, TextPointersStayValidWhileOtherThreadsAdd) {
    TestTable table;
    constexpr int kEarly = 2000;
    std::vector<std::string> earlyTexts;
    std::vector<CUtlSymbol> earlySymbols;
    std::vector<const char*> earlyPointers;
    for (int i = 0; i < kEarly; ++i) {
        earlyTexts.push_back("early/" + std::to_string(i));
        earlySymbols.push_back(table.AddString(earlyTexts.back().c_str()));
        earlyPointers.push_back(table.String(earlySymbols.back()));
    }

    constexpr int kWriters = 4;
    constexpr int kPerWriter = 14000;  // with the early texts, 58,000 of the 65,535 symbols
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> badReads{0};
    std::vector<std::vector<CUtlSymbol>> written(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const std::string text = "writer" + std::to_string(w) + "/" + std::to_string(i);
                written[w].push_back(table.AddString(text.c_str()));
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            int i = r;
            do {
                for (int n = 0; n < 500; ++n, i = (i + 7) % kEarly) {
                    if (earlyTexts[i] != earlyPointers[i] || table.String(earlySymbols[i]) != earlyPointers[i] ||
                        table.Find(earlyTexts[i].c_str()) != earlySymbols[i]) {
                        ++badReads;
                    }
                }
            } while (writersLeft.load() > 0);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(badReads.load(), 0);
    std::set<unsigned short> distinct;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            const CUtlSymbol s = written[w][i];
            ASSERT_TRUE(s.IsValid());
            distinct.insert(s);
            ASSERT_EQ(std::string(table.String(s)), "writer" + std::to_string(w) + "/" + std::to_string(i));
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters * kPerWriter));
}

TEST(UtlSymbolTable, FullTableRefusesNewTextsCleanly) {
    TestTable table;
    for (int i = 0; i < 0xFFFF; ++i) {
        ASSERT_EQ(static_cast<int>(table.AddString(std::to_string(i).c_str())), i);
    }
    EXPECT_FALSE(table.AddString("one too many").IsValid());
    EXPECT_FALSE(table.AddString("and another").IsValid());
    EXPECT_FALSE(table.Find("one too many").IsValid());
    EXPECT_EQ(static_cast<int>(table.AddString("1234")), 1234);  // known texts are still found
    EXPECT_STREQ(table.String(CUtlSymbol(static_cast<unsigned short>(0xFFFE))), "65534");
    table.RemoveAll();
    const CUtlSymbol fresh = table.AddString("one too many");
    EXPECT_TRUE(fresh.IsValid());
    EXPECT_EQ(table.OffsetOf(fresh), 0u);
}

// The refusal is reported once per table, in the Engine library's own log. The adds run in a fresh process (a
// re-executed test program, not a fork) whose exit writes every queued line before the parent reads the file.
TEST(UtlSymbolTable, FullTableReportsItsRefusalOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string log = plat::ExecutableDirectory() + "Log/engine.log";
    EXPECT_EXIT(
        {
            CUtlSymbolTable table(0, 32, false);
            for (int i = 0; i < 0xFFFF; ++i) table.AddString(std::to_string(i).c_str());
            for (int i = 0; i < 3; ++i) table.AddString("refused");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = ReadBytes(log);
    size_t count = 0;
    for (size_t at = text.find("the table is full"); at != std::string::npos;
         at = text.find("the table is full", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
}

TEST(UtlSymbol, DefaultTable) {
    const CUtlSymbol hello("hello");
    EXPECT_TRUE(hello.IsValid());
    EXPECT_TRUE(hello == "hello");
    EXPECT_FALSE(hello == "HELLO");  // the default table is case-sensitive
    EXPECT_FALSE(hello == static_cast<const char*>(nullptr));
    EXPECT_STREQ(hello.String(), "hello");
    EXPECT_EQ(CUtlSymbol("hello"), hello);
    EXPECT_NE(CUtlSymbol("HELLO"), hello);
    const CUtlSymbol none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_STREQ(none.String(), "");
    EXPECT_FALSE(none == "");
    EXPECT_FALSE(CUtlSymbol(static_cast<const char*>(nullptr)).IsValid());
    const CUtlSymbol copy = hello;
    EXPECT_EQ(static_cast<unsigned short>(copy), static_cast<unsigned short>(hello));

    // Disabling the static table only clears the flag: the default table keeps serving.
    EXPECT_TRUE(CUtlSymbol::s_bAllowStaticSymbolTable);
    CUtlSymbol::DisableStaticSymbolTable();
    EXPECT_FALSE(CUtlSymbol::s_bAllowStaticSymbolTable);
    EXPECT_TRUE(CUtlSymbol("after") == "after");
    EXPECT_EQ(CUtlSymbol("hello"), hello);
}

}  // namespace
