// The per-frame driver: one call per main-loop pass handles the developer
// keys, loops the music, derives the frame time, advances the game, reads
// keyboard and mouse, fills the game's entries of fpar and ends with the GPU
// passes. Main thread only; nothing is allocated.
#pragma once

#include "app/gamepad_input.h"

#include <cstdint>

// Driver state, of static lifetime.
extern int32_t last_frame_time;   // t of the previous call, -1 before the first
extern float frame_ms;            // duration of the previous frame in ms
extern int32_t rebuild_key_time;  // t of the last call that saw Ctrl and S down
extern bool free_fly;             // developer free-fly camera
extern bool f7_was_down;          // F7 as seen by the previous call
extern int32_t music_restarts;    // once-a-minute song restarts so far
extern int32_t shader_rebuilds;   // rebuild chords acted on so far
extern PadQuit pad_quit;          // the controller's Start presses towards quitting

// The calls a frame makes outside the game simulation. A null entry is
// skipped; without gpu_end the frame still packs enemy_block. Tools and
// tests replace them to run the driver without OpenGL or sound.
struct FrameCalls {
    void (*rebuild_shaders)();    // step 1: rebuild both fragment shaders
    void (*restart_music)();      // step 2: song stop (fade 0) and play from 0 under the output lock
    void (*gpu_begin)(int32_t t); // step 9: bind the scene pass's framebuffer and pipeline
    void (*gpu_end)();            // step 22: uploads, scene pass, post pass
};

// The real calls of the renderer: the shader rebuild and the two passes.
// restart_music is null here; the game's main sets it to music_restart.
FrameCalls frame_default_calls();
extern FrameCalls frame_calls;

// Driver state back to its initial values (frame_calls untouched).
void frame_reset();

// One frame at t milliseconds since the main loop began (t >= 0).
void intro_frame(int32_t t);
