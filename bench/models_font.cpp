// The bitmap font turning a 500-character CJK string into points: every ink pixel plus its outline, through the font's
// 2048-point buffer (drawn whenever it fills; no renderer is started, so a draw costs a call). Font file made from
// GNU Unifont (Debian package unifont). Peer: a plain unpack of the same glyph bits into points, ink only, through a
// buffer of the same size. Both report points per second; the ratio is kit / peer for the same string.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "fakes/unifont_font.h"
#include "models/bitmapfont.h"
#include "peer_ratio.h"

namespace {

constexpr int kLength = 500;
constexpr int kBuffer = 2048;
constexpr uint32_t kInk = 0xFFFFFFFF;
constexpr uint32_t kOutline = 0xFF000000;

// A spread of common CJK ideographs.
std::u16string CjkText() {
    std::u16string text;
    for (int i = 0; i < kLength; ++i) {
        text.push_back(char16_t(0x4E00 + (i * 337) % 0x5200));
    }
    return text;
}

// The font file in a temporary folder mounted as "RES_PATH", loaded into fonts made on demand.
struct FontFixture {
    std::string folder;
    std::string error;
    bool ready = false;

    FontFixture() {
        std::vector<HexGlyph> glyphs;
        if (!ReadUnifontHex(kUnifontHexPath, glyphs, &error)) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "fontbenchXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "no temporary folder";
            return;
        }
        folder = pattern;
        std::ofstream(folder + "/unifont.fnt", std::ios::binary) << MakeUnifontFontFile(glyphs);
        ready = FileSystem().AddSearchPath(folder.c_str(), "RES_PATH", 1);
        if (!ready) error = "the folder was not mounted";
    }
    ~FontFixture() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    bool Load(CDunmereFont& font, int bufferSize) {
        font.SetPointsBufferSize(bufferSize);
        return ready && font.LoadFromFile("unifont.fnt") == 1;
    }
};

FontFixture& Fixture() {
    static FontFixture fixture;
    return fixture;
}

void BM_FontCjk_Kit(benchmark::State& state) {
    const std::u16string text = CjkText();
    // The point count of the string, from a buffer big enough to hold them all.
    CDunmereFont counter;
    if (!Fixture().Load(counter, 1 << 22)) {
        state.SkipWithError(("no font: " + Fixture().error).c_str());
        return;
    }
    counter.ShowText(nullptr, 0, 0, 40, kInk, text.c_str(), kLength, 0, kOutline);
    const double points = counter.GetPointsPending();
    counter.ShowRemainText();

    CDunmereFont font;
    Fixture().Load(font, kBuffer);
    for (auto _ : state) {
        font.ShowText(nullptr, 0, 0, 40, kInk, text.c_str(), kLength, 0, kOutline);
        font.ShowRemainText();
        benchmark::ClobberMemory();
    }
    state.counters["points"] = points;
    state.counters["batches"] = double(int(points + kBuffer - 1) / kBuffer);
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FontCjk_PeerUnpack(benchmark::State& state) {
    const std::u16string text = CjkText();
    CDunmereFont font;
    if (!Fixture().Load(font, kBuffer)) {
        state.SkipWithError(("no font: " + Fixture().error).c_str());
        return;
    }
    const unsigned char* glyphs = font.GetData();
    const unsigned char* sizes = glyphs + 32 * 65536;
    std::vector<ScreenPoint> buffer(kBuffer);
    const ScreenPoint ink{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    long points = 0;
    for (auto _ : state) {
        int pending = 0;
        points = 0;
        int x = 0, y = 0, column = 0;
        for (char16_t ch : text) {
            const unsigned char* bitmap = glyphs + size_t(ch) * 32;
            const int bytes = (sizes[2 * size_t(ch)] + 7) / 8;
            for (int row = 0; row < 16; ++row) {
                for (int b = 0; b < bytes; ++b) {
                    const unsigned bits = bitmap[row * 2 + b];
                    for (int bit = 0; bit < 8; ++bit) {
                        if ((bits & (0x80u >> bit)) == 0) {
                            ScreenPoint& p = buffer[size_t(pending)];
                            p = ink;
                            p.x = float(x + b * 8 + bit);
                            p.y = float(y + row);
                            if (++pending == kBuffer) {
                                benchmark::DoNotOptimize(buffer.data());
                                pending = 0;
                            }
                            ++points;
                        }
                    }
                }
            }
            x += sizes[2 * size_t(ch)] + 1;
            if (++column == 40) {
                column = 0;
                x = 0;
                y += 16;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["points"] = double(points);
    state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FontCjk_Kit);
BENCHMARK(BM_FontCjk_PeerUnpack);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
