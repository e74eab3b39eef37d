// The parameter table: names, groups, ranges and value texts.
#include "plugin/instrument_params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/midi_map.h"
#include "tools/songc/song_params.h"

namespace {

// The section of a patch record byte, as the song source's docs group them.
const char* record_section(int byte) {
  // Ranges are tested in ascending order and the first match wins, so byte 58 lands in Voice even
  // though it also falls inside the Channel range; Channel therefore covers 59..67, and every byte
  // above 78 is Compressor.
  if (byte <= 1 || byte == 58) return "Voice";
  if (byte <= 7) return "Oscillator 1";
  if (byte <= 13) return "Oscillator 2";
  if (byte <= 19) return "Oscillator 3";
  if (byte <= 22) return "Filter 1";
  if (byte <= 25) return "Filter 2";
  if (byte <= 27) return "Filter routing";
  if (byte <= 31) return "Distortion";
  if (byte <= 37) return "Envelope 1";
  if (byte <= 43) return "Envelope 2";
  if (byte <= 50) return "LFO 1";
  if (byte <= 57) return "LFO 2";
  if (byte <= 67) return "Channel";
  if (byte <= 71) return "Channel distortion";
  if (byte <= 78) return "Modulated delay";
  return "Compressor";
}

// Global bytes 0..3 are Reverb, 4..10 Echo, 11..12 Master cut, and any byte from 13 up is
// Compressor.
const char* global_section(int byte) {
  if (byte <= 3) return "Reverb";
  if (byte <= 10) return "Echo";
  if (byte <= 12) return "Master cut";
  return "Compressor";
}

constexpr int kPartParamTotal = kParts * kPartParams;

} // namespace

// Indexes are laid out as kPartParams per part in part order. Each part's block holds its patch
// values, then its controllers, then its instrument entry. Globals follow up to kParamVolumeIndex,
// and volume comes last. An index out of range maps to the volume kind with part and value -1.
ParamAddress param_address(int index) {
  if (index < 0 || index >= kParamCount) return {kParamVolume, -1, -1};
  if (index < kPartParamTotal) {
    const int part = index / kPartParams;
    const int i = index % kPartParams;
    if (i < kPartPatchValues) return {kParamPatch, part, i};
    // Controllers are numbered from 1, so in-part position kPartPatchValues becomes cc1.
    if (i < kPartInstrument) return {kParamController, part, i - kPartPatchValues + 1};
    return {kParamInstrument, part, 0};
  }
  if (index < kParamVolumeIndex) return {kParamGlobal, -1, index - kPartParamTotal};
  return {kParamVolume, -1, 0};
}

// Ids do not depend on how many parts precede a value. Part p's patch byte or controller sits at p
// * kParamIdPartStride plus its position inside the part block. Globals and volume have fixed
// bases of their own.
uint32_t param_id(int index) {
  const ParamAddress a = param_address(index);
  switch (a.kind) {
  case kParamPatch: return uint32_t(a.part) * kParamIdPartStride + uint32_t(a.value);
  case kParamController: return uint32_t(a.part) * kParamIdPartStride + uint32_t(kPartPatchValues + a.value - 1);
  case kParamInstrument: return uint32_t(a.part) * kParamIdPartStride + uint32_t(kPartInstrument);
  case kParamGlobal: return kParamIdGlobalBase + uint32_t(a.value);
  case kParamVolume: break;
  }
  return kParamIdVolume;
}

int param_index_of_id(uint32_t id) {
  // Volume is checked before the global range, so its id needs no place in that range.
  if (id == kParamIdVolume) return kParamVolumeIndex;
  if (id >= kParamIdGlobalBase) {
    const uint32_t g = id - kParamIdGlobalBase;
    return g < uint32_t(kGlobalValues) ? kPartParamTotal + int(g) : -1;
  }
  const uint32_t part = id / kParamIdPartStride;
  const uint32_t i = id % kParamIdPartStride;
  // An id whose offset is beyond a part's parameters, or whose part is beyond kParts, gives -1.
  // Global ids past kGlobalValues also give -1.
  if (part >= uint32_t(kParts) || i >= uint32_t(kPartParams)) return -1;
  return int(part) * kPartParams + int(i);
}

