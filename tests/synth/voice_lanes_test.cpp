// Voices side by side in lanes give exactly the scalar samples: every
// oscillator mode against the scalar oscillator, lane by lane, and whole
// voices in the engine with the lanes on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synth/mix_kernel.h"
#include "synth/osc_lanes.h"
#include "synth/osc_lanes_avx.h"
#include "synth/synth.h"
#include "synth/voice_lanes.h"
#include "test_bank.h"

namespace {

uint32_t bits_of(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Equal bit for bit, or both NaN: which NaN a product of two NaNs gives
// depends on the operand order, and the compiler may swap the operands of
// a commutative multiply (it does in the sanitizer build).
bool same_value(float a, float b) { return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b)); }

// Buffer contents the oscillators meet: ordinary samples, zeros of both
// signs, tiny values, and (for phase modulation) arguments too large for
// the exact reduction, infinities and NaN.
float buffer_value(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  switch (rng() % 16) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return 1e-39f;  // denormal
    case 3: return u(rng) * 1e9f;
    case 4: return (rng() & 1) ? std::numeric_limits<float>::infinity() : -3e38f;
    case 5: return std::numeric_limits<float>::quiet_NaN();
    default: return u(rng);
  }
}

// Random aux buses and lane buffer contents for a block of n samples.
struct LaneBlock {
  std::vector<float> aux_a, aux_b, buf;
  LaneBlock(std::mt19937& rng, int n)
      : aux_a(2 * kSynthMaxBlock), aux_b(2 * kSynthMaxBlock), buf(kLanes * size_t(n)) {
    for (float& x : aux_a) x = buffer_value(rng);
    for (float& x : aux_b) x = buffer_value(rng);
    for (float& x : buf) x = buffer_value(rng);
  }
  // Lane l's samples.
  std::vector<float> column(int l) const {
    std::vector<float> col(buf.size() / kLanes);
    for (size_t i = 0; i < col.size(); ++i) col[i] = buf[kLanes * i + l];
    return col;
  }
};

// An oscillator in a random mode and ring setting, with increments and
// break points at the edges as often as in between: d = 0 (below 2^9),
// the cap 2^31, break points 0 and a hair below a full cycle.
Oscillator random_osc(std::mt19937& rng) {
  Oscillator o{};
  osc_reset(&o, kOscSeeds[rng() % 3]);
  o.mode = int(rng() % 8);
  o.ring = int(rng() % 2);
  o.volume = float(rng() % 129) / 128.0f;
  const uint32_t incs[] = {0u, 1u, 511u, 512u, 0x80000000u, 0x7FFFFFFFu, 0xC0000000u};
  o.increment = (rng() % 3 == 0) ? incs[rng() % 7] : uint32_t(rng()) >> (rng() % 24);
  const uint32_t brks[] = {0u, 1u, 0x80000000u, 0xFFFFFE00u, 0xFFFFFFFFu};
  o.break_point = (rng() % 3 == 0) ? brks[rng() % 5] : uint32_t(rng());
  o.phase = uint32_t(rng());
  // Steps below the phase resolution (d = 0) meet the break point and the
  // cycle boundary only when they start right beside them.
  if (o.increment < 512u && rng() % 2) o.phase = (rng() & 1 ? o.break_point : 0u) - 3u + rng() % 8;
  o.noise_freq = float(rng() % 1000) / 1000.0f;
  o.noise_damp = float(rng() % 1001) / 1000.0f;
  o.noise_low = buffer_value(rng) * 1e-3f;
  o.noise_band = buffer_value(rng) * 1e-3f;
  o.random = uint32_t(rng());
  return o;
}

void expect_same_osc(const Oscillator& a, const Oscillator& b, int lane) {
  EXPECT_EQ(a.phase, b.phase) << "lane " << lane;
  EXPECT_EQ(a.random, b.random) << "lane " << lane;
  EXPECT_EQ(bits_of(a.noise_low), bits_of(b.noise_low)) << "lane " << lane;
  EXPECT_EQ(bits_of(a.noise_band), bits_of(b.noise_band)) << "lane " << lane;
}

