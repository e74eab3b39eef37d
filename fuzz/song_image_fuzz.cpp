// Song image reader and player on arbitrary bytes: parse, open, play from a
// start time picked by the input's length, render a few blocks across event
// boundaries, start a fade and render on. Every sample must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sound/song_format.h"
#include "sound/song_player.h"

namespace {

SongPlayer player(1000);
float samples[2 * 700];

void check_finite(const float* s, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i)
        if (!std::isfinite(s[i])) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SongLayout layout;
    char reason[160];
    const bool valid = song_parse(data, size, &layout, reason, sizeof reason);
    if (player.open(data, size, 44100) != valid) abort(); // the player uses the same reader
    if (!valid) return 0;
    // Start times 0, 150, ... 750 ms: the seek runs through the events first.
    player.play(int32_t(size % 6) * 150);
    static const uint32_t runs[] = {1, 127, 700, 300};
    for (uint32_t n : runs) {
        player.render(samples, n, false);
        check_finite(samples, n);
    }
    player.stop(10);
    player.render(samples, 700, true);
    check_finite(samples, 700);
    player.close();
    return 0;
}
