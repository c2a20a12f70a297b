/*
 * Checks where debug text goes (nowhere, to stderr or to a sink) and that a tracing process is
 * noticed. The first test walks through the destinations in turn and finally removes the sink and
 * the variable, which belong to the whole process.
 */
#include "platform/debugout.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string g_captured;
void Capture(const char* text) {
    g_captured += text;
}

TEST(DebugOutput, DroppedByDefaultStderrWhenAskedSinkWhenSet) {
    unsetenv("ORIBANE_DEBUG");
    testing::internal::CaptureStderr();
    plat::DebugOutput("dropped\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("ORIBANE_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    plat::DebugOutput("to stderr\n");
    plat::DebugOutput(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");

    // ORIBANE_DEBUG is still 1, so this also shows that the sink goes before the variable.
    plat::SetDebugSink(&Capture);
    testing::internal::CaptureStderr();
    plat::DebugOutput("one ");
    plat::DebugOutput("two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the sink takes the text instead of stderr
    EXPECT_EQ(g_captured, "one two");
    plat::SetDebugSink(nullptr);
    unsetenv("ORIBANE_DEBUG");
}

TEST(DebugOutput, DebuggerPresentOnlyUnderATracer) {
    if (plat::IsDebuggerPresent()) GTEST_SKIP() << "the tests themselves run under a debugger";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent becomes this process's tracer.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied buffers. Code 0 means the tracer was seen, 1 that it was missed, and 2 leads to a
        // skip.
        _exit(plat::IsDebuggerPresent() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
