// The game's music start, fill adaptor, restart and stop.
#include "sound/music.h"

#include "sound/song_image.h"
#include "sound/song_player.h"
#include "sound/stream.h"

namespace {

constexpr int32_t MUSIC_TIME_DIVISOR = 1000;  // milliseconds
constexpr float MUSIC_VOLUME = 0.2f;

SongPlayer game_player(MUSIC_TIME_DIVISOR);
float volume = MUSIC_VOLUME;
bool muted = false;

float output_volume() { return muted ? 0.0f : volume; }

}  // namespace

SongPlayer& music_player() { return game_player; }

void music_set_volume(float v) {
    volume = v;
    sound_set_volume(output_volume());
}

void music_set_muted(bool on) {
    muted = on;
    sound_set_volume(output_volume());
}

float music_volume() { return volume; }

void music_fill(void* context, float* samples, uint32_t frames) {
    static_cast<SongPlayer*>(context)->render(samples, frames, false);
}

void music_init() {
    game_player.open(song_image, song_image_size, SOUND_RATE);
    // The SDL output is bound to no window; the result is not needed either:
    // without a stream the game goes on silently.
    sound_init(music_fill, &game_player, nullptr);
    sound_set_volume(output_volume());
    sound_lock();
    game_player.play(0);
    sound_unlock();
}

void music_restart() {
    sound_lock();
    game_player.stop(0);
    game_player.play(0);
    sound_unlock();
}

void music_end() {
    if (sound_end()) game_player.close();
}
