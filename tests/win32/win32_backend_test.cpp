// The Win32 backend on a real (virtual) display: the game's window and its
// class, the OpenGL context, the window procedure's messages, keys through
// the asynchronous key state, message boxes in CI, and the DirectSound
// device. Runs under Wine on Xvfb in CI (scripts/test-windows).
#include <gtest/gtest.h>

#include "app/window.h"
#include "platform/audio_device.h"
#include "render/gl_functions.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The game's window and context for one test, released afterwards.
class Win32Window : public ::testing::Test {
protected:
    // Any assertion failing here ends the test before its body runs; the drain afterwards takes up
    // what creating the window queued, so no test sees those events in its own list.
    void SetUp() override {
        info = WindowInfo{};
        ASSERT_EQ(window_init(info), 1);
        hwnd = reinterpret_cast<HWND>(info.window);
        drain();
    }
    // Emptying the queue after window_end keeps the quit message posted by closing this window
    // from reaching the next test, whose first drain would otherwise report a quit at once (the
    // Escape test asserts it does not).
    void TearDown() override {
        window_end(info);
        // What closing the window queued, including a quit message.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Window events pending now, through the game's window procedure;
    // whether the quit message came.
    bool drain(std::vector<PlatformEvent>* seen = nullptr) {
        // Quit events only set the result: they go neither to the list nor to window_proc. Every
        // other event is recorded before the window procedure handles it, so the list keeps
        // arrival order.
        bool quit = false;
        PlatformEvent event;
        while (platform_poll_event(&event)) {
            if (event.type == EVENT_QUIT) {
                quit = true;
                continue;
            }
            if (seen) seen->push_back(event);
            window_proc(event);
        }
        return quit;
    }
    WindowInfo info{};
    HWND hwnd = nullptr;
};

TEST_F(Win32Window, ClassTitleStyleAndCentredClientArea) {
    EXPECT_EQ(FindWindowA("kv_", WINDOW_TITLE), hwnd);
    EXPECT_EQ(GetClassLongPtrA(hwnd, GCL_STYLE), static_cast<ULONG_PTR>(CS_VREDRAW | CS_HREDRAW | CS_OWNDC));
    const LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
    // All bits of this mask must be set in the window style; the fullscreen test checks the same
    // mask after returning to the window.
    EXPECT_EQ(style & 0x90CF0000, 0x90CF0000);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), 0);
    const HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(hwnd, GCLP_HBRBACKGROUND));
    LOGBRUSH logbrush{};
    ASSERT_NE(GetObjectA(brush, sizeof logbrush, &logbrush), 0);
    EXPECT_EQ(logbrush.lbColor, static_cast<COLORREF>(0x00102030));

    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right - client.left, 1080);
    EXPECT_EQ(client.bottom - client.top, 720);
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(hwnd, &outer));
    // Centring is checked as half of the spare screen width, rounded down by the shift: a
    // 1920-pixel screen and a 1100-pixel-wide window give a left edge of 410.
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) >> 1);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) >> 1);
}

TEST_F(Win32Window, ContextOffersOpenGl44CompatibilityAndTheEntryPoints) {
    ASSERT_NE(wglGetCurrentContext(), nullptr);
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Version as one number, so 4.4 gives 44 and 4.6 gives 46, while 3.3 gives 33 and fails.
    EXPECT_GE(major * 10 + minor, 44) << reinterpret_cast<const char*>(glGetString(GL_VERSION));
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // A zero core bit means a compatibility context (or one with no profile), which still has the
    // fixed-function calls the game draws with.
    EXPECT_EQ(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0) << "a core context has no glRects input";
    EXPECT_EQ(load_gl_functions(), 1);
    PIXELFORMATDESCRIPTOR pfd{};
    // With CS_OWNDC in the class, each GetDC call returns the window's own device context, the one
    // the pixel format was set on.
    const int format = GetPixelFormat(GetDC(hwnd));
    ASSERT_GT(format, 0);
    ASSERT_GT(DescribePixelFormat(GetDC(hwnd), format, sizeof pfd, &pfd), 0);
    EXPECT_TRUE(pfd.dwFlags & PFD_DOUBLEBUFFER);
    EXPECT_TRUE(pfd.dwFlags & PFD_SUPPORT_OPENGL);
    EXPECT_EQ(pfd.iPixelType, PFD_TYPE_RGBA);
    EXPECT_GE(pfd.cColorBits, 24);
    EXPECT_GT(pfd.cDepthBits, 0);
}

