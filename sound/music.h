// The game's music: one song player, opened on the song image compiled into
// the executable at 44100 Hz with millisecond times, rendered by the output
// stream's fill thread and restarted every minute by the per-frame driver.
#pragma once

#include <cstdint>

class SongPlayer;

// The output volume, 0 to 1 (0.2 unless changed), and the mute. Either can
// be set before music_init or while the music plays; a muted output plays
// at volume 0 and the volume returns on unmuting.
void music_set_volume(float volume);
void music_set_muted(bool muted);
float music_volume();

// Opens the game's player on the song, starts the output stream with
// music_fill at the volume (0.2 unless changed) and plays the song from 0
// under the output lock.
// Without a working output the game runs silently.
void music_init();

// The stream's fill callback: context is a SongPlayer, rendered with add false.
void music_fill(void* context, float* samples, uint32_t frames);

// Stops the stream and closes the player. When the fill thread could not be
// stopped the player is left open, since the thread may still render from it.
void music_end();

// The minute restart: stops the song at once and plays it from 0, both under
// the output lock, so the fill thread never renders a half-reset player.
void music_restart();

// The game's song player.
SongPlayer& music_player();
