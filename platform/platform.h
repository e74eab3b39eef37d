// Operating-system services used by the shell, the renderer and the sound
// output: window and OpenGL context, events, clock, keys, cursor, message
// boxes and child processes.
//
// Two backends implement this interface: the real one on SDL2 and a test
// double whose clock, keys, cursor and focus are scripted and whose message
// boxes are recorded (platform_double.h). The backend is chosen once, before
// platform_open, with platform_use_double.
#pragma once

#include <cstdint>

// Keys read through the asynchronous key state.
enum PlatformKey : int {
    KEY_CTRL,
    KEY_SHIFT,
    KEY_SPACE,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_UP,
    KEY_DOWN,
    KEY_W,
    KEY_S,
    KEY_A,
    KEY_D,
    KEY_C,
    KEY_1,
    KEY_2,
    KEY_F7,
    KEY_MOUSE_LEFT,
    KEY_COUNT
};

enum MessageStyle : int { MESSAGE_WARNING, MESSAGE_ERROR };

// Window events, already reduced to what the window procedure acts on.
enum PlatformEventType : int {
    EVENT_NONE,
    EVENT_CLOSE,        // the window's close command (or SIGTERM/SIGINT)
    EVENT_KEY_DOWN,     // key: a PlatformKey, or PLATFORM_KEY_ESCAPE
    EVENT_CHAR,         // character: the translated character code
    EVENT_RESIZE,       // width, height: the new client size
    EVENT_SCREEN_SAVER, // a screen-saver or display power-down request
    EVENT_QUIT          // the quit message, posted by platform_post_quit
};

constexpr int PLATFORM_KEY_ESCAPE = 27;

struct PlatformEvent {
    PlatformEventType type;
    int key;
    int character;
    int width;
    int height;
};

struct PlatformPoint {
    int x;
    int y;
};

// Opaque handles; null means "not created".
struct PlatformWindow;
struct PlatformContext;

// --- Backend lifetime -------------------------------------------------------
bool platform_open();
void platform_close();

// --- Window and OpenGL context ---------------------------------------------
// A captioned, resizable window with the given client size, centred on the
// primary screen and visible from creation.
PlatformWindow* platform_create_window(const char* title, int client_width, int client_height);
void platform_destroy_window(PlatformWindow* window);
// A double-buffered RGBA8 context with a depth buffer (32 bits asked, the
// closest accepted); the default (compatibility) context.
PlatformContext* platform_create_context(PlatformWindow* window);
bool platform_make_current(PlatformWindow* window, PlatformContext* context);
void platform_delete_context(PlatformContext* context);
void platform_swap_buffers(PlatformWindow* window);
void platform_client_size(PlatformWindow* window, int* width, int* height);
// An OpenGL entry point by name, or null.
void* platform_gl_proc(const char* name);

// --- Events ------------------------------------------------------------------
// Takes the next pending event; false when none is left.
bool platform_poll_event(PlatformEvent* event);
// Posts the quit message that platform_poll_event returns as EVENT_QUIT.
void platform_post_quit();

// --- Clock ---------------------------------------------------------------------
uint32_t platform_time_ms();
void platform_sleep_ms(uint32_t ms);

// --- Input -----------------------------------------------------------------------
// Nonzero while the key is down, and once more if it was pressed and released
// since the previous query of that key.
int platform_key_state(PlatformKey key);
bool platform_window_has_focus(PlatformWindow* window);
PlatformPoint platform_cursor_screen();
// Converts a screen point into client coordinates of the window; false on failure.
bool platform_screen_to_client(PlatformWindow* window, PlatformPoint* point);
void platform_set_cursor_screen(PlatformPoint point);
void platform_hide_cursor();

// --- Message boxes ---------------------------------------------------------------
// A modal box; never blocks an unattended run (see platform_messages_to_stderr).
void platform_message_box(const char* caption, const char* text, MessageStyle style);

// --- Child processes ---------------------------------------------------------------
// Runs the command line through /bin/sh -c in the current directory with the
// inherited environment and waits for it, calling pump() while it runs so
// window events keep being handled. Returns the exit code, or -1 when the
// child could not be started.
int platform_run_command(const char* command_line, void (*pump)(void* user), void* user);
