// The log writer: line layout on disk, fresh files, draining at stop, many producers, switching files, cutting.
#include "engine/logwriter.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../src/base/log_queue.h"
#include "../test_files.h"
#include "engine/spew.h"
#include "platform/module.h"

namespace {

// Uses forward slashes for opening the file, whereas GetLogFilePath reports the same file with a
// backslash after "Log".
std::string NativeLogPath(const std::string& name) {
    return plat::ExecutableDirectory() + "Log/" + name;
}

// Splits on CR LF; fails the test on a line break that is not CR LF.
std::vector<std::string> ReadLines(const std::string& path) {
    std::string bytes = ReadBytes(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        EXPECT_TRUE(i > start && bytes[i - 1] == '\r') << "bare LF at byte " << i;
        // Leaves out the CR as well: "ab\r\n\r\n" gives "ab" and an empty line.
        lines.push_back(bytes.substr(start, i - 1 - start));
        start = i + 1;
    }
    // start is just past the last LF, so any bytes left over mean an unfinished last line.
    EXPECT_EQ(start, bytes.size()) << "the file does not end with a line break";
    return lines;
}

// The asctime layout as the C library's strftime gives it in the C locale.
std::string CStamp(time_t t) {
    struct tm local = {};
    localtime_r(&t, &local);
    // An explicit C locale keeps the day and month names English whatever the environment sets. %e
    // pads the day with a space, which keeps the stamp at 24 characters.
    locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    char buffer[64];
    strftime_l(buffer, sizeof(buffer), "%a %b %e %H:%M:%S %Y", &local, c);
    freelocale(c);
    return buffer;
}

// Checks "[" + stamp + "]" at the front of line for a time within [before, after] and returns the rest.
std::string StripStamp(const std::string& line, time_t before, time_t after) {
    EXPECT_GE(line.size(), 26u) << line;
    // EXPECT_GE lets the test go on, so a short line has to leave here before the fixed positions
    // are read.
    if (line.size() < 26) return "";
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line[25], ']');
    std::string stamp = line.substr(1, 24);
    bool matched = false;
    // The line may have been stamped in any second between the two times, so each one is tried.
    for (time_t t = before; t <= after && !matched; ++t) matched = (stamp == CStamp(t));
    EXPECT_TRUE(matched) << "stamp '" << stamp << "' is not " << CStamp(before);
    return line.substr(26);
}

// Holds only in a process where no log was started earlier, because the path stays known after a
// stop.
TEST(LogWriter, NothingBeforeTheFirstStart) {
    EXPECT_STREQ(GetLogFilePath(), "");
    EXPECT_EQ(WriteLogLine("lost"), 0);
    EXPECT_EQ(WriteLogLineDirect("lost"), 0);
    char line[1024];
    EXPECT_FALSE(PopLogLine(line));
}

TEST(LogWriter, DefaultOutputLinesOnDisk) {
    const std::string path = NativeLogPath("lw_format.log");
    SetSpewFunction(nullptr);
    time_t before = time(nullptr);
    StartLogWriter("lw_format.log");
    SpewWarning("warn %d\n", 1);
    SpewLog("log\n");
    SetSpewInfo(SPEW_MESSAGE, "m.cpp", 1);
    SpewMessage("a message goes nowhere");
    SpewWarning("two\n\n");
    SpewWarning("none");
    WriteLogLine("plain");
    WriteLogLine("");
    StopLogWriter();
    time_t after = time(nullptr);

    std::vector<std::string> lines = ReadLines(path);
    // A warning's last line break is absorbed: "warn 1\n" gives one line and "two\n\n" gives one
    // blank line after it. The log text keeps its break, so "log\n" is followed by a blank line.
    // The message leaves nothing.
    const std::vector<std::string> expected = {
        "[Warning] warn 1", "[Log] log", "", "[Warning] two", "", "[Warning] none", "plain", "",
    };
    ASSERT_EQ(lines.size(), expected.size());
    // The two blank lines that come from breaks inside a text carry no stamp. The last one does,
    // as WriteLogLine("") is an entry of its own.
    const bool stamped[] = {true, true, false, true, false, true, true, true};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string rest = stamped[i] ? StripStamp(lines[i], before, after) : lines[i];
        EXPECT_EQ(rest, expected[i]) << "line " << i;
    }
    EXPECT_STREQ(GetLogFilePath(), (plat::ExecutableDirectory() + "Log\\lw_format.log").c_str());
}

