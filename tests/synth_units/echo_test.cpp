#include "synth/echo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unit_test_util.h"

namespace {

struct EchoFixture {
  std::vector<float> left = std::vector<float>(kEchoLineLength, 1.0f);
  std::vector<float> right = std::vector<float>(kEchoLineLength, 1.0f);
  ModDelay e{};
  explicit EchoFixture(float amount, float depth = 0) {
    echo_attach(&e, left.data(), right.data());
    // Times 248 and 496; with a depth, a modulation rate too.
    const float p[7] = {amount, 64, 1, 2, depth != 0 ? 40.0f : 0.0f, depth, 64};
    echo_setup(&e, p, 1.0f);
  }
};

TEST(Echo, AttachClearsAndScalesTimes) {
  EchoFixture f(100);
  EXPECT_EQ(f.e.mask, kEchoLineLength - 1);
  EXPECT_EQ(f.e.left_time, 248);
  EXPECT_EQ(f.e.right_time, 496);
  for (int i = 0; i < kEchoLineLength; ++i) ASSERT_EQ(f.left[i] + f.right[i], 0.0f);
}

// Send form: no dry signal, the delayed send is added to the mix.
TEST(Echo, SendAddsDelayedSignalOnly) {
  EchoFixture f(128);
  const int n = 600;
  std::vector<float> send(n, 0.0f), mix(2 * n, 0.5f);
  send[0] = 1.0f;
  echo_render(&f.e, send.data(), mix.data(), n);
  for (int i = 0; i < n; ++i) {
    const float l = i == 247 ? 1.0f + kTestBias : (i > 247 ? kTestBias : 0.0f);
    const float r = i == 496 ? 1.0f + kTestBias : (i > 496 ? kTestBias : 0.0f);
    ASSERT_NEAR(mix[2 * i], 0.5f + l, 1e-6f) << i;
    ASSERT_NEAR(mix[2 * i + 1], 0.5f + r, 1e-6f) << i;
  }
}

TEST(Echo, AmountSixtyFourLeavesLinesUntouched) {
  EchoFixture f(64);
  for (int i = 0; i < kEchoLineLength; ++i) f.left[i] = f.right[i] = 0.125f * (i & 7);
  const std::vector<float> before_l = f.left, before_r = f.right;
  std::vector<float> send = test_sine(128, 500.0, 0.9f), mix(256, 0.0f);
  for (int block = 0; block < 10; ++block) echo_render(&f.e, send.data(), mix.data(), 128);
  EXPECT_EQ(f.left, before_l);
  EXPECT_EQ(f.right, before_r);
  EXPECT_EQ(mix, std::vector<float>(256, 0.0f));
  EXPECT_EQ(f.e.write, 0);
}

// The echo with the master DC blocker and cut in the same loop gives the
// samples and states of the echo followed by the two stages, blocks apart:
// echo on (with and without modulation) and off, high cut open and closed.
TEST(Echo, WithMasterCutMatchesEchoThenCut) {
  struct Case {
    float amount, depth, high;
  } cases[] = {{100, 0, 127}, {30, 50, 121}, {64, 0, 121}, {128, 90, 127}};
  const float coef = 1.0f - 126.0f / 44100.0f;
  for (const Case& c : cases) {
    EchoFixture a(c.amount, c.depth), b(c.amount, c.depth);
    MasterCut cut_a{}, cut_b{};
    master_cut_clear(&cut_a);
    const float cp[2] = {20, c.high};
    master_cut_setup(&cut_a, cp);
    cut_b = cut_a;
    DcBlockerStereo dc_a{}, dc_b{};
    const int n = 128 * 6;
    std::vector<float> send = test_sine(n, 440.0, 0.8f);
    std::vector<float> one(2 * n), two(2 * n);
    for (int i = 0; i < 2 * n; ++i) one[i] = two[i] = 0.25f + 0.001f * float(i % 7);
    for (int k = 0; k < n; k += 128) {
      echo_render_cut(&a.e, send.data() + k, one.data() + 2 * k, 128, &dc_a, coef, &cut_a);
      echo_render(&b.e, send.data() + k, two.data() + 2 * k, 128);
      master_dc_cut_render(&dc_b, coef, &cut_b, two.data() + 2 * k, 128);
    }
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(std::memcmp(one.data(), two.data(), sizeof(float) * one.size()), 0);
    EXPECT_NE(one[2 * n - 1], 0.25f + 0.001f * float((2 * n - 1) % 7));  // the stages did act
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.e.write, b.e.write);
    EXPECT_EQ(a.e.mod_phase, b.e.mod_phase);
    EXPECT_EQ(std::memcmp(&cut_a, &cut_b, sizeof cut_a), 0);
    EXPECT_EQ(std::memcmp(&dc_a, &dc_b, sizeof dc_a), 0);
  }
}

}  // namespace
