#include "synth/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "unit_test_util.h"

namespace {

// Parameters: mode, stereo, auto gain, look-ahead, threshold, ratio, attack,
// release, output gain.
struct Params {
  float v[9];
};

std::unique_ptr<Compressor> make_comp(const Params& p) {
  auto c = std::make_unique<Compressor>();
  compressor_init(c.get());
  compressor_setup(c.get(), p.v);
  return c;
}

void render(Compressor* c, std::vector<float>* buf) {
  const int pairs = static_cast<int>(buf->size() / 2);
  std::vector<float> det(buf->size());
  compressor_render(c, buf->data(), det.data(), pairs);
}

std::vector<float> stereo_sine(int pairs, double freq, float amp) {
  const std::vector<float> m = test_sine(pairs, freq, amp);
  std::vector<float> s(2 * pairs);
  for (int i = 0; i < pairs; ++i) {
    s[2 * i] = m[i];
    s[2 * i + 1] = -0.5f * m[i];
  }
  return s;
}

// The block the plain way, detector over the block first and then the gain
// loop: the compressor runs its detector inside the gain loop and must give
// exactly these samples and states, in every detector mode.
void two_pass_render(Compressor* c, float* buf, int pairs) {
  if (c->mode_code & kCompModeOff) return;
  const float bias = 1.0f / 262144.0f;
  const float inv_t = c->threshold_recip;
  auto peak = [&](float level, float m) {
    const float decayed = level * kCompPeakDecay + bias;
    return m > decayed ? m : decayed;
  };
  auto rms = [](float sum) { return std::sqrt(sum > 0.0f ? sum : 0.0f) * 0.0110485433f; };
  std::vector<float> det(2 * pairs);
  for (int i = 0; i < pairs; ++i) {
    const float l = buf[2 * i], r = buf[2 * i + 1];
    switch (c->mode_code & 3) {
      case 0:
        c->peak_left = peak(c->peak_left, std::fabs((l + r) / 2.0f));
        det[2 * i] = det[2 * i + 1] = c->peak_left * inv_t;
        break;
      case kCompModeRms: {
        const float m = (l + r) / 2.0f + bias;
        c->rms_sum_left = c->rms_sum_left - c->rms_window[c->rms_pos] + m * m;
        c->rms_window[c->rms_pos] = m * m;
        c->rms_pos = (c->rms_pos + 1) & (kCompRmsWindow - 1);
        det[2 * i] = det[2 * i + 1] = rms(c->rms_sum_left) * inv_t;
        break;
      }
      case kCompModeSeparate:
        c->peak_left = peak(c->peak_left, std::fabs(l));
        c->peak_right = peak(c->peak_right, std::fabs(r));
        det[2 * i] = c->peak_left * inv_t;
        det[2 * i + 1] = c->peak_right * inv_t;
        break;
      default: {
        const float ml = l + bias, mr = r + bias;
        float* w = c->rms_window + 2 * c->rms_pos;
        c->rms_sum_left = c->rms_sum_left - w[0] + ml * ml;
        w[0] = ml * ml;
        c->rms_sum_right = c->rms_sum_right - w[1] + mr * mr;
        w[1] = mr * mr;
        det[2 * i] = rms(c->rms_sum_left) * inv_t;
        det[2 * i + 1] = rms(c->rms_sum_right) * inv_t;
        c->rms_pos = (c->rms_pos + 1) & (kCompRmsWindow - 1);
      }
    }
  }
  float g[2] = {c->gain_left, c->gain_right};
  for (int i = 0; i < pairs; ++i) {
    float* slot = &c->look_ahead_line[2 * c->look_ahead_pos];
    for (int s = 0; s < 2; ++s) {
      const float delayed = slot[s];
      slot[s] = buf[2 * i + s] * inv_t;
      const float d = det[2 * i + s];
      const float t = d < 1.0f ? 1.0f : 1.0f / (1.0f + c->ratio * (d - 1.0f));
      g[s] = g[s] + (t < g[s] ? c->attack_coef : c->release_coef) * (t - g[s]);
      buf[2 * i + s] = delayed * c->output_gain * g[s];
    }
    if (++c->look_ahead_pos > c->look_ahead) c->look_ahead_pos = 0;
  }
  c->gain_left = g[0];
  c->gain_right = g[1];
}

TEST(Compressor, DetectorInTheGainLoopMatchesTwoPasses) {
  for (float mode : {1.0f, 2.0f}) {
    for (float stereo : {0.0f, 1.0f}) {
      const Params p = {{mode, stereo, 0, 3, 30, 90, 20, 40, 70}};
      auto a = make_comp(p), b = make_comp(p);
      std::vector<float> one = stereo_sine(640, 300.0, 0.9f);
      for (int i = 0; i < 1280; i += 3) one[i] *= 0.3f;  // the sides differ more
      std::vector<float> two = one, det(256);
      for (int k = 0; k < 640; k += 128) {
        compressor_render(a.get(), one.data() + 2 * k, det.data(), 128);
        two_pass_render(b.get(), two.data() + 2 * k, 128);
      }
      SCOPED_TRACE(testing::Message() << "mode " << mode << " stereo " << stereo);
      EXPECT_LT(a->gain_left, 0.9f);  // it did compress
      EXPECT_EQ(std::memcmp(one.data(), two.data(), sizeof(float) * one.size()), 0);
      EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(Compressor)), 0);
    }
  }
}

