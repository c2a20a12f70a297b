// Random numbers: the generator against std::minstd_rand0 behind a model of the shuffle table, seed equivalences,
// ranges, uniformity (chi-square) and the Gaussian generator (Kolmogorov-Smirnov against the normal distribution).
#include "engine/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The draws the shuffle hands out, with std::minstd_rand0 as the generator: 8 warm-up steps, the next 32 fill the
// table from its last entry down, then every draw steps once and swaps through entry last / 2^26.
class ShuffleModel {
public:
    explicit ShuffleModel(unsigned seed) : m_Engine(seed) {
        for (int j = 39; j >= 0; --j) {
            const auto v = m_Engine();
            if (j < 32) m_Table[j] = v;
        }
        m_Last = m_Table[0];
    }
    uint32_t Next() {
        const auto state = m_Engine();
        const uint32_t j = m_Last / 67108864u;
        m_Last = m_Table[j];
        m_Table[j] = state;
        return m_Last;
    }

private:
    std::minstd_rand0 m_Engine;
    uint32_t m_Table[32];
    uint32_t m_Last;
};

// RandomInt(0, 2^30 - 1) rejects no draw (2^31 mod 2^30 = 0) and gives draw mod 2^30: the low 30 bits of every draw.
constexpr int kMask30 = (1 << 30) - 1;

TEST(Random, MinimalStandardStepThroughTheShuffle) {
    std::minstd_rand0 reference(1);
    reference.discard(9999);
    EXPECT_EQ(reference(), 1043618065u);

    UniformRandomStream stream;
    for (const int seed : {1, 5, 12345, 2147483646}) {
        stream.Seed(seed);
        ShuffleModel model(static_cast<unsigned>(seed));
        for (int i = 0; i < 10000; ++i) {
            ASSERT_EQ(static_cast<uint32_t>(stream.RandomInt(0, kMask30)), model.Next() & kMask30)
                << "seed " << seed << " draw " << i;
        }
    }
}

std::vector<int> Sequence(IUniformRandomStream& stream, int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(stream.RandomInt(-1000000, 1000000));
    return values;
}

TEST(Random, SeedEquivalences) {
    UniformRandomStream unseeded, stream;
    const std::vector<int> first = Sequence(unseeded, 200);
    for (const int seed : {1, -1, 0, 2147483647}) {
        stream.Seed(seed);
        EXPECT_EQ(Sequence(stream, 200), first) << seed;
    }
    stream.Seed(5);
    const std::vector<int> five = Sequence(stream, 200);
    stream.Seed(-5);
    EXPECT_EQ(Sequence(stream, 200), five);
    EXPECT_NE(five, first);
    stream.Seed(5);
    EXPECT_EQ(Sequence(stream, 200), five);

    // The extreme seeds give a working sequence, not one value for ever.
    stream.Seed(INT_MIN);
    const std::vector<int> extreme = Sequence(stream, 50);
    EXPECT_GT(std::count_if(extreme.begin(), extreme.end(), [&](int v) { return v != extreme[0]; }), 40);
}

TEST(Random, RangesAndDegenerateCalls) {
    UniformRandomStream stream, twin;
    stream.Seed(77);
    twin.Seed(77);
    EXPECT_EQ(stream.RandomInt(7, 7), 7);
    EXPECT_EQ(stream.RandomInt(10, 3), 10);
    EXPECT_EQ(stream.RandomInt(INT_MIN, INT_MAX), INT_MIN);       // 2^32 values: beyond the generator
    EXPECT_EQ(stream.RandomInt(0, 100), twin.RandomInt(0, 100));  // the calls above drew nothing
    EXPECT_EQ(stream.RandomFloat(2.5f, 2.5f), 2.5f);

    float highest = 0;
    for (int i = 0; i < 100000; ++i) {
        const float f = stream.RandomFloat(0.0f, 1.0f);
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        highest = std::max(highest, f);
        const float g = stream.RandomFloat(-3.0f, 5.0f);
        ASSERT_GE(g, -3.0f);
        ASSERT_LT(g, 5.0f);
    }
    EXPECT_GT(highest, 0.9999f);
}

// Pearson's chi-square statistic of counts against equal expectations.
double ChiSquare(const std::vector<int>& counts, int total) {
    const double expected = double(total) / counts.size();
    double chi = 0;
    for (const int c : counts) chi += (c - expected) * (c - expected) / expected;
    return chi;
}

