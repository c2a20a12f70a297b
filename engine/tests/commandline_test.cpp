// The command line: word splitting, parameter queries, '@' parameter files read from disk, removal and appending.
#include "engine/commandline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "../../platform/tests/temp_folder.h"
#include "fuzz/commandline_fuzz_shared.h"

namespace {

// Rebuilds the one shared object, so every reference returned earlier shows the newest text too.
// Several tests keep `cl`, call Parse again without using its result, and then check through `cl`.
ICommandLine& Parse(const std::string& text) {
    ICommandLine& cl = CommandLine();
    cl.BuildFromText(text.c_str());
    return cl;
}

// Joins the words with '|' so that one comparison checks both their number and their borders; no
// words at all gives "".
std::string Words(const ICommandLine& cl) {
    std::string all;
    for (int i = 0; i < cl.ParmCount(); ++i) all += std::string(i ? "|" : "") + cl.GetParm(i);
    return all;
}

// Runs first in its own process under ctest: the object starts without a text.
TEST(CommandLine, StartsEmptyAndIsOneObject) {
    ICommandLine& cl = CommandLine();
    EXPECT_EQ(&cl, &CommandLine());
    EXPECT_EQ(cl.GetText(), nullptr);
    EXPECT_EQ(cl.ParmCount(), 0);
    EXPECT_EQ(cl.CheckParm("-x"), nullptr);
    // Removing from an object that has no text must leave the text null, not turn it into "".
    cl.RemoveParm("-x");
    EXPECT_EQ(cl.GetText(), nullptr);
    // With nothing before it, the appended name gets no leading blank.
    cl.AppendParm("-dxlevel", "81");
    EXPECT_STREQ(cl.GetText(), "-dxlevel 81");
    EXPECT_EQ(cl.ParmCount(), 2);
}

TEST(CommandLine, WordSplitting) {
    struct Case {
        const char* text;
        const char* words;
    };
    // A quote groups words only where it opens one: in a"b c" it stands mid-word, so the blank
    // still splits. A closing quote ends its word at once, which parts "ab"cd in two, and an empty
    // pair of quotes yields no word.
    const Case cases[] = {
        {"game.exe -dxlevel 90 -shader hdr1", "game.exe|-dxlevel|90|-shader|hdr1"},
        {"  \t prog   a\tb\r\nc  ", "prog|a|b|c"},
        {"prog \"my folder\" x", "prog|my folder|x"},
        {"prog \"\" x", "prog|x"},
        {"prog a\"b c\"", "prog|a\"b|c\""},
        {"prog \"open to the end", "prog|open to the end"},
        {"prog \"ab\"cd", "prog|ab|cd"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Words(Parse(c.text)), c.words) << c.text;
    }
}

TEST(CommandLine, FindParmAndTypedValues) {
    // The program name and six name/value pairs make 13 words, so the last valid index is 12.
    ICommandLine& cl = Parse("game.exe -dxlevel 90 -shader hdr1 -Scale 1.5e1 -neg -5 -big 99999999999 -hex 0x10");
    EXPECT_EQ(cl.ParmCount(), 13);
    EXPECT_EQ(cl.FindParm("-dxlevel"), 1);
    EXPECT_EQ(cl.FindParm("-DXLEVEL"), 1);
    // 0 also means "not found", so a match on word 0 could not be told from a miss.
    EXPECT_EQ(cl.FindParm("game.exe"), 0);  // word 0 is never matched
    EXPECT_EQ(cl.FindParm("-dx"), 0);       // whole words only
    EXPECT_EQ(cl.ParmInt("-dxlevel", 0), 90);
    EXPECT_STREQ(cl.ParmString("-shader", ""), "hdr1");
    EXPECT_FLOAT_EQ(cl.ParmFloat("-scale", 0), 15.0f);
    EXPECT_EQ(cl.ParmInt("-neg", 7), 7);  // the next word begins with '-'
    // Too large for an int, so the result is held at the largest one instead of wrapping.
    EXPECT_EQ(cl.ParmInt("-big", 0), 2147483647);
    // Reading stops at the 'x', leaving 0. The default is 1 here to show that a word was found and
    // read.
    EXPECT_EQ(cl.ParmInt("-hex", 1), 0);
    EXPECT_FLOAT_EQ(cl.ParmFloat("-hex", 1), 0.0f);
    EXPECT_STREQ(cl.ParmString("-missing", "dflt"), "dflt");
    EXPECT_EQ(cl.ParmString("-missing"), nullptr);
    EXPECT_STREQ(cl.GetParm(12), "0x10");
    // An index out of range on either side gives "", not null.
    EXPECT_STREQ(cl.GetParm(13), "");
    EXPECT_STREQ(cl.GetParm(-1), "");

    // The default is returned when no word follows the name, or when the next one begins with '-'
    // or '+'.
    EXPECT_EQ(Parse("game.exe -windowed -dxlevel").ParmInt("-dxlevel", 80), 80);
    EXPECT_EQ(Parse("game.exe -dxlevel -windowed").ParmInt("-dxlevel", 80), 80);
    EXPECT_EQ(Parse("game.exe -dxlevel +map").ParmInt("-dxlevel", 80), 80);
    // A word that is present but not numeric gives 0, not the default 2; the default covers only a
    // missing value.
    EXPECT_FLOAT_EQ(Parse("game.exe -f inf").ParmFloat("-f", 2), 0.0f);
    EXPECT_FLOAT_EQ(Parse("game.exe -f -.5").ParmFloat("-f", 2), 2.0f);
    EXPECT_FLOAT_EQ(Parse("game.exe -f .5x").ParmFloat("-f", 2), 0.5f);

    // Drops the split words but keeps the text they came from.
    cl.ClearWords();
    EXPECT_EQ(cl.ParmCount(), 0);
    EXPECT_EQ(cl.FindParm("-dxlevel"), 0);
    EXPECT_NE(cl.GetText(), nullptr);
}

TEST(CommandLine, CheckParmSearchesTheWholeText) {
    ICommandLine& cl = Parse("game.exe -dxlevel 90 -a -b");
    // A failed search must not write to the output pointer.
    const char* value = "untouched";
    EXPECT_EQ(cl.CheckParm("-nothere", &value), nullptr);
    EXPECT_STREQ(value, "untouched");

    // Unlike FindParm, this matches part of a word: "-dx" is found within "-dxlevel", and the
    // value is the word after that whole word. The match is at offset 9, just past "game.exe ".
    const char* at = cl.CheckParm("-dx", &value);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, cl.GetText() + 9);
    EXPECT_STREQ(value, "90");
    EXPECT_EQ(cl.CheckParm("-a", &value), cl.GetText() + 21);
    EXPECT_EQ(value, nullptr);  // the next word begins with '-'
    // Set to non-null again, so that the null checked below must come from this call.
    value = "x";
    EXPECT_NE(cl.CheckParm("-b", &value), nullptr);
    EXPECT_EQ(value, nullptr);  // the text ends there
    EXPECT_NE(cl.CheckParm("level"), nullptr);

