// The SDL2 backend: one window with an OpenGL context, SDL's event queue
// reduced to the events the window procedure acts on, key latches fed from
// those events, and SDL's message box.
//
// It defines backend.h's native_ entry points in every build but the Windows
// one: platform/CMakeLists.txt compiles this file when the target is not
// WIN32, and platform_win32.cpp in its place when it is.
#include "backend.h"
#include "key_latch.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace {

struct SdlState {
    bool open;
    bool quit_pending;
    bool char_pending;        // the Escape character that follows an Escape key-down
    SDL_Window* window;       // the one window created, for focus and sizes
    KeyLatches keys;
    bool gamepad_started;     // the controller subsystem is up
    SDL_GameController* pad;  // the controller in use, null when none
    void (*viewport)(int, int, int, int);
};

SdlState state;
char open_error[256];  // why the last native_open failed, "" when it did not

SDL_Window* sdl_window(PlatformWindow* window) { return reinterpret_cast<SDL_Window*>(window); }

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool driver_is(const char* driver, const char* name) {
    return driver != nullptr && SDL_strcasecmp(driver, name) == 0;
}

// Maps a key code onto the keys read through the key state; source tells the
// left and right variants of a modifier apart.
int map_key(SDL_Keycode code, unsigned* source) {
    *source = 0;
    switch (code) {
    case SDLK_LCTRL: return KEY_CTRL;
    case SDLK_RCTRL: *source = 1; return KEY_CTRL;
    case SDLK_LSHIFT: return KEY_SHIFT;
    case SDLK_RSHIFT: *source = 1; return KEY_SHIFT;
    case SDLK_SPACE: return KEY_SPACE;
    case SDLK_LEFT: return KEY_LEFT;
    case SDLK_RIGHT: return KEY_RIGHT;
    case SDLK_UP: return KEY_UP;
    case SDLK_DOWN: return KEY_DOWN;
    case SDLK_w: return KEY_W;
    case SDLK_s: return KEY_S;
    case SDLK_a: return KEY_A;
    case SDLK_d: return KEY_D;
    case SDLK_c: return KEY_C;
    case SDLK_1: return KEY_1;
    case SDLK_2: return KEY_2;
    case SDLK_F7: return KEY_F7;
    case SDLK_F3: return KEY_F3;
    case SDLK_F11: return KEY_F11;
    case SDLK_m: return KEY_M;
    case SDLK_ESCAPE: return PLATFORM_KEY_ESCAPE;
    default: return -1;
    }
}

// First code point of a UTF-8 text.
int first_code_point(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (s[0] < 0x80) return s[0];
    if ((s[0] & 0xE0) == 0xC0 && s[1]) return ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    if ((s[0] & 0xF0) == 0xE0 && s[1] && s[2])
        return ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if ((s[0] & 0xF8) == 0xF0 && s[1] && s[2] && s[3])
        return ((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return -1;
}

// Opens the first controller present when none is in use.
void open_first_pad() {
    if (!state.gamepad_started || state.pad) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        state.pad = SDL_GameControllerOpen(i);
        if (state.pad) return;
    }
}

// Hot-plugging: a new controller is taken when none is in use; when the one
// in use goes, the next one present takes its place.
void pad_added() { open_first_pad(); }

void pad_removed(SDL_JoystickID id) {
    if (!state.pad) return;
    if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(state.pad)) != id) return;
    SDL_GameControllerClose(state.pad);
    state.pad = nullptr;
    open_first_pad();
}

float axis(SDL_GameControllerAxis which) {
    const int value = SDL_GameControllerGetAxis(state.pad, which);
    return value < 0 ? static_cast<float>(value) / 32768.0f : static_cast<float>(value) / 32767.0f;
}

PlatformEvent make_event(PlatformEventType type) {
    PlatformEvent event{};
    event.type = type;
    return event;
}

