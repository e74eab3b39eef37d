// The two implementations behind platform.h: the native backend (native_*)
// and the test double (dbl_*). platform.cpp forwards each call to one of them;
// the test double forwards its window and OpenGL calls to the native backend
// when it was asked for a real offscreen window.
//
// The build picks the file that defines native_*: platform/CMakeLists.txt
// compiles platform_win32.cpp (with gamepad_win32.cpp) for Windows and
// platform_sdl.cpp everywhere else, so each build links exactly one.
#pragma once

#include "platform.h"

// The native backend: SDL2 (platform_sdl.cpp), or Win32 (platform_win32.cpp
// and gamepad_win32.cpp) in the Windows build.
bool native_open(bool force_offscreen);
const char* native_open_error();
void native_close();
PlatformWindow* native_create_window(const char* title, int client_width, int client_height);
void native_destroy_window(PlatformWindow* window);
PlatformContext* native_create_context(PlatformWindow* window);
bool native_make_current(PlatformWindow* window, PlatformContext* context);
void native_delete_context(PlatformContext* context);
void native_swap_buffers(PlatformWindow* window);
void native_client_size(PlatformWindow* window, int* width, int* height);
void* native_gl_proc(const char* name);
void native_viewport(int width, int height);
bool native_set_fullscreen(PlatformWindow* window, bool on);
bool native_set_swap_interval(int interval);
void native_set_window_title(PlatformWindow* window, const char* title);
bool native_gamepad_start();
bool native_gamepad_state(PlatformGamepad* pad);
bool native_poll_event(PlatformEvent* event);
void native_post_quit();
void native_default_event(const PlatformEvent* event);
bool native_screen_saver_allowed();
int native_key_state(PlatformKey key);
bool native_window_has_focus(PlatformWindow* window);
PlatformPoint native_cursor_screen();
bool native_screen_to_client(PlatformWindow* window, PlatformPoint* point);
void native_set_cursor_screen(PlatformPoint point);
void native_hide_cursor();
bool native_show_message_box(const char* caption, const char* text, MessageStyle style);

// Test double (platform_double.cpp), same operations.
bool dbl_open();
void dbl_close();
PlatformWindow* dbl_create_window(const char* title, int client_width, int client_height);
void dbl_destroy_window(PlatformWindow* window);
PlatformContext* dbl_create_context(PlatformWindow* window);
bool dbl_make_current(PlatformWindow* window, PlatformContext* context);
void dbl_delete_context(PlatformContext* context);
void dbl_swap_buffers(PlatformWindow* window);
void dbl_client_size(PlatformWindow* window, int* width, int* height);
void* dbl_gl_proc(const char* name);
void dbl_viewport(int width, int height);
bool dbl_set_fullscreen(PlatformWindow* window, bool on);
bool dbl_set_swap_interval(int interval);
void dbl_set_window_title(PlatformWindow* window, const char* title);
bool dbl_gamepad_start();
bool dbl_gamepad_state(PlatformGamepad* pad);
bool dbl_poll_event(PlatformEvent* event);
void dbl_post_quit();
void dbl_default_event(const PlatformEvent* event);
bool dbl_screen_saver_allowed();
uint32_t dbl_time_ms();
void dbl_sleep_ms(uint32_t ms);
int dbl_key_state(PlatformKey key);
bool dbl_window_has_focus(PlatformWindow* window);
PlatformPoint dbl_cursor_screen();
bool dbl_screen_to_client(PlatformWindow* window, PlatformPoint* point);
void dbl_set_cursor_screen(PlatformPoint point);
void dbl_hide_cursor();
void dbl_message_box(const char* caption, const char* text, MessageStyle style);

// Shared: the real clock, the stderr form of a message box.
uint32_t real_time_ms();
void real_sleep_ms(uint32_t ms);
void message_to_stderr(const char* caption, const char* text);
