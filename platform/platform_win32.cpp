// The Win32 backend: backend.h's native_ entry points on user32, gdi32,
// opengl32 and winmm (the controller ones are in gamepad_win32.cpp).
// platform/CMakeLists.txt compiles this file when the target is WIN32, in
// place of platform_sdl.cpp, which every other build uses.
//
// Window class "kv_" (CS_VREDRAW | CS_HREDRAW | CS_OWNDC, a dark brown
// background brush), a WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW window
// whose outer size gives the asked client size, centred on the primary
// screen; a GDI pixel format (double-buffered RGBA, 32 colour, 8 alpha and
// 32 depth bits) and a WGL context. The class's window procedure answers the
// messages that need an answer at once (screen saver, close, Escape) and
// queues each message the game's window procedure acts on as a platform
// event, which platform_poll_event hands out after PeekMessage has drained
// the thread's queue.
#include "backend.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* CLASS_NAME = "kv_";
constexpr UINT CLASS_STYLE = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;  // 0x23
constexpr DWORD WINDOW_STYLE = WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW;  // 0x90CF0000
constexpr COLORREF BACKGROUND = RGB(48, 32, 16);

// WGL_ARB_create_context.
constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr int WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr int WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 0x2;
using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// Events queued by the window procedure, handed out in order.
constexpr int QUEUE_SIZE = 64;

struct Win32State {
    bool open;
    HINSTANCE instance;
    HBRUSH brush;
    HWND window;  // the first window created: focus, device context
    HDC dc;
    bool screen_saver_allowed;
    bool fullscreen;
    RECT windowed_rect;  // the window's place before it went fullscreen
    PlatformEvent queue[QUEUE_SIZE];
    int queue_head;
    int queue_count;
};

Win32State state;

HWND hwnd_of(PlatformWindow* window) { return reinterpret_cast<HWND>(window); }

PlatformEvent make_event(PlatformEventType type) {
    PlatformEvent event{};
    event.type = type;
    return event;
}

// A full queue drops the newest event; 64 cover any burst of one drain.
void queue_push(const PlatformEvent& event) {
    if (state.queue_count == QUEUE_SIZE) return;
    state.queue[(state.queue_head + state.queue_count) % QUEUE_SIZE] = event;
    ++state.queue_count;
}

bool queue_pop(PlatformEvent* event) {
    if (state.queue_count == 0) return false;
    *event = state.queue[state.queue_head];
    state.queue_head = (state.queue_head + 1) % QUEUE_SIZE;
    --state.queue_count;
    return true;
}

// The virtual-key code read for each key through GetAsyncKeyState.
constexpr int VIRTUAL_KEYS[KEY_COUNT] = {
    VK_CONTROL, VK_SHIFT, VK_SPACE, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, 'W', 'S', 'A', 'D', 'C', '1', '2', VK_F7,
    VK_LBUTTON, VK_F3, VK_F11, 'M',
};

// The platform key of a key-down message, PLATFORM_KEY_ESCAPE, or -1.
int map_virtual_key(WPARAM vk) {
    if (vk == VK_ESCAPE) return PLATFORM_KEY_ESCAPE;
    if (vk == VK_LBUTTON) return -1;
    for (int key = 0; key < KEY_COUNT; ++key) {
        if (VIRTUAL_KEYS[key] == static_cast<int>(vk)) return key;
    }
    return -1;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SYSCOMMAND:
        // Compared whole, without masking the low four bits.
        if (wparam == SC_SCREENSAVE || wparam == SC_MONITORPOWER) {
            queue_push(make_event(EVENT_SCREEN_SAVER));
            return 0;
        }
        break;
    case WM_CLOSE:
    case WM_DESTROY:
        queue_push(make_event(EVENT_CLOSE));
        return 0;
    case WM_KEYDOWN: {
        PlatformEvent event = make_event(EVENT_KEY_DOWN);
        event.key = map_virtual_key(wparam);
        // A held toggle key acts once: its repeats (bit 30, the key was
        // already down) count as other keys.
        const bool repeat = (lparam & (1L << 30)) != 0;
        if (repeat && (event.key == KEY_F3 || event.key == KEY_F11 || event.key == KEY_M)) event.key = -1;
        queue_push(event);
        if (wparam == VK_ESCAPE) return 0;
        break;
    }
    case WM_SIZE: {
        PlatformEvent event = make_event(EVENT_RESIZE);
        event.width = static_cast<int>(lparam & 0xFFFF);
        event.height = static_cast<int>(static_cast<uint32_t>(lparam) >> 16);
        queue_push(event);
        break;
    }
    case WM_CHAR: {
        PlatformEvent event = make_event(EVENT_CHAR);
        event.character = static_cast<int>(wparam);
        queue_push(event);
        if (wparam == 27) return 0;
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

PIXELFORMATDESCRIPTOR pixel_format_descriptor() {
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;  // 40
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;  // 0x25
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 32;
    pfd.cStencilBits = 0;
    pfd.iLayerType = PFD_MAIN_PLANE;
    return pfd;
}

// major * 10 + minor of the current context, 0 when unreadable.
int current_gl_version() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) return 0;
    return major * 10 + minor;
}

