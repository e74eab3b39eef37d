// Standard MIDI Files (type 0 and 1) to and from the song record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/songc/song_model.h"

namespace songtool {

// A channel message of a MIDI file at its absolute tick.
struct MidiEvent {
    uint32_t tick;
    uint8_t status; // with the channel in the low four bits
    uint8_t d1, d2; // d2 is 0 for messages with one data byte
};

// What a Standard MIDI File holds that the tools read: the channel messages
// of all tracks merged (stable by tick, file order within a tick), the
// tempo map, and counts of what was skipped, by kind.
struct MidiFile {
    uint32_t division = 0;
    std::vector<songc::TempoEntry> tempo;
    std::vector<MidiEvent> events;
    std::map<std::string, uint32_t> drops;
    uint32_t end_tick = 0; // tick of the file's last event, meta events included
};

// Reads a type 0 or 1 file; false with a reason on a malformed one.
bool midi_read(const std::vector<uint8_t>& file, MidiFile* out, std::string* error);

// One line per kind of dropped event: "controller 64 messages: 12 dropped".
void midi_report(const std::map<std::string, uint32_t>& drops, std::vector<std::string>* dropped);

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
