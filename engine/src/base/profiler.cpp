// The profiler's tree: scopes, nodes on a reserved memory stack, frames, budget groups; the performance clock, the
// budget colours and the optional profiler-control library.
#include "engine/profiler.h"

#include <dlfcn.h>

#include <new>
#include <string>

#include "engine/strtools.h"
#include "platform/clock.h"
#include "platform/module.h"

namespace {

// Times nested scopes: entering one finds or creates a child of the current node, leaving it adds
// the elapsed time and moves back to the parent. Counters gather in current-frame fields until
// MarkFrame folds them into the previous-frame, total and peak fields. Enable and Disable time the
// root itself. UpdateIdle follows scope and enable changes and keeps the enter and exit pointers
// null while there is nothing to enter or leave.
constexpr size_t kNodeMemoryReserve = 4 * 1024 * 1024;
constexpr size_t kNodeMemoryCommit = 64 * 1024;

// The position is the group's index, and GetSubNode takes index 0 as "use the parent's group".
const char* const kStandardBudgetGroups[] = {
    "Unaccounted",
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
    "Swap Buffers",
};

uint64_t MultimediaMs() {
    return plat::TimeMs64();
}

// Calls visit on node and every node below it.
template <typename Visit>
void ForEachNode(ProfileNode* node, const Visit& visit) {
    for (; node != nullptr; node = node->GetSibling()) {
        visit(*node);
        ForEachNode(node->GetChild(), visit);
    }
}

}  // namespace

ProfileTree* g_pProfileTree = nullptr;
ProfileTree* g_pProfileEnterTree = nullptr;
ProfileTree* g_pProfileExitTree = nullptr;

// ---- Nodes

ProfileNode::ProfileNode(const char* name, int budgetGroup, ProfileNode* parent, ProfileTree* tree)
    : m_pName(name), m_pParent(parent), m_BudgetGroup(budgetGroup), m_pTree(tree) {}

ProfileNode* ProfileNode::GetSubNode(const char* name, int detail, const char* groupName) {
    (void)detail;
    for (ProfileNode* child = m_pChild; child != nullptr; child = child->m_pSibling) {
        // Names are compared by address, not text, and the node keeps the pointer, so a name must
        // outlive the tree; equal texts at two addresses give two children.
        if (child->m_pName == name) return child;
    }
    void* memory = m_pTree->AllocNode();
    if (memory == nullptr) return this;  // out of node memory: the scope counts in this node
    int group = m_pTree->BudgetGroupNameToIndex(groupName);
    // A null or "Unaccounted" group name inherits the parent's group. An existing child keeps the
    // group it was created with.
    if (group == 0) group = m_BudgetGroup;
    ProfileNode* node = new (memory) ProfileNode(name, group, this, m_pTree);
    node->m_pSibling = m_pChild;
    m_pChild = node;
    return node;
}

uint64_t ProfileNode::GetTotalTimeLessChildren() const {
    uint64_t children = 0;
    for (const ProfileNode* child = m_pChild; child != nullptr; child = child->m_pSibling) {
        children += child->m_TotalTime;
    }
    // Children of 20 and 25 ms under a 50 ms node leave 5; a larger children's sum gives 0 instead
    // of wrapping around.
    return children < m_TotalTime ? m_TotalTime - children : 0;
}

void ProfileNode::EnterScope(uint64_t now) {
    ++m_CurFrameCalls;
    // Only the outermost entry sets the start: entries at 100 and 110 with exits at 130 and 150
    // count 2 calls and 50 ms.
    if (m_RecursionDepth++ == 0) m_StartTime = now;
}

bool ProfileNode::ExitScope(uint64_t now) {
    // MarkFrame zeroes the call count, so a scope left open across a frame mark adds no time on
    // exit unless it was entered again.
    if (--m_RecursionDepth == 0 && m_CurFrameCalls != 0) m_CurFrameTime += now - m_StartTime;
    return m_RecursionDepth == 0;
}

// ---- The tree

