/*
 * Unit tests for the modulated delay. A fixture attaches two 2048-sample lines and passes seven
 * bytes to mod_delay_setup: amount, feedback, left time, right time, rate, depth and phase. The
 * tests cover the byte conversions, the tap positions and dry/wet mix, feedback repeats and the
 * triangle sweep. They also check that amount 64 changes nothing and that reset clears the lines
 * and positions.
 */
#include "synth/mod_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "unit_test_util.h"

namespace {

struct Fixture {
  std::vector<float> left = std::vector<float>(2048, 0.0f);
  std::vector<float> right = std::vector<float>(2048, 0.0f);
  ModDelay d{};
  Fixture(float amount, float feedback, float lt, float rt, float rate, float depth, float phase) {
    mod_delay_attach(&d, left.data(), right.data(), 2048);
    const float p[7] = {amount, feedback, lt, rt, rate, depth, phase};
    mod_delay_setup(&d, p, 1.0f);
  }
};

TEST(ModDelay, SetupConversions) {
  Fixture f(96, 32, 3, 127, 64, 128, 0);
  // Amount 64 is off. Amount 96 gives dry 0.5 and wet 0.5, 112 gives dry 0.25 and wet 0.75, 128 is
  // fully wet, and 0 gives wet -1.
  EXPECT_FLOAT_EQ(f.d.wet, 0.5f);
  EXPECT_FLOAT_EQ(f.d.dry, 0.5f);
  // Feedback 32 gives -0.5, 64 gives none, and 96 gives 0.5.
  EXPECT_FLOAT_EQ(f.d.feedback, -0.5f);
  // Each time unit is 8 samples: 3 gives 24 and 127 gives 1016.
  EXPECT_EQ(f.d.left_time, 24);
  EXPECT_EQ(f.d.right_time, 1016);
  EXPECT_EQ(f.d.mod_rate, static_cast<uint32_t>(std::lrint(1973915.5f / 32.0f)));
  // Depth 128 would be 1024 at 8 samples per unit but comes out as 1023.
  EXPECT_EQ(f.d.depth, 1023);
  EXPECT_EQ(f.d.phase_offset, 0x80000000u);
  EXPECT_EQ(f.d.mask, 2047);
}

// Depth 0: the right side delays by exactly its time, the left side by one
// sample less; the amount byte sets dry and wet.
TEST(ModDelay, TapsAndMix) {
  struct Case {
    float amount, dry, wet;
  } cases[] = {{128, 0.0f, 1.0f}, {0, 0.0f, -1.0f}, {96, 0.5f, 0.5f}, {112, 0.25f, 0.75f}};
  for (const Case& c : cases) {
    Fixture f(c.amount, 64, 3, 5, 0, 0, 64);  // times 24 and 40
    std::vector<float> buf(2 * 100, 0.0f);
    buf[0] = 1.0f;
    buf[1] = 1.0f;
    mod_delay_render_insert(&f.d, buf.data(), 100);
    for (int i = 0; i < 100; ++i) {
      // The 2^-18 bias rides on the input, so it appears in the dry part at every sample and in
      // the wet part from the tap onward.
      const float x = (i == 0 ? 1.0f : 0.0f) + kTestBias;
      const float left_delayed = i == 23 ? 1.0f + kTestBias : (i > 23 ? kTestBias : 0.0f);
      const float right_delayed = i == 40 ? 1.0f + kTestBias : (i > 40 ? kTestBias : 0.0f);
      ASSERT_NEAR(buf[2 * i], c.dry * x + c.wet * left_delayed, 1e-6f) << c.amount << " " << i;
      ASSERT_NEAR(buf[2 * i + 1], c.dry * x + c.wet * right_delayed, 1e-6f) << c.amount << " " << i;
    }
  }
}

TEST(ModDelay, FeedbackRepeats) {
  Fixture f(128, 96, 2, 2, 0, 0, 64);  // feedback 0.5, times 16
  std::vector<float> buf(2 * 64, 0.0f);
  buf[1] = 1.0f;
  mod_delay_render_insert(&f.d, buf.data(), 64);
  // Amount 128 has no dry part, so the impulse first returns at sample 16. It returns at half and
  // quarter height at samples 32 and 48.
  EXPECT_NEAR(buf[2 * 16 + 1], 1.0f, 1e-5f);
  EXPECT_NEAR(buf[2 * 32 + 1], 0.5f, 1e-5f);
  EXPECT_NEAR(buf[2 * 48 + 1], 0.25f, 1e-5f);
}

// With modulation the delay sweeps between time and time + depth, and the
// left tap stays one sample shorter than the right at phase offset 0.
TEST(ModDelay, TriangleModulationSweep) {
  Fixture f(128, 64, 3, 3, 127, 32, 64);  // times 24, depth 256, ~2296-sample cycle
  EXPECT_EQ(f.d.depth, 256);
  const int n = 6000;
  std::vector<float> buf(2 * n);
  // A ramp input makes each output's delay readable as index minus value.
  for (int i = 0; i < n; ++i) buf[2 * i] = buf[2 * i + 1] = static_cast<float>(i);
  mod_delay_render_insert(&f.d, buf.data(), n);
  float lo = 1e9f, hi = -1e9f;
  for (int i = 2000; i < n; ++i) {
    const float dl = static_cast<float>(i) - buf[2 * i];
    const float dr = static_cast<float>(i) - buf[2 * i + 1];
    ASSERT_NEAR(dr - dl, 1.0f, 1e-3f) << i;
    lo = std::min(lo, dr);
    hi = std::max(hi, dr);
  }
  EXPECT_NEAR(lo, 24.0f, 0.5f);
  EXPECT_NEAR(hi, 24.0f + 256.0f, 0.5f);
}

TEST(ModDelay, AmountSixtyFourIsOff) {
  Fixture f(64, 100, 3, 3, 100, 100, 10);
  for (int i = 0; i < 2048; ++i) f.left[i] = f.right[i] = static_cast<float>(i);
  // Nonzero write position and phase, so any advance would show.
  f.d.write = 77;
  f.d.mod_phase = 12345;
  std::vector<float> buf = test_sine(256, 440.0, 0.5f);
  const std::vector<float> in = buf;
  mod_delay_render_insert(&f.d, buf.data(), 128);
  std::vector<float> bus(256, 0.25f);
  // Sending the same mono samples must add nothing to a bus preset to 0.25.
  mod_delay_render_send(&f.d, in.data(), bus.data(), 128);
  EXPECT_EQ(buf, in);
  EXPECT_EQ(bus, std::vector<float>(256, 0.25f));
  EXPECT_EQ(f.d.write, 77);
  EXPECT_EQ(f.d.mod_phase, 12345u);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(f.left[i], static_cast<float>(i));
}

TEST(ModDelay, ResetClearsLinesAndPositions) {
  Fixture f(128, 64, 3, 3, 100, 100, 10);
  std::vector<float> buf = test_sine(256, 440.0, 0.5f);
  mod_delay_render_insert(&f.d, buf.data(), 128);
  mod_delay_reset(&f.d);
  EXPECT_EQ(f.d.write, 0);
  EXPECT_EQ(f.d.mod_phase, 0u);
  EXPECT_TRUE(std::all_of(f.left.begin(), f.left.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(f.right.begin(), f.right.end(), [](float v) { return v == 0.0f; }));
}

}  // namespace
