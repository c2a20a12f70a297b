// The spew entry points, the default output's boxes and exit codes, and the spew groups.
#include "engine/spew.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../spew_capture.h"
#include "platform/askuser.h"

namespace {

class SpewTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetSpewFunction(nullptr);
        SetSpewGroupLevel("*", 0);
    }

    CSpewCapture m_Spew;
};

TEST_F(SpewTest, EntryPointsPassTypeAndText) {
    struct Case {
        void (*call)();
        SpewType type;
        const char* text;
    };
    SetSpewGroupLevel("spewtest.on", 2);
    SetSpewGroupLevel("developer", 2);
    const Case cases[] = {
        {[] { SpewWarning("w %d\n", 1); }, SPEW_WARNING, "w 1\n"},
        {[] { SpewLog("l %s", "x"); }, SPEW_LOG, "l x"},
        {[] { SpewLog2("l2 %c", 'y'); }, SPEW_LOG, "l2 y"},
        {[] { SpewError("e %u", 7u); }, SPEW_ERROR, "e 7"},
        {[] { SpewGroupMessage("SPEWTEST.ON", 2, "gm"); }, SPEW_MESSAGE, "gm"},
        {[] { SpewGroupWarning("spewtest.on", 1, "gw"); }, SPEW_WARNING, "gw"},
        {[] { SpewGroupLog("spewtest.on", 0, "gl"); }, SPEW_LOG, "gl"},
        {[] { DevSpewMessage(2, "dm"); }, SPEW_MESSAGE, "dm"},
        {[] { DevSpewWarning(1, "dw"); }, SPEW_WARNING, "dw"},
        {[] { DevSpewLog(2, "dl"); }, SPEW_LOG, "dl"},
        {[] { DevSpewMessage1("d1"); }, SPEW_MESSAGE, "d1"},
    };
    for (const Case& c : cases) {
        m_Spew.Clear();
        c.call();
        ASSERT_EQ(m_Spew.Reports().size(), 1u) << c.text;
        EXPECT_EQ(m_Spew.Reports()[0].type, c.type) << c.text;
        EXPECT_EQ(m_Spew.Reports()[0].text, c.text);
    }
}

TEST_F(SpewTest, FilteredOutGroupFormsReportNothing) {
    SetSpewGroupLevel("spewtest.low", 1);
    SetSpewGroupLevel("developer", 0);
    SpewGroupMessage("spewtest.low", 2, "x");
    SpewGroupWarning("spewtest.low", 2, "x");
    SpewGroupLog("spewtest.low", 2, "x");
    SpewGroupLog("spewtest.absent", 1, "x");
    DevSpewMessage(1, "x");
    DevSpewWarning(1, "x");
    DevSpewLog(1, "x");
    DevSpewMessage1("x");          // the default level is 0
    m_Spew.SetAnswer(SPEW_ABORT);  // would end the process if anything got through
    EXPECT_EQ(SpewGroupMessageTyped("spewtest.low", 2, "x"), SPEW_CONTINUE);
    EXPECT_TRUE(m_Spew.Reports().empty());
}

// Levels raised and lowered again, for groups and for the default ("*"): a group is active exactly up to its own level.
TEST_F(SpewTest, GroupLevelsTakeEffectWhenRaisedAndLowered) {
    SetSpewGroupLevel("spewtest.moving", 5);
    EXPECT_TRUE(IsSpewGroupActive("spewtest.moving", 5));
    SetSpewGroupLevel("spewtest.other", 7);
    SetSpewGroupLevel("spewtest.moving", 2);
    EXPECT_FALSE(IsSpewGroupActive("spewtest.moving", 3));
    EXPECT_TRUE(IsSpewGroupActive("spewtest.other", 7));
    SetSpewGroupLevel("spewtest.other", 0);
    EXPECT_FALSE(IsSpewGroupActive("spewtest.other", 1));
    EXPECT_TRUE(IsSpewGroupActive("spewtest.moving", 2));
    SetSpewGroupLevel("*", 4);
    EXPECT_TRUE(IsSpewGroupActive("spewtest.unnamed", 4));
    EXPECT_FALSE(IsSpewGroupActive("spewtest.unnamed", 5));
    SetSpewGroupLevel("*", 0);
    EXPECT_FALSE(IsSpewGroupActive("spewtest.unnamed", 1));
    EXPECT_TRUE(IsSpewGroupActive("spewtest.moving", 2));
}

