// The two implementations behind platform.h. platform.cpp forwards each call
// to one of them; the test double forwards its window and OpenGL calls to the
// SDL one when it was asked for a real offscreen window.
#pragma once

#include "platform.h"

// The real backend: SDL2 (platform_sdl.cpp), or Win32 (platform_win32.cpp) in
// the Windows build, which defines the same entry points.
bool sdl_open(bool force_offscreen);
const char* sdl_open_error();
void sdl_close();
PlatformWindow* sdl_create_window(const char* title, int client_width, int client_height);
void sdl_destroy_window(PlatformWindow* window);
PlatformContext* sdl_create_context(PlatformWindow* window);
bool sdl_make_current(PlatformWindow* window, PlatformContext* context);
void sdl_delete_context(PlatformContext* context);
void sdl_swap_buffers(PlatformWindow* window);
void sdl_client_size(PlatformWindow* window, int* width, int* height);
void* sdl_gl_proc(const char* name);
void sdl_viewport(int width, int height);
bool sdl_set_fullscreen(PlatformWindow* window, bool on);
bool sdl_set_swap_interval(int interval);
void sdl_set_window_title(PlatformWindow* window, const char* title);
bool sdl_gamepad_start();
bool sdl_gamepad_state(PlatformGamepad* pad);
bool sdl_poll_event(PlatformEvent* event);
void sdl_post_quit();
void sdl_default_event(const PlatformEvent* event);
bool sdl_screen_saver_allowed();
int sdl_key_state(PlatformKey key);
bool sdl_window_has_focus(PlatformWindow* window);
PlatformPoint sdl_cursor_screen();
bool sdl_screen_to_client(PlatformWindow* window, PlatformPoint* point);
void sdl_set_cursor_screen(PlatformPoint point);
void sdl_hide_cursor();
bool sdl_show_message_box(const char* caption, const char* text, MessageStyle style);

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
