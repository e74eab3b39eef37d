// Ordinary scripted play for the per-frame driver without OpenGL: the game
// on the platform double with a virtual clock, the start state, and a fixed
// pattern of keys and mouse moves that walks, strafes, turns, jumps, fires
// the ball gun, switches to the laser and back. Shared by the frame
// benchmark and the allocation test, so both measure the same frames.
#pragma once

#include <cstdint>

#include "app/frame.h"
#include "app/shell.h"
#include "game/gpu_blocks.h"
#include "game/start_state.h"
#include "platform/platform_double.h"
#include "render/renderer.h"

constexpr int32_t SCRIPTED_FRAME_MS = 16;

// The game part of start-up without OpenGL: the double as platform, a
// window for the focus test, the render size in fpar and the start state.
// The frame calls skip the GPU passes, the music and the shader rebuild.
inline bool scripted_play_open()
{
    platform_use_double(true);
    double_reset();
    if (!platform_open()) return false;
    window_info = WindowInfo{};
    window_info.window = platform_create_window("perf", WINDOW_CLIENT_WIDTH, WINDOW_CLIENT_HEIGHT);
    if (!window_info.window) return false;
    game_reset_defaults();
    fpar[0].y = static_cast<float>(RENDER_WIDTH);
    fpar[0].z = static_cast<float>(RENDER_HEIGHT);
    game_set_start_state();
    frame_reset();
    frame_calls = FrameCalls{};
    return true;
}

inline void scripted_play_close()
{
    platform_destroy_window(window_info.window);
    window_info = WindowInfo{};
    platform_close();
    frame_calls = frame_default_calls();
    platform_use_double(false);
}

inline void scripted_key(PlatformKey key, bool down)
{
    if (down) double_key_down(key);
    else double_key_up(key);
}

// Input of frame f (at 16 ms a frame): forward walk with strafes that swap
// every two seconds, a slow turn by mouse, a jump every three seconds, the
// ball gun fired in bursts, the laser from 20 s and the ball gun again
// from 40 s.
inline void scripted_input(int f)
{
    const int32_t t = f * SCRIPTED_FRAME_MS;
    scripted_key(KEY_W, (t / 5000) % 4 != 3);
    scripted_key(KEY_A, (t / 2000) % 2 == 0);
    scripted_key(KEY_D, (t / 2000) % 2 == 1);
    scripted_key(KEY_SPACE, t % 3000 < SCRIPTED_FRAME_MS);
    scripted_key(KEY_2, t >= 20000 && t < 20000 + SCRIPTED_FRAME_MS);
    scripted_key(KEY_1, t >= 40000 && t < 40000 + SCRIPTED_FRAME_MS);
    scripted_key(KEY_MOUSE_LEFT, (t / 250) % 3 == 0);
    const int dx = (t / 4000) % 2 == 0 ? 3 : -2;
    double_set_cursor(PlatformPoint{WINDOW_CLIENT_WIDTH / 2 + dx, WINDOW_CLIENT_HEIGHT / 2});
}

inline int32_t scripted_time(int f) { return f * SCRIPTED_FRAME_MS; }
