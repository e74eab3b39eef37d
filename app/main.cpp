// The game executable: reads the player's options, checks that there is a
// display, then runs the game.
#include "frame.h"
#include "options.h"
#include "player_controls.h"
#include "render/renderer.h"
#include "shell.h"
#include "sound/music.h"

#include <cstdio>

int main(int argc, char** argv) {
    const int status = options_load(argc, argv, &player_options);
    if (status >= 0) return status;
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
    music_set_volume(player_options.volume);
    player_controls.set_muted = music_set_muted;
    frame_calls.restart_music = music_restart;
    const GameHooks hooks{intro_init, intro_frame, music_init, music_end};
    return run_game(hooks);
}
