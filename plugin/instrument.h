// The synthesizer as an instrument: MIDI in at any frame, stereo out, for
// hosts that call it with blocks of any size. Events take effect at their
// frame (the engine renders up to it, takes the event, goes on), so the
// same events give the same samples however the host slices time. Runs on
// the host's audio thread: allocates nothing, locks nothing, reads no file.
#pragma once

#include <cstdint>

#include "plugin/instrument_sound.h"
#include "plugin/midi_input.h"
#include "sound/midi_map.h"
#include "synth/synth.h"

struct Instrument {
  SynthState synth;
  MidiMap map;
  MidiInput input;
  const InstrumentSound* sound;
  int sample_rate;
  float volume;        // output gain, as kolvane-song render's --volume
  bool tick_pending;   // messages at the current frame not yet sent
  PatchMap patches;
  alignas(8) uint8_t bank[kSoundBankBytes];  // General MIDI: the slots the map assigns
  uint8_t events[kMidiMapEventBytes];
};

// The synthesizer's sample rate for a host rate; false for rates the engine
// cannot run at (its block would not fit its buffers: above about 96 kHz).
bool instrument_rate_ok(int sample_rate);

// Sets up the instrument at a rate with a sound (which must outlive its
// use). False when the rate is refused.
bool instrument_init(Instrument* in, int sample_rate, const InstrumentSound* sound);

// Starts over with another sound: the engine and the mapping are reset,
// sounding notes and effect tails end.
void instrument_set_sound(Instrument* in, const InstrumentSound* sound);

// A MIDI event at the current frame (bytes of one or more messages).
void instrument_midi(Instrument* in, const uint8_t* bytes, int size);

// Renders the next `frames` frames into left and right, first sending the
// messages of the current frame.
void instrument_render(Instrument* in, float* left, float* right, int frames);
