/*
 * Measures the bass boost shelf. gain_db copies one mono sine onto both stereo sides and renders
 * it through a boost set up with the sine and cosine of the 150 Hz angle at 44100 Hz. It returns
 * output power over input power in dB, and both sides must match exactly.
 */
#include "synth/bass_boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "unit_test_util.h"

namespace {

const float kSn = static_cast<float>(std::sin(2.0 * kTestPi * 150.0 / 44100.0));
const float kCs = static_cast<float>(std::cos(2.0 * kTestPi * 150.0 / 44100.0));

// Gain in dB of a steady sine through the boost (RMS over whole periods).
double gain_db(float boost, double freq) {
  BassBoost b{};
  bass_boost_setup(&b, boost, kSn, kCs);
  // 66150 samples are 1.5 s at 44100 Hz. Only the last 22050 (0.5 s) are measured, after the
  // filter has settled, and they span whole periods of each tested frequency, e.g. 10 periods at
  // 20 Hz.
  const int n = 66150;
  const std::vector<float> mono = test_sine(n, freq, 0.25f);
  std::vector<float> buf(2 * n);
  for (int i = 0; i < n; ++i) buf[2 * i] = buf[2 * i + 1] = mono[i];
  bass_boost_render(&b, buf.data(), n);
  double in = 0.0, out_l = 0.0, out_r = 0.0;
  for (int i = n - 22050; i < n; ++i) {
    in += double(mono[i]) * mono[i];
    out_l += double(buf[2 * i]) * buf[2 * i];
    out_r += double(buf[2 * i + 1]) * buf[2 * i + 1];
  }
  EXPECT_EQ(out_l, out_r);
  return 10.0 * std::log10(out_l / in);
}

TEST(BassBoost, ShelfGains) {
  struct Case {
    float boost;
    double freq, db, tol;
  } cases[] = {
      {127, 20.0, 11.94, 0.03}, {127, 10000.0, 0.0, 0.02}, {127, 1000.0, 0.008, 0.02},
      {64, 20.0, 6.02, 0.03},   {64, 10000.0, 0.0, 0.02},
  };
  for (const Case& c : cases) EXPECT_NEAR(gain_db(c.boost, c.freq), c.db, c.tol) << c.boost << " @" << c.freq;
}

TEST(BassBoost, ZeroLeavesSignalAndCoefficients) {
  BassBoost b{};
  bass_boost_setup(&b, 127, kSn, kCs);
  const BassBoost before = b;
  // Boost 0 only clears enable: the boost-127 coefficients stay, and rendering leaves the samples
  // and the filter history untouched.
  bass_boost_setup(&b, 0, kSn, kCs);
  EXPECT_EQ(b.enable, 0);
  EXPECT_EQ(b.b0, before.b0);
  EXPECT_EQ(b.b1, before.b1);
  EXPECT_EQ(b.b2, before.b2);
  EXPECT_EQ(b.a1, before.a1);
  EXPECT_EQ(b.a2, before.a2);
  std::vector<float> buf = test_sine(256, 60.0, 0.5f);
  const std::vector<float> in = buf;
  bass_boost_render(&b, buf.data(), 128);
  EXPECT_EQ(buf, in);
  EXPECT_EQ(b.x1_left, 0.0f);
  EXPECT_EQ(b.y1_right, 0.0f);
}

}  // namespace
