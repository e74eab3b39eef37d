/*
 * Checks each distortion mode against formulas computed directly from the stage's fields. The
 * modes covered are the arctangent-like curve, overdrive, clip, the integer crusher, the
 * sample-hold decimator and the filter modes that reuse Filter. make_dist always resets before
 * setup, so the hold and filter state start at zero. Mono and stereo rendering are compared to
 * show that stateless modes agree, that the decimator holds both sides together and that the
 * filter modes keep the sides independent.
 */
#include "synth/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "unit_test_util.h"

namespace {

// Parameters are mode, gain, p1 and p2. The Distortion is returned by value, so each test owns a
// separate copy.
Distortion make_dist(float mode, float gain, float p1, float p2) {
  Distortion d{};
  distortion_reset(&d);
  const float p[4] = {mode, gain, p1, p2};
  distortion_setup(&d, p, 1.0f);
  return d;
}

TEST(Distortion, CurveValues) {
  struct Case {
    float x, expected, tol;
  } cases[] = {
      {1.5f, 0.9828f, 5e-5f},   {4.0f, 1.123f, 1e-3f},   {-4.0f, -1.123f, 1e-3f},
      {10.0f, 0.668f, 1e-3f},   {1.999f, 1.107f, 1e-3f}, {2.0f, 1.093f, 1e-3f},
      {3.0f, 1.163f, 1e-3f},    {0.0f, 0.0f, 0.0f},      {-0.5f, std::atan(-0.5f), 2e-5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(distortion_curve(c.x), c.expected, c.tol) << c.x;
}

// Below 2 both rational forms follow the arctangent closely.
TEST(Distortion, CurveFollowsArctangentBelowTwo) {
  for (float x = -1.999f; x < 2.0f; x += 0.001f) ASSERT_NEAR(distortion_curve(x), std::atan(x), 2e-5f) << x;
}

// Loud peaks fold back: the curve falls towards 0 far above 2.
TEST(Distortion, CurveFoldsBackAboveThree) {
  EXPECT_GT(distortion_curve(3.0f), distortion_curve(6.0f));
  EXPECT_GT(distortion_curve(6.0f), distortion_curve(20.0f));
  EXPECT_LT(distortion_curve(100.0f), 0.1f);
}

// Gain 32 gives input gain 2^0 = 1 and p2 64 gives no offset, so the test requires output_gain *
// curve(1) to equal p1/128.
TEST(Distortion, OverdriveAtUnityGainReachesP1) {
  for (float p1 : {16.0f, 64.0f, 100.0f, 127.0f}) {
    Distortion d = make_dist(kDistOverdrive, 32, p1, 64);
    float x = 1.0f;
    distortion_render_mono(&d, &x, 1);
    EXPECT_NEAR(x, p1 / 128.0f, 1e-5f) << p1;
  }
}

TEST(Distortion, OverdriveOffsetAndGain) {
  // Gain 48 gives 2^((48-32)/16) = 2. p2 96 gives an offset of (96-64)/64 = 0.5 times the input
  // gain, so 0.25 becomes 0.25 * 2 + 1 = 1.5 before the curve.
  Distortion d = make_dist(kDistOverdrive, 48, 128, 96);  // g_in 2, offset 0.5 * 2
  EXPECT_FLOAT_EQ(d.input_gain, 2.0f);
  EXPECT_FLOAT_EQ(d.offset, 1.0f);
  float x = 0.25f;
  distortion_render_mono(&d, &x, 1);
  EXPECT_FLOAT_EQ(x, d.output_gain * distortion_curve(1.5f));
}

TEST(Distortion, ClipLimitsToP1) {
  for (float p1 : {32.0f, 128.0f}) {
    // Gain 64 gives input gain 2^2 = 4. Clip limits to [-1, 1] and then scales by p1/128, so p1
    // 128 leaves full scale.
    Distortion d = make_dist(kDistClip, 64, p1, 64);  // g_in 4
    std::vector<float> buf = test_sine(256, 300.0, 1.0f);
    const std::vector<float> in = buf;
    distortion_render_mono(&d, buf.data(), 256);
    for (int i = 0; i < 256; ++i) {
      ASSERT_LE(std::fabs(buf[i]), p1 / 128.0f);
      const float expect = p1 / 128.0f * std::fmin(1.0f, std::fmax(-1.0f, 4.0f * in[i]));
      ASSERT_FLOAT_EQ(buf[i], expect) << i;
    }
  }
}

// Overdrive and clip run four samples at a time: every sample, edge values
// included, is the per-sample formula's (any NaN for a NaN).
TEST(Distortion, OverdriveAndClipBlocksGiveThePerSampleResults) {
  // Edge inputs are signed zeros, the breakpoints at 1 and 2 with their next-lower floats,
  // denormals, near-maximum floats, infinities and NaNs.
  std::vector<float> in = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, std::nextafter(2.0f, 0.0f),
                           std::nextafter(1.0f, 0.0f), 1e-40f, -1e-40f, 3e38f, -3e38f,
                           INFINITY, -INFINITY, NAN, -NAN, 0.5f, 7.0f};
  // The fixed seed keeps the inputs the same on every run. Odd entries reinterpret random bits as
  // any float, including NaN and infinity. Even entries are integers over 1e9, roughly within
  // ±2.15. The 4019 samples in total leave a tail of 3 after the blocks of four.
  std::mt19937 rng(3);
  for (int i = 0; i < 4001; ++i) {
    const uint32_t bits = rng();
    float x;
    std::memcpy(&x, &bits, sizeof x);
    in.push_back(i % 2 ? x : static_cast<float>(static_cast<int32_t>(bits)) / 1e9f);
  }
  const struct { int mode; float gain, p1, p2; } cases[] = {
      {kDistOverdrive, 32, 128, 64}, {kDistOverdrive, 70, 90, 20}, {kDistOverdrive, 0, 5, 127},
      {kDistClip, 64, 128, 64},      {kDistClip, 40, 100, 10},
  };
  for (const auto& c : cases) {
    Distortion d = make_dist(static_cast<float>(c.mode), c.gain, c.p1, c.p2);
    std::vector<float> buf = in;
    distortion_render_mono(&d, buf.data(), static_cast<int>(buf.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      const float x = d.input_gain * in[i] + d.offset;
      const float clipped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
      const float expect = d.output_gain * (c.mode == kDistClip ? clipped : distortion_curve(x));
      // NaN payloads may differ, so NaN is checked only by isnan. Every other value is compared
      // bit for bit, which also tells -0 from +0.
      if (std::isnan(expect)) {
        ASSERT_TRUE(std::isnan(buf[i])) << in[i];
      } else {
        ASSERT_EQ(std::memcmp(&buf[i], &expect, sizeof expect), 0)
            << "mode " << c.mode << " input " << in[i] << ": " << buf[i] << " vs " << expect;
      }
    }
  }
}

TEST(Distortion, CrusherSteps) {
  struct Case {
    float gain, p1, p2;
    int step, mask;
  } cases[] = {{32, 0, 0, 1, 0}, {32, 0, 1, 1, 512}, {48, 3, 0, 769, 0}, {32, 1, 5, 257, 2560}};
  const float xs[] = {0.3f, -0.7f, 1e-3f, -0.123456f, 0.0f, 2.0f, -5.0f};
  for (const Case& c : cases) {
    Distortion d = make_dist(kDistCrusher, c.gain, c.p1, c.p2);
    EXPECT_EQ(d.crush_step, c.step);
    EXPECT_EQ(d.crush_mask, c.mask);
    const float g = std::exp2((c.gain - 32.0f) / 16.0f);
    EXPECT_FLOAT_EQ(d.crush_scale, g * 32768.0f / c.step);
    for (float x : xs) {
      float y = x;
      distortion_render_mono(&d, &y, 1);
      // The rounded value times the step is clamped to ±32767 before the mask, as the stage is
      // expected to do.
      long v = std::lrint(x * d.crush_scale) * c.step;
      v = v > 32767 ? 32767 : (v < -32767 ? -32767 : v);
      EXPECT_EQ(y, static_cast<float>(v ^ c.mask) / 32768.0f) << x;
    }
  }
}

// p1 = 0, p2 = 1: 16-bit rounding with bit 9 flipped.
TEST(Distortion, CrusherMaskFlipsBitNine) {
  Distortion d = make_dist(kDistCrusher, 32, 0, 1);
  float y = 1000.0f / 32768.0f;
  distortion_render_mono(&d, &y, 1);
  // y scales back to exactly 1000, and 1000 has bit 9 set, so the result is 488.
  EXPECT_EQ(y * 32768.0f, static_cast<float>(1000 ^ 512));
}

// Huge inputs saturate rather than wrapping the integer product.
TEST(Distortion, CrusherSaturatesHugeInput) {
  // Gain 128 gives input gain 64 and p1 100 gives step 25601. So 1e6 times the scale times the
  // step lands far beyond 32767, and the output must clamp at the full-scale value.
  Distortion d = make_dist(kDistCrusher, 128, 100, 0);
  float buf[2] = {1e6f, -1e6f};
  distortion_render_mono(&d, buf, 2);
  EXPECT_EQ(buf[0], 32767.0f / 32768.0f);
  EXPECT_EQ(buf[1], -32767.0f / 32768.0f);
}

// The ramp i+1 makes every sample distinct and nonzero, so each change marks one new sample taken
// by the hold. last starts at 0, which is the held value after reset, so a frozen hold counts no
// changes.
int count_holds(float p1, int n) {
  Distortion d = make_dist(kDistDecimator, 32, p1, 0);
  std::vector<float> buf(n);
  for (int i = 0; i < n; ++i) buf[i] = static_cast<float>(i + 1);
  distortion_render_mono(&d, buf.data(), n);
  int changes = 0;
  float last = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (buf[i] != last) {
      ++changes;
      EXPECT_EQ(buf[i], static_cast<float>(i + 1));  // a new value is the current sample
    }
    last = buf[i];
  }
  return changes;
}

TEST(Distortion, DecimatorRates) {
  const int n = 102400;
  // The p1 values 0, 64 and 127 fit one hold every 2^(10*(128-p1)/128) samples: 1024, 32 and about
  // 1.05. p1 128 instead yields no change at all.
  EXPECT_NEAR(count_holds(127, n), n * std::exp2(-10.0 / 128.0), 2);
  EXPECT_NEAR(count_holds(0, n), n / 1024.0, 1);
  EXPECT_NEAR(count_holds(64, n), n / 32.0, 1);
  EXPECT_EQ(count_holds(128, n), 0);  // rate 0 freezes the output
}

// A single hold phase drives both sides. The right side is the negated left, so each pair must
// stay mirrored and change only together.
TEST(Distortion, StereoDecimatorHoldsBothSidesTogether) {
  Distortion d = make_dist(kDistDecimator, 32, 64, 0);
  std::vector<float> buf(2 * 200);
  for (int i = 0; i < 200; ++i) {
    buf[2 * i] = static_cast<float>(i + 1);
    buf[2 * i + 1] = -static_cast<float>(i + 1);
  }
  distortion_render_stereo(&d, buf.data(), 200);
  int changes = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(buf[2 * i + 1], -buf[2 * i]) << i;
    if (i > 0 && buf[2 * i] != buf[2 * i - 2]) ++changes;
  }
  EXPECT_NEAR(changes, 200 / 32, 1);
}

// Modes 1 to 3 keep no per-side state, so 256 floats run as 128 interleaved pairs must equal 256
// mono samples.
TEST(Distortion, StereoMemorylessModesMatchMono) {
  for (float mode : {1.0f, 2.0f, 3.0f}) {
    Distortion m = make_dist(mode, 40, 90, 70);
    Distortion s = make_dist(mode, 40, 90, 70);
    std::vector<float> mono = test_sine(256, 1234.0, 0.9f);
    std::vector<float> stereo = mono;
    distortion_render_mono(&m, mono.data(), 256);
    distortion_render_stereo(&s, stereo.data(), 128);
    EXPECT_EQ(mono, stereo) << mode;
  }
}

// Filter modes: each side has its own filter; silence on the right stays
// what a filter fed silence gives (only the tiny bias response).
TEST(Distortion, StereoFilterModesKeepSidesIndependent) {
  // Distortion modes 5 to 11 map to filter modes mode - 4. Two reference Filters with the same
  // parameters, one fed zeros, must reproduce each side bit for bit.
  for (float mode = 5; mode <= 11; mode += 1) {
    Distortion d = make_dist(mode, 32, 80, 100);
    const std::vector<float> left = test_sine(256, 900.0, 0.8f);
    std::vector<float> stereo(512, 0.0f);
    for (int i = 0; i < 256; ++i) stereo[2 * i] = left[i];
    distortion_render_stereo(&d, stereo.data(), 256);

    Filter ref_l{}, ref_r{};
    filter_reset(&ref_l);
    filter_reset(&ref_r);
    const float p[3] = {mode - 4, 80, 100};
    filter_setup(&ref_l, p, 1.0f);
    filter_setup(&ref_r, p, 1.0f);
    std::vector<float> l = left, r(256, 0.0f);
    filter_render(&ref_l, l.data(), l.data(), 256);
    filter_render(&ref_r, r.data(), r.data(), 256);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(stereo[2 * i], l[i]) << mode << " " << i;
      ASSERT_EQ(stereo[2 * i + 1], r[i]) << mode << " " << i;
      ASSERT_LT(std::fabs(stereo[2 * i + 1]), 1e-3f);
    }
  }
}

