#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "synth/synth.h"
#include "synth/voice.h"
#include "test_bank.h"

namespace {

TestPatch sounding_patch() {
  TestPatch p = plain_patch();
  p.bytes[2] = 1;    // saw
  p.bytes[6] = 40;   // colour
  p.bytes[8] = 2;    // oscillator 2 pulse
  p.bytes[11] = 70;  // detune
  p.bytes[13] = 60;
  p.bytes[20] = 1;   // filter 1 low-pass
  p.bytes[21] = 90;
  p.bytes[22] = 40;
  p.bytes[59 + 5] = 50;  // some reverb and echo
  p.bytes[59 + 6] = 40;
  return p;
}

}  // namespace

TEST(SynthEngine, InitialState) {
  TestSynth s({plain_patch()});
  ASSERT_TRUE(synth_init(s.get(), &s.map, 44100));  // without the global block
  EXPECT_EQ(s->running_status, 0);
  EXPECT_EQ(s->note_counter, 0u);
  EXPECT_EQ(s->rates.block_len, 128);
  for (int v = 0; v < kSynthVoices; ++v) EXPECT_EQ(s->voice_channel[v], -1);
  for (int ch = 0; ch < kSynthChannels; ++ch) {
    for (int c = 0; c < 7; ++c) EXPECT_EQ(s->channel_bytes[ch][c], 0);
    EXPECT_EQ(s->channel_bytes[ch][7], 127);  // controller 7 starts at full
    EXPECT_EQ(s->channels[ch].comp.mode_code, 2);
    EXPECT_EQ(s->channels[ch].comp.prev_mode_code, 0);
  }
  EXPECT_EQ(s->voices[0].osc[1].random, kOscSeeds[1]);
  EXPECT_EQ(s->master_comp.mode_code, 2);
}

TEST(SynthEngine, BlockBoundariesDoNotDependOnRequestSizes) {
  TestSynth a({sounding_patch()});
  TestSynth b({sounding_patch()});
  const std::vector<uint8_t> notes = {0x90, 48, 100, 55, 90, 0x91, 60, 80};
  a.events(notes);
  b.events(notes);
  std::vector<float> whole = a.render(200);
  std::vector<float> part1 = b.render(100);
  std::vector<float> part2 = b.render(100);
  part1.insert(part1.end(), part2.begin(), part2.end());
  EXPECT_EQ(whole, part1);
  EXPECT_GT(TestSynth::energy(whole), 1e-3);

  // Split output with the add flag gives the same samples added to the buffers.
  std::vector<float> left(300, 1.0f), right(300, 2.0f), inter = a.render(300);
  b.render(0);  // n = 0: nothing changes
  EXPECT_EQ(b->samples_left, 56);
  synth_render(b.get(), left.data(), 300, right.data(), 1);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(left[i], 1.0f + inter[2 * i]) << i;
    ASSERT_EQ(right[i], 2.0f + inter[2 * i + 1]) << i;
  }
}

TEST(SynthEngine, SameEventsGiveTheSameSamples) {
  TestPatch p = sounding_patch();
  p.bytes[44] = 4;  // LFO 1 sample and hold routed to the cutoff
  p.bytes[47] = 120;
  p.bytes[50] = 40;
  p.routes = {{10, 127, 21}};
  TestSynth a({p}), b({p});
  a.events({0x90, 50, 100});
  b.events({0x90, 50, 100});
  const std::vector<float> out = a.render(2000);
  EXPECT_EQ(out, b.render(2000));
  EXPECT_GT(TestSynth::energy(out), 1e-3);
}

