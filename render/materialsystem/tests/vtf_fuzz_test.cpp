// The VTF fuzz round as a bounded random test: seeded mutations of valid files (bytes flipped, header fields set to
// edge values, the file cut short or extended) go through the reader under the sanitizer build.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "vtf_fixture.h"
#include "vtf_fuzz_round.h"

namespace {

// Body sizes follow from the headers: three levels of 4-byte pixels, then six faces of three
// 8-byte DXT1 blocks, then 16 low-res bytes plus two frames of five 2-byte levels, 16 + 684 = 700.
// Keep them exact, because FuzzVtfOnce also returns true for a refused file and would then never
// reach the write-back.
std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    vtftest::Header plain;
    seeds.push_back(vtftest::File(plain, 64 + 16 + 4));
    vtftest::Header cube;
    cube.width = cube.height = 4, cube.flags = 0x4000, cube.minor = 0, cube.format = IMAGE_FORMAT_DXT1;
    seeds.push_back(vtftest::File(cube, 6 * 3 * 8));
    vtftest::Header lowRes;
    lowRes.width = 16, lowRes.height = 8, lowRes.format = IMAGE_FORMAT_BGR565, lowRes.mipCount = 5, lowRes.frames = 2;
    lowRes.lowResFormat = IMAGE_FORMAT_DXT5, lowRes.lowResWidth = 4, lowRes.lowResHeight = 4;
    seeds.push_back(vtftest::File(lowRes, 16 + 2 * 2 * (128 + 32 + 8 + 2 + 1)));
    return seeds;
}

}  // namespace

TEST(VtfFuzz, SeedsSurviveTheRoundTrip) {
    for (const std::vector<uint8_t>& seed : Seeds()) {
        EXPECT_TRUE(vtffuzz::FuzzVtfOnce(seed.data(), seed.size()));
    }
}

TEST(VtfFuzz, BoundedRandomMutations) {
    const std::vector<std::vector<uint8_t>> seeds = Seeds();
    // A fixed seed repeats the same inputs in the same order; only the number of rounds depends on
    // the clock.
    std::mt19937 rng(20261227);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    static const uint32_t edges[] = {0, 1, 2, 3, 4, 7, 24, 25, 255, 256, 0x4000, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                     0x80000000, 0xFFFFFFFF};
    int rounds = 0;
    // At least 200 rounds run however slow the build; after that, three seconds or 100000 rounds
    // end the loop.
    while (rounds < 200 || (rounds < 100000 && std::chrono::steady_clock::now() < deadline)) {
        std::vector<uint8_t> file = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0:
                    file[rng() % file.size()] ^= uint8_t(1u << (rng() % 8));
                    break;
                case 1: {  // an edge value into a header field
                    // Four bytes are written from the chosen offset, so an edit at 16 covers both
                    // sizes: 0x10000 gives width 0 and height 1.
                    static const int fields[] = {4, 8, 12, 16, 18, 20, 24, 52, 56, 57, 61, 62};
                    const int at = fields[rng() % (sizeof(fields) / sizeof(fields[0]))];
                    const uint32_t v = edges[rng() % (sizeof(edges) / sizeof(edges[0]))];
                    for (int b = 0; b < 4 && at + b < 64; ++b) file[size_t(at + b)] = uint8_t(v >> (8 * b));
                    break;
                }
                case 2:
                    file.resize(rng() % (file.size() + 1));
                    break;
                default:
                    file.resize(file.size() + rng() % 64, uint8_t(rng()));
                    break;
            }
            // Another edit would take a remainder by a size of zero; the empty file itself is
            // still tested.
            if (file.empty()) break;
        }
        // Stops at the first failure, whose round number finds the same input again.
        ASSERT_TRUE(vtffuzz::FuzzVtfOnce(file.data(), file.size())) << "round " << rounds;
        ++rounds;
    }
    std::printf("%d random VTF inputs\n", rounds);
}
