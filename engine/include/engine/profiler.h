// The hierarchical scope profiler of the base support (each deliverable has its own tree). Code opens a named scope
// when it enters an operation (a ProfileScope object) and closes it when it leaves; while profiling is enabled the
// tree keeps one node per scope name under each parent scope, with call counts and millisecond times per frame, in
// total and at peak, and each node belongs to a budget group.
//
// The profiler starts disabled and nothing in the kit enables it: a scope then returns at once, at the cost of one
// load and one branch (Enable and Disable exist for tests and tools). Nodes are told apart by the address of their
// name, not its text, so names are string literals or other texts that live as long as the tree.
//
// Thread safety: none. The tree is meant for one thread, the caller's frame loop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "engine/reservedstack.h"

class ProfileTree;

class ProfileNode {
public:
    ProfileNode(const char* name, int budgetGroup, ProfileNode* parent, ProfileTree* tree);
    ProfileNode(const ProfileNode&) = delete;
    ProfileNode& operator=(const ProfileNode&) = delete;

    // The child with this name pointer, or a new child put at the front of the child list. A new node takes the
    // budget group of groupName (added when new); "Unaccounted" (index 0) under a parent takes the parent's group.
    // When the node memory is exhausted no node is made and this node is returned, so the scope counts here.
    // detail is accepted for the callers' sake and not used.
    ProfileNode* GetSubNode(const char* name, int detail, const char* groupName);

    const char* GetName() const { return m_pName; }
    int GetCurCalls() const { return m_CurFrameCalls; }
    uint64_t GetCurTime() const { return m_CurFrameTime; }
    int GetPrevCalls() const { return m_PrevFrameCalls; }
    uint64_t GetPrevTime() const { return m_PrevFrameTime; }
    int GetTotalCalls() const { return m_TotalCalls; }
    uint64_t GetTotalTime() const { return m_TotalTime; }
    uint64_t GetPeakTime() const { return m_PeakTime; }
    // Total time less the children's total times (0 when the children account for more).
    uint64_t GetTotalTimeLessChildren() const;
    int GetDepth() const { return m_RecursionDepth; }
    ProfileNode* GetParent() const { return m_pParent; }
    ProfileNode* GetChild() const { return m_pChild; }      // the newest child
    ProfileNode* GetSibling() const { return m_pSibling; }  // the next older sibling
    int GetBudgetGroupIndex() const { return m_BudgetGroup; }
    int GetClientData() const { return m_ClientData; }
    void SetClientData(int value) { m_ClientData = value; }

private:
    friend class ProfileTree;

    void EnterScope(uint64_t now);
    // True when the outermost open call closed.
    bool ExitScope(uint64_t now);

    const char* m_pName;
    uint64_t m_StartTime = 0;  // ms when the outermost open call began
    int m_RecursionDepth = 0;  // open calls
    int m_CurFrameCalls = 0;
    uint64_t m_CurFrameTime = 0;
    int m_PrevFrameCalls = 0;
    uint64_t m_PrevFrameTime = 0;
    int m_TotalCalls = 0;
    uint64_t m_TotalTime = 0;
    uint64_t m_PeakTime = 0;
    ProfileNode* m_pParent;
    ProfileNode* m_pChild = nullptr;
    ProfileNode* m_pSibling = nullptr;
    int m_BudgetGroup;
    int m_ClientData = -1;
    ProfileTree* m_pTree;  // for the budget groups and the node memory
};

class ProfileTree {
public:
    // Report sections (OutputReport's flags).
    enum ReportFlags {
        kReportSummary = 1 << 0,
        kReportHierarchy = 1 << 1,
        kReportByTime = 1 << 2,
        kReportByTimeLessChildren = 1 << 3,
        kReportByAverage = 1 << 4,
        kReportByAverageLessChildren = 1 << 5,
        kReportByPeak = 1 << 6,
        kReportByPeakOverAverage = 1 << 7,
        kReportAll = 0xFF,
    };
    using Clock = uint64_t (*)();                                 // milliseconds
    using BudgetGroupAddedFunc = void (*)(int index, int count);  // the new group's index, the new count

    // The root ("Root", group "Unaccounted"), the 23 standard budget groups, and node memory of 4 MB reserved and
    // committed 64 KB at a time. Disabled.
    ProfileTree();
    ~ProfileTree();
    ProfileTree(const ProfileTree&) = delete;
    ProfileTree& operator=(const ProfileTree&) = delete;

    // Opens a scope: below the current node, the child of that name becomes current and counts a call; its clock
    // starts when it was not open already. Does nothing while disabled and at the root.
    void EnterScope(const char* name, int detail, const char* groupName) {
        if (m_bIdle) return;
        EnterScopeSlow(name, detail, groupName);
    }
    // Closes the current scope: when its outermost call closes, the time since it opened is added to this frame and
    // its parent becomes current. Does nothing at the root (the root is the frame, opened while enabled).
    void ExitScope() {
        if (m_bAtRoot) return;
        ExitScopeSlow();
    }

