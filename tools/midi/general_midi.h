// The built-in General MIDI set and the importer that plays any General
// MIDI file with it: 128 melodic programs and a drum kit whose pieces the
// importer spreads over free channels (sound/songs/README.md describes the
// design, sound/songs/gm/ holds the sources).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sound/midi_map.h"
#include "tools/songc/song_model.h"

namespace songtool {

struct EmbeddedSource {
    const char* name;
    const char* text;
};
// The texts of sound/songs/gm/*.kvs, compiled into the tool.
extern const EmbeddedSource kGeneralMidiSources[];
extern const int kGeneralMidiSources_count;
// sound/songs/starter.kvs, the song `kolvane-song new` writes ("NAME" in
// it stands for the song's name).
extern const EmbeddedSource kStarterSource[];
extern const int kStarterSource_count;

// Parses the built-in set: the 128 melodic programs and the master
// section into *melodic, the kit pieces (in MidiDrumPiece order) into *kit.
bool general_midi_set(songc::Song* melodic, songc::Song* kit, std::string* error);

// Builds a song from a type 0 or 1 file with the built-in set, through the
// General MIDI map (sound/midi_map.h) planned from the whole file: program
// changes select the set's programs (the image holds only those used),
// MIDI channel 10 plays the kit on the channels the file leaves free, the
// sustain pedal holds notes, volume and expression, pan, reverb send,
// modulation and pitch bend become the song controllers the set's patches
// read. What cannot be mapped is counted in *dropped, one line per kind.
bool general_midi_import(const std::vector<uint8_t>& file, songc::Song* song,
                         std::vector<std::string>* dropped, std::string* error);

// Adds the map's counts of what it dropped to *drops, keyed by the texts
// the import reports.
void midi_map_count_drops(const MidiMapDrops& counts, std::map<std::string, uint32_t>* drops);

} // namespace songtool
