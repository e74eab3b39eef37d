// Services shared by both backends: the real clock and sleep, the display and
// dialog checks, the stderr form of a message box.
#include "backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// A variable counts as set only when it exists and is non-empty, so NAME= with nothing after it
// behaves as unset.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

uint32_t real_time_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncating to 32 bits wraps about every 49.7 days; differences taken in uint32_t stay
    // correct across the wrap.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void real_sleep_ms(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // When a signal interrupts nanosleep, it writes the time still left back into `left`, so the
    // loop resumes with only the remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool platform_display_present() {
    return env_set("SDL_VIDEODRIVER") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

bool platform_messages_to_stderr() {
    const char* no_dialogs = std::getenv("KOLVANE_NO_DIALOGS");
    // Any non-empty value except exactly "0" turns dialogs off, so "false" does too.
    if (no_dialogs && no_dialogs[0] != '\0' && std::strcmp(no_dialogs, "0") != 0) return true;
    if (env_set("CI")) return true;
    // Unlike platform_display_present, SDL_VIDEODRIVER alone does not count as a display here.
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

void message_to_stderr(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}
