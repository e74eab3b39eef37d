// The SDL backend on the offscreen driver: the window, its OpenGL context and
// what the renderer relies on from them.
#include "platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using GetIntegerv = void (*)(unsigned, int*);
using GetString = const unsigned char* (*)(unsigned);
using GetFramebufferAttachmentParameteriv = void (*)(unsigned, unsigned, unsigned, int*);

// Values of the OpenGL enums the tests query, passed to the GL functions that platform_gl_proc
// looks up by name.
constexpr unsigned GL_VIEWPORT = 0x0BA2;
constexpr unsigned GL_VERSION = 0x1F02;
constexpr unsigned GL_MAJOR_VERSION = 0x821B;
constexpr unsigned GL_MINOR_VERSION = 0x821C;
// Query for the context's profile bits; the compatibility bit below is the one the context check
// accepts.
constexpr unsigned GL_CONTEXT_PROFILE_MASK = 0x9126;
constexpr unsigned GL_CONTEXT_COMPATIBILITY_PROFILE_BIT = 0x2;

// Each test starts with the backend open, a 1080x720 window and its OpenGL context made current.
// TearDown undoes these in reverse order.
class SdlWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform_open());
        window = platform_create_window("Kolvane - test", 1080, 720);
        ASSERT_NE(window, nullptr);
        context = platform_create_context(window);
        ASSERT_NE(context, nullptr);
        // The GL queries in the tests act on whichever context is current, so this one has to be
        // current before any test runs.
        ASSERT_TRUE(platform_make_current(window, context));
    }
    void TearDown() override {
        // A failed context creation leaves context null; then only the window and the backend are
        // torn down. Otherwise the context is released from the thread before it is deleted.
        if (context) {
            platform_make_current(nullptr, nullptr);
            platform_delete_context(context);
        }
        platform_destroy_window(window);
        platform_close();
    }
    PlatformWindow* window = nullptr;
    PlatformContext* context = nullptr;
};

TEST_F(SdlWindow, WindowHasTitleClientSizeAndIsResizable) {
    // The cast relies on the backend's window handle being the SDL_Window itself.
    SDL_Window* sdl = reinterpret_cast<SDL_Window*>(window);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Kolvane - test");
    int width = 0, height = 0;
    platform_client_size(window, &width, &height);
    EXPECT_EQ(width, 1080);
    EXPECT_EQ(height, 720);
    Uint32 flags = SDL_GetWindowFlags(sdl);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_FALSE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);
}

TEST_F(SdlWindow, ContextIsDoubleBufferedRgba8WithDepthAndCompatibility) {
    int value = 0;
    // The offscreen driver draws into a single-buffered pbuffer; a window on a
    // display gets the double-buffered format asked for.
    if (SDL_strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0) {
        SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &value);
        EXPECT_EQ(value, 1);
    }
    for (SDL_GLattr channel : {SDL_GL_RED_SIZE, SDL_GL_GREEN_SIZE, SDL_GL_BLUE_SIZE, SDL_GL_ALPHA_SIZE}) {
        SDL_GL_GetAttribute(channel, &value);
        EXPECT_EQ(value, 8);
    }
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &value);
    EXPECT_GE(value, 16);

    auto get_integer = reinterpret_cast<GetIntegerv>(platform_gl_proc("glGetIntegerv"));
    ASSERT_NE(get_integer, nullptr);
    int major = 0, minor = 0, profile = -1;
    get_integer(GL_MAJOR_VERSION, &major);
    get_integer(GL_MINOR_VERSION, &minor);
    get_integer(GL_CONTEXT_PROFILE_MASK, &profile);
    // Folds the version into two digits to compare it: 4.4 gives 44 and passes, 4.6 gives 46, 3.3
    // gives 33 and fails. This works only while the minor number stays below 10.
    EXPECT_GE(major * 10 + minor, 44) << "the renderer needs OpenGL 4.4";
    // A context that reports no profile bits, or one with the compatibility bit set, passes. A
    // core-only context fails.
    EXPECT_TRUE(profile == 0 || (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT)) << profile;
    auto get_string = reinterpret_cast<GetString>(platform_gl_proc("glGetString"));
    ASSERT_NE(get_string, nullptr);
    EXPECT_NE(get_string(GL_VERSION), nullptr);
}

// Before any request, the viewport covers the whole 1080x720 client area.
TEST_F(SdlWindow, ViewportFollowsRequestsAndSwapWorks) {
    auto get_integer = reinterpret_cast<GetIntegerv>(platform_gl_proc("glGetIntegerv"));
    int viewport[4] = {};
    get_integer(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1080);
    EXPECT_EQ(viewport[3], 720);
    // The request sets a viewport anchored at the origin, which the next four checks confirm.
    platform_viewport(640, 400);
    get_integer(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 400);
    platform_swap_buffers(window);
}

// While the window exists the backend refuses the screen saver. Passing the request on to the
// default handling lets it run again.
TEST_F(SdlWindow, ScreenSaverRefusedWhileWindowExists) {
    EXPECT_FALSE(platform_screen_saver_allowed());
    PlatformEvent request{};
    request.type = EVENT_SCREEN_SAVER;
    platform_default_event(&request);  // what passing the request on would do
    EXPECT_TRUE(platform_screen_saver_allowed());
}

// A second open while already open and a second close both succeed quietly. Releasing the current
// context succeeds even when no context was ever created.
TEST(SdlOpen, ReleasingWithoutContextIsHarmless) {
    ASSERT_TRUE(platform_open());
    EXPECT_TRUE(platform_open());  // second open while open
    EXPECT_TRUE(platform_make_current(nullptr, nullptr));
    platform_close();
    platform_close();  // closing twice does nothing
}

}  // namespace
