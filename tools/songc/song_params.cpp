// Parameter name tables of the patch record and the global block.
#include "tools/songc/song_params.h"

#include <cstring>

namespace songc {

namespace {

// Names indexed by patch record byte: voice parameters fill 0..58 and channel parameters 59..87,
// so a name's position is the byte it sets. Reordering or inserting an entry moves every later
// index, and record_centred and record_words use raw indices.
const char* const kRecordNames[kRecordParams] = {
    // voice 0..58
    "pan", "transpose",
    "osc1_mode", "osc1_ring", "osc1_transpose", "osc1_detune", "osc1_color", "osc1_volume",
    "osc2_mode", "osc2_ring", "osc2_transpose", "osc2_detune", "osc2_color", "osc2_volume",
    "osc3_mode", "osc3_ring", "osc3_transpose", "osc3_detune", "osc3_color", "osc3_volume",
    "filter1_mode", "filter1_cutoff", "filter1_resonance",
    "filter2_mode", "filter2_cutoff", "filter2_resonance",
    "filter_routing", "filter_balance",
    "dist_mode", "dist_gain", "dist_param1", "dist_param2",
    "env1_attack", "env1_decay", "env1_sustain", "env1_sustain_time", "env1_release", "env1_amplify",
    "env2_attack", "env2_decay", "env2_sustain", "env2_sustain_time", "env2_release", "env2_amplify",
    "lfo1_mode", "lfo1_key_sync", "lfo1_one_shot", "lfo1_rate", "lfo1_start_phase", "lfo1_polarity",
    "lfo1_amplify",
    "lfo2_mode", "lfo2_key_sync", "lfo2_one_shot", "lfo2_rate", "lfo2_start_phase", "lfo2_polarity",
    "lfo2_amplify",
    "key_sync",
    // channel 59..87
    "volume", "aux_a_receive", "aux_b_receive", "aux_a_send", "aux_b_send", "reverb_send",
    "echo_send", "effect_order", "bass_boost",
    "chan_dist_mode", "chan_dist_gain", "chan_dist_param1", "chan_dist_param2",
    "delay_amount", "delay_feedback", "delay_left", "delay_right", "delay_mod_rate",
    "delay_mod_depth", "delay_mod_phase",
    "comp_mode", "comp_stereo", "comp_auto_gain", "comp_lookahead", "comp_threshold", "comp_ratio",
    "comp_attack", "comp_release", "comp_gain"};

// Names indexed by global block byte. The comp_* names repeat those of the record's channel part,
// but each block is searched in its own table.
const char* const kGlobalNames[kGlobalBytes] = {
    "reverb_time", "reverb_high_cut", "reverb_low_cut", "reverb_volume",
    "echo_amount", "echo_feedback", "echo_left", "echo_right",
    "echo_mod_rate", "echo_mod_depth", "echo_mod_phase",
    "low_cut", "high_cut",
    "comp_mode", "comp_stereo", "comp_auto_gain", "comp_lookahead", "comp_threshold", "comp_ratio",
    "comp_attack", "comp_release", "comp_gain",
    "spare"};

// Centre values: 64 means "no offset" for pans, transposes, detunes,
// balances, delay amounts and feedbacks, phase offsets and gains in 2^((p-64)/16).
bool record_centred(int i) {
    // The listed indices are pan, transpose, each oscillator's transpose and detune,
    // filter_balance, delay_amount (59+13), delay_feedback, delay_mod_phase and comp_gain.
    switch (i) {
    case 0: case 1: case 4: case 5: case 10: case 11: case 16: case 17: case 27:
    case 59 + 13: case 59 + 14: case 59 + 19: case 59 + 28:
        return true;
    default:
        return false;
    }
}

// A word's position in its table is the stored byte, so osc1_mode saw is stored as 1.
const char* const kOscModes[] = {"off", "saw", "pulse", "sine", "noise", "pm", "aux_a", "aux_b"};
const char* const kFilterModes[] = {"bypass", "lowpass", "bandpass", "highpass",
                                    "notch",  "peak",    "ladder_lowpass", "ladder_highpass"};
const char* const kLfoModes[] = {"saw", "triangle", "square", "sine", "sample_hold"};
const char* const kPolarities[] = {"positive", "negative", "bipolar"};
const char* const kRoutings[] = {"single", "serial", "parallel"};
const char* const kDistModes[] = {"off", "overdrive", "clip", "crush", "decimate"};
const char* const kKeySync[] = {"none", "restart", "full"};

// Linear search returning the first exact, case-sensitive match, or -1 when none matches or n is
// 0.
int lookup(const char* const* names, int n, const std::string& word) {
    for (int i = 0; i < n; ++i)
        if (word == names[i]) return i;
    return -1;
}

} // namespace

int record_param_index(const std::string& name) {
    return lookup(kRecordNames, kRecordParams, name);
}
const char* record_param_name(int index) {
    return index >= 0 && index < kRecordParams ? kRecordNames[index] : "?";
}
uint8_t record_param_default(int index) { return record_centred(index) ? 64 : 0; }

int global_param_index(const std::string& name) { return lookup(kGlobalNames, kGlobalBytes, name); }
const char* global_param_name(int index) {
    return index >= 0 && index < kGlobalBytes ? kGlobalNames[index] : "?";
}
// Indices 4, 5, 10 and 21 are echo_amount, echo_feedback, echo_mod_phase and comp_gain. Index 12
// is high_cut, which starts fully open at 127.
uint8_t global_param_default(int index) {
    // echo off (64), no modulation phase offset, high cut bypassed
    if (index == 4 || index == 5 || index == 10 || index == 21) return 64;
    if (index == 12) return 127;
    return 0;
}

int route_source(const std::string& name) {
    static const char* const names[] = {"velocity", "cc1",  "cc2",  "cc3",  "cc4", "cc5", "cc6",
                                        "cc7",      "env1", "env2", "lfo1", "lfo2", "key"};
    // Positions 0..12 are the stored source bytes, so cc1 is 1 and key is 12.
    return lookup(names, 13, name);
}
const char* route_source_name(int source) {
    static const char* const names[] = {"velocity", "cc1",  "cc2",  "cc3",  "cc4", "cc5", "cc6",
                                        "cc7",      "env1", "env2", "lfo1", "lfo2", "key"};
    // Out-of-range sources are clamped rather than rejected: -3 names velocity and 20 names key.
    return names[source < 0 ? 0 : source > 12 ? 12 : source];
}

namespace {

// A symbol table paired with its length; a null names means the parameter takes only numbers.
struct Words {
    const char* const* names;
    int count;
};

// Covers the three oscillator modes (2, 8, 14), both filter modes, filter_routing, the voice and
// channel distortion modes (28, 68), both LFO modes and polarities, and key_sync (58).
Words record_words(int index) {
    switch (index) {
    case 2: case 8: case 14: return {kOscModes, 8};
    case 20: case 23: return {kFilterModes, 8};
    case 26: return {kRoutings, 3};
    case 28: case 59 + 9: return {kDistModes, 5};
    case 44: case 51: return {kLfoModes, 5};
    case 49: case 56: return {kPolarities, 3};
    case 58: return {kKeySync, 3};
    default: return {nullptr, 0};
    }
}

} // namespace

int record_symbol(int index, const std::string& word) {
    const Words w = record_words(index);
    return w.names ? lookup(w.names, w.count, word) : -1;
}

const char* record_symbol_name(int index, int value) {
    const Words w = record_words(index);
    // Null both for parameters without words and for values past the table, e.g. osc1_mode 9.
    return w.names && value >= 0 && value < w.count ? w.names[value] : nullptr;
}

} // namespace songc
