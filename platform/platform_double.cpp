/*
 * Keeps the whole double in one file-scope DoubleState: the dbl_* backend calls read and change
 * it, and the double_* calls script its inputs and read back its records. A test scripts inputs,
 * drives the code through platform_*, then checks the journal, messages and counters. With
 * double_use_gl on, window, context, swap, viewport, client-size and entry-point calls are
 * journalled and then passed to native_*, and dbl_open opens the native backend with true. Events
 * come from a FIFO queue, and a posted quit is delivered only after that queue is empty.
 */
#include "platform_double.h"

#include "backend.h"
#include "key_latch.h"

#include <cstdio>
#include <deque>

namespace {

// Default member initialisers are the reset state that double_reset copies in.
struct DoubleState {
    bool open = false;
    // Real-OpenGL mode: when set, window and context calls are passed on to native_*.
    bool gl = false;
    uint32_t time = 0;
    bool sleep_advances = true;
    // Total of every sleep, counted even when sleep_advances is off.
    uint32_t slept = 0;
    // Scripted presses and releases always use source 0.
    KeyLatches keys{};
    std::deque<PlatformEvent> events;
    // A single flag, so two posts before a poll still yield one EVENT_QUIT.
    bool quit_pending = false;
    bool focus = true;
    PlatformPoint cursor{540, 360};  // the centre of a 1080 x 720 client area
    // Client top-left in screen coordinates, subtracted by dbl_screen_to_client.
    PlatformPoint origin{0, 0};
    bool screen_to_client_fails = false;
    int hide_count = 0;
    // DOUBLE_FAIL_* bits checked by open, window, context and make-current.
    unsigned failures = 0;
    std::vector<DoubleMessage> messages;
    bool echo = false;
    // Cleared by every window created; set again when the window count drops to zero or a
    // screen-saver event reaches dbl_default_event.
    bool screen_saver_allowed = true;
    int windows = 0;
    int swaps = 0;
    int viewport_width = -1;
    int viewport_height = -1;
    std::vector<std::string> journal;
    // The first window created; only this one can report focus.
    PlatformWindow* window = nullptr;
    bool fullscreen = false;
    int desktop_width = 1920;
    int desktop_height = 1080;
    bool gamepad_started = false;
    bool gamepad_connected = false;
    PlatformGamepad gamepad{};
    std::string title;
};

// One instance shared by all tests; double_reset restores it between cases.
DoubleState state;

// Stand-in handles when there is no real window.
char fake_window;
char fake_context;

// Without real OpenGL every window is this one address, so two windows compare equal and
// destroying either one clears state.window.
PlatformWindow* fake_window_handle() { return reinterpret_cast<PlatformWindow*>(&fake_window); }
PlatformContext* fake_context_handle() { return reinterpret_cast<PlatformContext*>(&fake_context); }

void log(const std::string& line) { state.journal.push_back(line); }

// Names for the "default <type>" journal lines; "?" for a value outside the enum.
const char* event_name(PlatformEventType type) {
    switch (type) {
    case EVENT_NONE: return "none";
    case EVENT_CLOSE: return "close";
    case EVENT_KEY_DOWN: return "key_down";
    case EVENT_CHAR: return "char";
    case EVENT_RESIZE: return "resize";
    case EVENT_SCREEN_SAVER: return "screen_saver";
    case EVENT_QUIT: return "quit";
    }
    return "?";
}

}  // namespace

// open and gl survive because they track the backend's own lifetime; dropping gl while a native
// window exists would send its later calls down the fake path.
void double_reset() {
    bool keep_open = state.open;
    bool keep_gl = state.gl;
    state = DoubleState{};
    state.open = keep_open;
    state.gl = keep_gl;
    key_latches_clear(&state.keys);
}

void double_use_gl(bool on) { state.gl = on; }

// The injected failure is checked first, so it never starts the native video system. A failed
// native open leaves open false and journals nothing.
bool dbl_open() {
    if (state.failures & DOUBLE_FAIL_OPEN) return false;
    if (state.gl && !native_open(true)) return false;
    state.open = true;
    log("open");
    return true;
}

void dbl_close() {
    log("close");
    if (state.gl) native_close();
    state.open = false;
}