TEST(Distortion, MonoFilterModeUsesFilterA) {
  // 6 + 4 selects filter mode 6. A 5000 Hz sine through the low-pass with p1 60 must fall below
  // 0.05 over the second half.
  Distortion d = make_dist(6 + 4, 32, 60, 30);  // ladder low-pass
  EXPECT_EQ(d.filter_a.mode, kFilterLadderLowPass);
  std::vector<float> buf = test_sine(128, 5000.0, 1.0f);
  distortion_render_mono(&d, buf.data(), 128);
  EXPECT_LT(test_peak(buf, 64, 128), 0.05f);
}

// Modes 12..15 would be filter modes 8..11, which do not exist: the stage
// passes the signal unchanged, mono and stereo.
TEST(Distortion, ModesTwelveToFifteenPassThrough) {
  // The same buffer then runs as 64 stereo pairs, and it must still be unchanged.
  for (float mode = 12; mode <= 15; mode += 1) {
    Distortion d = make_dist(mode, 50, 90, 90);
    std::vector<float> buf = test_sine(128, 440.0, 0.5f);
    const std::vector<float> in = buf;
    distortion_render_mono(&d, buf.data(), 128);
    EXPECT_EQ(buf, in) << mode;
    distortion_render_stereo(&d, buf.data(), 64);
    EXPECT_EQ(buf, in) << mode;
  }
}

