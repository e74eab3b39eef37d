// The game's music in the web build: the song plays in the page's
// AudioWorklet (web/audio/, its own instance of the song player and the
// synthesizer), driven through the page's KolvaneAudio API. These are the
// calls of sound/music.h that the game makes, sent there; without the audio
// module (a build without web/audio) the game runs silently.
#include "sound/music.h"

#include <emscripten/emscripten.h>

namespace {

float volume = 0.2f;
bool muted = false;

void send_volume() {
    EM_ASM({ if (window.KolvaneAudio) KolvaneAudio.volume($0); }, volume);
}

}  // namespace

void music_set_volume(float v) {
    volume = v;
    send_volume();
}

void music_set_muted(bool m) {
    muted = m;
    EM_ASM({ if (window.KolvaneAudio) KolvaneAudio.mute(!!$0); }, m ? 1 : 0);
}

float music_volume() { return volume; }

// The page has started the audio (KolvaneAudio.start) in the click that
// started the game; this plays the song from 0 at the volume.
void music_init() {
    send_volume();
    EM_ASM({ if (window.KolvaneAudio) KolvaneAudio.mute(!!$0); }, muted ? 1 : 0);
    EM_ASM({ if (window.KolvaneAudio) KolvaneAudio.music(true); });
}

void music_end() {
    EM_ASM({ if (window.KolvaneAudio) KolvaneAudio.music(false); });
}

// The minute restart: stop, then play from 0.
void music_restart() {
    EM_ASM({
        if (window.KolvaneAudio) {
            KolvaneAudio.music(false);
            KolvaneAudio.music(true);
        }
    });
}
