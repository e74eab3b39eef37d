// The player's options in the running game: applied around the window's
// creation, and the keys that toggle them while playing (F11 fullscreen,
// M mute, F3 the frame-rate display in the window's title), and the
// automatic render scale.
#pragma once

#include "app/auto_scale.h"
#include "app/window.h"

#include <cstdint>

struct PlayerControls {
    bool fullscreen;
    bool muted;
    bool show_fps;
    bool scaled;             // a render scale below 1 is in use
    uint32_t fps_since;      // clock at the start of the current count
    int fps_frames;          // frames presented since then
    void (*set_muted)(bool muted);  // the music's mute, set by the game's main; null: none
    bool scale_auto;         // --scale auto: the render scale follows the scene pass's time
    AutoScale auto_scale;
    // Where the automatic scale reads the scene pass's time and resizes the
    // scene; null: the renderer's timer query and render_resize_scene.
    // Kept, like set_muted, across controls_before_renderer (tests set them).
    bool (*take_scene_ms)(float* ms);
    bool (*resize_scene)(float scale);
};

extern PlayerControls player_controls;

// Before intro_init: the render scale from player_options (the automatic
// scale's starting size with --scale auto).
void controls_before_renderer();
// After window_init and intro_init: vsync, fullscreen, the frame-rate
// display, the controller and the letterboxed presentation.
void controls_after_renderer(WindowInfo& info);

// The toggles. Each returns nothing and acts at once.
void toggle_fullscreen(WindowInfo& info);
void toggle_mute();
void toggle_fps_display(WindowInfo& info);

// A key-down from the window procedure: true when it was one of the toggle
// keys and has been acted on.
bool controls_key(WindowInfo& info, int key);

// Once per presented frame: with the automatic scale, a new scene-pass time
// may change the render scale; while the display is on, the title shows the
// frames per second, the scene pass's time and the scale, renewed every second.
void controls_frame_presented(WindowInfo& info);

// Back to the defaults (no option in use, nothing toggled).
void controls_reset();
