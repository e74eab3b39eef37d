#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/lfo.h"

namespace {

Envelope make_env(float attack, float decay, float sustain, float sustain_time, float release,
                  float amplify = 128.0f) {
  Envelope e{};
  const float p[6] = {attack, decay, sustain, sustain_time, release, amplify};
  env_setup(&e, p);
  return e;
}

Lfo make_lfo(int mode, int key_sync, int one_shot, float rate, float start, int polarity,
             float amplify) {
  Lfo l{};
  lfo_reset(&l, 12345u);
  const float p[7] = {float(mode), float(key_sync), float(one_shot), rate, start,
                      float(polarity), amplify};
  lfo_setup(&l, p);
  return l;
}

}  // namespace

TEST(SynthEnvelope, AttackTimeIsExponentialInTheByte) {
  const struct { float attack; int blocks; } cases[] = {{0, 1}, {32, 8}, {64, 64}};
  for (const auto& c : cases) {
    Envelope e = make_env(c.attack, 64, 100, 64, 64);
    env_note_on(&e);
    int blocks = 0;
    while (e.state == kEnvAttack && blocks < 1000) {
      env_advance(&e, 1);
      ++blocks;
    }
    EXPECT_EQ(blocks, c.blocks) << c.attack;
    EXPECT_EQ(e.level, 128.0f);
    EXPECT_EQ(e.state, kEnvDecay);
  }
}

TEST(SynthEnvelope, DecayZeroDropsToSustainInOneBlock) {
  Envelope e = make_env(0, 0, 40, 64, 64);
  env_note_on(&e);
  env_advance(&e, 1);
  EXPECT_EQ(e.state, kEnvDecay);
  env_advance(&e, 1);
  EXPECT_EQ(e.state, kEnvSustain);
  EXPECT_EQ(e.level, 40.0f);
  EXPECT_EQ(e.output, 40.0f);
}

TEST(SynthEnvelope, GateChangesHandOverWithinTheBlock) {
  // Note-off during attack: straight to release in the same block.
  Envelope e = make_env(64, 64, 100, 64, 80);
  env_note_on(&e);
  for (int i = 0; i < 10; ++i) env_advance(&e, 1);
  const float level = e.level;
  env_advance(&e, 0);
  EXPECT_EQ(e.state, kEnvRelease);
  EXPECT_EQ(e.level, level * e.release_factor);

  // Note-on during release: attack resumes from the current level.
  const float released = e.level;
  env_note_on(&e);
  env_advance(&e, 1);
  EXPECT_EQ(e.state, kEnvAttack);
  EXPECT_EQ(e.level, released + e.attack_inc);

  // Release with the gate set again hands over to attack too.
  e.state = kEnvRelease;
  const float before = e.level;
  env_advance(&e, 1);
  EXPECT_EQ(e.state, kEnvAttack);
  EXPECT_EQ(e.level, before + e.attack_inc);

  // Off with the gate set starts the attack in the same block.
  Envelope off = make_env(0, 64, 100, 64, 80);
  env_advance(&off, 1);
  EXPECT_EQ(off.level, 128.0f);
}

TEST(SynthEnvelope, SustainBelowOneEndsTheNoteWithTheKeyHeld) {
  Envelope e = make_env(0, 64, 127, 0, 64, 64);
  env_note_on(&e);
  int blocks = 0;
  while (e.state != kEnvOff && blocks < 100000) {
    env_advance(&e, 1);
    ++blocks;
  }
  EXPECT_EQ(e.state, kEnvOff);
  EXPECT_EQ(e.level, 0.0f);
  EXPECT_EQ(e.output, 0.0f);

  // Above 64 the level rises during sustain up to 128.
  Envelope up = make_env(0, 0, 100, 127, 64);
  env_note_on(&up);
  for (int i = 0; i < 5000; ++i) env_advance(&up, 1);
  EXPECT_EQ(up.state, kEnvSustain);
  EXPECT_EQ(up.level, 128.0f);
}

TEST(SynthLfo, PolarityAndAmplifySetTheRange) {
  const struct { int polarity; float lo, hi; } cases[] = {
      {0, 0, 100}, {1, -100, 0}, {2, -50, 50},
  };
  for (const auto& c : cases) {
    Lfo l = make_lfo(0, 0, 0, 100, 0, c.polarity, 100);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 5000; ++i) {
      lfo_advance(&l);
      lo = std::min(lo, l.output);
      hi = std::max(hi, l.output);
    }
    EXPECT_NEAR(lo, c.lo, 0.5) << c.polarity;
    EXPECT_NEAR(hi, c.hi, 0.5) << c.polarity;
    EXPECT_GE(lo, c.lo) << c.polarity;
    EXPECT_LE(hi, c.hi) << c.polarity;
  }
}

TEST(SynthLfo, WaveformsOverOneCycle) {
  // rate byte 128: a quarter cycle per block (2^30), phases 0, 1/4, 1/2, 3/4.
  const float u = 1.0f - 1.0f / 8388608.0f;
  const struct { int mode; float w[4]; } cases[] = {
      {0, {0.0f, 0.25f, 0.5f, 0.75f}},   // saw
      {6, {0.0f, 0.25f, 0.5f, 0.75f}},   // 5..7 are saw too
      {1, {0.0f, 0.5f, u, 0.5f - 1.0f / 8388608.0f}},  // triangle
      {2, {0.0f, 0.0f, u, u}},           // square: 0 in the first half
      {3, {0.5f, 1.0f, 0.5f, 0.0f}},     // sine
  };
  for (const auto& c : cases) {
    Lfo l = make_lfo(c.mode, 0, 0, 128, 0, 0, 1);
    for (int i = 0; i < 4; ++i) {
      lfo_advance(&l);
      EXPECT_NEAR(l.output, c.w[i], 1e-4) << "mode " << c.mode << " step " << i;
    }
  }
}

