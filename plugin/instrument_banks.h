// The song sources of the shipped banks besides the General MIDI set:
// sound/songs/kolvane/instruments.kvs, starter.kvs and speech_demo.kvs,
// compiled into the plugin (named by their file names).
#pragma once

#include "tools/midi/general_midi.h"

namespace songtool {
extern const EmbeddedSource kPluginBankSources[];
extern const int kPluginBankSources_count;
} // namespace songtool