// Units whose parameters did not change since the last block are not set
// up again: the samples and the units are those of set-ups run every block.
TEST(SynthEngine, SkippedSetUpsGiveTheSamplesOfFullSetUps) {
  TestPatch p = sounding_patch();
  p.bytes[28] = 1;   // overdrive
  p.bytes[44] = 3;   // LFO 1 sine, LFO 2 triangle, both running
  p.bytes[47] = 100;
  p.bytes[50] = 60;
  p.bytes[51] = 1;
  p.bytes[54] = 90;
  p.bytes[57] = 50;
  p.bytes[38] = 20;  // envelope 2 with a slow attack and decay
  p.bytes[39] = 30;
  p.bytes[40] = 40;
  p.bytes[41] = 64;
  p.bytes[43] = 127;
  p.bytes[59 + 9] = 1;  // channel overdrive
  p.bytes[59 + 10] = 32;
  p.bytes[59 + 11] = 100;
  p.routes = {{10, 100, 11}, {9, 90, 29}, {11, 30, 59}, {1, 127, 21},
              {12, 80, 0},   {8, 70, 45}, {2, 127, 59 + 10}, {0, 90, 33}};
  TestSynth a({p}), b({p});
  const int block = a->rates.block_len;
  for (int k = 0; k < 300; ++k) {
    std::vector<uint8_t> ev;
    if (k % 40 == 0) ev = {0x90, static_cast<uint8_t>(40 + k / 10), 100};
    if (k % 40 == 25) ev = {0x80, static_cast<uint8_t>(40 + (k - 25) / 10), 0};
    if (k == 100) ev = {0xB0, 1, 90};
    if (k == 170) ev = {0xB0, 2, 30};
    if (!ev.empty()) {
      a.events(ev);
      b.events(ev);
    }
    std::memset(b->voice_set_up, 0, sizeof b->voice_set_up);
    std::memset(b->channel_set_up, 0, sizeof b->channel_set_up);
    ASSERT_EQ(a.render(block), b.render(block)) << "block " << k;
  }
  EXPECT_EQ(std::memcmp(a->voices, b->voices, sizeof a->voices), 0);
  for (int ch = 0; ch < kSynthChannels; ++ch) {
    Channel c = a->channels[ch];  // the delay lines are each state's own
    c.delay.left_line = b->channels[ch].delay.left_line;
    c.delay.right_line = b->channels[ch].delay.right_line;
    EXPECT_EQ(std::memcmp(&c, &b->channels[ch], sizeof c), 0) << ch;
  }
}

TEST(SynthEngine, VelocityZeroNoteOnReleasesLikeANoteOff) {
  TestSynth s({plain_patch()});
  s.events({0x90, 60, 100});
  ASSERT_EQ(s->voices[0].gate, 1);
  s.events({0x90, 60, 0});
  EXPECT_EQ(s->voices[0].gate, 0);
  EXPECT_EQ(s->voice_channel[0], 0);  // still sounding its release
  EXPECT_EQ(s->note_counter, 1u);
}

TEST(SynthEngine, EqualNotesTakeTwoVoicesAndANoteOffReleasesTheLower) {
  TestSynth s({plain_patch()});
  s.events({0x90, 60, 100, 60, 100});
  EXPECT_EQ(s.voices_on(0), 2);
  s.events({0x80, 60, 0});
  EXPECT_EQ(s->voices[0].gate, 0);
  EXPECT_EQ(s->voices[1].gate, 1);
}

TEST(SynthEngine, PolyphonyLimitReusesTheChannelsVoice) {
  for (int limit : {1, 0}) {  // 0 counts as 1
    TestPatch p = plain_patch();
    p.bytes[88] = static_cast<uint8_t>(limit);
    TestSynth s({p});
    s.events({0x90, 60, 100, 64, 100, 67, 100});
    EXPECT_EQ(s.voices_on(0), 1) << limit;
    EXPECT_EQ(s->voices[0].note, 67) << limit;
    EXPECT_EQ(s->channel_last_voice[0], 0);
  }
}

TEST(SynthEngine, StealingOrder) {
  TestPatch p = plain_patch();
  p.bytes[88] = 64;
  // 32 notes on channel 1, then 32 on channel 0: voices 0..31 are the oldest.
  auto fill = [](TestSynth& s) {
    std::vector<uint8_t> ev = {0x91};
    for (int i = 0; i < 32; ++i) ev.insert(ev.end(), {uint8_t(20 + i), 100});
    ev.push_back(0x90);
    for (int i = 0; i < 32; ++i) ev.insert(ev.end(), {uint8_t(20 + i), 100});
    s.events(ev);
    ASSERT_EQ(s.voices_on(0) + s.voices_on(1), 64);
  };
  {  // every voice held: the oldest note-on of all is taken
    TestSynth s({p});
    fill(s);
    s.events({0x92, 90, 100});
    EXPECT_EQ(s->voice_channel[0], 2);
    EXPECT_EQ(s->voices[0].note, 90);
  }
  {  // released voices go first, the oldest of them
    TestSynth s({p});
    fill(s);
    s.events({0x80, 40, 0, 0x81, 45, 0});  // voices 52 and 25
    s.events({0x92, 90, 100});
    EXPECT_EQ(s->voice_channel[25], 2);
    EXPECT_EQ(s->voice_channel[52], 0);
  }
  {  // at its limit a channel steals among its own voices only
    TestPatch q = plain_patch();
    q.bytes[88] = 2;
    TestSynth s({q});
    s.events({0x90, 60, 100, 62, 100, 0x91, 70, 100, 0x90, 64, 100});
    EXPECT_EQ(s->voices[0].note, 64);  // the channel's oldest
    EXPECT_EQ(s->voices[1].note, 62);
    EXPECT_EQ(s->voices[2].note, 70);
    // Among the channel's voices a released one is taken before an older held one.
    s.events({0x90, 62, 0, 66, 100});
    EXPECT_EQ(s->voices[1].note, 66);
    EXPECT_EQ(s->voices[0].note, 64);
  }
}