TEST(SynthLfo, KeySyncRestartsAtTheStartPhaseAndOneShotHolds) {
  // Start phase 1/2, saw, one-shot, a quarter cycle per block.
  Lfo l = make_lfo(0, 1, 1, 128, 64, 0, 100);
  l.phase = 0x12345678u;
  lfo_trigger(&l);
  const float expected[] = {50, 75, 100 * (1.0f - 1.0f / 8388608.0f), 100 * (1.0f - 1.0f / 8388608.0f)};
  for (float e : expected) {
    lfo_advance(&l);
    EXPECT_FLOAT_EQ(l.output, e);
  }
  EXPECT_EQ(l.phase, 0xFFFFFFFFu);
  for (int i = 0; i < 10; ++i) lfo_advance(&l);
  EXPECT_EQ(l.phase, 0xFFFFFFFFu);  // held
  // The next note-on restarts the single cycle.
  lfo_trigger(&l);
  lfo_advance(&l);
  EXPECT_FLOAT_EQ(l.output, 50.0f);

  // Without key sync a trigger changes nothing.
  Lfo free_running = make_lfo(0, 0, 0, 100, 64, 0, 100);
  free_running.phase = 777;
  lfo_trigger(&free_running);
  EXPECT_EQ(free_running.phase, 777u);
}

TEST(SynthLfo, SampleAndHoldStepsOnWrapAndOnTrigger) {
  Lfo l = make_lfo(4, 1, 0, 128, 0, 0, 1);
  lfo_trigger(&l);  // last phase 0xFFFFFFFF: the first advance steps
  lfo_advance(&l);
  const float first = l.output;
  uint32_t state = 12345u * 0x0BB38435u + 0x3619636Bu;
  EXPECT_FLOAT_EQ(first, float(state >> 9) / 8388608.0f);
  for (int i = 0; i < 3; ++i) {
    lfo_advance(&l);
    EXPECT_EQ(l.output, first);  // held within the cycle
  }
  lfo_advance(&l);  // wrapped
  state = state * 0x0BB38435u + 0x3619636Bu;
  EXPECT_FLOAT_EQ(l.output, float(state >> 9) / 8388608.0f);
}

TEST(SynthLfo, RateFromTheCurve) {
  const struct { float rate; uint32_t step; } cases[] = {
      {0, 1u << 20}, {64, 1u << 25}, {128, 1u << 30},
  };
  for (const auto& c : cases) {
    Lfo l = make_lfo(0, 0, 0, c.rate, 0, 0, 1);
    EXPECT_EQ(l.rate, c.step) << c.rate;
  }
}

// Set-ups keep the values of their last parameters: after a change of any
// parameter (including only the sign of a zero) a unit holds exactly what a
// fresh set-up with the new parameters gives.
TEST(SynthSetUp, ChangedParametersGiveTheValuesOfAFreshSetUp) {
  const float env_a[6] = {10, 20, 30, 40, 50, 60};
  for (int k = 0; k < 6; ++k) {
    float env_b[6];
    std::copy(env_a, env_a + 6, env_b);
    env_b[k] += 7.0f;
    Envelope reused{}, fresh{};
    env_setup(&reused, env_a);
    env_setup(&reused, env_a);
    env_setup(&reused, env_b);
    env_setup(&fresh, env_b);
    EXPECT_EQ(reused.attack_inc, fresh.attack_inc) << k;
    EXPECT_EQ(reused.decay_factor, fresh.decay_factor) << k;
    EXPECT_EQ(reused.sustain_level, fresh.sustain_level) << k;
    EXPECT_EQ(reused.sustain_factor, fresh.sustain_factor) << k;
    EXPECT_EQ(reused.release_factor, fresh.release_factor) << k;
    EXPECT_EQ(reused.amplify, fresh.amplify) << k;
  }
  for (float rate : {0.0f, -0.0f, 37.0f, 128.0f}) {
    Lfo reused = make_lfo(0, 0, 0, 90.0f, 0, 0, 64);
    const float p[7] = {0, 0, 0, rate, 0, 0, 64};
    lfo_setup(&reused, p);
    EXPECT_EQ(reused.rate, make_lfo(0, 0, 0, rate, 0, 0, 64).rate) << rate;
  }
  for (float cutoff : {0.0f, 64.0f, 127.0f}) {
    Filter reused{}, fresh{};
    const float a[3] = {1, 100, 10}, b[3] = {1, cutoff, 10}, ladder[3] = {6, cutoff, 10};
    filter_setup(&reused, a, 1.0f);
    filter_setup(&reused, b, 1.0f);
    filter_setup(&fresh, b, 1.0f);
    EXPECT_EQ(reused.f, fresh.f) << cutoff;
    filter_setup(&reused, ladder, 0.5f);  // the rate ratio applies to the reused curve
    filter_setup(&fresh, ladder, 0.5f);
    EXPECT_EQ(reused.k, fresh.k) << cutoff;
    EXPECT_EQ(reused.R, fresh.R) << cutoff;
  }
}
