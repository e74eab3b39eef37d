// Start-up, main loop and shut-down of the game, against whichever platform
// backend is chosen (the real one, or the test double for tests and tools).
#pragma once

#include "window.h"

#include <cstdint>

// The steps the shell runs besides its own window: renderer set-up, one
// frame, and the music's start and stop.
struct GameHooks {
    int (*intro_init)(PlatformWindow* window);  // nonzero on success
    void (*intro_frame)(int32_t t);
    void (*music_init)();
    void (*music_end)();
};

// The game's window record, zero until window_init fills it.
extern WindowInfo window_info;

// Runs the game: window_init, intro_init, music_init, the main loop until the
// quit message has been drained, then window_end and music_end. A failed
// window_init or intro_init releases the window and then shows the message
// box "window_init()!" or "intro_init()!" captioned "error"; no sound is
// started. Returns the process exit status: 0 after the loop, 1 after a
// start-up failure.
int run_game(const GameHooks& hooks);

// run_game in its three parts, for a host that owns the loop itself (the
// web build, whose browser calls one pass per display frame):
// game_start does everything before the loop and returns 0, or the exit
// status after a reported start-up failure; game_pass runs one pass at loop
// time t (drain the events, one frame, present) and returns true when it
// drained the quit message (the pass has still run); game_stop does
// everything after the loop. run_game is game_start, then game_pass with
// the elapsed time and a 1 ms sleep until it returns true, then game_stop.
int game_start(const GameHooks& hooks);
bool game_pass(const GameHooks& hooks, int32_t t);
void game_stop(const GameHooks& hooks);