TEST_F(SpewTest, TypedFormsUseTheStoredTypeAndReturnTheResult) {
    SetSpewInfo(SPEW_LOG, "a.cpp", 1);
    m_Spew.SetAnswer(SPEW_DEBUGGER);
    EXPECT_EQ(SpewMessage("m"), SPEW_DEBUGGER);
    SetSpewGroupLevel("spewtest.typed", 3);
    EXPECT_EQ(SpewGroupMessageTyped("spewtest.typed", 3, "t%d", 3), SPEW_DEBUGGER);
    ASSERT_EQ(m_Spew.Reports().size(), 2u);
    EXPECT_EQ(m_Spew.Reports()[0].type, SPEW_LOG);
    EXPECT_EQ(m_Spew.Reports()[1].type, SPEW_LOG);
    EXPECT_EQ(m_Spew.Reports()[1].text, "t3");
}

TEST_F(SpewTest, AssertGetsFileLinePrefixAndLineBreak) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"c:\\src\\engine/spew.cpp", "spew.cpp (42) : bad 5\n"},
        {"d:/x/y\\z.h", "z.h (42) : bad 5\n"},
        {"plain.cpp", "plain.cpp (42) : bad 5\n"},
        {"dir\\", " (42) : bad 5\n"},
    };
    m_Spew.SetAnswer(SPEW_CONTINUE);
    for (const Case& c : cases) {
        m_Spew.Clear();
        SetSpewInfo(SPEW_ASSERT, c.path, 42);
        EXPECT_EQ(SpewMessage("bad %d", 5), SPEW_CONTINUE);
        ASSERT_EQ(m_Spew.Reports().size(), 1u);
        EXPECT_EQ(m_Spew.Reports()[0].type, SPEW_ASSERT);
        EXPECT_EQ(m_Spew.Reports()[0].text, c.expected);
    }
    // Other types get neither.
    m_Spew.Clear();
    SetSpewInfo(SPEW_WARNING, "a\\b.cpp", 7);
    SpewMessage("w");
    EXPECT_EQ(m_Spew.Reports().at(0).text, "w");
}