// A 4.4 compatibility context through WGL_ARB_create_context, made while the
// legacy context is current (the entry point belongs to it); null when the
// driver has no such entry point or refuses.
HGLRC create_compatibility_44(HDC dc) {
    auto create = reinterpret_cast<CreateContextAttribs>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    if (!create) return nullptr;
    const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 4,
                              WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB, 0};
    return create(dc, nullptr, attributes);
}

}  // namespace

// Why the last native_open failed, "" when it did not.
static char open_error[128];

bool native_open(bool force_offscreen) {
    (void)force_offscreen;  // every Win32 window is a real one
    open_error[0] = '\0';
    if (state.open) return true;
    state = Win32State{};
    state.instance = GetModuleHandleA(nullptr);
    state.brush = CreateSolidBrush(BACKGROUND);
    WNDCLASSA window_class{};
    window_class.style = CLASS_STYLE;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = state.instance;
    window_class.hbrBackground = state.brush;
    window_class.lpszClassName = CLASS_NAME;
    if (RegisterClassA(&window_class) == 0) {
        std::snprintf(open_error, sizeof open_error, "the window class could not be registered (error %lu)",
                 static_cast<unsigned long>(GetLastError()));
        if (state.brush) DeleteObject(state.brush);
        state.brush = nullptr;
        return false;
    }
    state.open = true;
    return true;
}

const char* native_open_error() { return open_error; }

void native_close() {
    // By name and instance, whether or not the class was registered.
    UnregisterClassA(CLASS_NAME, state.instance ? state.instance : GetModuleHandleA(nullptr));
    if (state.brush) DeleteObject(state.brush);
    state = Win32State{};
}

PlatformWindow* native_create_window(const char* title, int client_width, int client_height) {
    if (!state.open) return nullptr;
    RECT rect{0, 0, client_width, client_height};
    AdjustWindowRect(&rect, WINDOW_STYLE, FALSE);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Arithmetic shifts: a window wider than the screen goes left of 0.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) >> 1;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) >> 1;
    HWND window = CreateWindowExA(0, CLASS_NAME, title, WINDOW_STYLE, x, y, width, height, nullptr, nullptr,
                                  state.instance, nullptr);
    if (!window) return nullptr;
    if (!state.window) {
        state.window = window;
        state.screen_saver_allowed = false;
    }
    return reinterpret_cast<PlatformWindow*>(window);
}

void native_destroy_window(PlatformWindow* window) {
    if (!window) return;
    if (state.window == hwnd_of(window)) {
        if (state.dc) ReleaseDC(state.window, state.dc);
        state.dc = nullptr;
        state.window = nullptr;
    }
    DestroyWindow(hwnd_of(window));
    state.queue_count = 0;  // what the destruction queued has no window left
}

PlatformContext* native_create_context(PlatformWindow* window) {
    if (!window) return nullptr;
    HWND hwnd = hwnd_of(window);
    HDC dc = GetDC(hwnd);
    if (!dc) return nullptr;
    if (hwnd == state.window) state.dc = dc;
    const PIXELFORMATDESCRIPTOR pfd = pixel_format_descriptor();
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0 || !SetPixelFormat(dc, format, &pfd)) return nullptr;
    HGLRC context = wglCreateContext(dc);
    if (!context) return nullptr;
    // The legacy context is kept when it offers 4.4; a driver that gives an
    // older one is asked for a 4.4 compatibility context in its place.
    if (wglMakeCurrent(dc, context) && current_gl_version() < 44) {
        HGLRC better = create_compatibility_44(dc);
        if (better) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(context);
            context = better;
        }
    }
    wglMakeCurrent(nullptr, nullptr);  // the caller makes it current
    return reinterpret_cast<PlatformContext*>(context);
}

bool native_make_current(PlatformWindow* window, PlatformContext* context) {
    if (!context) return wglMakeCurrent(nullptr, nullptr) != FALSE;
    HWND hwnd = hwnd_of(window);
    HDC dc = hwnd == state.window && state.dc ? state.dc : GetDC(hwnd);
    return dc && wglMakeCurrent(dc, reinterpret_cast<HGLRC>(context)) != FALSE;
}

