// The profiler's report: a summary, the call graph and tables of the scopes sorted six ways, as text lines.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/profiler.h"
#include "engine/spew.h"

namespace {

// Formats one line for the sink; lines are short (a name and a few numbers), long names are kept whole.
void Line(const std::function<void(const char*)>& sink, const char* format, ...) SPEW_PRINTF(2, 3);
void Line(const std::function<void(const char*)>& sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so the second pass for long lines needs its own copy,
    // taken beforehand.
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // The terminator needs a byte too: 511 characters fit in the small buffer, 512 go to the heap
    // string. A negative result, a formatting error, writes no line.
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
        sink(small);
    } else if (needed >= 0) {
        std::string big(static_cast<size_t>(needed) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, copy);
        sink(big.c_str());
    }
    va_end(copy);
}

// One scope name's sums over the report's nodes.
struct ScopeTotals {
    const char* name;
    int calls = 0;
    double time = 0;              // including children
    double timeLessChildren = 0;  // without children
    double peak = 0;              // the highest peak
};

// Searches depth first, each node before its children and those before its next sibling, and
// returns the first match. Names are compared by text here, not by address as in GetSubNode.
ProfileNode* FindByName(ProfileNode* node, const char* name) {
    for (; node != nullptr; node = node->GetSibling()) {
        if (std::strcmp(node->GetName(), name) == 0) return node;
        if (ProfileNode* found = FindByName(node->GetChild(), name)) return found;
    }
    return nullptr;
}

// Adds node and the nodes below it (not its siblings) to the totals, the tree's own root left out.
void Sum(ProfileNode* node, const ProfileNode* treeRoot, int budgetGroup, std::vector<ScopeTotals>& totals) {
    // A budget group of -1 accepts all groups. A node that is filtered out still has its children
    // visited, since they may belong to the wanted group.
    if (node != treeRoot && (budgetGroup == -1 || node->GetBudgetGroupIndex() == budgetGroup)) {
        auto it = std::find_if(totals.begin(), totals.end(),
                               [&](const ScopeTotals& t) { return std::strcmp(t.name, node->GetName()) == 0; });
        if (it == totals.end()) {
            totals.push_back({node->GetName()});
            // push_back may have moved the elements, so the iterator is taken anew.
            it = totals.end() - 1;
        }
        it->calls += node->GetTotalCalls();
        // A scope nested below itself through another one counts its inner time twice here, but
        // not in the time without children: A 50 over B 30 over A 10 sums to 60 for A with
        // children and 20 + 10 = 30 without.
        it->time += static_cast<double>(node->GetTotalTime());
        it->timeLessChildren += static_cast<double>(node->GetTotalTimeLessChildren());
        it->peak = std::max(it->peak, static_cast<double>(node->GetPeakTime()));
    }
    for (ProfileNode* child = node->GetChild(); child != nullptr; child = child->GetSibling()) {
        Sum(child, treeRoot, budgetGroup, totals);
    }
}

// Prints a node before its children, two spaces deeper per level. The frame count is a divisor and
// must not be 0, which WriteReport ensures by returning early.
void CallGraph(const std::function<void(const char*)>& sink, ProfileNode* node, int level, double frames) {
    const std::string name = std::string(2 * static_cast<size_t>(level), ' ') + node->GetName();
    const double time = static_cast<double>(node->GetTotalTime());
    const double own = static_cast<double>(node->GetTotalTimeLessChildren());
    Line(sink, "%s: Sum[%dc, func+child %.3f, func %.3f] Avg[ func+child %.3f, func %.3f], Peak[%.3f]\n", name.c_str(),
         node->GetTotalCalls(), time, own, time / frames, own / frames, static_cast<double>(node->GetPeakTime()));
    for (ProfileNode* child = node->GetChild(); child != nullptr; child = child->GetSibling()) {
        CallGraph(sink, child, level + 1, frames);
    }
}

}  // namespace

void ProfileTree::OutputReport(int flags, const char* rootName, int budgetGroup) {
    WriteReport([](const char* line) { DebugText(line); }, flags, rootName, budgetGroup);
}

