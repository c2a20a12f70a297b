// The renderer's demo: draws the sample scene headless through libMirrolan.so and writes the frame as a PNG file,
// whose path it prints.
//
//   render_demo [--out FILE.png] [--size WIDTHxHEIGHT] [--library PATH]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "sample_scene.h"

namespace {

// Returns 2, the exit status for a bad command line, so main can return the call directly. A
// failure while drawing exits with 1 instead.
int Usage() {
    std::fprintf(stderr, "usage: render_demo [--out FILE.png] [--size WIDTHxHEIGHT] [--library PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "mirrolan_scene.png";
    std::string library = MIRROLAN_PATH;
    int width = 640;
    int height = 480;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a last argument standing alone is an error whatever it
        // says.
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--out") {
            out = value;
        } else if (arg == "--library") {
            library = value;
        } else if (arg == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16 ||
                width > 4096 || height > 4096) {
                std::fprintf(stderr, "render_demo: the size must be WIDTHxHEIGHT, each 16 to 4096\n");
                return 2;
            }
        } else {
            return Usage();
        }
    }

    std::error_code ec;
    // The process id in the name keeps two demos running at once from sharing, and deleting, one
    // folder.
    const std::filesystem::path art = std::filesystem::temp_directory_path() / ("mirrolan-demo-" +
                                                                              std::to_string(getpid()));
    try {
        WriteSampleArt(art.string());
        SampleScene scene(library, art.string());
        scene.Start(width, height);
        scene.DrawScene(nullptr);
        std::string error;
        // Saving has to come before Stop, which destroys the window that holds the frame.
        if (!scene.Save(out, &error)) throw std::runtime_error("cannot write " + out + ": " + error);
        scene.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_demo: %s\n", e.what());
        // Unwinding has already destroyed the scene, and its destructor unmounted the folder, so
        // the files can go. A failed removal lands in ec and is ignored, leaving the first error
        // as the one reported.
        std::filesystem::remove_all(art, ec);
        return 1;
    }
    std::filesystem::remove_all(art, ec);
    std::printf("render_demo: the sample scene (%dx%d) is in %s\n", width, height,
                std::filesystem::absolute(out).string().c_str());
    return 0;
}
