// What the instrument plays: the built-in General MIDI set, or the
// instruments, master section and phrases of a song source (.kvs). Made and
// freed off the audio thread; the audio thread only reads it.
#pragma once

#include <cstdint>
#include <string>

#include "sound/midi_map.h"
#include "synth/patch.h"

// A patch record: its head and at most 255 routes.
constexpr int kSoundRecordBytes = kPatchHeaderBytes + 3 * 255;
// A bank of 128 programs of the largest records, offset table first.
constexpr int kSoundBankBytes = 4 * kMidiMapSlots + kMidiMapSlots * kSoundRecordBytes;
constexpr int kSoundGlobalBytes = 24;  // the block the synthesizer reads, padded
constexpr int kSoundPhraseBytes = 16384;

struct InstrumentSound {
  MidiMapMode mode;
  // General MIDI: the record of every sound of the set (programs 0..127,
  // then the kit pieces), put into bank slots as the map assigns them.
  uint8_t records[kMidiSounds][kSoundRecordBytes];
  uint16_t record_size[kMidiSounds];
  // Direct: the source's own bank.
  uint8_t bank[kSoundBankBytes];
  uint32_t bank_size;
  int programs;
  uint8_t globals[kSoundGlobalBytes];
  // The speech phrases, texts back to back, each ended by a zero.
  char phrase_text[kSoundPhraseBytes];
  int phrase_start[64];  // -1: no phrase
  // The instruments' names as the sources give them ("" where none):
  // General MIDI sounds by sound index, a source's by program.
  char names[kMidiSounds][32];
  // Where it came from (empty for the General MIDI set), for the host's
  // saved state and for messages.
  std::string path;
  std::string source;
};

// The built-in General MIDI set. False (with a reason) only if the set
// compiled into the program does not parse.
bool instrument_sound_general_midi(InstrumentSound* sound, std::string* error);

// The instruments of a song source text; its score, if any, is ignored.
// False with "path:line: problem" or another reason when the text does not
// give a playable set.
bool instrument_sound_from_source(InstrumentSound* sound, const std::string& path,
                                  const std::string& text, std::string* error);

// Reads a source file (at most 4 MiB) and makes its sound.
bool instrument_sound_from_file(InstrumentSound* sound, const std::string& path, std::string* error);