// Turns one SDL event into a platform event; false for events that only feed
// the key state or are of no interest.
bool translate(const SDL_Event& in, PlatformEvent* out) {
    switch (in.type) {
    case SDL_QUIT:  // the close of the last window, SIGINT or SIGTERM
        *out = make_event(EVENT_CLOSE);
        return true;
    case SDL_WINDOWEVENT:
        switch (in.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            *out = make_event(EVENT_CLOSE);
            return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            *out = make_event(EVENT_RESIZE);
            out->width = in.window.data1;
            out->height = in.window.data2;
            return true;
        case SDL_WINDOWEVENT_MINIMIZED:
            *out = make_event(EVENT_RESIZE);
            return true;
        case SDL_WINDOWEVENT_RESTORED: {
            SDL_Window* window = SDL_GetWindowFromID(in.window.windowID);
            if (!window) return false;
            *out = make_event(EVENT_RESIZE);
            SDL_GL_GetDrawableSize(window, &out->width, &out->height);
            return true;
        }
        default:
            return false;
        }
    case SDL_KEYDOWN: {
        unsigned source = 0;
        int key = map_key(in.key.keysym.sym, &source);
        if (key >= 0 && key < KEY_COUNT)
            key_latches_press(&state.keys, static_cast<PlatformKey>(key), source);
        *out = make_event(EVENT_KEY_DOWN);
        out->key = key;
        // A held toggle key acts once: its repeats count as other keys.
        if (in.key.repeat && (key == KEY_F3 || key == KEY_F11 || key == KEY_M)) out->key = -1;
        // Escape has no text of its own; its character follows the key-down
        // as a translated character.
        if (key == PLATFORM_KEY_ESCAPE) state.char_pending = true;
        return true;
    }
    case SDL_KEYUP: {
        unsigned source = 0;
        int key = map_key(in.key.keysym.sym, &source);
        if (key >= 0 && key < KEY_COUNT)
            key_latches_release(&state.keys, static_cast<PlatformKey>(key), source);
        return false;
    }
    case SDL_TEXTINPUT: {
        int character = first_code_point(in.text.text);
        if (character < 0) return false;
        *out = make_event(EVENT_CHAR);
        out->character = character;
        return true;
    }
    case SDL_CONTROLLERDEVICEADDED:
        pad_added();
        return false;
    case SDL_CONTROLLERDEVICEREMOVED:
        pad_removed(in.cdevice.which);
        return false;
    case SDL_MOUSEBUTTONDOWN:
        if (in.button.button == SDL_BUTTON_LEFT) key_latches_press(&state.keys, KEY_MOUSE_LEFT, 0);
        return false;
    case SDL_MOUSEBUTTONUP:
        if (in.button.button == SDL_BUTTON_LEFT) key_latches_release(&state.keys, KEY_MOUSE_LEFT, 0);
        return false;
    default:
        return false;
    }
}

}  // namespace

bool native_open(bool force_offscreen) {
    if (state.open) return true;
    bool explicit_driver = force_offscreen || env_set("SDL_VIDEODRIVER");
    if (force_offscreen) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    open_error[0] = '\0';
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SDL_snprintf(open_error, sizeof open_error, "%s", SDL_GetError());
        if (!open_error[0]) SDL_snprintf(open_error, sizeof open_error, "no video driver started");
        return false;
    }
    // Without a display SDL may settle on a driver that shows nothing; that
    // only counts as a window system when it was asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!explicit_driver && (driver_is(driver, "offscreen") || driver_is(driver, "dummy"))) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_snprintf(open_error, sizeof open_error,
                     "no display server answered; only SDL's invisible %s driver started", driver);
        return false;
    }
    state.open = true;
    state.quit_pending = false;
    state.char_pending = false;
    state.window = nullptr;
    state.viewport = nullptr;
    state.gamepad_started = false;
    state.pad = nullptr;
    key_latches_clear(&state.keys);
    return true;
}

const char* native_open_error() { return open_error; }