TEST_F(Win32Window, EscapeKeyAndItsCharacterEachPostTheQuitMessage) {
    // The drain before each message must find no quit, so the quit from the key-down round cannot
    // count for the character round.
    for (UINT message : {static_cast<UINT>(WM_KEYDOWN), static_cast<UINT>(WM_CHAR)}) {
        ASSERT_FALSE(drain());
        EXPECT_EQ(SendMessageA(hwnd, message, VK_ESCAPE, 0), 0);
        std::vector<PlatformEvent> seen;
        EXPECT_TRUE(drain(&seen)) << "message " << message;
        // The quit itself is not in the list, so the one event is the Escape message seen as a key
        // or as character 27.
        ASSERT_EQ(seen.size(), 1u);
        if (message == WM_KEYDOWN) {
            EXPECT_EQ(seen[0].type, EVENT_KEY_DOWN);
            EXPECT_EQ(seen[0].key, PLATFORM_KEY_ESCAPE);
        } else {
            EXPECT_EQ(seen[0].type, EVENT_CHAR);
            EXPECT_EQ(seen[0].character, 27);
        }
    }
}

TEST_F(Win32Window, CloseQuitsButLeavesTheWindowToWindowEnd) {
    // Closing only posts the quit; the window stays alive until TearDown calls window_end.
    EXPECT_EQ(SendMessageA(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(drain());
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(Win32Window, ScreenSaverAndMonitorPowerAreRefused) {
    // Both system commands come out as EVENT_SCREEN_SAVER events, and after they are handled the
    // backend reports the screen saver as not allowed.
    EXPECT_EQ(SendMessageA(hwnd, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(SendMessageA(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 0);
    std::vector<PlatformEvent> seen;
    drain(&seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, EVENT_SCREEN_SAVER);
    EXPECT_EQ(seen[1].type, EVENT_SCREEN_SAVER);
    EXPECT_FALSE(platform_screen_saver_allowed());
}

TEST_F(Win32Window, ResizeSetsTheViewportToTheNewClientSize) {
    // MAKELPARAM puts the width in the low word and the height in the high word; the viewport
    // changes only once drain has passed the event to window_proc.
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 400));
    drain();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 400);
    // A minimised window reports a zero size in lParam, and the viewport follows it to 0 by 0.
    SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    drain();
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 0);
    EXPECT_EQ(viewport[3], 0);
}

TEST_F(Win32Window, ToggleKeysActOnceWhileHeld) {
    // lParam bit 30: the key was already down (an autorepeat).
    const LPARAM first = 1;
    // The second press carries the autorepeat bit. The toggle keys F3, F11 and M give their key on
    // the first press and -1 on the repeat, while W gives KEY_W both times.
    const LPARAM repeat = 1 | (1L << 30);
    struct Case {
        WPARAM vk;
        int key;
        int repeated;
    } cases[] = {{VK_F3, KEY_F3, -1}, {VK_F11, KEY_F11, -1}, {'M', KEY_M, -1}, {'W', KEY_W, KEY_W}};
    for (const Case& c : cases) {
        std::vector<PlatformEvent> seen;
        SendMessageA(hwnd, WM_KEYDOWN, c.vk, first);
        SendMessageA(hwnd, WM_KEYDOWN, c.vk, repeat);
        // Each pass polls into a new element, so the pass that finds the queue empty leaves one
        // unfilled element, removed just below.
        while (platform_poll_event(&seen.emplace_back())) {
        }
        seen.pop_back();
        std::vector<int> keys;
        for (const PlatformEvent& e : seen)
            if (e.type == EVENT_KEY_DOWN) keys.push_back(e.key);
        EXPECT_EQ(keys, (std::vector<int>{c.key, c.repeated})) << "virtual key " << c.vk;
    }
}

TEST_F(Win32Window, FullscreenCoversTheScreenAndReturnsToTheWindow) {
    RECT before{};
    ASSERT_TRUE(GetWindowRect(hwnd, &before));
    // Fullscreen must make the client area the size of the screen and take the caption off the
    // style.
    ASSERT_TRUE(platform_set_fullscreen(info.window, true));
    int width = 0;
    int height = 0;
    platform_client_size(info.window, &width, &height);
    EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CAPTION, 0);

    // Back in the window, the client is 1080 by 720 again at the same top-left corner as before,
    // with the window style bits restored.
    ASSERT_TRUE(platform_set_fullscreen(info.window, false));
    platform_client_size(info.window, &width, &height);
    EXPECT_EQ(width, 1080);
    EXPECT_EQ(height, 720);
    RECT after{};
    ASSERT_TRUE(GetWindowRect(hwnd, &after));
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & 0x90CF0000, 0x90CF0000);
    // Takes up the size and position messages the two switches queued.
    drain();
}

