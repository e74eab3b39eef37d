#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "synth/convert.h"
#include "synth/lfo.h"
#include "synth/oscillator.h"
#include "synth/synth.h"
#include "test_bank.h"

TEST(SynthConvert, CurveIsExponentialFromTwoToTheMinusTen) {
  const struct { float p, expected; } cases[] = {
      {0.0f, 1.0f / 1024.0f},
      {64.0f, 1.0f / 32.0f},
      {127.0f, std::exp2(-10.0f / 128.0f)},
      {128.0f, 1.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(synth_curve(c.p), c.expected) << c.p;
}

TEST(SynthConvert, Fraction32RoundsAndWraps) {
  const struct { float x; uint32_t expected; } cases[] = {
      {0.0f, 0u},
      {0.25f, 0x40000000u},
      {0.5f, 0x80000000u},
      {127.0f / 128.0f, 0xFE000000u},
      {1.0f, 0u},                      // colour or start phase 128
      {-0.5f, 0x80000000u},            // negative fractions wrap
      {0.5f / 2147483648.0f, 0u},      // x * 2^31 = 0.5 rounds to 0 (even)
      {1.5f / 2147483648.0f, 4u},      // 1.5 rounds to 2, doubled
  };
  for (const auto& c : cases) EXPECT_EQ(synth_fraction32(c.x), c.expected) << c.x;
}

// The inline roundings give the C library's lrint and llrint results for
// every float: ties, halves near the integer limits, huge values, infinities
// and NaN (whose results the parameters depend on after a NaN route).
TEST(SynthConvert, InlineRoundingMatchesTheLibrary) {
  std::vector<float> xs = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 8388607.5f,
                           2147483520.0f, 2147483648.0f, -2147483648.0f, 4294967296.0f,
                           9.2233715e18f, 9.223372e18f, -9.223372e18f, 1e30f, -1e30f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min(), 1.0f / 2147483648.0f};
  std::mt19937 rng(20);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t bits = rng();
    float x;
    std::memcpy(&x, &bits, sizeof x);
    xs.push_back(x);
    xs.push_back(static_cast<float>(static_cast<int32_t>(bits)) / 256.0f);
  }
  for (const float x : xs) {
    ASSERT_EQ(synth_round(x), static_cast<int>(std::lrint(x))) << x;
    ASSERT_EQ(synth_llrint(x), std::llrint(x)) << x;
    ASSERT_EQ(synth_fraction32(x),
              static_cast<uint32_t>(static_cast<unsigned long long>(std::llrint(x * 2147483648.0f)) * 2u))
        << x;
  }
}

