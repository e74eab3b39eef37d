// Test double of the platform: a scripted clock, keys, cursor and focus, a
// queue of scripted events, recorded message boxes and a journal of the
// window, context and event calls made, so the shell and the per-frame
// driver can be tested without a display. On request it opens a real
// offscreen OpenGL window through the real backend, so tools can render
// with it.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

// Chooses the backend for the following platform_* calls: the double (true)
// or the real backend (false, the default). Choose before platform_open.
void platform_use_double(bool on);
bool platform_using_double();

// Back to the initial state: clock at 0, every sleep advancing it, no keys,
// focus on the window, client origin at (0, 0) and the cursor at the centre of
// a 1080 x 720 client area (540, 360), so mouse look sees no motion; no events,
// no messages, empty journal, no injected failures. Does not change the
// backend choice or the real-OpenGL choice.
void double_reset();

// --- Real OpenGL ------------------------------------------------------------------
// When on, window, context, swap, viewport and entry points are real: an
// offscreen SDL window with an OpenGL context. Set before platform_open.
void double_use_gl(bool on);

// --- Clock ------------------------------------------------------------------------
void double_set_time(uint32_t ms);
void double_advance_time(uint32_t ms);
// Whether platform_sleep_ms advances the clock by the time slept (default on).
// It never sleeps for real.
void double_set_sleep_advances(bool on);
uint32_t double_slept_ms();  // total slept

// --- Keys -------------------------------------------------------------------------
void double_key_down(PlatformKey key);
void double_key_up(PlatformKey key);

// --- Events -----------------------------------------------------------------------
// An event with the given fields, the others zero.
PlatformEvent double_event(PlatformEventType type, int key = 0, int character = 0, int width = 0, int height = 0);
void double_push_event(const PlatformEvent& event);
// Shorthands for the common events.
void double_push_close();
void double_push_key_down(int key);  // a PlatformKey or PLATFORM_KEY_ESCAPE
void double_push_char(int character);
void double_push_resize(int width, int height);
void double_push_screen_saver();

// --- Focus and cursor ---------------------------------------------------------
void double_set_focus(bool window_has_focus);
void double_set_cursor(PlatformPoint screen);
// The screen position of the client area's top-left corner.
void double_set_client_origin(PlatformPoint screen);
void double_set_screen_to_client_fails(bool fails);
int double_hide_cursor_count();

// --- Display -------------------------------------------------------------------
// The desktop a fullscreen window covers (default 1920 x 1080): the client
// size without real OpenGL while fullscreen is on.
void double_set_desktop_size(int width, int height);
bool double_fullscreen();
const std::string& double_window_title();  // "" until one is set

// --- Gamepad ---------------------------------------------------------------------
// The controller's state from now on, or null to unplug it. It is read only
// after platform_gamepad_start.
void double_set_gamepad(const PlatformGamepad* pad);
bool double_gamepad_started();

// --- Failures ------------------------------------------------------------------
enum DoubleFailure : unsigned {
    DOUBLE_FAIL_OPEN = 1u << 0,
    DOUBLE_FAIL_WINDOW = 1u << 1,
    DOUBLE_FAIL_CONTEXT = 1u << 2,
    DOUBLE_FAIL_MAKE_CURRENT = 1u << 3,
};
void double_set_failures(unsigned failures);

// --- Records ------------------------------------------------------------------
struct DoubleMessage {
    std::string caption;
    std::string text;
    MessageStyle style;
};
const std::vector<DoubleMessage>& double_messages();
// Whether message boxes are also written to stderr (default off).
void double_set_echo_messages(bool on);

bool double_screen_saver_allowed();
int double_swap_count();
// The last viewport set (-1, -1 when none).
void double_last_viewport(int* width, int* height);

// One line per call, in order: "open", "close", "create_window",
// "destroy_window", "create_context", "make_current", "release_current",
// "delete_context", "swap", "viewport W H", "post_quit", "default <type>",
// "message <caption>: <text>", "sleep N",
// "fullscreen on|off", "swap_interval N"; plus any notes added by the test.
const std::vector<std::string>& double_journal();
void double_note(const std::string& line);
