#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "synth/convert.h"
#include "synth/oscillator.h"
#include "synth/sine.h"
#include "synth/sine_kernel.h"
#include "synth/synth.h"

namespace {

SynthRates rates44() {
  SynthRates r{};
  synth_rates(44100, &r);
  return r;
}

// Oscillator in `mode` at `note` with colour byte `colour` and volume byte 128 (g = 1).
Oscillator make_osc(int mode, float note, float colour, float volume = 128.0f, int ring = 0) {
  const SynthRates r = rates44();
  Oscillator o{};
  osc_reset(&o, kOscSeeds[0]);
  const float params[6] = {float(mode), float(ring), 64.0f, 64.0f, colour, volume};
  osc_setup(&o, params, note, &r);
  return o;
}

// Exact mean of the ideal waveform over [x0, x1] (in cycles, x1 - x0 < 1),
// from the antiderivative of one cycle; `c` is the break point, g = 1.
double saw_integral(double x, double c) {  // integral from 0 to x in [0, 1]
  if (x <= c) return -x + x * x / c;  // rises from -1 at 0 to +1 at c
  const double rise = -c + c;         // the rising part integrates to 0
  const double u = x - c;             // falls from +1 at c to -1 at 1
  return rise + u - u * u / (1.0 - c);
}
double pulse_integral(double x, double c) { return x <= c ? x : c - (x - c); }

template <typename F>
double periodic_integral(double x, double c, F f) {
  const double k = std::floor(x);
  return k * f(1.0, c) + f(x - k, c);
}

template <typename F>
double ideal_mean(double x0, double x1, double c, F f) {
  return (periodic_integral(x1, c, f) - periodic_integral(x0, c, f)) / (x1 - x0);
}

int interval_case(uint32_t phase, uint32_t inc, uint32_t brk) {
  const uint32_t prev = phase - inc;
  return (prev < brk) << 2 | (phase < inc) << 1 | (phase < brk);
}

struct Shape {
  int mode;
  double (*integral)(double, double);
};

}  // namespace

// Every sample is the mean of the ideal waveform over the interval swept since
// the previous sample; the cases cover all six rows of both tables.
TEST(SynthOscillator, SawAndPulseAreExactIntervalMeans) {
  const Shape shapes[] = {{kOscSaw, saw_integral}, {kOscPulse, pulse_integral}};
  // colour byte, note: low notes, mid notes, and notes whose step exceeds the
  // break point or the falling part (d > c, d > 1 - c).
  const struct { float colour, note; } cases[] = {
      {64, 60}, {32, 81}, {100, 95}, {5, 130}, {120, 130}, {64, 140}, {1, 150}, {126, 150},
  };
  for (const Shape& shape : shapes) {
    std::set<int> rows;
    for (const auto& c : cases) {
      Oscillator o = make_osc(shape.mode, c.note, c.colour);
      o.phase = 0x12345678u;
      std::vector<float> buf(2000, 0.0f);
      std::vector<uint32_t> phases(buf.size());
      for (size_t i = 0; i < buf.size(); ++i) phases[i] = o.phase + uint32_t(i) * o.increment;
      osc_render(&o, buf.data(), int(buf.size()), nullptr, nullptr);
      const double cc = synth_unit(o.break_point);
      const double d = synth_unit(o.increment);
      for (size_t i = 0; i < buf.size(); ++i) {
        rows.insert(interval_case(phases[i], o.increment, o.break_point));
        const double p = synth_unit(phases[i]);
        const double expected = ideal_mean(p - d, p, cc, shape.integral);
        // Single-precision closed forms divide by d: allow for that.
        ASSERT_NEAR(buf[i], expected, 2e-6 / d + 1e-5)
            << "mode " << shape.mode << " colour " << c.colour << " note " << c.note << " i " << i;
      }
    }
    EXPECT_EQ(rows, (std::set<int>{0, 2, 3, 4, 5, 7})) << "mode " << shape.mode;
  }
}

TEST(SynthOscillator, SawEqualsIdealValueAtMidIntervalAwayFromBreaks) {
  Oscillator o = make_osc(kOscSaw, 60, 32);  // c = 1/4
  const double c = synth_unit(o.break_point);
  const double d = synth_unit(o.increment);
  std::vector<float> buf(4000, 0.0f);
  uint32_t phase = o.phase;
  osc_render(&o, buf.data(), int(buf.size()), nullptr, nullptr);
  int checked = 0;
  for (float v : buf) {
    const int k = interval_case(phase, o.increment, o.break_point);
    const double mid = synth_unit(phase) - d / 2;
    if (k == 0 || k == 5) {
      const double ideal = mid < c ? -1 + 2 * mid / c : 1 - 2 * (mid - c) / (1 - c);
      ASSERT_NEAR(v, ideal, 1e-5);
      ++checked;
    }
    phase += o.increment;
  }
  EXPECT_GT(checked, 3900);
}

