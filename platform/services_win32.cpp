// Services of the Windows build: the multimedia timer's clock, Sleep, the
// dialog check and the stderr form of a message box.
#include "backend.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

uint32_t real_time_ms() { return static_cast<uint32_t>(timeGetTime()); }

void real_sleep_ms(uint32_t ms) { Sleep(ms); }

// A Windows desktop always has a screen to open the window on.
bool platform_display_present() { return true; }

bool platform_messages_to_stderr() {
    const char* no_dialogs = std::getenv("KOLVANE_NO_DIALOGS");
    if (no_dialogs && no_dialogs[0] != '\0' && std::strcmp(no_dialogs, "0") != 0) return true;
    return env_set("CI");
}

void message_to_stderr(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}