    // A value longer than the old 127-character buffer comes back whole.
    const std::string longValue(300, 'v');
    Parse("prog -path " + longValue).CheckParm("-path", &value);
    EXPECT_EQ(std::string(value), longValue);
}

TEST(CommandLine, RemoveAndAppend) {
    ICommandLine& cl = Parse("game.exe -dxlevel 90 -windowed");
    cl.RemoveParm("-dxlevel");
    EXPECT_STREQ(cl.GetText(), "game.exe -windowed");
    cl.AppendParm("-dxlevel", "81");
    EXPECT_STREQ(cl.GetText(), "game.exe -windowed -dxlevel 81");
    EXPECT_EQ(cl.ParmInt("-dxlevel", 0), 81);
    // A null value appends the name alone. The earlier "-dxlevel 81" is removed first, value
    // included, so the name never stands twice.
    cl.AppendParm("-dxlevel", nullptr);  // replaces the old one
    EXPECT_STREQ(cl.GetText(), "game.exe -windowed -dxlevel");
    EXPECT_EQ(cl.ParmCount(), 3);

    // The cut runs to the next '+' or '-' wherever it stands, and removes every occurrence.
    Parse("prog -server my-host -x -server b +map a").RemoveParm("-server");
    // The first cut stops at the '-' inside "my-host" and leaves "-host" behind; the second takes
    // "-server b " up to the '+'.
    EXPECT_STREQ(cl.GetText(), "prog -host -x +map a");
    EXPECT_EQ(Words(cl), "prog|-host|-x|+map|a");
    Parse("prog -a 1 -last value   ").RemoveParm("-last");
    // Blanks left at the end by the cut are trimmed as well.
    EXPECT_STREQ(cl.GetText(), "prog -a 1");
    Parse("-only").RemoveParm("-only");
    EXPECT_STREQ(cl.GetText(), "");
    EXPECT_EQ(cl.ParmCount(), 0);

    // An empty name changes nothing (and returns).
    Parse("prog -a");
    cl.RemoveParm("");
    cl.RemoveParm(nullptr);
    EXPECT_STREQ(cl.GetText(), "prog -a");
}

TEST(CommandLine, BuildFromArgsJoinsWithoutQuoting) {
    const char* argv[] = {"/opt/game/bin/game", "-name", "two words", nullptr, "-x"};
    CommandLine().BuildFromArgs(5, argv);
    // Each argument is followed by one blank. The null one adds only its blank, hence two before
    // "-x".
    EXPECT_STREQ(CommandLine().GetText(), "/opt/game/bin/game -name two words  -x ");
    EXPECT_EQ(Words(CommandLine()), "/opt/game/bin/game|-name|two|words|-x");
    CommandLine().BuildFromArgs(0, nullptr);
    EXPECT_STREQ(CommandLine().GetText(), "");
}