TEST(SynthEngine, ProgramChange) {
  TestSynth s({plain_patch(), plain_patch()});
  s.events({0xB0, 1, 50, 0xB0, 6, 60, 0xB0, 7, 90, 0x90, 60, 100});
  s.events({0xC0, 0});  // the same program: voices stay
  EXPECT_EQ(s.voices_on(0), 1);
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(s->channel_bytes[0][c], 0) << c;
  EXPECT_EQ(s->channel_bytes[0][7], 90);
  s.events({0xC0, 1});  // another program frees them at once, without a reset
  EXPECT_EQ(s.voices_on(0), 0);
  EXPECT_EQ(s->channel_bytes[0][0], 1);
  EXPECT_EQ(s->voices[0].gate, 1);
}

TEST(SynthEngine, Controllers) {
  TestSynth s({plain_patch()});
  s.events({0x90, 60, 100, 0x91, 62, 100, 64, 100});
  s.events({0xB1, 123, 0});  // all notes off on channel 1 only
  EXPECT_EQ(s->voices[0].gate, 1);
  EXPECT_EQ(s->voices[1].gate, 0);
  EXPECT_EQ(s->voices[2].gate, 0);
  s->voices[1].osc[0].phase = 99;
  s.events({0xB1, 120, 0});  // sound off: reset and freed
  EXPECT_EQ(s.voices_on(1), 0);
  EXPECT_EQ(s->voices[1].osc[0].phase, 0u);
  EXPECT_EQ(s.voices_on(0), 1);
  s.events({0xB0, 3, 77, 0xB0, 0, 5, 0xB0, 50, 5});
  EXPECT_EQ(s->channel_bytes[0][3], 77);
  EXPECT_EQ(s->channel_bytes[0][0], 0);  // controller 0 ignored
}

TEST(SynthEngine, StreamEdges) {
  {  // a data byte before any status ends the stream
    TestSynth s({plain_patch()});
    s.events({60, 100, 0x90, 60, 100});
    EXPECT_EQ(s.voices_on(0), 0);
  }
  {  // running status, ignored messages keep their data in step
    TestSynth s({plain_patch()});
    s.events({0x90, 60, 100, 62, 100, 0xA0, 1, 2, 0xD0, 3, 0xE0, 4, 5, 0x90, 64, 100});
    EXPECT_EQ(s.voices_on(0), 3);
  }
  {  // 0xFF re-initialises; a data byte right after it ends the stream
    TestSynth s({plain_patch()});
    s.events({0x90, 60, 100, 0xFF, 62, 100});
    EXPECT_EQ(s.voices_on(0), 0);
    EXPECT_EQ(s->note_counter, 0u);
    EXPECT_EQ(s->running_status, 0);
  }
  {  // system bytes followed by data do not hang: the data is skipped
    TestSynth s({plain_patch()});
    s.events({0xF0, 1, 2, 3, 0xFE, 9, 0x90, 60, 100, 0xF8, 60, 100});
    EXPECT_EQ(s.voices_on(0), 1);
  }
  {  // a message cut short by the end marker is dropped, nothing read past it
    TestSynth s({plain_patch()});
    std::vector<uint8_t> ev = {0x90, 60, kSynthEventEnd, 100, 0xFD};
    synth_process_events(s.get(), ev.data());
    EXPECT_EQ(s.voices_on(0), 0);
  }
}

