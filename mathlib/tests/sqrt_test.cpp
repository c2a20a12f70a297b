// The exact square roots (x87 and SSE slot 0) against std::sqrt, bit for bit, over every non-negative float. The
// sanitizer build is too slow for all 2^31 patterns and takes every 61st.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <thread>
#include <vector>

#include "../src/mathinternal.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kStride = 61;
#else
constexpr uint32_t kStride = 1;
#endif

// Runs check over the bit patterns 0 to 0x7F800000 (+0 to +inf) and 0x80000000 (−0), on up to 8 threads; returns
// the first pattern that fails, or 0xFFFFFFFF.
uint32_t FirstMismatch(float (*routine)(float)) {
    const uint32_t last = 0x7F800000u;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<uint32_t> firstBad{0xFFFFFFFFu};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (uint64_t bits = uint64_t(t) * kStride; bits <= last; bits += uint64_t(threads) * kStride) {
                const float x = std::bit_cast<float>(uint32_t(bits));
                if (std::bit_cast<uint32_t>(routine(x)) != std::bit_cast<uint32_t>(std::sqrt(x))) {
                    uint32_t cur = firstBad.load();
                    while (uint32_t(bits) < cur && !firstBad.compare_exchange_weak(cur, uint32_t(bits))) {
                    }
                    return;
                }
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    if (std::bit_cast<uint32_t>(routine(-0.0f)) != 0x80000000u) {
        return 0x80000000u;
    }
    return firstBad.load();
}

}  // namespace

TEST(SquareRoot, X87IsCorrectlyRoundedForEveryFloat) {
    EXPECT_EQ(FirstMismatch(mathroutines::SqrtX87), 0xFFFFFFFFu);
}

TEST(SquareRoot, SSEIsCorrectlyRoundedForEveryFloat) {
    EXPECT_EQ(FirstMismatch(mathroutines::SqrtSSE), 0xFFFFFFFFu);
}
