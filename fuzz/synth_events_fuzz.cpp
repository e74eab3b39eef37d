// synth_process_events on arbitrary bytes after a valid initialisation with
// the game's patch bank and global block. The input is cut into event
// strings at its 0xFD bytes (each then ends with one, as the player sends
// them); a block of samples is rendered after each of the first 8. Every sample must be
// finite: channel messages carry only 7-bit data, so no event may drive
// the engine out of range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sound/song_format.h"
#include "sound/song_image.h"
#include "synth/synth.h"

namespace {

struct Setup {
    SynthState* state = nullptr;
    PatchMap patches{};
    uint8_t globals[SONG_GLOBALS_READ] = {};
    Setup() {
        SongLayout layout;
        if (!song_parse(song_image, song_image_size, &layout, nullptr, 0)) abort();
        patches = PatchMap{layout.patches, layout.patches_size};
        memcpy(globals, layout.globals,
               layout.globals_size < sizeof globals ? layout.globals_size : sizeof globals);
        state = static_cast<SynthState*>(aligned_alloc(64, (sizeof(SynthState) + 63) / 64 * 64));
    }
};

Setup setup;
uint8_t events[1 << 16];
float samples[2 * 128];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size + 1 > sizeof events) return 0;
    SynthState* s = setup.state;
    if (!synth_init(s, &setup.patches, 44100)) abort();
    synth_set_globals(s, setup.globals);
    memcpy(events, data, size);
    events[size] = kSynthEventEnd;
    size_t start = 0;
    for (int strings = 0; start <= size && strings < 8; ++strings) {
        synth_process_events(s, events + start);
        const uint8_t* end = static_cast<const uint8_t*>(memchr(events + start, kSynthEventEnd, size + 1 - start));
        start = size_t(end - events) + 1;
        synth_render(s, samples, 128, nullptr, 0);
        for (float v : samples)
            if (!std::isfinite(v)) abort();
    }
    return 0;
}
