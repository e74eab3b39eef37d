/*
 * Creates and releases the window with its context, and dispatches platform events. window_init
 * stops at its first failing step, and window_end releases only what exists, so the pair also
 * works after a partial start. window_proc consumes quit requests, toggle keys and screen-saver
 * requests, returning 0 for them; any other event goes on to platform_default_event.
 */
#include "window.h"

#include "app/player_controls.h"
#include "app/shell.h"

int window_init(WindowInfo& info) {
    if (!platform_open()) return 0;
    info.window = platform_create_window(WINDOW_TITLE, WINDOW_CLIENT_WIDTH, WINDOW_CLIENT_HEIGHT);
    if (!info.window) return 0;
    info.context = platform_create_context(info.window);
    if (!info.context) return 0;
    if (!platform_make_current(info.window, info.context)) return 0;
    return 1;
}

void window_end(WindowInfo& info) {
    if (info.context) {
        // The context is made non-current before it is deleted.
        platform_make_current(nullptr, nullptr);
        platform_delete_context(info.context);
    }
    if (info.window) platform_destroy_window(info.window);
    // Like unregistering a window class: done whether or not it was opened.
    platform_close();
}

int window_proc(const PlatformEvent& event) {
    switch (event.type) {
    case EVENT_SCREEN_SAVER:
        return 0;  // refused: not handed on, so the screen saver never starts
    case EVENT_CLOSE:
        platform_post_quit();
        return 0;
    case EVENT_KEY_DOWN:
        if (event.key == PLATFORM_KEY_ESCAPE) {
            platform_post_quit();
            return 0;
        }
        // Keys that are not toggles fall through to the default handling.
        if (controls_key(window_info, event.key)) return 0;
        break;
    case EVENT_RESIZE:
        platform_viewport(event.width, event.height);
        break;  // and on to the default handling
    case EVENT_CHAR:
        if (event.character == PLATFORM_KEY_ESCAPE) {
            platform_post_quit();
            return 0;
        }
        break;
    default:
        break;
    }
    platform_default_event(&event);
    return 1;
}
