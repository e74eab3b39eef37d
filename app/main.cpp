// The game executable: checks that there is a display, then runs the game.
#include "frame.h"
#include "render/renderer.h"
#include "shell.h"
#include "sound/music.h"

#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

int run() {
    frame_calls.restart_music = music_restart;
    const GameHooks hooks{intro_init, intro_frame, music_init, music_end};
    return run_game(hooks);
}

}  // namespace

#ifdef _WIN32
// The Windows GUI entry point; its arguments are not used. A Windows desktop
// always has a screen.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return run(); }
#else
int main() {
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
    return run();
}
#endif