void native_close() {
    if (!state.open) return;
    if (state.pad) SDL_GameControllerClose(state.pad);
    state.pad = nullptr;
    if (state.gamepad_started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    state.gamepad_started = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.open = false;
    state.window = nullptr;
    state.viewport = nullptr;
}

PlatformWindow* native_create_window(const char* title, int client_width, int client_height) {
    if (!state.open) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A 32-bit depth buffer is asked for; like a pixel-format choice, the
    // closest one the driver has is accepted. The depth that worked stays set
    // for the context.
    static const int depths[] = {32, 24, 16, 0};
    SDL_Window* window = nullptr;
    for (int depth : depths) {
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
        window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, client_width,
                                  client_height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        if (window) break;
    }
    if (!window) return nullptr;
    SDL_DisableScreenSaver();
    if (!state.window) state.window = window;
    return reinterpret_cast<PlatformWindow*>(window);
}

void native_destroy_window(PlatformWindow* window) {
    if (!window) return;
    if (state.window == sdl_window(window)) state.window = nullptr;
    SDL_DestroyWindow(sdl_window(window));
}

PlatformContext* native_create_context(PlatformWindow* window) {
    if (!window) return nullptr;
    SDL_GLContext context = SDL_GL_CreateContext(sdl_window(window));
    if (!context) return nullptr;
    // SDL makes a new context current; the caller does that step itself.
    SDL_GL_MakeCurrent(sdl_window(window), nullptr);
    return reinterpret_cast<PlatformContext*>(context);
}

bool native_make_current(PlatformWindow* window, PlatformContext* context) {
    if (!state.open) return context == nullptr;
    return SDL_GL_MakeCurrent(sdl_window(window), static_cast<SDL_GLContext>(context)) == 0;
}

void native_delete_context(PlatformContext* context) {
    if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

void native_swap_buffers(PlatformWindow* window) {
    if (window) SDL_GL_SwapWindow(sdl_window(window));
}

void native_client_size(PlatformWindow* window, int* width, int* height) {
    *width = 0;
    *height = 0;
    if (window) SDL_GL_GetDrawableSize(sdl_window(window), width, height);
}

void* native_gl_proc(const char* name) {
    if (!state.open) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

void native_viewport(int width, int height) {
    if (!state.open || !SDL_GL_GetCurrentContext()) return;
    if (!state.viewport)
        state.viewport = reinterpret_cast<void (*)(int, int, int, int)>(SDL_GL_GetProcAddress("glViewport"));
    if (state.viewport) state.viewport(0, 0, width, height);
}

bool native_set_fullscreen(PlatformWindow* window, bool on) {
    if (!state.open || !window) return false;
    return SDL_SetWindowFullscreen(sdl_window(window), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

bool native_set_swap_interval(int interval) {
    if (!state.open || !SDL_GL_GetCurrentContext()) return false;
    return SDL_GL_SetSwapInterval(interval) == 0;
}

void native_set_window_title(PlatformWindow* window, const char* title) {
    if (state.open && window) SDL_SetWindowTitle(sdl_window(window), title);
}

bool native_gamepad_start() {
    if (!state.open) return false;
    if (state.gamepad_started) return true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    state.gamepad_started = true;
    open_first_pad();
    return true;
}

bool native_gamepad_state(PlatformGamepad* pad) {
    *pad = PlatformGamepad{};
    if (!state.pad) return false;
    pad->left_x = axis(SDL_CONTROLLER_AXIS_LEFTX);
    pad->left_y = axis(SDL_CONTROLLER_AXIS_LEFTY);
    pad->right_x = axis(SDL_CONTROLLER_AXIS_RIGHTX);
    pad->right_y = axis(SDL_CONTROLLER_AXIS_RIGHTY);
    pad->right_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    const struct {
        SDL_GameControllerButton button;
        unsigned bit;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_A, PAD_A},
                   {SDL_CONTROLLER_BUTTON_START, PAD_START},
                   {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_LEFT_SHOULDER},
                   {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_RIGHT_SHOULDER}};
    for (const auto& b : buttons)
        if (SDL_GameControllerGetButton(state.pad, b.button)) pad->buttons |= b.bit;
    return true;
}

bool native_poll_event(PlatformEvent* event) {
    if (state.char_pending) {
        state.char_pending = false;
        *event = make_event(EVENT_CHAR);
        event->character = PLATFORM_KEY_ESCAPE;
        return true;
    }
    if (state.open) {
        SDL_Event in;
        while (SDL_PollEvent(&in)) {
            if (translate(in, event)) return true;
        }
    }
    if (state.quit_pending) {
        state.quit_pending = false;
        *event = make_event(EVENT_QUIT);
        return true;
    }
    return false;
}

void native_post_quit() { state.quit_pending = true; }

void native_default_event(const PlatformEvent* event) {
    if (event->type == EVENT_SCREEN_SAVER && state.open) SDL_EnableScreenSaver();
}

bool native_screen_saver_allowed() { return state.open && SDL_IsScreenSaverEnabled() == SDL_TRUE; }

int native_key_state(PlatformKey key) { return key_latches_query(&state.keys, key); }

bool native_window_has_focus(PlatformWindow* window) {
    if (!state.open || !window) return false;
    return SDL_GetKeyboardFocus() == sdl_window(window);
}

PlatformPoint native_cursor_screen() {
    PlatformPoint point{0, 0};
    if (state.open) SDL_GetGlobalMouseState(&point.x, &point.y);
    return point;
}

bool native_screen_to_client(PlatformWindow* window, PlatformPoint* point) {
    if (!state.open || !window) return false;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdl_window(window), &x, &y);
    point->x -= x;
    point->y -= y;
    return true;
}

void native_set_cursor_screen(PlatformPoint point) {
    if (state.open) SDL_WarpMouseGlobal(point.x, point.y);
}

void native_hide_cursor() {
    if (state.open) SDL_ShowCursor(SDL_DISABLE);
}

bool native_show_message_box(const char* caption, const char* text, MessageStyle style) {
    Uint32 flags = style == MESSAGE_ERROR ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
    return SDL_ShowSimpleMessageBox(flags, caption, text, nullptr) == 0;
}
