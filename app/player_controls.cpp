/*
 * Holds the player's in-game toggles in one global record and applies the start-up options around
 * the renderer's creation. controls_before_renderer sets the render scale, the automatic scale and
 * the quality before the renderer is built; controls_after_renderer then turns on vsync,
 * fullscreen, the frame-rate display, the scene timer and the gamepad. While playing, controls_key
 * routes the toggle keys, and controls_frame_presented runs once per presented frame to drive the
 * automatic scale and the title's frame-rate readout. render_letterbox is kept equal to fullscreen
 * or scaled after every change to either.
 */
#include "app/player_controls.h"

#include "app/options.h"
#include "render/frame_passes.h"
#include "render/renderer.h"
#include "render/scene_timer.h"
#include "render/scene_variants.h"

#include <cstdio>

PlayerControls player_controls{};

namespace {

void update_letterbox() { render_letterbox = player_controls.fullscreen || player_controls.scaled; }

}  // namespace

void controls_reset()
{
    player_controls = PlayerControls{};
    render_letterbox = false;
}

void controls_before_renderer()
{
    // controls_reset zeroes the whole record, including the hooks tests install, so the three
    // hooks are copied out first and restored after it.
    const PlayerControls kept = player_controls;
    controls_reset();
    player_controls.set_muted = kept.set_muted;
    player_controls.take_scene_ms = kept.take_scene_ms;
    player_controls.resize_scene = kept.resize_scene;
    player_controls.scale_auto = player_options.scale_auto;
    if (player_controls.scale_auto) {
        auto_scale_init(&player_controls.auto_scale, player_options.target_fps);
        render_set_scale(player_controls.auto_scale.scale);
    } else {
        render_set_scale(player_options.scale);
    }
    scene_variants_set_quality(static_cast<SceneQuality>(player_options.quality));
    // The automatic scale may reach 1 and leave it again: always letterboxed.
    player_controls.scaled =
        player_controls.scale_auto || scene_width != RENDER_WIDTH || scene_height != RENDER_HEIGHT;
    update_letterbox();
}

void controls_after_renderer(WindowInfo& info)
{
    if (player_options.vsync != VSYNC_DRIVER_DEFAULT) platform_set_swap_interval(player_options.vsync);
    if (player_options.fullscreen) toggle_fullscreen(info);
    if (player_options.show_fps) toggle_fps_display(info);
    if (player_controls.scale_auto) scene_timer_enable(true);
    if (player_options.gamepad) platform_gamepad_start();
}

void toggle_fullscreen(WindowInfo& info)
{
    // The flag flips only when the platform accepts the switch, so a refused change leaves the
    // record and the letterbox as they were.
    if (!platform_set_fullscreen(info.window, !player_controls.fullscreen)) return;
    player_controls.fullscreen = !player_controls.fullscreen;
    update_letterbox();
    // Back to the window's own presentation: the viewport covers the client
    // area again, as after a resize.
    if (!render_letterbox) {
        int width = 0;
        int height = 0;
        platform_client_size(info.window, &width, &height);
        platform_viewport(width, height);
    }
}

void toggle_mute()
{
    player_controls.muted = !player_controls.muted;
    if (player_controls.set_muted) player_controls.set_muted(player_controls.muted);
}

void toggle_fps_display(WindowInfo& info)
{
    player_controls.show_fps = !player_controls.show_fps;
    // The timer stays on while the automatic scale needs it, even when the display is turned off.
    scene_timer_enable(player_controls.show_fps || player_controls.scale_auto);
    // The count restarts here so the first reading after turning the display on covers a full
    // second.
    player_controls.fps_since = platform_time_ms();
    player_controls.fps_frames = 0;
    if (!player_controls.show_fps) platform_set_window_title(info.window, WINDOW_TITLE);
}

bool controls_key(WindowInfo& info, int key)
{
    switch (key) {
    case KEY_F11: toggle_fullscreen(info); return true;
    case KEY_M: toggle_mute(); return true;
    case KEY_F3: toggle_fps_display(info); return true;
    default: return false;
    }
}

void controls_frame_presented(WindowInfo& info)
{
    if (player_controls.scale_auto) {
        // Null hooks fall back to the renderer's own timer query and scene resize.
        bool (*take)(float*) = player_controls.take_scene_ms ? player_controls.take_scene_ms : scene_timer_take;
        bool (*resize)(float) = player_controls.resize_scene ? player_controls.resize_scene : render_resize_scene;
        float ms = 0.0f;
        // The scene is resized only when a time was available and auto_scale_update reports a new
        // scale.
        if (take(&ms) && auto_scale_update(&player_controls.auto_scale, ms)) resize(player_controls.auto_scale.scale);
    }
    if (!player_controls.show_fps) return;
    player_controls.fps_frames++;
    // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond clock.
    const uint32_t elapsed = platform_time_ms() - player_controls.fps_since;
    if (elapsed < 1000) return;
    char title[200];
    // For example, 75 frames over 1250 ms gives 75 * 1000 / 1250 = 60.0 fps.
    const double fps = player_controls.fps_frames * 1000.0 / elapsed;
    const float scene_ms = scene_timer_ms();
    char scene[48] = "";
    // A negative time means no scene-pass time is available, and the scene part of the title stays
    // empty.
    if (scene_ms >= 0.0f) std::snprintf(scene, sizeof scene, ", scene pass %.2f ms", scene_ms);
    // The scale the scene is drawn at now, from its size (1080 wide at 1).
    const double scale = static_cast<double>(scene_width) / RENDER_WIDTH;
    std::snprintf(title, sizeof title, "%s - %.1f fps%s, scale %.3g%s, quality %s", WINDOW_TITLE, fps, scene, scale,
                  player_controls.scale_auto ? " (auto)" : "", QUALITY_NAMES[scene_variants_quality()]);
    platform_set_window_title(info.window, title);
#ifndef __EMSCRIPTEN__
    // Also on standard output, for runs with no window to look at (a page
    // has its title in view).
    std::printf("%s\n", title);
    std::fflush(stdout);
#endif
    // Advancing by elapsed makes the next count start at the clock reading used here, so time
    // spent building the title falls into the next second.
    player_controls.fps_since += elapsed;
    player_controls.fps_frames = 0;
}
