// Dynamic resolution against a fake GPU whose scene pass costs in
// proportion to the pixels drawn, read back through a timer that lags three
// frames behind (as the real query ring does) and may be noisy.
#include "app/auto_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct FakeGpu {
    float full_ms;         // the scene pass at scale 1
    float noise = 0.0f;    // each reading off by up to this fraction, either way
    int spike_every = 0;   // every n-th reading five times too long (0: never)
    uint32_t seed = 12345u;
    float lagged[3] = {-1.0f, -1.0f, -1.0f};  // times of the last frames, oldest first
    int reading = 0;

    float uniform()  // in [-1, 1), deterministic
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    // Draws one frame at the scale; returns the reading that arrives now.
    float frame(float scale)
    {
        float ms = full_ms * scale * scale * (1.0f + noise * uniform());
        if (spike_every && ++reading % spike_every == 0) ms *= 5.0f;
        const float arrived = lagged[0];
        lagged[0] = lagged[1];
        lagged[1] = lagged[2];
        lagged[2] = ms;
        return arrived;
    }
};

struct Changes {
    int changes = 0;
    int last_change = -1;
};

Changes run(AutoScale& a, FakeGpu& gpu, int frames)
{
    Changes r;
    for (int i = 0; i < frames; ++i) {
        if (auto_scale_update(&a, gpu.frame(a.scale))) {
            r.changes++;
            r.last_change = i;
        }
        EXPECT_GE(a.scale, AUTO_SCALE_MIN);
        EXPECT_LE(a.scale, AUTO_SCALE_MAX);
    }
    return r;
}

float time_at(const AutoScale& a, float full_ms) { return full_ms * a.scale * a.scale; }

}  // namespace

TEST(AutoScale, SettlesWithinTheBudgetForEveryGpuAndThenStaysPut)
{
    // 60 fps: the scene pass may take 0.85 x 16.7 = 14.2 ms.
    struct Case {
        float full_ms;
        float expect_scale;  // where it must end up; 0: somewhere inside the band
    };
    const Case cases[] = {
        {2.0f, 1.0f},     // fast GPU: full size
        {9.0f, 1.0f},     // full size fits with room to spare
        {40.0f, 0.0f},
        {200.0f, 0.0f},
        {400.0f, 0.25f},  // too weak even for the smallest size: the floor
        {900.0f, 0.25f},  // llvmpipe
    };
    for (const Case& c : cases) {
        AutoScale a;
        auto_scale_init(&a, 60.0f);
        FakeGpu gpu{c.full_ms};
        const Changes r = run(a, gpu, 600);
        EXPECT_LT(r.last_change, 300) << c.full_ms << " ms: still moving late";
        EXPECT_LE(r.changes, 20) << c.full_ms;
        if (c.expect_scale > 0.0f) {
            EXPECT_FLOAT_EQ(a.scale, c.expect_scale) << c.full_ms;
        } else {
            const float ms = time_at(a, c.full_ms);
            EXPECT_LE(ms, a.budget_ms) << c.full_ms << " ms at scale " << a.scale;
            // Not needlessly small: one step more would pass 70 % of the budget.
            const float up = a.scale + AUTO_SCALE_STEP;
            EXPECT_GT(c.full_ms * up * up, 0.7f * a.budget_ms) << c.full_ms << " ms at scale " << a.scale;
        }
        // A whole number of steps, so the scene size repeats exactly.
        const float steps = a.scale / AUTO_SCALE_STEP;
        EXPECT_NEAR(steps, std::round(steps), 1e-3f) << c.full_ms;
    }
}

TEST(AutoScale, ASuddenHeavyViewDropsTheScaleWithinAFewFrames)
{
    AutoScale a;
    auto_scale_init(&a, 60.0f);
    FakeGpu gpu{7.0f};
    run(a, gpu, 400);
    ASSERT_FLOAT_EQ(a.scale, 1.0f);
    gpu.full_ms = 21.0f;  // the view turns to three times the work
    int over = 0;
    for (int i = 0; i < 200; ++i) {
        auto_scale_update(&a, gpu.frame(a.scale));
        if (time_at(a, gpu.full_ms) > a.budget_ms) over++;
    }
    // Three lagged readings to notice, three to decide.
    EXPECT_LE(over, 6);
    EXPECT_LE(time_at(a, gpu.full_ms), a.budget_ms);
    // And back up when the view is light again, without overshooting.
    gpu.full_ms = 7.0f;
    const Changes r = run(a, gpu, 600);
    EXPECT_FLOAT_EQ(a.scale, 1.0f);
    EXPECT_LT(r.last_change, 400);
}

TEST(AutoScale, ANoisyTimerDoesNotMakeItOscillate)
{
    AutoScale a;
    auto_scale_init(&a, 30.0f);
    FakeGpu gpu{120.0f, 0.3f, 17};  // +-30 % on every reading, a 5x spike every 17th
    run(a, gpu, 600);
    const float settled = a.scale;
    const Changes r = run(a, gpu, 3000);
    EXPECT_LE(r.changes, 4) << "scale wanders from " << settled << " to " << a.scale;
    EXPECT_NEAR(a.scale, settled, 2.0f * AUTO_SCALE_STEP);
    EXPECT_LE(time_at(a, gpu.full_ms), a.budget_ms);
}

TEST(AutoScale, ReadingsThatAreNoTimeAreIgnored)
{
    AutoScale a;
    auto_scale_init(&a, 60.0f);
    const float bad[] = {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 50; ++i)
        for (float ms : bad) EXPECT_FALSE(auto_scale_update(&a, ms));
    EXPECT_FLOAT_EQ(a.scale, AUTO_SCALE_START);
    EXPECT_EQ(a.count, 0);
    // Target rates outside 1..1000 are clamped, not divided by.
    auto_scale_init(&a, 0.0f);
    EXPECT_FLOAT_EQ(a.budget_ms, 850.0f);
    auto_scale_init(&a, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(a.budget_ms, 850.0f);
}
