// The web backend: the page's canvas (#canvas, a 1080 x 720 drawing buffer
// that the page's style sheet scales and letterboxes to 3:2) with a WebGL2
// context, keyboard, mouse, focus and pointer lock through html5.h, the
// Gamepad API, and message boxes as a message in the page.
//
// It defines backend.h's native_ entry points in the web build:
// platform/CMakeLists.txt compiles this file in place of platform_sdl.cpp
// when the target is EMSCRIPTEN. The loop itself is the browser's: the page's
// entry (web/main.cpp) runs one pass of the shell per display frame through
// emscripten_set_main_loop.
//
// Differences from the desktop that a page needs:
// - Escape does not quit (a page cannot close itself): the browser takes it
//   to release the pointer lock, and the game runs on.
// - Mouse look reads the pointer's movement while the pointer is locked to
//   the canvas; a click on the canvas locks it (the click that locks does not
//   fire). The "cursor" is the client centre plus the movement since the
//   frame driver last put it back there.
// - F11 is left to the browser (its own fullscreen); fullscreen asked for by
//   the options is requested for the page's stage at the play click.
// - The window has the focus while the page has it.
#include "backend.h"
#include "key_latch.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <GLES3/gl3.h>

#include <cstring>

namespace {

constexpr const char* CANVAS = "#canvas";
constexpr int EVENT_QUEUE_SIZE = 64;

struct WebState {
    bool open;
    bool quit_pending;
    bool has_focus;
    bool pointer_locked;
    bool window_created;
    int width;   // the canvas's drawing buffer
    int height;
    int moved_x;  // pointer movement since the cursor was last set
    int moved_y;
    KeyLatches keys;
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context;
    bool gamepad_started;
    int pad_index;  // the controller in use, -1 when none
    PlatformEvent queue[EVENT_QUEUE_SIZE];
    int queue_head;
    int queue_count;
};

WebState state;
// A marker handle: there is one window, the canvas.
char canvas_window_marker;
char open_error[128];

void push_event(const PlatformEvent& event) {
    if (state.queue_count == EVENT_QUEUE_SIZE) return;  // a flood of keys: drop the newest
    state.queue[(state.queue_head + state.queue_count) % EVENT_QUEUE_SIZE] = event;
    state.queue_count++;
}

PlatformEvent make_event(PlatformEventType type) {
    PlatformEvent event{};
    event.type = type;
    return event;
}

// The physical key (KeyboardEvent.code, so W, A, S, D stay where they are on
// any layout) onto the keys read through the key state; source tells the
// left and right variants of a modifier apart. -1 for other keys.
int map_code(const char* code, unsigned* source) {
    struct Entry {
        const char* code;
        int key;
        unsigned source;
    };
    static const Entry entries[] = {
        {"ControlLeft", KEY_CTRL, 0}, {"ControlRight", KEY_CTRL, 1}, {"ShiftLeft", KEY_SHIFT, 0},
        {"ShiftRight", KEY_SHIFT, 1}, {"Space", KEY_SPACE, 0},       {"ArrowLeft", KEY_LEFT, 0},
        {"ArrowRight", KEY_RIGHT, 0}, {"ArrowUp", KEY_UP, 0},         {"ArrowDown", KEY_DOWN, 0},
        {"KeyW", KEY_W, 0},           {"KeyS", KEY_S, 0},             {"KeyA", KEY_A, 0},
        {"KeyD", KEY_D, 0},           {"KeyC", KEY_C, 0},             {"Digit1", KEY_1, 0},
        {"Digit2", KEY_2, 0},         {"Numpad1", KEY_1, 1},          {"Numpad2", KEY_2, 1},
        {"F7", KEY_F7, 0},            {"F3", KEY_F3, 0},              {"KeyM", KEY_M, 0},
    };
    *source = 0;
    for (const Entry& e : entries) {
        if (std::strcmp(code, e.code) == 0) {
            *source = e.source;
            return e.key;
        }
    }
    return -1;
}

EM_BOOL on_key_down(int, const EmscriptenKeyboardEvent* e, void*) {
    unsigned source = 0;
    const int key = map_code(e->code, &source);
    if (key >= 0) key_latches_press(&state.keys, static_cast<PlatformKey>(key), source);
    PlatformEvent event = make_event(EVENT_KEY_DOWN);
    event.key = key;
    // A held toggle key acts once: its repeats count as other keys.
    if (e->repeat && (key == KEY_F3 || key == KEY_M)) event.key = -1;
    push_event(event);
    // The game's keys do not scroll the page or open the browser's find bar
    // (F3, F7) while the game has the pointer; Ctrl combinations stay the
    // browser's.
    return key >= 0 && state.pointer_locked && !e->ctrlKey;
}

EM_BOOL on_key_up(int, const EmscriptenKeyboardEvent* e, void*) {
    unsigned source = 0;
    const int key = map_code(e->code, &source);
    if (key >= 0) key_latches_release(&state.keys, static_cast<PlatformKey>(key), source);
    return key >= 0 && state.pointer_locked;
}

EM_BOOL on_mouse_down(int, const EmscriptenMouseEvent* e, void*) {
    if (!state.pointer_locked) {
        // The click that takes the pointer does not fire. The page asks for
        // the lock (and ignores a refusal); without the page, html5.h does.
        if (!EM_ASM_INT({
                if (!Module.kolvaneLockPointer) return 0;
                Module.kolvaneLockPointer();
                return 1;
            }))
            emscripten_request_pointerlock(CANVAS, 1);
        return 1;
    }
    if (e->button == 0) key_latches_press(&state.keys, KEY_MOUSE_LEFT, 0);
    return 1;
}

EM_BOOL on_mouse_up(int, const EmscriptenMouseEvent* e, void*) {
    if (e->button == 0) key_latches_release(&state.keys, KEY_MOUSE_LEFT, 0);
    return 0;
}

EM_BOOL on_mouse_move(int, const EmscriptenMouseEvent* e, void*) {
    if (!state.pointer_locked) return 0;
    state.moved_x += static_cast<int>(e->movementX);
    state.moved_y += static_cast<int>(e->movementY);
    return 1;
}

EM_BOOL on_pointer_lock(int, const EmscriptenPointerlockChangeEvent* e, void*) {
    state.pointer_locked = e->isActive;
    state.moved_x = 0;
    state.moved_y = 0;
    // Nothing stays held while the pointer is elsewhere.
    if (!e->isActive) key_latches_release(&state.keys, KEY_MOUSE_LEFT, 0);
    EM_ASM({ if (Module.kolvanePointerLock) Module.kolvanePointerLock($0); }, e->isActive);
    return 0;
}

EM_BOOL on_focus(int type, const EmscriptenFocusEvent*, void*) {
    state.has_focus = type == EMSCRIPTEN_EVENT_FOCUS;
    if (!state.has_focus) {
        // Key-ups that happen elsewhere never arrive: let go of every key.
        key_latches_clear(&state.keys);
    }
    return 0;
}

float pad_value(const EmscriptenGamepadEvent& pad, int axis) {
    if (axis >= pad.numAxes) return 0.0f;
    const double v = pad.axis[axis];
    return static_cast<float>(v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v));
}

