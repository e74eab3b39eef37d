// MIDI byte stream parsing for the instrument's input port.
#include "plugin/midi_input.h"

namespace {

int data_bytes(uint8_t status) {
  const int kind = status >> 4;
  return kind == 0xC || kind == 0xD ? 1 : 2;
}

} // namespace

void midi_input_reset(MidiInput* in) { *in = MidiInput{}; }

void midi_input_feed(MidiInput* in, MidiMap* map, const uint8_t* bytes, int size) {
  for (int i = 0; i < size; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0xF8) continue;  // real time: clock, start, stop, reset ... anywhere
    if (b & 0x80) {
      if (in->status && (in->count > 0 || in->fresh)) ++map->drops.kind[kDropBrokenMessage];
      in->count = 0;
      in->fresh = b < 0xF0;
      if (b >= 0xF0) {  // system exclusive or common: no running status after it
        if (b != 0xF7) ++map->drops.kind[kDropSystemMessage];
        in->status = 0;
        in->in_system = b != 0xF7;
        continue;
      }
      in->status = b;
      in->in_system = false;
      continue;
    }
    if (in->in_system) continue;  // the body of a system message
    if (!in->status) {
      ++map->drops.kind[kDropBrokenMessage];
      continue;
    }
    in->fresh = false;
    in->data[in->count++] = b;
    if (in->count == data_bytes(in->status)) {
      midi_map_message(map, in->status, in->data[0], in->count > 1 ? in->data[1] : 0);
      in->count = 0;
    }
  }
}