// Over-long texts are cut at the 1024-byte buffer, and never between the two bytes of a GBK character.
TEST_F(SpewTest, LongTextsAreCutOnACharacterBoundary) {
    const std::string gbk = "\xB0\xA1";  // one double-byte character
    struct Case {
        std::string text;
        size_t expectedLength;
    };
    const Case cases[] = {
        {std::string(1023, 'a'), 1023},
        {std::string(5000, 'a'), 1023},
        {std::string(1021, 'a') + gbk, 1023},
        {std::string(1022, 'a') + gbk, 1022},  // the lead byte alone would have landed at byte 1022
        {std::string(1022, 'a') + gbk + "tail", 1022},
    };
    for (const Case& c : cases) {
        m_Spew.Clear();
        SpewLog("%s", c.text.c_str());
        ASSERT_EQ(m_Spew.Reports().size(), 1u);
        EXPECT_EQ(m_Spew.Reports()[0].text.size(), c.expectedLength);
        EXPECT_EQ(m_Spew.Reports()[0].text, c.text.substr(0, c.expectedLength));
    }
    // An assert keeps its prefix and its final line break.
    m_Spew.Clear();
    SetSpewInfo(SPEW_ASSERT, "f.cpp", 1);
    SpewMessage("%s", std::string(3000, 'b').c_str());
    ASSERT_EQ(m_Spew.Reports().size(), 1u);
    const std::string& text = m_Spew.Reports()[0].text;
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.rfind("f.cpp (1) : bbb", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
    // A file name longer than the buffer cannot push the text past it.
    m_Spew.Clear();
    std::string longName(2000, 'n');
    SetSpewInfo(SPEW_ASSERT, longName.c_str(), 1);
    SpewMessage("x");
    EXPECT_EQ(m_Spew.Reports().at(0).text.size(), 1023u);
    EXPECT_EQ(m_Spew.Reports().at(0).text.back(), '\n');
}

TEST_F(SpewTest, SetSpewFunctionNoneRestoresTheDefault) {
    EXPECT_EQ(GetSpewFunction(), &CSpewCapture::Output);
    SetSpewFunction(nullptr);
    EXPECT_EQ(GetSpewFunction(), &DefaultSpewFunction);
}

TEST(SpewGroups, DefaultLevelChangesOnlyWithStar) {
    EXPECT_FALSE(IsSpewGroupActive("spewtest.notintable", 1));
    EXPECT_TRUE(IsSpewGroupActive("spewtest.notintable", 0));
    SetSpewGroupLevel("*", 2);
    EXPECT_TRUE(IsSpewGroupActive("spewtest.notintable", 2));
    EXPECT_FALSE(IsSpewGroupActive("spewtest.notintable", 3));
    int index = -1;
    EXPECT_FALSE(FindSpewGroup("*", &index));  // "*" never becomes a record
    SetSpewGroupLevel("spewtest.set", -1);
    EXPECT_FALSE(IsSpewGroupActive("spewtest.set", 0));  // a record's own level wins over the default
    SetSpewGroupLevel("*", 0);
}

TEST(SpewGroups, NamesIgnoreCaseAndStaySorted) {
    // Inserted out of order; the table must come out in case-insensitive order, one record per name.
    const std::vector<std::string> names = {"Mango", "apple", "ZEBRA", "kiwi", "Banana", "apple2", "_under", "APPLE"};
    for (size_t i = 0; i < names.size(); ++i) SetSpewGroupLevel(names[i].c_str(), static_cast<int>(i) + 10);

    std::vector<std::string> expected = {"Mango", "apple", "ZEBRA", "kiwi", "Banana", "apple2", "_under"};
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    int previous = -1;
    for (const std::string& name : expected) {
        int index = -1;
        ASSERT_TRUE(FindSpewGroup(name.c_str(), &index)) << name;
        EXPECT_GT(index, previous) << name;  // other tests' groups may sit in between
        previous = index;
    }
    // "APPLE" set the level of "apple" instead of adding a record.
    EXPECT_TRUE(IsSpewGroupActive("aPpLe", 17));
    EXPECT_FALSE(IsSpewGroupActive("apple", 18));
    // A missing name reports where it would be inserted.
    int index = -1;
    EXPECT_FALSE(FindSpewGroup("apple1", &index));
    int apple = -1;
    ASSERT_TRUE(FindSpewGroup("apple", &apple));
    EXPECT_EQ(index, apple + 1);
    EXPECT_FALSE(FindSpewGroup("zzzz", &index));
    EXPECT_EQ(index, previous + 1);  // after "ZEBRA", the last name
}

TEST(SpewGroups, ManyGroupsAnswerAsTheirRecordsInAnyCase) {
    // Enough groups that names share the filter's level slots; levels raised and lowered, the default moved.
    std::mt19937 random(7);
    std::map<std::string, int> levels;  // lower-case name -> level
    auto spelling = [&](const std::string& name) {
        std::string s = name;
        for (char& c : s)
            if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    int defaultLevel = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 300; ++i) {
            std::string name = "slots.g" + std::to_string(random() % 400);
            int level = static_cast<int>(random() % 12) - 1;
            SetSpewGroupLevel(spelling(name).c_str(), level);
            levels[name] = level;
        }
        defaultLevel = round % 2 ? 3 : 0;
        SetSpewGroupLevel("*", defaultLevel);
        for (int i = 0; i < 420; ++i) {
            std::string name = "slots.g" + std::to_string(i);
            auto found = levels.find(name);
            int expected = found == levels.end() ? defaultLevel : found->second;
            for (int level = -1; level <= 12; ++level)
                ASSERT_EQ(IsSpewGroupActive(spelling(name).c_str(), level), level <= expected) << name << " " << level;
        }
    }
    SetSpewGroupLevel("*", 0);

    // Every name length a record can have, and double-byte names: a trail byte is no letter to fold (CP936).
    for (size_t length = 1; length < 48; ++length) {
        std::string name(length, 'w');
        name[0] = 'L';
        SetSpewGroupLevel(name.c_str(), static_cast<int>(length) + 20);
        name[0] = 'l';
        EXPECT_TRUE(IsSpewGroupActive(name.c_str(), static_cast<int>(length) + 20)) << length;
        EXPECT_FALSE(IsSpewGroupActive(name.c_str(), static_cast<int>(length) + 21)) << length;
    }
    SetSpewGroupLevel("slots.\xB0\x41x", 30);
    EXPECT_TRUE(IsSpewGroupActive("SLOTS.\xB0\x41X", 30));
    EXPECT_FALSE(IsSpewGroupActive("slots.\xB0\x61x", 1));
}

