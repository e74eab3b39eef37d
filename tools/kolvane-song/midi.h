// Standard MIDI Files (type 0 and 1) to and from the song record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/songc/song_model.h"

namespace songtool {

// Reads the events the song format can carry: notes (a note-off becomes a
// note-on with velocity 0), program changes, pitch bend, controllers 1..7
// and the tempo map (tempo and time signature). Everything else is counted
// in *dropped as one line per kind ("controller 64 messages: 12 dropped"),
// as are the events of channels that have no notes (the format stores
// nothing of such a channel).
// Streams keep the file's order of events at one tick. False with a reason
// on a malformed file.
bool midi_import(const std::vector<uint8_t>& file, songc::Song* song,
                 std::vector<std::string>* dropped, std::string* error);

// Writes a type 1 file: a tempo track, then one track per used channel with
// the events of each tick in the order the player sends them. What a MIDI
// file cannot carry (tempos above 24 bits, signature denominators that are
// not powers of two, divisions above 32767) is listed in *lost.
std::vector<uint8_t> midi_export(const songc::Song& song, std::vector<std::string>* lost);

} // namespace songtool