TEST(SynthConvert, IntegerParametersRoundTiesToEven) {
  const struct { float x; int expected; } cases[] = {
      {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {2.49f, 2}, {2.51f, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(synth_round(c.x), c.expected) << c.x;

  // A modulated mode value of 2.5 selects mode 2.
  SynthRates rates{};
  ASSERT_TRUE(synth_rates(44100, &rates));
  Oscillator o{};
  const float params[6] = {2.5f, 0.0f, 64.0f, 64.0f, 64.0f, 128.0f};
  osc_setup(&o, params, 60.0f, &rates);
  EXPECT_EQ(o.mode, kOscPulse);
}

TEST(SynthConvert, RateConstants) {
  const struct { int rate; int block; } cases[] = {
      {44100, 128}, {22050, 64}, {48000, 140}, {96000, 279},
  };
  for (const auto& c : cases) {
    SynthRates r{};
    ASSERT_TRUE(synth_rates(c.rate, &r)) << c.rate;
    EXPECT_EQ(r.block_len, c.block) << c.rate;
    EXPECT_FLOAT_EQ(r.block_recip, 1.0f / c.block);
    EXPECT_FLOAT_EQ(r.rate_ratio, 44100.0f / c.rate);
    EXPECT_FLOAT_EQ(r.base_increment, 261.62558f * 2147483648.0f / c.rate);
    EXPECT_FLOAT_EQ(r.dc_coef, 1.0f - 126.0f / c.rate);
    EXPECT_NEAR(r.shelf_sin, std::sin(2.0 * M_PI * 150.0 / c.rate), 1e-6);
    EXPECT_NEAR(r.shelf_cos, std::cos(2.0 * M_PI * 150.0 / c.rate), 1e-6);
  }
}

// Source and destination bytes of the routes under test.
constexpr uint8_t kSrcVelocity = 0;
constexpr uint8_t kSrcController7 = 7;
constexpr uint8_t kEnv1Amplify = 37;
constexpr uint8_t kOsc1Colour = 6;

TEST(SynthRoutes, AmountScalesAndEachRouteClampsInTurn) {
  // Colour starts at 20; velocity 100 with amount 0 (-1) drives it below 0,
  // which clamps to 0; controller 7 (127) with amount 96 (+1/2) then adds
  // 63.5 from 0. Without the intermediate clamp the result would be 3.5.
  TestPatch p = plain_patch();
  p.bytes[kOsc1Colour] = 20;
  p.routes = {{kSrcVelocity, 0, kOsc1Colour}, {kSrcController7, 96, kOsc1Colour}};
  TestSynth s({p});
  s.events({0x90, 60, 100});
  s.render(1);  // the block update rebuilds with the note's velocity
  EXPECT_FLOAT_EQ(s->voice_params[0][kOsc1Colour], 63.5f);

  // Amount scale: 0 -> -1, 64 -> 0, 127 -> 63/64, above 128 clamps.
  const struct { uint8_t base, amount; float expected; } cases[] = {
      {100, 0, 0.0f}, {50, 64, 50.0f}, {0, 127, 127.0f * 63.0f / 64.0f}, {100, 127, 128.0f},
      {64, 32, 0.5f},
  };
  for (const auto& c : cases) {
    TestPatch q = plain_patch();
    q.bytes[kOsc1Colour] = c.base;
    q.routes = {{kSrcController7, c.amount, kOsc1Colour}};
    TestSynth t({q});
    t.events({0x90, 60, 100});
    EXPECT_FLOAT_EQ(t->voice_params[0][kOsc1Colour], c.expected)
        << int(c.base) << " " << int(c.amount);
  }
}

TEST(SynthRoutes, DestinationBeyondTheChannelRangeChangesNothing) {
  TestPatch p = plain_patch();
  p.routes = {{kSrcController7, 127, 90}, {kSrcController7, 0, 88}};
  TestSynth s({p});
  s.events({0x90, 60, 100});
  s.render(1);
  for (int i = 0; i < kVoiceParams; ++i) EXPECT_EQ(s->voice_params[0][i], p.bytes[i]) << i;
  for (int i = 0; i < kChannelParams; ++i)
    EXPECT_EQ(s->channel_params[0][i], p.bytes[kVoiceParams + i]) << i;
}

TEST(SynthRoutes, ChannelRoutesUseTheChannelsControllers) {
  TestPatch p = plain_patch();
  p.bytes[59] = 0;  // volume 0, raised by controller 7 (127) at +63/64
  p.routes = {{kSrcController7, 127, 59}};
  TestSynth s({p});
  s.events({0x90, 60, 100});
  s.render(1);
  EXPECT_FLOAT_EQ(s->channel_params[0][0], 127.0f * 63.0f / 64.0f);
  EXPECT_FLOAT_EQ(s->channels[0].volume, 127.0f * 63.0f / 64.0f / 128.0f * 0.6f);
}

TEST(SynthRoutes, VelocityToAmplifyWithAmount127) {
  // amplify byte, velocity -> amplify parameter, full-level voice amplitude
  const struct { uint8_t amplify; int velocity; float param; } cases[] = {
      {0, 100, 100.0f * 63.0f / 64.0f},
      {0, 127, 127.0f * 63.0f / 64.0f},
      {126, 2, 126.0f + 2.0f * 63.0f / 64.0f},
      {126, 3, 128.0f},
      {126, 127, 128.0f},
  };
  for (const auto& c : cases) {
    TestPatch p = plain_patch();
    p.bytes[kEnv1Amplify] = c.amplify;
    p.routes = {{kSrcVelocity, 127, kEnv1Amplify}};
    TestSynth s({p});
    s.events({0x90, 60, static_cast<uint8_t>(c.velocity)});
    s.render(1);  // attack 0: full level within the first block
    EXPECT_FLOAT_EQ(s->voice_params[0][kEnv1Amplify], c.param) << c.velocity;
    EXPECT_FLOAT_EQ(s->voices[0].amplitude, c.param / 128.0f) << c.velocity;
  }
}

TEST(SynthConvert, VoiceAndChannelFieldsFromTheirBytes) {
  // filter balance byte -> filter-1 gain, filter-2 gain
  const struct { uint8_t balance; float g1, g2; } balance[] = {
      {64, 1.0f, 1.0f}, {0, 1.0f, 0.0f}, {32, 1.0f, 0.5f}, {127, 1.0f / 64.0f, 1.0f},
      {96, 0.5f, 1.0f},
  };
  for (const auto& c : balance) {
    TestPatch p = plain_patch();
    p.bytes[27] = c.balance;
    p.bytes[26] = 2;
    TestSynth s({p});
    s.events({0x90, 60, 100});
    EXPECT_EQ(s->voices[0].routing, 2);
    EXPECT_FLOAT_EQ(s->voices[0].filter1_gain, c.g1) << int(c.balance);
    EXPECT_FLOAT_EQ(s->voices[0].filter2_gain, c.g2) << int(c.balance);
  }

  // Channel gains: volume v = p/128 * 0.6, sends scaled by 0.6 (and by v
  // for reverb and echo), receives p/128.
  TestPatch p = plain_patch();
  const uint8_t bytes[8] = {64, 32, 96, 16, 48, 100, 80, 1};
  for (int i = 0; i < 8; ++i) p.bytes[59 + i] = bytes[i];
  TestSynth s({p});
  s.render(1);  // channels are built every block, voices or not
  const Channel& c = s->channels[0];
  const float v = 64.0f / 128.0f * 0.6f;
  EXPECT_FLOAT_EQ(c.volume, v);
  EXPECT_FLOAT_EQ(c.aux_a_receive, 0.25f);
  EXPECT_FLOAT_EQ(c.aux_b_receive, 0.75f);
  EXPECT_FLOAT_EQ(c.aux_a_send, 16.0f / 128.0f * 0.6f);
  EXPECT_FLOAT_EQ(c.aux_b_send, 48.0f / 128.0f * 0.6f);
  EXPECT_FLOAT_EQ(c.reverb_send, 100.0f / 128.0f * 0.6f * v);
  EXPECT_FLOAT_EQ(c.echo_send, 80.0f / 128.0f * 0.6f * v);
  EXPECT_EQ(c.effect_order, 1);

  // Voice fields: transpose, key sync, oscillator detune and colour.
  TestPatch q = plain_patch();
  q.bytes[1] = 52;   // -12 semitones
  q.bytes[58] = 1;
  q.bytes[4] = 71;   // +7 semitones
  q.bytes[5] = 96;   // +1/4 semitone
  q.bytes[6] = 32;   // colour 1/4
  TestSynth t({q});
  t.events({0x90, 60, 100});
  const Voice& voice = t->voices[0];
  EXPECT_EQ(voice.transpose, -12.0f);
  EXPECT_EQ(voice.key_sync, 1);
  EXPECT_EQ(voice.osc[0].note, 48.0f);
  EXPECT_EQ(voice.osc[0].transpose, 7.25f);
  EXPECT_EQ(voice.osc[0].break_point, 0x40000000u);
  EXPECT_FLOAT_EQ(voice.osc[0].noise_damp, 0.5f);
  EXPECT_FLOAT_EQ(voice.osc[0].noise_freq, synth_curve(71.25f));
}
