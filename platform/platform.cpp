// Forwards each platform call to the backend chosen with platform_use_double:
// the test double (dbl_*) or the native backend (native_*). Which file
// defines native_* is settled at build time: platform/CMakeLists.txt compiles
// platform_win32.cpp for Windows and platform_sdl.cpp everywhere else.
#include "backend.h"
#include "platform_double.h"

namespace {
// The backend switch that every platform_* call below reads on each call; false, its initial
// value, selects native_*. Nothing ties it to the open state, so set it before platform_open so
// that open, windows, contexts and close all reach the same backend.
bool use_double = false;
}

void platform_use_double(bool on) { use_double = on; }
bool platform_using_double() { return use_double; }

// The native backend is opened with false; the double calls native_open with true itself, and only
// in its real-OpenGL mode.
bool platform_open() { return use_double ? dbl_open() : native_open(false); }
// The double keeps no error text, so the answer is "" whether or not dbl_open succeeded.
const char* platform_open_error() { return use_double ? "" : native_open_error(); }

void platform_close() {
    if (use_double) dbl_close();
    else native_close();
}

// Handles are opaque and belong to the backend that made them; without real OpenGL the double
// returns the address of one static char for every window it creates.
PlatformWindow* platform_create_window(const char* title, int client_width, int client_height) {
    return use_double ? dbl_create_window(title, client_width, client_height)
                      : native_create_window(title, client_width, client_height);
}

void platform_destroy_window(PlatformWindow* window) {
    if (use_double) dbl_destroy_window(window);
    else native_destroy_window(window);
}

PlatformContext* platform_create_context(PlatformWindow* window) {
    return use_double ? dbl_create_context(window) : native_create_context(window);
}

bool platform_make_current(PlatformWindow* window, PlatformContext* context) {
    return use_double ? dbl_make_current(window, context) : native_make_current(window, context);
}

void platform_delete_context(PlatformContext* context) {
    if (use_double) dbl_delete_context(context);
    else native_delete_context(context);
}

void platform_swap_buffers(PlatformWindow* window) {
    if (use_double) dbl_swap_buffers(window);
    else native_swap_buffers(window);
}

// With the double and no real OpenGL the size is scripted: 1080 x 720, or the desktop size while
// fullscreen, and 0 x 0 for a null window.
void platform_client_size(PlatformWindow* window, int* width, int* height) {
    if (use_double) dbl_client_size(window, width, height);
    else native_client_size(window, width, height);
}

void* platform_gl_proc(const char* name) { return use_double ? dbl_gl_proc(name) : native_gl_proc(name); }

void platform_viewport(int width, int height) {
    if (use_double) dbl_viewport(width, height);
    else native_viewport(width, height);
}

bool platform_set_fullscreen(PlatformWindow* window, bool on) {
    return use_double ? dbl_set_fullscreen(window, on) : native_set_fullscreen(window, on);
}

bool platform_set_swap_interval(int interval) {
    return use_double ? dbl_set_swap_interval(interval) : native_set_swap_interval(interval);
}

void platform_set_window_title(PlatformWindow* window, const char* title) {
    if (use_double) dbl_set_window_title(window, title);
    else native_set_window_title(window, title);
}

bool platform_gamepad_start() { return use_double ? dbl_gamepad_start() : native_gamepad_start(); }

bool platform_gamepad_state(PlatformGamepad* pad) {
    return use_double ? dbl_gamepad_state(pad) : native_gamepad_state(pad);
}

bool platform_poll_event(PlatformEvent* event) {
    return use_double ? dbl_poll_event(event) : native_poll_event(event);
}

void platform_post_quit() {
    if (use_double) dbl_post_quit();
    else native_post_quit();
}

void platform_default_event(const PlatformEvent* event) {
    if (use_double) dbl_default_event(event);
    else native_default_event(event);
}

bool platform_screen_saver_allowed() {
    return use_double ? dbl_screen_saver_allowed() : native_screen_saver_allowed();
}

// Clock and sleep go through real_time_ms and real_sleep_ms rather than a native_ function. With
// the double the clock moves only when scripted or, by default, by the amount slept.
uint32_t platform_time_ms() { return use_double ? dbl_time_ms() : real_time_ms(); }

void platform_sleep_ms(uint32_t ms) {
    if (use_double) dbl_sleep_ms(ms);
    else real_sleep_ms(ms);
}

// Both backends answer from key latches, so a press and release between two queries of a key still
// reads nonzero once.
int platform_key_state(PlatformKey key) { return use_double ? dbl_key_state(key) : native_key_state(key); }

bool platform_window_has_focus(PlatformWindow* window) {
    return use_double ? dbl_window_has_focus(window) : native_window_has_focus(window);
}

PlatformPoint platform_cursor_screen() { return use_double ? dbl_cursor_screen() : native_cursor_screen(); }

bool platform_screen_to_client(PlatformWindow* window, PlatformPoint* point) {
    return use_double ? dbl_screen_to_client(window, point) : native_screen_to_client(window, point);
}

void platform_set_cursor_screen(PlatformPoint point) {
    if (use_double) dbl_set_cursor_screen(point);
    else native_set_cursor_screen(point);
}

void platform_hide_cursor() {
    if (use_double) dbl_hide_cursor();
    else native_hide_cursor();
}

// The double only records the box, echoing it to stderr if asked. The native path writes to stderr
// instead when dialogs are turned off or when the box could not be shown.
void platform_message_box(const char* caption, const char* text, MessageStyle style) {
    if (use_double) {
        dbl_message_box(caption, text, style);
        return;
    }
    // SDL's X11 box waits for a click that never comes in an unattended run.
    if (platform_messages_to_stderr() || !native_show_message_box(caption, text, style))
        message_to_stderr(caption, text);
}
