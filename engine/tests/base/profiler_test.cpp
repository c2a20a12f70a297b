// The profiler: a disabled tree makes nothing; an enabled one on a fake clock builds the tree, frames, recursion and
// the report text; budget groups, colours and the node-memory limit.
#include "engine/profiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fake time sits in a global because FakeClock is handed over as a plain function pointer and
// has no other way to reach it. Time stands still until a test writes here, so elapsed times come
// out as exact numbers.
uint64_t g_Now = 0;
uint64_t FakeClock() {
    return g_Now;
}

// GoogleTest builds a new fixture for each test, so each one gets a fresh tree, still disabled,
// with the clock back at 1000. The tree behind GetProfileTree is not this one and keeps its nodes
// from test to test.
class Profiler : public ::testing::Test {
protected:
    Profiler() {
        g_Now = 1000;
        m_Tree.SetClock(&FakeClock);
    }
    // The root is counted too, so a tree without any scopes gives 1, not 0.
    int CountNodes() {
        int count = 0;
        Count(m_Tree.GetRoot(), count);
        return count;
    }
    // Walks siblings in a loop and recurses only into children, so the call depth follows the
    // depth of the tree and not its width. The node-memory test makes that depth very large.
    static void Count(ProfileNode* node, int& count) {
        for (; node != nullptr; node = node->GetSibling()) {
            ++count;
            Count(node->GetChild(), count);
        }
    }
    // Collects the report one callback line at a time, with the trailing newline kept. The default
    // root and group leave the report unrestricted.
    std::vector<std::string> Report(int flags, const char* root = nullptr, int group = -1) {
        std::vector<std::string> lines;
        m_Tree.WriteReport([&](const char* line) { lines.emplace_back(line); }, flags, root, group);
        return lines;
    }
    // At: enter or leave at the given time.
    void Enter(const char* name, uint64_t at, const char* group = "Unaccounted") {
        // The clock has to be set before the call, because the tree reads it while opening the
        // scope. The name goes through as the caller's pointer, and the tree tells nodes apart by
        // that pointer.
        g_Now = at;
        m_Tree.EnterScope(name, 0, group);
    }
    void Exit(uint64_t at) {
        g_Now = at;
        m_Tree.ExitScope();
    }

    ProfileTree m_Tree;
};

TEST_F(Profiler, DisabledMakesNothing) {
    for (int i = 0; i < 100; ++i) {
        Enter("A", 1000 + i);
        Enter("B", 1000 + i);
        Exit(1001 + i);
        Exit(1002 + i);
    }
    m_Tree.MarkFrame();
    // The one node is the root, which exists from the start.
    EXPECT_EQ(CountNodes(), 1);
    EXPECT_EQ(m_Tree.GetRoot()->GetTotalCalls(), 0);
    EXPECT_EQ(m_Tree.GetRoot()->GetTotalTime(), 0u);
    EXPECT_TRUE(m_Tree.AtRoot());

    // The deliverable's own tree, through scope objects.
    GetProfileTree();
    {
        ProfileScope outer("CBaseFileSystem::Open", 0, "FileSystem");
        ProfileScope inner("CBaseFileSystem::Read", 0, "FileSystem");
    }
    // This holds only while no earlier test has enabled the shared tree, which is why the test
    // that does so stands last.
    EXPECT_EQ(GetProfileTree().GetRoot()->GetChild(), nullptr);
    EXPECT_EQ(g_pProfileTree, &GetProfileTree());
}

