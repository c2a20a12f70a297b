// The log writer's sustained throughput (lines queued by the caller and written to disk by the writer thread) and the
// cost of a spew that its group filters out, against spdlog's asynchronous logger writing the same lines and, as a
// floor, fputs to a FILE* held open. Every run covers the same lines, so the ratios to the peers compare rates.
#include "engine/logwriter.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "engine/spew.h"
#include "peer_ratio.h"
#include "platform/module.h"

namespace {

constexpr int kBatch = 100000;  // lines per measured run, drained to disk before the run ends
constexpr const char* kLine = "player 12345 entered scene 7 at (100.5, 200.25) with 3 items";

std::string LogFolder() {
    return plat::ExecutableDirectory() + "Log/";
}

// Queues the batch and stops the writer, which writes every line and joins: the time covers the whole trip to disk.
void BM_LogLines_KitWriter(benchmark::State& state) {
    for (auto _ : state) {
        StartLogWriter("bench_logwriter.log");
        for (int i = 0; i < kBatch; ++i) WriteLogLine(kLine);
        StopLogWriter();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogLines_KitWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same lines through the default output, as the system logs them: "[Log] " composed, then queued.
void BM_LogLines_KitSpewLog(benchmark::State& state) {
    SetSpewFunction(nullptr);
    for (auto _ : state) {
        StartLogWriter("bench_spewlog.log");
        for (int i = 0; i < kBatch; ++i) SpewLog("%s", kLine);
        StopLogWriter();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogLines_KitSpewLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// spdlog's asynchronous logger with one worker thread and a file sink, the stamp in the same asctime layout.
// Destroying the pool writes every queued line and joins its thread.
void BM_LogLines_PeerSpdlogAsync(benchmark::State& state) {
    const std::string path = LogFolder() + "bench_spdlog.log";
    for (auto _ : state) {
        std::remove(path.c_str());
        auto pool = std::make_shared<spdlog::details::thread_pool>(131072, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
        logger->set_pattern("[%c][Log] %v");
        for (int i = 0; i < kBatch; ++i) logger->info(kLine);
        logger.reset();
        sink.reset();
        pool.reset();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogLines_PeerSpdlogAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the caller formats the stamp and writes straight into a FILE* held open.
void BM_LogLines_PeerFputsFloor(benchmark::State& state) {
    const std::string path = LogFolder() + "bench_fputs.log";
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "w");
        char line[1024];
        for (int i = 0; i < kBatch; ++i) {
            time_t now = std::time(nullptr);
            struct tm local = {};
            localtime_r(&now, &local);
            char stamp[32];
            std::strftime(stamp, sizeof(stamp), "%a %b %e %H:%M:%S %Y", &local);
            std::snprintf(line, sizeof(line), "[%s][Log] %s\n", stamp, kLine);
            std::fputs(line, file);
        }
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogLines_PeerFputsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The producers' side with 1, 4 and 8 threads calling at once: the cost of one WriteLogLine (stamp, copy, queue lock),
// the writer draining meanwhile. A fixed number of lines per thread bounds the queue's memory; the drain at the end is
// not timed.
constexpr int kProducerLines = 20000;

void BM_ProducerLine_Kit(benchmark::State& state) {
    if (state.thread_index() == 0) StartLogWriter("bench_producers.log");
    for (auto _ : state) WriteLogLine(kLine);
    if (state.thread_index() == 0) StopLogWriter();  // after the timed loop
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProducerLine_Kit)->Threads(1)->Threads(4)->Threads(8)->Iterations(kProducerLines)->UseRealTime();

// The same calls on one spdlog asynchronous logger shared by the threads (its queue holds every line, so no caller
// blocks on a full queue).
std::shared_ptr<spdlog::details::thread_pool> g_pProducerPool;  // the logger holds only a weak reference to it
std::shared_ptr<spdlog::async_logger> g_pProducerLogger;

void BM_ProducerLine_PeerSpdlogAsync(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_pProducerPool = std::make_shared<spdlog::details::thread_pool>(8 * kProducerLines, 1);
        auto sink =
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(LogFolder() + "bench_spdlog_producers.log", true);
        g_pProducerLogger = std::make_shared<spdlog::async_logger>("producers", sink, g_pProducerPool,
                                                                   spdlog::async_overflow_policy::block);
        g_pProducerLogger->set_pattern("[%c]%v");
    }
    for (auto _ : state) g_pProducerLogger->info(kLine);
    if (state.thread_index() == 0) {
        g_pProducerLogger.reset();  // after the timed loop; the pool writes what is queued and joins
        g_pProducerPool.reset();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProducerLine_PeerSpdlogAsync)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Iterations(kProducerLines)
    ->UseRealTime();

// A spew whose group is below the requested level: nothing is formatted or queued. Kit: every group's level is below
// the one asked (one comparison); KitLookup: another group's is above it, so the group's own level decides (its entry
// in the level index, found by a hash of the name's words).
void SpewFilteredOut(benchmark::State& state, const char* group) {
    int i = 0;
    for (auto _ : state) {
        SpewGroupLog(group, 2, "%s %d", kLine, i++);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void FilteredSpew(benchmark::State& state, int otherLevel) {
    SetSpewGroupLevel("bench.quiet", 1);
    SetSpewGroupLevel("bench.a", 1);
    SetSpewGroupLevel("bench.z", otherLevel);
    SetSpewGroupLevel("developer", 0);
    SpewFilteredOut(state, "bench.quiet");
}
void BM_FilteredSpew_Kit(benchmark::State& state) {
    FilteredSpew(state, 1);
}
BENCHMARK(BM_FilteredSpew_Kit);
void BM_FilteredSpew_KitLookup(benchmark::State& state) {
    FilteredSpew(state, 3);
}
BENCHMARK(BM_FilteredSpew_KitLookup);
// The same among 400 numbered groups ("bench.g0" to "bench.g399"), names that differ in a byte or two.
void BM_FilteredSpew_KitManyGroups(benchmark::State& state) {
    for (int g = 0; g < 400; ++g) SetSpewGroupLevel(("bench.g" + std::to_string(g)).c_str(), 1);
    SetSpewGroupLevel("bench.z", 3);
    SpewFilteredOut(state, "bench.g123");
}
BENCHMARK(BM_FilteredSpew_KitManyGroups);

// spdlog's own filtered-out call: a debug line on a logger at level info.
void BM_FilteredSpew_PeerSpdlog(benchmark::State& state) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(LogFolder() + "bench_spdlog_filtered.log", true);
    auto logger = std::make_shared<spdlog::async_logger>("filtered", sink, pool, spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::info);
    int i = 0;
    for (auto _ : state) {
        logger->debug("{} {}", kLine, i++);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredSpew_PeerSpdlog);

// The same work in spdlog's terms: a logger per group, found by the group's name on every call (the registry's
// look-up under its lock), then its level check.
void BM_FilteredSpew_PeerSpdlogByName(benchmark::State& state) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(LogFolder() + "bench_spdlog_named.log", true);
    for (const char* name : {"bench.quiet", "bench.a", "bench.z", "developer"}) {
        auto logger = std::make_shared<spdlog::async_logger>(name, sink, pool, spdlog::async_overflow_policy::block);
        logger->set_level(spdlog::level::info);
        spdlog::register_logger(logger);
    }
    int i = 0;
    for (auto _ : state) {
        spdlog::get("bench.quiet")->debug("{} {}", kLine, i++);
        benchmark::ClobberMemory();
    }
    spdlog::drop_all();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredSpew_PeerSpdlogByName);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
