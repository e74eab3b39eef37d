// MIDI channel messages onto synthesizer channels: the General MIDI set's
// mapping (programs, drum kit, pedal, controllers) and the direct one.
#include "sound/midi_map.h"

#include <cmath>
#include <cstring>

namespace {

// Song controllers the set's patches read (see sound/songs/gm/00_piano.kvs).
constexpr int kCcModulation = 1;
constexpr int kCcBend = 4;
constexpr int kCcPan = 5;
constexpr int kCcReverb = 6;
constexpr int kCcVolume = 7;
constexpr int kMappedControllers[] = {kCcModulation, kCcBend, kCcPan, kCcReverb, kCcVolume};

// Kit pieces in the order they keep a channel of their own when too few are
// free, and the piece each one joins when it cannot.
constexpr MidiDrumPiece kPiecePriority[kDrumPieces] = {
    kDrumKick, kDrumSnare, kDrumHiHat, kDrumTom, kDrumCymbal, kDrumNoisePercussion, kDrumTonePercussion};
constexpr MidiDrumPiece kPieceFallback[kDrumPieces] = {
    kDrumKick /*kick*/,         kDrumKick /*snare*/, kDrumSnare /*hi-hat*/,
    kDrumHiHat /*cymbal*/,      kDrumSnare /*tom*/,  kDrumTom /*tone percussion*/,
    kDrumHiHat /*noise percussion*/};

// A live map's channel for each kit piece: channels 10 to 15 in the order
// of kPiecePriority, which is where a whole-file plan puts them when the
// file's melodic channels are 1 to 9. The pieces then keep the plan's order
// among themselves, so their note-ons take the same voices (each voice has
// noise of its own) and their channels are summed in the same order. A
// taken channel passes a piece on along kLiveFreeOrder: up to 15, then down
// from 9, and the speech channel (16, whose voices the formant filter
// reshapes) only when nothing else is free.
constexpr int kLivePieceChannel[kDrumPieces] = {9, 10, 11, 13, 12, 8, 14};
constexpr int kLiveFreeOrder[kMidiMapChannels] = {9, 10, 11, 12, 13, 14, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15};

int priority_rank(int piece) {
  for (int i = 0; i < kDrumPieces; ++i)
    if (kPiecePriority[i] == piece) return i;
  return kDrumPieces;
}

int clamp127(double v) {
  const long r = std::lround(v);
  return int(r < 0 ? 0 : r > 127 ? 127 : r);
}

// The song controller values for a channel's state.
void mapped_controllers(const MidiMapInput& s, int cc[8]) {
  for (int k = 0; k < 8; ++k) cc[k] = 0;
  cc[kCcModulation] = s.modulation;
  // Volume and expression multiply; 40 log10 of each (the usual General
  // MIDI curve) is a square law on the channel's linear volume.
  const double v = double(s.volume) / 127.0 * double(s.expression) / 127.0;
  cc[kCcVolume] = clamp127(127.0 * v * v);
  cc[kCcPan] = s.pan;
  cc[kCcReverb] = s.reverb;
  // The patches bend by +-2 semitones over 0..127 (64 = centre).
  const double semitones = double(s.bend - 8192) / 8192.0 * s.bend_range;
  cc[kCcBend] = clamp127(64.0 + semitones * 32.0);
}

void emit(MidiMap* m, int channel, int kind, int a, int b) {
  const MidiMapEntry e{uint8_t(channel), uint8_t(kind), uint8_t(a), uint8_t(b)};
  if (m->sink) {
    m->sink(m->sink_context, &e);
  } else if (m->entry_count < kMidiMapTickEntries) {
    m->entries[m->entry_count++] = e;
  } else {
    ++m->drops.kind[kDropTickFull];
  }
}

void note(MidiMap* m, int ch, int key, int velocity) { emit(m, ch, kMidiEntryNote, key, velocity); }

void release_held(MidiMap* m, int ch) {
  MidiMapInput& s = m->in[ch];
  for (int k = 0; k < 128; ++k)
    for (; s.held[k] > 0; --s.held[k]) note(m, ch, k, 0);
}

bool hosts_piece(const MidiMap* m, int ch) {
  for (int p = 0; p < kDrumPieces; ++p)
    if (m->piece_channel[p] == ch) return true;
  return false;
}

bool plays(const MidiMap* m, int ch) { return m->melodic[ch] || hosts_piece(m, ch); }

// The slot of a sound; a live map gives it one (the lowest free slot, or the
// lowest slot no channel has selected) when it has none.
int slot_of(MidiMap* m, int sound) {
  if (m->sound_slot[sound] >= 0 || !m->live) return m->sound_slot[sound];
  int slot = -1;
  for (int s = 0; s < kMidiMapSlots && slot < 0; ++s)
    if (m->slot_sound[s] < 0) slot = s;
  for (int s = 0; s < kMidiMapSlots && slot < 0; ++s) {
    bool selected = false;
    for (int c = 0; c < kMidiMapChannels; ++c) selected |= m->out[c].program == s;
    if (!selected) slot = s;
  }
  if (m->slot_sound[slot] >= 0) m->sound_slot[m->slot_sound[slot]] = -1;
  m->slot_sound[slot] = sound;
  m->sound_slot[sound] = slot;
  m->slot_changed[slot] = true;
  return slot;
}

// Live: a channel of its own for a piece's first hit, else the piece it
// falls back to.
void place_piece_live(MidiMap* m, int piece) {
  if (m->piece_channel[piece] >= 0) return;
  int start = 0;
  while (kLiveFreeOrder[start] != kLivePieceChannel[piece]) ++start;
  for (int i = start; i < kMidiMapChannels; ++i) {
    const int ch = kLiveFreeOrder[i];
    if (!m->melodic[ch] && !hosts_piece(m, ch)) {
      m->piece_channel[piece] = ch;
      m->target[piece] = piece;
      return;
    }
  }
  int q = piece;
  for (int i = 0; i < kDrumPieces && m->piece_channel[q] < 0; ++i) q = kPieceFallback[q];
  if (m->piece_channel[q] < 0)  // the chain ends unplaced: join whatever plays on channel 10
    for (int p = 0; p < kDrumPieces; ++p)
      if (m->piece_channel[p] == kMidiMapDrumChannel && m->target[p] == p) q = p;
  m->target[piece] = m->target[q];
  m->piece_channel[piece] = m->piece_channel[q];
  ++m->drops.kind[kDropSharedPiece];
}

// Live: a channel starts playing melodic notes; the pieces on it move at
// their next hit.
void claim_melodic_live(MidiMap* m, int ch) {
  m->melodic[ch] = true;
  for (int p = 0; p < kDrumPieces; ++p)
    if (m->piece_channel[p] == ch) {
      m->piece_channel[p] = -1;
      m->target[p] = p;
    }
}

void send(MidiMap* m, int ch, int program, const int cc[8]) {
  MidiMapOutput& o = m->out[ch];
  if (program < 0) program = o.program;  // a program no note plays: keep the last
  const bool changed = program != o.program;
  if (changed) {
    emit(m, ch, kMidiEntryProgram, program, 0);
    o.program = program;
  }
  // A program change sets the synthesizer's controllers 1..6 to 0.
  for (int k : kMappedControllers)
    if (cc[k] != o.cc[k] || (changed && k != kCcVolume)) {
      emit(m, ch, kMidiEntryController1 + k - 1, cc[k], 0);
      o.cc[k] = cc[k];
    }
}

void general_midi_message(MidiMap* m, int kind, int ch, int d1, int d2) {
  MidiMapInput& s = m->in[ch];
  switch (kind) {
  case 0x8:
  case 0x9: {
    const bool on = kind == 0x9 && d2 > 0;
    if (ch == kMidiMapDrumChannel) {
      MidiDrumSound d;
      if (!midi_drum_sound(d1, &d)) {
        if (on) ++m->drops.kind[kDropDrumKeyOutsideKit];
        break;
      }
      if (m->live && on) place_piece_live(m, d.piece);
      if (m->piece_channel[d.piece] >= 0) note(m, m->piece_channel[d.piece], d.note, on ? d2 : 0);
    } else if (m->live && on && !m->melodic[ch]) {
      claim_melodic_live(m, ch);
      note(m, ch, d1, d2);
    } else if (!plays(m, ch)) {
      break;  // note-offs of a channel that never starts a note
    } else if (on) {
      if (s.held[d1] > 0) {  // struck again while the pedal holds it
        --s.held[d1];
        note(m, ch, d1, 0);
      }
      note(m, ch, d1, d2);
    } else if (s.sustain) {
      ++s.held[d1];
    } else {
      note(m, ch, d1, 0);
    }
    break;
  }
  case 0xA: ++m->drops.kind[kDropPolyAftertouch]; break;
  case 0xB:
    switch (d1) {
    case 1: s.modulation = d2; break;
    case 7: s.volume = d2; break;
    case 10: s.pan = d2; break;
    case 11: s.expression = d2; break;
    case 91: s.reverb = d2; break;
    case 64: {
      const bool down = d2 >= 64;
      if (ch == kMidiMapDrumChannel) break;
      if (s.sustain && !down) release_held(m, ch);
      s.sustain = down;
      break;
    }
    case 101: s.rpn_msb = d2; break;
    case 100: s.rpn_lsb = d2; break;
    case 6:
      if (s.rpn_msb == 0 && s.rpn_lsb == 0)
        s.bend_range = d2;
      else
        ++m->drops.kind[kDropDataEntry];
      break;
    case 38: break;  // fine part of the bend range: cents, below the bend's resolution
    case 121:        // reset all controllers
      s.modulation = 0;
      s.expression = 127;
      s.bend = 8192;
      if (s.sustain) release_held(m, ch);
      s.sustain = false;
      break;
    default: ++m->drops.controller[d1]; break;
    }
    break;
  case 0xC:
    if (ch == kMidiMapDrumChannel)
      ++m->drops.kind[kDropDrumProgram];
    else
      s.program = d1;
    break;
  case 0xD: ++m->drops.kind[kDropChannelAftertouch]; break;
  case 0xE:
    s.bend = d1 | d2 << 7;
    if ((s.bend > 8192 ? s.bend - 8192 : 8192 - s.bend) * s.bend_range > 2 * 8192)
      ++m->drops.kind[kDropBendBeyondRange];
    break;
  }
}

void direct_message(MidiMap* m, int kind, int ch, int d1, int d2) {
  switch (kind) {
  case 0x8: note(m, ch, d1, 0); break;
  case 0x9: note(m, ch, d1, d2); break;
  case 0xA: ++m->drops.kind[kDropPolyAftertouch]; break;
  case 0xB:
    if (d1 >= 1 && d1 <= 7)
      emit(m, ch, kMidiEntryController1 + d1 - 1, d2, 0);
    else
      ++m->drops.controller[d1];
    break;
  case 0xC:
    if (m->live && d1 >= m->direct_programs)
      ++m->drops.kind[kDropMissingProgram];
    else
      emit(m, ch, kMidiEntryProgram, d1, 0);
    break;
  case 0xD: ++m->drops.kind[kDropChannelAftertouch]; break;
  case 0xE: emit(m, ch, kMidiEntryBend, d1, d2); break;
  }
}

} // namespace