// The first frame lasts from 1000 to 1012. A is open from 1000 to 1010, and B twice inside it, for
// 3 and 1 units, so A has 10 - (3 + 1) = 6 of its own.
TEST_F(Profiler, FramesTimesAndPeaks) {
    g_Now = 1000;
    m_Tree.Enable();
    EXPECT_TRUE(m_Tree.IsEnabled());
    Enter("A", 1000);
    Enter("B", 1002);
    Exit(1005);
    Enter("B", 1006);
    Exit(1007);
    Exit(1010);
    g_Now = 1012;
    // Closing the frame moves the current figures into the previous-frame ones and the totals, and
    // the current ones start again at 0. The checks below therefore read the Prev getters.
    m_Tree.MarkFrame();

    ProfileNode* root = m_Tree.GetRoot();
    ProfileNode* a = root->GetChild();
    ASSERT_NE(a, nullptr);
    ProfileNode* b = a->GetChild();
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->GetName(), "A");
    EXPECT_EQ(a->GetParent(), root);
    EXPECT_EQ(b->GetSibling(), nullptr);
    // No client data was set on the node, and -1 stands for that.
    EXPECT_EQ(a->GetClientData(), -1);
    EXPECT_EQ(root->GetPrevTime(), 12u);
    EXPECT_EQ(a->GetPrevCalls(), 1);
    EXPECT_EQ(a->GetPrevTime(), 10u);
    EXPECT_EQ(b->GetPrevCalls(), 2);
    EXPECT_EQ(b->GetPrevTime(), 4u);
    EXPECT_EQ(a->GetTotalTimeLessChildren(), 6u);
    EXPECT_EQ(a->GetCurCalls(), 0);

    // A second, longer frame raises the peak; a third, shorter one does not.
    Enter("A", 1012);
    Exit(1032);
    g_Now = 1040;
    // The root is timed from one frame mark to the next, including time outside all scopes. This
    // frame gives it 1040 - 1012 = 28, while A gets 20.
    m_Tree.MarkFrame();
    Enter("A", 1040);
    Exit(1041);
    g_Now = 1042;
    m_Tree.MarkFrame();
    // A adds up to 10 + 20 + 1 = 31 and the root to 12 + 28 + 2 = 42. B was not entered after the
    // first frame, so its two calls stay as they were.
    EXPECT_EQ(m_Tree.NumFramesSampled(), 3);
    EXPECT_EQ(a->GetTotalCalls(), 3);
    EXPECT_EQ(a->GetTotalTime(), 31u);
    EXPECT_EQ(a->GetPeakTime(), 20u);
    EXPECT_EQ(root->GetTotalTime(), 42u);
    EXPECT_EQ(root->GetPeakTime(), 28u);
    EXPECT_EQ(b->GetTotalCalls(), 2);

    // ResetPeaks clears the peaks and leaves the totals alone. Reset clears totals, calls and the
    // frame count but keeps the nodes, so the pointers a, b and root can still be used afterwards.
    m_Tree.ResetPeaks();
    EXPECT_EQ(a->GetPeakTime(), 0u);
    EXPECT_EQ(a->GetTotalTime(), 31u);
    m_Tree.Reset();
    EXPECT_EQ(a->GetTotalTime(), 0u);
    EXPECT_EQ(a->GetTotalCalls(), 0);
    EXPECT_EQ(m_Tree.NumFramesSampled(), 0);
    EXPECT_EQ(CountNodes(), 3);  // nodes stay

    // Pause adds the open time, Resume restarts the clock of open scopes.
    Enter("A", 2000);
    g_Now = 2005;
    m_Tree.Pause();
    g_Now = 2100;
    m_Tree.Resume();
    Exit(2103);
    // 5 units before the pause and 3 after it. The 95 units between 2005 and 2100 are left out. No
    // frame has been marked since, so the time is still in the current figures.
    EXPECT_EQ(a->GetCurTime(), 8u);

    // A stray close at the root keeps the root current.
    Exit(2104);
    EXPECT_EQ(m_Tree.GetCurrentNode(), root);
    EXPECT_TRUE(m_Tree.AtRoot());
    m_Tree.Disable();
    EXPECT_FALSE(m_Tree.IsEnabled());
}