TEST_F(Win32Window, TitleSwapIntervalAndNoGamepad) {
    platform_set_window_title(info.window, "Kolvane - 60 fps");
    char title[64] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    EXPECT_STREQ(title, "Kolvane - 60 fps");
    EXPECT_TRUE(platform_set_swap_interval(0));
    // No controller is attached here: the state reads as none, all zero.
    platform_gamepad_start();
    PlatformGamepad pad{};
    // Presetting a nonzero value shows the call wrote zero into the state rather than leaving it
    // untouched.
    pad.buttons = 7;
    EXPECT_FALSE(platform_gamepad_state(&pad));
    EXPECT_EQ(pad.buttons, 0u);
    EXPECT_EQ(pad.left_x, 0.0f);
}

// Key presses injected as the keyboard sends them.
void send_key(WORD vk, bool up) {
    // SendInput goes through the system input queue, unlike SendMessage, so the asynchronous key
    // state sees the press; the target must be the foreground window.
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

TEST_F(Win32Window, KeysReadDownWhileHeldAndOnceMoreAfterAPress) {
    SetForegroundWindow(hwnd);
    drain();
    EXPECT_TRUE(platform_window_has_focus(info.window));
    (void)platform_key_state(KEY_W);  // clears an earlier press
    EXPECT_EQ(platform_key_state(KEY_W), 0);
    send_key('W', false);
    drain();
    EXPECT_NE(platform_key_state(KEY_W), 0);
    EXPECT_NE(platform_key_state(KEY_W), 0) << "held";
    send_key('W', true);
    drain();
    EXPECT_EQ(platform_key_state(KEY_W), 0);

    // Pressed and released between two queries: read once.
    (void)platform_key_state(KEY_F7);
    send_key(VK_F7, false);
    send_key(VK_F7, true);
    drain();
    // The press and the release both happen before this query, so it reads nonzero once for the
    // press and the query after it reads zero.
    const int first = platform_key_state(KEY_F7);
    const int second = platform_key_state(KEY_F7);
    EXPECT_NE(first, 0) << "a press between two queries";
    EXPECT_EQ(second, 0);
}

TEST_F(Win32Window, CursorMovesToAClientPointAndBack) {
    // 540 by 360 is the centre of the 1080 by 720 client area; the test converts it to screen
    // coordinates and back again.
    POINT centre{540, 360};
    ASSERT_TRUE(ClientToScreen(hwnd, &centre));
    platform_set_cursor_screen(PlatformPoint{static_cast<int>(centre.x), static_cast<int>(centre.y)});
    PlatformPoint cursor = platform_cursor_screen();
    EXPECT_EQ(cursor.x, centre.x);
    EXPECT_EQ(cursor.y, centre.y);
    ASSERT_TRUE(platform_screen_to_client(info.window, &cursor));
    EXPECT_EQ(cursor.x, 540);
    EXPECT_EQ(cursor.y, 360);
}

// A message box in CI goes to stderr as "caption: text" and never waits.
TEST(Win32Services, MessageBoxGoesToStderrInCi) {
    // With CI set, message boxes go to stderr; "CI=" at the end removes the variable again for the
    // tests that follow.
    ASSERT_EQ(_putenv("CI=1"), 0);
    ASSERT_TRUE(platform_messages_to_stderr());
    char path[MAX_PATH];
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, dir), 0u);
    ASSERT_NE(GetTempFileNameA(dir, "kv", 0, path), 0u);
    std::fflush(stderr);
    // stderr is sent to a temporary file for the one message and then back to the console, and the
    // line read back must be "caption: text".
    FILE* saved = std::freopen(path, "w", stderr);
    ASSERT_NE(saved, nullptr);
    platform_message_box("error", "window_init()!", MESSAGE_WARNING);
    std::fflush(stderr);
    std::freopen("CONOUT$", "w", stderr);
    FILE* in = std::fopen(path, "r");
    ASSERT_NE(in, nullptr);
    char line[256] = {};
    std::fgets(line, sizeof line, in);
    std::fclose(in);
    DeleteFileA(path);
    EXPECT_STREQ(line, "error: window_init()!\n");
    _putenv("CI=");
}