TEST(SynthOscillator, PulseColour64IsASquareWithFractionalEdges) {
  Oscillator o = make_osc(kOscPulse, 67, 64, 96.0f);  // g = 0.75
  const float g = 0.75f;
  std::vector<float> buf(3000, 0.0f);
  uint32_t phase = o.phase;
  osc_render(&o, buf.data(), int(buf.size()), nullptr, nullptr);
  const double d = synth_unit(o.increment);
  int edges = 0;
  for (float v : buf) {
    const uint32_t prev = phase - o.increment;
    const bool fall = prev < 0x80000000u && phase >= 0x80000000u;
    const bool rise = phase < o.increment;
    if (!fall && !rise) {
      ASSERT_EQ(std::fabs(v), g);
    } else {
      // The part of the interval on the high side, as a fraction of it.
      const double p = synth_unit(phase);
      const double high = fall ? (0.5 - (p - d)) / d : p / d;
      ASSERT_NEAR(v, g * (2 * high - 1), 1e-4);
      ++edges;
    }
    phase += o.increment;
  }
  EXPECT_GT(edges, 10);
}

TEST(SynthOscillator, ColourZeroGivesConstantPulseAndFallingSaw) {
  Oscillator pulse = make_osc(kOscPulse, 72, 0, 64.0f);
  std::vector<float> buf(1000, 0.0f);
  osc_render(&pulse, buf.data(), int(buf.size()), nullptr, nullptr);
  for (float v : buf) ASSERT_EQ(v, -0.5f);

  Oscillator saw = make_osc(kOscSaw, 48, 0);
  std::vector<float> s(1000, 0.0f);
  uint32_t phase = saw.phase;
  osc_render(&saw, s.data(), int(s.size()), nullptr, nullptr);
  for (size_t i = 1; i < s.size(); ++i) {
    phase += saw.increment;
    if (phase >= 2 * saw.increment) {  // falls except at the wrap
      ASSERT_LT(s[i], s[i - 1]) << i;
    }
  }
}

TEST(SynthOscillator, RingModeMultiplies) {
  Oscillator a = make_osc(kOscSine, 60, 0, 100.0f);
  Oscillator b = make_osc(kOscSaw, 60, 40, 80.0f, /*ring=*/1);
  Oscillator b_alone = make_osc(kOscSaw, 60, 40, 80.0f);
  std::vector<float> buf(500, 0.0f), first(500, 0.0f), second(500, 0.0f);
  osc_render(&a, buf.data(), 500, nullptr, nullptr);
  first = buf;
  osc_render(&b_alone, second.data(), 500, nullptr, nullptr);
  osc_render(&b, buf.data(), 500, nullptr, nullptr);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(buf[i], first[i] * second[i]) << i;
}

TEST(SynthOscillator, PhaseModulationAfterSilentOscillatorsIsAPlainSine) {
  Oscillator silent1 = make_osc(kOscSaw, 60, 64, 0.0f);
  Oscillator silent2 = make_osc(kOscSine, 64, 0, 0.0f);
  Oscillator pm = make_osc(kOscPhaseMod, 57, 0, 64.0f);
  std::vector<float> buf(1000, 0.0f);
  uint32_t phase = pm.phase;
  osc_render(&silent1, buf.data(), 1000, nullptr, nullptr);
  osc_render(&silent2, buf.data(), 1000, nullptr, nullptr);
  osc_render(&pm, buf.data(), 1000, nullptr, nullptr);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NEAR(buf[i], 0.5 * std::sin(2 * M_PI * synth_unit(phase)), 1e-4) << i;
    phase += pm.increment;
  }
}

TEST(SynthOscillator, AuxInputReadsBothSidesOfItsBus) {
  float aux_a[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  float aux_b[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  Oscillator a = make_osc(kOscAuxA, 60, 0, 64.0f);
  Oscillator b = make_osc(kOscAuxB, 60, 0, 128.0f);
  float buf[4] = {9, 9, 9, 9};  // replaced, not added
  osc_render(&a, buf, 4, aux_a, aux_b);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], (aux_a[2 * i] + aux_a[2 * i + 1]) * 0.5f * 0.6f);
  osc_render(&b, buf, 4, aux_a, aux_b);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], (aux_b[2 * i] + aux_b[2 * i + 1]) * 0.6f);
}

