// The game's music hooks (sound/music.h) in the web build: the song plays in
// the page's AudioWorklet (platform/audio_worklet.cpp), so the game's own
// module only forwards start, restart, stop, volume and mute to
// window.KolvaneAudio (web/audio/kolvane-audio.js), when the page has it.
// Link this in place of sound/music.cpp and sound/stream.cpp. The page
// calls KolvaneAudio.start() on the first click; what the game asks for
// before that is kept and applied when the worklet starts.
#include "sound/music.h"

#include <emscripten/emscripten.h>

namespace {

float volume = 0.2f;
bool muted = false;

// clang-format off
EM_JS(void, kv_js_audio_music, (int on), {
  if (typeof window !== 'undefined' && window.KolvaneAudio) window.KolvaneAudio.music(!!on);
});
EM_JS(void, kv_js_audio_volume, (float v), {
  if (typeof window !== 'undefined' && window.KolvaneAudio) window.KolvaneAudio.volume(v);
});
EM_JS(void, kv_js_audio_mute, (int m), {
  if (typeof window !== 'undefined' && window.KolvaneAudio) window.KolvaneAudio.mute(!!m);
});
// clang-format on

}  // namespace

void music_set_volume(float v) {
    volume = v;
    kv_js_audio_volume(v);
}

void music_set_muted(bool on) {
    muted = on;
    kv_js_audio_mute(on ? 1 : 0);
}

float music_volume() { return volume; }

void music_init() {
    kv_js_audio_volume(volume);
    kv_js_audio_mute(muted ? 1 : 0);
    kv_js_audio_music(1);
}

// The minute restart: the song from 0 again.
void music_restart() { kv_js_audio_music(1); }

void music_end() { kv_js_audio_music(0); }
