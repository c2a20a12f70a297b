// The crash guard's first install and log lines stamped on other threads at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crashreport.h"
#include "engine/logwriter.h"

TEST(GuardAndLog, TheFirstGuardWhileOtherThreadsStampLines) {
    StartLogWriter("guardlog.log");
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 200; ++i) WriteLogLine("guard and log");
        });
    std::thread guarded([&] {
        while (!go.load()) {
        }
        netcrash::CCrashGuard guard("GuardAndLog");
    });
    go.store(true);
    guarded.join();
    for (std::thread& t : writers) t.join();
    StopLogWriter();
}
