// The sine routine's fast reduction by 2pi gives bit for bit the result of
// the plain routine it replaced (library fmod, branches), over dense sweeps,
// the floats right around multiples of 2pi, huge values, zeros, infinities
// and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/sine.h"

namespace {

float reference_sine(float x)
{
    constexpr float kPi = 3.14159274f, kHalfPi = 1.57079637f, kThreeHalfPi = 4.71238899f,
                    kTwoPi = 6.28318548f;
    float r = std::fmod(x, kTwoPi);
    if (r < 0.0f) r += kTwoPi;
    float y;
    if (r <= kHalfPi) y = r;
    else if (r <= kThreeHalfPi) y = kPi - r;
    else y = r - kTwoPi;
    const float y2 = y * y;
    return y * (1.0f + y2 * (-0.16666f + y2 * (0.0083143f + y2 * -0.00018542f)));
}

uint32_t bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Same bits, or both NaN.
::testing::AssertionResult same(float x)
{
    const float a = synth_sine(x), e = reference_sine(x);
    if (bits(a) == bits(e) || (std::isnan(a) && std::isnan(e))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "x = " << x << " (" << std::hexfloat << x << "): " << a
                                         << " instead of " << e;
}

TEST(PerfSineIdentity, DenseSweepsMatchTheLibraryReduction)
{
    struct Sweep {
        float from, to;
        int count;
    };
    // Phase modulation feeds 2pi (2m + 1 + p): a few units to some tens;
    // LFOs stay small. Wider sweeps cover the rest of the fast range.
    const Sweep sweeps[] = {{-8.0f, 8.0f, 400000}, {-70.0f, 70.0f, 400000}, {-1.0e4f, 1.0e4f, 200000},
                            {-1.0e8f, 1.0e8f, 200000}};
    for (const Sweep& s : sweeps) {
        for (int i = 0; i <= s.count; ++i) {
            const float x = s.from + (s.to - s.from) * (static_cast<float>(i) / static_cast<float>(s.count));
            ASSERT_TRUE(same(x));
        }
    }
}

TEST(PerfSineIdentity, FloatsAroundMultiplesOfTwoPiMatch)
{
    for (int k = -5000; k <= 5000; ++k) {
        const float m = static_cast<float>(k) * 6.28318548f;
        float lo = m, hi = m;
        for (int step = 0; step < 8; ++step) {
            ASSERT_TRUE(same(lo));
            ASSERT_TRUE(same(hi));
            lo = std::nextafter(lo, -INFINITY);
            hi = std::nextafter(hi, INFINITY);
        }
    }
    // Exact multiples far out (the largest quotients the fast path takes).
    for (double k : {1.0, 3.0, 4194303.0, 8388607.0, 16777215.0}) {
        const float m = static_cast<float>(k * 6.28318548);
        EXPECT_TRUE(same(m));
        EXPECT_TRUE(same(-m));
        EXPECT_TRUE(same(std::nextafter(m, 0.0f)));
    }
}

TEST(PerfSineIdentity, SpecialValuesMatch)
{
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                              1.0e30f, -1.0e30f, std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(), 16777216.0f * 6.28318548f,
                              INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN()};
    for (float x : specials) EXPECT_TRUE(same(x));
    // Zero keeps its sign, as fmod's remainder does.
    EXPECT_EQ(bits(synth_sine(-0.0f)), bits(-0.0f));
}

}  // namespace
