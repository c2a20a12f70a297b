// The Engine demo: loads libEngine.so the way a game does and reports what it did.
#include <dlfcn.h>

#include <cstdio>

int main() {
    void* engine = dlopen(ORIBANE_ENGINE_SO, RTLD_NOW | RTLD_LOCAL);
    if (!engine) {
        std::fprintf(stderr, "engine_demo: cannot load %s: %s\n", ORIBANE_ENGINE_SO, dlerror());
        return 1;
    }
    std::printf("engine_demo: loaded %s\n", ORIBANE_ENGINE_SO);
    auto memReport = reinterpret_cast<void (*)()>(dlsym(engine, "MemReport_Engine"));
    std::printf("engine_demo: MemReport_Engine %s\n", memReport ? "found" : "missing");
    if (memReport) memReport();
    dlclose(engine);
    std::printf("engine_demo: unloaded the Engine library\n");
    return 0;
}
