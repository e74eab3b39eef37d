// Song image reader: checks a song image against its own length and records
// where each of its parts lies. The image stays where it is; the layout
// points into it.
//
// Image layout (little-endian words): header (division, song length, tempo
// count), tempo map (planar: 3 delta planes, tempo words, 3 signature
// planes), 16 channel blocks (note count; if nonzero: notes, program changes,
// pitch bend, controllers 1..7, each a count word and a planar stream),
// global parameter block, patch bank, string block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SONG_CHANNELS = 16;
constexpr int SONG_STREAMS = 10;
constexpr int SONG_MAX_STRINGS = 256;
constexpr int SONG_SPEECH_PHRASES = 64;
constexpr uint32_t SONG_GLOBALS_MAX = 0x4000;
constexpr uint32_t SONG_PATCHES_MAX = 0x100000;
constexpr uint32_t SONG_STRINGS_ABSENT = 0x2000; // this size or more: no table
constexpr uint32_t SONG_DEFAULT_TEMPO = 500000;  // microseconds per quarter
constexpr uint32_t SONG_TEMPO_ENTRY_SIZE = 10;
constexpr uint32_t SONG_PATCH_HEADER = 90;       // patch record without routes
constexpr uint32_t SONG_PATCH_PARAMS = 88;       // its voice and channel parameter bytes
constexpr uint32_t SONG_GLOBALS_READ = 22;       // bytes the synthesizer reads

// Stream index within a channel.
enum SongStream : int {
    STREAM_NOTE = 0,
    STREAM_PROGRAM = 1,
    STREAM_PITCH_BEND = 2,
    STREAM_CONTROLLER_1 = 3, // controllers 1..7 are streams 3..9
};

// Bytes per entry of each stream: 3 delta bytes plus the value bytes.
constexpr uint32_t SONG_ENTRY_SIZE[SONG_STREAMS] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};

struct SongStreamRef {
    const uint8_t* start; // first byte of plane 0
    uint32_t count;       // entries
};

struct SongLayout {
    uint32_t division;
    uint32_t length;
    const uint8_t* tempo_map;
    uint32_t tempo_count;
    bool channel_used[SONG_CHANNELS];
    SongStreamRef streams[SONG_CHANNELS][SONG_STREAMS];
    const uint8_t* globals;
    uint32_t globals_size;
    const uint8_t* patches;
    uint32_t patches_size;
    uint32_t program_count;   // records in the patch bank's offset table
    const uint8_t* strings;   // null when the image has no string table
    uint32_t strings_size;    // as stored in the size word
    uint32_t string_count;
    const char* texts[SONG_MAX_STRINGS]; // " " for all without a table
    uint32_t image_size;
};

// Parses and checks an image of size bytes. On failure returns false and
// writes a one-line reason (at most reason_size bytes, zero-terminated) if
// reason is not null. Rejects: truncation anywhere, a division of 0 or one
// whose tick divisor overflows, a stream value (a MIDI data byte) above 127,
// events beyond tick 2^32 - 1, a song length that is not the tick of the
// last event, block sizes out of range, a patch bank whose
// offsets or records lie outside it, whose parameter bytes exceed 127 or
// that lacks program 0 or a program the song selects, global parameter
// bytes above 127, string counts above 256, offsets outside the string
// block, strings without a terminating zero inside the block, and trailing
// bytes.
bool song_parse(const uint8_t* image, size_t size, SongLayout* layout, char* reason,
                size_t reason_size);

// Little-endian word at p.
inline uint32_t song_word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Delta ticks of entry i of a planar stream with count entries.
inline uint32_t song_delta(const uint8_t* start, uint32_t count, uint32_t i) {
    return uint32_t(start[i]) | uint32_t(start[count + i]) << 8 |
           uint32_t(start[2 * count + i]) << 16;
}

// Value byte j (0-based, after the delta) of entry i.
inline uint8_t song_value(const uint8_t* start, uint32_t count, uint32_t i, uint32_t j) {
    return start[(3 + j) * count + i];
}

// Tempo entry i of the tempo map.
inline uint32_t song_tempo(const SongLayout& s, uint32_t i) {
    return song_word(s.tempo_map + 3 * s.tempo_count + 4 * i);
}
inline uint8_t song_signature(const SongLayout& s, uint32_t i, int byte) {
    return s.tempo_map[7 * s.tempo_count + byte * s.tempo_count + i];
}