// A caller's name buffer rewritten in place between calls is read afresh each time: nothing is remembered by address.
TEST(SpewGroups, NameBufferRewrittenInPlaceIsReadAfresh) {
    SetSpewGroupLevel("rewrite.alpha", 5);
    SetSpewGroupLevel("Rewrite.Beta", 2);
    std::string name = "rewrite.alpha";
    const char* address = name.c_str();
    EXPECT_TRUE(IsSpewGroupActive(address, 5));
    name.replace(0, name.size(), "rewrite.beta!");  // same length, same buffer
    name.back() = '\0';
    ASSERT_EQ(name.c_str(), address);
    EXPECT_FALSE(IsSpewGroupActive(address, 3));
    EXPECT_TRUE(IsSpewGroupActive(address, 2));
    std::strcpy(name.data(), "REWRITE.ALPHA");
    EXPECT_TRUE(IsSpewGroupActive(address, 5));
    std::strcpy(name.data(), "rewrite.a");  // shorter: a group without a record
    EXPECT_FALSE(IsSpewGroupActive(address, 1));
    EXPECT_TRUE(IsSpewGroupActive(address, 0));
}

// Names whose terminator is the last byte before an inaccessible page: the look-up reads nothing past the name's page.
TEST(SpewGroups, NamesEndingAtAPageEdge) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(memory) + page, page, PROT_NONE), 0);
    char* end = static_cast<char*>(memory) + page - 1;  // the terminator's place
    for (size_t length = 0; length <= 64; ++length) {
        std::string name(length, 'e');
        if (length > 0) name[0] = static_cast<char>('a' + length % 26);
        if (length >= 1 && length < 48) SetSpewGroupLevel(name.c_str(), 40 + static_cast<int>(length));
        char* text = end - length;
        std::memcpy(text, name.c_str(), length + 1);
        const int expected = length >= 1 && length < 48 ? 40 + static_cast<int>(length) : 0;
        EXPECT_TRUE(IsSpewGroupActive(text, expected)) << length;
        EXPECT_FALSE(IsSpewGroupActive(text, expected + 1)) << length;
    }
    munmap(memory, 2 * page);
}

