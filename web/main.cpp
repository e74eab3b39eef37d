// The web page's entry: the game's options from the page's URL parameters,
// the start-up of window (the canvas) and renderer while the title screen
// shows, and on the player's click the music and the main loop, run by the
// browser once per display frame (emscripten_set_main_loop) through the
// same shell passes and frame driver as the desktop's loop.
//
// The page's script (web/shell.js) calls these functions; the test hooks are
// in test_hooks.cpp.
#include "app/frame.h"
#include "app/options.h"
#include "app/player_controls.h"
#include "app/shell.h"
#include "platform/platform.h"
#include "render/renderer.h"
#include "sound/music.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>
#include <sstream>
#include <string>

extern int web_swap_interval;  // platform_web.cpp

namespace {

// The music starts with the play click, not with the start-up.
void music_later() {}

const GameHooks hooks{intro_init, intro_frame, music_later, music_end};

bool initialised = false;
bool running = false;
uint32_t start_ms = 0;   // the clock at loop time 0
int32_t last_t = 0;
int passes = 0;          // passes run since the page started

void pass() {
    const int32_t t = static_cast<int32_t>(platform_time_ms() - start_ms);
    last_t = t;
    passes++;
    if (game_pass(hooks, t)) {
        // A quit (the controller's Start pressed twice): the page cannot
        // close, so the game pauses on its title screen.
        emscripten_cancel_main_loop();
        running = false;
        music_end();
        emscripten_exit_pointerlock();
        EM_ASM({ if (Module.kolvaneQuit) Module.kolvaneQuit(); });
    }
}

}  // namespace

// Reads the page's options, "name=value" lines (a value-less name of a
// switch, "?invert-y", means on). Names that are not options are left to the
// page. Returns 0, or 1 after showing what was wrong in the page.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_options(const char* lines) {
    player_options = PlayerOptions{};
    // A page cannot be started with a scale chosen for the machine: unless
    // the URL names one, the scale follows the GPU's time (dynamic resolution).
    player_options.scale_auto = true;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (!options_known(name)) continue;
        if (value.empty() && options_is_switch(name)) value = "on";
        std::string error;
        if (!options_set(&player_options, name, value, &error)) {
            platform_message_box("options", ("?" + error).c_str(), MESSAGE_WARNING);
            return 1;
        }
    }
    return 0;
}

// Window (canvas and WebGL2 context) and renderer, as the desktop's start-up
// before its loop. Returns 0, or 1 after the failure was shown in the page.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_init() {
    if (initialised) return 0;
    music_set_volume(player_options.volume);
    player_controls.set_muted = music_set_muted;
    frame_calls = frame_default_calls();
    frame_calls.restart_music = music_restart;
    if (const int status = game_start(hooks)) return status;
    initialised = true;
    return 0;
}

// The loop's passes so far (for the page's tests).
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_passes() { return passes; }

// The play click: the music from 0 and the loop. After a pause the loop
// time goes on where it stopped.
extern "C" EMSCRIPTEN_KEEPALIVE void kv_web_play() {
    if (!initialised || running) return;
    start_ms = platform_time_ms() - static_cast<uint32_t>(last_t);
    running = true;
    music_init();
    emscripten_set_main_loop(pass, 0, 0);
    platform_set_swap_interval(web_swap_interval);
}
