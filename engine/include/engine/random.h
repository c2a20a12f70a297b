// Random numbers: a uniform stream interface, the library's own reproducible generator, the exported functions that
// draw from the installed stream, and a Gaussian generator on top of them.
//
// The default stream is the minimal-standard multiplicative generator (multiplier 16807, modulus 2^31 - 1; its step is
// std::minstd_rand0's) behind a 32-entry shuffle table. The same seed gives the same numbers.
//
// Thread safety: none. The installed stream and the Gaussian generator are shared by every caller of the library;
// callers that draw from several threads serialise the calls.
#pragma once

#include <cstdint>

#include "engine/engine_api.h"

class ENGINE_API IUniformRandomStream {
public:
    // Restarts the stream's sequence.
    virtual void Seed(int seed) = 0;
    // A number in [low, high) (low when low == high).
    virtual float RandomFloat(float low = 0.0f, float high = 1.0f) = 0;
    // A number in [low, high], every value equally likely.
    virtual int RandomInt(int low, int high) = 0;

protected:
    ~IUniformRandomStream() = default;  // streams are never deleted through this interface
};

class ENGINE_API UniformRandomStream : public IUniformRandomStream {
public:
    // Unseeded, the stream gives the sequence of Seed(1).
    UniformRandomStream();

    // Seed s, -s and, for |s| below 2^31 - 1, nothing else give one sequence; 0 gives the sequence of 1 (so does
    // any multiple of 2^31 - 1). The table is refilled at the next draw.
    void Seed(int seed) override;

    // low + (high - low) * f with f = draw / (2^31 - 1) held below 1 (at most the float 1 - 2^-23).
    float RandomFloat(float low = 0.0f, float high = 1.0f) override;

    // low when high - low + 1 (unsigned) is at most 1 or above 2^31 (so RandomInt(10, 3) is 10), without drawing.
    // Otherwise draws are rejected above the largest multiple of the range size, so results are equally likely;
    // ranges above 2^30 values take two draws per try.
    int RandomInt(int low, int high) override;

private:
    int32_t Draw();  // 1 ... 2^31 - 2

    int32_t m_State = 0;  // the generator's value; <= 0 asks for a refill
    int32_t m_Last = 0;   // the value last handed out by the shuffle; 0 = table not filled
    int32_t m_Table[32] = {};
};

// Installs the stream behind RandomSeed, RandomFloat, RandomInt and RandomGaussianFloat; nullptr reinstalls the
// library's own. The library never deletes a stream; it must outlive its installation.
ENGINE_API void InstallUniformRandomStream(IUniformRandomStream* stream);

// The installed stream's Seed, RandomFloat and RandomInt.
ENGINE_API void RandomSeed(int seed);
ENGINE_API float RandomFloat(float low = 0.0f, float high = 1.0f);
ENGINE_API int RandomInt(int low, int high);

// A normally distributed number (polar method): each accepted pair of uniform draws from the installed stream gives
// two values; the second is kept for the next call, which then draws nothing. Seeding does not clear a kept value.
ENGINE_API float RandomGaussianFloat(float mean = 0.0f, float standardDeviation = 1.0f);