TEST(Random, RandomIntIsUniform) {
    UniformRandomStream stream;
    stream.Seed(4242);
    struct Case {
        int low, high;
        int buckets;
        double critical;  // chi-square at p = 0.001 for buckets - 1 degrees of freedom
    };
    // Wide ranges are bucketed by position; the last three exceed 2^30 values (two draws a try) and the first of them
    // overflows a signed size.
    const Case cases[] = {
        {0, 1, 2, 10.83},
        {-5, 4, 10, 27.88},
        {0, 999, 10, 27.88},
        {-1073741824, 1073741823, 8, 24.32},
        {-805306368, 805306367, 8, 24.32},
        {0, INT_MAX, 8, 24.32},
    };
    const int total = 40000;
    for (const Case& c : cases) {
        std::vector<int> counts(c.buckets);
        const double width = (double(c.high) - c.low + 1) / c.buckets;
        bool lowSeen = false;
        for (int i = 0; i < total; ++i) {
            const int v = stream.RandomInt(c.low, c.high);
            ASSERT_GE(v, c.low);
            ASSERT_LE(v, c.high);
            lowSeen |= v == c.low;
            ++counts[std::min(c.buckets - 1, int((double(v) - c.low) / width))];
        }
        EXPECT_LT(ChiSquare(counts, total), c.critical) << c.low << ".." << c.high;
        if (c.high - c.low < 1000) {
            EXPECT_TRUE(lowSeen);
        }
    }
}

// A stream that counts the uniform draws made through it.
class CountingStream : public IUniformRandomStream {
public:
    void Seed(int seed) override { m_Inner.Seed(seed); }
    float RandomFloat(float low, float high) override {
        ++m_Draws;
        return m_Inner.RandomFloat(low, high);
    }
    int RandomInt(int low, int high) override { return m_Inner.RandomInt(low, high); }
    int m_Draws = 0;

private:
    UniformRandomStream m_Inner;
};

TEST(Random, InstalledStreamServesTheFunctions) {
    CountingStream counting;
    InstallUniformRandomStream(&counting);
    RandomSeed(9);
    UniformRandomStream reference;
    reference.Seed(9);
    EXPECT_EQ(RandomFloat(0, 10), reference.RandomFloat(0, 10));
    EXPECT_EQ(RandomInt(0, 50), reference.RandomInt(0, 50));
    EXPECT_EQ(counting.m_Draws, 1);
    InstallUniformRandomStream(nullptr);
    RandomFloat(0, 1);
    EXPECT_EQ(counting.m_Draws, 1);
}

TEST(Random, GaussianPairsShareTheirDraws) {
    CountingStream counting;
    InstallUniformRandomStream(&counting);
    // Run up to the first call that draws, then use up the value it kept: the next call draws a pair.
    while (counting.m_Draws == 0) RandomGaussianFloat(0, 1);
    RandomGaussianFloat(0, 1);
    for (int pair = 0; pair < 100; ++pair) {
        const int before = counting.m_Draws;
        RandomGaussianFloat(0, 1);
        const int used = counting.m_Draws - before;
        EXPECT_GE(used, 2);
        EXPECT_EQ(used % 2, 0);
        RandomSeed(pair);  // does not clear the kept value
        RandomGaussianFloat(0, 1);
        EXPECT_EQ(counting.m_Draws - before, used);
    }
    InstallUniformRandomStream(nullptr);
}

TEST(Random, GaussianFollowsTheNormalDistribution) {
    RandomSeed(2024);
    const int n = 20000;
    std::vector<double> values;
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        const double v = RandomGaussianFloat(3.0f, 2.0f);
        values.push_back((v - 3.0) / 2.0);
        sum += v;
        squares += v * v;
    }
    const double mean = sum / n;
    const double variance = squares / n - mean * mean;
    EXPECT_NEAR(mean, 3.0, 0.05);
    EXPECT_NEAR(variance, 4.0, 0.15);

    std::sort(values.begin(), values.end());
    double d = 0;
    for (int i = 0; i < n; ++i) {
        const double cdf = 0.5 * std::erfc(-values[i] / std::sqrt(2.0));
        d = std::max({d, std::abs(cdf - double(i) / n), std::abs(cdf - double(i + 1) / n)});
    }
    EXPECT_LT(d, 1.63 / std::sqrt(double(n)));  // Kolmogorov-Smirnov at p = 0.01
}

}  // namespace
