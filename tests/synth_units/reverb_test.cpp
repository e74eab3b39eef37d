#include "synth/reverb.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <algorithm>
#include <cmath>
#include <cstring>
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

// The reverb sample by sample, every line position wrapped on its own: the
// block render (cut at wraps, four samples at a time, both sides at once)
// must give exactly these samples and leave exactly this state, whatever
// the block lengths.
void reference_render(Reverb* r, const float* send, float* mix, int count) {
  std::feclearexcept(FE_UNDERFLOW);
  for (int side = 0; side < 2; ++side) {
    float* line[6];
    float* base = r->lines;
    for (int k = 0; k < side * 6; ++k) base += kReverbLengths[k];
    for (int k = 0; k < 6; ++k) {
      line[k] = base;
      base += kReverbLengths[side * 6 + k];
    }
    int* pos = r->pos + side * 6;
    float* s = r->comb_state + side * 4;
    float& h = r->low_cut_state[side];
    for (int i = 0; i < count; ++i) {
      const float x = send[i] * r->input_gain + 1.0f / 262144.0f;
      float acc = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const float in = k % 2 ? -x : x;
        s[k] = s[k] + r->damping * (in + r->gains[k] * line[k][pos[k]] - s[k]);
        line[k][pos[k]] = s[k];
        acc = k == 0 ? s[0] : acc + s[k];
      }
      for (int k = 4; k < 6; ++k) {
        const float p = line[k][pos[k]];
        const float w = acc + r->gains[k] * p;
        line[k][pos[k]] = w;
        acc = p - r->gains[k] * w;
      }
      h = h + r->low_cut * (acc - h);
      mix[2 * i + side] += acc - h;
      for (int k = 0; k < 6; ++k) pos[k] = (pos[k] + 1) % kReverbLengths[side * 6 + k];
    }
  }
  if (std::fetestexcept(FE_UNDERFLOW)) {
    std::memset(r->pos, 0, sizeof r->pos);
    std::memset(r->comb_state, 0, sizeof r->comb_state);
    std::memset(r->low_cut_state, 0, sizeof r->low_cut_state);
    std::memset(r->lines, 0, sizeof r->lines);
  }
}

TEST(Reverb, BlocksGiveTheSamplesOfTheSampleBySampleReverb) {
  auto fast = make_reverb(42, 112, 32, 63);
  auto slow = make_reverb(42, 112, 32, 63);
  const int total = 9000;
  std::vector<float> send = test_sine(total, 300.0, 0.5f);
  for (int i = 0; i < total; i += 97) send[i] = -send[i] * 3.0f;  // some jumps
  std::vector<float> a(2 * total, 0.25f), b(2 * total, 0.25f);
  const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 64, 127, 128, 129, 300, 1000};
  int done = 0;
  for (int k = 0; done < total; ++k) {
    const int n = std::min(lengths[k % 13], total - done);
    reverb_render(fast.get(), send.data() + done, a.data() + 2 * done, n);
    reference_render(slow.get(), send.data() + done, b.data() + 2 * done, n);
    done += n;
  }
  float wet = 0.0f;
  for (float v : a) wet = std::fmax(wet, std::fabs(v - 0.25f));
  EXPECT_GT(wet, 0.01f);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0);
  EXPECT_EQ(std::memcmp(fast.get(), slow.get(), sizeof(Reverb)), 0);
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