// The lane code runs in 128-bit registers (false) or, where the processor
// has AVX2, in 256-bit ones (true); each test runs on both paths.
class VoiceLanes : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !osc_lanes_avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    osc_lanes_use_avx2(GetParam());
    ASSERT_EQ(osc_lanes_avx2(), GetParam());
  }
  void TearDown() override { osc_lanes_use_avx2(true); }
};

std::string path_name(const testing::TestParamInfo<bool>& info) { return info.param ? "Avx2" : "Sse2"; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paths, VoiceLanes, testing::Bool(), path_name);

// Groups of 1..8 oscillators of random modes run side by side over random
// buffer contents for several blocks; every lane's samples and state equal
// the scalar oscillator's bit for bit, and lanes past the group keep their
// contents.
TEST_P(VoiceLanes, EveryOscillatorModeMatchesTheScalarOscillator) {
  std::mt19937 rng(20);
  const int lengths[] = {128, 37, 1, 280};
  int lanes_run[8] = {};
  for (int group = 0; group < 400; ++group) {
    const int count = 1 + group % kLanes;
    Oscillator lane_osc[kLanes], scalar_osc[kLanes];
    Oscillator* ptr[kLanes];
    // Every fourth group: one mode without ring in all lanes, the case
    // that runs without per-lane choices.
    const bool uniform = group % 4 == 3;
    for (int l = 0; l < count; ++l) {
      lane_osc[l] = random_osc(rng);
      if (uniform && l > 0) lane_osc[l].mode = lane_osc[0].mode;
      if (uniform) lane_osc[l].ring = 0;
      scalar_osc[l] = lane_osc[l];
      ptr[l] = &lane_osc[l];
      ++lanes_run[lane_osc[l].mode];
    }
    for (int block = 0; block < 3; ++block) {
      const int n = lengths[(group + block) % 4];
      const LaneBlock before(rng, n);
      std::vector<float> buf = before.buf;
      osc_render_lanes(ptr, count, buf.data(), n, before.aux_a.data(), before.aux_b.data());
      for (int l = 0; l < kLanes; ++l) {
        std::vector<float> col = before.column(l);
        if (l < count) osc_render(&scalar_osc[l], col.data(), n, before.aux_a.data(), before.aux_b.data());
        for (int i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(buf[kLanes * i + l], col[i]))
              << "group " << group << " lane " << l << " of " << count << " mode "
              << (l < count ? lane_osc[l].mode : -1) << " ring " << (l < count ? lane_osc[l].ring : -1)
              << " sample " << i << ": " << buf[kLanes * i + l] << " vs " << col[i];
        }
        if (l < count) expect_same_osc(lane_osc[l], scalar_osc[l], l);
      }
    }
  }
  for (int mode = 0; mode < 8; ++mode) EXPECT_GT(lanes_run[mode], 100) << "mode " << mode;
}

// The three oscillators of each voice of a group at once, with noise in
// one, two or all three of them (its recurrences then run side by side):
// every lane equals the scalar oscillators run in turn.
TEST_P(VoiceLanes, TheOscillatorsOfAVoiceMatchTheScalarOscillators) {
  std::mt19937 rng(21);
  int noisy_groups[kVoiceOscs + 1] = {};
  for (int group = 0; group < 120; ++group) {
    const int count = 1 + group % kLanes;
    Oscillator lane_osc[kVoiceOscs][kLanes], scalar_osc[kVoiceOscs][kLanes];
    Oscillator* ptr[kVoiceOscs][kLanes];
    int noisy = 0;
    for (int k = 0; k < kVoiceOscs; ++k) {
      // Noise in most lanes of about half the oscillators.
      const bool noise = rng() % 2;
      noisy += noise;
      for (int l = 0; l < count; ++l) {
        lane_osc[k][l] = random_osc(rng);
        if (noise && rng() % 4) lane_osc[k][l].mode = kOscNoise;
        // Every third group: noise without ring in every lane, the case
        // that runs without per-lane choices.
        if (noise && group % 3 == 0) lane_osc[k][l].mode = kOscNoise, lane_osc[k][l].ring = 0;
        scalar_osc[k][l] = lane_osc[k][l];
        ptr[k][l] = &lane_osc[k][l];
      }
    }
    ++noisy_groups[noisy];
    for (int block = 0; block < 2; ++block) {
      const int n = block ? 128 : 37 + group % 200;
      const LaneBlock before(rng, n);
      std::vector<float> buf = before.buf;
      osc_render_voice_lanes(ptr, count, buf.data(), n, before.aux_a.data(), before.aux_b.data());
      for (int l = 0; l < kLanes; ++l) {
        std::vector<float> col = before.column(l);
        for (int k = 0; k < kVoiceOscs && l < count; ++k)
          osc_render(&scalar_osc[k][l], col.data(), n, before.aux_a.data(), before.aux_b.data());
        for (int i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(buf[kLanes * i + l], col[i]))
              << "group " << group << " lane " << l << " of " << count << " sample " << i << ": "
              << buf[kLanes * i + l] << " vs " << col[i];
        }
        for (int k = 0; k < kVoiceOscs && l < count; ++k) expect_same_osc(lane_osc[k][l], scalar_osc[k][l], l);
      }
    }
  }
  for (int noisy = 2; noisy <= kVoiceOscs; ++noisy) EXPECT_GT(noisy_groups[noisy], 10) << noisy;
}

