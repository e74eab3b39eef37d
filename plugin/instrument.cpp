// The instrument's audio-thread side: MIDI through the map into the engine,
// the parts' records and the host's parameter changes.
#include "plugin/instrument.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t slot_offset(int slot) { return uint32_t(4 * kPartSlots + slot * kSoundRecordBytes); }

int engine_program(int part, int slot) { return 2 * part + slot; }

uint8_t* part_record(Instrument* in, int part) {
  return in->bank + slot_offset(engine_program(part, in->parts[part].engine_slot));
}

// The record of one of the sound's instruments and its length.
const uint8_t* sound_record(const InstrumentSound* s, int sound, uint32_t* size) {
  if (s->mode == kMidiMapGeneralMidi) {
    if (sound < 0 || sound >= kMidiSounds) sound = 0;
    *size = s->record_size[sound];
    return s->records[sound];
  }
  const PatchMap bank{s->bank, s->bank_size};
  const Patch* p = patch_find(&bank, sound);
  if (!p) p = patch_find(&bank, 0);  // a parsed source always has instrument 0
  *size = uint32_t(kPatchHeaderBytes + 3 * p->route_count);
  return reinterpret_cast<const uint8_t*>(p);
}

// Puts a sound's record into the slot the part plays.
void load_part(Instrument* in, int part, int sound) {
  uint32_t size = 0;
  const uint8_t* record = sound_record(in->sound, sound, &size);
  std::memcpy(part_record(in, part), record, size);
  in->parts[part].sound = sound;
  in->parts_changed |= 1u << part;
}

// Moves the part to its other slot with the record it plays, so that the
// engine sees a program change to another program.
void move_part(Instrument* in, int part) {
  const uint8_t* from = part_record(in, part);
  in->parts[part].engine_slot ^= 1;
  std::memcpy(part_record(in, part), from, kSoundRecordBytes);
}

// General MIDI: a slot given another sound changes what the parts that play
// it sound like, as the song player's bank would (parts with a program
// change in this tick are left to it).
void follow_changed_slots(Instrument* in, const bool program_now[kParts]) {
  MidiMap& m = in->map;
  for (int s = 0; s < kMidiMapSlots; ++s) {
    if (!m.slot_changed[s]) continue;
    m.slot_changed[s] = false;
    const int sound = m.slot_sound[s];
    if (sound < 0) continue;
    for (int p = 0; p < kParts; ++p)
      if (!program_now[p] && in->parts[p].follows == s && in->parts[p].sound != sound) load_part(in, p, sound);
  }
}

// Turns the tick's program changes into the parts' slots, and keeps the
// parts' controllers as the engine will have them.
void take_programs(Instrument* in) {
  MidiMap& m = in->map;
  bool program_now[kParts] = {};
  for (int i = 0; i < m.entry_count; ++i)
    if (m.entries[i].kind == kMidiEntryProgram) program_now[m.entries[i].channel & 15] = true;
  if (in->sound->mode == kMidiMapGeneralMidi) follow_changed_slots(in, program_now);

  for (int i = 0; i < m.entry_count; ++i) {
    MidiMapEntry& e = m.entries[i];
    if (e.kind != kMidiEntryProgram) continue;
    const int c = e.channel & 15;
    InstrumentPart& part = in->parts[c];
    const int program = e.a;
    int sound = program;
    if (in->sound->mode == kMidiMapGeneralMidi) sound = m.slot_sound[program] >= 0 ? m.slot_sound[program] : 0;
    if (program != part.map_program) {
      move_part(in, c);
      part.map_program = program;
    }
    if (sound != part.sound) load_part(in, c, sound);
    part.programmed = true;
    part.follows = program;
    for (int k = 1; k <= 6; ++k) part.cc[k] = 0;  // the engine's program change clears them
    in->parts_changed |= 1u << c;
    e.a = uint8_t(engine_program(c, part.engine_slot));
  }
  // Controllers after programs, in the order the events are sent.
  for (int i = 0; i < m.entry_count; ++i) {
    const MidiMapEntry& e = m.entries[i];
    if (e.kind >= kMidiEntryController1 && e.kind < kMidiEntryController1 + kPartControllers)
      in->parts[e.channel & 15].cc[e.kind - kMidiEntryController1 + 1] = e.a;
  }
}

void send_events(Instrument* in) {
  take_programs(in);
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

bool controller_default(int k, int value) { return value == (k == 7 ? 127 : 0); }

// The engine and the mapping from the start, every channel on its part's
// slot with the part's controllers.
void start_engine(Instrument* in) {
  const InstrumentSound* sound = in->sound;
  in->tick_pending = false;
  midi_map_init(&in->map, sound->mode, true);
  in->map.direct_programs = sound->programs;
  midi_input_reset(&in->input);
  synth_init(&in->synth, &in->patches, in->sample_rate);
  synth_set_globals(&in->synth, in->globals);
  const char* phrases[64];
  for (int i = 0; i < 64; ++i) phrases[i] = sound->phrase_start[i] < 0 ? nullptr : sound->phrase_text + sound->phrase_start[i];
  speech_set_phrases(synth_speech_state(&in->synth), phrases, 64);

  // No voice sounds yet and controllers 1..6 are 0, so moving the channels
  // to their slots changes nothing else; controllers the host set are sent
  // again (those at the engine's start values need not be).
  int n = 0;
  for (int c = 0; c < kParts; ++c) {
    InstrumentPart& part = in->parts[c];
    part.map_program = 0;
    part.follows = part.programmed ? -1 : 0;
    in->events[n++] = uint8_t(0xC0 | c);
    in->events[n++] = uint8_t(engine_program(c, part.engine_slot));
    for (int k = 1; k <= kPartControllers; ++k)
      if (!controller_default(k, part.cc[k])) {
        in->events[n++] = uint8_t(0xB0 | c);
        in->events[n++] = uint8_t(k);
        in->events[n++] = part.cc[k];
      }
  }
  in->events[n] = kSynthEventEnd;
  synth_process_events(&in->synth, in->events);
}

} // namespace

