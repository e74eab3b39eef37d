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

// The underflow guard is an explicit test of every multiplication (there
// are no exception flags in WebAssembly); it must clear in exactly the
// blocks where the processor's underflow flag is raised. Sends with tiny
// values of every kind (inexact and exact denormal products, products that
// round to zero or to FLT_MIN, zeros) into reverbs with small coefficients,
// block by block against the flag-based reference.
TEST(Reverb, ExplicitUnderflowTestClearsWhereTheFlagIsRaised) {
  const float settings[][4] = {{42, 112, 32, 63}, {63, 1, 1, 1}, {0, 127, 2, 64}, {10, 64, 0, 128}};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const float flt_min = 1.17549435e-38f;
  const float tiny[] = {1.2345678e-38f, std::ldexp(1.0f, -130), std::ldexp(1.0f, -149), std::ldexp(3.0f, -149),
                        flt_min, flt_min * 1.5f, std::ldexp(1.0f, -100), std::ldexp(1.0f, -120), 0.0f, -0.0f,
                        std::nextafter(flt_min, 0.0f), std::ldexp(1.0f, -126) * 1.00001f};
  int cleared = 0, kept = 0;
  for (const auto& p : settings) {
    auto fast = make_reverb(p[0], p[1], p[2], p[3]);
    auto slow = make_reverb(p[0], p[1], p[2], p[3]);
    for (int block = 0; block < 400; ++block) {
      const int n = 1 + int(next() % 200);
      std::vector<float> send(n);
      const uint32_t kind = next() % 4;
      for (float& v : send) {
        if (kind == 0) {
          v = 0.0f;
        } else if (kind == 1 || next() % 16) {
          v = (float(next() % 2001) - 1000.0f) / 1000.0f;
        } else {
          v = tiny[next() % (sizeof tiny / sizeof tiny[0])] * (next() % 2 ? 1.0f : -1.0f);
        }
      }
      std::vector<float> a(2 * n, 0.0f), b(2 * n, 0.0f);
      reverb_render(fast.get(), send.data(), a.data(), n);
      reference_render(slow.get(), send.data(), b.data(), n);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0) << block;
      ASSERT_EQ(std::memcmp(fast.get(), slow.get(), sizeof(Reverb)), 0) << block;
      if (all_clear(*fast)) ++cleared; else ++kept;
    }
  }
  EXPECT_GT(cleared, 50);
  EXPECT_GT(kept, 50);
}

// An exactly representable denormal product does not underflow (IEEE: tiny
// and inexact), so it leaves the reverb running.
TEST(Reverb, ExactDenormalProductDoesNotClear) {
  auto r = make_reverb(42, 112, 32, 64);  // input gain 0.5
  std::vector<float> send = test_sine(512, 300.0, 0.5f), mix(2 * 512, 0.0f);
  reverb_render(r.get(), send.data(), mix.data(), 512);
  std::vector<float> tiny(128, 0.0f);
  tiny[3] = std::ldexp(1.0f, -130);  // x 0.5 = 2^-131, exact
  std::vector<float> mix2(2 * 128, 0.0f);
  reverb_render(r.get(), tiny.data(), mix2.data(), 128);
  EXPECT_FALSE(all_clear(*r));
}

}  // namespace