// A voice's block into the channel buffer, from a mono buffer or from one
// lane of an interleaved group buffer: the same sums as the scalar formula
// for every length (whole steps and a tail) and for buffer values of every
// kind.
TEST_P(VoiceLanes, VoiceMixMatchesTheScalarFormula) {
  std::mt19937 rng(22);
  for (int stride : {1, kLanes}) {
    for (int n : {1, 3, 4, 7, 8, 13, 128, 279, 280}) {
      const int lane = stride == 1 ? 0 : int(rng() % kLanes);
      std::vector<float> buf(size_t(stride) * n), out(2 * size_t(n));
      for (float& x : buf) x = buffer_value(rng);
      for (float& x : out) x = buffer_value(rng);
      const float a0 = float(rng() % 1000) / 997.0f, step = (float(rng() % 200) - 100.0f) * 1e-5f;
      const float pl = float(rng() % 100) / 99.0f, pr = 1.0f - pl, bias = 1.0f / 262144.0f;
      std::vector<float> want = out;
      for (int i = 0; i < n; ++i) {
        const float sa = buf[size_t(stride) * i + lane] * (a0 + float(i) * step);
        want[2 * i] += sa * pl + bias;
        want[2 * i + 1] += sa * pr + bias;
      }
      mix_mono_block(out.data(), buf.data() + lane, stride, n, a0, step, pl, pr, bias);
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(same_value(out[i], want[i]))
            << "stride " << stride << " n " << n << " value " << i << ": " << out[i] << " vs " << want[i];
      }
    }
  }
}

namespace {

// Patches that between them use every oscillator mode, ring modulation,
// phase modulation of earlier oscillators, break points from 0 to 128, the
// lowest and highest pitches, each filter routing, and a short release so
// that voices end while others go on.
std::vector<TestPatch> lane_patches() {
  std::vector<TestPatch> patches;
  for (int p = 0; p < 12; ++p) {
    TestPatch t = plain_patch();
    uint8_t* b = t.bytes;
    for (int k = 0; k < 3; ++k) {
      uint8_t* o = b + 2 + 6 * k;
      o[0] = uint8_t((p + 2 * k + (k == 2 ? p / 6 : 0)) % 6);  // modes 0..5
      o[1] = uint8_t((p >> k) & 1 && k > 0);                   // ring on 2 and 3
      o[2] = uint8_t(k == 1 ? 76 : 64);                        // transpose
      o[3] = uint8_t(64 + 3 * k);                              // detune
      o[4] = uint8_t((p * 37 + 50 * k) % 129);                 // colour 0..128
      o[5] = uint8_t(60 + 20 * k);
    }
    if (p == 3) b[1] = 0;    // voice transpose -64: the lowest notes have d = 0
    if (p == 7) b[1] = 127;  // +63: the highest reach half the sample rate
    b[20] = uint8_t(p % 8);  // filter 1 mode
    b[21] = uint8_t(40 + 7 * p);
    b[22] = uint8_t(9 * p);
    b[23] = uint8_t((p + 3) % 8);
    b[24] = 80;
    b[25] = 30;
    b[26] = uint8_t(p % 3);  // routing
    b[27] = uint8_t(20 + 8 * p);
    b[36] = uint8_t(p % 2 ? 20 : 90);  // release
    b[88] = 6;
    patches.push_back(t);
  }
  return patches;
}

std::vector<float> play_lane_song(bool lanes) {
  synth_use_lanes(lanes);
  TestSynth s(lane_patches());
  std::vector<float> out;
  std::mt19937 rng(7);
  for (int ch = 0; ch < 12; ++ch) s.events({uint8_t(0xC0 | ch), uint8_t(ch)});
  for (int step = 0; step < 160; ++step) {
    // Note-ons and note-offs arrive between requests of odd sizes, so voices
    // start and stop at every position within a block.
    std::vector<uint8_t> ev;
    for (int k = 0; k < 3; ++k) {
      const int ch = int(rng() % 12);
      const int note = (rng() % 5 == 0) ? int(rng() % 2) * 127 : 24 + int(rng() % 72);
      ev.push_back(uint8_t(0x90 | ch));
      ev.push_back(uint8_t(note));
      ev.push_back(uint8_t(rng() % 3 == 0 ? 0 : 40 + rng() % 80));
    }
    s.events(ev);
    const std::vector<float> part = s.render(50 + int(rng() % 200));
    out.insert(out.end(), part.begin(), part.end());
  }
  synth_use_lanes(true);
  return out;
}

}  // namespace