// Journalled before the failure check, so a refused window still appears in the journal.
PlatformWindow* dbl_create_window(const char* title, int client_width, int client_height) {
    log("create_window");
    if (state.failures & DOUBLE_FAIL_WINDOW) return nullptr;
    PlatformWindow* window =
        state.gl ? native_create_window(title, client_width, client_height) : fake_window_handle();
    if (window) {
        state.windows++;
        state.screen_saver_allowed = false;
        if (!state.window) state.window = window;
    }
    return window;
}

// A null window is journalled but changes no count; the last live window going re-allows the
// screen saver.
void dbl_destroy_window(PlatformWindow* window) {
    log("destroy_window");
    if (!window) return;
    if (state.gl) native_destroy_window(window);
    if (state.window == window) state.window = nullptr;
    if (--state.windows == 0) state.screen_saver_allowed = true;
}

// Without real OpenGL a null window gives a null context.
PlatformContext* dbl_create_context(PlatformWindow* window) {
    log("create_context");
    if (state.failures & DOUBLE_FAIL_CONTEXT) return nullptr;
    if (state.gl) return native_create_context(window);
    return window ? fake_context_handle() : nullptr;
}

// A null context means release; without real OpenGL the release always succeeds, and
// DOUBLE_FAIL_MAKE_CURRENT does not apply to it.
bool dbl_make_current(PlatformWindow* window, PlatformContext* context) {
    if (!context) {
        log("release_current");
        return state.gl ? native_make_current(nullptr, nullptr) : true;
    }
    log("make_current");
    if (state.failures & DOUBLE_FAIL_MAKE_CURRENT) return false;
    return state.gl ? native_make_current(window, context) : window != nullptr;
}

void dbl_delete_context(PlatformContext* context) {
    log("delete_context");
    if (state.gl) native_delete_context(context);
}

void dbl_swap_buffers(PlatformWindow* window) {
    log("swap");
    state.swaps++;
    if (state.gl) native_swap_buffers(window);
}

// Example: a window with fullscreen on and the desktop set to 2560 x 1440 reports 2560 x 1440;
// with fullscreen off it reports 1080 x 720.
void dbl_client_size(PlatformWindow* window, int* width, int* height) {
    if (state.gl) {
        native_client_size(window, width, height);
        return;
    }
    *width = window ? (state.fullscreen ? state.desktop_width : 1080) : 0;
    *height = window ? (state.fullscreen ? state.desktop_height : 720) : 0;
}

// Only the flag changes, even in real-OpenGL mode, where dbl_client_size reads the native size
// instead.
bool dbl_set_fullscreen(PlatformWindow* window, bool on) {
    log(std::string("fullscreen ") + (on ? "on" : "off"));
    if (!window) return false;
    state.fullscreen = on;
    return true;
}

bool dbl_set_swap_interval(int interval) {
    log("swap_interval " + std::to_string(interval));
    return true;
}

void dbl_set_window_title(PlatformWindow* window, const char* title) {
    if (window) state.title = title;
}

bool dbl_gamepad_start() {
    state.gamepad_started = true;
    return true;
}

// Both steps are needed: a controller set before dbl_gamepad_start still reads as disconnected and
// all zero.
bool dbl_gamepad_state(PlatformGamepad* pad) {
    const bool connected = state.gamepad_started && state.gamepad_connected;
    *pad = connected ? state.gamepad : PlatformGamepad{};
    return connected;
}

void double_set_desktop_size(int width, int height) {
    state.desktop_width = width;
    state.desktop_height = height;
}

bool double_fullscreen() { return state.fullscreen; }

bool double_gamepad_started() { return state.gamepad_started; }

const std::string& double_window_title() { return state.title; }

void double_set_gamepad(const PlatformGamepad* pad) {
    state.gamepad_connected = pad != nullptr;
    state.gamepad = pad ? *pad : PlatformGamepad{};
}

void* dbl_gl_proc(const char* name) { return state.gl ? native_gl_proc(name) : nullptr; }

// Recorded even when no context is current; only the real-OpenGL path needs one.
void dbl_viewport(int width, int height) {
    log("viewport " + std::to_string(width) + " " + std::to_string(height));
    state.viewport_width = width;
    state.viewport_height = height;
    if (state.gl) native_viewport(width, height);
}

// The queue drains before the quit. Example: push a close, then post quit; polls return close,
// quit, then false.
bool dbl_poll_event(PlatformEvent* event) {
    if (!state.events.empty()) {
        *event = state.events.front();
        state.events.pop_front();
        return true;
    }
    if (state.quit_pending) {
        state.quit_pending = false;
        *event = PlatformEvent{};
        event->type = EVENT_QUIT;
        return true;
    }
    return false;
}

