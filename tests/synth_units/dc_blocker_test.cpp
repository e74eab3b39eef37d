#include "synth/dc_blocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kR = 1.0f - 126.0f / 44100.0f;

// A constant input decays by R per sample (until the rounding of the
// difference x - x' leaves a residue of a few 2^-18); once the input falls
// silent the output decays to a residue far below that.
TEST(DcBlocker, ConstantDecaysByR) {
  for (float level : {1.0f, -0.25f}) {
    DcBlocker b;
    dc_blocker_clear(&b);
    std::vector<float> buf(6000, level);
    buf.resize(30000, 0.0f);
    dc_blocker_render(&b, buf.data(), 2000, kR);
    EXPECT_EQ(buf[0], level);
    for (int i = 1; i < 1000; ++i) ASSERT_NEAR(buf[i] / buf[i - 1], kR, 1e-4f) << i;
    EXPECT_NEAR(buf[1999], level * std::pow(kR, 1999.0f), 1e-5f);
    dc_blocker_render(&b, buf.data() + 2000, 28000, kR);  // continues across calls
    EXPECT_LT(std::fabs(buf[5999]), 1.2e-5f);
    EXPECT_NEAR(buf[6000], -level, 1e-4f);
    EXPECT_LT(std::fabs(buf.back()), 1e-10f);
  }
}

// Values far below 2^-18 are flushed to exact zero, never left denormal.
TEST(DcBlocker, FlushesTinyValuesToZero) {
  for (float tiny : {1e-13f, -1e-20f, 1e-30f, 1e-39f}) {
    DcBlocker b{0.0f, tiny};
    float x = 0.0f;
    dc_blocker_render(&b, &x, 1, kR);
    EXPECT_EQ(x, 0.0f) << tiny;
    EXPECT_EQ(b.y_prev, 0.0f) << tiny;
  }
}

TEST(DcBlocker, BlocksOffsetKeepsTone) {
  DcBlocker b;
  dc_blocker_clear(&b);
  std::vector<float> buf(44100);
  for (int i = 0; i < 44100; ++i) buf[i] = 0.5f + 0.25f * static_cast<float>(std::sin(2.0 * 3.14159265 * 1000.0 * i / 44100.0));
  dc_blocker_render(&b, buf.data(), 44100, kR);
  double mean = 0.0, peak = 0.0;
  for (int i = 22050; i < 44100; ++i) {
    mean += buf[i];
    peak = std::fmax(peak, std::fabs(buf[i]));
  }
  EXPECT_NEAR(mean / 22050.0, 0.0, 1e-3);
  EXPECT_NEAR(peak, 0.25, 0.01);
}

TEST(DcBlocker, StereoSidesIndependent) {
  DcBlockerStereo s;
  dc_blocker_clear_stereo(&s);
  DcBlocker ref;
  dc_blocker_clear(&ref);
  std::vector<float> buf(2 * 300), mono(300);
  for (int i = 0; i < 300; ++i) {
    buf[2 * i] = mono[i] = 0.3f + 0.001f * i;
    buf[2 * i + 1] = 0.0f;
  }
  dc_blocker_render_stereo(&s, buf.data(), 300, kR);
  dc_blocker_render(&ref, mono.data(), 300, kR);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(buf[2 * i], mono[i]);
    ASSERT_EQ(buf[2 * i + 1], 0.0f);
  }
}

}  // namespace