TEST_P(VoiceLanes, EngineSamplesMatchTheScalarVoices) {
  const std::vector<float> scalar = play_lane_song(false);
  const std::vector<float> lanes = play_lane_song(true);
  ASSERT_EQ(scalar.size(), lanes.size());
  EXPECT_GT(TestSynth::energy(scalar), 1.0);
  for (size_t i = 0; i < scalar.size(); ++i) {
    ASSERT_EQ(bits_of(scalar[i]), bits_of(lanes[i]))
        << "frame " << i / 2 << ": " << scalar[i] << " vs " << lanes[i];
  }
}

namespace {

// A voice whose chain reads no aux bus, with random oscillators, both
// filters of any kind, any routing and, in about half of them, a
// distortion stage; its filter and DC states start off zero.
void random_voice(std::mt19937& rng, const SynthRates& rates, Voice* v) {
  *v = Voice{};
  for (Oscillator& o : v->osc) {
    o = random_osc(rng);
    o.mode %= kOscAuxA;
  }
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (Filter& f : v->filter) {
    filter_reset(&f);
    const float params[3] = {float(rng() % 8), float(rng() % 129), float(rng() % 129)};
    filter_setup(&f, params, rates.rate_ratio);
    f.low = u(rng);
    f.band = u(rng);
    f.x1 = u(rng);
    f.y1 = u(rng);
    f.y2 = u(rng);
    f.y3 = u(rng);
    f.y4 = u(rng);
  }
  v->routing = int(rng() % 4);  // 3 is serial, as 1
  v->filter1_gain = float(rng() % 129) / 128.0f;
  v->filter2_gain = float(rng() % 129) / 128.0f;
  distortion_reset(&v->dist);
  const float dist[4] = {rng() % 2 ? 0.0f : float(rng() % 16), float(rng() % 129), float(rng() % 129),
                         float(rng() % 129)};
  distortion_setup(&v->dist, dist, rates.rate_ratio);
  v->dc.x_prev = u(rng);
  v->dc.y_prev = u(rng);
}

// Records of floats and ints: word for word equal, or both NaN.
template <typename T>
void expect_same_record(const T& a, const T& b, const std::string& what) {
  static_assert(sizeof(T) % 4 == 0, "a record of 32-bit fields");
  float x[sizeof(T) / 4], y[sizeof(T) / 4];
  std::memcpy(x, &a, sizeof(T));
  std::memcpy(y, &b, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / 4; ++i) EXPECT_TRUE(same_value(x[i], y[i])) << what << " word " << i;
}

}  // namespace