TEST(SynthEngine, ProgramsWithoutAValidRecordStaySilent) {
  // Program 1 does not exist in a one-program bank.
  TestSynth s({plain_patch()});
  s.events({0xC0, 1, 0x90, 60, 100});
  EXPECT_EQ(s.voices_on(0), 0);
  EXPECT_EQ(s->note_counter, 0u);

  // A record whose routes run past the end of the bank is not read.
  TestPatch p = plain_patch();
  p.routes = {{0, 127, 37}, {0, 127, 37}};
  TestSynth t({p});
  t.map.size -= 1;
  synth_init(t.get(), &t.map, 44100);
  EXPECT_EQ(patch_find(&t.map, 0), nullptr);
  t.events({0x90, 60, 100});
  EXPECT_EQ(t.voices_on(0), 0);
  std::vector<float> out = t.render(300);
  for (float v : out) ASSERT_EQ(v, 0.0f);

  // The program count comes from the first offset.
  TestSynth u({plain_patch(), plain_patch(), plain_patch()});
  EXPECT_EQ(patch_count(&u.map), 3);
  EXPECT_NE(patch_find(&u.map, 2), nullptr);
  EXPECT_EQ(patch_find(&u.map, 3), nullptr);
}

TEST(SynthEngine, RefusesRatesWhoseBlockExceedsTheBuffers) {
  TestSynth s({plain_patch()});
  EXPECT_TRUE(synth_init(s.get(), &s.map, 96000));
  for (int rate : {200000, 100000, 0, -44100}) {
    EXPECT_FALSE(synth_init(s.get(), &s.map, rate)) << rate;
    s.events({0x90, 60, 100});
    EXPECT_EQ(s.voices_on(0), 0);
    std::vector<float> out(600, 5.0f);
    synth_render(s.get(), out.data(), 300, nullptr, 0);
    for (float v : out) ASSERT_EQ(v, 0.0f);
  }
}

TEST(SynthEngine, FreedVoiceAndIdleChannelEffects) {
  // A chorus channel: its delay runs while the channel has voices and
  // stands still once the last voice has finished.
  TestPatch p = plain_patch();
  p.bytes[36] = 0;         // release 0: the voice ends in one block
  p.bytes[59 + 13] = 96;   // modulated delay half wet
  p.bytes[59 + 15] = 10;
  p.bytes[59 + 16] = 12;
  TestSynth s({p});
  s.events({0x90, 60, 100});
  s.render(256);
  const int write = s->channels[0].delay.write;
  EXPECT_NE(write, 0);
  s.events({0x80, 60, 0});
  s.render(128);  // release to off: the voice is freed in this block's update
  EXPECT_EQ(s.voices_on(0), 0);
  const int frozen = s->channels[0].delay.write;
  s.render(1024);
  EXPECT_EQ(s->channels[0].delay.write, frozen);
}

TEST(SynthEngine, VoiceMixHasTheAmplitudeRampPanAndBias) {
  // Pan byte 16: left sqrt(7/8), right sqrt(1/8).
  TestPatch p = plain_patch();
  p.bytes[0] = 16;
  TestSynth s({p});
  s.events({0x90, 69, 100});
  s.render(1);
  // Envelope at full level: amplitude 127/128, reached at the block end.
  EXPECT_FLOAT_EQ(s->voices[0].amplitude, 127.0f / 128.0f);
  EXPECT_FLOAT_EQ(s->voices[0].amp_step, 127.0f / 128.0f / 128.0f);
  EXPECT_EQ(s->voices[0].pan_left, std::sqrt(1.0f - 16.0f / 128.0f));
  EXPECT_EQ(s->voices[0].pan_right, std::sqrt(16.0f / 128.0f));

  // Mix one block by hand: left += s * a_i * pan-left + 2^-18.
  s->voices[0].amplitude = 0.25f;
  s->voices[0].amp_step = 0.01f;
  for (int i = 0; i < 256; ++i) s->channel_buf[i] = 0.5f;
  voice_render(s.get(), 0);
  const float* v = s->voice_buf[0];
  const float bias = 1.0f / 262144.0f;
  double energy = 0;
  for (int i = 0; i < 128; ++i) {
    const float sa = v[i] * (0.25f + float(i) * 0.01f);
    ASSERT_EQ(s->channel_buf[2 * i], 0.5f + (sa * s->voices[0].pan_left + bias)) << i;
    ASSERT_EQ(s->channel_buf[2 * i + 1], 0.5f + (sa * s->voices[0].pan_right + bias)) << i;
    energy += double(v[i]) * v[i];
  }
  EXPECT_GT(energy, 1.0);
  EXPECT_FLOAT_EQ(s->voices[0].amplitude, 0.25f + 128 * 0.01f);
}