ProfileTree::ProfileTree()
    : m_pCurrent(&m_Root),
      m_Root("Root", 0, nullptr, this),
      m_Clock(&MultimediaMs),
      m_NodeMemory(kNodeMemoryReserve, kNodeMemoryCommit) {
    m_NodeMemory.Init();
    for (const char* name : kStandardBudgetGroups) m_BudgetGroups.emplace_back(name);
}

ProfileTree::~ProfileTree() {
    if (g_pProfileTree == this) g_pProfileTree = g_pProfileEnterTree = g_pProfileExitTree = nullptr;
    m_NodeMemory.Term();
}

void* ProfileTree::AllocNode() {
    // Alloc does not align, but equal blocks of this size from a page-aligned base stay aligned as
    // long as only nodes come from this stack.
    return m_NodeMemory.Alloc(sizeof(ProfileNode));
}

void ProfileTree::SetClock(Clock clock) {
    m_Clock = clock != nullptr ? clock : &MultimediaMs;
}

void ProfileTree::EnterScopeSlow(const char* name, int detail, const char* groupName) {
    // Direct recursion reuses the current node. Finding the node before Now() is read keeps that
    // cost out of the new scope's time.
    if (name != m_pCurrent->m_pName) m_pCurrent = m_pCurrent->GetSubNode(name, detail, groupName);
    m_pCurrent->EnterScope(Now());
    m_bAtRoot = false;
    UpdateIdle();
}

void ProfileTree::ExitScopeSlow() {
    // A scope counted in its parent for want of node memory leaves that parent open at the root: stay there.
    if (m_pCurrent->ExitScope(Now()) && m_pCurrent->m_pParent != nullptr) m_pCurrent = m_pCurrent->m_pParent;
    m_bAtRoot = m_pCurrent == &m_Root;
    UpdateIdle();
}

// Scopes still open after the last Disable keep both pointers set until the tree is back at its
// root, so their exits are still counted.
void ProfileTree::UpdateIdle() {
    m_bIdle = m_bAtRoot && m_EnableCount == 0;
    if (g_pProfileTree != this) return;
    g_pProfileEnterTree = m_bIdle ? nullptr : this;
    g_pProfileExitTree = m_bAtRoot ? nullptr : this;
}

void ProfileTree::Enable() {
    if (m_EnableCount++ == 0) m_Root.EnterScope(Now());
    UpdateIdle();
}

void ProfileTree::Disable() {
    if (m_EnableCount == 0) return;
    if (--m_EnableCount == 0 && m_Root.m_RecursionDepth > 0) m_Root.ExitScope(Now());
    UpdateIdle();
}

void ProfileTree::MarkFrame() {
    const bool timing = m_EnableCount > 0 && m_Root.m_RecursionDepth > 0;
    // Closing the root first puts its time up to now into this frame; it is reopened after the
    // walk, so the next frame starts with one call.
    if (timing) m_Root.ExitScope(Now());
    ForEachNode(&m_Root, [](ProfileNode& node) {
        node.m_PrevFrameCalls = node.m_CurFrameCalls;
        node.m_PrevFrameTime = node.m_CurFrameTime;
        node.m_TotalCalls += node.m_CurFrameCalls;
        node.m_TotalTime += node.m_CurFrameTime;
        if (node.m_CurFrameTime > node.m_PeakTime) node.m_PeakTime = node.m_CurFrameTime;
        node.m_CurFrameCalls = 0;
        node.m_CurFrameTime = 0;
    });
    ++m_FrameCount;
    if (timing) m_Root.EnterScope(Now());
}

void ProfileTree::Reset() {
    ForEachNode(&m_Root, [](ProfileNode& node) {
        node.m_CurFrameCalls = node.m_PrevFrameCalls = node.m_TotalCalls = 0;
        node.m_CurFrameTime = node.m_PrevFrameTime = node.m_TotalTime = node.m_PeakTime = 0;
    });
    m_FrameCount = 0;
}

void ProfileTree::Pause() {
    const uint64_t now = Now();
    ForEachNode(&m_Root, [now](ProfileNode& node) {
        // Start times stay unchanged here, so Resume must come before any open scope exits, or
        // this span counts twice. Entered at 100, paused at 130, resumed at 500 and left at 510
        // gives 30 + 10 = 40.
        if (node.m_RecursionDepth > 0) node.m_CurFrameTime += now - node.m_StartTime;
    });
}