bool midi_drum_sound(int key, MidiDrumSound* sound) {
  // key, piece, note; the notes are those drums.kvs is voiced for.
  static const struct {
    uint8_t key;
    MidiDrumPiece piece;
    uint8_t note;
  } table[] = {
      {27, kDrumTonePercussion, 76},  // high Q
      {28, kDrumTonePercussion, 66},  // slap
      {29, kDrumNoisePercussion, 44}, // scratch push
      {30, kDrumNoisePercussion, 46}, // scratch pull
      {31, kDrumTonePercussion, 70},  // sticks
      {32, kDrumTonePercussion, 78},  // square click
      {33, kDrumTonePercussion, 82},  // metronome click
      {34, kDrumTonePercussion, 90},  // metronome bell
      {35, kDrumKick, 33},            // acoustic bass drum
      {36, kDrumKick, 36},            // bass drum 1
      {37, kDrumTonePercussion, 58},  // side stick
      {38, kDrumSnare, 50},           // acoustic snare
      {39, kDrumNoisePercussion, 50}, // hand clap
      {40, kDrumSnare, 62},           // electric snare
      {41, kDrumTom, 41},             // low floor tom
      {42, kDrumHiHat, 36},           // closed hi-hat
      {43, kDrumTom, 44},             // high floor tom
      {44, kDrumHiHat, 44},           // pedal hi-hat
      {45, kDrumTom, 47},             // low tom
      {46, kDrumHiHat, 72},           // open hi-hat
      {47, kDrumTom, 50},             // low-mid tom
      {48, kDrumTom, 53},             // hi-mid tom
      {49, kDrumCymbal, 64},          // crash cymbal 1
      {50, kDrumTom, 56},             // high tom
      {51, kDrumCymbal, 40},          // ride cymbal 1
      {52, kDrumCymbal, 60},          // chinese cymbal
      {53, kDrumCymbal, 46},          // ride bell
      {54, kDrumNoisePercussion, 78}, // tambourine
      {55, kDrumCymbal, 52},          // splash cymbal
      {56, kDrumTonePercussion, 60},  // cowbell
      {57, kDrumCymbal, 66},          // crash cymbal 2
      {58, kDrumNoisePercussion, 56}, // vibraslap
      {59, kDrumCymbal, 42},          // ride cymbal 2
      {60, kDrumTom, 68},             // high bongo
      {61, kDrumTom, 63},             // low bongo
      {62, kDrumTom, 60},             // mute high conga
      {63, kDrumTom, 61},             // open high conga
      {64, kDrumTom, 57},             // low conga
      {65, kDrumTom, 66},             // high timbale
      {66, kDrumTom, 62},             // low timbale
      {67, kDrumTonePercussion, 70},  // high agogo
      {68, kDrumTonePercussion, 66},  // low agogo
      {69, kDrumNoisePercussion, 74}, // cabasa
      {70, kDrumNoisePercussion, 80}, // maracas
      {71, kDrumTonePercussion, 80},  // short whistle
      {72, kDrumTonePercussion, 81},  // long whistle
      {73, kDrumNoisePercussion, 60}, // short guiro
      {74, kDrumNoisePercussion, 62}, // long guiro
      {75, kDrumTonePercussion, 74},  // claves
      {76, kDrumTonePercussion, 68},  // high wood block
      {77, kDrumTonePercussion, 64},  // low wood block
      {78, kDrumTonePercussion, 62},  // mute cuica
      {79, kDrumTonePercussion, 57},  // open cuica
      {80, kDrumTonePercussion, 84},  // mute triangle
      {81, kDrumTonePercussion, 88},  // open triangle
      {82, kDrumNoisePercussion, 76}, // shaker
      {83, kDrumNoisePercussion, 82}, // jingle bell
      {84, kDrumTonePercussion, 88},  // bell tree
      {85, kDrumTonePercussion, 72},  // castanets
      {86, kDrumTom, 34},             // mute surdo
      {87, kDrumTom, 32},             // open surdo
  };
  if (key < table[0].key || key > table[sizeof table / sizeof table[0] - 1].key) return false;
  const auto& e = table[key - table[0].key];  // one entry per key, in key order
  if (e.key != key) return false;
  *sound = {e.piece, e.note};
  return true;
}

