#include "synth/reverb.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <memory>
#include <vector>

#include "unit_test_util.h"

namespace {

const float kBase[6] = {0.966384590f, 0.958186388f, 0.953783929f,
                        0.950933158f, 0.994260073f, 0.998044729f};

std::unique_ptr<Reverb> make_reverb(float time, float high_cut, float low_cut, float volume) {
  auto r = std::make_unique<Reverb>();
  reverb_clear(r.get());
  const float p[4] = {time, high_cut, low_cut, volume};
  reverb_setup(r.get(), p, 1.0f);
  return r;
}

bool all_clear(const Reverb& r) {
  for (float v : r.lines)
    if (v != 0.0f) return false;
  for (int p : r.pos)
    if (p != 0) return false;
  for (float v : r.comb_state)
    if (v != 0.0f) return false;
  return r.low_cut_state[0] == 0.0f && r.low_cut_state[1] == 0.0f;
}

TEST(Reverb, TimeSixtyThreeGivesBaseGains) {
  auto r = make_reverb(63, 64, 0, 64);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r->gains[i], kBase[i]) << i;
}

TEST(Reverb, TimeZeroGainsNearOne) {
  auto r = make_reverb(0, 64, 0, 64);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(r->gains[i], 1.0f, 2e-5f) << i;
    EXPECT_LT(r->gains[i], 1.0f) << i;
  }
}

TEST(Reverb, SetupCoefficients) {
  auto r = make_reverb(42, 112, 32, 63);
  EXPECT_FLOAT_EQ(r->damping, 112.0f / 128.0f);
  EXPECT_FLOAT_EQ(r->low_cut, 1.0f / 256.0f);
  EXPECT_FLOAT_EQ(r->input_gain, 63.0f / 128.0f);
  EXPECT_FLOAT_EQ(r->gains[0], std::pow(kBase[0], (43.0f / 64.0f) * (43.0f / 64.0f)));
}

// The input enters combs 2 and 4 inverted: with full damping (the combs pass
// the input straight to their state) the first sample cancels exactly, and
// the response only appears once the shortest comb comes round.
TEST(Reverb, CombSignsAlternate) {
  auto r = make_reverb(63, 128, 0, 128);
  std::vector<float> send(1400, 0.0f), mix(2 * 1400, 0.0f);
  send[0] = 1.0f;
  reverb_render(r.get(), send.data(), mix.data(), 1400);
  for (int i = 0; i < 1309; ++i) ASSERT_EQ(mix[2 * i], 0.0f) << i;
  for (int i = 0; i < 1327; ++i) ASSERT_EQ(mix[2 * i + 1], 0.0f) << i;
  EXPECT_NE(mix[2 * 1309], 0.0f);
  EXPECT_NE(mix[2 * 1327 + 1], 0.0f);
}

TEST(Reverb, TailRingsOnBothSides) {
  auto r = make_reverb(42, 112, 32, 63);
  std::vector<float> send = test_sine(4096, 300.0, 0.5f), mix(2 * 4096, 0.0f);
  for (int i = 2048; i < 4096; ++i) send[i] = 0.0f;
  reverb_render(r.get(), send.data(), mix.data(), 4096);
  EXPECT_GT(test_peak(mix, 3000, 4096, 2, 0), 0.01f);
  EXPECT_GT(test_peak(mix, 3000, 4096, 2, 1), 0.01f);
  EXPECT_FALSE(all_clear(*r));
}

// When an operation of the block underflows, the reverb clears its lines
// and states; gains and coefficients stay.
TEST(Reverb, UnderflowGuardClears) {
  auto r = make_reverb(42, 112, 32, 37);
  std::vector<float> send = test_sine(512, 300.0, 0.5f), mix(2 * 512, 0.0f);
  reverb_render(r.get(), send.data(), mix.data(), 512);
  ASSERT_FALSE(all_clear(*r));
  const float gain0 = r->gains[0], damping = r->damping;

  // A send sample whose scaled value is denormal underflows.
  std::vector<float> tiny(128, 0.0f);
  tiny[5] = 1.2345678e-38f;
  std::vector<float> mix2(2 * 128, 0.0f);
  reverb_render(r.get(), tiny.data(), mix2.data(), 128);
  EXPECT_TRUE(all_clear(*r));
  EXPECT_EQ(r->gains[0], gain0);
  EXPECT_EQ(r->damping, damping);
}

// An underflow raised before the block (elsewhere in the engine) does not
// count: the flag is cleared when the block starts.
TEST(Reverb, EarlierUnderflowIgnored) {
  auto r = make_reverb(42, 112, 32, 63);
  std::vector<float> send = test_sine(256, 300.0, 0.5f), mix(2 * 256, 0.0f);
  std::feraiseexcept(FE_UNDERFLOW);
  reverb_render(r.get(), send.data(), mix.data(), 256);
  EXPECT_FALSE(all_clear(*r));
}

}  // namespace