// Entering the scope that is already current adds no child. It counts a call and goes one level
// deeper in the same node, and each exit takes one level off.
TEST_F(Profiler, RecursionCountsEveryCallAndTimesTheOutermost) {
    m_Tree.Enable();
    Enter("Walk", 1000);
    Enter("Walk", 1001);
    Enter("Walk", 1002);
    Exit(1003);
    Exit(1004);
    // Two of the three levels are closed and Walk is still current. Its time is added only when
    // the last level closes, giving 1010 - 1000 = 10 and not the sum of the nested spans.
    EXPECT_EQ(m_Tree.GetCurrentNode()->GetCurTime(), 0u);
    Exit(1010);
    ProfileNode* walk = m_Tree.GetRoot()->GetChild();
    EXPECT_EQ(walk->GetChild(), nullptr);
    EXPECT_EQ(walk->GetCurCalls(), 3);
    EXPECT_EQ(walk->GetCurTime(), 10u);
    EXPECT_EQ(m_Tree.GetCurrentNode(), m_Tree.GetRoot());
}

TEST_F(Profiler, NodesAreToldApartByTheNamePointer) {
    // Two separate arrays must have different addresses, whereas two equal string literals may be
    // merged into one. The assertion below makes sure the test really has two pointers to the same
    // text.
    static const char first[] = "Same";
    static const char second[] = "Same";
    ASSERT_NE(static_cast<const void*>(first), static_cast<const void*>(second));
    m_Tree.Enable();
    for (int i = 0; i < 3; ++i) {
        Enter(first, 1000);
        Exit(1001);
        Enter(second, 1001);
        Exit(1002);
    }
    // The root and one node for each pointer. Rounds two and three find the existing nodes again
    // instead of adding new ones.
    EXPECT_EQ(CountNodes(), 3);
    ProfileNode* newest = m_Tree.GetRoot()->GetChild();
    EXPECT_EQ(newest->GetName(), second);  // newest first
    EXPECT_EQ(newest->GetSibling()->GetName(), first);
    EXPECT_EQ(newest->GetCurCalls(), 3);
}

TEST_F(Profiler, BudgetGroups) {
    ASSERT_EQ(m_Tree.GetNumBudgetGroups(), 23);
    const char* expected[] = {"Unaccounted",
                              "World Rendering",
                              "Displacement Rendering",
                              "Game",
                              "NPCs",
                              "NPC Animation",
                              "Physics",
                              "Static Prop Rendering",
                              "Other Model Rendering",
                              "Brush Model Rendering",
                              "Shadow Rendering",
                              "Detail Prop Rendering",
                              "Particle/Effect Rendering",
                              "Ropes",
                              "Dynamic Light Rendering",
                              "Networking",
                              "Animation",
                              "Sound",
                              "GUI",
                              "FileSystem",
                              "Prediction",
                              "Interpolation",
                              "Swap Buffers"};
    // The order matters as well as the names, since callers use the index. Below, 17 is Sound and
    // 19 is FileSystem, and the report test selects 6 for Physics.
    for (int i = 0; i < 23; ++i) EXPECT_STREQ(m_Tree.GetBudgetGroupName(i), expected[i]);
    EXPECT_EQ(m_Tree.GetBudgetGroupName(23), nullptr);
    // The lookup ignores case and only searches: an unknown name gives -1. BudgetGroupNameToIndex
    // below adds the unknown name instead.
    EXPECT_EQ(m_Tree.FindBudgetGroup("filesystem"), 19);
    EXPECT_EQ(m_Tree.FindBudgetGroup("Nothing"), -1);

    // Static, so that the lambda can reach it without capturing anything.
    static std::vector<std::pair<int, int>> added;
    m_Tree.SetBudgetGroupAddedFunc([](int index, int count) { added.emplace_back(index, count); });
    const char* sound = m_Tree.GetBudgetGroupName(17);
    for (int i = 0; i < 40; ++i) {
        // The name is a temporary that is gone after this statement, so the later lookup of "GROUP
        // 3" works only if the tree does not depend on the caller's string.
        EXPECT_EQ(m_Tree.BudgetGroupNameToIndex(("Group " + std::to_string(i)).c_str()), 23 + i);
    }
    // Matches "Group 3" at 23 + 3 = 26 and adds nothing, so the callback count stays at 40. The
    // last real addition was index 23 + 39 = 62, reported with the new count of 63.
    EXPECT_EQ(m_Tree.BudgetGroupNameToIndex("GROUP 3"), 26);
    EXPECT_EQ(added.size(), 40u);
    EXPECT_EQ(added.back(), std::make_pair(62, 63));
    // Compares pointers, not text: a name handed out earlier must stay valid while 40 more groups
    // are added.
    EXPECT_EQ(m_Tree.GetBudgetGroupName(17), sound);  // names never move

    // "Unaccounted" below a parent takes the parent's group; a named group is its own.
    m_Tree.Enable();
    // Open is in group 19, Inner takes 19 from it, and Sound is found as 17 despite the lower
    // case. The exits then walk back up through the same three nodes.
    Enter("Open", 1000, "FileSystem");
    Enter("Inner", 1000, "Unaccounted");
    Enter("Sound", 1000, "sound");
    EXPECT_EQ(m_Tree.GetCurrentNode()->GetBudgetGroupIndex(), 17);
    Exit(1001);
    EXPECT_EQ(m_Tree.GetCurrentNode()->GetBudgetGroupIndex(), 19);
    Exit(1001);
    EXPECT_EQ(m_Tree.GetCurrentNode()->GetBudgetGroupIndex(), 19);
    Exit(1001);
    Enter("Top", 1000, "Unaccounted");
    // Directly below the root there is no named group to take over, so the scope stays in group 0.
    EXPECT_EQ(m_Tree.GetCurrentNode()->GetBudgetGroupIndex(), 0);
    Exit(1001);
}

