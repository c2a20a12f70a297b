#include "platform/askuser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" int AskTwinAssert();  // asks through the copy of this layer in a linked library

namespace {

using plat::BoxAnswer;
using plat::BoxButtons;

TEST(AskUser, HeadlessDefaultPrintsAndAnswers) {
    unsetenv("ORIBANE_ASK_ANSWERS");
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::AskUser(BoxButtons::AbortRetryIgnore, "Assert", "x.cpp (3) : boom\n"), BoxAnswer::Ignore);
    EXPECT_EQ(plat::AskUser(BoxButtons::Ok, "Error", "disk full"), BoxAnswer::Ok);
    EXPECT_EQ(plat::AskUser(BoxButtons::Ok, nullptr, nullptr), BoxAnswer::Ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Assert: x.cpp (3) : boom"), std::string::npos) << err;
    EXPECT_NE(err.find("Error: disk full"), std::string::npos) << err;
}

std::string g_seenTitle, g_seenText;
BoxButtons g_seenButtons = BoxButtons::Ok;

BoxAnswer Retrying(BoxButtons buttons, const char* title, const char* text) {
    g_seenButtons = buttons;
    g_seenTitle = title;
    g_seenText = text;
    return BoxAnswer::Retry;
}

TEST(AskUser, HandlerTakesTheBoxAndCanBeRemoved) {
    unsetenv("ORIBANE_ASK_ANSWERS");
    plat::SetAskUserHandler(&Retrying);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::AskUser(BoxButtons::AbortRetryIgnore, "Assert", "text"), BoxAnswer::Retry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a handler shows the box; nothing is printed
    EXPECT_EQ(g_seenButtons, BoxButtons::AbortRetryIgnore);
    EXPECT_EQ(g_seenTitle, "Assert");
    EXPECT_EQ(g_seenText, "text");
    plat::SetAskUserHandler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::AskUser(BoxButtons::AbortRetryIgnore, "Assert", "text"), BoxAnswer::Ignore);
    testing::internal::GetCapturedStderr();
}

// The scripted list is read in a child process, so its position starts at the beginning and no other test sees it.
// Each answer is taken by one box in turn; a word the box has no button for, or an unknown word, gives the box's
// default; after the list runs out the defaults apply; a handler answers without using up the list.
TEST(AskUser, ScriptedAnswersAreTakenOnePerBox) {
    EXPECT_EXIT(
        {
            setenv("ORIBANE_ASK_ANSWERS", "retry, ABORT,ok,bogus,ignore,abort", 1);
            int wrong = 0;
            auto expect = [&wrong](BoxButtons b, BoxAnswer want) {
                if (plat::AskUser(b, "T", "t") != want) ++wrong;
            };
            expect(BoxButtons::AbortRetryIgnore, BoxAnswer::Retry);
            expect(BoxButtons::AbortRetryIgnore, BoxAnswer::Abort);
            expect(BoxButtons::Ok, BoxAnswer::Ok);
            expect(BoxButtons::AbortRetryIgnore, BoxAnswer::Ignore);  // "bogus"
            expect(BoxButtons::Ok, BoxAnswer::Ok);                    // "ignore": an OK box has only OK
            plat::SetAskUserHandler(&Retrying);
            expect(BoxButtons::AbortRetryIgnore, BoxAnswer::Retry);
            plat::SetAskUserHandler(nullptr);
            expect(BoxButtons::AbortRetryIgnore, BoxAnswer::Abort);   // the list's last word, still unused
            expect(BoxButtons::AbortRetryIgnore, BoxAnswer::Ignore);  // run out
            expect(BoxButtons::Ok, BoxAnswer::Ok);
            _exit(wrong);
        },
        testing::ExitedWithCode(0), "");
}

// The linked library keeps its own handler (the one installed here does not answer its box), but it takes the
// scripted answers from the same position as this program, in the order the boxes come up.
TEST(AskUser, LibraryCopiesShareTheScriptedPosition) {
    EXPECT_EXIT(
        {
            setenv("ORIBANE_ASK_ANSWERS", "retry,abort,ok,retry", 1);
            int wrong = 0;
            if (plat::AskUser(BoxButtons::AbortRetryIgnore, "T", "t") != BoxAnswer::Retry) wrong |= 1;
            if (AskTwinAssert() != int(BoxAnswer::Abort)) wrong |= 2;
            if (plat::AskUser(BoxButtons::Ok, "T", "t") != BoxAnswer::Ok) wrong |= 4;
            plat::SetAskUserHandler([](BoxButtons, const char*, const char*) { return BoxAnswer::Ignore; });
            if (AskTwinAssert() != int(BoxAnswer::Retry)) wrong |= 8;
            _exit(wrong);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