const char* midi_map_drop_text(int kind) {
  switch (kind) {
  case kDropPolyAftertouch: return "polyphonic aftertouch messages";
  case kDropChannelAftertouch: return "channel aftertouch messages";
  case kDropDrumKeyOutsideKit: return "notes on drum keys outside the kit (27..87)";
  case kDropDrumProgram: return "program changes on the drum channel (one kit)";
  case kDropDataEntry: return "data entries for parameters other than the pitch bend range";
  case kDropBendBeyondRange: return "pitch bends beyond 2 semitones (held at 2)";
  case kDropSharedPiece: return "kit pieces without a channel of their own (they share another piece's sound)";
  case kDropSystemMessage: return "system exclusive and system common messages";
  case kDropBrokenMessage: return "incomplete messages and data bytes without a status";
  case kDropMissingProgram: return "program changes to instruments the source does not define";
  case kDropTickFull: return "messages beyond what one moment can hold";
  }
  return "messages";
}

void midi_map_init(MidiMap* m, MidiMapMode mode, bool live) {
  std::memset(m, 0, sizeof *m);
  m->mode = mode;
  m->live = live;
  for (int p = 0; p < kDrumPieces; ++p) {
    m->piece_channel[p] = -1;
    m->target[p] = p;
  }
  for (int& s : m->sound_slot) s = -1;
  for (int& s : m->slot_sound) s = -1;
  for (int c = 0; c < kMidiMapChannels; ++c) {
    MidiMapInput& s = m->in[c];
    s.volume = 100;
    s.expression = 127;
    s.pan = 64;
    s.reverb = 40;
    s.bend = 8192;
    s.bend_range = 2;
    s.rpn_msb = s.rpn_lsb = 127;
    m->out[c].program = -1;
    for (int& k : m->out[c].cc) k = -1;
  }
  m->direct_programs = 128;
}

