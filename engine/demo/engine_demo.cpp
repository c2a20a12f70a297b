// The Engine demo: loads libEngine.so the way a game does, calls its exported memory report, unloads it, and shows
// the log file that the library's writer made beside this program.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

static std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    std::string text(path, size_t(n));
    return text.substr(0, text.rfind('/') + 1);
}

int main() {
    void* engine = dlopen(ORIBANE_ENGINE_SO, RTLD_NOW | RTLD_LOCAL);
    if (!engine) {
        std::fprintf(stderr, "engine_demo: cannot load %s: %s\n", ORIBANE_ENGINE_SO, dlerror());
        return 1;
    }
    std::printf("engine_demo: loaded %s\n", ORIBANE_ENGINE_SO);
    auto memReport = reinterpret_cast<void (*)()>(dlsym(engine, "MemReport_Engine"));
    std::printf("engine_demo: MemReport_Engine %s\n", memReport ? "found and called" : "missing");
    if (memReport) memReport();
    dlclose(engine);
    std::printf("engine_demo: unloaded the Engine library\n");

    const std::string log = ProgramFolder() + "Log/engine.log";
    struct stat st;
    if (stat(log.c_str(), &st) != 0) {
        std::fprintf(stderr, "engine_demo: the Engine library made no log file at %s\n", log.c_str());
        return 1;
    }
    std::printf("engine_demo: the Engine library's log writer made %s (%lld bytes)\n", log.c_str(),
                static_cast<long long>(st.st_size));
    return 0;
}