bool pad_button(const EmscriptenGamepadEvent& pad, int button) {
    return button < pad.numButtons && pad.digitalButton[button];
}

}  // namespace

bool native_open(bool) {
    if (state.open) return true;
    state = WebState{};
    state.pad_index = -1;
    state.has_focus = EM_ASM_INT({ return document.hasFocus() ? 1 : 0; }) != 0;
    open_error[0] = '\0';
    const char* window = EMSCRIPTEN_EVENT_TARGET_WINDOW;
    const char* document = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
    emscripten_set_keydown_callback(window, nullptr, 1, on_key_down);
    emscripten_set_keyup_callback(window, nullptr, 1, on_key_up);
    emscripten_set_mousedown_callback(CANVAS, nullptr, 1, on_mouse_down);
    emscripten_set_mouseup_callback(document, nullptr, 1, on_mouse_up);
    emscripten_set_mousemove_callback(document, nullptr, 1, on_mouse_move);
    emscripten_set_pointerlockchange_callback(document, nullptr, 1, on_pointer_lock);
    emscripten_set_focus_callback(window, nullptr, 1, on_focus);
    emscripten_set_blur_callback(window, nullptr, 1, on_focus);
    state.open = true;
    return true;
}

const char* native_open_error() { return open_error; }

void native_close() {
    if (!state.open) return;
    emscripten_html5_remove_all_event_listeners();
    state.open = false;
}

