// Services of the web backend: the page's clock, no sleeping, no child
// processes, and message boxes as messages in the page (platform_web.cpp).
#include "backend.h"

#include <emscripten/emscripten.h>

#include <cstdio>

uint32_t real_time_ms() {
    // performance.now(): milliseconds since the page started, monotonic.
    return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now()));
}

// A page must not block its thread: the loop's 1 ms pause belongs to the
// desktop loop (the browser paces the web one), and the shader rebuild's
// pause has nothing to wait for, so a sleep returns at once.
void real_sleep_ms(uint32_t) {}

// The page always has its canvas.
bool platform_display_present() { return true; }

// Boxes go to the page's message (platform_web.cpp), and to the console
// only when the page offers none.
bool platform_messages_to_stderr() { return false; }

void message_to_stderr(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

// A page starts no processes (the run-time shader rebuild is a desktop tool).
int platform_run_command(const char*, void (*)(void*), void*) { return -1; }
