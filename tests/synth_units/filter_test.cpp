/*
 * Unit tests for the filter unit. Each filter is built with filter_reset and then filter_setup
 * from a mode, cutoff and resonance, and is run with filter_render. The tests check the set-up
 * coefficients and the settled output for a constant input against a closed form. They also check
 * how the state-variable outputs relate, the ladder modes, bypass, interleaved stepping and reset.
 * Several checks compare bit for bit, so changing the order of operations inside the filter will
 * show up here.
 */
#include "synth/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "unit_test_util.h"

namespace {

// The filter is reset before set-up, so every state starts at zero. rate_ratio scales the cutoff
// coefficient: cutoff 64 gives f 1/32 at ratio 1 and 1/64 at ratio 0.5.
Filter make_filter(float mode, float cutoff, float resonance, float rate_ratio = 1.0f) {
  Filter f{};
  filter_reset(&f);
  const float p[3] = {mode, cutoff, resonance};
  filter_setup(&f, p, rate_ratio);
  return f;
}

// Takes the input by value and filters that copy in place, so the caller's vector stays as it was.
std::vector<float> run(Filter* f, std::vector<float> in) {
  filter_render(f, in.data(), in.data(), static_cast<int>(in.size()));
  return in;
}

struct SettleCase {
  float cutoff, resonance, input;
};

class FilterSettle : public ::testing::TestWithParam<SettleCase> {};

// Steady state of the two-pass filter for a constant input: the bias leaves
// the low output q 2^-18 / (2f) below the input, plus terms of order 2^-18
// that vanish relative to it as f gets small; the high output settles at
// about -2^-19.
double settled_low(double input, double f, double q) {
  const double e = kTestBias;
  const double D = 2.0 - q * f;
  const double band = e * (D - f * f) / (f * (2.0 * D - f * f));
  const double high = (e - f * band) / D;
  return input + 2.0 * e - (q + f) * band - high;
}

TEST_P(FilterSettle, LowPassNearInputHighPassNearZero) {
  const SettleCase c = GetParam();
  Filter lp = make_filter(kFilterLowPass, c.cutoff, c.resonance);
  Filter hp = make_filter(kFilterHighPass, c.cutoff, c.resonance);
  // 200000 samples give even the lowest cutoff here, 32, time to settle before the last sample is
  // read.
  std::vector<float> in(200000, c.input);
  const std::vector<float> low = run(&lp, in);
  const std::vector<float> high = run(&hp, in);
  // First-order offset. At cutoff 64 and resonance 0, f is 1/32 and q is 1, so the offset is 2^-18
  // × 16 = 2^-14.
  const double offset = lp.q * kTestBias / (2.0 * lp.f);
  EXPECT_NEAR(low.back(), settled_low(c.input, lp.f, lp.q), 0.5 * kTestBias);
  EXPECT_NEAR(low.back(), c.input - offset, 2.0 * kTestBias);
  EXPECT_NEAR(high.back(), 0.0f, kTestBias);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterSettle,
                         ::testing::Values(SettleCase{64, 0, 0.5f}, SettleCase{32, 0, -0.25f},
                                           SettleCase{100, 64, 1.0f}, SettleCase{80, 127, 0.75f}));

TEST(Filter, SetupCoefficients) {
  struct Case {
    // Cutoff 0, 64 and 127 give f of 2^-10, 2^-5 and 2^(-10/128), and a rate ratio of 0.5 halves
    // f. Resonance 0, 64 and 127 give q of 1, 1/2 and 1/128.
    float mode, cutoff, resonance, rate_ratio, f, q;
  } cases[] = {
      {1, 0, 0, 1.0f, 1.0f / 1024.0f, 1.0f},
      {2, 64, 127, 1.0f, 1.0f / 32.0f, 1.0f / 128.0f},
      {5, 127, 64, 1.0f, std::exp2(-10.0f / 128.0f), 0.5f},
      {3, 64, 0, 0.5f, 1.0f / 64.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const Filter f = make_filter(c.mode, c.cutoff, c.resonance, c.rate_ratio);
    EXPECT_FLOAT_EQ(f.f, c.f) << c.cutoff;
    EXPECT_FLOAT_EQ(f.q, c.q) << c.resonance;
  }
}

// Resonance 127 rings at the cutoff long after an impulse; resonance 0 does not.
TEST(Filter, ResonanceDamping) {
  auto ring = [](float resonance) {
    Filter f = make_filter(kFilterBandPass, 64, resonance);
    std::vector<float> in(4000, 0.0f);
    in[0] = 1.0f;
    const std::vector<float> out = run(&f, in);
    // Peak magnitude over samples 3000 to 4000, long after the impulse at sample 0.
    return test_peak(out, 3000, 4000);
  };
  EXPECT_GT(ring(127), 0.01f);
  EXPECT_LT(ring(0), 1e-4f);
}

// The five state-variable outputs are related: notch = high + low and
// peak = high + band + low, from one pass of the same state.
TEST(Filter, StateVariableOutputsAgree) {
  const std::vector<float> in = test_sine(512, 1000.0, 0.5f);
  // Six slots, so the index equals the mode number 1 to 5; slot 0 stays empty.
  std::vector<float> out[6];
  for (int mode = 1; mode <= 5; ++mode) {
    Filter f = make_filter(mode, 90, 40);
    out[mode] = run(&f, in);
  }
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_FLOAT_EQ(out[4][i], out[3][i] + out[1][i]) << i;
    EXPECT_FLOAT_EQ(out[5][i], out[3][i] + out[2][i] + out[1][i]) << i;
  }
}

TEST(Filter, LadderWithoutResonanceIsPlainFourPole) {
  Filter lp = make_filter(kFilterLadderLowPass, 64, 0);
  Filter hp = make_filter(kFilterLadderHighPass, 64, 0);
  EXPECT_EQ(lp.R, 0.0f);
  // The ladder F at cutoff 64 is a quarter of the state-variable f of 1/32. F at cutoff 127 below
  // follows the same rule.
  const float F = 1.0f / 128.0f;
  EXPECT_FLOAT_EQ(lp.k, F + 0.800000012f * F * (1.0f - F));
  EXPECT_FLOAT_EQ(lp.m, 1.0f - 2.0f * lp.k);

  std::vector<float> in = test_sine(6000, 50.0, 0.5f);
  const std::vector<float> high_tone = test_sine(6000, 8000.0, 0.5f);
  for (size_t i = 0; i < in.size(); ++i) in[i] += high_tone[i];
  const std::vector<float> low = run(&lp, in);
  const std::vector<float> high = run(&hp, in);
  // The ladder high-pass must equal the input minus the ladder low-pass bit for bit.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(high[i], in[i] - low[i]) << i;

  // Small signals (the soft limit of the last stage stays out of play): the
  // low tone passes, the high one is gone (four poles).
  Filter lp2 = make_filter(kFilterLadderLowPass, 64, 0);
  const std::vector<float> lo_only = run(&lp2, test_sine(6000, 50.0, 0.01f));
  Filter lp3 = make_filter(kFilterLadderLowPass, 64, 0);
  const std::vector<float> hi_only = run(&lp3, test_sine(6000, 8000.0, 0.01f));
  // Samples 4000 to 6000 skip the start-up; the 50 Hz tone must keep its 0.01 amplitude within 5%.
  EXPECT_NEAR(test_swing(lo_only, 4000, 6000), 0.01f, 5e-4f);
  EXPECT_LT(test_swing(hi_only, 4000, 6000), 0.01f * 1e-4f);  // below -80 dB
}

TEST(Filter, LadderResonanceAndSharedState) {
  // A state-variable set-up comes first, so the ladder set-up after it can be shown to leave f and
  // q alone.
  Filter f = make_filter(kFilterLowPass, 50, 10);
  const float f_before = f.f, q_before = f.q;
  const float p[3] = {6, 127, 64};
  filter_setup(&f, p, 1.0f);
  const float F = std::exp2(-10.0f / 128.0f) / 4.0f;
  const float G = 1.0f - F;
  EXPECT_FLOAT_EQ(f.R, 4.0f * 0.5f * (1.0f + 0.5f * G * (5.5999999f * G * G + F)));
  // Ladder set-up leaves the state-variable coefficients alone.
  EXPECT_EQ(f.f, f_before);
  EXPECT_EQ(f.q, q_before);
}

TEST(Filter, BypassCopiesOrLeavesInPlace) {
  Filter f = make_filter(kFilterBypass, 64, 64);
  std::vector<float> in = test_sine(64, 3000.0, 0.7f);
  // Filled with 9, so a render that skipped the copy would fail the comparison.
  std::vector<float> out(64, 9.0f);
  filter_render(&f, in.data(), out.data(), 64);
  EXPECT_EQ(out, in);
  const std::vector<float> copy = in;
  filter_render(&f, in.data(), in.data(), 64);
  EXPECT_EQ(in, copy);
}

TEST(Filter, StepTwoFiltersOneSideOnly) {
  const std::vector<float> mono = test_sine(300, 700.0, 0.5f);
  std::vector<float> stereo(600, 123.0f);
  for (int i = 0; i < 300; ++i) stereo[2 * i] = mono[i];
  Filter a = make_filter(kFilterLadderLowPass, 70, 90);
  Filter b = make_filter(kFilterLadderLowPass, 70, 90);
  // Step 2 makes the render read and write every other float: here, the left samples of 300
  // interleaved frames. The right samples must keep their value of 123.
  a.step = 2;
  filter_render(&a, stereo.data(), stereo.data(), 300);
  const std::vector<float> ref = run(&b, mono);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(stereo[2 * i], ref[i]) << i;
    ASSERT_EQ(stereo[2 * i + 1], 123.0f) << i;
  }
}

TEST(Filter, ResetClearsStateAndStep) {
  Filter f = make_filter(kFilterLadderLowPass, 100, 100);
  std::vector<float> in = test_sine(100, 440.0, 1.0f);
  f.step = 2;
  // Renders with step 2 first, so the state is nonzero when reset runs.
  filter_render(&f, in.data(), in.data(), 50);
  filter_reset(&f);
  EXPECT_EQ(f.step, 1);
  EXPECT_EQ(f.low, 0.0f);
  EXPECT_EQ(f.band, 0.0f);
  EXPECT_EQ(f.x1, 0.0f);
  EXPECT_EQ(f.y1 + f.y2 + f.y3 + f.y4, 0.0f);
}

}  // namespace