void native_delete_context(PlatformContext* context) {
    if (context) wglDeleteContext(reinterpret_cast<HGLRC>(context));
}

void native_swap_buffers(PlatformWindow* window) {
    if (!window) return;
    HWND hwnd = hwnd_of(window);
    HDC dc = hwnd == state.window && state.dc ? state.dc : GetDC(hwnd);
    if (dc) SwapBuffers(dc);
}

void native_client_size(PlatformWindow* window, int* width, int* height) {
    *width = 0;
    *height = 0;
    RECT rect{};
    if (window && GetClientRect(hwnd_of(window), &rect)) {
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
    }
}

void* native_gl_proc(const char* name) {
    void* proc = reinterpret_cast<void*>(wglGetProcAddress(name));
    // Some drivers answer a name they lack with 1, 2, 3 or -1.
    const intptr_t value = reinterpret_cast<intptr_t>(proc);
    if (value >= -1 && value <= 3) proc = nullptr;
    // The OpenGL 1.1 functions are exported by opengl32 itself.
    if (!proc) proc = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("opengl32.dll"), name));
    return proc;
}

void native_viewport(int width, int height) {
    if (wglGetCurrentContext()) glViewport(0, 0, width, height);
}

bool native_set_fullscreen(PlatformWindow* window, bool on) {
    if (!window) return false;
    HWND hwnd = hwnd_of(window);
    if (on == state.fullscreen) return true;
    if (on) {
        // A borderless window over the whole monitor, at its own resolution.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (!GetWindowRect(hwnd, &state.windowed_rect) ||
            !GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
            return false;
        const RECT& r = monitor.rcMonitor;
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        if (!SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          SWP_FRAMECHANGED | SWP_SHOWWINDOW))
            return false;
    } else {
        const RECT& r = state.windowed_rect;
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(WINDOW_STYLE));
        if (!SetWindowPos(hwnd, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          SWP_FRAMECHANGED | SWP_SHOWWINDOW))
            return false;
    }
    state.fullscreen = on;
    return true;
}

bool native_set_swap_interval(int interval) {
    // WGL_EXT_swap_control, an entry point of the current context.
    using SwapInterval = BOOL(WINAPI*)(int);
    auto set = reinterpret_cast<SwapInterval>(reinterpret_cast<void*>(wglGetProcAddress("wglSwapIntervalEXT")));
    return set && set(interval) != FALSE;
}

void native_set_window_title(PlatformWindow* window, const char* title) {
    if (window) SetWindowTextA(hwnd_of(window), title);
}

bool native_poll_event(PlatformEvent* event) {
    if (queue_pop(event)) return true;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            *event = make_event(EVENT_QUIT);
            return true;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (queue_pop(event)) return true;
    }
    return false;
}

void native_post_quit() { PostQuitMessage(0); }

void native_default_event(const PlatformEvent* event) {
    // The window procedure refused the request when it came; handing it on
    // makes the default procedure start the screen saver after all.
    if (event->type != EVENT_SCREEN_SAVER || !state.window) return;
    state.screen_saver_allowed = true;
    DefWindowProcA(state.window, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
}

bool native_screen_saver_allowed() { return state.open && state.screen_saver_allowed; }

int native_key_state(PlatformKey key) {
    if (key < 0 || key >= KEY_COUNT) return 0;
    // Bit 15: down now; bit 0: pressed since the previous query.
    return (GetAsyncKeyState(VIRTUAL_KEYS[key]) & 0x8001) != 0 ? 1 : 0;
}

bool native_window_has_focus(PlatformWindow* window) { return window && GetForegroundWindow() == hwnd_of(window); }

PlatformPoint native_cursor_screen() {
    POINT point{0, 0};
    GetCursorPos(&point);
    return PlatformPoint{static_cast<int>(point.x), static_cast<int>(point.y)};
}

bool native_screen_to_client(PlatformWindow* window, PlatformPoint* point) {
    if (!window) return false;
    POINT p{point->x, point->y};
    if (!ScreenToClient(hwnd_of(window), &p)) return false;
    point->x = static_cast<int>(p.x);
    point->y = static_cast<int>(p.y);
    return true;
}

void native_set_cursor_screen(PlatformPoint point) { SetCursorPos(point.x, point.y); }

void native_hide_cursor() { ShowCursor(FALSE); }

bool native_show_message_box(const char* caption, const char* text, MessageStyle style) {
    const UINT type = MB_OK | (style == MESSAGE_ERROR ? MB_ICONERROR : MB_ICONWARNING);  // 0x10 or 0x30
    return MessageBoxA(nullptr, text, caption, type) != 0;
}
