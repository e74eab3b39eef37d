// The window procedure on the test double and on real SDL events, and the
// window it belongs to.
#include "app/window.h"
#include "platform/platform_double.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "sdl_events.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

struct ProcCase {
    const char* name;
    PlatformEvent event;
    int result;
    // The journal entries the call must add, in order.
    std::vector<std::string> calls;  // what the window procedure did
};

// Each case runs on a fresh double window; window_init must succeed before window_proc is called.
class WindowProcOnDouble : public testing::TestWithParam<ProcCase> {
protected:
    void SetUp() override {
        platform_use_double(true);
        double_reset();
        info = WindowInfo{};
        ASSERT_EQ(window_init(info), 1);
    }
    void TearDown() override {
        window_end(info);
        platform_use_double(false);
    }
    WindowInfo info;
};

// A result of 0 means handled there (quit or refused screen saver), and 1 means passed on to the
// default handling. The screen saver stays blocked whatever the event.
TEST_P(WindowProcOnDouble, ActsAsTheTableSays) {
    const ProcCase& c = GetParam();
    size_t before = double_journal().size();
    EXPECT_EQ(window_proc(c.event), c.result);
    std::vector<std::string> calls(double_journal().begin() + static_cast<long>(before), double_journal().end());
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(double_screen_saver_allowed());
}

// A resize sets the viewport before the default handling, even at 0x0 when minimised. Escape quits
// whether it arrives as a key or as a character, and an unmapped key (-1) goes to the default like
// any other key.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowProcOnDouble,
    testing::Values(
        ProcCase{"Close", double_event(EVENT_CLOSE), 0, {"post_quit"}},
        ProcCase{"EscapeKey", double_event(EVENT_KEY_DOWN, PLATFORM_KEY_ESCAPE), 0, {"post_quit"}},
        ProcCase{"EscapeChar", double_event(EVENT_CHAR, 0, 27), 0, {"post_quit"}},
        ProcCase{"OtherKey", double_event(EVENT_KEY_DOWN, KEY_W), 1, {"default key_down"}},
        ProcCase{"UnmappedKey", double_event(EVENT_KEY_DOWN, -1), 1, {"default key_down"}},
        ProcCase{"OtherChar", double_event(EVENT_CHAR, 0, 'a'), 1, {"default char"}},
        ProcCase{"Resize", double_event(EVENT_RESIZE, 0, 0, 1920, 1017), 1, {"viewport 1920 1017", "default resize"}},
        ProcCase{"Minimise", double_event(EVENT_RESIZE, 0, 0, 0, 0), 1, {"viewport 0 0", "default resize"}},
        ProcCase{"ScreenSaverRefused", double_event(EVENT_SCREEN_SAVER), 0, {}}),
    [](const testing::TestParamInfo<ProcCase>& info) { return std::string(info.param.name); });

// window_end releases everything in reverse order of creation and allows the screen saver again.
// It does not null the fields, so they must not be used after it.
TEST(WindowInitOnDouble, BuildsAndReleasesInOrder) {
    platform_use_double(true);
    double_reset();
    WindowInfo info{};
    ASSERT_EQ(window_init(info), 1);
    EXPECT_NE(info.window, nullptr);
    EXPECT_NE(info.context, nullptr);
    window_end(info);
    EXPECT_EQ(double_journal(),
              (std::vector<std::string>{"open", "create_window", "create_context", "make_current", "release_current",
                                        "delete_context", "destroy_window", "close"}));
    EXPECT_NE(info.window, nullptr);  // fields are not cleared
    EXPECT_TRUE(double_screen_saver_allowed());
    platform_use_double(false);
}

// The real backend on the offscreen driver, fed with SDL events.
class WindowProcOnSdl : public testing::Test {
protected:
    void SetUp() override {
        info = WindowInfo{};
        ASSERT_EQ(window_init(info), 1);
        // Drains the events created with the window, so each test sees only the events it pushes.
        drain();
    }
    void TearDown() override { window_end(info); }
    // Drains like the main loop; true when the quit message came out.
    bool drain() {
        bool quit = false;
        PlatformEvent event;
        while (platform_poll_event(&event)) {
            if (event.type == EVENT_QUIT) quit = true;
            else window_proc(event);
        }
        return quit;
    }
    // In the real backend, info.window holds the SDL window.
    SDL_Window* sdl() { return reinterpret_cast<SDL_Window*>(info.window); }
    WindowInfo info;
};

// The title must match exactly. The client area is 1080x720, and the new context is current after
// init.
TEST_F(WindowProcOnSdl, WindowHasTheGameTitleAndSize) {
    EXPECT_STREQ(SDL_GetWindowTitle(sdl()), "Kolvane - KJ07 - R. Ostrand - Music M. Quellin");
    int width = 0, height = 0;
    platform_client_size(info.window, &width, &height);
    EXPECT_EQ(width, 1080);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), static_cast<SDL_GLContext>(info.context));
}

TEST_F(WindowProcOnSdl, EscapeKeyEndsTheLoop) {
    push_sdl_key(sdl(), SDL_KEYDOWN, SDLK_ESCAPE);
    EXPECT_TRUE(drain());
    // Once taken out of the queue, the quit does not come back on the next drain.
    EXPECT_FALSE(drain());
}

TEST_F(WindowProcOnSdl, OtherKeysDoNotEndTheLoop) {
    push_sdl_key(sdl(), SDL_KEYDOWN, SDLK_q);
    EXPECT_FALSE(drain());
}

TEST_F(WindowProcOnSdl, CloseAndSignalEndTheLoop) {
    push_sdl_window_event(sdl(), SDL_WINDOWEVENT_CLOSE);
    EXPECT_TRUE(drain());
    // A SIGTERM raised in this process shows up as a quit event at the next poll, just like a
    // window close.
    std::raise(SIGTERM);
    EXPECT_TRUE(drain());
}

TEST_F(WindowProcOnSdl, ResizeSetsTheViewport) {
    using GetIntegerv = void (*)(unsigned, int*);
    // glGetIntegerv is looked up by name through the platform, so the viewport can be read back
    // from the real context.
    auto get_integer = reinterpret_cast<GetIntegerv>(platform_gl_proc("glGetIntegerv"));
    ASSERT_NE(get_integer, nullptr);
    // The resize must set the viewport to the whole new size at the origin, and it does not quit.
    push_sdl_window_event(sdl(), SDL_WINDOWEVENT_SIZE_CHANGED, 800, 450);
    EXPECT_FALSE(drain());
    int viewport[4] = {};
    get_integer(0x0BA2, viewport);  // GL_VIEWPORT
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 450);
}

TEST_F(WindowProcOnSdl, ScreenSaverRefusedWhileRunning) {
    // There is no double here, so the real backend's screen-saver state is checked: blocked from
    // window_init on, and still blocked after the event is refused.
    EXPECT_FALSE(platform_screen_saver_allowed());
    EXPECT_EQ(window_proc(double_event(EVENT_SCREEN_SAVER)), 0);
    EXPECT_FALSE(platform_screen_saver_allowed());
}

}  // namespace