void ProfileTree::Resume() {
    const uint64_t now = Now();
    ForEachNode(&m_Root, [now](ProfileNode& node) {
        if (node.m_RecursionDepth > 0) node.m_StartTime = now;
    });
}

void ProfileTree::ResetPeaks() {
    ForEachNode(&m_Root, [](ProfileNode& node) { node.m_PeakTime = 0; });
}

int ProfileTree::BudgetGroupNameToIndex(const char* name) {
    if (name == nullptr) return 0;
    const int index = FindBudgetGroup(name);
    return index >= 0 ? index : AddBudgetGroup(name);
}

int ProfileTree::FindBudgetGroup(const char* name) const {
    for (size_t i = 0; name != nullptr && i < m_BudgetGroups.size(); ++i) {
        if (StrICmp(m_BudgetGroups[i].c_str(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

int ProfileTree::AddBudgetGroup(const char* name) {
    m_BudgetGroups.emplace_back(name != nullptr ? name : "");
    const int index = GetNumBudgetGroups() - 1;
    // Runs after the append: the first group added to the 23 standard ones reports index 23 and
    // count 24.
    if (m_pBudgetGroupAdded != nullptr) m_pBudgetGroupAdded(index, GetNumBudgetGroups());
    return index;
}

const char* ProfileTree::GetBudgetGroupName(int index) const {
    if (index < 0 || index >= GetNumBudgetGroups()) return nullptr;
    return m_BudgetGroups[index].c_str();
}

ProfileTree& GetProfileTree() {
    static ProfileTree tree;
    if (g_pProfileTree != &tree) {
        // Must precede UpdateIdle, which leaves the enter and exit pointers alone for any other
        // tree.
        g_pProfileTree = &tree;
        tree.UpdateIdle();
    }
    return tree;
}

// ---- Colours, the performance clock and the control library

void GetBudgetGroupColor(int index, int& red, int& green, int& blue, int& alpha) {
    static const int kLevels[4] = {160, 255, 191, 223};
    const int i = index & 63;  // also keeps a negative index inside the table
    // Bits 5 and 0 of the index choose red, 4 and 1 green, 3 and 2 blue. Index 37 gives 223, 160,
    // 255; index 64 repeats index 0.
    red = kLevels[2 * ((i >> 5) & 1) + (i & 1)];
    green = kLevels[2 * ((i >> 4) & 1) + ((i >> 1) & 1)];
    blue = kLevels[(i >> 2) & 3];
    alpha = 255;
}

namespace {

struct PerformanceClock {
    uint64_t ticksPerMs;
    uint64_t start;
};

const PerformanceClock& ThePerformanceClock() {
    // The first caller fixes the zero point, so calling InitPerformanceClock early makes later
    // readings count from there.
    static const PerformanceClock clock = {plat::PerfFrequency() / 1000, plat::PerfCounter()};
    return clock;
}

}  // namespace

void InitPerformanceClock() {
    ThePerformanceClock();
}

uint64_t GetPerformanceMs() {
    const PerformanceClock& clock = ThePerformanceClock();
    return (plat::PerfCounter() - clock.start) / clock.ticksPerMs;
}

bool SetCollectionActive(bool resume) {
    using Entry = void (*)();
    struct Control {
        Entry resume = nullptr;
        Entry pause = nullptr;
    };
    // The lookup runs once and its outcome is kept, failure included. The library is not closed,
    // so the entry points stay valid.
    static const Control control = [] {
        Control c;
        const std::string path = plat::ExecutableDirectory() + "libprofctl.so";
        if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            c.resume = reinterpret_cast<Entry>(dlsym(library, "ProfilerResume"));
            c.pause = reinterpret_cast<Entry>(dlsym(library, "ProfilerPause"));
        }
        return c;
    }();
    const Entry entry = resume ? control.resume : control.pause;
    if (entry == nullptr) return false;
    entry();
    return true;
}
