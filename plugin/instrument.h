// The synthesizer as an instrument: MIDI and parameter changes in at any
// frame, stereo out, for hosts that call it with blocks of any size. Events
// take effect at their frame (the engine renders up to it, takes the event,
// goes on), so the same events give the same samples however the host
// slices time. Runs on the host's audio thread: allocates nothing, locks
// nothing, reads no file.
//
// Each engine channel is a part with an instrument record of its own, so a
// part's values can be edited without touching another part that plays the
// same program. The engine reads the parts' records from a bank of two
// slots per part: a program change to another program moves the part to
// its other slot, so the engine frees the part's voices exactly when it
// would with the program numbers themselves, and the samples stay those of
// the song player.
#pragma once

#include <cstdint>

#include "plugin/instrument_params.h"
#include "plugin/instrument_sound.h"
#include "plugin/midi_input.h"
#include "sound/midi_map.h"
#include "synth/synth.h"

constexpr int kPartSlots = 2 * kParts;
constexpr int kPartBankBytes = 4 * kPartSlots + kPartSlots * kSoundRecordBytes;

struct InstrumentPart {
  int sound;         // what it plays: General MIDI sound index, or the source's program
  bool programmed;   // a program change came since the sound was set
  int follows;       // the map slot whose sound it plays (-1: none since the engine restarted)
  int map_program;   // the last program the map sent the channel (the engine's 0 at start)
  int engine_slot;   // 0 or 1: which of its two bank slots the engine plays
  uint8_t cc[8];     // controllers 1..7 as last sent to the engine (index 0 unused)
};

struct Instrument {
  SynthState synth;
  MidiMap map;
  MidiInput input;
  const InstrumentSound* sound;
  int sample_rate;
  float volume;        // output gain, as kolvane-song render's --volume
  bool tick_pending;   // messages at the current frame not yet sent
  InstrumentPart parts[kParts];
  uint8_t globals[kSoundGlobalBytes];
  // Bit p: part p took another instrument or had its controllers reset by a
  // program change since the caller last cleared it (the host should be
  // told the part's new values).
  uint32_t parts_changed;
  PatchMap patches;
  alignas(8) uint8_t bank[kPartBankBytes];
  uint8_t events[kMidiMapEventBytes];
};

// The synthesizer's sample rate for a host rate; false for rates the engine
// cannot run at (its block would not fit its buffers: above about 96 kHz).
bool instrument_rate_ok(int sample_rate);

// Sets up the instrument at a rate with a sound (which must outlive its
// use). False when the rate is refused.
bool instrument_init(Instrument* in, int sample_rate, const InstrumentSound* sound);

// Starts over with another sound: the engine and the mapping are reset,
// sounding notes and effect tails end, every part plays the sound's first
// instrument and the global block is the sound's.
void instrument_set_sound(Instrument* in, const InstrumentSound* sound);

// Starts the engine and the mapping afresh (sounding notes and tails end)
// keeping every part's instrument and values and the global block: what a
// host's transport start does.
void instrument_restart(Instrument* in);

// A MIDI event at the current frame (bytes of one or more messages).
void instrument_midi(Instrument* in, const uint8_t* bytes, int size);

// A parameter's value now (see instrument_params.h).
float instrument_param(const Instrument* in, int index);

// A value as the user reads it: a part's instrument by its name, the others
// as param_value_text gives them. Returns the length.
int instrument_value_text(const Instrument* in, int index, float value, char* text, int size);

// Sets a parameter at the current frame; the value is sanitized first and a
// value that cannot be (NaN) is ignored, as are read-only parameters. Patch values and the global block
// take effect at the engine's next block; a controller is sent with the
// messages of the current frame.
void instrument_set_param(Instrument* in, int index, double value);

// Puts one of the sound's instruments (General MIDI sound index, or the
// source's program) into a part, as a restored state says it played; the
// part's values become that instrument's.
void instrument_set_part_sound(Instrument* in, int part, int sound, bool programmed);

// The record a part plays now (head and routes).
const Patch* instrument_part_patch(const Instrument* in, int part);

// Renders the next `frames` frames into left and right, first sending the
// messages of the current frame.
void instrument_render(Instrument* in, float* left, float* right, int frames);