TEST(SynthEngine, KeySyncFullRestart) {
  TestPatch p = plain_patch();
  p.bytes[58] = 2;
  p.bytes[14] = 4;  // oscillator 3 noise
  p.bytes[88] = 1;  // the second note takes the same voice
  TestSynth s({p});
  s.events({0x90, 60, 100});
  s.render(500);
  s.events({0x80, 60, 0});
  s.render(10);
  ASSERT_GT(s->voices[0].env[0].level, 0.0f);
  s.events({0x90, 60, 100});
  EXPECT_EQ(s->voices[0].osc[0].phase, 0u);
  EXPECT_EQ(s->voices[0].osc[2].random, kOscSeeds[2]);
  EXPECT_EQ(s->voices[0].env[0].level, 0.0f);
  EXPECT_EQ(s->voices[0].amplitude, 0.0f);

  // Without key sync the envelope resumes from where its release stood.
  TestPatch q = plain_patch();
  q.bytes[88] = 1;
  TestSynth t({q});
  t.events({0x90, 60, 100});
  t.render(500);
  t.events({0x80, 60, 0});
  t.render(200);
  const float level = t->voices[0].env[0].level;
  const uint32_t phase = t->voices[0].osc[0].phase;
  t.events({0x90, 60, 100});
  EXPECT_EQ(t->voices[0].env[0].level, level);
  EXPECT_EQ(t->voices[0].env[0].state, kEnvAttack);
  EXPECT_EQ(t->voices[0].osc[0].phase, phase);
}

TEST(SynthEngine, FloatingPointEnvironmentIsRestored) {
  TestSynth a({sounding_patch()}), b({sounding_patch()});
  a.events({0x90, 50, 100});
  const std::vector<float> nearest = a.render(1000);
  const int saved = std::fegetround();
  std::fesetround(FE_UPWARD);
  b.events({0x90, 50, 100});
  const std::vector<float> upward = b.render(1000);
  const int inside = std::fegetround();
  std::fesetround(saved);
  EXPECT_EQ(inside, FE_UPWARD);  // the caller's mode is back
  EXPECT_EQ(nearest, upward);    // and the engine rounded to nearest
  EXPECT_GT(TestSynth::energy(nearest), 1e-3);
}

TEST(SynthEngine, SpeechHooksOnChannel15) {
  TestSynth s({plain_patch()});
  s->speech.waiting_note_on = 1;
  s->speech.waiting_note_off = 1;
  s.events({0x9F, 60, 100});
  EXPECT_EQ(s->speech.waiting_note_on, 0);
  EXPECT_EQ(s->speech.waiting_note_off, 1);
  s.events({0x8F, 60, 0});
  EXPECT_EQ(s->speech.waiting_note_off, 0);
  s->speech.waiting_note_off = 1;
  s.events({0xBF, 124, 0});
  EXPECT_EQ(s->speech.waiting_note_off, 0);
  EXPECT_EQ(synth_speech_state(s.get()), &s->speech);
}

TEST(SynthEngine, AuxBusesCarryOnlyLowerChannelsSignals) {
  // Program 0 sends everything to aux A and nothing to the master mix;
  // program 1 plays an aux A input oscillator at full channel volume.
  TestPatch sender = plain_patch();
  sender.bytes[59] = 0;        // volume 0
  sender.bytes[59 + 3] = 127;  // aux A send
  TestPatch receiver = plain_patch();
  receiver.bytes[2] = 6;       // oscillator 1 reads aux A
  receiver.bytes[7] = 127;
  receiver.bytes[59] = 127;
  const struct { uint8_t sender_channel, receiver_channel; bool hears; } cases[] = {
      {0, 1, true}, {3, 9, true}, {1, 0, false}, {9, 3, false},
  };
  for (const auto& c : cases) {
    TestSynth s({sender, receiver});
    const uint8_t rx = c.receiver_channel;
    const uint8_t tx = c.sender_channel;
    s.events({uint8_t(0xC0 | rx), 1, uint8_t(0x90 | tx), 60, 100, uint8_t(0x90 | rx), 60, 100});
    const double e = TestSynth::energy(s.render(1024));
    if (c.hears) {
      EXPECT_GT(e, 1.0) << int(tx) << " -> " << int(rx);
    } else {
      EXPECT_LT(e, 1e-6) << int(tx) << " -> " << int(rx);
    }
  }
}
