#include "shell.h"

#include "app/player_controls.h"
#include "render/scene_variants.h"
#include "render/shader_rebuild.h"

WindowInfo window_info{};

namespace {

int fail(const char* text) {
    window_end(window_info);
    platform_message_box("error", text, MESSAGE_WARNING);
    return 1;
}

}  // namespace

int game_start(const GameHooks& hooks) {
    window_info = WindowInfo{};
    if (!window_init(window_info)) return fail("window_init()!");
    controls_before_renderer();
    if (!hooks.intro_init(window_info.window)) return fail("intro_init()!");
    controls_after_renderer(window_info);
    hooks.music_init();
    // Events that arrive while a shader rebuild waits for its preprocessor
    // go to the same window procedure.
    shader_rebuild_set_event_handler(window_proc);
    return 0;
}

bool game_pass(const GameHooks& hooks, int32_t t) {
    bool quit = false;
    PlatformEvent event;
    while (platform_poll_event(&event)) {
        if (event.type == EVENT_QUIT) quit = true;
        else window_proc(event);
    }
    hooks.intro_frame(t);
    platform_swap_buffers(window_info.window);
    controls_frame_presented(window_info);
    return quit;
}

void game_stop(const GameHooks& hooks) {
    shader_rebuild_set_event_handler(nullptr);
    scene_variants_free();  // while the context is current
    // The window goes before the sound.
    window_end(window_info);
    hooks.music_end();
}

int run_game(const GameHooks& hooks) {
    if (const int status = game_start(hooks)) return status;

    const uint32_t start = platform_time_ms();
    int quit = 0;
    // The quit flag is tested only here, so the pass that drains the quit
    // message still renders, presents and sleeps.
    while (!quit) {
        const int32_t t = static_cast<int32_t>(platform_time_ms() - start);
        if (game_pass(hooks, t)) quit = 1;
        platform_sleep_ms(1);
    }

    game_stop(hooks);
    return 0;
}
