// Names of the patch record's bytes, of the global block's bytes, of route
// sources and of symbolic parameter values, as the song sources use them.
#pragma once

#include <cstdint>
#include <string>

namespace songc {

constexpr int kVoiceParams = 59;
constexpr int kChannelParams = 29;
constexpr int kRecordParams = kVoiceParams + kChannelParams; // bytes 0..87
constexpr int kGlobalBytes = 23; // 22 read by the synthesizer and one spare

// Index 0..87 of a patch record byte, or -1.
int record_param_index(const std::string& name);
const char* record_param_name(int index);
// The value a parameter has when an instrument does not set it.
uint8_t record_param_default(int index);

int global_param_index(const std::string& name);
const char* global_param_name(int index);
uint8_t global_param_default(int index);

// Route source byte for a name (velocity, cc1..cc7, env1, env2, lfo1, lfo2,
// key), or -1.
int route_source(const std::string& name);
const char* route_source_name(int source);

// Symbolic value of a parameter (e.g. "saw" for an oscillator mode), or -1
// when the name means nothing for that parameter.
int record_symbol(int index, const std::string& word);
// The word of a parameter's value ("saw" for osc1_mode 1), or null when the
// value has none.
const char* record_symbol_name(int index, int value);

} // namespace songc
