// Synthesizer engine: 64 voices on 16 channels driven by a stream of
// channel-message bytes, rendered in blocks into stereo float audio. All
// state, delay lines and buffers live in one caller-provided SynthState.
#pragma once

#include <cstdint>

#include "speech/speech.h"
#include "synth/bass_boost.h"
#include "synth/compressor.h"
#include "synth/dc_blocker.h"
#include "synth/distortion.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/lanes.h"
#include "synth/lfo.h"
#include "synth/master_cut.h"
#include "synth/mod_delay.h"
#include "synth/oscillator.h"
#include "synth/patch.h"
#include "synth/reverb.h"

constexpr int kSynthVoices = 64;
constexpr int kSynthChannels = 16;
constexpr int kSynthSpeechChannel = 15;
constexpr int kSynthMaxBlock = 280;        // longest block the buffers hold
constexpr int kSynthEchoLine = 32768;      // echo delay line, floats per side
constexpr int kSynthChannelDelayLine = 2048;  // channel modulated delay line

// Event bytes with a meaning of their own.
constexpr uint8_t kSynthEventEnd = 0xFD;
constexpr uint8_t kSynthEventReset = 0xFF;

// Constants derived from the sample rate, shared by all units.
struct SynthRates {
  float base_increment;  // oscillator phase step at note 60: 261.62558 * 2^31 / sr
  float rate_ratio;      // 44100 / sr
  float shelf_sin;       // sin(2 pi 150 / sr)
  float shelf_cos;       // cos(2 pi 150 / sr)
  float dc_coef;         // 1 - 126 / sr
  int block_len;         // L: 128 at 44100 Hz
  float block_recip;     // 1 / L
};

// Computes the constants for `sample_rate`. Returns false (and leaves `out`
// untouched) when the rate is not positive or its block would not fit the
// work buffers (L outside 1..kSynthMaxBlock).
bool synth_rates(int sample_rate, SynthRates* out);

struct Voice {
  int note;
  float velocity;   // 0..127
  int gate;         // 1 while the key is held
  float amplitude;
  float amp_step;   // per sample
  float transpose;  // semitones
  int routing;      // 0 single, 1 serial, 2 parallel
  float pan_left;
  float pan_right;
  float filter1_gain;
  float filter2_gain;
  int key_sync;     // 0 none, 1 restart oscillators, 2 full restart
  Oscillator osc[3];
  Filter filter[2];
  Envelope env[2];
  Lfo lfo[2];
  Distortion dist;
  DcBlocker dc;
};

struct Channel {
  float volume;
  float reverb_send;
  float echo_send;
  float aux_a_send;
  float aux_b_send;
  float aux_a_receive;
  float aux_b_receive;
  int effect_order;  // 0: distortion before the modulated delay
  DcBlockerStereo dc_in;
  BassBoost bass;
  Distortion dist;
  DcBlockerStereo dc_out;
  ModDelay delay;
  Compressor comp;
};

struct SynthState {
  PatchMap patches;
  int running_status;     // 0 after initialisation
  uint32_t note_counter;  // note-ons since initialisation
  int sample_rate;
  int active;             // nonzero once synth_init accepted the rate
  SynthRates rates;

  int voice_channel[kSynthVoices];  // -1: free
  uint32_t voice_stamp[kSynthVoices];
  int channel_last_voice[kSynthChannels];
  int samples_left;  // of the current block
  // Per channel: byte 0 program, bytes 1..7 controllers 1..7.
  uint8_t channel_bytes[kSynthChannels][8];

  float voice_params[kSynthVoices][kVoiceParams];
  float channel_params[kSynthChannels][kChannelParams];
  // Nonzero once the channel's units were set up from channel_params.
  uint8_t channel_set_up[kSynthChannels];
  // Nonzero once the voice's units were set up from voice_params.
  uint8_t voice_set_up[kSynthVoices];
  Voice voices[kSynthVoices];
  Channel channels[kSynthChannels];
  float globals[kGlobalParams];

  // Master section.
  Reverb reverb;
  ModDelay echo;
  DcBlockerStereo master_dc;
  Compressor master_comp;
  MasterCut master_cut;

  float echo_lines[2][kSynthEchoLine];
  float channel_delay_lines[kSynthChannels][2][kSynthChannelDelayLine];

  // The two mono voice buffers lie back to back: together they are the
  // compressors' stereo detector buffer of 2 L floats.
  float voice_buf[2][kSynthMaxBlock];
  // Each voice's chain output for the block, and the voices side by side
  // (sample i of lane l at [kLanes * i + l]) while their chains run together,
  // one buffer per group of kLanes voices.
  float voice_out[kSynthVoices][kSynthMaxBlock];
  alignas(16) float lane_buf[kSynthVoices / kLanes][kLanes * kSynthMaxBlock];
  float channel_buf[2 * kSynthMaxBlock];  // interleaved L/R
  // Each channel's buffer while channel chains run side by side.
  alignas(16) float chain_buf[kSynthChannels][2 * kSynthMaxBlock];
  float reverb_bus[kSynthMaxBlock];
  float echo_bus[kSynthMaxBlock];
  float master_bus[2 * kSynthMaxBlock];
  float aux_a[2 * kSynthMaxBlock];
  float aux_b[2 * kSynthMaxBlock];

  SpeechState speech;
};

// Clears the state and sets it up for `patches` at `sample_rate` Hz. A rate
// whose block would not fit the buffers is refused: the function returns
// false and the state stays cleared and renders silence.
bool synth_init(SynthState* s, const PatchMap* patches, int sample_rate);

// Sets the master section from the 22-byte global parameter block.
void synth_set_globals(SynthState* s, const uint8_t* globals);

// Consumes channel messages up to the end marker 0xFD.
void synth_process_events(SynthState* s, const uint8_t* events);

// Delivers n stereo samples: interleaved into `out` when `right` is null,
// else left into `out` and right into `right`. Nonzero `add` adds to the
// buffers instead of overwriting them.
void synth_render(SynthState* s, float* out, int n, float* right, int add);

SpeechState* synth_speech_state(SynthState* s);

// The song player keeps one state block of at most 3 MiB.
static_assert(sizeof(SynthState) <= 3u * 1024u * 1024u, "SynthState exceeds 3 MiB");