TEST(ProfilerColours, BudgetGroupColours) {
    struct Case {
        int index, red, green, blue;
    };
    // Indices wrap at 64: 64 gives the colour of 0, and -1 that of 63. The other rows show which
    // channel an index raises, for example 1 red, 2 green and 4 blue.
    const Case cases[] = {{0, 160, 160, 160},  {1, 255, 160, 160}, {63, 223, 223, 223}, {64, 160, 160, 160},
                          {2, 160, 255, 160},  {4, 160, 160, 255}, {12, 160, 160, 223}, {32, 191, 160, 160},
                          {16, 160, 191, 160}, {-1, 223, 223, 223}};
    for (const Case& c : cases) {
        int r, g, b, a;
        GetBudgetGroupColor(c.index, r, g, b, a);
        EXPECT_EQ(r, c.red) << c.index;
        EXPECT_EQ(g, c.green) << c.index;
        EXPECT_EQ(b, c.blue) << c.index;
        EXPECT_EQ(a, 255);
    }
}

TEST_F(Profiler, ReportWithoutSamples) {
    // The opening and closing lines are written even when there is nothing to report, so a reader
    // of the output can rely on both.
    const std::vector<std::string> expected = {"******** BEGIN VPROF REPORT ********\n",
                                               "(times in milliseconds; each section lists every scope once)\n",
                                               "No samples\n", "******** END VPROF REPORT ********\n"};
    EXPECT_EQ(Report(ProfileTree::kReportAll), expected);
    m_Tree.MarkFrame();  // a frame, but no time
    EXPECT_EQ(Report(ProfileTree::kReportAll), expected);
}

