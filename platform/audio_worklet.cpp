// The sound backend of the web build: the game's song player and the whole
// synthesizer (with the speech voice) compiled to WebAssembly for an
// AudioWorklet. The page's audio thread runs its own instance of this
// module (web/audio/kolvane-worklet.js) and asks it for 128 frames per
// render quantum; the main thread only sends messages (music on and off,
// volume, mute), so there is no lock, no thread and no output ring here:
// the worklet takes the place of the desktop's fill thread, and the ring is
// the browser's.
//
// The samples are those of kolvane-song render --float --block 128 at the
// same rate and volume, bit for bit: the same player called with the same
// 128-frame schedule, and the volume applied in float as there.
#include <cstdint>

#include <emscripten/emscripten.h>

#include "sound/song_image.h"
#include "sound/song_player.h"

namespace {

constexpr int32_t kTimeDivisor = 1000;  // milliseconds, as the game
// The longest call: a render quantum is 128 frames today; Web Audio may let
// a context choose larger ones later.
constexpr uint32_t kMaxFrames = 4096;

SongPlayer player(kTimeDivisor);
float samples[2 * kMaxFrames];
float volume = 0.2f;  // the game's default (sound/music.cpp)
bool muted = false;

}  // namespace

extern "C" {

// Opens the player on the game's song at the context's sample rate (the
// synthesizer takes 8000 to 96000 Hz); 1 on success, 0 otherwise (the
// worklet then stays silent).
EMSCRIPTEN_KEEPALIVE int kv_audio_open(int rate) {
    if (rate < 8000 || rate > 96000) return 0;
    return player.open(song_image, song_image_size, uint32_t(rate)) ? 1 : 0;
}

// Music on: the song from start_ms (the game's start and its minute
// restart play from 0). Music off: a stop, at once or over fade_ms.
EMSCRIPTEN_KEEPALIVE void kv_audio_play(int start_ms) { player.play(start_ms); }
EMSCRIPTEN_KEEPALIVE void kv_audio_stop(int fade_ms) { player.stop(fade_ms); }

EMSCRIPTEN_KEEPALIVE void kv_audio_set_volume(float v) { volume = v >= 0.0f ? v : 0.0f; }
EMSCRIPTEN_KEEPALIVE void kv_audio_set_muted(int m) { muted = m != 0; }

// The interleaved stereo frames of the last kv_audio_render call.
EMSCRIPTEN_KEEPALIVE float* kv_audio_samples() { return samples; }

// Renders frames (at most 4096) into kv_audio_samples(), interleaved left,
// right, with the output volume applied; returns the frames written.
// Nothing is allocated.
EMSCRIPTEN_KEEPALIVE int kv_audio_render(int frames) {
    if (frames < 0) frames = 0;
    if (uint32_t(frames) > kMaxFrames) frames = int(kMaxFrames);
    const uint32_t n = uint32_t(frames);
    player.render(samples, n, false);
    const float gain = muted ? 0.0f : volume;
    for (uint32_t i = 0; i < 2 * n; ++i) samples[i] *= gain;
    return frames;
}

}  // extern "C"