// Levels set by one thread while others spew: a group whose level does not change answers the same throughout, as the
// index is replaced by larger ones and levels move; a group added is seen by every thread once its setter says so.
TEST(SpewGroups, LevelsSetWhileOtherThreadsSpew) {
    CSpewCapture spew;
    SetSpewGroupLevel("race.fixed", 4);
    SetSpewGroupLevel("race.\xB0\x41wide", 3);  // a double-byte name: looked up in the sorted table
    SetSpewGroupLevel("race.toggle", 1);
    constexpr int kAdded = 700;  // enough to grow the index several times
    std::atomic<int> published{0};
    std::atomic<bool> failed{false};
    std::atomic<int> shown{0};
    auto reader = [&](int seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        for (int i = 0; i < 4000 && !failed; ++i) {
            const bool ok = IsSpewGroupActive("race.fixed", 4) && !IsSpewGroupActive("RACE.Fixed", 5) &&
                            IsSpewGroupActive("race.\xB0\x41WIDE", 3) && !IsSpewGroupActive("race.\xB0\x41wide", 4);
            const bool toggleOk = IsSpewGroupActive("Race.Toggle", 1) && !IsSpewGroupActive("race.toggle", 7);
            bool addedOk = true;
            if (const int count = published.load(std::memory_order_acquire); count > 0) {
                const std::string name = "race.added." + std::to_string(random() % count);
                addedOk = IsSpewGroupActive(name.c_str(), 7) && !IsSpewGroupActive(name.c_str(), 8);
            }
            SpewGroupLog("race.fixed", 5, "hidden %d", i);
            if (i % 100 == 0) {
                SpewGroupLog("race.fixed", 4, "shown %d", i);
                shown.fetch_add(1);
            }
            if (!ok || !toggleOk || !addedOk) {
                ADD_FAILURE() << "round " << i << ": fixed " << ok << ", toggled " << toggleOk << ", added " << addedOk;
                failed = true;
            }
        }
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) readers.emplace_back(reader, t);
    for (int i = 0; i < kAdded; ++i) {
        SetSpewGroupLevel(("RACE.ADDED." + std::to_string(i)).c_str(), 7);
        published.store(i + 1, std::memory_order_release);
        SetSpewGroupLevel("race.toggle", i % 2 ? 1 : 6);
        if (i % 50 == 0) SetSpewGroupLevel("*", i % 100 ? 0 : 2);
    }
    for (std::thread& thread : readers) thread.join();
    SetSpewGroupLevel("*", 0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(static_cast<int>(spew.Reports().size()), shown.load());  // only the spews at the group's level
    for (const auto& report : spew.Reports()) EXPECT_EQ(report.text.rfind("shown ", 0), 0u);
}

// A child forked while another thread sets levels can set levels and look up names itself: it does not inherit the
// group lock held.
TEST(SpewGroups, ForkWhileAnotherThreadSetsLevels) {
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i) SetSpewGroupLevel(("fork.set." + std::to_string(i % 64)).c_str(), i % 5);
    });
    int hung = 0;
    for (int i = 0; i < 40; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);  // a child that hangs on the lock ends by the signal
            SetSpewGroupLevel("fork.child", 3);
            const bool ok = IsSpewGroupActive("fork.child", 3) && !IsSpewGroupActive(
                                                                      "fork.\xB0\x41"
                                                                      "child",
                                                                      1);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        hung += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    setter.join();
    EXPECT_EQ(hung, 0);
}

TEST_F(SpewTest, OverLongGroupNamesAreIgnoredWithOneWarning) {
    const std::string name47(47, 'q');
    const std::string name48(48, 'q');
    SetSpewGroupLevel(name48.c_str(), 9);
    ASSERT_EQ(m_Spew.Reports().size(), 1u);
    EXPECT_EQ(m_Spew.Reports()[0].type, SPEW_WARNING);
    EXPECT_FALSE(IsSpewGroupActive(name48.c_str(), 9));
    SetSpewGroupLevel(name47.c_str(), 9);
    EXPECT_EQ(m_Spew.Reports().size(), 1u);
    EXPECT_TRUE(IsSpewGroupActive(name47.c_str(), 9));
    // The long name must not have been cut into the 47-character one.
    EXPECT_FALSE(IsSpewGroupActive(name48.c_str(), 1));
}

// The default output's boxes, answered by a scripted handler.
struct Box {
    plat::BoxButtons buttons;
    std::string title;
    std::string text;
};
std::vector<Box> g_Boxes;
plat::BoxAnswer g_Answer = plat::BoxAnswer::Ignore;