void dbl_post_quit() {
    log("post_quit");
    state.quit_pending = true;
}

// A screen-saver request that reaches default handling lets the screen saver start again.
void dbl_default_event(const PlatformEvent* event) {
    log(std::string("default ") + event_name(event->type));
    if (event->type == EVENT_SCREEN_SAVER) state.screen_saver_allowed = true;
}

bool dbl_screen_saver_allowed() { return state.screen_saver_allowed; }

uint32_t dbl_time_ms() { return state.time; }

// Nothing actually sleeps; the clock and the total wrap at 2^32.
void dbl_sleep_ms(uint32_t ms) {
    log("sleep " + std::to_string(ms));
    state.slept += ms;
    if (state.sleep_advances) state.time += ms;
}

int dbl_key_state(PlatformKey key) { return key_latches_query(&state.keys, key); }

// Focus needs a non-null window, the first one created, and scripted focus.
bool dbl_window_has_focus(PlatformWindow* window) {
    return window != nullptr && window == state.window && state.focus;
}

PlatformPoint dbl_cursor_screen() { return state.cursor; }

// Example: origin (100, 50) turns the screen point (640, 410) into client (540, 360).
bool dbl_screen_to_client(PlatformWindow* window, PlatformPoint* point) {
    if (!window || state.screen_to_client_fails) return false;
    point->x -= state.origin.x;
    point->y -= state.origin.y;
    return true;
}

void dbl_set_cursor_screen(PlatformPoint point) { state.cursor = point; }

void dbl_hide_cursor() { state.hide_count++; }

// Every box is journalled and recorded; it goes to stderr only when echo is on.
void dbl_message_box(const char* caption, const char* text, MessageStyle style) {
    log(std::string("message ") + caption + ": " + text);
    state.messages.push_back(DoubleMessage{caption, text, style});
    if (state.echo) message_to_stderr(caption, text);
}

// --- Scripting ----------------------------------------------------------------------

void double_set_time(uint32_t ms) { state.time = ms; }
void double_advance_time(uint32_t ms) { state.time += ms; }
void double_set_sleep_advances(bool on) { state.sleep_advances = on; }
uint32_t double_slept_ms() { return state.slept; }

// Source 0 on both press and release, so left and right variants of a key are not told apart.
void double_key_down(PlatformKey key) { key_latches_press(&state.keys, key, 0); }
void double_key_up(PlatformKey key) { key_latches_release(&state.keys, key, 0); }

void double_push_event(const PlatformEvent& event) { state.events.push_back(event); }

PlatformEvent double_event(PlatformEventType type, int key, int character, int width, int height) {
    PlatformEvent event{};
    event.type = type;
    event.key = key;
    event.character = character;
    event.width = width;
    event.height = height;
    return event;
}

static void push(PlatformEventType type, int key, int character, int width, int height) {
    double_push_event(double_event(type, key, character, width, height));
}

void double_push_close() { push(EVENT_CLOSE, 0, 0, 0, 0); }
void double_push_key_down(int key) { push(EVENT_KEY_DOWN, key, 0, 0, 0); }
void double_push_char(int character) { push(EVENT_CHAR, 0, character, 0, 0); }
void double_push_resize(int width, int height) { push(EVENT_RESIZE, 0, 0, width, height); }
void double_push_screen_saver() { push(EVENT_SCREEN_SAVER, 0, 0, 0, 0); }

void double_set_focus(bool window_has_focus) { state.focus = window_has_focus; }
void double_set_cursor(PlatformPoint screen) { state.cursor = screen; }
void double_set_client_origin(PlatformPoint screen) { state.origin = screen; }
void double_set_screen_to_client_fails(bool fails) { state.screen_to_client_fails = fails; }
int double_hide_cursor_count() { return state.hide_count; }

// Replaces the whole mask; 0 removes every injected failure.
void double_set_failures(unsigned failures) { state.failures = failures; }

const std::vector<DoubleMessage>& double_messages() { return state.messages; }
void double_set_echo_messages(bool on) { state.echo = on; }

bool double_screen_saver_allowed() { return state.screen_saver_allowed; }
int double_swap_count() { return state.swaps; }

void double_last_viewport(int* width, int* height) {
    *width = state.viewport_width;
    *height = state.viewport_height;
}

const std::vector<std::string>& double_journal() { return state.journal; }
void double_note(const std::string& line) { log(line); }