TEST(SynthOscillator, NoiseIsFilteredCongruentialNoise) {
  // Colour 0: damping 1, and the filter output sums to the input: band +
  // low + high with the new states equals w plus terms in f; check the
  // generator sequence, the range and that the phase stays put.
  Oscillator o = make_osc(kOscNoise, 60, 0);
  o.phase = 1234;
  std::vector<float> buf(4096, 0.0f);
  osc_render(&o, buf.data(), 4096, nullptr, nullptr);
  EXPECT_EQ(o.phase, 1234u);
  uint32_t state = kOscSeeds[0];
  for (int i = 0; i < 4096; ++i) state = state * 0x0BB38435u + 0x3619636Bu;
  EXPECT_EQ(o.random, state);
  double sum2 = 0;
  for (float v : buf) sum2 += double(v) * v;
  EXPECT_GT(sum2 / 4096, 0.01);  // sounds
  for (float v : buf) ASSERT_LT(std::fabs(v), 4.0f);

  // A higher colour narrows the band: less energy than white.
  Oscillator narrow = make_osc(kOscNoise, 60, 120);
  std::vector<float> nb(4096, 0.0f);
  osc_render(&narrow, nb.data(), 4096, nullptr, nullptr);
  double n2 = 0;
  for (float v : nb) n2 += double(v) * v;
  EXPECT_LT(n2, sum2);
}

TEST(SynthOscillator, PitchAndIncrementCap) {
  const SynthRates r = rates44();
  const struct { float note; uint32_t expected; } cases[] = {
      {60, uint32_t(std::llrint(double(r.base_increment)))},
      {72, uint32_t(std::llrint(double(r.base_increment) * 2))},
      {200, 0x80000000u},
      {150, 0x80000000u},  // just above half a cycle per sample
  };
  for (const auto& c : cases) {
    Oscillator o = make_osc(kOscSaw, c.note, 64);
    EXPECT_EQ(o.increment, c.expected) << c.note;
  }
  // At the cap a sine alternates between the two zero crossings' neighbours:
  // exactly half the sample rate.
  Oscillator o = make_osc(kOscSine, 250, 0);
  o.phase = 0x40000000u;
  float buf[4] = {};
  osc_render(&o, buf, 4, nullptr, nullptr);
  EXPECT_NEAR(buf[0], 1.0f, 1e-4);
  EXPECT_NEAR(buf[1], -1.0f, 1e-4);
  EXPECT_NEAR(buf[2], 1.0f, 1e-4);
}

TEST(SynthSine, PolynomialSineTracksTheLibrarySine) {
  double worst = 0, worst_phase = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const float x = i * 0.001f;
    worst = std::max(worst, std::fabs(double(synth_sine(x)) - std::sin(double(x))));
  }
  for (uint32_t k = 0; k < 65536; ++k) {
    const uint32_t phase = k * 65537u;
    worst_phase = std::max(worst_phase, std::fabs(double(synth_sine_phase(phase)) -
                                                  std::sin(2 * M_PI * phase / 4294967296.0)));
  }
  EXPECT_LT(worst, 2e-4);
  EXPECT_LT(worst_phase, 2e-4);
}

// The reduction modulo 2 pi is exact: synth_sine equals the polynomial on
// the library's remainder, bit for bit, in [0, 2 pi) and beyond it.
TEST(SynthSine, ReductionIsTheExactRemainder) {
  auto reference = [](float x) {
    float r = std::fmod(x, kSineTwoPi);
    if (r < 0.0f) r += kSineTwoPi;
    const float y = r <= kSineHalfPi ? r : r <= kSineThreeHalfPi ? kSinePi - r : r - kSineTwoPi;
    return sine_poly(y);
  };
  const float two_pi_below = std::nextafter(kSineTwoPi, 0.0f);
  std::vector<float> xs = {0.0f, -0.0f, 1e-40f, -1e-40f, two_pi_below, kSineTwoPi, -two_pi_below,
                           -kSineTwoPi, std::nextafter(kSineTwoPi, 10.0f), 1e6f, -3.5e7f, 1e30f};
  for (uint32_t k = 0; k < 4096; ++k) xs.push_back(kSineTwoPi * synth_unit(k * 1048573u));
  for (int i = -3000; i <= 3000; ++i) xs.push_back(i * 0.0173f);
  for (float x : xs) {
    const float got = synth_sine(x), want = reference(x);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << ": " << got << " vs " << want;
  }
}

// Below the phase resolution (increment under 2^9, d = 0) the interval means
// would divide by zero; such samples take the waveform's value at the phase.
TEST(SynthOscillator, StepsBelowThePhaseResolutionStayFinite) {
  for (int mode : {kOscSaw, kOscPulse}) {
    Oscillator o = make_osc(mode, -120, 64);
    ASSERT_LT(o.increment, 512u);
    ASSERT_GT(o.increment, 0u);
    // Start just below the break point and the cycle end so both are crossed.
    for (uint32_t start : {0x80000000u - 3 * o.increment, 0u - 3 * o.increment}) {
      o.phase = start;
      float buf[8] = {};
      uint32_t phase = start;
      osc_render(&o, buf, 8, nullptr, nullptr);
      for (float v : buf) {
        const float p = synth_unit(phase);
        const bool rising = phase < o.break_point;
        const float ideal = mode == kOscPulse ? (rising ? 1.0f : -1.0f)
                                              : (rising ? -1.0f + 4.0f * p : 1.0f - 4.0f * (p - 0.5f));
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_NEAR(v, ideal, 1e-5) << mode;
        phase += o.increment;
      }
    }
  }
}