TEST_F(Profiler, ReportText) {
    m_Tree.Enable();
    for (int frame = 0; frame < 2; ++frame) {
        // The second frame starts at 1100, exactly where the first one was marked, so no time
        // falls between them. In each frame Update takes 50 with Physics 30 inside it, Draw takes
        // 30, and 20 belong to no scope.
        const uint64_t t = 1000 + 100 * frame;
        Enter("Update", t, "Game");
        Enter("Physics", t + 10, "Physics");
        Exit(t + 40);
        Exit(t + 50);
        Enter("Draw", t + 50, "World Rendering");
        Exit(t + 80);
        g_Now = t + 100;
        m_Tree.MarkFrame();
    }
    const std::vector<std::string> summary = Report(ProfileTree::kReportSummary);
    // Two frames of 100 ms make 0.20 seconds and 10 fps. Update and Draw cover 50 + 30 of every
    // 100 ms, hence 80 pct; Physics is already inside Update.
    const std::vector<std::string> expectedSummary = {"******** BEGIN VPROF REPORT ********\n",
                                                      "(times in milliseconds; each section lists every scope once)\n",
                                                      "-- Summary --\n",
                                                      "2 frames sampled for 0.20 seconds\n",
                                                      "Average 10.00 fps, 100.00 ms per frame\n",
                                                      "Peak 100.00 ms frame\n",
                                                      "80 pct of time accounted for\n",
                                                      "\n",
                                                      "******** END VPROF REPORT ********\n"};
    EXPECT_EQ(summary, expectedSummary);

    const std::vector<std::string> graph = Report(ProfileTree::kReportHierarchy);
    // Two opening lines, the title, four nodes, a blank line and the closing line. Draw comes
    // before Update because the newest child is first in the list, and each level is indented by
    // two more spaces.
    ASSERT_EQ(graph.size(), 9u);
    EXPECT_EQ(graph[2], "-- Hierarchical Call Graph --\n");
    // The root counts one call per frame. Its own time is what no child covers: 200 - 100 - 60 =
    // 40.
    EXPECT_EQ(graph[3],
              "Root: Sum[2c, func+child 200.000, func 40.000] Avg[ func+child 100.000, func 20.000], Peak[100.000]\n");
    EXPECT_EQ(graph[4],
              "  Draw: Sum[2c, func+child 60.000, func 60.000] Avg[ func+child 30.000, func 30.000], "
              "Peak[30.000]\n");
    EXPECT_EQ(graph[5],
              "  Update: Sum[2c, func+child 100.000, func 40.000] Avg[ func+child 50.000, func 20.000], "
              "Peak[50.000]\n");
    EXPECT_EQ(graph[6],
              "    Physics: Sum[2c, func+child 60.000, func 60.000] Avg[ func+child 30.000, func "
              "30.000], Peak[30.000]\n");
    EXPECT_EQ(graph[7], "\n");

    const std::vector<std::string> byOwn = Report(ProfileTree::kReportByTimeLessChildren);
    // The table has three rows for four nodes: the root is not listed.
    ASSERT_EQ(byOwn.size(), 10u);
    EXPECT_EQ(byOwn[2], "-- Profile scopes sorted by time (without children) --\n");
    EXPECT_EQ(byOwn[3],
              "  Scope                                                      Calls  Time+Child    Pct        "
              "Time    Pct   Avg+Child         Avg        Peak\n");
    // Starting after the two-space indent, the first character that is not a dash must be the
    // final newline, so the rule is checked without fixing its length.
    EXPECT_EQ(byOwn[4].find_first_not_of('-', 2), byOwn[4].size() - 1);
    char line[256];
    // Percentages refer to the root's 200 ms: 100 with children is 50 percent, and 40 without them
    // is 20 percent.
    std::snprintf(line, sizeof line, "  %52s%12d%12.3f%6.2f%%%12.3f%6.2f%%%12.3f%12.3f%12.3f\n", "Update", 2, 100.0,
                  50.0, 40.0, 20.0, 50.0, 20.0, 50.0);
    EXPECT_EQ(byOwn[7], line);  // Draw and Physics (60 each) come first
    EXPECT_NE(byOwn[5].find("Draw"), std::string::npos);
    EXPECT_NE(byOwn[6].find("Physics"), std::string::npos);

    // One budget group, below a chosen root; every table once.
    const std::vector<std::string> physics = Report(ProfileTree::kReportByPeak, "Update", 6);
    // Index 5 is the only row, after two opening lines, the title, the column heads and the rule.
    // Update is the chosen root but belongs to Game, so the group filter leaves it out.
    ASSERT_EQ(physics.size(), 8u);
    EXPECT_NE(physics[5].find("Physics"), std::string::npos);
    const std::vector<std::string> all = Report(ProfileTree::kReportAll);
    int tables = 0;
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    for (const std::string& l : all) tables += l.rfind("-- Profile scopes sorted by", 0) == 0;
    EXPECT_EQ(tables, 6);
    EXPECT_EQ(all.back(), "******** END VPROF REPORT ********\n");
}