void ProfileTree::WriteReport(const std::function<void(const char*)>& sink, int flags, const char* rootName,
                              int budgetGroup) {
    sink("******** BEGIN VPROF REPORT ********\n");
    sink("(times in milliseconds; each section lists every scope once)\n");
    const double rootTotal = static_cast<double>(m_Root.GetTotalTime());
    // Both values are divisors further down. They grow only in MarkFrame, so scopes timed since
    // the last frame mark do not count as samples yet.
    if (m_FrameCount == 0 || rootTotal == 0) {
        sink("No samples\n");
        sink("******** END VPROF REPORT ********\n");
        return;
    }
    const double frames = m_FrameCount;

    if (flags & kReportSummary) {
        double children = 0;
        for (ProfileNode* child = m_Root.GetChild(); child != nullptr; child = child->GetSibling()) {
            children += static_cast<double>(child->GetTotalTime());
        }
        // 2000 ms over 120 frames average 16.67 ms, which is 60 fps.
        const double average = rootTotal / frames;
        sink("-- Summary --\n");
        Line(sink, "%d frames sampled for %.2f seconds\n", m_FrameCount, rootTotal / 1000.0);
        Line(sink, "Average %.2f fps, %.2f ms per frame\n", 1000.0 / average, average);
        Line(sink, "Peak %.2f ms frame\n", static_cast<double>(m_Root.GetPeakTime()));
        // The share of the root's time spent in its direct children: 1500 of 2000 ms gives 75. The
        // cap covers children whose times add up to more than the root's.
        Line(sink, "%.0f pct of time accounted for\n",
             std::min(100.0, 100.0 * (1.0 - (rootTotal - children) / rootTotal)));
        sink("\n");
    }

    // An unknown name gives no root: the call graph is skipped and the requested tables have
    // headings but no rows. The summary covers the whole tree in any case.
    ProfileNode* root = rootName != nullptr ? FindByName(&m_Root, rootName) : &m_Root;
    std::vector<ScopeTotals> totals;
    if (root != nullptr) Sum(root, &m_Root, budgetGroup, totals);

    if ((flags & kReportHierarchy) && root != nullptr) {
        sink("-- Hierarchical Call Graph --\n");
        CallGraph(sink, root, 0, frames);
        sink("\n");
    }

    struct Table {
        int flag;
        const char* title;
        // A plain function pointer takes only lambdas without captures, so the frame count is
        // passed as an argument.
        double (*key)(const ScopeTotals&, double frames);
    };
    // The sections appear in this order, whatever the flag values. For the last key, 600 ms over
    // 100 frames averages 6, so a peak of 30 gives 5; a scope without time gives 0 rather than a
    // division by zero.
    static const Table kTables[] = {
        {kReportByTime, "-- Profile scopes sorted by time (including children) --",
         [](const ScopeTotals& t, double) { return t.time; }},
        {kReportByTimeLessChildren, "-- Profile scopes sorted by time (without children) --",
         [](const ScopeTotals& t, double) { return t.timeLessChildren; }},
        {kReportByAverage, "-- Profile scopes sorted by average time (including children) --",
         [](const ScopeTotals& t, double f) { return t.time / f; }},
        {kReportByAverageLessChildren, "-- Profile scopes sorted by average time (without children) --",
         [](const ScopeTotals& t, double f) { return t.timeLessChildren / f; }},
        {kReportByPeak, "-- Profile scopes sorted by peak --", [](const ScopeTotals& t, double) { return t.peak; }},
        {kReportByPeakOverAverage, "-- Profile scopes sorted by peak over average (including children) --",
         [](const ScopeTotals& t, double f) { return t.time > 0 ? t.peak / (t.time / f) : 0.0; }},
    };
    static const char kHeader[] =
        "  Scope                                                      Calls  Time+Child    Pct        Time    Pct   "
        "Avg+Child         Avg        Peak\n";
    for (const Table& table : kTables) {
        if (!(flags & table.flag)) continue;
        // Sorting a fresh copy with a stable sort leaves ties in the order the tree walk met them,
        // not in the previous table's order.
        std::vector<ScopeTotals> sorted = totals;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const ScopeTotals& a, const ScopeTotals& b) {
            return table.key(a, frames) > table.key(b, frames);
        });
        Line(sink, "%s\n", table.title);
        sink(kHeader);
        // sizeof counts the terminator; taking off that, the newline and the two leading spaces
        // makes the dashes as long as the heading's text.
        const std::string rule = "  " + std::string(sizeof kHeader - 4, '-') + "\n";
        sink(rule.c_str());
        for (const ScopeTotals& t : sorted) {
            // Percentages refer to the whole tree's root even when rootName narrows the rows: 500
            // of 2000 ms shows 25. Times with children overlap between rows, so that column can
            // add up to more than 100.
            Line(sink, "  %52s%12d%12.3f%6.2f%%%12.3f%6.2f%%%12.3f%12.3f%12.3f\n", t.name, t.calls, t.time,
                 100.0 * t.time / rootTotal, t.timeLessChildren, 100.0 * t.timeLessChildren / rootTotal,
                 t.time / frames, t.timeLessChildren / frames, t.peak);
        }
        sink("\n");
    }
    sink("******** END VPROF REPORT ********\n");
}
