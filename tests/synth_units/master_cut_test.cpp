#include "synth/master_cut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unit_test_util.h"

namespace {

MasterCut make_cut(float low, float high) {
  MasterCut m{};
  master_cut_clear(&m);
  const float p[2] = {low, high};
  master_cut_setup(&m, p);
  return m;
}

TEST(MasterCut, Coefficients) {
  struct Case {
    float low, high, lc, hc;
  } cases[] = {{0, 127, 1.0f / 16384.0f, 1.0f},
               {127, 121, 1.0f, (122.0f / 128.0f) * (122.0f / 128.0f)},
               {63, 126, 0.25f, (127.0f / 128.0f) * (127.0f / 128.0f)}};
  for (const Case& c : cases) {
    const MasterCut m = make_cut(c.low, c.high);
    EXPECT_FLOAT_EQ(m.low_coef, c.lc);
    EXPECT_FLOAT_EQ(m.high_coef, c.hc);
  }
}

// Low cut 127 (coefficient 1) is a first difference; high cut 127 passes it
// unchanged and leaves its state alone.
TEST(MasterCut, TopLowCutIsFirstDifference) {
  MasterCut m = make_cut(127, 127);
  m.high_state[0] = 7.0f;
  m.high_state[1] = -7.0f;
  const std::vector<float> mono = test_sine(300, 900.0, 0.8f);
  std::vector<float> buf(600);
  for (int i = 0; i < 300; ++i) {
    buf[2 * i] = mono[i];
    buf[2 * i + 1] = 0.5f * mono[i];
  }
  master_cut_render(&m, buf.data(), 150);
  master_cut_render(&m, buf.data() + 300, 150);
  for (int i = 0; i < 300; ++i) {
    const float prev = i > 0 ? mono[i - 1] : 0.0f;
    ASSERT_NEAR(buf[2 * i], mono[i] - prev, 1e-6f) << i;
    ASSERT_NEAR(buf[2 * i + 1], 0.5f * (mono[i] - prev), 1e-6f) << i;
  }
  EXPECT_EQ(m.high_state[0], 7.0f);
  EXPECT_EQ(m.high_state[1], -7.0f);
}

TEST(MasterCut, HighCutSmoothsLowCutOutput) {
  MasterCut m = make_cut(0, 121);
  const float hc = m.high_coef, lc = m.low_coef;
  std::vector<float> buf = {1.0f, -1.0f, 1.0f, -1.0f, 0.5f, 0.25f};
  const std::vector<float> in = buf;
  master_cut_render(&m, buf.data(), 3);
  for (int s = 0; s < 2; ++s) {
    float l = 0.0f, h = 0.0f;
    for (int i = 0; i < 3; ++i) {
      const float d = in[2 * i + s] - l;
      l = l + lc * d;
      h = h + hc * (d - h);
      EXPECT_EQ(buf[2 * i + s], h) << s << " " << i;
    }
  }
  // A steady tone low in the treble passes nearly unchanged; near Nyquist it is damped.
  MasterCut m2 = make_cut(0, 64);
  std::vector<float> hi(2 * 1000);
  for (int i = 0; i < 1000; ++i) hi[2 * i] = hi[2 * i + 1] = (i & 1) ? -0.5f : 0.5f;
  master_cut_render(&m2, hi.data(), 1000);
  EXPECT_LT(test_peak(hi, 900, 1000, 2), 0.25f);
}

// The fused pass gives the samples and states of the DC blocker followed
// by the cut, with the high cut open and closed, over several blocks.
TEST(MasterCut, DcAndCutInOnePassMatchTheTwoPasses) {
  const float coef = 1.0f - 126.0f / 44100.0f;
  for (const float high : {127.0f, 121.0f}) {
    MasterCut a = make_cut(20, high), b = a;
    DcBlockerStereo da{}, db{};
    const std::vector<float> left = test_sine(384, 50.0, 0.9f);
    const std::vector<float> right = test_sine(384, 3000.0, 0.4f);
    std::vector<float> one(768), two(768);
    for (int i = 0; i < 384; ++i) {
      one[2 * i] = two[2 * i] = left[i] + 0.25f;  // an offset for the DC blocker to remove
      one[2 * i + 1] = two[2 * i + 1] = right[i];
    }
    for (int block = 0; block < 3; ++block) {
      float* p = one.data() + 256 * block;
      float* q = two.data() + 256 * block;
      master_dc_cut_render(&da, coef, &a, p, 128);
      dc_blocker_render_stereo(&db, q, 128, coef);
      master_cut_render(&b, q, 128);
    }
    for (int i = 0; i < 768; ++i) ASSERT_EQ(one[i], two[i]) << high << " " << i;
    EXPECT_NE(one[700], left[350] + 0.25f);  // the stages did act
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&da, &db, sizeof da), 0);
  }
}

}  // namespace