// Groups of every size from one voice to all 64 (several groups at once),
// every filter kind in both slots, every routing, the common shapes, with and without
// distortion: the side-by-side chains give every voice's scalar samples
// and leave its filter, distortion and DC states as the scalar chain does.
TEST_P(VoiceLanes, GroupedChainsMatchTheScalarChains) {
  std::mt19937 rng(64);
  auto lanes = std::make_unique<SynthState>();
  auto scalar = std::make_unique<SynthState>();
  std::memset(lanes.get(), 0, sizeof(SynthState));
  ASSERT_TRUE(synth_rates(44100, &lanes->rates));
  const int lengths[] = {128, 37, 1, 280};
  int kinds_run[2][8] = {}, routings_run[4] = {}, distorted_run = 0;
  for (int round = 0; round < 48; ++round) {
    const int count = round < 8 ? round + 1 : 1 + int(rng() % kSynthVoices);
    int voices[kSynthVoices];
    for (int v = 0; v < kSynthVoices; ++v) voices[v] = v;
    std::shuffle(voices, voices + kSynthVoices, rng);
    for (int i = 0; i < count; ++i) {
      Voice& v = lanes->voices[voices[i]];
      random_voice(rng, lanes->rates, &v);
      // A third of the rounds: voices of one make, as the engine groups them.
      if (round % 3 == 2 && i > 0) {
        const Voice& first = lanes->voices[voices[0]];
        for (int k = 0; k < 2; ++k) {
          const float params[3] = {float(first.filter[k].mode), float(rng() % 129), float(rng() % 129)};
          filter_setup(&v.filter[k], params, lanes->rates.rate_ratio);
        }
        v.routing = first.routing;
      }
      // Another third: the shapes common in songs, which run in loops built
      // for them: state-variable filters 0 (all low-passes, or mixed kinds),
      // some with ladder low-passes beside them, and filter 1 a low-pass in
      // series in some of the voices.
      if (round % 3 == 1) {
        const int shape = round / 3 % 4;
        int kind0 = shape & 1 ? kFilterLowPass + i % 5 : kFilterLowPass;
        if (shape & 2 && i % 5 == 4) kind0 = kFilterLadderLowPass;
        const float params0[3] = {float(kind0), float(rng() % 129), float(rng() % 129)};
        const float params1[3] = {float(kFilterLowPass), float(rng() % 129), float(rng() % 129)};
        filter_setup(&v.filter[0], params0, lanes->rates.rate_ratio);
        filter_setup(&v.filter[1], params1, lanes->rates.rate_ratio);
        v.routing = i % 3 == 0 ? 1 : 0;
      }
      for (int k = 0; k < 2; ++k) ++kinds_run[k][v.filter[k].mode & 7];
      ++routings_run[v.routing];
      distorted_run += v.dist.mode != kDistOff;
    }
    for (int block = 0; block < 3; ++block) {
      lanes->rates.block_len = lengths[(round + block) % 4];
      std::memcpy(scalar.get(), lanes.get(), sizeof(SynthState));
      synth_use_lanes(true);
      voice_render_chains(lanes.get(), voices, count);
      synth_use_lanes(false);
      voice_render_chains(scalar.get(), voices, count);
      synth_use_lanes(true);
      for (int i = 0; i < count; ++i) {
        const int v = voices[i];
        const std::string what = "round " + std::to_string(round) + " block " + std::to_string(block) +
                                 " voice " + std::to_string(i) + " of " + std::to_string(count);
        for (int j = 0; j < lanes->rates.block_len; ++j) {
          ASSERT_TRUE(same_value(lanes->voice_out[v][j], scalar->voice_out[v][j]))
              << what << " sample " << j << ": " << lanes->voice_out[v][j] << " vs "
              << scalar->voice_out[v][j];
        }
        const Voice& a = lanes->voices[v];
        const Voice& b = scalar->voices[v];
        for (int k = 0; k < 2; ++k) expect_same_record(a.filter[k], b.filter[k], what + " filter");
        expect_same_record(a.dist, b.dist, what + " distortion");
        expect_same_record(a.dc, b.dc, what + " DC blocker");
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    for (int kind = 0; kind < 8; ++kind) EXPECT_GT(kinds_run[k][kind], 20) << "slot " << k << " kind " << kind;
  }
  for (int r = 0; r < 4; ++r) EXPECT_GT(routings_run[r], 20) << "routing " << r;
  EXPECT_GT(distorted_run, 100);
}
