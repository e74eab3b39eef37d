// A MIDI byte stream into whole channel messages, the way a MIDI port reads
// it: running status carries over from event to event (and from block to
// block), real-time bytes are skipped wherever they fall, system exclusive
// and system common messages are passed over, and a message cut short by a
// new status byte is dropped. Counts what it drops in the map's counters.
#pragma once

#include <cstdint>

#include "sound/midi_map.h"

struct MidiInput {
  uint8_t status;     // running status, 0 when none
  uint8_t data[2];
  int count;          // data bytes of the message so far
  bool fresh;         // a status byte has come and no data byte yet
  bool in_system;     // inside a system exclusive or common message
};

void midi_input_reset(MidiInput* in);

// Feeds bytes; each channel message completed goes to the map.
void midi_input_feed(MidiInput* in, MidiMap* map, const uint8_t* bytes, int size);