TEST_F(Profiler, ExhaustedNodeMemoryCountsInTheCurrentNode) {
    // Distinct name pointers, each scope nested in the previous: far more nodes than 4 MB can hold.
    const int depth = 4 * 1024 * 1024 / static_cast<int>(sizeof(ProfileNode)) + 1000;
    // One string supplies all the names: each offset into it is a different pointer and so a
    // different scope. It must stay alive while the nodes refer to it.
    const std::string names(depth, 'n');
    m_Tree.Enable();
    for (int i = 0; i < depth; ++i) Enter(names.c_str() + i, 1000);
    ProfileNode* last = m_Tree.GetCurrentNode();
    // Once no node can be made, entering counts as another call of the current node, as recursion
    // does, and the current node stays where it is.
    EXPECT_GT(last->GetCurCalls(), 1);
    // Refused scopes need their exits too. Exactly as many exits as enters must lead back to the
    // root.
    for (int i = 0; i < depth; ++i) Exit(1001);
    EXPECT_EQ(m_Tree.GetCurrentNode(), m_Tree.GetRoot());
    EXPECT_LT(CountNodes(), depth);
    // With N nodes' worth of memory, depth is N + 1000, so at least about N - 1000 nodes must have
    // been made before the limit struck.
    EXPECT_GT(CountNodes(), depth - 2000);
}

TEST(ProfilerClock, PerformanceClockAndControlLibrary) {
    InitPerformanceClock();
    const uint64_t a = GetPerformanceMs();
    const uint64_t b = GetPerformanceMs();
    // Two readings within the same millisecond are equal, so only going backwards is an error.
    EXPECT_LE(a, b);
    EXPECT_LT(b, 60u * 1000u);                // counted from the first use
    EXPECT_FALSE(SetCollectionActive(true));  // no control library beside the program
    EXPECT_FALSE(SetCollectionActive(false));
}

// Scope objects follow the deliverable's tree as it is enabled and disabled: they open and close nodes while it is
// enabled or away from the root, and do nothing once it is disabled at the root. Last in the program: it leaves nodes
// in that tree.
TEST(ProfilerScopes, ScopeObjectsFollowTheDeliverableTree) {
    ProfileTree& tree = GetProfileTree();
    // The shared tree outlives this test, so the real clock is put back at the end.
    tree.SetClock(&FakeClock);
    // Each name is kept in one variable so that all its scopes use the same pointer. Otherwise the
    // second inner scope could get a node of its own, and the pointer comparisons below could
    // fail.
    static const char* const kOuter = "scopetest.outer";
    static const char* const kInner = "scopetest.inner";
    g_Now = 1000;
    tree.Enable();
    {
        ProfileScope outer(kOuter, 0, "FileSystem");
        {
            ProfileScope inner(kInner, 0, "FileSystem");
            EXPECT_EQ(tree.GetCurrentNode()->GetName(), kInner);
        }
        EXPECT_EQ(tree.GetCurrentNode()->GetName(), kOuter);
        // If scopes stopped at once here, outer would never be closed in the tree. Disabling
        // therefore takes full effect only when the tree is back at the root.
        tree.Disable();  // away from the root a scope still opens, and the open ones close
        {
            ProfileScope inner(kInner, 0, "FileSystem");
            EXPECT_EQ(tree.GetCurrentNode()->GetName(), kInner);
        }
        g_Now = 1005;
    }
    EXPECT_TRUE(tree.AtRoot());
    {
        ProfileScope after(kOuter, 0, "FileSystem");  // disabled at the root: nothing
        EXPECT_TRUE(tree.AtRoot());
    }
    ProfileNode* outer = tree.GetRoot()->GetChild();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->GetName(), kOuter);
    EXPECT_EQ(outer->GetCurCalls(), 1);
    // outer closes after the clock moves to 1005, giving 1005 - 1000 = 5. The scope named after
    // reuses its name but adds no call.
    EXPECT_EQ(outer->GetCurTime(), 5u);
    ASSERT_NE(outer->GetChild(), nullptr);
    // One call while the tree was enabled and one after Disable, both in the same node.
    EXPECT_EQ(outer->GetChild()->GetCurCalls(), 2);
    tree.SetClock(nullptr);
}

}  // namespace