class CommandLineFiles : public ::testing::Test {
protected:
    TempFolder m_Folder;
};

TEST_F(CommandLineFiles, ParameterFilesExpandInPlace) {
    m_Folder.Write("list.txt", "-a 1\n-b 2\n");
    m_Folder.Write("crlf.txt", "-a 1\r\n-b \"two words\"\r\n");
    m_Folder.Write("stop.txt", std::string("-a 1\n-b\xff -c 3\n"));
    m_Folder.Write("with space.txt", "-q 9");
    const std::string dir = m_Folder.Path() + "/";
    struct Case {
        std::string text;
        std::string expanded;
        std::string words;
    };
    // A line feed in a file becomes a blank, a carriage return vanishes, and one more blank
    // follows the file's text, so files ending in a newline leave two. In stop.txt everything from
    // the 0xFF byte on is dropped.
    const Case cases[] = {
        {"prog @" + dir + "list.txt", "prog -a 1 -b 2  ", "prog|-a|1|-b|2"},
        {"prog @" + dir + "crlf.txt", "prog -a 1 -b \"two words\"  ", "prog|-a|1|-b|two words"},
        {"prog @" + dir + "stop.txt", "prog -a 1 -b ", "prog|-a|1|-b"},
        {"prog @\"" + dir + "with space.txt\" -z @\"" + dir + "list.txt\"", "prog -q 9 -z -a 1 -b 2  ",
         "prog|-q|9|-z|-a|1|-b|2"},
        {"@" + dir + "list.txt", "-a 1 -b 2  ", "-a|1|-b|2"},
        {"prog @" + dir + "LIST.TXT", "prog -a 1 -b 2  ", "prog|-a|1|-b|2"},  // names resolve as on Windows
    };
    for (const Case& c : cases) {
        ICommandLine& cl = Parse(c.text);
        EXPECT_EQ(cl.GetText(), c.expanded) << c.text;
        EXPECT_EQ(Words(cl), c.words) << c.text;
    }
    // Through BuildFromArgs as well.
    const std::string arg = "@" + dir + "list.txt";
    const char* argv[] = {"prog", arg.c_str()};
    CommandLine().BuildFromArgs(2, argv);
    EXPECT_EQ(Words(CommandLine()), "prog|-a|1|-b|2");
}

TEST_F(CommandLineFiles, OnlyAWordStartNamesAFile) {
    // The file really exists, so a wrongly expanded '@' would show up as the word "-spliced".
    m_Folder.Write("b", "-spliced");
    ICommandLine& cl = Parse("Brackwind UserName=me@" + m_Folder.Path() + "/b UserPassword=p@ss -x");
    EXPECT_EQ(Words(cl), "Brackwind|UserName=me@" + m_Folder.Path() + "/b|UserPassword=p@ss|-x");
    EXPECT_EQ(Words(Parse("prog \"@" + m_Folder.Path() + "/b\"")), "prog|@" + m_Folder.Path() + "/b");
}

TEST_F(CommandLineFiles, MissingFileIsReportedByItsNameOnly) {
    ::testing::internal::CaptureStdout();
    ICommandLine& cl = Parse("prog @missing.txt -x UserPassword=secret");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Parameter file 'missing.txt' not found, skipping...");
    // After an unquoted missing name the rest of the text is dropped too; with a quoted name, as
    // below, the words behind it stay.
    EXPECT_EQ(Words(cl), "prog");

    ::testing::internal::CaptureStdout();
    Parse("prog @\"" + m_Folder.Path() + "/no such.txt\" -x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Parameter file '" + m_Folder.Path() + "/no such.txt' not found, skipping...");
    EXPECT_EQ(Words(cl), "prog|-x");
}

// Random texts, through the round of the command line's libFuzzer target (fuzz/commandline_fuzz_shared.h): words,
// quotes, blanks and '@' names of parameter files, one of which exists.
TEST_F(CommandLineFiles, RandomTextsAreSafe) {
    m_Folder.Write("p", "-a \"b c\"\n-d 2");
    const std::filesystem::path saved = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before m_Folder is destroyed.
    std::filesystem::current_path(m_Folder.Path());  // where '@' names its files
    const char alphabet[] = "ab-+ \t\n\"@p=1.5e/";
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(29);
    std::string fault, input;
    ::testing::internal::CaptureStdout();  // the missing parameter files
    // Stops at the first fault, while `input` still holds the text that caused it for the message
    // below.
    for (int iteration = 0; iteration < 3000 && fault.empty(); ++iteration) {
        input.clear();
        // Lengths run from 0 to 29, so empty input occurs too; the -1 keeps the alphabet's
        // terminating null out of the draw.
        for (int n = int(random() % 30); n > 0; --n) input += alphabet[random() % (sizeof(alphabet) - 1)];
        fault = clfuzz::FuzzCommandLineOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    ::testing::internal::GetCapturedStdout();
    std::filesystem::current_path(saved);
    EXPECT_EQ(fault, "") << "input: " << input;
}

}  // namespace