TEST(LogWriter, StartMakesAFreshFileAndStopEndsWriting) {
    const std::string path = NativeLogPath("lw_fresh.log");
    // The stream below cannot create the folder, and the writer has not run yet to do it. The
    // result is ignored because the folder may exist already.
    mkdir((plat::ExecutableDirectory() + "Log").c_str(), 0777);
    std::ofstream(path) << "from an earlier run\n";
    StartLogWriter("lw_fresh.log");
    EXPECT_EQ(ReadBytes(path), "");  // present and empty before the first line
    WriteLogLine("this run");
    StopLogWriter();
    EXPECT_EQ(WriteLogLine("after stop"), 0);
    StopLogWriter();  // a second stop does nothing
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    // The stamp with its brackets takes 26 characters, so the text starts at position 26.
    EXPECT_EQ(lines[0].substr(26), "this run");

    // Started again, the file is fresh again.
    StartLogWriter("lw_fresh.log");
    WriteLogLine("second run");
    StopLogWriter();
    lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(26), "second run");
}

TEST(LogWriter, StopWritesEveryQueuedLine) {
    StartLogWriter("lw_drain.log");
    for (int i = 0; i < 5000; ++i) WriteLogLine(("line " + std::to_string(i)).c_str());
    // There is no wait before the stop: whatever is still queued has to be written before the call
    // returns.
    StopLogWriter();
    std::vector<std::string> lines = ReadLines(NativeLogPath("lw_drain.log"));
    ASSERT_EQ(lines.size(), 5000u);
    // Comparing by position checks the order as well as the number of lines.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(lines[i].substr(26), "line " + std::to_string(i));
}

TEST(LogWriter, ManyProducersLinesArriveWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    const std::string padding(100, 'p');
    StartLogWriter("lw_threads.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                WriteLogLine(("t" + std::to_string(t) + " " + std::to_string(i) + " " + padding).c_str());
            }
        });
    }
    // All producers must be done before the stop, since a line written after it would be refused
    // and the total would fall short.
    for (std::thread& thread : threads) thread.join();
    StopLogWriter();

    std::vector<std::string> lines = ReadLines(NativeLogPath("lw_threads.log"));
    // 8 threads with 10,000 lines each make 80,000.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // The next number expected from each thread. Lines of different threads may mix freely, but
    // those of one thread must keep their order.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int t = -1;
        int i = -1;
        char pad[128] = {};
        // The field width of 127 leaves room for the terminator in pad. The padding of 100
        // characters shows up a line that was cut or mixed with another.
        ASSERT_EQ(std::sscanf(line.c_str() + 26, "t%d %d %127s", &t, &i, pad), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ASSERT_EQ(pad, padding) << line;
        ++next[t];
    }
}

TEST(LogWriter, RestartSwitchesToTheNewFile) {
    const std::string pathA = NativeLogPath("lw_first.log");
    const std::string pathB = NativeLogPath("lw_second.log");
    mkdir((plat::ExecutableDirectory() + "Log").c_str(), 0777);
    std::ofstream(pathB) << "stale\n";
    StartLogWriter("lw_first.log");
    for (int i = 0; i < 100; ++i) WriteLogLine("one");
    // Started again without a stop: the 100 lines queued so far must still go to the first file,
    // and the path must change at once.
    StartLogWriter("lw_second.log");
    EXPECT_STREQ(GetLogFilePath(), (plat::ExecutableDirectory() + "Log\\lw_second.log").c_str());
    for (int i = 0; i < 100; ++i) WriteLogLine("two");
    StopLogWriter();
    std::vector<std::string> a = ReadLines(pathA);
    std::vector<std::string> b = ReadLines(pathB);
    ASSERT_EQ(a.size(), 100u);
    ASSERT_EQ(b.size(), 100u);
    for (const std::string& line : a) EXPECT_EQ(line.substr(26), "one");
    for (const std::string& line : b) EXPECT_EQ(line.substr(26), "two");
}

