// In-memory song: the tempo map, the event streams of every channel at
// absolute ticks, the global parameter block, the instrument records and
// the phrases. Sources, MIDI files and images all turn into this record;
// song_encode turns it into an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace songc {

constexpr int kChannels = 16;
constexpr int kStreams = 10; // notes, program, pitch bend, controllers 1..7
constexpr int kStreamNote = 0;
constexpr int kStreamProgram = 1;
constexpr int kStreamBend = 2;
constexpr int kStreamController1 = 3;

struct TempoEntry {
    uint32_t tick = 0;
    uint32_t usec_per_quarter = 500000;
    uint8_t numerator = 4;
    uint8_t denominator = 4; // plain note value: 4 is a quarter
    uint8_t third = 8;
};

// One entry of a stream: notes use a (note) and b (velocity, 0 ends it);
// pitch bend a (low) and b (high); program and controllers only a.
struct StreamEvent {
    uint32_t tick = 0;
    uint8_t a = 0;
    uint8_t b = 0;
    bool operator==(const StreamEvent&) const = default;
};

struct Song {
    uint32_t division = 128;
    std::vector<TempoEntry> tempo;
    std::vector<StreamEvent> streams[kChannels][kStreams]; // each in time order
    std::vector<uint8_t> globals;                          // the block as stored
    std::vector<std::vector<uint8_t>> programs;            // patch records, program order
    std::vector<std::string> phrases;                      // empty: no string table
};

// Tick of the song's last event (0 for a song without events).
uint32_t song_length(const Song& song);

// Builds the image. On failure returns false with a reason in *error
// (deltas beyond 24 bits, values above 127, sizes out of range, ...).
bool song_encode(const Song& song, std::vector<uint8_t>* image, std::string* error);

// The patch bank block: offset table and records.
std::vector<uint8_t> song_patch_bank(const Song& song);

// Sorts every stream by tick, keeping the order of entries at one tick.
void song_sort(Song* song);

} // namespace songc
