// The game executable: reads the player's options, checks that there is a
// display, then runs the game.
#include "frame.h"
#include "options.h"
#include "player_controls.h"
#include "render/renderer.h"
#include "platform/platform.h"
#include "shell.h"
#include "sound/music.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Runs the game with the options already read.
int run() {
    music_set_volume(player_options.volume);
    player_controls.set_muted = music_set_muted;
    frame_calls.restart_music = music_restart;
    const GameHooks hooks{intro_init, intro_frame, music_init, music_end};
    return run_game(hooks);
}

#ifndef _WIN32
// The window system did not start although a display is named: say which
// one could not be opened, in place of the video driver's side remarks.
void report_unopened_display(const char* reason) {
    const char* names[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !value[0]) continue;
        if (name == names[0])
            std::fprintf(stderr, "kolvane: the video driver named by SDL_VIDEODRIVER (\"%s\") could not be started: %s.\n",
                         value, reason);
        else
            std::fprintf(stderr,
                         "kolvane: the display named by %s (\"%s\") could not be opened: %s.\n"
                         "Check that a display server runs there and accepts this user, or run under a "
                         "virtual display (xvfb-run -s '-screen 0 1280x800x24' build/kolvane).\n",
                         name, value, reason);
        return;
    }
}
#endif

}  // namespace

#ifdef _WIN32
// The Windows GUI entry point; the options come from the C runtime's parsed
// command line. A Windows desktop always has a screen.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const int status = options_load(__argc, __argv, &player_options);
    if (status >= 0) return status;
    return run();
}
#else
int main(int argc, char** argv) {
    const int options_status = options_load(argc, argv, &player_options);
    if (options_status >= 0) return options_status;
    if (!platform_display_present()) {
        std::fputs(
            "kolvane: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so there is no screen to "
            "open the game window on.\n"
            "Run it in a desktop session, under a virtual display such as Xvfb "
            "(xvfb-run -s '-screen 0 1280x800x24' build/kolvane), or render frames without a display "
            "with kolvane-shot.\n",
            stderr);
        return 1;
    }
    const int status = run();
    if (status != 0 && platform_open_error()[0]) report_unopened_display(platform_open_error());
    return status;
}
#endif