TEST(Distortion, ModeUsesLowFourBitsAndOffPasses) {
  // Mode 0 passes even a 3.0-amplitude sine unchanged, with no clipping and no gain applied.
  Distortion d = make_dist(16 + 2, 32, 64, 64);  // 18 & 15 = 2: clip
  EXPECT_EQ(d.mode, kDistClip);
  Distortion off = make_dist(0, 100, 100, 100);
  std::vector<float> buf = test_sine(64, 440.0, 3.0f);
  const std::vector<float> in = buf;
  distortion_render_mono(&off, buf.data(), 64);
  EXPECT_EQ(buf, in);
}

TEST(Distortion, ResetClearsHoldAndFilters) {
  Distortion d = make_dist(kDistDecimator, 32, 100, 0);
  std::vector<float> buf = test_sine(64, 440.0, 1.0f);
  distortion_render_stereo(&d, buf.data(), 32);
  // The fields are set by hand so that reset is seen to restore the filter's low state to 0 and
  // its step to 1.
  d.filter_a.low = 1.0f;
  d.filter_b.step = 2;
  distortion_reset(&d);
  EXPECT_EQ(d.hold_phase, 0u);
  EXPECT_EQ(d.held_left, 0.0f);
  EXPECT_EQ(d.held_right, 0.0f);
  EXPECT_EQ(d.filter_a.low, 0.0f);
  EXPECT_EQ(d.filter_b.step, 1);
}

}  // namespace
