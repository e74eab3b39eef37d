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
