// MIDI channel messages onto the synthesizer's channels, one tick at a time.
// Two ways of playing:
// - the built-in General MIDI set: program changes select the set's
//   programs, MIDI channel 10 plays a drum kit whose seven pieces sit on
//   channels of their own, the sustain pedal holds notes, and volume x
//   expression, pan, reverb send, modulation and pitch bend become the song
//   controllers the set's patches read;
// - direct: a song's own instruments; notes, program changes, pitch bend and
//   controllers 1..7 pass unchanged, everything else is dropped.
// kolvane-song import-midi plans the kit's channels and the patch slots from
// the whole file before it maps; the instrument plugin plans them live, as
// notes arrive. Either way the messages of one tick come out in the order
// the song player sends a tick's events, so where the two plans agree an
// import played by the player and the plugin driven with the same file send
// the synthesizer the same messages at a tick. Plain record, fixed arrays,
// nothing allocated.
#pragma once

#include <cstdint>

constexpr int kMidiMapChannels = 16;
constexpr int kMidiMapDrumChannel = 9;  // MIDI channel 10
constexpr int kMidiMapSlots = 128;      // programs a patch bank can select
constexpr int kMidiMapTickEntries = 1024;

// Kit pieces of the drum channel, in the order of sound/songs/gm/drums.kvs.
enum MidiDrumPiece : int {
  kDrumKick,
  kDrumSnare,
  kDrumHiHat,
  kDrumCymbal,
  kDrumTom,
  kDrumTonePercussion,
  kDrumNoisePercussion,
  kDrumPieces
};

struct MidiDrumSound {
  MidiDrumPiece piece;
  uint8_t note;  // the note sent to the piece's channel
};

// The sound of General MIDI percussion key k (27..87); false for keys
// outside the kit.
bool midi_drum_sound(int key, MidiDrumSound* sound);

// The sounds a patch slot can hold: General MIDI program p is sound p, kit
// piece k is sound kMidiSoundPiece + k.
constexpr int kMidiSoundPiece = 128;
constexpr int kMidiSounds = 128 + kDrumPieces;

// What the map drops or changes, counted by kind (controllers by number).
enum MidiMapDrop : int {
  kDropPolyAftertouch,
  kDropChannelAftertouch,
  kDropDrumKeyOutsideKit,
  kDropDrumProgram,
  kDropDataEntry,
  kDropBendBeyondRange,
  kDropSharedPiece,
  kDropSystemMessage,   // live input: system exclusive and system common
  kDropBrokenMessage,   // live input: a message cut short or without status
  kDropMissingProgram,  // live direct mode: a program the source lacks
  kDropTickFull,        // live: more messages at one frame than a tick holds
  kMidiMapDropKinds
};

struct MidiMapDrops {
  uint32_t kind[kMidiMapDropKinds];
  uint32_t controller[128];
};

// The text import-midi reports for a kind ("polyphonic aftertouch messages").
const char* midi_map_drop_text(int kind);

// A channel as the MIDI input has set it.
struct MidiMapInput {
  int program;
  int volume, expression, pan, reverb, modulation;
  int bend;        // 0..16383, 8192 centred
  int bend_range;  // semitones, registered parameter 0
  int rpn_msb, rpn_lsb;
  bool sustain;
  int held[128];  // note-offs deferred by the sustain pedal
};

// What has been sent on a synthesizer channel.
struct MidiMapOutput {
  int program;  // patch slot, -1 before the first
  int cc[8];    // controllers 1..7 (index 0 unused), -1 before the first
};

// One message of a tick for a synthesizer channel. kind is the song
// stream's: 0 note (a note, b velocity), 1 program (a), 2 bend (a, b),
// 3..9 controllers 1..7 (a).
struct MidiMapEntry {
  uint8_t channel, kind, a, b;
};
constexpr int kMidiEntryNote = 0;
constexpr int kMidiEntryProgram = 1;
constexpr int kMidiEntryBend = 2;
constexpr int kMidiEntryController1 = 3;

enum MidiMapMode : int { kMidiMapGeneralMidi = 0, kMidiMapDirect = 1 };

struct MidiMap {
  int mode;
  bool live;  // plan kit channels and patch slots as notes arrive

  // The plan: which channels play melodic notes, where each kit piece
  // sounds (target: the piece whose channel and patch it shares), and
  // which patch slot holds each sound (-1: none).
  bool melodic[kMidiMapChannels];
  int piece_channel[kDrumPieces];
  int target[kDrumPieces];
  int sound_slot[kMidiSounds];
  int slot_sound[kMidiMapSlots];
  // Slots whose sound changed since the caller last cleared the flags: the
  // caller puts the sound's patch record into the bank before the tick's
  // events reach the synthesizer.
  bool slot_changed[kMidiMapSlots];

  MidiMapInput in[kMidiMapChannels];
  MidiMapOutput out[kMidiMapChannels];
  MidiMapDrops drops;

  // In live direct mode, program changes at or above this count (the
  // instruments the source defines) are dropped.
  int direct_programs;

  // The tick's entries, unless a sink takes each one as it is made.
  MidiMapEntry entries[kMidiMapTickEntries];
  int entry_count;
  void (*sink)(void* context, const MidiMapEntry* entry);
  void* sink_context;
};

// Sets up an empty map. A live map plans as it goes; otherwise the caller
// fills melodic, piece_channel, target and the slots (midi_map_plan).
void midi_map_init(MidiMap* map, MidiMapMode mode, bool live);

// The whole-file plan: kit pieces onto channel 10 and then the channels
// without melodic notes in order, the least needed pieces joining others
// when too few are free; slots numbered for the programs used in program
// order, then the pieces used in kit order (an unused program or piece gets
// no slot). Returns the number of slots.
int midi_map_plan(MidiMap* map, const bool melodic[kMidiMapChannels],
                  const bool piece_used[kDrumPieces], const bool program_used[128]);

// Maps one channel message (status with channel, data bytes) into the
// current tick. Running status and system messages are the caller's.
void midi_map_message(MidiMap* map, uint8_t status, uint8_t d1, uint8_t d2);

// Adds an entry to the current tick as it stands, past the mapping (a
// host's controller change for a synthesizer channel).
void midi_map_emit(MidiMap* map, const MidiMapEntry& entry);

// Ends the tick: sends the program and controller changes of every playing
// channel. Call once after a tick's messages, before reading the entries.
void midi_map_end_tick(MidiMap* map);

// Releases every note the sustain pedal holds (end of a file).
void midi_map_release_held(MidiMap* map);

// Writes the tick's entries as synthesizer event bytes in the song player's
// order (channel by channel: program, controllers 1..7, pitch bend, notes),
// ending with 0xFD; clears the entries. Returns the byte count with the end
// marker (at most kMidiMapEventBytes).
constexpr int kMidiMapEventBytes = 3 * kMidiMapTickEntries + 1;
int midi_map_take_events(MidiMap* map, uint8_t* bytes);

// True when the tick's buffer has room for less than what one more message
// and the end of a tick can add: the caller should end the tick early and
// take its events. (A full buffer drops entries and counts them.)
bool midi_map_nearly_full(const MidiMap* map);
