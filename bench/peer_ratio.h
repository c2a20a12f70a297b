// A console reporter that also prints, for every benchmark whose name contains "Kit", the ratio of its time to the
// benchmark of the same name with "Peer" in place of "Kit" (measured in the same run). Below 1 the kit is faster.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CPeerRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-48s %10s\n", "kit / peer (real time)", "ratio");
        for (const auto& [name, time] : m_Times) {
            const size_t at = name.find("Kit");
            if (at == std::string::npos) {
                continue;
            }
            std::string peer = name;
            peer.replace(at, 3, "Peer");
            const auto it = m_Times.find(peer);
            if (it != m_Times.end() && it->second > 0) {
                std::printf("%-48s %10.2f\n", name.c_str(), time / it->second);
            }
        }
    }

private:
    std::map<std::string, double> m_Times;
};

// main() for a benchmark program that reports peer ratios.
#define ORIBANE_BENCH_MAIN_WITH_RATIOS()                          \
    int main(int argc, char** argv)                               \
    {                                                             \
        benchmark::Initialize(&argc, argv);                       \
        CPeerRatioReporter reporter;                              \
        benchmark::RunSpecifiedBenchmarks(&reporter);             \
        benchmark::Shutdown();                                    \
        return 0;                                                 \
    }