PlatformWindow* native_create_window(const char* title, int client_width, int client_height) {
    if (!state.open) return nullptr;
    // The drawing buffer keeps this size; the page's style sheet scales the
    // canvas to the page with bars that keep 3:2.
    if (emscripten_set_canvas_element_size(CANVAS, client_width, client_height) != EMSCRIPTEN_RESULT_SUCCESS)
        return nullptr;
    state.width = client_width;
    state.height = client_height;
    emscripten_set_window_title(title);
    state.window_created = true;
    return reinterpret_cast<PlatformWindow*>(&canvas_window_marker);
}

void native_destroy_window(PlatformWindow* window) {
    if (window) state.window_created = false;
}

PlatformContext* native_create_context(PlatformWindow* window) {
    if (!window) return nullptr;
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = 0;      // the image is opaque: no blending with the page
    attributes.depth = 0;      // nothing tests depth in the window
    attributes.stencil = 0;
    attributes.antialias = 0;  // one sample per pixel, as the desktop's window
    attributes.preserveDrawingBuffer = 0;
    attributes.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
    attributes.enableExtensionsByDefault = 0;
    state.context = emscripten_webgl_create_context(CANVAS, &attributes);
    if (state.context <= 0) {
        state.context = 0;
        EM_ASM({ if (Module.kolvaneWebGLMissing) Module.kolvaneWebGLMissing(); });
        return nullptr;
    }
    return reinterpret_cast<PlatformContext*>(static_cast<intptr_t>(state.context));
}

bool native_make_current(PlatformWindow*, PlatformContext* context) {
    const auto handle = static_cast<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE>(reinterpret_cast<intptr_t>(context));
    return emscripten_webgl_make_context_current(handle) == EMSCRIPTEN_RESULT_SUCCESS;
}

void native_delete_context(PlatformContext* context) {
    const auto handle = static_cast<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE>(reinterpret_cast<intptr_t>(context));
    if (handle > 0) emscripten_webgl_destroy_context(handle);
    if (handle == state.context) state.context = 0;
}

// The browser presents the drawing buffer when the frame's callback returns.
void native_swap_buffers(PlatformWindow*) {}

void native_client_size(PlatformWindow* window, int* width, int* height) {
    *width = window ? state.width : 0;
    *height = window ? state.height : 0;
}

// The renderer of the web build calls WebGL directly.
void* native_gl_proc(const char*) { return nullptr; }

void native_viewport(int width, int height) {
    if (emscripten_webgl_get_current_context() > 0) glViewport(0, 0, width, height);
}

// The page's stage (canvas and bars) goes fullscreen: the canvas keeps its
// drawing buffer and the style sheet scales it with bars to the screen.
// Browsers grant fullscreen only in a click, so the page asks at the play
// click (web/shell.js).
bool native_set_fullscreen(PlatformWindow* window, bool on) {
    if (!window) return false;
    EM_ASM({ if (Module.kolvaneFullscreen) Module.kolvaneFullscreen(!!$0); }, on ? 1 : 0);
    return true;
}

// 1: one frame per display refresh (the browser's animation frames); 0: as
// fast as timers allow. The page's loop applies it (web/main.cpp).
int web_swap_interval = 1;

bool native_set_swap_interval(int interval) {
    web_swap_interval = interval ? 1 : 0;
    if (interval) emscripten_set_main_loop_timing(EM_TIMING_RAF, 1);
    else emscripten_set_main_loop_timing(EM_TIMING_SETTIMEOUT, 0);
    return true;
}