// The DirectSound device as the output stream uses it. The runner gives
// Wine a sound device (an ALSA file sink), so the device exists here.
TEST_F(Win32Window, DirectSoundRingPlaysAndItsCursorMoves) {
    AudioDevice* device = audio_device_create();
    ASSERT_NE(device, nullptr) << "no DirectSound device (does Wine have an ALSA device?)";
    SetForegroundWindow(hwnd);
    EXPECT_TRUE(audio_device_set_cooperative_level(device, nullptr, AUDIO_COOPERATIVE_PRIORITY));
    const AudioBufferDesc primary_desc{AUDIO_BUFFER_PRIMARY, 0, nullptr};
    AudioBuffer* primary = audio_device_create_buffer(device, &primary_desc);
    ASSERT_NE(primary, nullptr);
    // 2 channels of 16-bit samples at 44100 Hz, so a frame is 4 bytes and a second 176400 bytes.
    const AudioFormat format{AUDIO_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    audio_buffer_set_format(primary, &format);
    // The ring holds 65536 bytes, which is 16384 frames or about 0.37 s.
    const AudioBufferDesc ring_desc{AUDIO_BUFFER_POSITION2 | AUDIO_BUFFER_GLOBAL_FOCUS, 65536, &format};
    AudioBuffer* ring = audio_device_create_buffer(device, &ring_desc);
    ASSERT_NE(ring, nullptr);
    EXPECT_STREQ(audio_buffer_driver(ring), "dsound");

    void* span1 = nullptr;
    void* span2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    ASSERT_EQ(audio_buffer_lock(ring, 0, 0, &span1, &bytes1, &span2, &bytes2, AUDIO_LOCK_ENTIRE), AUDIO_OK);
    EXPECT_EQ(bytes1, 65536u);
    EXPECT_EQ(bytes2, 0u);
    EXPECT_EQ(audio_buffer_unlock(ring, span1, bytes1, span2, bytes2), AUDIO_OK);
    // A range past the end comes back as two spans.
    ASSERT_EQ(audio_buffer_lock(ring, 65536 - 64, 128, &span1, &bytes1, &span2, &bytes2, 0), AUDIO_OK);
    EXPECT_EQ(bytes1, 64u);
    EXPECT_EQ(bytes2, 64u);
    EXPECT_EQ(span2, static_cast<void*>(static_cast<char*>(span1) - (65536 - 64)));
    EXPECT_EQ(audio_buffer_unlock(ring, span1, bytes1, span2, bytes2), AUDIO_OK);

    // Starting at 1 shows the call really wrote 0 for a ring that is not playing yet.
    uint32_t cursor = 1;
    ASSERT_EQ(audio_buffer_play_cursor(ring, &cursor), AUDIO_OK);
    EXPECT_EQ(cursor, 0u) << "not playing yet";
    ASSERT_EQ(audio_buffer_play(ring, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
    bool moved = false;
    // The cursor is polled every 10 ms for up to 200 rounds, about 2 s, and must stay inside the
    // ring each time.
    for (int i = 0; i < 200 && !moved; ++i) {
        Sleep(10);
        ASSERT_EQ(audio_buffer_play_cursor(ring, &cursor), AUDIO_OK);
        EXPECT_LT(cursor, 65536u);
        moved = cursor != 0;
    }
    EXPECT_TRUE(moved) << "the play cursor stayed at 0 for 2 s";
    audio_buffer_release(ring);
    audio_buffer_release(primary);
    audio_device_release(device);
}

}  // namespace