bool instrument_rate_ok(int sample_rate) {
  SynthRates rates;
  return synth_rates(sample_rate, &rates);
}

bool instrument_init(Instrument* in, int sample_rate, const InstrumentSound* sound) {
  if (!instrument_rate_ok(sample_rate)) return false;
  in->sample_rate = sample_rate;
  in->volume = kDefaultVolume;
  for (int s = 0; s < kPartSlots; ++s) put_le32(in->bank + 4 * s, slot_offset(s));
  std::memset(in->bank + slot_offset(0), 0, sizeof in->bank - slot_offset(0));
  in->patches = {in->bank, uint32_t(sizeof in->bank)};
  instrument_set_sound(in, sound);
  return true;
}

void instrument_set_sound(Instrument* in, const InstrumentSound* sound) {
  in->sound = sound;
  std::memcpy(in->globals, sound->globals, sizeof in->globals);
  for (int p = 0; p < kParts; ++p) {
    InstrumentPart& part = in->parts[p];
    part.programmed = false;
    part.engine_slot = 0;
    for (int k = 0; k <= kPartControllers; ++k) part.cc[k] = k == 7 ? 127 : 0;
    load_part(in, p, 0);
  }
  in->parts_changed = (1u << kParts) - 1;
  start_engine(in);
}

void instrument_restart(Instrument* in) { start_engine(in); }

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

float instrument_param(const Instrument* in, int index) {
  const ParamAddress a = param_address(index);
  switch (a.kind) {
  case kParamPatch: {
    const InstrumentPart& part = in->parts[a.part];
    return in->bank[slot_offset(engine_program(a.part, part.engine_slot)) + a.value];
  }
  case kParamController: return in->parts[a.part].cc[a.value];
  case kParamInstrument: return float(in->parts[a.part].sound);
  case kParamGlobal: return in->globals[a.value];
  case kParamVolume: break;
  }
  return in->volume;
}

int instrument_value_text(const Instrument* in, int index, float value, char* text, int size) {
  const ParamAddress a = param_address(index);
  if (a.kind != kParamInstrument || size <= 0) return param_value_text(index, value, text, size);
  const int sound = std::isfinite(value) ? int(std::lround(value)) : -1;
  const char* name = sound >= 0 && sound < kMidiSounds ? in->sound->names[sound] : "";
  const int n = *name ? std::snprintf(text, size_t(size), "%s", name) : std::snprintf(text, size_t(size), "%d", sound);
  return n < 0 ? 0 : n >= size ? size - 1 : n;
}

void instrument_set_param(Instrument* in, int index, double value) {
  const float v = param_sanitize(index, value);
  if (v < 0.0f) return;
  const ParamAddress a = param_address(index);
  // MIDI of this frame first (a program change may bring another
  // instrument), so that the value lands on what plays after it.
  if (a.kind == kParamPatch || a.kind == kParamGlobal) end_tick(in);
  switch (a.kind) {
  case kParamPatch:
    part_record(in, a.part)[a.value] = uint8_t(v);
    break;
  case kParamController:
    if (midi_map_nearly_full(&in->map)) send_events(in);
    midi_map_emit(&in->map, {uint8_t(a.part), uint8_t(kMidiEntryController1 + a.value - 1), uint8_t(v), 0});
    in->parts[a.part].cc[a.value] = uint8_t(v);
    in->tick_pending = true;
    break;
  case kParamGlobal:
    if (in->globals[a.value] == uint8_t(v)) break;
    in->globals[a.value] = uint8_t(v);
    synth_set_globals(&in->synth, in->globals);
    break;
  case kParamVolume:
    in->volume = v;
    break;
  case kParamInstrument:
    break;
  }
}

void instrument_set_part_sound(Instrument* in, int part, int sound, bool programmed) {
  if (part < 0 || part >= kParts) return;
  const int limit = in->sound->mode == kMidiMapGeneralMidi ? kMidiSounds : in->sound->programs;
  load_part(in, part, sound >= 0 && sound < limit ? sound : 0);
  in->parts[part].programmed = programmed;
  in->parts[part].follows = programmed ? -1 : 0;
}

const Patch* instrument_part_patch(const Instrument* in, int part) {
  const int p = part < 0 ? 0 : part >= kParts ? kParts - 1 : part;
  return reinterpret_cast<const Patch*>(in->bank + slot_offset(engine_program(p, in->parts[p].engine_slot)));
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