void native_set_window_title(PlatformWindow* window, const char* title) {
    if (window) emscripten_set_window_title(title);
}

bool native_gamepad_start() {
    if (!state.open) return false;
    if (emscripten_sample_gamepad_data() == EMSCRIPTEN_RESULT_NOT_SUPPORTED) return false;
    state.gamepad_started = true;
    return true;
}

// The first controller connected is used until it goes; then the next one
// present takes its place. Buttons and axes as the Gamepad API's standard
// mapping: A 0, left and right shoulder 4 and 5, right trigger 7, Start 9;
// sticks on axes 0, 1 (left) and 2, 3 (right), +y down as on the desktop.
bool native_gamepad_state(PlatformGamepad* pad) {
    *pad = PlatformGamepad{};
    if (!state.gamepad_started) return false;
    if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return false;
    EmscriptenGamepadEvent g;
    if (state.pad_index >= 0 &&
        (emscripten_get_gamepad_status(state.pad_index, &g) != EMSCRIPTEN_RESULT_SUCCESS || !g.connected))
        state.pad_index = -1;
    if (state.pad_index < 0) {
        const int count = emscripten_get_num_gamepads();
        for (int i = 0; i < count; ++i) {
            if (emscripten_get_gamepad_status(i, &g) == EMSCRIPTEN_RESULT_SUCCESS && g.connected) {
                state.pad_index = i;
                break;
            }
        }
        if (state.pad_index < 0) return false;
    }
    pad->left_x = pad_value(g, 0);
    pad->left_y = pad_value(g, 1);
    pad->right_x = pad_value(g, 2);
    pad->right_y = pad_value(g, 3);
    pad->right_trigger = g.numButtons > 7 ? static_cast<float>(g.analogButton[7]) : 0.0f;
    if (pad_button(g, 0)) pad->buttons |= PAD_A;
    if (pad_button(g, 9)) pad->buttons |= PAD_START;
    if (pad_button(g, 4)) pad->buttons |= PAD_LEFT_SHOULDER;
    if (pad_button(g, 5)) pad->buttons |= PAD_RIGHT_SHOULDER;
    return true;
}

bool native_poll_event(PlatformEvent* event) {
    if (state.queue_count > 0) {
        *event = state.queue[state.queue_head];
        state.queue_head = (state.queue_head + 1) % EVENT_QUEUE_SIZE;
        state.queue_count--;
        return true;
    }
    if (state.quit_pending) {
        state.quit_pending = false;
        *event = make_event(EVENT_QUIT);
        return true;
    }
    return false;
}

void native_post_quit() { state.quit_pending = true; }

// A page has no screen saver of its own to hold off.
void native_default_event(const PlatformEvent*) {}
bool native_screen_saver_allowed() { return false; }

int native_key_state(PlatformKey key) { return key_latches_query(&state.keys, key); }

bool native_window_has_focus(PlatformWindow* window) { return window && state.open && state.has_focus; }

PlatformPoint native_cursor_screen() {
    return PlatformPoint{state.width / 2 + state.moved_x, state.height / 2 + state.moved_y};
}

// The canvas's client area is its own screen.
bool native_screen_to_client(PlatformWindow* window, PlatformPoint*) { return window != nullptr && state.open; }

void native_set_cursor_screen(PlatformPoint point) {
    state.moved_x = point.x - state.width / 2;
    state.moved_y = point.y - state.height / 2;
}

// The locked pointer is hidden by the browser.
void native_hide_cursor() {}

bool native_show_message_box(const char* caption, const char* text, MessageStyle style) {
    return EM_ASM_INT(
               {
                   if (!Module.kolvaneMessage) return 0;
                   Module.kolvaneMessage(UTF8ToString($0), UTF8ToString($1), $2 ? "error" : "warning");
                   return 1;
               },
               caption, text, style == MESSAGE_ERROR ? 1 : 0) != 0;
}
