// The test's profiler-control library: counts the calls of its two entry points.
#include "platform/export.h"

extern "C" {
PLAT_EXPORT int g_ProfilerResumes = 0;
PLAT_EXPORT int g_ProfilerPauses = 0;
PLAT_EXPORT void ProfilerResume() {
    ++g_ProfilerResumes;
}
PLAT_EXPORT void ProfilerPause() {
    ++g_ProfilerPauses;
}
}