plat::BoxAnswer ScriptedAnswer(plat::BoxButtons buttons, const char* title, const char* text) {
    g_Boxes.push_back({buttons, title, text});
    return g_Answer;
}

class DefaultOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Boxes.clear();
        plat::SetAskUserHandler(ScriptedAnswer);
    }
    void TearDown() override { plat::SetAskUserHandler(nullptr); }
};

TEST_F(DefaultOutputTest, AssertAnswersAndErrorBox) {
    struct Case {
        plat::BoxAnswer answer;
        SpewResult result;
    };
    const Case cases[] = {{plat::BoxAnswer::Retry, SPEW_DEBUGGER}, {plat::BoxAnswer::Ignore, SPEW_CONTINUE}};
    for (const Case& c : cases) {
        g_Boxes.clear();
        g_Answer = c.answer;
        EXPECT_EQ(DefaultSpewFunction(SPEW_ASSERT, "x.cpp (3) : oops\n"), c.result);
        ASSERT_EQ(g_Boxes.size(), 1u);
        EXPECT_EQ(g_Boxes[0].buttons, plat::BoxButtons::AbortRetryIgnore);
        EXPECT_EQ(g_Boxes[0].title, "Assert");
        EXPECT_EQ(g_Boxes[0].text, "x.cpp (3) : oops\n");
    }
    // Retry through the entry point returns "break into the debugger"; with no debugger attached the run goes on.
    g_Answer = plat::BoxAnswer::Retry;
    SetSpewInfo(SPEW_ASSERT, "y.cpp", 9);
    EXPECT_EQ(SpewMessage("go on"), SPEW_DEBUGGER);

    g_Boxes.clear();
    g_Answer = plat::BoxAnswer::Ok;
    EXPECT_EQ(DefaultSpewFunction(SPEW_ERROR, "fatal"), SPEW_ABORT);
    ASSERT_EQ(g_Boxes.size(), 1u);
    EXPECT_EQ(g_Boxes[0].buttons, plat::BoxButtons::Ok);
    EXPECT_EQ(g_Boxes[0].title, "Error");
    EXPECT_EQ(g_Boxes[0].text, "fatal");

    // Messages and unknown types show nothing and continue.
    g_Boxes.clear();
    EXPECT_EQ(DefaultSpewFunction(SPEW_MESSAGE, "m"), SPEW_CONTINUE);
    EXPECT_EQ(DefaultSpewFunction(static_cast<SpewType>(9), "m"), SPEW_CONTINUE);
    EXPECT_TRUE(g_Boxes.empty());
}

class SpewExitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SpewExitTest, AbortEndsWithCodeThreeWithoutSignal) {
    EXPECT_EXIT(
        {
            plat::SetAskUserHandler([](plat::BoxButtons, const char*, const char*) { return plat::BoxAnswer::Abort; });
            SetSpewInfo(SPEW_ASSERT, "a.cpp", 1);
            SpewMessage("stop");
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(SpewExitTest, AbortAnswerFromTheEnvironment) {
    EXPECT_EXIT(
        {
            setenv("ORIBANE_ASK_ANSWERS", "ignore,abort", 1);
            SetSpewInfo(SPEW_ASSERT, "a.cpp", 1);
            if (SpewMessage("first") != SPEW_CONTINUE) std::_Exit(10);
            SpewMessage("second");
            std::_Exit(11);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(SpewExitTest, ErrorEndsWithCodeOne) {
    // The headless box answers OK; the error then ends the process as a failure.
    EXPECT_EXIT(SpewError("fatal %d", 1), ::testing::ExitedWithCode(1), "");
}

TEST_F(SpewExitTest, AbortResultOfAnyOutputEndsWithCodeOne) {
    EXPECT_EXIT(
        {
            SetSpewFunction([](SpewType, const char*) { return SPEW_ABORT; });
            SpewLog("x");
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