// Ratio 0 with gains of exactly 1 takes a shorter loop (no gain computer);
// it must give the samples and states of the full one: in every detector
// mode, when the ratio is raised later (the detector kept its level), and
// when an infinite sample makes the full loop's gain NaN mid-block.
TEST(Compressor, RatioZeroPathMatchesTwoPasses) {
  for (float mode : {1.0f, 2.0f}) {
    for (float stereo : {0.0f, 1.0f}) {
      for (bool infinite : {false, true}) {
        Params p = {{mode, stereo, 0, 3, 30, 0, 20, 40, 70}};
        auto a = make_comp(p), b = make_comp(p);
        std::vector<float> one = stereo_sine(768, 300.0, 0.9f);
        for (int i = 0; i < 1536; i += 3) one[i] *= 0.3f;
        if (infinite) one[2 * 200 + 1] = INFINITY;
        std::vector<float> two = one, det(256);
        for (int k = 0; k < 768; k += 128) {
          if (k == 384) {  // the ratio goes up; the mode stays, so nothing resets
            p.v[5] = 90;
            compressor_setup(a.get(), p.v);
            compressor_setup(b.get(), p.v);
          }
          compressor_render(a.get(), one.data() + 2 * k, det.data(), 128);
          two_pass_render(b.get(), two.data() + 2 * k, 128);
        }
        SCOPED_TRACE(testing::Message() << "mode " << mode << " stereo " << stereo << " inf " << infinite);
        if (!infinite) EXPECT_LT(a->gain_left, 0.9f);  // it compressed after the ratio went up
        EXPECT_EQ(std::memcmp(one.data(), two.data(), sizeof(float) * one.size()), 0);
        EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(Compressor)), 0);
      }
    }
  }
}

// The master DC blocker and cut in the compressor's loop give the samples
// and states of the two stages and then the compressor, blocks apart:
// detector modes, the compressor off, high cut open and closed.
TEST(Compressor, WithMasterCutMatchesCutThenCompressor) {
  struct Case {
    float mode, stereo, high;
  } cases[] = {{1, 0, 127}, {2, 1, 121}, {1, 1, 121}, {0, 0, 127}};
  const float coef = 1.0f - 126.0f / 44100.0f;
  for (const Case& k : cases) {
    const Params p = {{k.mode, k.stereo, 0, 3, 30, 90, 20, 40, 70}};
    auto a = make_comp(p), b = make_comp(p);
    MasterCut cut_a{};
    master_cut_clear(&cut_a);
    const float cp[2] = {20, k.high};
    master_cut_setup(&cut_a, cp);
    MasterCut cut_b = cut_a;
    DcBlockerStereo dc_a{}, dc_b{};
    std::vector<float> one = stereo_sine(640, 300.0, 0.9f);
    for (float& v : one) v += 0.2f;  // an offset for the DC blocker
    std::vector<float> two = one, det(256);
    for (int i = 0; i < 640; i += 128) {
      compressor_render_cut(a.get(), one.data() + 2 * i, 128, &dc_a, coef, &cut_a);
      master_dc_cut_render(&dc_b, coef, &cut_b, two.data() + 2 * i, 128);
      compressor_render(b.get(), two.data() + 2 * i, det.data(), 128);
    }
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << " high " << k.high);
    EXPECT_NE(one[1000], 0.2f + stereo_sine(640, 300.0, 0.9f)[1000]);  // the stages did act
    EXPECT_EQ(std::memcmp(one.data(), two.data(), sizeof(float) * one.size()), 0);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(Compressor)), 0);
    EXPECT_EQ(std::memcmp(&cut_a, &cut_b, sizeof cut_a), 0);
    EXPECT_EQ(std::memcmp(&dc_a, &dc_b, sizeof dc_a), 0);
  }
}