TEST(LogWriter, LongLinesAreCutOnACharacterBoundary) {
    const std::string gbk = "\xB0\xA1";
    StartLogWriter("lw_long.log");
    WriteLogLine(std::string(3000, 'x').c_str());
    WriteLogLine((std::string(995, 'a') + gbk).c_str());         // the whole character fits at bytes 1021-1022
    WriteLogLine((std::string(996, 'a') + gbk + "zz").c_str());  // its lead byte would be byte 1022
    SetSpewFunction(nullptr);
    SpewWarning("%s", std::string(3000, 'w').c_str());
    StopLogWriter();
    std::vector<std::string> lines = ReadLines(NativeLogPath("lw_long.log"));
    ASSERT_EQ(lines.size(), 4u);
    // 26 characters of stamp and 997 of text make 1,023, the longest line the writer leaves before
    // the line break.
    EXPECT_EQ(lines[0].substr(26), std::string(997, 'x'));
    EXPECT_EQ(lines[1].substr(26), std::string(995, 'a') + gbk);
    // The stamp and 996 letters fill bytes 0 to 1021. The character's second byte would be byte
    // 1023, past the limit, so the whole character is dropped together with the "zz" behind it.
    EXPECT_EQ(lines[2].substr(26), std::string(996, 'a'));
    // The "[Warning] " prefix counts towards the same limit, so less of the text itself fits.
    EXPECT_EQ(lines[3].size(), 1023u);
    EXPECT_EQ(lines[3].substr(26, 11), "[Warning] w");
}

TEST(LogWriter, DirectLinesAreWrittenAtOnce) {
    const std::string path = NativeLogPath("lw_direct.log");
    StartLogWriter("lw_direct.log");
    WriteLogLineDirect("direct line");
    // The text is on disk while the writer is still running, with no stamp in front of it.
    EXPECT_EQ(ReadBytes(path), "direct line\r\n");
    StopLogWriter();
    WriteLogLineDirect("after stop");  // the path stays known after a stop
    EXPECT_EQ(ReadBytes(path), "direct line\r\nafter stop\r\n");
}