// Every parameter starts as an integer from 0 to 127 with default 0, and each kind then overrides
// only what differs. The instrument entry is read-only, and volume is a float from 0 to 1.
bool param_info(int index, ParamInfo* out) {
  if (index < 0 || index >= kParamCount) return false;
  ParamInfo& p = *out;
  p = {};
  p.id = param_id(index);
  p.address = param_address(index);
  p.minimum = 0.0f;
  p.maximum = 127.0f;
  p.integer = true;
  const ParamAddress& a = p.address;
  switch (a.kind) {
  case kParamPatch:
    std::snprintf(p.name, sizeof p.name, "Part %d \xC2\xB7 %s", a.part + 1, songc::record_param_name(a.value));
    std::snprintf(p.symbol, sizeof p.symbol, "p%d_%s", a.part + 1, songc::record_param_name(a.value));
    std::snprintf(p.group, sizeof p.group, "Part %d/%s", a.part + 1, record_section(a.value));
    p.default_value = songc::record_param_default(a.value);
    p.has_words = songc::record_symbol_name(a.value, 0) != nullptr;
    break;
  case kParamController:
    std::snprintf(p.name, sizeof p.name, "Part %d \xC2\xB7 cc%d", a.part + 1, a.value);
    std::snprintf(p.symbol, sizeof p.symbol, "p%d_cc%d", a.part + 1, a.value);
    std::snprintf(p.group, sizeof p.group, "Part %d/Controllers", a.part + 1);
    // The engine starts every channel with controller 7 full, the others 0.
    p.default_value = a.value == 7 ? 127.0f : 0.0f;
    break;
  case kParamInstrument:
    std::snprintf(p.name, sizeof p.name, "Part %d \xC2\xB7 instrument", a.part + 1);
    std::snprintf(p.symbol, sizeof p.symbol, "p%d_instrument", a.part + 1);
    std::snprintf(p.group, sizeof p.group, "Part %d", a.part + 1);
    p.maximum = float(kMidiSounds - 1);
    p.read_only = true;
    break;
  case kParamGlobal:
    std::snprintf(p.name, sizeof p.name, "Global \xC2\xB7 %s", songc::global_param_name(a.value));
    std::snprintf(p.symbol, sizeof p.symbol, "g_%s", songc::global_param_name(a.value));
    std::snprintf(p.group, sizeof p.group, "Global/%s", global_section(a.value));
    p.default_value = songc::global_param_default(a.value);
    break;
  case kParamVolume:
    std::snprintf(p.name, sizeof p.name, "Volume");
    std::snprintf(p.symbol, sizeof p.symbol, "volume");
    std::snprintf(p.group, sizeof p.group, "Output");
    p.maximum = 1.0f;
    p.default_value = kDefaultVolume;
    p.integer = false;
    break;
  }
  return true;
}

float param_sanitize(int index, double value) {
  if (!std::isfinite(value) || index < 0 || index >= kParamCount) return -1.0f;
  const bool volume = index == kParamVolumeIndex;
  const double top = volume ? 1.0 : param_address(index).kind == kParamInstrument ? kMidiSounds - 1 : 127.0;
  if (value < 0.0) value = 0.0;
  if (value > top) value = top;
  return volume ? float(value) : float(std::nearbyint(value));
}

const char* patch_value_word(int byte, int value) { return songc::record_symbol_name(byte, value); }

// Non-volume values are rounded with lround, and a non-finite value shows as 0. A patch byte shows
// its word when the song tables give one for that value.
int param_value_text(int index, float value, char* text, int size) {
  if (size <= 0) return 0;
  const ParamAddress a = param_address(index);
  int n;
  if (a.kind == kParamVolume) {
    n = std::snprintf(text, size_t(size), "%.2f", double(value));
  } else {
    const int v = std::isfinite(value) ? int(std::lround(value)) : 0;
    const char* word = a.kind == kParamPatch ? patch_value_word(a.value, v) : nullptr;
    n = word ? std::snprintf(text, size_t(size), "%s", word) : std::snprintf(text, size_t(size), "%d", v);
  }
  // snprintf reports the full length even when it truncates. The result is capped at what was
  // written, so 1234 in a 4-byte buffer gives "123" and returns 3.
  return n < 0 ? 0 : n >= size ? size - 1 : n;
}

// Only spaces are trimmed. Out-of-range numbers are refused rather than clamped, so for a patch
// byte "128" fails while "64.4" is accepted and stored as 64.
bool param_text_value(int index, const char* text, float* value) {
  if (!text || index < 0 || index >= kParamCount) return false;
  while (*text == ' ') ++text;
  std::string word(text);
  while (!word.empty() && word.back() == ' ') word.pop_back();
  if (word.empty()) return false;
  const ParamAddress a = param_address(index);
  // A symbolic word for a patch byte is tried before any number parse, so a word wins when the
  // table knows it.
  if (a.kind == kParamPatch) {
    const int v = songc::record_symbol(a.value, word);
    if (v >= 0) {
      *value = float(v);
      return true;
    }
  }
  char* end = nullptr;
  const double d = std::strtod(word.c_str(), &end);
  // The whole trimmed text must parse as a finite number, so "12abc" is refused.
  if (end == word.c_str() || *end != '\0' || !std::isfinite(d)) return false;
  const double top = a.kind == kParamVolume ? 1.0 : a.kind == kParamInstrument ? kMidiSounds - 1 : 127.0;
  if (d < 0.0 || d > top) return false;
  *value = param_sanitize(index, d);
  return true;
}
