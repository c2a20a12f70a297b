// Texture load on a device restore against its peer, measured in the same run: the texture manager reloads a corpus
// of VTF files from disk (every file texture is read again, its levels sent level by level to the device) against
// reading the same files whole through the Engine file system and copying their bytes once, which is the least a
// restore must do. Kit: device formats equal to the files' (no conversion); KitConverted: a device without 24-bit
// textures, so the BGR888 files are widened to BGRX8888 on the way.
//
// The corpus: 192 textures of 64 x 64 to 512 x 512 with full mip chains, in BGRA8888, BGR888, DXT1 and DXT5, written
// once into a private folder. The device is a recording double of the shader API whose uploads copy the level's
// bytes into memory of its own.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "fakes/fake_hardwareconfig.h"
#include "fakes/recording_shaderapi.h"
#include "matsys_globals.h"
#include "peer_ratio.h"
#include "texture.h"
#include "texturemanager.h"

namespace {

constexpr int kTextures = 192;

class UploadShaderAPI : public RecordingShaderAPI {
public:
    std::vector<uint8_t> device;
    bool widenBgr888 = false;
    bool CanDraw() override { return true; }
    bool IsDeviceActive() override { return true; }
    ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) override {
        return widenBgr888 && format == IMAGE_FORMAT_BGR888 ? IMAGE_FORMAT_BGRX8888 : format;
    }
    void TexImage2D(int, int, ImageFormatCode, int width, int height, ImageFormatCode src, void* data) override {
        const size_t bytes = size_t(GetImageMemoryRequired(width, height, src, false));
        if (device.size() < bytes) {
            device.resize(bytes);
        }
        std::memcpy(device.data(), data, bytes);
    }
};

struct Corpus {
    std::filesystem::path folder;
    std::vector<std::string> names;
    int64_t bytes = 0;
    ~Corpus() {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
};

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    std::memcpy(out.data() + at, &v, 4);
}

// One file: the 64-byte header, no low-resolution image, every level from the smallest to the largest.
std::vector<uint8_t> MakeFile(int size, ImageFormatCode format, uint32_t flags, std::mt19937& rng) {
    std::vector<uint8_t> file(64, 0);
    std::memcpy(file.data(), "VTF", 4);
    Put32(file, 4, 7);
    Put32(file, 8, 1);
    Put32(file, 12, 64);
    const uint16_t side = uint16_t(size), frames = 1;
    std::memcpy(file.data() + 16, &side, 2);
    std::memcpy(file.data() + 18, &side, 2);
    Put32(file, 20, flags);
    std::memcpy(file.data() + 24, &frames, 2);
    Put32(file, 52, uint32_t(format));
    file[56] = uint8_t(CountMipLevels(size, size));
    Put32(file, 57, uint32_t(IMAGE_FORMAT_NONE));
    const size_t body = size_t(GetImageMemoryRequired(size, size, format, true));
    for (size_t i = 0; i < body; ++i) {
        file.push_back(uint8_t(rng()));
    }
    return file;
}

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        c.folder = std::filesystem::temp_directory_path() / ("oribane_bench_textures_" + std::to_string(getpid()));
        std::filesystem::create_directories(c.folder / "materials");
        std::mt19937 rng(11);
        const int sizes[] = {64, 128, 256, 512};
        const ImageFormatCode formats[] = {IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGR888, IMAGE_FORMAT_DXT1,
                                           IMAGE_FORMAT_DXT5};
        for (int i = 0; i < kTextures; ++i) {
            const ImageFormatCode format = formats[i % 4];
            const uint32_t flags = format == IMAGE_FORMAT_BGRA8888 || format == IMAGE_FORMAT_DXT5 ? 0x2000 : 0;
            const std::vector<uint8_t> file = MakeFile(sizes[(i / 4) % 4], format, flags, rng);
            c.names.push_back("t" + std::to_string(i));
            std::ofstream(c.folder / "materials" / (c.names.back() + ".vtf"), std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            c.bytes += int64_t(file.size());
        }
        FileSystem().AddSearchPath(c.folder.string().c_str(), "GAME", PATH_ADD_TO_TAIL);
        return c;
    }();
    return corpus;
}

struct Scene {
    UploadShaderAPI api;
    FakeHardwareConfig hardware;
};

// The texture manager holding every texture of the corpus, loaded once.
Scene& LoadedScene(bool widen) {
    static Scene scene;
    const Corpus& corpus = TheCorpus();
    MaterialSystemGlobals& g = MatSysGlobals();
    if (g.shaderAPI != &scene.api) {
        g.shaderAPI = &scene.api;
        g.hardwareConfig = &scene.hardware;
        g.config.filterTextures = g.config.mipmapTextures = g.config.compressedTextures = true;
        scene.hardware.maxTextureWidth = scene.hardware.maxTextureHeight = 4096;
        scene.hardware.supportsCompressedTextures = true;
        for (const std::string& name : corpus.names) {
            TextureManagerObject().FindOrLoadTexture(name.c_str(), false);
        }
    }
    scene.api.widenBgr888 = widen;
    return scene;
}

void Restore(benchmark::State& state, bool widen) {
    Scene& scene = LoadedScene(widen);
    for (auto _ : state) {
        TextureManagerObject().ReleaseTextures();
        TextureManagerObject().RestoreTextures();
        scene.api.ClearCalls();
    }
    state.SetBytesProcessed(state.iterations() * TheCorpus().bytes);
    state.counters["textures/s"] =
        benchmark::Counter(double(state.iterations()) * kTextures, benchmark::Counter::kIsRate);
}

void BM_TextureRestore_Kit(benchmark::State& state) {
    Restore(state, false);
}

void BM_TextureRestore_KitConverted(benchmark::State& state) {
    Restore(state, true);
}

void BM_TextureRestore_PeerFileRead(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    std::vector<uint8_t> buffer, device;
    for (auto _ : state) {
        for (const std::string& name : corpus.names) {
            const std::string path = "materials/" + name + ".vtf";
            FileHandle_t file = FileSystem().Open(path.c_str(), "rb");
            const int size = FileSystem().Size(file);
            buffer.resize(size_t(size));
            FileSystem().Read(buffer.data(), size, file);
            FileSystem().Close(file);
            device.resize(buffer.size());
            std::memcpy(device.data(), buffer.data(), buffer.size());
            benchmark::DoNotOptimize(device.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus.bytes);
}

BENCHMARK(BM_TextureRestore_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureRestore_KitConverted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureRestore_PeerFileRead)->Unit(benchmark::kMillisecond);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