// A child forked while the writer is busy (a line was just queued, so the writer may hold a lock or be on its way
// out of a wait) can still log and end: nothing it inherits blocks it. Many forks, since a bad moment is rare.
TEST(LogWriter, AChildForkedWhileTheWriterWorksLogsAndEnds) {
    StartLogWriter("lw_fork.log");
    int hung = 0, failed = 0;
    // Stops at the first hang, because each one costs the 20 seconds of the alarm.
    for (int i = 0; i < 500 && hung == 0; ++i) {
        WriteLogLine("parent line");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);  // a child that hangs ends by the alarm's signal
            // The child has only the thread that called fork, so there is no writer thread to take
            // these lines. The calls, the stop included, must return without one.
            WriteLogLine("child line");
            WriteLogLineDirect("child direct line");
            StopLogWriter();
            // _exit skips the exit handlers and destructors that belong to the parent, and keeps
            // the child from running on into the rest of the tests.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The alarm's signal means the child hung; any other abnormal end or a non-zero exit code
        // counts as a failure of its own kind.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    StopLogWriter();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

TEST(LogWriterPaths, ExeDirectoryAndFolderCreation) {
    char exe[4096] = {};
    // readlink adds no terminator, so the last byte of the zeroed buffer is left for it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string dir(exe);
    dir.resize(dir.rfind('/') + 1);
    char buffer[1024];
    GetExeDirectory(buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), dir);
    // A buffer of 5 gets the first 4 characters and the terminator.
    GetExeDirectory(buffer, 5);
    EXPECT_EQ(std::string(buffer), dir.substr(0, 4));

    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/lwdirsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // Both kinds of slash must separate folders. The part after the last one is taken as a file
    // name and must not be created.
    const std::string target = root + "/one\\two/file.txt";
    EXPECT_TRUE(CreateDirectories(target.c_str()));
    struct stat st;
    ASSERT_EQ(stat((root + "/one/two").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(Exists(root + "/one/two/file.txt"));
    EXPECT_FALSE(CreateDirectories(target.c_str()));  // all there already
    // rmdir removes empty folders only, so the innermost goes first.
    rmdir((root + "/one/two").c_str());
    rmdir((root + "/one").c_str());
    rmdir(root.c_str());
}

TEST(LogMessageQueueTest, AppendAndUnlinkKeepTheLinksRight) {
    LogMessageQueue queue;
    LogMessageQueue other;
    auto* a = LogLineNode::Make("a", 1);
    auto* b = LogLineNode::Make("b", 1);
    auto* c = LogLineNode::Make("c", 1);
    queue.Append(a);
    queue.Append(b);
    queue.Append(c);
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(queue.Head(), a);
    EXPECT_EQ(a->m_pPrevious, &queue);  // the list stands before its first node
    EXPECT_EQ(queue.m_pNext, a);

    b->Unlink();
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_EQ(a->m_pNext, c);
    EXPECT_EQ(c->m_pPrevious, a);
    // An unlinked node belongs to no list, so the test has to delete it or queue it again, as it
    // does with b further down.
    EXPECT_EQ(b->m_pOwner, nullptr);
    EXPECT_EQ(b->m_pNext, nullptr);

    other.Append(a);  // moves from one list to the other
    // Appending to another list takes the node out of its old one first, so it is never in two
    // lists. The old list's head and count have to follow.
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Head(), c);
    EXPECT_EQ(queue.m_pNext, c);
    EXPECT_EQ(c->m_pPrevious, &queue);
    EXPECT_EQ(other.Head(), a);
    EXPECT_EQ(a->m_pOwner, &other);

    delete c;  // a node deleted while queued leaves its list
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.Head(), nullptr);
    EXPECT_EQ(queue.m_pNext, nullptr);
    // Also checks that a list emptied by a node's deletion can take nodes again.
    queue.Append(b);
    // The lists delete what is still queued (b and a).
}

TEST(LogMessageQueueTest, MoveAllKeepsOrderOwnersAndLinks) {
    LogMessageQueue from;
    LogMessageQueue to;
    // The longest text tested, one character short of kTextSize, to see that it comes through a
    // move uncut.
    const std::string longest(LogLineNode::kTextSize - 1, 'x');
    LogLineNode* lines[] = {LogLineNode::Make("one", 3), LogLineNode::Make(longest.data(), longest.size()),
                            LogLineNode::Make("three", 5)};
    from.MoveAllTo(to);  // nothing to move
    EXPECT_EQ(to.Count(), 0);
    from.Append(lines[0]);
    from.MoveAllTo(to);  // into an empty list
    from.Append(lines[1]);
    from.Append(lines[2]);
    from.MoveAllTo(to);  // behind what it holds
    EXPECT_EQ(from.Count(), 0);
    EXPECT_EQ(from.Head(), nullptr);
    EXPECT_EQ(from.m_pNext, nullptr);
    ASSERT_EQ(to.Count(), 3);
    std::vector<std::string> texts;
    // The walk ends at a null link, so it also shows that the joined list has no stray tail.
    for (LogMessageNode* node = to.Head(); node; node = node->m_pNext) {
        EXPECT_EQ(node->m_pOwner, &to);
        texts.push_back(static_cast<LogLineNode*>(node)->Text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"one", longest, "three"}));
    EXPECT_EQ(lines[0]->m_pPrevious, &to);
    // The seam between the two moves: the first node of the second batch must point back at the
    // last node of the first.
    EXPECT_EQ(lines[1]->m_pPrevious, lines[0]);
    // Unlinking must update the list the node was moved to, as its owner says, and not the one it
    // was first appended to.
    lines[2]->Unlink();  // the tail leaves its new list
    delete lines[2];
    from.Append(lines[0]);  // and back
    EXPECT_EQ(to.Head(), lines[1]);
    EXPECT_EQ(to.m_pNext, lines[1]);
    // Three were moved, one was deleted and one went back to from, which leaves the middle one.
    // Each list deletes the node it still holds.
    EXPECT_EQ(to.Count(), 1);
}

}  // namespace