    // The enable count: Enable raises it (from 0 the root opens and times the frame), Disable lowers it (to 0 the root
    // closes). Scopes already open still close normally.
    void Enable();
    void Disable();
    bool IsEnabled() const { return m_EnableCount > 0; }
    bool AtRoot() const { return m_bAtRoot; }

    // Ends a frame for every node: the frame's calls and time become the previous frame's and are added to the
    // totals, the peak is raised to the frame's time, and the frame's counters restart; the frame count grows by one.
    // While enabled the root's time for the frame is closed first and its clock restarted after.
    void MarkFrame();
    // Zeroes every node's counters and times (open calls stay open) and the frame count.
    void Reset();
    // Pause adds the time since start to this frame for every node with open calls; Resume restarts their clocks.
    void Pause();
    void Resume();
    void ResetPeaks();

    ProfileNode* GetRoot() { return &m_Root; }
    ProfileNode* GetCurrentNode() { return m_pCurrent; }
    int NumFramesSampled() const { return m_FrameCount; }

    // The index of a budget group: the first whose name equals name (ASCII case ignored), else a new group (the name
    // copied, the callback told). nullptr counts as "Unaccounted".
    int BudgetGroupNameToIndex(const char* name);
    int FindBudgetGroup(const char* name) const;  // -1 when absent
    int AddBudgetGroup(const char* name);
    const char* GetBudgetGroupName(int index) const;  // nullptr for an index out of range
    int GetNumBudgetGroups() const { return static_cast<int>(m_BudgetGroups.size()); }
    void SetBudgetGroupAddedFunc(BudgetGroupAddedFunc func) { m_pBudgetGroupAdded = func; }

    // The report through the plain-message output, one line at a time. flags: ReportFlags; rootName: the first node
    // (depth first) whose name text equals it is the report's root (none: the tree's root; not found: no rows);
    // budgetGroup: only scopes of that group in the tables (-1: all). Times are milliseconds; averages are per
    // sampled frame.
    void OutputReport(int flags, const char* rootName = nullptr, int budgetGroup = -1);
    // The same lines handed to sink.
    void WriteReport(const std::function<void(const char* line)>& sink, int flags, const char* rootName = nullptr,
                     int budgetGroup = -1);

    // Replaces the millisecond clock (nullptr: the multimedia timer); for tests.
    void SetClock(Clock clock);

private:
    friend class ProfileNode;
    friend ProfileTree& GetProfileTree();

    void EnterScopeSlow(const char* name, int detail, const char* groupName);
    void ExitScopeSlow();
    // Sets m_bIdle from the state, and the scopes' pointers when this is the deliverable's tree.
    void UpdateIdle();
    uint64_t Now() const { return m_Clock(); }
    void* AllocNode();

    int m_EnableCount = 0;
    bool m_bAtRoot = true;
    bool m_bIdle = true;  // disabled and at the root: one flag for the scopes' fast path
    ProfileNode* m_pCurrent;
    ProfileNode m_Root;
    int m_FrameCount = 0;
    std::deque<std::string> m_BudgetGroups;  // a deque: the texts never move
    BudgetGroupAddedFunc m_pBudgetGroupAdded = nullptr;
    Clock m_Clock;
    ReservedMemoryStack m_NodeMemory;
};

// The deliverable's tree, created on first use and destroyed at unload.
ProfileTree& GetProfileTree();

// The deliverable's tree once GetProfileTree has made it, else nullptr (no tree: nothing is profiled).
extern ProfileTree* g_pProfileTree;

// What ProfileScope reads, so that a scope of the disabled profiler costs one load and one branch to open and as
// much to close: the deliverable's tree while its EnterScope would do something (enabled, or away from the root),
// else nullptr; and the tree while its ExitScope would do something (away from the root), else nullptr. The tree
// keeps both up to date.
extern ProfileTree* g_pProfileEnterTree;
extern ProfileTree* g_pProfileExitTree;

// Opens a scope of the deliverable's tree for its lifetime. name must outlive the tree (a literal). assertAccounted
// is accepted for the callers' sake and not used.
class ProfileScope {
public:
    ProfileScope(const char* name, int detail, const char* groupName, bool assertAccounted = false) {
        (void)assertAccounted;
        if (ProfileTree* tree = g_pProfileEnterTree) tree->EnterScope(name, detail, groupName);
    }
    ~ProfileScope() {
        if (ProfileTree* tree = g_pProfileExitTree) tree->ExitScope();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;
};

// The colour of a budget group in the budget views: index modulo 64 (the low six bits) picks red, green and blue from
// {160, 255, 191, 223}; alpha is 255.
void GetBudgetGroupColor(int index, int& red, int& green, int& blue, int& alpha);

// The fine clock in milliseconds since InitPerformanceClock (called on first use).
void InitPerformanceClock();
uint64_t GetPerformanceMs();

// Resumes (true) or pauses (false) collection in the optional profiler-control library "libprofctl.so" beside the
// program (entry points "ProfilerResume" and "ProfilerPause"), loaded on the first call; the library is tried only
// once. True when the entry was called, false when the library or the entry is missing.
bool SetCollectionActive(bool resume);
