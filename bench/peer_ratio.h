// The one way every benchmark program reports how the kit compares with its peers, measured in the same run.
//
// Naming: a kit benchmark is registered as BM_<Case>_Kit or BM_<Case>_Kit<Variant>, a peer doing the same work per
// iteration as BM_<Case>_Peer<Name>. <Case>, <Variant> and <Name> contain no underscore. Every kit run is paired with
// every peer run of the same case that has the same arguments and thread count (the "/<args>/threads:<n>" part of the
// run name), so one kit benchmark may have several peers and one peer may serve several kit variants.
//
// Ratio: kit real time per iteration / peer real time per iteration, both in seconds. Below 1 the kit is faster.
// For multi-threaded runs the library reports wall time over the iterations of all threads, so the ratio is the
// inverse ratio of aggregate throughputs. With repetitions, the median of the repetitions is used (with
// --benchmark_report_aggregates_only, the library's median aggregate), so one run disturbed by the machine's other
// work does not move the figure.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CPeerRatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred || run.iterations <= 0) {
                continue;
            }
            Parsed parsed;
            if (!Parse(run.run_name.function_name, parsed)) {
                m_Unnamed.push_back(run.benchmark_name());
                continue;
            }
            std::string key = parsed.caseName;
            if (!run.run_name.args.empty()) {
                key += "/" + run.run_name.args;
            }
            if (!run.run_name.threads.empty()) {
                key += "/" + run.run_name.threads;
            }
            Entry& entry = (parsed.isKit ? m_Cases[key].kits : m_Cases[key].peers)[parsed.role];
            (median ? entry.median : entry.samples).push_back(run.real_accumulated_time / double(run.iterations));
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Row {
            std::string key, kit, peer;
            double kitTime, peerTime;
        };
        std::vector<Row> rows;
        std::vector<std::string> unpaired;
        size_t keyWidth = 4, kitWidth = 3, peerWidth = 4;
        for (const auto& [key, c] : m_Cases) {
            if (c.kits.empty() || c.peers.empty()) {
                for (const auto& [role, e] : c.kits.empty() ? c.peers : c.kits) {
                    unpaired.push_back(key + " " + role);
                }
                continue;
            }
            for (const auto& [kit, k] : c.kits) {
                for (const auto& [peer, p] : c.peers) {
                    rows.push_back({key, kit, peer, k.Seconds(), p.Seconds()});
                    keyWidth = std::max(keyWidth, key.size());
                    kitWidth = std::max(kitWidth, kit.size());
                    peerWidth = std::max(peerWidth, peer.size());
                }
            }
        }

        std::ostream& out = GetOutputStream();
        char line[512];
        out << "\nkit / peer: kit real time / peer real time for the same work; below 1 = the kit is faster\n";
        std::snprintf(line, sizeof(line), "%-*s  %-*s  %-*s  %13s  %13s  %9s\n", int(keyWidth), "case", int(kitWidth),
                      "kit", int(peerWidth), "peer", "kit time", "peer time", "kit/peer");
        out << line;
        for (const Row& r : rows) {
            std::snprintf(line, sizeof(line), "%-*s  %-*s  %-*s  %13s  %13s  %9.3f\n", int(keyWidth), r.key.c_str(),
                          int(kitWidth), r.kit.c_str(), int(peerWidth), r.peer.c_str(), Human(r.kitTime).c_str(),
                          Human(r.peerTime).c_str(), r.peerTime > 0 ? r.kitTime / r.peerTime : 0.0);
            out << line;
        }
        for (const std::string& u : unpaired) {
            out << "unpaired: " << u << "\n";
        }
        for (const std::string& u : m_Unnamed) {
            out << "not named BM_<Case>_Kit<Variant> or BM_<Case>_Peer<Name>: " << u << "\n";
        }
        out.flush();
    }

private:
    struct Parsed {
        std::string caseName;
        std::string role;  // "Kit", "KitVariant", "PeerName"
        bool isKit = false;
    };

    struct Entry {
        std::vector<double> samples;  // seconds per iteration, one per repetition
        std::vector<double> median;   // the library's median aggregate, when only aggregates are reported

        double Seconds() const {
            std::vector<double> v = samples.empty() ? median : samples;
            if (v.empty()) return 0;
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        }
    };

    struct Case {
        std::map<std::string, Entry> kits, peers;
    };

    static bool Parse(const std::string& name, Parsed& parsed) {
        if (name.rfind("BM_", 0) != 0) {
            return false;
        }
        const size_t split = name.rfind('_');
        if (split <= 3 || split + 1 >= name.size()) {
            return false;
        }
        parsed.caseName = name.substr(3, split - 3);
        parsed.role = name.substr(split + 1);
        if (parsed.caseName.find('_') != std::string::npos) {
            return false;
        }
        if (parsed.role.rfind("Kit", 0) == 0) {
            parsed.isKit = true;
            return true;
        }
        return parsed.role.rfind("Peer", 0) == 0 && parsed.role.size() > 4;
    }

    static std::string Human(double seconds) {
        static const std::pair<double, const char*> units[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
        for (const auto& [scale, unit] : units) {
            if (seconds >= scale || scale == 1e-9) {
                char text[32];
                std::snprintf(text, sizeof(text), "%.4g %s", seconds / scale, unit);
                return text;
            }
        }
        return {};
    }

    std::map<std::string, Case> m_Cases;
    std::vector<std::string> m_Unnamed;
};

// main() for a benchmark program that reports peer ratios. Colour only on a terminal, as the default reporter does.
#define ORIBANE_BENCH_MAIN_WITH_RATIOS()                                                  \
    int main(int argc, char** argv) {                                                     \
        benchmark::Initialize(&argc, argv);                                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {                         \
            return 1;                                                                     \
        }                                                                                 \
        CPeerRatioReporter reporter(isatty(STDOUT_FILENO) ? CPeerRatioReporter::OO_Color  \
                                                          : CPeerRatioReporter::OO_None); \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                     \
        benchmark::Shutdown();                                                            \
        return 0;                                                                         \
    }
