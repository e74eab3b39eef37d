#include "synth/echo.h"

#include <gtest/gtest.h>

#include <vector>

#include "unit_test_util.h"

namespace {

struct EchoFixture {
  std::vector<float> left = std::vector<float>(kEchoLineLength, 1.0f);
  std::vector<float> right = std::vector<float>(kEchoLineLength, 1.0f);
  ModDelay e{};
  explicit EchoFixture(float amount) {
    echo_attach(&e, left.data(), right.data());
    const float p[7] = {amount, 64, 1, 2, 0, 0, 64};  // times 248 and 496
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

}  // namespace