TEST(Compressor, StartState) {
  auto c = std::make_unique<Compressor>();
  compressor_init(c.get());
  EXPECT_EQ(c->mode_code, 2);
  EXPECT_EQ(c->prev_mode_code, 0);
  EXPECT_EQ(c->gain_left, 0.0f);
}

TEST(Compressor, ModeCodes) {
  struct Case {
    float mode, stereo;
    int code;
  } cases[] = {{0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {2, 0, 1}, {1, 1, 2}, {2, 1, 3}};
  for (const Case& c : cases) {
    auto comp = make_comp({{c.mode, c.stereo, 0, 0, 64, 0, 0, 0, 64}});
    EXPECT_EQ(comp->mode_code, c.code) << c.mode << " " << c.stereo;
  }
}

// A first mode code of 0 equals the start's previous code: no reset, the
// gains start at 0 and rise with the release coefficient. Other first codes
// reset the gains to 1.
TEST(Compressor, FirstPeakLinkedCodeDoesNotReset) {
  auto peak = make_comp({{1, 0, 0, 0, 64, 0, 0, 64, 64}});
  EXPECT_EQ(peak->gain_left, 0.0f);
  EXPECT_EQ(peak->gain_right, 0.0f);
  std::vector<float> buf(2 * 4, 0.5f);
  render(peak.get(), &buf);
  const float rel = std::exp2(-8.0f);
  EXPECT_NEAR(peak->gain_left, 1.0f - std::pow(1.0f - rel, 4.0f), 1e-6f);
  auto rms = make_comp({{2, 0, 0, 0, 64, 0, 0, 64, 64}});
  EXPECT_EQ(rms->gain_left, 1.0f);
  EXPECT_EQ(rms->gain_right, 1.0f);
}

TEST(Compressor, ModeZeroPassesUnchangedAndUndelayed) {
  auto c = make_comp({{0, 0, 0, 100, 0, 128, 0, 0, 100}});
  std::vector<float> buf = stereo_sine(128, 1000.0, 2.0f);
  const std::vector<float> in = buf;
  render(c.get(), &buf);
  EXPECT_EQ(buf, in);
  EXPECT_EQ(c->look_ahead_pos, 0);
}

// Ratio 0 keeps the level: the output is the input delayed by look-ahead + 1
// samples, scaled by the output gain (2^((80 - 64)/16) = 2), in both
// detector modes, across block boundaries.
TEST(Compressor, RatioZeroOnlyDelaysAndScales) {
  for (float mode : {1.0f, 2.0f}) {
    for (float stereo : {0.0f, 1.0f}) {
      auto c = make_comp({{mode, stereo, 0, 1, 40, 0, 0, 0, 80}});
      EXPECT_EQ(c->look_ahead, 44);
      const std::vector<float> in = stereo_sine(512, 700.0, 0.8f);
      std::vector<float> out = in;
      std::vector<float> det(256);
      for (int b = 0; b < 4; ++b) compressor_render(c.get(), out.data() + 256 * b, det.data(), 128);
      for (int i = 0; i < 512; ++i) {
        for (int s = 0; s < 2; ++s) {
          const float expect = i >= 45 ? 2.0f * in[2 * (i - 45) + s] : 0.0f;
          ASSERT_NEAR(out[2 * i + s], expect, 1e-5f) << mode << " " << stereo << " " << i;
        }
      }
    }
  }
}

// Ratio 1 and a detector value of 4 give a target gain of 1/4: a constant
// level of 4 T with instant attack settles there at once.
TEST(Compressor, RatioOneTargetsQuarterAtFourTimesThreshold) {
  auto c = make_comp({{1, 1, 0, 0, 0, 128, 0, 64, 64}});  // T = 2^-7, peak per side
  const float x = 4.0f / 128.0f;
  std::vector<float> buf(2 * 16);
  for (int i = 0; i < 16; ++i) {
    buf[2 * i] = x;
    buf[2 * i + 1] = -x;
  }
  render(c.get(), &buf);
  EXPECT_FLOAT_EQ(c->gain_left, 0.25f);
  EXPECT_FLOAT_EQ(c->gain_right, 0.25f);
  EXPECT_EQ(buf[0], 0.0f);  // one sample of delay with look-ahead 0
  EXPECT_FLOAT_EQ(buf[2], 0.25f * x);
  EXPECT_FLOAT_EQ(buf[3], -0.25f * x);
}

TEST(Compressor, LoudSignalIsReducedQuietOneNot) {
  // RMS linked on the mid signal (a quarter of the left amplitude), T = 0.044.
  auto c = make_comp({{2, 0, 0, 0, 32, 128, 20, 40, 64}});
  std::vector<float> loud = stereo_sine(8192 * 2, 200.0, 1.0f);
  render(c.get(), &loud);
  EXPECT_LT(test_peak(loud, 12000, 16384, 2), 0.6f);
  auto q = make_comp({{2, 0, 0, 0, 32, 128, 20, 40, 64}});
  std::vector<float> quiet = stereo_sine(8192 * 2, 200.0, 0.05f);
  render(q.get(), &quiet);
  EXPECT_NEAR(test_peak(quiet, 12000, 16384, 2), 0.05f, 1e-3f);
}

TEST(Compressor, AutoGainDividesByThreshold) {
  auto c = make_comp({{1, 0, 1, 0, 64, 0, 0, 0, 64}});  // T = 0.25
  EXPECT_FLOAT_EQ(c->output_gain, 1.0f);
  std::vector<float> buf(2 * 4, 0.1f);
  render(c.get(), &buf);
  EXPECT_FLOAT_EQ(buf[2], 0.1f / 0.25f);
}

TEST(Compressor, ModeChangeResetsGainsAndRms) {
  auto c = make_comp({{2, 1, 0, 0, 0, 128, 0, 0, 64}});
  std::vector<float> buf = stereo_sine(1024, 300.0, 1.0f);
  render(c.get(), &buf);
  EXPECT_LT(c->gain_left, 1.0f);
  EXPECT_GT(c->rms_sum_left, 0.0f);
  const float p[9] = {1, 1, 0, 0, 0, 128, 0, 0, 64};  // peak per side
  compressor_setup(c.get(), p);
  EXPECT_EQ(c->gain_left, 1.0f);
  EXPECT_EQ(c->gain_right, 1.0f);
  EXPECT_EQ(c->rms_sum_left, 0.0f);
  EXPECT_EQ(c->rms_sum_right, 0.0f);
  for (float v : c->rms_window) ASSERT_EQ(v, 0.0f);
  render(c.get(), &buf);
  EXPECT_GT(c->peak_left, 0.0f);
  const float q[9] = {2, 1, 0, 0, 0, 128, 0, 0, 64};  // back to RMS
  compressor_setup(c.get(), q);
  EXPECT_EQ(c->peak_left, 0.0f);
  EXPECT_EQ(c->gain_right, 1.0f);
  // The same mode code again changes nothing.
  render(c.get(), &buf);
  const float g = c->gain_left;
  compressor_setup(c.get(), q);
  EXPECT_EQ(c->gain_left, g);
}

// Once a loud stretch has left the RMS window, rounding can leave the
// running sums a hair below zero; the detector must stay finite.
TEST(Compressor, RmsStaysFiniteWithSumBelowZero) {
  for (float stereo : {0.0f, 1.0f}) {
    auto c = make_comp({{2, stereo, 0, 0, 20, 100, 10, 10, 64}});
    c->rms_sum_left = -1e-6f;
    c->rms_sum_right = -1e-6f;
    std::vector<float> silence(2 * 256, 0.0f);
    render(c.get(), &silence);
    for (float v : silence) ASSERT_TRUE(std::isfinite(v)) << stereo;
    EXPECT_TRUE(std::isfinite(c->gain_left));
    EXPECT_TRUE(std::isfinite(c->gain_right));
  }
}

}  // namespace
