// The whole voice -> channel -> master chain with every unit switched on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/synth.h"

namespace {

// One program using every unit: saw through a serial state-variable and
// ladder filter and overdrive in the voice; bass boost, compressor, a
// filter-mode distortion and a chorus in the channel; reverb and echo sends.
std::vector<uint8_t> full_chain_bank() {
  uint8_t b[kPatchHeaderBytes] = {};
  b[0] = 40;   // pan
  b[1] = 64;   // voice transpose
  for (int k = 0; k < 3; ++k) b[4 + 6 * k] = b[5 + 6 * k] = 64;
  b[2] = 1;    // oscillator 1 saw
  b[6] = 64;   // colour
  b[7] = 110;  // volume
  b[20] = 1, b[21] = 90, b[22] = 60;   // filter 1: state-variable low-pass
  b[23] = 6, b[24] = 110, b[25] = 40;  // filter 2: ladder low-pass
  b[26] = 1;                           // serial
  b[27] = 64;
  b[28] = 1, b[29] = 44, b[30] = 100, b[31] = 70;  // overdrive
  b[32] = 0, b[33] = 64, b[34] = 110, b[35] = 64, b[36] = 30, b[37] = 127;  // envelope 1, short release
  b[38] = 0, b[39] = 64, b[40] = 64, b[41] = 64, b[42] = 64, b[43] = 64;    // envelope 2
  uint8_t* c = b + 59;
  c[0] = 110;                                      // volume
  c[5] = 90, c[6] = 80;                            // reverb and echo sends
  c[7] = 0;                                        // distortion before the delay
  c[8] = 80;                                       // bass boost
  c[9] = 10, c[10] = 32, c[11] = 100, c[12] = 50;  // distortion: filter mode 6 (ladder)
  c[13] = 96, c[14] = 80, c[15] = 3, c[16] = 4, c[17] = 60, c[18] = 20, c[19] = 80;  // chorus
  c[20] = 2, c[21] = 1, c[22] = 0, c[23] = 2, c[24] = 100, c[25] = 64, c[26] = 20, c[27] = 40, c[28] = 64;
  b[88] = 4;  // polyphony
  b[89] = 0;  // no routes
  std::vector<uint8_t> bank = {4, 0, 0, 0};
  bank.insert(bank.end(), b, b + kPatchHeaderBytes);
  return bank;
}

// Reverb, echo, low/high cut and an active master compressor.
const uint8_t kGlobals[kGlobalParams] = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64,
                                         0,  121, 1,  0,  0,   0,  110, 64, 10, 30, 64};

struct ChainRun {
  std::vector<float> during, after;
  bool voices_left = true;
};

ChainRun run_chain() {
  const std::vector<uint8_t> bank = full_chain_bank();
  const PatchMap map{bank.data(), static_cast<uint32_t>(bank.size())};
  auto s = std::make_unique<SynthState>();
  EXPECT_TRUE(synth_init(s.get(), &map, 44100));
  synth_set_globals(s.get(), kGlobals);
  const uint8_t on[] = {0xC0, 0, 0x90, 48, 100, 55, 90, 0xFD};
  synth_process_events(s.get(), on);
  ChainRun r;
  r.during.resize(2 * 22050);
  synth_render(s.get(), r.during.data(), 22050, nullptr, 0);
  const uint8_t off[] = {0x80, 48, 0, 55, 0, 0xFD};
  synth_process_events(s.get(), off);
  std::vector<float> release(2 * 44100);
  synth_render(s.get(), release.data(), 44100, nullptr, 0);
  r.voices_left = false;
  for (int v = 0; v < kSynthVoices; ++v) r.voices_left |= s->voice_channel[v] >= 0;
  r.after.resize(2 * 22050);
  synth_render(s.get(), r.after.data(), 22050, nullptr, 0);
  return r;
}

TEST(SynthChain, EveryUnitRunsDeterministicallyAndTailsOutliveVoices) {
  const ChainRun a = run_chain();
  const ChainRun b = run_chain();
  EXPECT_EQ(0, std::memcmp(a.during.data(), b.during.data(), a.during.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(a.after.data(), b.after.data(), a.after.size() * sizeof(float)));

  float peak = 0.0f;
  for (float v : a.during) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::fmax(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.01f);
  EXPECT_LT(peak, 4.0f);

  // With every voice gone, the channel effects stand still but the reverb
  // and echo keep sounding in the master section.
  EXPECT_FALSE(a.voices_left);
  float tail = 0.0f;
  for (float v : a.after) {
    ASSERT_TRUE(std::isfinite(v));
    tail = std::fmax(tail, std::fabs(v));
  }
  EXPECT_GT(tail, 1e-4f);
}

}  // namespace
