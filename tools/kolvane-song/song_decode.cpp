// Image decoder: absolute ticks and plain values from planar delta streams.
#include "tools/kolvane-song/song_decode.h"

namespace songtool {

// Checks the image with song_parse, which fills *layout, then rebuilds *song from it: the tempo
// map and every stream of each used channel turn their stored deltas into running sums, giving
// absolute ticks and plain values. Patch records and globals are copied as raw bytes, and phrases
// only when the image has strings.
bool song_decode(const std::vector<uint8_t>& image, songc::Song* song, SongLayout* layout,
                 std::string* error) {
    char reason[160];
    if (!song_parse(image.data(), image.size(), layout, reason, sizeof reason)) {
        *error = reason;
        return false;
    }
    const SongLayout& s = *layout;
    *song = songc::Song{};
    song->division = s.division;
    uint32_t tick = 0;
    // Deltas 0, 480, 480 give ticks 0, 480, 960.
    for (uint32_t i = 0; i < s.tempo_count; ++i) {
        tick += song_delta(s.tempo_map, s.tempo_count, i);
        songc::TempoEntry e;
        e.tick = tick;
        e.usec_per_quarter = song_tempo(s, i);
        e.numerator = song_signature(s, i, 0);
        e.denominator = song_signature(s, i, 1);
        e.third = song_signature(s, i, 2);
        song->tempo.push_back(e);
    }
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        if (!s.channel_used[c]) continue;
        for (int k = 0; k < SONG_STREAMS; ++k) {
            const SongStreamRef& ref = s.streams[c][k];
            const uint32_t values = SONG_ENTRY_SIZE[k] - 3;
            // Values restart at zero per stream and wrap in uint8_t: 250 plus a delta of 10 gives
            // 4.
            uint8_t last[2] = {0, 0};
            uint32_t t = 0;
            for (uint32_t i = 0; i < ref.count; ++i) {
                t += song_delta(ref.start, ref.count, i);
                for (uint32_t j = 0; j < values; ++j)
                    last[j] = uint8_t(last[j] + song_value(ref.start, ref.count, i, j));
                song->streams[c][k].push_back({t, last[0], values > 1 ? last[1] : uint8_t(0)});
            }
        }
    }
    song->globals.assign(s.globals, s.globals + s.globals_size);
    for (uint32_t p = 0; p < s.program_count; ++p) {
        // Each program has a 4-byte offset in the patch table; its record is the header plus 3
        // bytes per route, with the route count in the header's last byte.
        uint32_t offset = song_word(s.patches + 4 * p);
        uint32_t routes = s.patches[offset + SONG_PATCH_HEADER - 1];
        song->programs.emplace_back(s.patches + offset,
                                    s.patches + offset + SONG_PATCH_HEADER + 3 * routes);
    }
    for (uint32_t i = 0; s.strings && i < s.string_count; ++i) song->phrases.push_back(s.texts[i]);
    return true;
}

} // namespace songtool
