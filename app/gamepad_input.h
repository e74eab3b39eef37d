// A game controller's state reduced to the game's controls: the left stick
// walks (as the W, A, S, D keys, past a dead zone), the right stick looks,
// A jumps, the right trigger fires, the shoulder buttons pick the weapons and
// Start quits after a second press.
#pragma once

#include "platform/platform.h"

#include <cstdint>

constexpr float PAD_WALK_DEAD_ZONE = 0.35f;   // stick travel before a walking direction counts
constexpr float PAD_LOOK_DEAD_ZONE = 0.15f;   // stick travel ignored by the look
constexpr float PAD_LOOK_TURN = 3.0f;         // turn at full travel (the arrow keys turn 2)
constexpr float PAD_TRIGGER_FIRE = 0.5f;      // trigger travel that fires
constexpr int32_t PAD_QUIT_WINDOW_MS = 3000;  // the second Start press must follow within this

struct PadControls {
    bool forward;
    bool backward;
    bool left;
    bool right;
    bool jump;
    bool fire;
    bool weapon_1;   // left shoulder: ball gun
    bool weapon_2;   // right shoulder: laser gun
    bool start;
    float look_x;    // -1 to 1 past the dead zone, +1 turns right
    float look_y;    // -1 to 1, +1 is the stick pushed away (looks up)
};

// The controls a controller's state gives; all off for a zero state.
PadControls pad_controls(const PlatformGamepad& pad);

// Start's two-press quit: true when this frame's Start press is the second
// within PAD_QUIT_WINDOW_MS. Counts presses (changes from up to down) only.
struct PadQuit {
    bool was_down;
    bool armed;
    int32_t armed_at;
};
bool pad_quit_step(PadQuit* quit, bool start_down, int32_t t);