int midi_map_plan(MidiMap* m, const bool melodic[kMidiMapChannels], const bool piece_used[kDrumPieces],
                  const bool program_used[128]) {
  for (int c = 0; c < kMidiMapChannels; ++c) m->melodic[c] = c != kMidiMapDrumChannel && melodic[c];
  int free_channels[kMidiMapChannels];
  int free_count = 0;
  free_channels[free_count++] = kMidiMapDrumChannel;
  for (int c = 0; c < kMidiMapChannels; ++c)
    if (c != kMidiMapDrumChannel && !m->melodic[c]) free_channels[free_count++] = c;

  // The distinct pieces the used ones sound as, by priority.
  auto distinct_targets = [&](int* out) {
    int n = 0;
    for (int r = 0; r < kDrumPieces; ++r) {
      const int p = kPiecePriority[r];
      if (!piece_used[p]) continue;
      bool seen = false;
      for (int i = 0; i < n; ++i) seen |= out[i] == m->target[p];
      if (!seen) out[n++] = m->target[p];
    }
    for (int i = 1; i < n; ++i)  // insertion sort by priority
      for (int j = i; j > 0 && priority_rank(out[j]) < priority_rank(out[j - 1]); --j) {
        const int t = out[j];
        out[j] = out[j - 1];
        out[j - 1] = t;
      }
    return n;
  };
  int t[kDrumPieces];
  for (int n = distinct_targets(t); n > free_count; n = distinct_targets(t)) {
    const int last = t[n - 1];
    for (int p = 0; p < kDrumPieces; ++p)
      if (m->target[p] == last) m->target[p] = kPieceFallback[last];
    ++m->drops.kind[kDropSharedPiece];
  }
  const int n = distinct_targets(t);
  for (int p = 0; p < kDrumPieces; ++p) {
    m->piece_channel[p] = -1;
    for (int i = 0; i < n; ++i)
      if (m->target[p] == t[i]) m->piece_channel[p] = free_channels[i];
  }

  // Slots: the programs used, then the pieces that sound as themselves.
  int slots = 0;
  auto give = [&](int sound) {
    if (slots < kMidiMapSlots) {
      m->sound_slot[sound] = slots;
      m->slot_sound[slots] = sound;
      m->slot_changed[slots] = true;
    }
    ++slots;
  };
  for (int p = 0; p < 128; ++p)
    if (program_used[p]) give(p);
  for (int p = 0; p < kDrumPieces; ++p)
    if (m->piece_channel[p] >= 0 && m->target[p] == p) give(kMidiSoundPiece + p);
  return slots;
}

