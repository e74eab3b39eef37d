// The instrument's parameters as a host sees them. Each of the engine's 16
// channels is a part: the 88 patch values of the instrument it plays now
// (named as in the song source: osc1_mode, filter1_cutoff, reverb_send, ...),
// its 7 controllers (cc1..cc7, the sources the routes read) and, read only,
// which instrument it plays (shown by name). Then the global block (reverb,
// echo, master section) and the output volume.
//
// Every parameter has a stable id that never changes between versions, so
// saved sessions and automation keep their meaning: part p (0..15) value i
// (0..95) is p * 128 + i, global byte g is 2048 + g, the volume 4096. Hosts
// that number parameters by position use the index (0..kParamCount-1).
//
// Values are the bytes themselves (0..127, whole numbers) except the volume
// (an output gain 0..1) and a part's instrument (its General MIDI sound
// index 0..134 or its program in a song source). Pure functions over constant tables: safe on any
// thread.
#pragma once

#include <cstdint>

constexpr int kParts = 16;
constexpr int kPartPatchValues = 88;  // patch record bytes 0..87
constexpr int kPartControllers = 7;   // cc1..cc7
constexpr int kPartInstrument = kPartPatchValues + kPartControllers;  // value index of the part's instrument
constexpr int kPartParams = kPartInstrument + 1;
constexpr int kGlobalValues = 22;     // the global block's bytes the engine reads
constexpr int kParamVolumeIndex = kParts * kPartParams + kGlobalValues;
constexpr int kParamCount = kParamVolumeIndex + 1;

constexpr uint32_t kParamIdPartStride = 128;
constexpr uint32_t kParamIdGlobalBase = 2048;
constexpr uint32_t kParamIdVolume = 4096;
constexpr float kDefaultVolume = 0.2f;  // kolvane-song render's level

enum ParamKind : int { kParamPatch, kParamController, kParamInstrument, kParamGlobal, kParamVolume };

// Where a parameter index points.
struct ParamAddress {
  ParamKind kind;
  int part;   // 0..15 for patch values and controllers, -1 otherwise
  int value;  // record byte 0..87, controller 1..7, global byte 0..21 (0 for the others)
};

struct ParamInfo {
  uint32_t id;
  ParamAddress address;
  char name[64];     // "Part 3 · filter1_cutoff", "reverb_time", "Volume"
  char symbol[40];   // "p3_filter1_cutoff": letters, digits and underscores
  char group[48];    // "Part 3/Filter 1", "Global/Reverb", "Output"
  float minimum, maximum, default_value;
  bool integer;      // whole numbers only
  bool has_words;    // some values have a word (osc1_mode: saw, pulse, ...)
  bool read_only;    // the part's instrument: shown, changed by program changes only
};

// The parameter at an index; false outside 0..kParamCount-1.
bool param_info(int index, ParamInfo* out);
ParamAddress param_address(int index);
uint32_t param_id(int index);
// The index of an id, or -1 for an id no parameter has.
int param_index_of_id(uint32_t id);

// A host's value made safe: NaN and infinities give -1 (refuse it), others
// are clamped to the range and whole-number parameters rounded.
float param_sanitize(int index, double value);

// The value as a user reads it: its word where it has one ("saw",
// "lowpass", "serial"), else the number ("80", "0.20"). Returns the length.
int param_value_text(int index, float value, char* text, int size);
// A typed value: a word the parameter knows, or a number in its range.
bool param_text_value(int index, const char* text, float* value);

// The word of a patch record byte's value (record byte 0..87), or null.
const char* patch_value_word(int byte, int value);
