// The instrument's audio-thread side: MIDI through the map into the engine.
#include "plugin/instrument.h"

#include <cstring>

namespace {

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// General MIDI: slot s's record lies at a fixed place after the table.
uint32_t slot_offset(int slot) { return uint32_t(4 * kMidiMapSlots + slot * kSoundRecordBytes); }

// Puts the records of newly assigned slots into the bank.
void fill_changed_slots(Instrument* in) {
  for (int s = 0; s < kMidiMapSlots; ++s) {
    if (!in->map.slot_changed[s]) continue;
    in->map.slot_changed[s] = false;
    const int sound = in->map.slot_sound[s];
    if (sound >= 0) std::memcpy(in->bank + slot_offset(s), in->sound->records[sound], in->sound->record_size[sound]);
  }
}

void send_events(Instrument* in) {
  if (in->sound->mode == kMidiMapGeneralMidi) fill_changed_slots(in);
  midi_map_take_events(&in->map, in->events);
  synth_process_events(&in->synth, in->events);
}

// Sends the messages of the current frame.
void end_tick(Instrument* in) {
  if (!in->tick_pending) return;
  in->tick_pending = false;
  midi_map_end_tick(&in->map);
  send_events(in);
}

} // namespace

bool instrument_rate_ok(int sample_rate) {
  SynthRates rates;
  return synth_rates(sample_rate, &rates);
}

bool instrument_init(Instrument* in, int sample_rate, const InstrumentSound* sound) {
  if (!instrument_rate_ok(sample_rate)) return false;
  in->sample_rate = sample_rate;
  in->volume = 0.2f;
  instrument_set_sound(in, sound);
  return true;
}

void instrument_set_sound(Instrument* in, const InstrumentSound* sound) {
  in->sound = sound;
  in->tick_pending = false;
  midi_map_init(&in->map, sound->mode, true);
  in->map.direct_programs = sound->programs;
  midi_input_reset(&in->input);
  if (sound->mode == kMidiMapGeneralMidi) {
    // Every slot starts with program 0's record, so that a channel that
    // never had a program set plays something defined.
    for (int s = 0; s < kMidiMapSlots; ++s) {
      put_le32(in->bank + 4 * s, slot_offset(s));
      std::memcpy(in->bank + slot_offset(s), sound->records[0], sound->record_size[0]);
    }
    in->patches = {in->bank, uint32_t(sizeof in->bank)};
  } else {
    in->patches = {sound->bank, sound->bank_size};
  }
  synth_init(&in->synth, &in->patches, in->sample_rate);
  synth_set_globals(&in->synth, sound->globals);
  const char* phrases[64];
  for (int i = 0; i < 64; ++i) phrases[i] = sound->phrase_start[i] < 0 ? nullptr : sound->phrase_text + sound->phrase_start[i];
  speech_set_phrases(synth_speech_state(&in->synth), phrases, 64);
}

void instrument_midi(Instrument* in, const uint8_t* bytes, int size) {
  // A few bytes at a time, so that a burst larger than one tick holds is
  // sent in parts rather than lost.
  while (size > 0) {
    if (midi_map_nearly_full(&in->map)) send_events(in);
    const int part = size < 3 ? size : 3;
    midi_input_feed(&in->input, &in->map, bytes, part);
    bytes += part;
    size -= part;
    in->tick_pending = true;
  }
}

void instrument_render(Instrument* in, float* left, float* right, int frames) {
  end_tick(in);
  if (frames <= 0) return;
  synth_render(&in->synth, left, frames, right, 0);
  if (in->volume != 1.0f)
    for (int i = 0; i < frames; ++i) {
      left[i] *= in->volume;
      right[i] *= in->volume;
    }
}
