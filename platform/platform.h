// Operating-system services used by the shell, the renderer and the sound
// output: window and OpenGL context, events, clock, keys, cursor, message
// boxes and child processes.
//
// Two backends implement this interface: the real one (SDL2, or Win32 in the
// Windows build) and a test double whose clock, keys, cursor and focus are scripted and whose message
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
    KEY_F3,   // frame-rate display toggle
    KEY_F11,  // fullscreen toggle
    KEY_M,    // mute toggle
    KEY_COUNT
};

enum MessageStyle : int { MESSAGE_WARNING, MESSAGE_ERROR };

// Window events, already reduced to what the window procedure acts on.
enum PlatformEventType : int {
    EVENT_NONE,
    EVENT_CLOSE,        // the window's close command (or SIGTERM/SIGINT)
    EVENT_KEY_DOWN,     // key: a PlatformKey, PLATFORM_KEY_ESCAPE, or -1 for any other key
    EVENT_CHAR,         // character: the translated character code
    EVENT_RESIZE,       // width, height: the new client size (0 x 0 when minimised)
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
// Starts the window system. Calling it again while open is harmless; closing
// when not open does nothing.
bool platform_open();
void platform_close();
// Why the window system failed to start at the last platform_open (the
// video driver's own words), or "" when it started.
const char* platform_open_error();
// Whether there is a display to open the window on: a desktop session
// (DISPLAY or WAYLAND_DISPLAY) or a video driver named explicitly through
// SDL_VIDEODRIVER (e.g. "offscreen" for tests and tools). Without one SDL
// would fall back to an invisible offscreen window.
bool platform_display_present();

// --- Window and OpenGL context ---------------------------------------------
// A captioned, resizable window with the given client size, centred on the
// primary screen and visible from creation. The screen saver and display
// power-down are held off while a window exists.
PlatformWindow* platform_create_window(const char* title, int client_width, int client_height);
void platform_destroy_window(PlatformWindow* window);
// A double-buffered RGBA8 context with a depth buffer (32 bits asked, the
// closest accepted); the default (compatibility) context.
PlatformContext* platform_create_context(PlatformWindow* window);
// Makes the context current on the calling thread; (nullptr, nullptr)
// releases the current context.
bool platform_make_current(PlatformWindow* window, PlatformContext* context);
void platform_delete_context(PlatformContext* context);
void platform_swap_buffers(PlatformWindow* window);
void platform_client_size(PlatformWindow* window, int* width, int* height);
// An OpenGL entry point by name, or null. Like the drivers behind it, it may
// hand out a stub for a name the context does not offer: check the context's
// version or extensions before relying on an entry point.
void* platform_gl_proc(const char* name);
// glViewport(0, 0, width, height) on the current context; nothing when no
// context is current.
void platform_viewport(int width, int height);

// Switches the window to a borderless window covering the desktop at its
// own resolution (on) or back to its windowed size and place (off). The
// client size then changes and an EVENT_RESIZE follows. False on failure.
bool platform_set_fullscreen(PlatformWindow* window, bool on);
// The swap interval of the current context: 1 waits for the vertical blank
// (vsync on), 0 does not. False when the driver refuses.
bool platform_set_swap_interval(int interval);
// Replaces the window's caption.
void platform_set_window_title(PlatformWindow* window, const char* title);

// --- Events ------------------------------------------------------------------
// Takes the next pending event; false when none is left. Key and mouse-button
// events also feed the asynchronous key state. The quit message comes after
// the events that were pending when it was posted.
bool platform_poll_event(PlatformEvent* event);
// Posts the quit message that platform_poll_event returns as EVENT_QUIT.
void platform_post_quit();
// The default handling of an event the window procedure does not consume. A
// screen-saver request handed here lets the screen saver start.
void platform_default_event(const PlatformEvent* event);
// Whether the screen saver / display power-down may currently start.
bool platform_screen_saver_allowed();

// --- Clock ---------------------------------------------------------------------
// Milliseconds of a monotonic clock, wrapping at 2^32.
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

// --- Gamepad -----------------------------------------------------------------------
// Buttons of a game controller, in the positions of the common layout.
enum PlatformPadButton : unsigned {
    PAD_A = 1u << 0,               // bottom face button
    PAD_START = 1u << 1,
    PAD_LEFT_SHOULDER = 1u << 2,
    PAD_RIGHT_SHOULDER = 1u << 3,
};

// One controller's state. Sticks run from -1 to 1, +x to the right and +y
// towards the player (down); the trigger from 0 (released) to 1.
struct PlatformGamepad {
    float left_x;
    float left_y;
    float right_x;
    float right_y;
    float right_trigger;
    unsigned buttons;  // PAD_* bits held now
};

// Starts reading game controllers: the first one plugged in (now or later)
// is used, and when it is unplugged the next one present takes its place.
// False when the system has no controller support.
bool platform_gamepad_start();
// The used controller's state now; false (and all zero) when none is
// connected or reading was never started.
bool platform_gamepad_state(PlatformGamepad* pad);

// --- Message boxes ---------------------------------------------------------------
// A modal box with an OK button. Never blocks an unattended run: when
// platform_messages_to_stderr() holds, or the box cannot be shown, the text
// goes to stderr as "caption: text".
void platform_message_box(const char* caption, const char* text, MessageStyle style);
// True when KOLVANE_NO_DIALOGS is set to anything but "" or "0", when CI is
// set (as CI services do), or when there is no display.
bool platform_messages_to_stderr();

// --- Child processes ---------------------------------------------------------------
// Runs the command line through /bin/sh -c in the current directory with the
// inherited environment and waits for it, calling pump(user) while it runs so
// window events keep being handled (pump may be null). Returns the exit code
// (128 + the signal number when a signal ended it), or -1 when the child
// could not be started.
int platform_run_command(const char* command_line, void (*pump)(void* user), void* user);
