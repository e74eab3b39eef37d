/*
 * Turns one controller reading into the game's controls and counts Start presses towards the
 * two-press quit. pad_controls keeps no state; pad_quit_step keeps its state in the caller's
 * PadQuit, so it must see each frame's Start state in order for presses to count.
 */
#include "app/gamepad_input.h"

namespace {

// Travel past the dead zone, rescaled so full travel still gives 1.
float past_dead_zone(float v, float zone)
{
    const float size = v < 0.0f ? -v : v;
    if (size <= zone) return 0.0f;
    // With zone 0.15, a travel of 0.575 gives (0.575 - 0.15) / 0.85 = 0.5; travel above 1 is
    // capped, so the result stays within -1 to 1.
    const float scaled = ((size > 1.0f ? 1.0f : size) - zone) / (1.0f - zone);
    return v < 0.0f ? -scaled : scaled;
}

}  // namespace

PadControls pad_controls(const PlatformGamepad& pad)
{
    PadControls c{};
    c.forward = pad.left_y < -PAD_WALK_DEAD_ZONE;
    c.backward = pad.left_y > PAD_WALK_DEAD_ZONE;
    c.left = pad.left_x < -PAD_WALK_DEAD_ZONE;
    c.right = pad.left_x > PAD_WALK_DEAD_ZONE;
    c.jump = (pad.buttons & PAD_A) != 0;
    c.fire = pad.right_trigger > PAD_TRIGGER_FIRE;
    c.weapon_1 = (pad.buttons & PAD_LEFT_SHOULDER) != 0;
    c.weapon_2 = (pad.buttons & PAD_RIGHT_SHOULDER) != 0;
    c.start = (pad.buttons & PAD_START) != 0;
    c.look_x = past_dead_zone(pad.right_x, PAD_LOOK_DEAD_ZONE);
    c.look_y = -past_dead_zone(pad.right_y, PAD_LOOK_DEAD_ZONE);
    return c;
}

bool pad_quit_step(PadQuit* quit, bool start_down, int32_t t)
{
    const bool pressed = start_down && !quit->was_down;
    quit->was_down = start_down;
    if (!pressed) return false;
    // A press after the window has passed arms again from this press's time.
    if (quit->armed && t - quit->armed_at <= PAD_QUIT_WINDOW_MS) return true;
    quit->armed = true;
    quit->armed_at = t;
    return false;
}