void midi_map_message(MidiMap* m, uint8_t status, uint8_t d1, uint8_t d2) {
  const int kind = status >> 4, ch = status & 15;
  if (kind < 0x8 || kind > 0xE) return;
  d1 &= 0x7F;
  d2 &= 0x7F;
  if (m->mode == kMidiMapDirect)
    direct_message(m, kind, ch, d1, d2);
  else
    general_midi_message(m, kind, ch, d1, d2);
}

void midi_map_emit(MidiMap* m, const MidiMapEntry& e) { emit(m, e.channel & 15, e.kind, e.a, e.b); }

void midi_map_end_tick(MidiMap* m) {
  if (m->mode != kMidiMapGeneralMidi) return;
  int cc[8];
  for (int c = 0; c < kMidiMapChannels; ++c)
    if (m->melodic[c]) {
      mapped_controllers(m->in[c], cc);
      send(m, c, slot_of(m, m->in[c].program), cc);
    }
  mapped_controllers(m->in[kMidiMapDrumChannel], cc);
  for (int p = 0; p < kDrumPieces; ++p)
    if (m->piece_channel[p] >= 0 && m->target[p] == p) send(m, m->piece_channel[p], slot_of(m, kMidiSoundPiece + p), cc);
}

void midi_map_release_held(MidiMap* m) {
  for (int c = 0; c < kMidiMapChannels; ++c)
    if (c != kMidiMapDrumChannel) release_held(m, c);
}

int midi_map_take_events(MidiMap* m, uint8_t* bytes) {
  // Player order: by channel, then program, controllers 1..7, bend, notes;
  // entries of one kind keep their order.
  static constexpr int kOrder[] = {kMidiEntryProgram, 3, 4, 5, 6, 7, 8, 9, kMidiEntryBend, kMidiEntryNote};
  static constexpr uint8_t kStatus[] = {0x90, 0xC0, 0xE0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0};
  int n = 0;
  bool present[kMidiMapChannels] = {};
  for (int i = 0; i < m->entry_count; ++i) present[m->entries[i].channel & 15] = true;
  for (int c = 0; c < kMidiMapChannels; ++c) {
    if (!present[c]) continue;
    for (int kind : kOrder)
      for (int i = 0; i < m->entry_count; ++i) {
        const MidiMapEntry& e = m->entries[i];
        if (e.channel != c || e.kind != kind) continue;
        bytes[n++] = uint8_t(kStatus[kind] | c);
        if (kind >= kMidiEntryController1) bytes[n++] = uint8_t(kind - kMidiEntryController1 + 1);
        bytes[n++] = e.a;
        if (kind == kMidiEntryNote || kind == kMidiEntryBend) bytes[n++] = e.b;
      }
  }
  bytes[n++] = 0xFD;
  m->entry_count = 0;
  return n;
}

bool midi_map_nearly_full(const MidiMap* m) {
  // One message adds at most two entries, or a pedal release up to the
  // notes it holds; the end of a tick at most 8 per channel.
  return m->entry_count > kMidiMapTickEntries - 2 - 128 - 8 * kMidiMapChannels;
}
