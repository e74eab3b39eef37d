// The game's single window and its OpenGL context, and the window procedure
// that turns Escape and closing into the quit message.
#pragma once

#include "platform/platform.h"

constexpr const char* WINDOW_TITLE = "Kolvane - KJ07 - R. Ostrand - Music M. Quellin";
constexpr int WINDOW_CLIENT_WIDTH = 1080;
constexpr int WINDOW_CLIENT_HEIGHT = 720;

// Handles that have not been created read as null; window_end relies on it.
struct WindowInfo {
    PlatformWindow* window;
    PlatformContext* context;
};

// Opens the window system, creates the window and its context and makes the
// context current. 1 on success, 0 at the first failing step, leaving what
// was created in the record for window_end.
int window_init(WindowInfo& info);

// Releases the context (after making none current), the window and the
// window system, each only if it exists. The fields are not cleared.
void window_end(WindowInfo& info);

// The window procedure: Escape (key-down or its character) and closing post
// the quit message, F11, M and F3 toggle fullscreen, mute and the frame-rate
// display, a resize sets the viewport to the new client size, and
// screen-saver requests are refused. Returns 0 when the event was consumed,
// 1 when it went on to the default handling.
int window_proc(const PlatformEvent& event);
